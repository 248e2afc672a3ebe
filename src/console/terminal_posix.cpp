// The terminal on POSIX systems: clearing with control sequences, sending each
// held redraw in one write, reading keys from the controlling terminal in
// non-canonical mode, looking for them at the pace the shared schedule sets,
// and handing the terminal back on every way out.
//
// Terminals are watched with select(), never poll(): macOS's poll() does not
// watch devices and answers POLLNVAL at once for a terminal, and select()
// works on terminals on every POSIX system, so one path serves them all.
#include <fcntl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "console/console.h"
#include "console/holding.h"
#include "console/pacing.h"

namespace {

// ---- Terminal state ----------------------------------------------------------------

// The controlling terminal, opened for play; -1 when there is none (no
// controlling terminal, or it has gone). Read by the signal handler.
volatile std::sig_atomic_t keyboard = -1;
// The settings the terminal had when play began, to be given back, and the
// ones play needs, to be taken again after a suspension.
struct termios shellSettings;
struct termios keySettings;
// Set from the start of play to the game-over prompt.
volatile std::sig_atomic_t playing = 0;
// Set while the terminal holds our settings rather than the shell's.
volatile std::sig_atomic_t keyModeOn = 0;
// Set when key mode leaves line ends to us, because standard output is the
// terminal itself: each redraw then writes "\r\n" where it has "\n".
bool endingLinesOurselves = false;
// Set when the process continues after a stop: the pacing starts again.
volatile std::sig_atomic_t resumed = 0;
// Each redraw is kept in memory until it is whole and then written at once,
// inside the marks of synchronized output (DEC private mode 2026), which
// terminals that have the mode hold back until the end mark.
//
// Set while a redraw is being written to the terminal. A terminal that takes
// it in parts may hold the first part when a stop comes; after fg the rest
// must be held back again.
volatile std::sig_atomic_t redrawing = 0;
// Set when a resume has held the screen back again. A stop that comes after
// the last part of a redraw has gone out, but before `redrawing` is cleared,
// holds back a screen that the redraw's own end mark has already passed: the
// redraw then ends it once more.
volatile std::sig_atomic_t heldAgain = 0;
// Set as the first redraw goes to the terminal. A terminal left holding a
// redraw back would show nothing more, so from then on every way out ends
// it, even between redraws: the terminal may have thrown the last end mark
// away with the rest of its output when Ctrl-C or Ctrl-Z was typed. A mark
// too many does no harm.
volatile std::sig_atomic_t drawn = 0;
constexpr char redrawStarts[] = "\x1b[?2026h";
constexpr char redrawEnds[] = "\x1b[?2026l";

// ---- Handing the terminal back and taking it again --------------------------------------
//
// Everything here runs inside signal handlers too, so it makes only
// async-signal-safe calls.

void giveSettingsBack(int when)
{
    if (keyModeOn != 0) {
        tcsetattr(keyboard, when, &shellSettings);
        keyModeOn = 0;
    }
}

bool takeKeyMode()
{
    // Marked before the change, so a signal in between still gives it back.
    keyModeOn = 1;
    // A game started in the background is stopped here by SIGTTOU until fg,
    // and the continue that follows ends the call, which is then made again.
    int result = 0;
    do {
        result = tcsetattr(keyboard, TCSANOW, &keySettings);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

// Some or all of `bytes`, to standard output; a signal that comes before any
// is written does not count as a failure.
std::ptrdiff_t writeToTerminal(const char* bytes, std::size_t size)
{
    ssize_t written = 0;
    do {
        written = write(STDOUT_FILENO, bytes, size);
    } while (written < 0 && errno == EINTR);
    return written;
}

// Waits until `descriptor` can be read (`forReading`) or written, or has
// something to report that a read or a write will find (an end, an error), or
// `timeout` passes (none: no limit; zero: just looks), or a signal comes.
// select()'s answer: 1 ready, 0 not by the time limit, -1 and errno.
int watch(int descriptor, bool forReading, struct timeval* timeout)
{
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(descriptor, &watched);
    return select(descriptor + 1, forReading ? &watched : nullptr, forReading ? nullptr : &watched,
                  nullptr, timeout);
}

// Straight to standard output, past the stream (a redraw still held in memory
// dies with the process), and only when it has room: a handler must not wait
// on a terminal or a pipe that has stopped reading. A pipe with no reader
// counts as writable, and writing to it would raise SIGPIPE in place of the
// signal being handled, so SIGPIPE is ignored for the write: it fails instead.
template <std::size_t size>
void writeNow(const char (&bytes)[size])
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
    static_cast<void>(writeToTerminal(bytes, size - 1));
    if (ignoring) {
        sigaction(SIGPIPE, &previous, nullptr);
    }
}

void unblock(int signo)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Key mode again after a stop, but only in the foreground, where touching the
// terminal is allowed (a job continued with `bg` would be stopped again).
void takeKeyModeInForeground()
{
    if (playing != 0 && keyModeOn == 0 && tcgetpgrp(keyboard) == getpgrp()) {
        takeKeyMode();
        if (redrawing != 0) {
            heldAgain = 1;
            writeNow(redrawStarts);  // the rest of the board is held back again
        }
    }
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
    if (drawn != 0) {
        writeNow(redrawEnds);
    }
    if (keyModeOn != 0) {
        // Keys typed during play must not reach the shell. Not TCSAFLUSH: it
        // waits for output to drain, and a terminal that has stopped reading
        // would then hold the process forever.
        tcflush(keyboard, TCIFLUSH);
        giveSettingsBack(TCSANOW);
    }
    unblock(signo);
    raise(signo);  // NOLINT(cert-err33-c): a handler has no one to report a failure to
    // Still here: this system ignores the signal by default (some do SIGPWR).
    // Play goes on as before it came.
    sigaction(signo, &ours, nullptr);
    takeKeyModeInForeground();
    errno = savedErrno;
}

// Set while the stop handler runs: it takes key mode back itself, once it is
// ready for the next Ctrl-Z, so that a Ctrl-Z in between cannot stop the game
// with the terminal still in key mode.
volatile std::sig_atomic_t stopping = 0;

// Ctrl-Z: the shell gets its terminal back while the game is stopped.
extern "C" void stopWithTerminalGivenBack(int signo)
{
    const int savedErrno = errno;
    stopping = 1;
    if (drawn != 0) {
        writeNow(redrawEnds);  // the shell's prompt must show while we are stopped
    }
    giveSettingsBack(TCSANOW);
    struct sigaction fallback {};
    struct sigaction ours {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, &ours);
    unblock(signo);
    raise(signo);  // NOLINT(cert-err33-c): if it fails, play simply goes on
    // Stopped here until SIGCONT.
    sigaction(signo, &ours, nullptr);
    stopping = 0;
    takeKeyModeInForeground();
    errno = savedErrno;
}

// After any stop, including SIGSTOP, which no handler sees.
extern "C" void resumePlay(int)
{
    const int savedErrno = errno;
    resumed = 1;
    if (stopping == 0) {
        takeKeyModeInForeground();
    }
    errno = savedErrno;
}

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

// During play a stop or a continue ends a blocked write instead of letting
// the kernel restart it, so that writeRedraw() can look again at the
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
    catchSignal(SIGTSTP, stopWithTerminalGivenBack);
    catchSignal(SIGCONT, resumePlay);
}

// ---- Looking at the terminal -----------------------------------------------------------

// Waits up to `timeout` for a key (zero: just looks) and says what it saw.
Look look(PaceClock::duration timeout)
{
    using std::chrono::microseconds;
    // Rounding up never wakes before the deadline.
    const auto wait = std::max(std::chrono::ceil<microseconds>(timeout).count(), microseconds::rep{0});
    struct timeval limit {
        static_cast<time_t>(wait / 1000000), static_cast<suseconds_t>(wait % 1000000)
    };
    const int ready = watch(keyboard, true, &limit);
    if (ready > 0) {
        // A key, or a hang-up, which the read then finds and ends key mode.
        return Look::key;
    }
    if (ready == 0) {
        return Look::noKey;
    }
    if (errno != EINTR) {
        // Broken: play on as if there were no terminal.
        leaveKeyMode();
    }
    return Look::none;
}

// ---- Standard streams ------------------------------------------------------------------
//
// std::cin and std::cout read and write their descriptors through buffers of
// our own rather than the C library's. A terminal that another program left
// non-blocking (O_NONBLOCK on the open file description it shares with the
// shell) answers "nothing typed yet" and "no room yet" with EAGAIN, which
// the C library takes for an end or an error: here the program waits, as on
// any other terminal. And output that cannot be written ends the program
// with the reason, instead of letting it carry on as if all were well.

// Standard output cannot be written: the game, whose screen is lost, ends at
// once. The terminal is handed back, the reason goes to standard error in
// the usual form, and the status is 1. Nothing more is flushed: it could only
// fail again.
[[noreturn]] void giveUpOnOutput(int error)
{
    leaveKeyMode();
    const std::string message = std::string("giravo: write error: ") + std::strerror(error) + "\n";
    if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
        // Nowhere left to say it: the status alone tells.
    }
    std::_Exit(1);
}

