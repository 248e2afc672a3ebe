// Preloaded into the real program (LD_PRELOAD), this shrinks the window as a
// key comes: the first wait with a time limit that finds a descriptor ready
// for reading, as the key test finds a key, first makes that terminal 50
// columns by 20 rows, and the kernel tells the game with SIGWINCH, as for any
// resize; whether the game waits with select() or pselect(). The resize thus
// lands after the key test has seen the key, and before the game acts on it.
// Every other wait is the real one.
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

namespace {

// Once: the terminal the first ready descriptor of `reading` is, made smaller.
void shrinkOnce(int count, const fd_set* reading)
{
    static bool shrunk = false;
    for (int descriptor = 0; descriptor < count && !shrunk; ++descriptor) {
        if (FD_ISSET(descriptor, reading) && isatty(descriptor) == 1) {
            shrunk = true;
            struct winsize smaller {};
            smaller.ws_row = 20;
            smaller.ws_col = 50;
            ioctl(descriptor, TIOCSWINSZ, &smaller);
        }
    }
}

} // namespace

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      struct timeval* timeout)
{
    using SelectCall = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    static const auto real = reinterpret_cast<SelectCall>(dlsym(RTLD_NEXT, "select"));
    const int ready = real(count, reading, writing, exceptional, timeout);
    if (ready > 0 && reading != nullptr && timeout != nullptr) {
        shrinkOnce(count, reading);
    }
    return ready;
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    using PselectCall = int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<PselectCall>(dlsym(RTLD_NEXT, "pselect"));
    const int ready = real(count, reading, writing, exceptional, timeout, mask);
    if (ready > 0 && reading != nullptr && timeout != nullptr) {
        shrinkOnce(count, reading);
    }
    return ready;
}
