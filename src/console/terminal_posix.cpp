// The terminal on POSIX systems: clearing with control sequences, reading keys
// from the controlling terminal in non-canonical mode, pacing the key test, and
// handing the terminal back on every way out.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>

#include "console/console.h"

namespace {

// ---- Terminal state ----------------------------------------------------------------

// The controlling terminal, opened for play; -1 when there is none (no
// controlling terminal, or it has gone). Read by the signal handler.
volatile std::sig_atomic_t keyboard = -1;
// The settings the terminal had when play began, to be given back.
struct termios shellSettings;
// Set while the terminal holds our settings rather than the shell's.
volatile std::sig_atomic_t keyModeOn = 0;

// ---- Pacing ------------------------------------------------------------------------
//
// Pass n of the game loop is due at scheduleStart + n / passesPerSecond seconds.
// A pass that comes before its time waits, in one poll(), until the end of
// its period of the schedule (the pass of the next gravity step) or a key,
// whichever comes first; the passes that were due by then are released and
// run without waiting, answering from the last look at the terminal while it
// is less than a millisecond old. So a whole period costs one wake-up, a key
// is acted on as soon as it arrives, and the pass count between gravity steps
// is exact.

using Clock = std::chrono::steady_clock;
constexpr auto freshLook = std::chrono::milliseconds(1);
constexpr auto period = std::chrono::seconds(1);

std::uint64_t passesPerSecond = 1;
std::uint64_t passesMade = 0;
std::uint64_t releasedThrough = 0;  // passes up to this one may run without waiting
Clock::time_point scheduleStart;

enum class Look { none, noKey, key };
Look lastLook = Look::none;
Clock::time_point lastLookTime;

Clock::duration offsetOfPass(std::uint64_t pass)
{
    // Whole periods and the remainder apart, so the product never overflows.
    const auto rest = std::chrono::nanoseconds((pass % passesPerSecond) * 1'000'000'000ULL /
                                               passesPerSecond);
    return std::chrono::duration_cast<Clock::duration>(period * (pass / passesPerSecond) + rest);
}

Clock::time_point dueTime(std::uint64_t pass)
{
    return scheduleStart + offsetOfPass(pass);
}

// The last pass due at `when`.
std::uint64_t passDueAt(Clock::time_point when)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(when - scheduleStart);
    if (elapsed.count() <= 0) {
        return 0;
    }
    const auto ns = static_cast<std::uint64_t>(elapsed.count());
    return ns / 1'000'000'000ULL * passesPerSecond + ns % 1'000'000'000ULL * passesPerSecond /
                                                          1'000'000'000ULL;
}

// ---- Leaving and losing the terminal ------------------------------------------------

// Only async-signal-safe calls: this also runs inside the signal handler.
// Keys typed during play and still unread are dropped, so that they do not
// reach whatever reads the terminal next.
void restoreSettings(int when)
{
    if (keyModeOn != 0) {
        tcsetattr(keyboard, when, &shellSettings);
        keyModeOn = 0;
    }
}

void forgetTerminal()
{
    restoreSettings(TCSAFLUSH);
    if (keyboard >= 0) {
        close(keyboard);
        keyboard = -1;
    }
}

// Ends the process by the signal that was meant to end it, after handing the
// terminal back: the shell then sees the true cause of death.
extern "C" void restoreAndResignal(int signo)
{
    if (keyModeOn != 0) {
        tcflush(keyboard, TCIFLUSH);
        // Not TCSAFLUSH: it waits for output to drain, and a terminal that has
        // stopped reading would then hold the process forever.
        restoreSettings(TCSANOW);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signo, &fallback, nullptr);
    sigset_t pending;
    sigemptyset(&pending);
    sigaddset(&pending, signo);
    sigprocmask(SIG_UNBLOCK, &pending, nullptr);
    raise(signo);
}

// The signals that end the process by default and can come while we play.
// A signal that was ignored when the program started (nohup, a background job
// of a non-interactive shell) stays ignored.
void catchEndingSignals()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
        struct sigaction current {};
        if (sigaction(signo, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction handler {};
        handler.sa_handler = restoreAndResignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        sigaction(signo, &handler, nullptr);
    }
}

