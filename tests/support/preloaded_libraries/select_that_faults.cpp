// Preloaded into the real program (LD_PRELOAD), this makes the game crash as
// a fault of its own would: the first wait that looks for a key with a time
// limit, which only play does, writes through a null pointer, whether the
// game waits with select() or pselect(). The signal that follows is raised by
// a real fault, not sent. Every other wait is the real one.
#include <dlfcn.h>
#include <sys/select.h>

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      struct timeval* timeout)
{
    if (reading != nullptr && timeout != nullptr) {
        static int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    using SelectCall = int (*)(int, fd_set*, fd_set*, fd_set*, struct timeval*);
    static const auto real = reinterpret_cast<SelectCall>(dlsym(RTLD_NEXT, "select"));
    return real(count, reading, writing, exceptional, timeout);
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    if (reading != nullptr && timeout != nullptr) {
        static int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
    using PselectCall = int (*)(int, fd_set*, fd_set*, fd_set*, const struct timespec*, const sigset_t*);
    static const auto real = reinterpret_cast<PselectCall>(dlsym(RTLD_NEXT, "pselect"));
    return real(count, reading, writing, exceptional, timeout, mask);
}
