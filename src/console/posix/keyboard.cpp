// The terminal and key mode: its settings taken for play and given back,
// looking for keys at the pace the shared schedule sets, and reading them from
// the controlling terminal in non-canonical mode.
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
#include <cstdlib>

#include "console/console.h"
#include "console/pacing.h"
#include "console/posix/terminal.h"
#include "console/screen_core.h"

namespace posix_console {

volatile std::sig_atomic_t keyboard = -1;
struct termios shellSettings;
struct termios keySettings;
volatile std::sig_atomic_t playing = 0;
volatile std::sig_atomic_t keyModeOn = 0;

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

namespace {

// Key mode, made from `settings`, the terminal's own as they stand. Only
// flags change, so it is safe in a handler.
void makeKeyMode(const struct termios& settings)
{
    keySettings = settings;
    keySettings.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // bytes at once, not a line at a time
    keySettings.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // keys are commands, not text to show
    keySettings.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // Ctrl-V and Ctrl-O are plain bytes
    keySettings.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Ctrl-S cannot freeze the screen
    // ISIG stays on: Ctrl-C, Ctrl-\ and Ctrl-Z keep their meaning. But the
    // terminal no longer throws its queues away when they are typed
    // (NOFLSH): the end mark of the last redraw sent always reaches it, so a
    // way out need not send one more. The handlers drop the keys typed
    // during play themselves, so that the shell never gets them.
    keySettings.c_lflag |= NOFLSH;
    // OPOST stays on: a line break still returns to the left margin.
    const bool ourselves = canEndLinesOurselves(settings);
    if (ourselves) {
        // The terminal passes a board on a line at a time while it turns each
        // "\n" into "\r\n", and a reader that wakes in between (a terminal
        // window, sshd) shows or sends half a board. Writing "\r\n" ourselves
        // lets the board through in one piece, as the same bytes.
        keySettings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    }
    keySettings.c_cc[VMIN] = 1;
    keySettings.c_cc[VTIME] = 0;
    endingLinesOurselves = ourselves ? 1 : 0;
}

bool sameSettings(const struct termios& a, const struct termios& b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag) {
        return false;
    }
    for (std::size_t i = 0; i < NCCS; ++i) {
        if (a.c_cc[i] != b.c_cc[i]) {
            return false;
        }
    }
    return true;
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

} // namespace

// Key mode again after a stop, but only in the foreground, where touching the
// terminal is allowed (a job continued with `bg` would be stopped again).
// Made again from what the terminal has now: a stop by SIGSTOP runs no
// handler of ours, and the shell that saw the job stop put its own settings
// back, so key mode may be gone though we never gave it up; and they may
// even differ from those the game started with. The settings given back at
// the end stay those from before the game.
void takeKeyModeInForeground()
{
    if (playing == 0 || keyboard < 0 || tcgetpgrp(keyboard) != getpgrp()) {
        return;
    }
    struct termios now {};
    if (tcgetattr(keyboard, &now) != 0) {
        return;
    }
    const bool givenBack = keyModeOn == 0;
    if (givenBack || !sameSettings(now, keySettings)) {
        if (!givenBack && endingLinesOurselves != 0) {
            // Still our key mode, changed elsewhere in some other way: its
            // ONLCR is off only because we write "\r\n" ourselves, so the
            // terminal's own line ends are taken as they were before.
            now.c_oflag |= ONLCR;
        }
        makeKeyMode(now);
        takeKeyMode();
    }
    if (givenBack && redrawOpen != 0) {
        // The stop ended the redraw it cut short: the rest is held back again.
        heldAgain = 1;
        writeNow(redrawStarts, sizeof redrawStarts - 1);
    }
}

namespace {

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
    return Look::unknown;
}

// Keys typed while the game is held for room are dropped, as they come, so
// that the wait does not wake for them again. Says whether the terminal is still there.
bool dropKeys()
{
    char dropped[64];
    const ssize_t got = read(keyboard, dropped, sizeof dropped);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        leaveKeyMode();  // hung up: the game goes on without keys
        return false;
    }
    return true;
}

// The screen on show drawn again at once, where a continue or a resize asks
// for it.
void drawAgainIfAsked()
{
    if (takeRequests()) {
        drawScreenAgain();
    }
}

// The wait while the game is held for room: until a key, which is dropped, or
// a request. Says false once the terminal has gone.
bool waitWhileHeld()
{
    return !waitToRead(keyboard, true) || dropKeys();
}

void dropTypedKeys()
{
    tcflush(keyboard, TCIFLUSH);
}

// While the board does not fit, the game is held right here, before any key
// or gravity step of the pass. Says whether it was held.
bool holdForRoom()
{
    return keyboard >= 0 && holdWhileTooSmall(waitWhileHeld, dropTypedKeys);
}

} // namespace

} // namespace posix_console

using namespace posix_console;

// ---- The console operations ----------------------------------------------------------

void enterKeyMode(unsigned passes, std::chrono::nanoseconds period)
{
    startPacing(passes, period);
    // Caught even with no terminal to read keys from: standard output may
    // still be a terminal, and a redraw cut short must not leave it held.
    catchSignals();
    restartCallsAfterStops(false);

    // Our own open file description, so O_NONBLOCK here never reaches the
    // shell's descriptors 0 to 2: a key that vanishes between the look and the
    // read (dropped at a stop) must not leave the game blocked in read().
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
    makeKeyMode(shellSettings);

    keyboard = terminal;
    // The handlers may read both settings as soon as the flags are set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    static const bool restoredAtExit = std::atexit(leaveKeyMode) == 0;
    static_cast<void>(restoredAtExit);
    playing = 1;
    if (!takeKeyMode()) {
        leaveKeyMode();  // a terminal that refuses key mode is no keyboard
        return;
    }
    watchScreenSize();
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
    drawAgainIfAsked();
    const bool held = holdForRoom();
    if (keyboard < 0) {
        return false;
    }
    // After a stop or a hold, the schedule starts again from now.
    const bool afterStop = restartSchedule != 0 || held;
    restartSchedule = 0;
    const bool key = pacedKeyTest(look, afterStop);
    if (measureAgain == 0 && drawAgain == 0) {
        return key;
    }
    // A resize or a continue that came while the test looked is seen before
    // the key or the gravity step of this pass: a key that came with a
    // terminal now too small is dropped with the others typed while the game
    // is held, and any other waits for the next look.
    drawAgainIfAsked();
    if (holdForRoom()) {
        restartSchedule = 1;  // held: the schedule starts again from now
    }
    forgetLook();
    return false;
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
