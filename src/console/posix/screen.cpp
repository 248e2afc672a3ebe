// The POSIX side of the screen: what standard output is, the terminal's size,
// and each screen's write, through a descriptor that never blocks, with the
// line ends the terminal's settings call for.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/posix/terminal.h"
#include "console/screen_core.h"

#ifndef PIPE_BUF
#define PIPE_BUF _POSIX_PIPE_BUF
#endif

namespace posix_console {

int screenOutput = STDOUT_FILENO;
bool screenIsKeyboard = false;
bool inputIsScreen = false;

namespace {

bool screenIsTerminal = false;
// Whether screenOutput is a descriptor of our own that never blocks.
bool ownOutput = false;

// Whether the terminal's foreground job is ours, or job control has no say:
// standard output is not our controlling terminal.
bool inForeground()
{
    const pid_t group = tcgetpgrp(STDOUT_FILENO);
    return group < 0 || group == getpgrp();
}

// Whether `descriptor` is the controlling terminal itself, by whatever name
// it was opened: /dev/tty and the device it leads to are one terminal.
bool isControllingTerminal(int descriptor)
{
    const pid_t session = tcgetsid(descriptor);
    return session >= 0 && session == getsid(0);
}

// Whether standard input is the very terminal the screen is drawn on.
bool inputIsTheScreen()
{
    if (isatty(STDIN_FILENO) != 1) {
        return false;
    }
    if (isControllingTerminal(STDIN_FILENO) && isControllingTerminal(STDOUT_FILENO)) {
        return true;
    }
    struct stat input {};
    struct stat output {};
    return fstat(STDIN_FILENO, &input) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
           input.st_rdev == output.st_rdev;
}

} // namespace

int openOwnDescriptor(int descriptor, int mode)
{
    // The controlling terminal by its own name, which the game can always
    // open; another terminal by the name of its device, which it may not be
    // allowed to (after su, say).
    const char* name = isControllingTerminal(descriptor) ? "/dev/tty" : ttyname(descriptor);
    int own = name == nullptr ? -1 : open(name, mode | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (own >= FD_SETSIZE) {
        close(own);  // select() cannot watch it, and there is no lower one to be had
        own = -1;
    }
    return own;
}

namespace {

// Where each screen is written: a descriptor of the terminal of our own, so
// that a terminal that has stopped reading never holds the game in a write
// where no signal can reach it; standard output itself where none can be
// opened. O_NONBLOCK on descriptor 1 would reach the shell, which shares it.
int openScreenOutput()
{
    const int own = openOwnDescriptor(STDOUT_FILENO, O_WRONLY);
    ownOutput = own >= 0;
    return ownOutput ? own : STDOUT_FILENO;
}

// ---- Line ends ---------------------------------------------------------------------------

// Text with "\r\n" for every "\n"; its capacity stays from one write to the next.
std::string crLfText;
// Set when the last write stopped between a "\r" and its "\n": the "\n"
// then goes on its own, so that the "\r" is not sent twice.
bool lineFeedOwed = false;

// Writes what the descriptor takes of `bytes`, with no wait: how many, 0
// when it has no room. It is looked at first, so that a write never fails
// for want of room, and a terminal that holds its output gets each screen in
// one write all the same once it lets it through. A descriptor that may block
// (a file, a pipe) gets no more than a pipe takes whole. A failure ends the
// program.
std::size_t writeRaw(const char* bytes, std::size_t size)
{
    if (!roomToWrite()) {
        return 0;
    }
    if (!ownOutput) {
        size = size < PIPE_BUF ? size : PIPE_BUF;
    }
    const ssize_t written = write(screenOutput, bytes, size);
    if (written > 0) {
        return static_cast<std::size_t>(written);
    }
    if (written == 0) {
        giveUpOnOutput(EIO);  // takes nothing, and says nothing of why
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        giveUpOnOutput(errno);
    }
    return 0;
}

// Some of a screen's `bytes`, with "\r\n" for each "\n" while key mode
// leaves line ends to us. Says how many of `bytes` went out. Which of the two
// is written cannot change in the middle of a screen: only a stop or a
// continue changes the settings, and they cut the screen short.
std::size_t writeScreen(const char* bytes, std::size_t size)
{
    if (keyModeOn == 0 || !endingLinesOurselves()) {
        lineFeedOwed = false;
        return writeRaw(bytes, size);
    }
    if (lineFeedOwed && bytes[0] != '\n') {
        lineFeedOwed = false;  // the screen it belonged to was cut short
    }
    crLfText.clear();
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == '\n' && !(i == 0 && lineFeedOwed)) {
            crLfText.push_back('\r');
        }
        crLfText.push_back(bytes[i]);
    }
    const std::size_t written = writeRaw(crLfText.data(), crLfText.size());
    // Back from the bytes written to the bytes of the screen they carry.
    std::size_t taken = 0;
    std::size_t sent = 0;
    while (sent < written) {
        sent += bytes[taken] == '\n' && !(taken == 0 && lineFeedOwed) ? 2 : 1;
        ++taken;
    }
    lineFeedOwed = sent > written;
    return lineFeedOwed ? taken - 1 : taken;
}

// A resize or a continue that came while the game was busy, since its last
// wait, is answered before the next screen goes out.
bool answerChangeBeforeAScreen()
{
    letSignalsIn();
    return answerChange();
}

// The wait for room in the middle of a screen. A resize or a stray continue
// lets the screen go on: it is answered once the screen is out; a continue
// that leaves the game in the background stops it again first. But a stop
// hands the terminal back, its settings and its screen, and ends the redraw
// it cut: that screen is not finished but drawn again whole once the game is
// continued, in the settings and on the screen it then has. `mustGoOut`: the
// bytes go out all the same.
bool waitForRoom(bool mustGoOut)
{
    const bool keyMode = keyModeOn != 0;
    const bool alternate = onAlternateScreen;
    const bool open = redrawMarks == marksOpen;
    for (;;) {
        const Woken woken = waitFor(STDOUT_FILENO, false, nullptr, true);
        // A stop may come in as the wait finds room, too.
        const bool handedBack = (keyMode && keyModeOn == 0) || (alternate && !onAlternateScreen) ||
                                (open && redrawMarks != marksOpen);
        if (handedBack && !mustGoOut) {
            return false;
        }
        if (woken == Woken::ready) {
            return true;
        }
        // Whatever else came stays asked for, for the next wait.
        const bool asked = terminalMayHaveChanged != 0;
        static_cast<void>(stopWhileInTheBackground());
        terminalMayHaveChanged = asked || terminalMayHaveChanged != 0 ? 1 : 0;
    }
}

// Outside key mode the terminal has the shell's settings, under which Ctrl-C,
// Ctrl-\ and Ctrl-Z throw away the output it has not read yet, a redraw's
// end mark perhaps with it: so a redraw stays open until the terminal has
// read it. Where the terminal's reader takes the bytes out of that reach at
// once (Linux's pseudo-terminals), tcdrain() returns at once too. Key mode
// keeps the output at those keys (NOFLSH), and only a handler that throws
// the queue away could lose it; and they never reach a terminal that is not
// the one the keys come from.
RedrawMarks endMarkWritten()
{
    if (!screenIsKeyboard) {
        return marksClosed;
    }
    if (keyModeOn != 0) {
        return marksQueued;
    }
    waitUntilRead(screenOutput);
    return marksClosed;
}

// The terminal's size, where we are told of its resizes; 0 x 0 where we are
// not, or it cannot be known, which is no reason to stop play.
ScreenSize measureTerminal()
{
    struct winsize size {};
    if (!screenIsKeyboard || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return {};
    }
    return {size.ws_col, size.ws_row};
}

} // namespace

