// What reaches the screen: on a terminal, the alternate screen taken and given
// back, each board drawn over the last, the screen drawn again after a stop or
// a resize, and a message in the board's place while the terminal is too
// small for it; everywhere, each held redraw sent in one write, with the line
// ends the terminal's settings call for.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/holding.h"
#include "console/posix/terminal.h"

namespace posix_console {

volatile std::sig_atomic_t endingLinesOurselves = 0;
volatile std::sig_atomic_t redrawing = 0;
volatile std::sig_atomic_t heldAgain = 0;
volatile std::sig_atomic_t drawn = 0;
bool screenIsTerminal = false;
bool screenIsKeyboard = false;
volatile std::sig_atomic_t screenTaken = 0;
volatile std::sig_atomic_t onAlternateScreen = 0;
volatile std::sig_atomic_t screenLost = 0;
volatile std::sig_atomic_t resized = 0;

namespace {

// Whether the terminal's foreground job is ours, or job control has no say:
// standard output is not our controlling terminal.
bool inForeground()
{
    const pid_t group = tcgetpgrp(STDOUT_FILENO);
    return group < 0 || group == getpgrp();
}

// The alternate screen (DEC private mode 1049, which also saves the cursor's
// place on the shell's screen and puts it back), and the cursor, which is
// shown again whenever the shell gets the terminal back.
constexpr char enterAlternate[] = "\x1b[?1049h";
constexpr char leaveAlternate[] = "\x1b[?25h\x1b[?1049l";
constexpr char hideCursor[] = "\x1b[?25l";
// Every screen starts at the top-left corner; what a terminal shows is what
// has been written since the last of these.
constexpr std::string_view home = "\x1b[H";
// The whole screen erased, after home.
constexpr char eraseScreen[] = "\x1b[2J";

// The screen the board and its help line take: 21 rows, an empty line and
// the help line, and the help line's 63 columns. The cursor needs no column
// of its own: after the last character it stays on it, with a wrap pending.
constexpr int rowsNeeded = 23;
constexpr int columnsNeeded = 63;
// After the help line, what lies below it erased. From the cursor on (ED 0),
// where the terminal is wider than the help line, which takes the rest of its
// row too. On a terminal just as wide, that would take the help line's last
// character, under the cursor: there the cursor goes to the start of the row
// below first (row 24, rowsNeeded + 1), with an absolute move, which never
// scrolls; on a terminal with no row below, nothing is erased.
constexpr std::string_view eraseFromTheCursor = "\x1b[J";
constexpr std::string_view eraseFromTheNextRow = "\x1b[24H\x1b[J";

// Main flow only, from here on.
//
// Set by beginBoard, cleared by clearScreen: whether the current screen is
// a board, drawn over the last one with the cursor hidden.
bool boardShown = false;
// Set when a board's help line has been written and what lies below it is
// yet to be erased: the redraw's end erases it at the size it has measured
// then, or the clear of the banner that follows the last board, at once.
bool helpLineWritten = false;
// Whether the terminal shows a board as the game sent it, over which the next
// one need erase nothing its tabs skip: set as a board goes out; cleared by
// every other screen, and by a screen drawn again, after a stop or a resize,
// when the terminal may show anything.
bool boardOnScreen = false;
// Set when standard output is the controlling terminal during play, whose
// resizes reach us as SIGWINCH, and its size then, 0 where it is not known.
bool sizeWatched = false;
int screenRows = 0;
int screenColumns = 0;
// What the terminal has been sent since its current screen started. Never
// destroyed: std::cout is flushed, and so written through here, after every
// other object is gone.
std::string& shownScreen = *new std::string;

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

// Every byte of `text`, as the redraw's write sends it.
void writeWhole(std::string_view text)
{
    while (!text.empty()) {
        text.remove_prefix(static_cast<std::size_t>(writeRedraw(text.data(), text.size())));
    }
}

// In the board's place while the terminal is too small for it: what it has
// and what the board needs, columns by rows, in two lines short enough to be
// read whole at 20 columns by 5 rows, as a small split pane may be.
std::string tooSmallMessage()
{
    std::string text = std::string(redrawStarts) + hideCursor + std::string(home) + eraseScreen;
    text += "Terminal: " + std::to_string(screenColumns) + "x" + std::to_string(screenRows) +
            "\nNeeds: " + std::to_string(columnsNeeded) + "x" + std::to_string(rowsNeeded);
    text += redrawEnds;
    return text;
}

// `text` without the marks that hold a redraw back.
std::string withoutMarks(std::string text)
{
    for (const std::string_view mark : {std::string_view(redrawStarts), std::string_view(redrawEnds)}) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.erase(at, mark.size());
        }
    }
    return text;
}

// What lies below the help line, erased as the screen's size calls for, once
// the help line has been written (a size not known, as on a wider terminal).
void eraseBelowTheHelpLineNow()
{
    if (!helpLineWritten) {
        return;
    }
    helpLineWritten = false;
    if (screenColumns != columnsNeeded) {
        std::cout << eraseFromTheCursor;
    } else if (screenRows > rowsNeeded) {
        std::cout << eraseFromTheNextRow;
    }
}

} // namespace

// ---- The screen's size ------------------------------------------------------------------

void watchScreenSize()
{
    sizeWatched = resizesAreTheScreens();
    measureScreen();
}

void measureScreen()
{
    struct winsize size {};
    if (!sizeWatched || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        size = {};  // a size that cannot be known is no reason to stop play
    }
    screenRows = size.ws_row;
    screenColumns = size.ws_col;
}

bool boardFits()
{
    const bool known = screenRows > 0 || screenColumns > 0;  // a serial line may say 0 x 0
    return !known || (screenRows >= rowsNeeded && screenColumns >= columnsNeeded);
}

