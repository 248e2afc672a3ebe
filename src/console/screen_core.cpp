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

std::atomic<bool> onAlternateScreen{false};
volatile std::sig_atomic_t redrawMarks = marksClosed;
volatile std::sig_atomic_t screenTaken = 0;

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
// Set from takeAlternateScreen() until its switch has gone out: the next
// screen begins with it. Taken again only where the game takes the screen
// again, never from the background.
bool switchWanted = false;
// Set once the output has taken nothing more.
bool failed = false;
// Each screen's bytes; its capacity stays from one board to the next.
std::string bytes;
// Where, in `bytes`, what the terminal is told changes: the end of a redraw
// that an earlier screen left open, the switch to the alternate screen, and
// the start mark of this one. npos where there is none, or once it is out.
constexpr std::size_t none = std::string::npos;
struct Changes {
    std::size_t openRedrawEnded = none;
    std::size_t alternateTaken = none;
    std::size_t redrawStarted = none;
    std::size_t alternateLeft = none;
    bool marked = false;
};
Changes changes;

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

// A new screen's bytes, starting with what must go out before it: the end
// of a redraw that was cut short, and the switch to the alternate screen
// where the terminal does not show it.
void beginScreen()
{
    bytes.clear();
    changes = {};
    if (redrawMarks == marksOpen && marksRedraws()) {
        bytes.append(redrawEnds);
        changes.openRedrawEnded = bytes.size();
    }
    if (switchWanted && !onAlternateScreen) {
        bytes.append(enterAlternate);
        changes.alternateTaken = bytes.size();
    }
}

void addStartMark()
{
    bytes.append(redrawStarts);
    changes.redrawStarted = bytes.size();
    changes.marked = true;
}

// What the first `sent` bytes of the screen have told the terminal.
void noteSent(std::size_t sent)
{
    if (sent >= changes.openRedrawEnded) {
        redrawMarks = marksClosed;
        changes.openRedrawEnded = none;
    }
    if (sent >= changes.alternateTaken) {
        onAlternateScreen = true;
        switchWanted = false;
        changes.alternateTaken = none;
    }
    if (sent >= changes.redrawStarted) {
        redrawMarks = marksOpen;
        changes.redrawStarted = none;
    }
    if (sent >= changes.alternateLeft) {
        onAlternateScreen = false;
        changes.alternateLeft = none;
    }
}

// `bytes` written, as much as the output takes at a time, waiting for room
// in between. Says false when the screen was cut short, by a stop that
// handed the terminal back while it waited (`mustGoOut`: none cuts it), or by
// an output that takes nothing more.
bool send(bool mustGoOut = false)
{
    if (failed) {
        return false;
    }
    // Whatever the program wrote to std::cout goes out first, so the order
    // stays.
    std::cout.flush();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t taken = port.writeSome(bytes.data() + sent, bytes.size() - sent);
        sent += taken;
        noteSent(sent);
        if (sent < bytes.size() && taken == 0) {
            if (port.waitForRoom == nullptr) {
                failed = true;
                return false;
            }
            if (!port.waitForRoom(mustGoOut)) {
                return false;  // cut short: drawn again whole once the game goes on
            }
            if (changes.alternateLeft != none && !onAlternateScreen) {
                return false;  // a handler gave the shell its screen back meanwhile
            }
        }
    }
    if (changes.marked) {
        redrawMarks = port.endMarkWritten != nullptr ? port.endMarkWritten() : marksClosed;
    }
    return true;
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
    beginScreen();
    addStartMark();
    bytes.append(hideCursor).append(home).append(eraseScreen);
    bytes.append("Terminal: " + std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                 "\nNeeds: " + std::to_string(room.columns) + "x" + std::to_string(room.rows));
    bytes.append(redrawEnds);
    send();
}

// A change of the terminal not yet answered is answered as a new screen
// goes on show, `which`, made of `text`: the answer draws it, whole. Says
// whether it did.
bool answeredWith(Shown which, std::string_view text)
{
    if (port.answerChange == nullptr) {
        return false;
    }
    if (text.data() != shownText.data()) {
        shownText.assign(text);
    }
    const Shown before = shown;
    shown = which;
    if (port.answerChange()) {
        return true;
    }
    shown = before;
    return false;
}

