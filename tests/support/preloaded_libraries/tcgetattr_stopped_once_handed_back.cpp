// Preloaded into the real program (LD_PRELOAD), this types Ctrl-Z again the
// moment the game, continued after a stop during play, has read the
// terminal's settings to take key mode again: the first tcgetattr() after
// the game has given the shell's settings back (a tcsetattr() that turns
// line input on again, once one has turned it off) reads the settings, then
// sends SIGTSTP to the program's process group, as the terminal does for the
// key. It does so once; every call is the real one.
#include <dlfcn.h>
#include <termios.h>

#include <csignal>

namespace {

bool keyModeTaken = false;
bool handedBack = false;
bool typedAgain = false;

} // namespace

extern "C" int tcsetattr(int descriptor, int when, const struct termios* settings)
{
    using SetCall = int (*)(int, int, const struct termios*);
    static const auto real = reinterpret_cast<SetCall>(dlsym(RTLD_NEXT, "tcsetattr"));
    if (settings != nullptr) {
        if ((settings->c_lflag & ICANON) == 0) {
            keyModeTaken = true;
        } else if (keyModeTaken) {
            handedBack = true;
        }
    }
    return real(descriptor, when, settings);
}

extern "C" int tcgetattr(int descriptor, struct termios* settings)
{
    using GetCall = int (*)(int, struct termios*);
    static const auto real = reinterpret_cast<GetCall>(dlsym(RTLD_NEXT, "tcgetattr"));
    const int result = real(descriptor, settings);
    if (handedBack && !typedAgain) {
        typedAgain = true;
        kill(0, SIGTSTP);
    }
    return result;
}