// One write of some of `bytes` to standard output: how many it took, or 0
// when the caller is to try again, because a signal came or a full
// non-blocking terminal had no room (it has been waited for). A failure ends
// the program.
std::size_t writeOnce(const char* bytes, std::size_t size)
{
    const ssize_t written = write(STDOUT_FILENO, bytes, size);
    if (written > 0) {
        return static_cast<std::size_t>(written);
    }
    if (written == 0) {
        giveUpOnOutput(EIO);  // takes nothing, and says nothing of why
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        static_cast<void>(watch(STDOUT_FILENO, false, nullptr));
    } else if (errno != EINTR) {
        giveUpOnOutput(errno);
    }
    return 0;
}

// Some of `bytes`, at least one, to standard output.
std::size_t writeSome(const char* bytes, std::size_t size)
{
    for (;;) {
        if (const std::size_t written = writeOnce(bytes, size); written > 0) {
            return written;
        }
    }
}

// Standard output, buffered until a flush (std::cin's read of the menu choice
// flushes it first), as the C library buffers it. (cppcheck, which matches
// functions by name, counts this overflow() and sync() as the held redraw's.)
class OutputBuffer : public std::streambuf {
protected:
    int_type overflow(int_type byte) override
    {
        writeOut();
        if (!traits_type::eq_int_type(byte, traits_type::eof())) {
            sputc(traits_type::to_char_type(byte));
        }
        return traits_type::not_eof(byte);
    }

