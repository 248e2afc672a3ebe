/*
 * Turns what a terminal or a file received into text that tests can compare, and checks how
 * redraws are bracketed by marks. Terminal text first goes through asOnAFile(), which reduces the
 * ways of starting a screen to clearSequence; framesOf() then cuts at that sequence, and boardIn()
 * accepts a frame only if it is exactly one board with its help line. The redraw marks survive
 * asOnAFile(), so the checks on them can still find them, and framesOf() drops them itself. The
 * functions share no state, and the checks that return a string return an empty one when they find
 * no fault.
 */
#include "support/screens/frames.h"

#include <cstddef>

namespace giravo_test {

// Drops a carriage return only directly before a line break: "a\r\r\n" becomes "a\r\n", and a lone
// one stays visible to the tests.
std::string withoutCarriageReturns(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        result += text[i];
    }
    return result;
}

// Adds one before every line break, even where one already stands, as a terminal's output
// processing does with ONLCR: "\r\n" becomes "\r\r\n". withoutCarriageReturns() undoes exactly
// this.
std::string withCarriageReturns(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    for (const char byte : text) {
        if (byte == '\n') {
            result += '\r';
        }
        result += byte;
    }
    return result;
}

namespace {

// Every `from` in `text` replaced by `to`, in one pass: replacing in place
// would move the rest of a long screen along at every match.
std::string replacedEverywhere(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    std::size_t done = 0;
    // The search goes on in the original text after each match, so what was put in is never
    // searched again. `from` must not be empty, or the search would never advance.
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
        result.append(text.substr(done, at - done)).append(to);
        done = at + from.size();
    }
    result.append(text.substr(done));
    return result;
}

} // namespace

// At exactly columnsNeeded columns the erasing starts from the row below the help line, and with
// no such row (rows equal to helpLineRow) nothing is erased. At any other width it starts where
// the cursor is.
std::string erasedAfterTheHelpLine(int columns, int rows)
{
    if (columns != columnsNeeded) {
        return std::string(eraseBelow);
    }
    return rows > helpLineRow ? std::string(toTheRowBelowTheHelpLine) + std::string(eraseBelow) : "";
}

std::string asOnAFile(std::string_view terminalText)
{
    std::string text(terminalText);
    const auto replace = [&text](std::string_view from, std::string_view to) {
        text = replacedEverywhere(text, from, to);
    };
    replace(terminalClear, clearSequence);
    // Before the board's start, which begins it.
    replace(hiddenCursorClear, clearSequence);
    replace(boardStart, clearSequence);
    // These start no screen, so they vanish instead of becoming clearSequence, which framesOf()
    // would count as one more screen. Left in, they would keep boardIn() from matching a board, as
    // it compares the whole frame.
    for (const std::string_view control : {enterAlternateScreen, leaveAlternateScreen,
                                           eraseToLineEnd, eraseBelow, toTheRowBelowTheHelpLine}) {
        replace(control, "");
    }
    return text;
}

namespace {

std::string withoutRedrawMarks(std::string_view text)
{
    return replacedEverywhere(replacedEverywhere(text, redrawStarts, ""), redrawEnds, "");
}

// The next mark at or after `from`, and whether it starts a held redraw.
std::pair<std::size_t, bool> nextMark(std::string_view text, std::size_t from)
{
    const std::size_t start = text.find(redrawStarts, from);
    const std::size_t end = text.find(redrawEnds, from);
    // npos is the largest value, so a mark that is absent loses to one that is present. With
    // neither left the result is {npos, false}, and callers must test the position before the
    // flag.
    return start < end ? std::pair{start, true} : std::pair{end, false};
}

} // namespace

// Only the last mark of each kind matters: start, end, start is held, while start, end is not.
bool leftHeld(std::string_view text)
{
    const std::size_t start = text.rfind(redrawStarts);
    const std::size_t end = text.rfind(redrawEnds);
    return start != std::string_view::npos && (end == std::string_view::npos || end < start);
}

