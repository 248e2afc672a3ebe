// Preloaded into the real program (LD_PRELOAD), this types Ctrl-Z a second
// time while the game is still stopping for the first: a tcflush() made while
// SIGTSTP is blocked, as it is while the game's own stop handler runs and
// throws away the keys typed during play, first sends SIGTSTP to the
// program's process group, as the terminal does for the key. It does so
// once; every tcflush() is the real one.
#include <dlfcn.h>
#include <termios.h>

#include <csignal>

extern "C" int tcflush(int descriptor, int queue)
{
    static bool typedAgain = false;
    sigset_t blocked;
    if (!typedAgain && sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
        sigismember(&blocked, SIGTSTP) == 1) {
        typedAgain = true;
        kill(0, SIGTSTP);
    }
    using FlushCall = int (*)(int, int);
    static const auto real = reinterpret_cast<FlushCall>(dlsym(RTLD_NEXT, "tcflush"));
    return real(descriptor, queue);
}
