// Each screen made into the bytes its output takes, and sent in one write.
//
// On a terminal a board is drawn over the last one, never blanked first, so
// that no moment shows an empty or half-drawn well: each line erases what an
// earlier screen left to its right, and the empty line under the well, where
// the screen before was not a board, everything below it, since the help
// line's tabs move past cells without writing them. Nothing the board then
// writes again is erased first: a terminal that paints an erase before the
// text that follows it (rxvt-unicode does) would show the help line blank
// for a moment. The title and the banner clear the screen and show the
// cursor, since each waits for an answer typed after its prompt.
#include "console/screen_core.h"

#include <iostream>
#include <string>

volatile std::sig_atomic_t screenTaken = 0;
std::atomic<bool> onAlternateScreen{false};
volatile std::sig_atomic_t measureAgain = 0;
volatile std::sig_atomic_t drawAgain = 0;
volatile std::sig_atomic_t redrawOpen = 0;
volatile std::sig_atomic_t heldAgain = 0;
volatile std::sig_atomic_t playScreenSent = 0;

namespace {

constexpr std::string_view home = "\x1b[H";
constexpr std::string_view eraseScreen = "\x1b[2J";
constexpr std::string_view eraseScrollback = "\x1b[3J";
constexpr std::string_view showCursor = "\x1b[?25h";
constexpr std::string_view hideCursor = "\x1b[?25l";
constexpr std::string_view eraseToLineEnd = "\x1b[K";
constexpr std::string_view eraseFromTheCursor = "\x1b[J";

ScreenPort port;
// The screen on show, and what it was made of: the title's or the banner's
// text, or the board's, kept for when it fits again.
Shown shown = Shown::none;
std::string shownText;
// Whether the terminal shows a board as the game sent it, over which the
// next one need erase nothing its help line's tabs skip: set as a board goes
// out; cleared by every other screen, and by a screen drawn again, when the
// terminal may show anything.
bool boardAsSent = false;
// The window as last measured.
ScreenSize size;
// Bytes to go out before the next screen.
std::string sendFirst;
// Set once the output has taken nothing more.
bool failed = false;
// Each screen's bytes; its capacity stays from one board to the next.
std::string bytes;

// ---- Sizes -----------------------------------------------------------------------------

constexpr int tabWidth = 8;

// The room `text` takes: its lines, and the widest of them with each tab
// taken to the next multiple of eight, as terminals set their tab stops. The
// cursor needs no column of its own: after a line's last character it stays
// on it, with a wrap pending.
ScreenSize roomFor(std::string_view text)
{
    ScreenSize room{0, 1};
    int column = 0;
    for (const char c : text) {
        if (c == '\n') {
            ++room.rows;
            column = 0;
        } else if (c == '\t') {
            column = (column / tabWidth + 1) * tabWidth;
        } else {
            ++column;
        }
        room.columns = column > room.columns ? column : room.columns;
    }
    return room;
}

bool fits(ScreenSize room)
{
    const bool known = size.columns > 0 || size.rows > 0;  // a serial line may say 0 x 0
    return !known || (size.columns >= room.columns && size.rows >= room.rows);
}

// ---- Writing ---------------------------------------------------------------------------

// Whether the output takes the marks of a redraw: a terminal, and a file that
// records what a terminal would be sent.
bool marksRedraws()
{
    return port.output == Output::sequences || port.output == Output::clearsInText;
}

void write(std::string_view text)
{
    if (failed || text.empty()) {
        return;
    }
    // Whatever the program wrote to std::cout goes out first, so the order
    // stays.
    std::cout.flush();
    failed = !port.writeAll(text);
}

// `bytes`, a redraw, written; on an output that takes the marks, they are in
// it already.
void writeRedraw()
{
    if (!marksRedraws()) {
        write(bytes);
        return;
    }
    redrawOpen = 1;
    write(bytes);
    if (!failed && port.waitUntilRead != nullptr) {
        port.waitUntilRead();
    }
    redrawOpen = 0;
    if (heldAgain != 0) {
        heldAgain = 0;
        write(redrawEnds);
    }
}

// ---- Making the bytes ------------------------------------------------------------------

// The clear before the title and the banner.
void addClear()
{
    switch (port.output) {
    case Output::sequences:
        // The alternate screen has no scrollback to erase.
        bytes.append(home).append(eraseScreen).append(showCursor);
        break;
    case Output::clearsInText:
        // Home, the screen and the scrollback erased, so that earlier
        // boards cannot be scrolled back to.
        bytes.append(home).append(eraseScreen).append(eraseScrollback);
        break;
    case Output::clearsByCalls:
    case Output::textOnly:
        break;
    }
}

// What lies below the help line, erased once it has been written. From the
// cursor on (ED 0) where the window is wider than the help line, which also
// takes the rest of its row, or of a size not known. In a window just as
// wide that would take the help line's last character, under the cursor:
// there the cursor goes to the start of the row below first, with an
// absolute move, which never scrolls; in a window with no row below, nothing
// is erased.
void addEraseBelowTheBoard(ScreenSize room)
{
    if (size.columns != room.columns) {
        bytes.append(eraseFromTheCursor);
    } else if (size.rows > room.rows) {
        bytes.append("\x1b[").append(std::to_string(room.rows + 1)).append("H").append(eraseFromTheCursor);
    }
}

// A board and its help line: on a terminal drawn over the screen before, with
// the cursor hidden; elsewhere after a clear.
void addBoard(std::string_view board, ScreenSize room)
{
    if (port.output != Output::sequences) {
        addClear();
        bytes.append(board);
        return;
    }
    bytes.append(hideCursor).append(home);
    // Every line erased to its end after its text; the last line break is the
    // empty line's under the well.
    const std::size_t lastBreak = board.rfind('\n');
    std::size_t from = 0;
    for (std::size_t at = board.find('\n'); at != std::string_view::npos; at = board.find('\n', from)) {
        bytes.append(board.substr(from, at - from));
        bytes.append(at == lastBreak && !boardAsSent ? eraseFromTheCursor : eraseToLineEnd);
        bytes.push_back('\n');
        from = at + 1;
    }
    bytes.append(board.substr(from));
    addEraseBelowTheBoard(room);
}

// The message in the board's place while the window is too small for it: what
// it has and what the board needs, columns by rows, in two lines short enough
// to be read whole at 20 columns by 5 rows, as a small split pane may be.
void showTooSmall(ScreenSize room)
{
    shown = Shown::tooSmall;
    boardAsSent = false;
    bytes.assign(redrawStarts).append(hideCursor).append(home).append(eraseScreen);
    bytes.append("Terminal: " + std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                 "\nNeeds: " + std::to_string(room.columns) + "x" + std::to_string(room.rows));
    bytes.append(redrawEnds);
    writeRedraw();
}

// A new board answers both requests: it is whole, at the size measured now.
// A window that tells nothing of resizes is measured for every board.
void answerRequests()
{
    static_cast<void>(takeRequests());
    if (!port.toldOfResizes && port.output == Output::sequences) {
        measureScreen();
    }
}

void showBoard(std::string_view board)
{
    if (board.data() != shownText.data()) {
        shownText.assign(board);
    }
    answerRequests();
    playScreenSent = 1;
    const ScreenSize room = roomFor(shownText);
    if (port.output == Output::sequences && !fits(room)) {
        showTooSmall(room);
        return;
    }
    if (port.output == Output::clearsByCalls) {
        port.clearByCalls();
    }
    bytes.clear();
    if (marksRedraws()) {
        bytes.append(redrawStarts);
    }
    addBoard(shownText, room);
    if (marksRedraws()) {
        bytes.append(redrawEnds);
    }
    shown = Shown::board;
    boardAsSent = port.output == Output::sequences;
    writeRedraw();
}

// The title or the banner: a clear, then its text.
void showText(Shown which, std::string_view text, bool marked)
{
    if (text.data() != shownText.data()) {
        shownText.assign(text);
    }
    if (port.output == Output::clearsByCalls) {
        port.clearByCalls();  // an older console has no alternate screen to switch to first
    }
    bytes.assign(sendFirst);
    sendFirst.clear();
    if (marked) {
        bytes.append(redrawStarts);
    }
    addClear();
    bytes.append(shownText);
    if (marked) {
        bytes.append(redrawEnds);
    }
    shown = which;
    boardAsSent = false;
    if (marked) {
        writeRedraw();
    } else {
        write(bytes);
    }
}

} // namespace