    int sync() override
    {
        writeOut();
        return 0;
    }

private:
    // Everything buffered, to standard output; the buffer is then empty.
    void writeOut()
    {
        const char* next = pbase();
        while (next != nullptr && next < pptr()) {
            next += writeSome(next, static_cast<std::size_t>(pptr() - next));
        }
        setp(buffer_, buffer_ + sizeof buffer_);
    }

    char buffer_[4096] = {};
};

// Standard input. A read from a terminal hands over at most one line, and
// Linux keeps lines of up to 4095 bytes and their end: with room for 4096
// bytes a typed line is taken whole, and no rest of it stays in the terminal,
// where it would become keys of play, or a command for the shell once the
// game has ended. What follows the menu choice on its line stays here, for
// the game-over prompt.
class InputBuffer : public std::streambuf {
protected:
    // cppcheck-suppress unusedFunction
    int_type underflow() override
    {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (got > 0) {
                setg(buffer_, buffer_, buffer_ + got);
                return traits_type::to_int_type(*gptr());
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Nothing typed yet is not an end.
                static_cast<void>(watch(STDIN_FILENO, true, nullptr));
            } else if (got == 0 || errno != EINTR) {
                return traits_type::eof();  // the end of input, or a terminal gone
            }
        }
    }

private:
    char buffer_[4096] = {};
};

// Written out whenever the program ends normally.
void flushOutput()
{
    std::cout.flush();
}

// ---- Line ends ---------------------------------------------------------------------------

// Whether standard output is the controlling terminal itself, the very
// device the keys come from, and not merely some terminal.
bool outputIsThisTerminal()
{
    const pid_t session = tcgetsid(STDOUT_FILENO);
    return session >= 0 && session == getsid(0);
}

// Whether `settings` turn each "\n" into "\r\n" and leave a "\r" as it is,
// so that writing "\r\n" ourselves with ONLCR off gives the same bytes.
bool turnsLineEndsIntoCrLf(const struct termios& settings)
{
    const tcflag_t output = settings.c_oflag;
    return (output & OPOST) != 0 && (output & ONLCR) != 0 && (output & (OCRNL | ONOCR)) == 0;
}

// Text with "\r\n" for every "\n"; its capacity stays from one redraw to the next.
std::string crLfText;

// The held redraw's WriteToScreen: some or all of `bytes`, with "\r\n" for
// each "\n" while key mode leaves line ends to us. Says how many of `bytes`
// went out. Which of the two is written is decided again after every stop and
// continue, which end a blocked write during play rather than restart it: a
// redraw cut short by Ctrl-Z goes on after `bg` under the shell's settings,
// which add the "\r" themselves, and one drawn in the background goes on after
// `fg` in key mode, which does not. Both texts are ready before the choice, so
// that it comes right before the write: only a stop or a continue in the few
// instructions between them could still catch the wrong one.
std::ptrdiff_t writeRedraw(const char* bytes, std::size_t size)
{
    if (endingLinesOurselves) {
        crLfText.clear();
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\n') {
                crLfText.push_back('\r');
            }
            crLfText.push_back(bytes[i]);
        }
    }
    for (;;) {
        const bool ourselves = endingLinesOurselves && keyModeOn != 0;
        const std::size_t written = ourselves ? writeOnce(crLfText.data(), crLfText.size())
                                              : writeOnce(bytes, size);
        if (written == 0) {
            continue;
        }
        if (!ourselves) {
            return static_cast<std::ptrdiff_t>(written);
        }
        // Back from the bytes written to the bytes of the redraw they carry.
        std::size_t taken = 0;
        std::size_t sent = 0;
        while (sent < written) {
            sent += bytes[taken] == '\n' ? 2 : 1;
            ++taken;
        }
        if (sent > written) {
            // The write stopped between a "\r" and its "\n": the "\n" follows
            // on its own, so the "\r" is not sent twice. (Should the game be
            // stopped and continued with bg in between, the shell's settings
            // add a "\r" of their own: harmless, and no way around it once
            // the first was sent.)
            static_cast<void>(writeSome("\n", 1));
        }
        return static_cast<std::ptrdiff_t>(taken);
    }
}

} // namespace

