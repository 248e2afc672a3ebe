// Preloaded into the real program (LD_PRELOAD), this resizes the window just
// as the key test begins its wait: the first select() or pselect() with a
// time limit that watches a terminal above the standard descriptors for
// reading, as the key test watches the keyboard during play, first makes
// that terminal 90 columns by 30 rows, and the kernel tells the game with
// SIGWINCH, as for any resize. The resize thus lands after the key test has
// looked at what was asked of it and before it waits. Every other call is
// the real one.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace {

// The terminal watched for keys by a wait with a time limit, or -1.
int keyboardWatched(int count, const fd_set* reading, bool limited)
{
    if (reading == nullptr || !limited) {
        return -1;
    }
    for (int descriptor = STDERR_FILENO + 1; descriptor < count; ++descriptor) {
        if (FD_ISSET(descriptor, reading) && isatty(descriptor) == 1) {
            return descriptor;
        }
    }
    return -1;
}

void resizeOnce(int keyboard)
{
    static bool resized = false;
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
    using SelectCall = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    static const auto real = reinterpret_cast<SelectCall>(dlsym(RTLD_NEXT, "select"));
    const bool limited = timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_usec != 0);
    resizeOnce(keyboardWatched(count, reading, limited));
    return real(count, reading, writing, exceptional, timeout);
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    using PselectCall =
        int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<PselectCall>(dlsym(RTLD_NEXT, "pselect"));
    const bool limited = timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_nsec != 0);
    resizeOnce(keyboardWatched(count, reading, limited));
    return real(count, reading, writing, exceptional, timeout, mask);
}