// ---- Looking at the terminal -----------------------------------------------------------

// Waits up to `timeout` for a key (zero: just looks) and notes what it saw.
void look(Clock::duration timeout)
{
    using std::chrono::milliseconds;
    // poll() counts whole milliseconds; rounding up never wakes before the deadline.
    const auto wait = std::chrono::ceil<milliseconds>(timeout).count();
    struct pollfd terminal {keyboard, POLLIN, 0};
    const int ready = poll(&terminal, 1, static_cast<int>(wait > 0 ? wait : 0));
    lastLookTime = Clock::now();
    if (ready > 0 && (terminal.revents & POLLIN) != 0) {
        lastLook = Look::key;
    } else if (ready > 0 || (ready < 0 && errno != EINTR)) {
        // Hung up or broken: play on as if there were no terminal.
        forgetTerminal();
        lastLook = Look::none;
    } else {
        lastLook = ready == 0 ? Look::noKey : Look::none;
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

void enterKeyMode(unsigned passes)
{
    passesPerSecond = passes > 0 ? passes : 1;
    passesMade = 0;
    releasedThrough = 0;
    lastLook = Look::none;

    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        return;  // no controlling terminal: no keys, no pacing
    }
    if (tcgetattr(terminal, &shellSettings) != 0) {
        close(terminal);
        return;
    }
    keyboard = terminal;
    // The handler may read shellSettings as soon as keyModeOn is set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    catchEndingSignals();
    static const bool restoredAtExit = std::atexit(leaveKeyMode) == 0;
    static_cast<void>(restoredAtExit);

    struct termios keys = shellSettings;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // bytes arrive at once, not a line at a time
    keys.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // keys are commands, not text to show
    keys.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // Ctrl-V and Ctrl-O are plain bytes, not editing
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Ctrl-S and Ctrl-Q do not freeze the screen
    // ISIG stays on: Ctrl-C, Ctrl-\ and Ctrl-Z keep their meaning. OPOST stays
    // on: a line break still returns to the left margin.
    keys.c_cc[VMIN] = 1;  // a read returns with one byte
    keys.c_cc[VTIME] = 0;
    // Marked before the change, so a signal in between still restores.
    keyModeOn = 1;
    if (tcsetattr(terminal, TCSANOW, &keys) != 0) {
        forgetTerminal();
    }
}

void leaveKeyMode()
{
    forgetTerminal();
}

bool keyWaiting()
{
    if (keyboard < 0) {
        return false;
    }
    const auto now = Clock::now();
    if (++passesMade == 1) {
        scheduleStart = now;
    }
    if (lastLook == Look::key) {
        return true;
    }
    if (passesMade > releasedThrough) {
        if (now - dueTime(passesMade) > period) {
            // Stopped or stalled for more than a period: start the schedule
            // again from now rather than rushing through the passes missed.
            scheduleStart = now - offsetOfPass(passesMade);
        }
        const auto due = dueTime(passesMade);
        if (now < due) {
            // What has been written must be on the screen while we wait.
            std::cout.flush();
            const std::uint64_t periodEnd =
                (passesMade + passesPerSecond - 1) / passesPerSecond * passesPerSecond;
            look(dueTime(periodEnd) - now);
            releasedThrough = std::min(periodEnd, std::max(passesMade, passDueAt(lastLookTime)));
            return lastLook == Look::key;
        }
    }
    if (lastLook == Look::none || now - lastLookTime >= freshLook) {
        look(Clock::duration::zero());
    }
    return lastLook == Look::key;
}

int readKey()
{
    unsigned char code = 0;
    ssize_t got = 0;
    do {
        got = read(keyboard, &code, 1);
    } while (got < 0 && errno == EINTR);
    lastLook = Look::none;
    if (got == 1) {
        return code;
    }
    forgetTerminal();  // hung up: the game goes on without keys
    return -1;
}