void showBoard(std::string_view board)
{
    if (shown != Shown::tooSmall && answeredWith(Shown::board, board)) {
        return;
    }
    if (board.data() != shownText.data()) {
        shownText.assign(board);
    }
    // A window that tells nothing of resizes is measured for every board.
    if (!port.toldOfResizes && port.output == Output::sequences) {
        measureScreen();
    }
    const ScreenSize room = roomFor(shownText);
    if (port.output == Output::sequences && !fits(room)) {
        showTooSmall(room);
        return;
    }
    if (shown == Shown::tooSmall && port.dropTypedKeys != nullptr) {
        port.dropTypedKeys();  // the board is back
    }
    if (port.output == Output::clearsByCalls) {
        port.clearByCalls();
    }
    beginScreen();
    if (marksRedraws()) {
        addStartMark();
    }
    addBoard(shownText, room);
    if (marksRedraws()) {
        bytes.append(redrawEnds);
    }
    shown = Shown::board;
    boardAsSent = port.output == Output::sequences;
    send();
}

// The title or the banner: a clear, then its text.
void showText(Shown which, std::string_view text, bool marked)
{
    if (answeredWith(which, text)) {
        return;
    }
    if (text.data() != shownText.data()) {
        shownText.assign(text);
    }
    if (port.output == Output::clearsByCalls) {
        port.clearByCalls();  // an older console has no alternate screen to switch to first
    }
    beginScreen();
    if (marked) {
        addStartMark();
    }
    addClear();
    bytes.append(shownText);
    if (marked) {
        bytes.append(redrawEnds);
    }
    shown = which;
    boardAsSent = false;
    send();
}

} // namespace

// ---- The console operations ------------------------------------------------------------

void useScreen(const ScreenPort& given)
{
    port = given;
    shown = Shown::none;
    shownText.clear();
    boardAsSent = false;
    size = {};
    screenTaken = 0;
    switchWanted = false;
    failed = false;
}

// ---- The alternate screen --------------------------------------------------------------

void takeAlternateScreen()
{
    screenTaken = port.output == Output::sequences ? 1 : 0;
    switchWanted = screenTaken != 0;
}

void giveScreenBack()
{
    screenTaken = 0;
    switchWanted = false;
    if (!onAlternateScreen) {
        return;
    }
    // A redraw cut short by a change the game did not live to answer is
    // ended first. The screen counts as left once its leave is out.
    bytes.clear();
    if (redrawMarks == marksUnknown) {
        bytes.append(redrawStarts);
    }
    if (redrawMarks == marksUnknown || redrawMarks == marksOpen) {
        bytes.append(redrawEnds);
    }
    changes = {};
    changes.openRedrawEnded = bytes.empty() ? none : bytes.size();
    bytes.append(leaveAlternate);
    changes.alternateLeft = bytes.size();
    send(true);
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
        showText(which, text, marksRedraws());
        break;
    }
}

void showLastBoardAndBanner(std::string_view board, std::string_view banner)
{
    // The last board goes out whole all the same, at the size measured for
    // the board before it, and the banner takes its place in the same write.
    if (port.output == Output::clearsByCalls) {
        port.clearByCalls();
        bytes.assign(board);
        changes = {};
        send();
        showText(Shown::banner, banner, false);
        return;
    }
    if (answeredWith(Shown::banner, banner)) {
        return;
    }
    beginScreen();
    if (marksRedraws()) {
        addStartMark();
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
    send();
}

// ---- The screen on show ----------------------------------------------------------------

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

bool measureScreen()
{
    const ScreenSize before = size;
    size = port.measure != nullptr ? port.measure() : ScreenSize{};
    return size != before;
}

bool holdWhileTooSmall(bool (*wait)())
{
    bool held = false;
    while (shown == Shown::tooSmall) {
        held = true;
        if (!wait()) {
            break;  // the keyboard has gone: the game goes on without keys
        }
    }
    return held;
}