// ---- Writing whole ---------------------------------------------------------------------

bool writeWhole(std::string_view text, std::size_t (*writeSome)(const char* bytes, std::size_t size))
{
    while (!text.empty()) {
        const std::size_t taken = writeSome(text.data(), text.size());
        if (taken == 0) {
            return false;
        }
        text.remove_prefix(taken < text.size() ? taken : text.size());
    }
    return true;
}

// ---- The console operations ------------------------------------------------------------

void useScreen(const ScreenPort& given)
{
    port = given;
    shown = Shown::none;
    shownText.clear();
    boardAsSent = false;
    size = {};
    sendFirst.clear();
    failed = false;
}

// ---- The alternate screen --------------------------------------------------------------

void takeAlternateScreen()
{
    // Marked before the bytes go: a leave too many does no harm.
    screenTaken = 1;
    onAlternateScreen = true;
    sendFirst.assign(enterAlternate);
}

void giveScreenBack()
{
    screenTaken = 0;
    if (onAlternateScreen.exchange(false)) {
        write(leaveAlternate);
    }
}

void showScreen(Shown which, std::string_view text)
{
    switch (which) {
    case Shown::board:
        showBoard(text);
        break;
    case Shown::title:
        // The first thing on the screen: nothing of an earlier one to tear.
        showText(which, text, false);
        break;
    case Shown::none:
    case Shown::tooSmall:  // the core's own, in the board's place
        break;
    default:
        // The banner, and any other screen the game shows: after a clear,
        // as a redraw.
        playScreenSent = 1;
        showText(which, text, marksRedraws());
        break;
    }
}

