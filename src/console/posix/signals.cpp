// Signals: the tables of those that end the game and of those that stop and
// continue it, and their handlers, which hand the terminal and its screen back
// first; and the resize, which asks for the board again. A handler makes only
// async-signal-safe calls.
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <initializer_list>

#include "console/posix/terminal.h"
#include "console/screen_core.h"

namespace posix_console {

volatile std::sig_atomic_t restartSchedule = 0;
volatile std::sig_atomic_t stopping = 0;

// Straight to standard output, past std::cout (a screen still being made
// dies with the process), and only when it has room: a handler must not wait
// on a terminal or a pipe that has stopped reading. A pipe with no reader
// counts as writable, and writing to it would raise SIGPIPE in place of the
// signal being handled, so SIGPIPE is ignored for the write: it fails instead.
void writeNow(const char* bytes, std::size_t size)
{
    struct timeval noWait {};
    if (watch(STDOUT_FILENO, false, &noWait) != 1) {
        return;
    }
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool ignoring = sigaction(SIGPIPE, &ignore, &previous) == 0;
    static_cast<void>(writeToTerminal(bytes, size));
    if (ignoring) {
        sigaction(SIGPIPE, &previous, nullptr);
    }
}

namespace {

// ---- Handlers ------------------------------------------------------------------------------

void unblock(int signo)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Ends the process by the signal that was meant to end it, after handing the
// terminal back: the shell then sees the true cause of death. Every other
// signal waits meanwhile (see catchEndingSignal): a stop or a continue cannot
// take key mode back halfway, and the terminal's calls are allowed even to a
// game in the background, which SIGTTOU would otherwise stop right here.
extern "C" void restoreAndResignal(int signo)
{
    const int savedErrno = errno;
    // The default action first: a fault anywhere below then ends the process
    // at once instead of coming back here.
    struct sigaction fallback {};
    struct sigaction ours {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, &ours);
    endHeldRedrawNow();
    leaveScreenNow();
    if (keyModeOn != 0) {
        // Keys typed during play must not reach the shell: key mode keeps
        // them at Ctrl-C and Ctrl-\ (NOFLSH), so they are dropped here. Not
        // TCSAFLUSH: it waits for output to drain, and a terminal that has
        // stopped reading would then hold the process forever.
        tcflush(keyboard, TCIFLUSH);
        giveSettingsBack(TCSANOW);
    }
    unblock(signo);
    raise(signo);  // NOLINT(cert-err33-c): a handler has no one to report a failure to
    // Still here: this system ignores the signal by default (some do SIGPWR).
    // Play goes on as before it came.
    sigaction(signo, &ours, nullptr);
    takeScreenAgain();
    takeKeyModeInForeground();
    errno = savedErrno;
}

// Ctrl-Z: the shell gets its terminal back while the game is stopped.
extern "C" void stopWithTerminalGivenBack(int signo)
{
    const int savedErrno = errno;
    stopping = 1;
    endHeldRedrawNow();  // the shell's prompt must show while we are stopped
    leaveScreenNow();
    if (keyModeOn != 0) {
        // Nor does Ctrl-Z throw away keys typed during play in key mode: they
        // are dropped here, before the shell reads the terminal again.
        tcflush(keyboard, TCIFLUSH);
        giveSettingsBack(TCSANOW);
    } else if (screenTaken != 0 && inputIsScreen && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        // At the menu or the prompt, a line typed in part is the game's: the
        // shell must not take it for the start of its next command. Ctrl-Z
        // has thrown it away already, but a stop sent from elsewhere has not.
        tcflush(STDIN_FILENO, TCIFLUSH);
    }
    struct sigaction fallback {};
    struct sigaction ours {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, &ours);
    // Raised while it is still blocked, and only then let in: a Ctrl-Z typed
    // again while this handler ran waits blocked too, and is the same stop.
    // Let in first, it would stop the game there, and the raise would stop
    // it once more right after fg.
    static_cast<void>(raise(signo));  // if it fails, play simply goes on
    unblock(signo);
    // Stopped here until SIGCONT.
    sigaction(signo, &ours, nullptr);
    stopping = 0;
    takeScreenAgain();
    takeKeyModeInForeground();
    errno = savedErrno;
}

// After any stop, including SIGSTOP, which no handler sees. Continued with
// bg, the game stops again right here, before it can touch the terminal; the
// continue of fg then takes it on from here.
extern "C" void resumePlay(int)
{
    const int savedErrno = errno;
    restartSchedule = 1;
    stopInTheBackground();
    if (stopping == 0) {
        takeScreenAgain();
        takeKeyModeInForeground();
    }
    errno = savedErrno;
}

// A new size: whichever wait the main flow is in measures it and draws the
// screen on show again.
extern "C" void askForMeasure(int)
{
    measureAgain = 1;
}

// ---- Catching them ---------------------------------------------------------------------------

// A signal that was ignored when the program started (nohup, a background job
// of a non-interactive shell) stays ignored. `flags` adds to SA_RESTART, and
// `blocked` waits while the handler runs.
void catchSignal(int signo, void (*handler)(int), int flags, const sigset_t& blocked)
{
    struct sigaction current {};
    if (sigaction(signo, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = blocked;
    action.sa_flags = SA_RESTART | flags;
    sigaction(signo, &action, nullptr);
}

void catchSignal(int signo, void (*handler)(int))
{
    sigset_t none;
    sigemptyset(&none);
    catchSignal(signo, handler, 0, none);
}

// A signal that ends the game, with every other one held off while its
// handler runs.
void catchEndingSignal(int signo, int flags = 0)
{
    sigset_t all;
    sigfillset(&all);
    catchSignal(signo, restoreAndResignal, flags, all);
}

// The signals whose default action ends the process and that a handler can
// catch: whichever ends the game, the terminal comes back first. SIGPOLL is
// Linux's SIGIO; on the BSDs and macOS there is no SIGPOLL, and SIGIO is
// ignored by default, so it is left alone there.
constexpr int endingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
    SIGXCPU, SIGXFSZ,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// The same, raised by a fault of the program itself, or by abort(). Their
// handler runs at most once: the default action is back as it starts
// (SA_RESETHAND, and the handler's own first call where a system does not
// reset these), so a fault inside it ends the process there and then instead
// of calling it again, and it never returns to the faulting instruction,
// ending the process by the same signal, core dump included.
constexpr int crashSignals[] = {
    SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS,
#ifdef SIGEMT
    SIGEMT,
#endif
};

} // namespace

// During play a stop or a continue ends a blocked write instead of letting
// the kernel restart it, so that the redraw's write can look again at the
// terminal's settings; outside play, at the prompt, the read of the answer
// is restarted as usual.
void restartCallsAfterStops(bool restart)
{
    for (const int signo : {SIGTSTP, SIGCONT}) {
        struct sigaction current {};
        if (sigaction(signo, nullptr, &current) != 0 ||
            (current.sa_handler != stopWithTerminalGivenBack && current.sa_handler != resumePlay)) {
            continue;
        }
        if (restart) {
            current.sa_flags |= SA_RESTART;
        } else {
            current.sa_flags &= ~SA_RESTART;
        }
        sigaction(signo, &current, nullptr);
    }
}

void catchSignals()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int signo : endingSignals) {
        catchEndingSignal(signo);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    // The real-time signals, which end the process by default too.
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
        catchEndingSignal(signo);
    }
#endif
    for (const int signo : crashSignals) {
        catchEndingSignal(signo, SA_RESETHAND);
    }
    // Neither of these two holds the other off while it runs, as a handler
    // that ends the game holds off every signal: the stop handler must hear
    // the continue that wakes it, and nothing either does can be torn by the
    // other. A stop and a continue that land inside the stop handler before
    // it has stopped the game (SIGSTOP and fg, from elsewhere) find it has
    // given the terminal back already, or will: the continue handler takes
    // nothing back while `stopping` is set, and the stop handler then stops
    // the game as Ctrl-Z asked, with the shell's settings and screen, and
    // takes them back itself after the next continue. A Ctrl-Z inside the
    // continue handler gives back whatever that has taken so far (its flag
    // is set before the change), and takes it again at the next continue,
    // before the continue handler goes on; what that does then, it finds
    // done already. (The alternate screen is never left at a SIGSTOP, so the
    // continue handler has it to take again only where the stop handler
    // does that itself.)
    catchSignal(SIGTSTP, stopWithTerminalGivenBack);
    catchSignal(SIGCONT, resumePlay);
    catchSignal(SIGWINCH, askForMeasure);
}

} // namespace posix_console