// ---- Drawing the screen again ---------------------------------------------------------------

void remember(const char* bytes, std::size_t size)
{
    if (screenTaken == 0) {
        return;  // no screen to draw again: not a terminal, or given back
    }
    shownScreen.append(bytes, size);
    if (const auto start = shownScreen.rfind(home); start != std::string::npos && start > 0) {
        shownScreen.erase(0, start);
    }
}

void drawScreenAgain()
{
    boardOnScreen = false;
    if (boardShown) {
        display();  // the board as it stands, or the message where it does not fit
        return;
    }
    if (shownScreen.empty()) {
        return;
    }
    writeWhole(std::string(redrawStarts) + withoutMarks(shownScreen) + redrawEnds);
}

bool measureIfResized()
{
    if (resized == 0) {
        return false;
    }
    resized = 0;
    measureScreen();
    return true;
}

void answerContinueOrResize()
{
    screenLost = 0;
    measureIfResized();
    drawScreenAgain();
}

// ---- The end of a held redraw, for the handlers ----------------------------------------------

void endHeldRedrawNow()
{
    // One the game was writing when the signal came, or one a continue held
    // back again, that its own end mark has passed.
    bool held = redrawing != 0 || heldAgain != 0;
    if (keyModeOn == 0) {
        // The shell's settings let the terminal throw its pending output away
        // at Ctrl-C, Ctrl-\ and Ctrl-Z, the last end mark sent perhaps with it.
        held = held || drawn != 0;
    } else if (screenIsKeyboard) {
        // Key mode keeps that output (NOFLSH), so every end mark sent reaches
        // the terminal, and a terminal that has the mode would take one more
        // for an error. But one that has fallen so far behind that it has no
        // room left would take neither the end mark of a redraw cut short
        // nor the screen given back: its pending output is thrown away here,
        // as the terminal itself did at a signal key, and with it perhaps the
        // end mark of the last redraw.
        struct timeval noWait {};
        if (watch(STDOUT_FILENO, false, &noWait) != 1) {
            tcflush(keyboard, TCOFLUSH);
            held = held || drawn != 0;
        }
    }
    if (held) {
        writeNow(redrawEnds, sizeof redrawEnds - 1);
    }
}

// ---- The alternate screen, for the handlers ------------------------------------------------

void leaveScreenNow()
{
    if (onAlternateScreen != 0) {
        onAlternateScreen = 0;
        writeNow(leaveAlternate, sizeof leaveAlternate - 1);
    }
}

void takeScreenAgain()
{
    if (screenTaken == 0 || !inForeground()) {
        return;  // a job continued with bg leaves the shell's screen alone
    }
    if (onAlternateScreen == 0) {
        onAlternateScreen = 1;
        writeNow(enterAlternate, sizeof enterAlternate - 1);
    }
    // The kernel tells only the foreground job of a resize: one made while
    // the game was stopped has reached nobody, so the size is measured again.
    resized = 1;
    screenLost = 1;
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
    // Marked before the bytes go: a leave too many does no harm.
    screenTaken = 1;
    onAlternateScreen = 1;
    std::cout << enterAlternate;
}

void giveScreenBack()
{
    if (screenTaken == 0) {
        return;
    }
    std::cout.flush();  // the game's last screen is written before it is left
    screenTaken = 0;
    if (onAlternateScreen != 0) {
        onAlternateScreen = 0;
        writeWhole(leaveAlternate);
    }
}

void clearScreen()
{
    // The last board, cleared for the banner, is written whole all the same.
    eraseBelowTheHelpLineNow();
    boardShown = false;
    boardOnScreen = false;
    if (screenIsTerminal) {
        // The alternate screen has no scrollback to erase.
        std::cout << home << eraseScreen << "\x1b[?25h";
    } else {
        // Home, erase the screen, and erase the scrollback too, so that
        // earlier boards cannot be scrolled back to.
        std::cout << home << eraseScreen << "\x1b[3J";
    }
}

void beginBoard()
{
    if (screenIsTerminal) {
        boardShown = true;
        std::cout << hideCursor << home;
    } else {
        clearScreen();
    }
}

void eraseToLineEnd()
{
    if (screenIsTerminal) {
        std::cout << "\x1b[K";
    }
}

void eraseUnderTheWell()
{
    if (boardOnScreen) {
        eraseToLineEnd();
    } else if (screenIsTerminal) {
        std::cout << eraseFromTheCursor;
    }
}

void eraseBelowTheHelpLine()
{
    helpLineWritten = screenIsTerminal;
}

void beginRedraw()
{
    holdRedraw();
    std::cout << redrawStarts;
}

void endRedraw()
{
    if (!redrawHeld()) {
        return;
    }
    // A whole new screen: a continue before this point has nothing more to
    // ask for, and one from here on asks again. A resize not yet seen is
    // seen now, before the board goes out at a size that may not hold it,
    // and before what lies below its help line is erased as that size calls
    // for.
    screenLost = 0;
    measureIfResized();
    eraseBelowTheHelpLineNow();
    // Sent at once, so that the screen is up before the game waits or reads.
    std::cout << redrawEnds;
    remember(heldRedraw().data(), heldRedraw().size());
    drawn = 1;
    if (boardShown && !boardFits()) {
        dropHeldRedraw();
        boardOnScreen = false;
        writeWhole(tooSmallMessage());
        return;
    }
    boardOnScreen = boardShown;
    redrawing = 1;
    sendHeldRedraw(writeRedraw);
    redrawing = 0;
    if (heldAgain != 0) {
        heldAgain = 0;
        static_cast<void>(writeToTerminal(redrawEnds, sizeof redrawEnds - 1));
    }
}
