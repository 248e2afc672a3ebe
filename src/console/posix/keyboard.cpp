// The terminal and key mode: its settings taken for play and given back,
// looking for keys at the pace the shared schedule sets, reading them from
// the controlling terminal in non-canonical mode, and holding the game while
// the board does not fit.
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
#include <ctime>

#include "console/console.h"
#include "console/pacing.h"
#include "console/posix/terminal.h"
#include "console/screen_core.h"

namespace posix_console {

volatile std::sig_atomic_t keyboard = -1;
struct termios shellSettings;
volatile std::sig_atomic_t keyModeOn = 0;

namespace {

// Main flow only: the settings of key mode as last taken; whether they leave
// line ends to us; and whether the pace starts again from now at the next key
// test, after a change of the terminal or a hold.
struct termios keySettings;
bool linesOurs = false;
bool startPaceAgain = false;

// Whether `settings` turn each "\n" into "\r\n" and leave a "\r" as it is,
// so that writing "\r\n" ourselves with ONLCR off gives the same bytes.
bool turnsLineEndsIntoCrLf(const struct termios& settings)
{
    const tcflag_t output = settings.c_oflag;
    return (output & OPOST) != 0 && (output & ONLCR) != 0 && (output & (OCRNL | ONOCR)) == 0;
}

// Key mode, made from `settings`, the terminal's own as they stand.
void makeKeyMode(const struct termios& settings)
{
    keySettings = settings;
    keySettings.c_lflag &= ~static_cast<tcflag_t>(ICANON);  // bytes at once, not a line at a time
    keySettings.c_lflag &= ~static_cast<tcflag_t>(ECHO);    // keys are commands, not text to show
    keySettings.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);  // Ctrl-V and Ctrl-O are plain bytes
    keySettings.c_iflag &= ~static_cast<tcflag_t>(IXON);    // Ctrl-S cannot freeze the screen
    // ISIG stays on: Ctrl-C, Ctrl-\ and Ctrl-Z keep their meaning. But the
    // terminal no longer throws its queues away when they are typed
    // (NOFLSH): the end mark of the last redraw sent always reaches it. The
    // handlers drop the keys typed during play themselves, so that the shell
    // never gets them.
    keySettings.c_lflag |= NOFLSH;
    // OPOST stays on: a line break still returns to the left margin.
    linesOurs = screenIsKeyboard && turnsLineEndsIntoCrLf(settings);
    if (linesOurs) {
        // The terminal passes a board on a line at a time while it turns each
        // "\n" into "\r\n", and a reader that wakes in between (a terminal
        // window, sshd) shows or sends half a board. Writing "\r\n" ourselves
        // lets the board through in one piece, as the same bytes.
        keySettings.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    }
    keySettings.c_cc[VMIN] = 1;
    keySettings.c_cc[VTIME] = 0;
}

bool takeKeyMode()
{
    // Marked before the change, so a handler that comes later gives it back.
    keyModeOn = 1;
    return tcsetattr(keyboard, TCSANOW, &keySettings) == 0;
}

bool sameSettings(const struct termios& a, const struct termios& b)
{
    if (a.c_iflag != b.c_iflag || a.c_oflag != b.c_oflag || a.c_cflag != b.c_cflag ||
        a.c_lflag != b.c_lflag) {
        return false;
    }
    return std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

// ---- Looking at the terminal -----------------------------------------------------------

// Waits up to `timeout` for a key (zero: just looks) and says what it saw.
Look look(PaceClock::duration timeout)
{
    using std::chrono::nanoseconds;
    const auto wait = std::max(std::chrono::ceil<nanoseconds>(timeout).count(), nanoseconds::rep{0});
    const struct timespec limit {
        static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)
    };
    switch (waitFor(keyboard, true, &limit)) {
    case Woken::ready:
        return Look::key;  // a key, or a hang-up, which the read then finds and ends key mode
    case Woken::timedOut:
        return Look::noKey;
    case Woken::changed:
        break;
    }
    return Look::unknown;
}

// The wait while the game is held for room: until a key, which is dropped as
// it comes, so that the wait does not wake for it again, or a change, which
// is answered. Says false once the terminal has gone.
bool waitWhileHeld()
{
    if (waitFor(keyboard, true, nullptr) == Woken::changed) {
        answerChange();
        return keyboard >= 0;
    }
    char dropped[64];
    const ssize_t got = read(keyboard, dropped, sizeof dropped);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        leaveKeyMode();  // hung up: the game goes on without keys
        return false;
    }
    return true;
}