// Walks the text from mark to mark and judges each stretch by whether it lies inside a held
// redraw. The stretch after the last mark is judged too, before a missing end is reported.
std::string redrawFault(std::string_view text)
{
    bool held = false;
    std::size_t from = 0;
    for (;;) {
        const auto [at, starts] = nextMark(text, from);
        const std::string_view between = text.substr(from, at == std::string_view::npos ? at : at - from);
        if (held) {
            // One board, or the last board at once replaced by the game-over screen.
            const std::vector<std::string> screens = framesOf(between);
            // The clear must be the very first thing in the stretch, since framesOf() would
            // silently drop anything before it.
            const bool wholeBoard = !screens.empty() && boardIn(screens.front()) &&
                                    between.substr(0, clearSequence.size()) == clearSequence;
            if (!wholeBoard || screens.size() > 2 ||
                (screens.size() == 2 && !screens[1].ends_with(answerPrompt))) {
                return "a held redraw is not one whole screen: " + std::string(between);
            }
        } else if (between.find(helpLine) != std::string_view::npos ||
                   between.find(answerPrompt.substr(0, answerPrompt.size() - 1)) != std::string_view::npos) {
            return "drawn without being held: " + std::string(between);
        }
        if (at == std::string_view::npos) {
            return held ? "the last redraw is never ended" : "";
        }
        // A start while held or an end while not held: either way the marks do not alternate.
        if (starts == held) {
            return starts ? "a redraw started inside another" : "a redraw ended that never started";
        }
        held = starts;
        from = at + (starts ? redrawStarts : redrawEnds).size();
    }
}

// Checks only that the marks alternate, not what is drawn between them. A redraw still open at the
// end counts as a fault only when `ended` is true, since otherwise its end may yet come.
std::string unpairedMarks(std::string_view received, bool ended)
{
    bool held = false;
    for (std::size_t from = 0;;) {
        const auto [at, starts] = nextMark(received, from);
        if (at == std::string_view::npos) {
            return held && ended ? "a redraw is still held at the end" : "";
        }
        if (starts == held) {
            // Shows at most the 80 bytes before the mark: bytes 120 to 199 for a mark at 200, and
            // bytes 0 to 29 for one at 30.
            return std::string(starts ? "a redraw started inside another" : "a redraw ended that never started") +
                   " at byte " + std::to_string(at) + ", after: " +
                   std::string(received.substr(at > 80 ? at - 80 : 0, at > 80 ? 80 : at));
        }
        held = starts;
        from = at + (starts ? redrawStarts : redrawEnds).size();
    }
}

// Text before the first clear belongs to no frame and is left out. The last frame runs to the end
// of the text, so it may be incomplete, and a clear with nothing after it gives an empty frame.
std::vector<std::string> framesOf(std::string_view marked)
{
    const std::string unmarked = withoutRedrawMarks(marked);
    const std::string_view text = unmarked;
    std::vector<std::string> frames;
    std::size_t start = text.find(clearSequence);
    while (start != std::string_view::npos) {
        start += clearSequence.size();
        const std::size_t next = text.find(clearSequence, start);
        frames.emplace_back(text.substr(start, next == std::string_view::npos ? next : next - start));
        start = next;
    }
    return frames;
}

// Rows and columns count from 0 at the top left of the picture, with the walls included. The
// indexing relies on full-sized rows, which boardIn() guarantees.
std::set<Cell> Board::blocks() const
{
    std::set<Cell> cells;
    for (int row = 0; row < boardRows; ++row) {
        for (int column = 0; column < boardColumns; ++column) {
            if (rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == blockCharacter) {
                cells.emplace(row, column);
            }
        }
    }
    return cells;
}

bool Board::walledAndFloored() const
{
    for (int row = 0; row < boardRows - 1; ++row) {
        const std::string& line = rows[static_cast<std::size_t>(row)];
        // The search from column 1 must first meet a wall character in the last column, so one
        // astray inside the well fails as well.
        if (line.front() != wallCharacter || line.back() != wallCharacter ||
            line.find(wallCharacter, 1) != static_cast<std::size_t>(boardColumns - 1)) {
            return false;
        }
    }
    return rows.back() == std::string(boardColumns, wallCharacter);
}

std::string Board::picture() const
{
    std::string text;
    for (const std::string& row : rows) {
        text += row + '\n';
    }
    return text;
}

// Any missing or extra byte gives nullopt, so a board still arriving is never taken for a finished
// one. Walls are left to walledAndFloored(), which lets a test print a board whose walls are
// broken.
std::optional<Board> boardIn(std::string_view frame)
{
    constexpr std::size_t rowLength = boardColumns + 1;  // the cells and the line break
    if (frame.size() != boardRows * rowLength + helpLine.size() ||
        frame.substr(boardRows * rowLength) != helpLine) {
        return std::nullopt;
    }
    Board board;
    for (std::size_t row = 0; row < boardRows; ++row) {
        const std::string_view line = frame.substr(row * rowLength, rowLength);
        // The first character that is not a board character must be the line break at index
        // boardColumns, which rules out both short rows and foreign characters.
        if (line.back() != '\n' ||
            line.find_first_not_of(boardCharacters) != static_cast<std::size_t>(boardColumns)) {
            return std::nullopt;
        }
        board.rows.emplace_back(line.substr(0, boardColumns));
    }
    return board;
}

} // namespace giravo_test