bool roomToWrite()
{
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(screenOutput, &watched);
    struct timeval noWait {};
    // A descriptor that is broken counts as having room: the write then
    // finds out.
    return select(screenOutput + 1, nullptr, &watched, nullptr, &noWait) != 0;
}

bool stopWhileInTheBackground()
{
    while (screenIsTerminal && !inForeground()) {
        terminalMayHaveChanged = 0;
        static_cast<void>(raise(SIGTTOU));  // if it fails, the game goes on as the terminal lets it
        letSignalsIn();  // the continue, if it was stopped, asks again
        if (terminalMayHaveChanged == 0) {
            return false;
        }
    }
    return true;
}

} // namespace posix_console

using namespace posix_console;

// ---- The console operations ----------------------------------------------------------

void takeScreen()
{
    screenIsTerminal = isatty(STDOUT_FILENO) == 1;
    screenIsKeyboard = screenIsTerminal && isControllingTerminal(STDOUT_FILENO);
    inputIsScreen = screenIsTerminal && inputIsTheScreen();
    screenOutput = screenIsTerminal ? openScreenOutput() : STDOUT_FILENO;
    ScreenPort port;
    port.output = screenIsTerminal ? Output::sequences : Output::clearsInText;
    port.writeSome = writeScreen;
    port.waitForRoom = waitForRoom;
    port.measure = measureTerminal;
    port.answerChange = answerChangeBeforeAScreen;
    port.dropTypedKeys = dropTypedKeys;
    port.endMarkWritten = endMarkWritten;
    useScreen(port);
    // Caught from the first byte on, so that every way out leaves the
    // alternate screen and every stop gives the shell its screen back.
    catchSignals();
    if (!screenIsTerminal) {
        return;
    }
    // Started in the background: stopped here, before anything of the game's
    // reaches the terminal, until fg.
    stopWhileInTheBackground();
    terminalMayHaveChanged = 0;  // nothing is on show yet
    measureScreen();
    static const bool givenBackAtExit = std::atexit(giveScreenBack) == 0;
    static_cast<void>(givenBackAtExit);
    takeAlternateScreen();
}
