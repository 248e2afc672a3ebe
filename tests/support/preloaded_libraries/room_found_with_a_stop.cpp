// Preloaded into the real program (LD_PRELOAD), this brings Ctrl-Z in just
// as the game's wait for room finds some: the first pselect() (or select())
// with no time limit that returns with a terminal it watched for writing
// found writable sends SIGTSTP to the program's process group, as the
// terminal does for the key, before it returns. The stop is then waiting as
// the wait ends with room to write. A look for room that does not wait, and
// every other call, is the real one alone.
#include <dlfcn.h>
#include <sys/select.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

namespace {

// Whether `writing`, as the wait returned it, holds a terminal.
bool terminalWritable(int ready, int count, const fd_set* writing)
{
    if (ready <= 0 || writing == nullptr) {
        return false;
    }
    for (int descriptor = 0; descriptor < count; ++descriptor) {
        if (FD_ISSET(descriptor, writing) && isatty(descriptor) == 1) {
            return true;
        }
    }
    return false;
}

void stopOnce(bool roomFound)
{
    static bool stopped = false;
    if (roomFound && !stopped) {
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
    const int ready = real(count, reading, writing, exceptional, timeout);
    stopOnce(timeout == nullptr && terminalWritable(ready, count, writing));
    return ready;
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    using PselectCall =
        int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<PselectCall>(dlsym(RTLD_NEXT, "pselect"));
    const int ready = real(count, reading, writing, exceptional, timeout, mask);
    stopOnce(timeout == nullptr && terminalWritable(ready, count, writing));
    return ready;
}
