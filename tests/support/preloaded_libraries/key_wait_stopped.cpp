// Preloaded into the real program (LD_PRELOAD), this stops the game as Ctrl-Z
// does just as the key test begins its wait: the first select() or pselect()
// with a time limit that watches a terminal above the standard descriptors
// for reading, as the key test watches the keyboard during play, first sends
// SIGTSTP to the program's process group, as the terminal does for the key.
// The stop thus lands after the key test has looked at what was asked of it
// and before it waits. Every other call is the real one.
#include <dlfcn.h>
#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace {

// Whether a terminal above the standard descriptors is watched for reading.
bool keyboardWatched(int count, const fd_set* reading)
{
    if (reading == nullptr) {
        return false;
    }
    for (int descriptor = STDERR_FILENO + 1; descriptor < count; ++descriptor) {
        if (FD_ISSET(descriptor, reading) && isatty(descriptor) == 1) {
            return true;
        }
    }
    return false;
}

void stopOnce(bool keyWait)
{
    static bool stopped = false;
    if (keyWait && !stopped) {
        stopped = true;
        kill(0, SIGTSTP);
    }
}

} // namespace

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      struct timeval* timeout)
{
    using SelectCall = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    static const auto real = reinterpret_cast<SelectCall>(dlsym(RTLD_NEXT, "select"));
    const bool limited = timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_usec != 0);
    stopOnce(limited && keyboardWatched(count, reading));
    return real(count, reading, writing, exceptional, timeout);
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    using PselectCall =
        int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<PselectCall>(dlsym(RTLD_NEXT, "pselect"));
    const bool limited = timeout != nullptr && (timeout->tv_sec != 0 || timeout->tv_nsec != 0);
    stopOnce(limited && keyboardWatched(count, reading));
    return real(count, reading, writing, exceptional, timeout, mask);
}
