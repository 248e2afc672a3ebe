// Preloaded into the real program (LD_PRELOAD), this stops the game as
// "kill -TSTP" does, between the wait that has seen a line typed at the menu
// and the read that takes it: the first read() of a terminal, which at the
// menu is that of standard input, by whichever descriptor the game reads it,
// first sends SIGTSTP to the program's process group. It does so once; every
// read() is the real one.

// The checked read() that the C library's headers define inline in a
// fortified build would stand in the way of defining it here.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>

extern "C" ssize_t read(int descriptor, void* bytes, size_t size)
{
    using ReadCall = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<ReadCall>(dlsym(RTLD_NEXT, "read"));
    static bool stopped = false;
    if (!stopped && isatty(descriptor) == 1) {
        stopped = true;
        kill(0, SIGTSTP);
    }
    return real(descriptor, bytes, size);
}
