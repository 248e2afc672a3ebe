// Preloaded into the real program (LD_PRELOAD), this resizes the window just
// as the key test begins its wait: the first select() or pselect() with a
// time limit that watches a terminal above the standard descriptors for
// reading, as the key test watches the keyboard during play, first makes
// that terminal 90 columns by 30 rows, and the kernel tells the game with
// SIGWINCH, as for any resize. The resize thus lands after the key test has
// looked at what was asked of it and before it waits. Every other call is
// the real one.
#include <sys/ioctl.h>

#include "support/preloaded_libraries/waits.h"

namespace {

// Once, where a wait with a time limit watches a terminal above the standard
// descriptors for reading: that terminal made 90 columns by 30 rows.
void resizeOnceAtTheKeyWait(bool limited, int count, const fd_set* reading)
{
    static bool resized = false;
    const int keyboard = limited ? terminalIn(count, reading, STDERR_FILENO + 1) : -1;
    if (keyboard < 0 || resized) {
        return;
    }
    resized = true;
    struct winsize bigger {};
    bigger.ws_row = 30;
    bigger.ws_col = 90;
    ioctl(keyboard, TIOCSWINSZ, &bigger);
}

} // namespace

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      struct timeval* timeout)
{
    resizeOnceAtTheKeyWait(timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_usec != 0), count,
                           reading);
    return realSelect()(count, reading, writing, exceptional, timeout);
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    resizeOnceAtTheKeyWait(timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_nsec != 0), count,
                           reading);
    return realPselect()(count, reading, writing, exceptional, timeout, mask);
}