// While the board does not fit, the game is held right here, before any key
// or gravity step of the pass; afterwards the pace starts again from now.
void holdForRoom()
{
    if (keyboard >= 0 && holdWhileTooSmall(waitWhileHeld)) {
        startPaceAgain = true;
    }
}

} // namespace

void takeKeyModeAgain()
{
    startPaceAgain = true;
    // Only in the foreground, where touching the terminal is allowed.
    if (keyboard < 0 || tcgetpgrp(keyboard) != getpgrp()) {
        return;
    }
    // Made again from what the terminal has now: the stop gave the shell
    // its settings back, a stop by SIGSTOP runs no handler of ours and the
    // shell that saw the job stop may have put its own back, and they may
    // even differ from those the game started with. The settings given back
    // at the end stay those from before the game.
    struct termios now {};
    if (tcgetattr(keyboard, &now) != 0 || (keyModeOn != 0 && sameSettings(now, keySettings))) {
        return;
    }
    if (keyModeOn != 0 && linesOurs) {
        // Still our key mode, changed elsewhere in some other way: its ONLCR
        // is off only because we write "\r\n" ourselves, so the terminal's
        // own line ends are taken as they were before.
        now.c_oflag |= ONLCR;
    }
    makeKeyMode(now);
    takeKeyMode();
}

bool endingLinesOurselves()
{
    return linesOurs;
}

void giveSettingsBackNow()
{
    if (keyModeOn != 0) {
        // Keys typed during play must not reach the shell: key mode keeps
        // them at the signal keys (NOFLSH), so they are dropped here. Not
        // TCSAFLUSH: it waits for output to drain, and a terminal that has
        // stopped reading would then hold the process forever.
        tcflush(keyboard, TCIFLUSH);
        tcsetattr(keyboard, TCSANOW, &shellSettings);
        keyModeOn = 0;
    }
}

void dropTypedKeys()
{
    if (keyboard >= 0) {
        tcflush(keyboard, TCIFLUSH);
    }
}

} // namespace posix_console

using namespace posix_console;

// ---- The console operations ----------------------------------------------------------

void enterKeyMode(unsigned passes, std::chrono::nanoseconds period)
{
    startPacing(passes, period);
    // Our own open file description, so O_NONBLOCK here never reaches the
    // shell's descriptors 0 to 2: a key that vanishes between the look and the
    // read (dropped at a stop) must not leave the game blocked in read().
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (terminal < 0) {
        return;  // no controlling terminal: no keys, no pacing
    }
    if (terminal >= FD_SETSIZE || tcgetattr(terminal, &shellSettings) != 0) {
        // select() cannot watch it: open() took the lowest free descriptor,
        // so there is no lower one to move it to. No keys, no pacing.
        close(terminal);
        return;
    }
    makeKeyMode(shellSettings);
    keyboard = terminal;
    // The handlers may read the shell's settings as soon as `keyboard` is set.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    static const bool restoredAtExit = std::atexit(leaveKeyMode) == 0;
    static_cast<void>(restoredAtExit);
    if (!takeKeyMode()) {
        leaveKeyMode();  // a terminal that refuses key mode is no keyboard
    }
}

void leaveKeyMode()
{
    if (keyModeOn != 0) {
        // What was drawn in key mode is read before the shell's settings come
        // back, under which a signal key would throw it away unread; keys
        // still unread are dropped with them.
        waitUntilRead(keyboard);
        tcsetattr(keyboard, TCSAFLUSH, &shellSettings);
        keyModeOn = 0;
        if (redrawMarks == marksQueued) {
            redrawMarks = marksClosed;  // read, every end mark in it
        }
    }
    if (keyboard >= 0) {
        close(keyboard);
        keyboard = -1;
    }
}

bool keyWaiting()
{
    answerChange();
    holdForRoom();
    if (keyboard < 0) {
        return false;
    }
    const bool key = pacedKeyTest(look, startPaceAgain);
    startPaceAgain = false;
    if (!answerChange()) {
        return key;
    }
    // A resize or a continue that came while the test looked is seen before
    // the key or the gravity step of this pass: a key that came with a
    // terminal now too small is dropped with the others typed while the game
    // is held, and any other waits for the next look.
    holdForRoom();
    forgetLook();
    return false;
}

int readKey()
{
    unsigned char code = 0;
    const ssize_t got = read(keyboard, &code, 1);
    forgetLook();
    if (got == 1) {
        return code;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return -1;  // the key was flushed away before it could be read
    }
    leaveKeyMode();  // hung up: the game goes on without keys
    return -1;
}
