// The POSIX side of the screen: what standard output is, the alternate
// screen taken and given back, the terminal's size, and each screen's write,
// with the line ends the terminal's settings call for; and, for the
// handlers, the screen given back and taken again around a stop.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/posix/terminal.h"
#include "console/screen_core.h"

namespace posix_console {

volatile std::sig_atomic_t endingLinesOurselves = 0;
bool screenIsTerminal = false;
bool screenIsKeyboard = false;
bool inputIsScreen = false;

namespace {

// Whether the terminal's foreground job is ours, or job control has no say:
// standard output is not our controlling terminal.
bool inForeground()
{
    const pid_t group = tcgetpgrp(STDOUT_FILENO);
    return group < 0 || group == getpgrp();
}

// Main flow only: set when standard output is the controlling terminal during
// play, whose resizes reach us as SIGWINCH.
bool sizeWatched = false;

} // namespace

// ---- Line ends ---------------------------------------------------------------------------

namespace {

// Whether standard output is the controlling terminal itself, the very
// device the keys come from, and not merely some terminal.
bool outputIsThisTerminal()
{
    const pid_t session = tcgetsid(STDOUT_FILENO);
    return session >= 0 && session == getsid(0);
}

// Whether standard input is the very terminal the screen is drawn on.
bool inputIsTheScreen()
{
    struct stat input {};
    struct stat output {};
    return isatty(STDIN_FILENO) == 1 && fstat(STDIN_FILENO, &input) == 0 &&
           fstat(STDOUT_FILENO, &output) == 0 && input.st_rdev == output.st_rdev;
}

// Whether `settings` turn each "\n" into "\r\n" and leave a "\r" as it is,
// so that writing "\r\n" ourselves with ONLCR off gives the same bytes.
bool turnsLineEndsIntoCrLf(const struct termios& settings)
{
    const tcflag_t output = settings.c_oflag;
    return (output & OPOST) != 0 && (output & ONLCR) != 0 && (output & (OCRNL | ONOCR)) == 0;
}

} // namespace

bool canEndLinesOurselves(const struct termios& settings)
{
    return screenIsKeyboard && turnsLineEndsIntoCrLf(settings);
}

bool resizesAreTheScreens()
{
    return screenIsKeyboard;
}

namespace {

// Text with "\r\n" for every "\n"; its capacity stays from one redraw to the next.
std::string crLfText;

// Some or all of a screen's `bytes`, with "\r\n" for each "\n" while key mode
// leaves line ends to us. Says how many of `bytes` went out, at least one.
// Which of the two is written is decided again after every stop and
// continue, which end a blocked write during play rather than restart it: a
// redraw cut short by Ctrl-Z goes on after `bg` under the shell's settings,
// which add the "\r" themselves, and one drawn in the background goes on after
// `fg` in key mode, which does not. Both texts are ready before the choice, so
// that it comes right before the write: only a stop or a continue in the few
// instructions between them could still catch the wrong one.
std::size_t writeWithLineEnds(const char* bytes, std::size_t size)
{
    // Ready whenever line ends may be ours: a continue can take key mode
    // again, and leave them to us, in the middle of the write.
    if (screenIsKeyboard) {
        crLfText.clear();
        for (std::size_t i = 0; i < size; ++i) {
            if (bytes[i] == '\n') {
                crLfText.push_back('\r');
            }
            crLfText.push_back(bytes[i]);
        }
    }
    for (;;) {
        const bool ourselves = endingLinesOurselves != 0 && keyModeOn != 0;
        const std::size_t written = ourselves ? writeOnce(crLfText.data(), crLfText.size())
                                              : writeOnce(bytes, size);
        if (written == 0) {
            continue;
        }
        if (!ourselves) {
            return written;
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
        return taken;
    }
}

// The screen's write: every byte of `text`, as writeWithLineEnds() sends it.
bool writeScreen(std::string_view text)
{
    return writeWhole(text, writeWithLineEnds);
}

// Outside key mode the terminal has the shell's settings, under which Ctrl-C,
// Ctrl-\ and Ctrl-Z throw away the output it has not read yet, a redraw's
// end mark perhaps with it: so a redraw stays open until the terminal has
// read it. Where the terminal's reader takes the bytes out of that reach at
// once (Linux's pseudo-terminals), tcdrain() returns at once too. Key mode
// keeps the output at those keys (NOFLSH), and they never reach a terminal
// that is not the one the keys come from.
void waitUntilTerminalHasRead()
{
    if (keyModeOn != 0 || !screenIsKeyboard) {
        return;
    }
    while (tcdrain(STDOUT_FILENO) != 0 && errno == EINTR) {
        // A signal came: a stop, a resize; the bytes may still be unread.
    }
}

// The terminal's size, where it is watched; 0 x 0 where it is not, or
// cannot be known, which is no reason to stop play.
ScreenSize measureTerminal()
{
    struct winsize size {};
    if (!sizeWatched || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return {};
    }
    return {size.ws_col, size.ws_row};
}

} // namespace

// ---- The screen's size ------------------------------------------------------------------

void watchScreenSize()
{
    sizeWatched = resizesAreTheScreens();
    measureScreen();
}

// ---- The end of a held redraw, for the handlers ----------------------------------------------

void endHeldRedrawNow()
{
    // One the game was writing, or waiting for the terminal to read, when the
    // signal came, or one a continue held back again, that its own end mark
    // has passed. A redraw that has ended takes no end mark more: a terminal
    // that has the mode takes one with no redraw open for an error.
    bool held = redrawOpen != 0 || heldAgain != 0;
    if (keyModeOn != 0 && screenIsKeyboard) {
        // Key mode keeps the terminal's output at a signal key (NOFLSH), so
        // every end mark sent reaches it. But a terminal that has fallen so
        // far behind that it has no room left would take neither the end mark
        // of a redraw cut short nor the screen given back: its pending output
        // is thrown away here, as the terminal itself did at a signal key.
        // What it has no room for ends with the last redraw sent, and the
        // terminal is in the middle of one, whose end mark goes with the rest.
        struct timeval noWait {};
        if (watch(STDOUT_FILENO, false, &noWait) != 1) {
            tcflush(keyboard, TCOFLUSH);
            held = held || playScreenSent != 0;
        }
    }
    if (held) {
        writeNow(redrawEnds, sizeof redrawEnds - 1);
    }
}

// ---- The alternate screen, for the handlers ------------------------------------------------

void leaveScreenNow()
{
    if (onAlternateScreen.exchange(false)) {
        writeNow(leaveAlternate, sizeof leaveAlternate - 1);
    }
}

void takeScreenAgain()
{
    if (screenTaken == 0 || !inForeground()) {
        return;  // a job continued with bg leaves the shell's screen alone
    }
    if (!onAlternateScreen.exchange(true)) {
        writeNow(enterAlternate, sizeof enterAlternate - 1);
    }
    // The kernel tells only the foreground job of a resize: one made while
    // the game was stopped has reached nobody, so the size is measured again.
    measureAgain = 1;
    drawAgain = 1;
}

void stopInTheBackground()
{
    if (screenIsTerminal && !inForeground()) {
        raise(SIGTTOU);  // NOLINT(cert-err33-c): if it fails, the game goes on as the terminal lets it
    }
}

} // namespace posix_console

using namespace posix_console;

// ---- The console operations ----------------------------------------------------------

void takeScreen()
{
    screenIsTerminal = isatty(STDOUT_FILENO) == 1;
    screenIsKeyboard = screenIsTerminal && outputIsThisTerminal();
    inputIsScreen = screenIsTerminal && inputIsTheScreen();
    ScreenPort port;
    port.output = screenIsTerminal ? Output::sequences : Output::clearsInText;
    port.writeAll = writeScreen;
    port.measure = measureTerminal;
    port.waitUntilRead = waitUntilTerminalHasRead;
    useScreen(port);
    // Caught from the first byte on, so that every way out leaves the
    // alternate screen and every stop gives the shell its screen back.
    catchSignals();
    if (!screenIsTerminal) {
        return;
    }
    // Started in the background: stopped here, before anything of the game's
    // reaches the terminal, until fg.
    stopInTheBackground();
    static const bool givenBackAtExit = std::atexit(giveScreenBack) == 0;
    static_cast<void>(givenBackAtExit);
    takeAlternateScreen();
}
