// Preloaded into the real program (LD_PRELOAD), this shrinks the window as a
// key comes: the first wait with a time limit that finds a descriptor ready
// for reading, as the key test finds a key, first makes that terminal 50
// columns by 20 rows, and the kernel tells the game with SIGWINCH, as for any
// resize; whether the game waits with select() or pselect(). The resize thus
// lands after the key test has seen the key, and before the game acts on it.
// Every other wait is the real one.
#include <sys/ioctl.h>

#include "support/preloaded_libraries/waits.h"

namespace {

// Once, where a wait with a time limit found a terminal ready for reading:
// that terminal made 50 columns by 20 rows.
void shrinkOnceAKeyIsFound(bool limited, int ready, int count, const fd_set* reading)
{
    static bool shrunk = false;
    const int keyboard = limited && ready > 0 ? terminalIn(count, reading) : -1;
    if (keyboard < 0 || shrunk) {
        return;
    }
    shrunk = true;
    struct winsize smaller {};
    smaller.ws_row = 20;
    smaller.ws_col = 50;
    ioctl(keyboard, TIOCSWINSZ, &smaller);
}

} // namespace

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      struct timeval* timeout)
{
    const int ready = realSelect()(count, reading, writing, exceptional, timeout);
    shrinkOnceAKeyIsFound(timeout != nullptr, ready, count, reading);
    return ready;
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    const int ready = realPselect()(count, reading, writing, exceptional, timeout, mask);
    shrinkOnceAKeyIsFound(timeout != nullptr, ready, count, reading);
    return ready;
}
