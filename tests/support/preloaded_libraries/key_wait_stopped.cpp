// Preloaded into the real program (LD_PRELOAD), this stops the game as Ctrl-Z
// does just as the key test begins its wait: the first select() or pselect()
// with a time limit that watches a terminal above the standard descriptors
// for reading, as the key test watches the keyboard during play, first sends
// SIGTSTP to the program's process group, as the terminal does for the key.
// The stop thus lands after the key test has looked at what was asked of it
// and before it waits. Every other call is the real one.
#include "support/preloaded_libraries/waits.h"

namespace {

// Once, where a wait with a time limit watches a terminal above the standard
// descriptors for reading: SIGTSTP to the program's process group.
void stopOnceAtTheKeyWait(bool limited, int count, const fd_set* reading)
{
    static bool stopped = false;
    if (limited && terminalIn(count, reading, STDERR_FILENO + 1) >= 0 && !stopped) {
        stopped = true;
        kill(0, SIGTSTP);
    }
}

} // namespace

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      struct timeval* timeout)
{
    stopOnceAtTheKeyWait(timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_usec != 0), count,
                         reading);
    return realSelect()(count, reading, writing, exceptional, timeout);
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    stopOnceAtTheKeyWait(timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_nsec != 0), count,
                         reading);
    return realPselect()(count, reading, writing, exceptional, timeout, mask);
}
