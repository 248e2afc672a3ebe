// Preloaded into the real program (LD_PRELOAD), this interrupts the game as
// Ctrl-C does, between the wait that has seen a line typed at the menu and
// the read that takes it: the first read() of a terminal that hands over
// whole lines first sends SIGINT to the program's process group. It does so
// once; every read() is the real one.

// The checked read() that the C library's headers define inline in a
// fortified build would stand in the way of defining it here.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>

extern "C" ssize_t read(int descriptor, void* bytes, size_t size)
{
    using ReadCall = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<ReadCall>(dlsym(RTLD_NEXT, "read"));
    static bool interrupted = false;
    termios settings{};
    if (!interrupted && tcgetattr(descriptor, &settings) == 0 && (settings.c_lflag & ICANON) != 0) {
        interrupted = true;
        kill(0, SIGINT);
    }
    return real(descriptor, bytes, size);
}
