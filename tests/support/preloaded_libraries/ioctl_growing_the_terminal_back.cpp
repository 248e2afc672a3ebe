// Preloaded into the real program (LD_PRELOAD), this makes the window bounce
// back as it is dragged: an ioctl() that measures a terminal at 50 columns by
// 20 rows answers so, and then makes that terminal 80 by 24 again at once, so
// that the kernel tells the game of a second resize (SIGWINCH) right after it
// has measured the first, while it draws its screen again for that one.
// Every other ioctl() is the real one.
#include <dlfcn.h>
#include <sys/ioctl.h>

#include <cstdarg>

#include "support/screens/game_texts.h"

extern "C" int ioctl(int descriptor, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    using IoctlCall = int (*)(int, unsigned long, ...);
    static const auto real = reinterpret_cast<IoctlCall>(dlsym(RTLD_NEXT, "ioctl"));
    const int result = real(descriptor, request, argument);
    if (result == 0 && request == TIOCGWINSZ) {
        const auto* measured = static_cast<const struct winsize*>(argument);
        if (measured->ws_col == giravo_test::smallColumns && measured->ws_row == giravo_test::smallRows) {
            struct winsize larger {};
            larger.ws_row = giravo_test::usualRows;
            larger.ws_col = giravo_test::usualColumns;
            real(descriptor, TIOCSWINSZ, &larger);
        }
    }
    return result;
}