void showLastBoardAndBanner(std::string_view board, std::string_view banner)
{
    // The last board goes out whole all the same, at the size measured for
    // the board before it, and the banner takes its place in the same write.
    playScreenSent = 1;
    if (port.output == Output::clearsByCalls) {
        port.clearByCalls();
        write(board);
        showText(Shown::banner, banner, false);
        return;
    }
    bytes.clear();
    if (marksRedraws()) {
        bytes.append(redrawStarts);
    }
    addBoard(board, roomFor(board));
    addClear();
    bytes.append(banner);
    if (marksRedraws()) {
        bytes.append(redrawEnds);
    }
    shownText.assign(banner);
    shown = Shown::banner;
    boardAsSent = false;
    // Taken only now, after the last board's bytes are made: its erase below
    // the help line is for the window the board before it was drawn in. A
    // window that tells nothing of resizes is not measured for it.
    static_cast<void>(takeRequests());
    writeRedraw();
}

// ---- Requests and the screen on show ---------------------------------------------------

bool takeRequests()
{
    bool draw = drawAgain != 0;
    drawAgain = 0;
    if (measureAgain != 0) {
        measureAgain = 0;
        measureScreen();
        draw = true;
    }
    return draw;
}

// Nothing in the game asks: the core's own tests read it.
// cppcheck-suppress unusedFunction
Shown screenOnShow()
{
    return shown;
}

void drawScreenAgain()
{
    if (port.output != Output::sequences) {
        return;
    }
    boardAsSent = false;
    switch (shown) {
    case Shown::board:
    case Shown::tooSmall:
        showBoard(shownText);  // the message again, where it still does not fit
        break;
    case Shown::none:
        break;
    default:
        showText(shown, shownText, true);
        break;
    }
}

bool boardFits()
{
    const bool boardWanted = shown == Shown::board || shown == Shown::tooSmall;
    return !boardWanted || port.output != Output::sequences || fits(roomFor(shownText));
}

bool measureScreen()
{
    const ScreenSize before = size;
    size = port.measure != nullptr ? port.measure() : ScreenSize{};
    return size != before;
}

bool holdWhileTooSmall(bool (*wait)(), void (*dropTyped)())
{
    bool held = false;
    while (shown == Shown::tooSmall) {
        held = true;
        if (!wait()) {
            break;  // the keyboard has gone: the game goes on without keys
        }
        if (takeRequests()) {
            if (boardFits()) {
                dropTyped();
            }
            drawScreenAgain();
        }
    }
    return held;
}
