// Preloaded into the real program (LD_PRELOAD), this holds the program in
// the instant before it stops itself: raise(SIGTSTP), which Ctrl-Z's handler
// calls once it has handed the terminal and the screen back, first waits in
// pause() until a signal comes and has been handled, so that a test can stop
// and continue the program right then; then it raises the stop. Every other
// signal is raised at once.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>

extern "C" int raise(int signo)
{
    using RaiseCall = int (*)(int);
    static const auto real = reinterpret_cast<RaiseCall>(dlsym(RTLD_NEXT, "raise"));
    if (signo == SIGTSTP) {
        pause();
    }
    return real(signo);
}
