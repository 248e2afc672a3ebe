// Signals: the tables of those that end the game and of those that stop,
// continue and resize it, and their handlers. A handler hands the terminal
// back where the process is about to stop or die, and otherwise only asks;
// everything else is the main flow's (answerChange()). A handler makes only
// async-signal-safe calls.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <iterator>

#include "console/posix/terminal.h"
#include "console/screen_core.h"

namespace posix_console {

namespace {

// The mask the program was started with, which the waits put back, and the
// signals from outside, held off everywhere else.
sigset_t whileWaiting;
sigset_t fromOutside;
// The same signals one by one, for the look at which of them wait: the
// ending ones, the real-time ones and the three of job control and resizes.
int heldOff[128];
int heldOffCount = 0;

// ---- Handing the terminal back ------------------------------------------------------------

// Straight to the screen's output, past the screen being made (it dies with
// the process), and only when it has room. A pipe with no reader counts as
// having room, and writing to it would raise SIGPIPE in place of the signal
// being handled, so SIGPIPE is ignored for the write: it fails instead. Says
// whether every byte went out.
bool writeNow(const char* bytes, std::size_t size)
{
    if (!roomToWrite()) {
        return false;
    }
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    const bool ignoring = sigaction(SIGPIPE, &ignore, &previous) == 0;
    ssize_t written = 0;
    do {
        written = write(screenOutput, bytes, size);
    } while (written < 0 && errno == EINTR);
    if (ignoring) {
        sigaction(SIGPIPE, &previous, nullptr);
    }
    return written == static_cast<ssize_t>(size);
}

// The end mark, where a redraw may be open. Key mode keeps the terminal's
// output at a signal key (NOFLSH), so every end mark sent reaches it. But a
// terminal that has fallen so far behind that it has no room left would take
// neither the end mark of a redraw cut short nor the screen given back: its
// queue is thrown away here, as the terminal itself does at a signal key
// outside key mode, and with it perhaps the end of the last redraw, which
// the terminal may or may not have read.
void endOpenRedraw()
{
    if (keyModeOn != 0 && screenIsKeyboard && !roomToWrite()) {
        tcflush(keyboard, TCOFLUSH);
        if (redrawMarks == marksQueued) {
            redrawMarks = marksUnknown;
        }
    }
    static constexpr char startAndEnd[] = "\x1b[?2026h\x1b[?2026l";
    if ((redrawMarks == marksOpen && writeNow(redrawEnds, sizeof redrawEnds - 1)) ||
        (redrawMarks == marksUnknown && writeNow(startAndEnd, sizeof startAndEnd - 1))) {
        redrawMarks = marksClosed;
    }
}

} // namespace

// The shell's terminal as it was: no redraw held, its own screen with the
// cursor shown, its own settings, and nothing typed for the game left for it
// to read.
void handTerminalBack()
{
    endOpenRedraw();
    if (onAlternateScreen.exchange(false) && !writeNow(leaveAlternate, sizeof leaveAlternate - 1)) {
        onAlternateScreen = true;  // no room: a later way out leaves it
    }
    if (keyModeOn != 0) {
        giveSettingsBackNow();
    } else if (screenTaken != 0 && inputIsScreen && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        // At the menu or the prompt, a line typed in part or whole is the
        // game's: the shell must not take it for its next command. The signal
        // keys have thrown it away already, but a signal sent from elsewhere
        // has not.
        tcflush(STDIN_FILENO, TCIFLUSH);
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
// signal from outside waits meanwhile.
extern "C" void endWithTerminalGivenBack(int signo)
{
    const int savedErrno = errno;
    // The default action first: a fault anywhere below then ends the process
    // at once instead of coming back here.
    struct sigaction fallback {};
    struct sigaction ours {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, &ours);
    handTerminalBack();
    unblock(signo);
    raise(signo);  // NOLINT(cert-err33-c): a handler has no one to report a failure to
    // Still here: this system ignores the signal by default (some do SIGPWR).
    // Play goes on, and the main flow takes the terminal again.
    sigaction(signo, &ours, nullptr);
    terminalMayHaveChanged = 1;
    errno = savedErrno;
}

// Ctrl-Z: the shell gets its terminal back while the game is stopped; once
// continued, the main flow takes it again.
extern "C" void stopWithTerminalGivenBack(int signo)
{
    const int savedErrno = errno;
    handTerminalBack();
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
    terminalMayHaveChanged = 1;
    errno = savedErrno;
}

// A continue, after any stop (SIGSTOP included, which no handler sees), and a
// resize.
extern "C" void askForTheTerminalAgain(int)
{
    terminalMayHaveChanged = 1;
}

// ---- Catching them ---------------------------------------------------------------------------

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

// Those two come from the program's own writes, at once, not from outside:
// holding them off would leave a write that failed with no cause of death.
bool fromTheProgramsOwnWrites(int signo)
{
    return signo == SIGPIPE || signo == SIGXFSZ;
}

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

// A signal that was ignored when the program started (nohup, a background job
// of a non-interactive shell) stays ignored. `heldOff` waits while the
// handler runs. No call is restarted after a handler: only the waits let
// signals in, and they say so.
void catchSignal(int signo, void (*handler)(int), int flags, const sigset_t& heldOff)
{
    struct sigaction current {};
    if (sigaction(signo, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = heldOff;
    // With SIGTTOU held off, the terminal's calls of a handler are allowed
    // even to a game in the background, which SIGTTOU would stop right there.
    sigaddset(&action.sa_mask, SIGTTOU);
    action.sa_flags = flags;
    sigaction(signo, &action, nullptr);
}

void addFromOutside(int signo)
{
    if (!fromTheProgramsOwnWrites(signo) && heldOffCount < static_cast<int>(std::size(heldOff))) {
        sigaddset(&fromOutside, signo);
        heldOff[heldOffCount++] = signo;
    }
}

} // namespace

namespace {

// At exit, once the terminal is handed back (this runs after the hand-backs
// registered later): a signal that came as the game was leaving, held off
// with no wait left to let it in, still ends the game as it would have a
// moment before, so that a shell or a script sees it interrupted. A stop
// that came then is dropped: there is nothing left to stop for.
void letTheLastSignalsIn()
{
    static_cast<void>(signal(SIGTSTP, SIG_IGN));
    letSignalsIn();
}

} // namespace

void catchSignals()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    static_cast<void>(std::atexit(letTheLastSignalsIn));
    sigemptyset(&fromOutside);
    for (const int signo : endingSignals) {
        addFromOutside(signo);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    // The real-time signals, which end the process by default too.
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
        addFromOutside(signo);
    }
#endif
    for (const int signo : {SIGTSTP, SIGCONT, SIGWINCH}) {
        addFromOutside(signo);
    }
    sigprocmask(SIG_BLOCK, &fromOutside, &whileWaiting);

    for (const int signo : endingSignals) {
        catchSignal(signo, endWithTerminalGivenBack, 0, fromOutside);
    }
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int signo = SIGRTMIN; signo <= SIGRTMAX; ++signo) {
        catchSignal(signo, endWithTerminalGivenBack, 0, fromOutside);
    }
#endif
    for (const int signo : crashSignals) {
        catchSignal(signo, endWithTerminalGivenBack, SA_RESETHAND, fromOutside);
    }
    // The continue that wakes the stop handler comes in there, and only asks
    // as the stop handler itself does: held off, it would ask once more at
    // the next wait, for a screen drawn again already.
    sigset_t exceptTheContinue = fromOutside;
    sigdelset(&exceptTheContinue, SIGCONT);
    catchSignal(SIGTSTP, stopWithTerminalGivenBack, 0, exceptTheContinue);
    catchSignal(SIGCONT, askForTheTerminalAgain, 0, fromOutside);
    // The resizes we are told of are our controlling terminal's: they change
    // the screen only where standard output is that very terminal.
    if (screenIsKeyboard) {
        catchSignal(SIGWINCH, askForTheTerminalAgain, 0, fromOutside);
    }
}

const sigset_t& maskWhileWaiting()
{
    return whileWaiting;
}

void letSignalsIn()
{
    // One look at what waits, for a screen goes out after every key: the
    // mask is changed only when there is something to let in.
    sigset_t waiting;
    if (sigpending(&waiting) == 0) {
        bool any = false;
        for (int i = 0; i < heldOffCount && !any; ++i) {
            any = sigismember(&waiting, heldOff[i]) == 1;
        }
        if (!any) {
            return;
        }
    }
    sigset_t held;
    sigprocmask(SIG_SETMASK, &whileWaiting, &held);
    sigprocmask(SIG_SETMASK, &held, nullptr);
}

} // namespace posix_console
