// Preloaded into the real program (LD_PRELOAD), this shrinks the window as a
// key is pressed: a read() that takes the key "d" from a terminal other than
// standard input, as the game reads its keys, first makes that terminal 50
// columns by 20 rows, and the kernel tells the game with SIGWINCH, as for any
// resize. The game has looked for the key by then, and has yet to draw its
// board. Every other read() is the real one.

// The checked read() that the C library's headers define inline in a
// fortified build would stand in the way of defining it here.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

extern "C" ssize_t read(int descriptor, void* bytes, size_t size)
{
    using ReadCall = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<ReadCall>(dlsym(RTLD_NEXT, "read"));
    const ssize_t got = real(descriptor, bytes, size);
    if (got == 1 && *static_cast<const char*>(bytes) == 'd' && descriptor != STDIN_FILENO &&
        isatty(descriptor) == 1) {
        struct winsize smaller {};
        smaller.ws_row = 20;
        smaller.ws_col = 50;
        ioctl(descriptor, TIOCSWINSZ, &smaller);
    }
    return got;
}
