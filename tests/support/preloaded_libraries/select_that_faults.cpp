// Preloaded into the real program (LD_PRELOAD), this makes the game crash as
// a fault of its own would: the first wait that looks for a key with a time
// limit, which only play does, writes through a null pointer, whether the
// game waits with select() or pselect(). The signal that follows is raised by
// a real fault, not sent. Every other wait is the real one.
#include "support/preloaded_libraries/waits.h"

namespace {

// Where a wait with a time limit looks for something to read: a write
// through a null pointer.
void faultAtTheKeyWait(bool limited, const fd_set* reading)
{
    if (limited && reading != nullptr) {
        static int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
}

} // namespace

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      struct timeval* timeout)
{
    faultAtTheKeyWait(timeout != nullptr, reading);
    return realSelect()(count, reading, writing, exceptional, timeout);
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    faultAtTheKeyWait(timeout != nullptr, reading);
    return realPselect()(count, reading, writing, exceptional, timeout, mask);
}