// ---- The console operations ----------------------------------------------------------

void clearScreen()
{
    // Home, erase the screen, and erase the scrollback too, so that earlier
    // boards cannot be scrolled back to.
    std::cout << "\x1b[H\x1b[2J\x1b[3J";
}

void beginRedraw()
{
    holdRedraw();
    std::cout << redrawStarts;
}

void endRedraw()
{
    if (redrawHeld()) {
        // Sent at once, so that the board is on the screen before the game
        // waits or reads.
        std::cout << redrawEnds;
        drawn = 1;
        redrawing = 1;
        sendHeldRedraw(writeRedraw);
        redrawing = 0;
        if (heldAgain != 0) {
            heldAgain = 0;
            static_cast<void>(writeToTerminal(redrawEnds, sizeof redrawEnds - 1));
        }
    }
}

void takeStandardStreams()
{
    // Never destroyed: std::cout is flushed after every other object is gone.
    static auto* const output = new OutputBuffer;
    static auto* const input = new InputBuffer;
    std::cout.rdbuf(output);
    std::cin.rdbuf(input);
    static const bool flushedAtExit = std::atexit(flushOutput) == 0;
    static_cast<void>(flushedAtExit);
}

void enterKeyMode(unsigned passes)
{
    startPacing(passes);
    // Caught even with no terminal to read keys from: standard output may
    // still be a terminal, and a redraw cut short must not leave it held.
    catchSignals();
    restartCallsAfterStops(false);

    // Our own open file description, so O_NONBLOCK here never reaches the
    // shell's descriptors 0 to 2: a key that vanishes between the look and the
    // read (flushed by a signal key) must not leave the game blocked in read().
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) {
        return;  // no controlling terminal: no keys, no pacing
    }
    if (terminal >= FD_SETSIZE) {
        // select() cannot watch it. open() took the lowest free descriptor,
        // so there is no lower one to move it to: no keys, no pacing.
        close(terminal);
        return;
    }
    if (tcgetattr(terminal, &shellSettings) != 0) {
        close(terminal);
        return;
    }
    keySettings = shellSettings;
    keySettings.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // bytes at once, not a line at a time
    keySettings.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // keys are commands, not text to show
    keySettings.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // Ctrl-V and Ctrl-O are plain bytes
    keySettings.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Ctrl-S cannot freeze the screen
    // ISIG stays on: Ctrl-C, Ctrl-\ and Ctrl-Z keep their meaning. OPOST stays
    // on: a line break still returns to the left margin.
    endingLinesOurselves = outputIsThisTerminal() && turnsLineEndsIntoCrLf(shellSettings);
    if (endingLinesOurselves) {
        // The terminal passes a board on a line at a time while it turns each
        // "\n" into "\r\n", and a reader that wakes in between (a terminal
        // window, sshd) shows or sends half a board. Writing "\r\n" ourselves
        // lets the board through in one piece, as the same bytes.
        keySettings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    }
    keySettings.c_cc[VMIN] = 1;
    keySettings.c_cc[VTIME] = 0;

    keyboard = terminal;
    // The handlers may read both settings as soon as the flags are set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    static const bool restoredAtExit = std::atexit(leaveKeyMode) == 0;
    static_cast<void>(restoredAtExit);
    playing = 1;
    if (!takeKeyMode()) {
        leaveKeyMode();  // a terminal that refuses key mode is no keyboard
    }
}

void leaveKeyMode()
{
    restartCallsAfterStops(true);
    playing = 0;
    giveSettingsBack(TCSAFLUSH);
    if (keyboard >= 0) {
        close(keyboard);
        keyboard = -1;
    }
}

bool keyWaiting()
{
    if (keyboard < 0) {
        return false;
    }
    const bool afterStop = resumed != 0;
    resumed = 0;
    return pacedKeyTest(look, afterStop);
}

int readKey()
{
    unsigned char code = 0;
    ssize_t got = 0;
    do {
        got = read(keyboard, &code, 1);
    } while (got < 0 && errno == EINTR);
    forgetLook();
    if (got == 1) {
        return code;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return -1;  // the key was flushed away before it could be read
    }
    leaveKeyMode();  // hung up: the game goes on without keys
    return -1;
}
