// The screens the game draws and how they are read: the controls that start,
// clear and hold them, the frames in a program's output, and the board in a
// frame.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace giravo_test {

// Every screen the game draws starts with this: home, erase, erase scrollback.
inline constexpr std::string_view clearSequence = "\x1b[H\x1b[2J\x1b[3J";
// A redraw held back from the screen until it is whole (synchronized output).
inline constexpr std::string_view redrawStarts = "\x1b[?2026h";
inline constexpr std::string_view redrawEnds = "\x1b[?2026l";
// On a terminal the game plays on the alternate screen, leaves it with the
// cursor shown, clears without erasing a scrollback (the alternate screen
// has none) and with the cursor shown, and draws each board over the last,
// with the cursor hidden: the rows erased to their ends, and below them
// everything erased before the help line.
inline constexpr std::string_view enterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view leaveAlternateScreen = "\x1b[?25h\x1b[?1049l";
inline constexpr std::string_view terminalClear = "\x1b[H\x1b[2J\x1b[?25h";
inline constexpr std::string_view boardStart = "\x1b[?25l\x1b[H";
inline constexpr std::string_view eraseToLineEnd = "\x1b[K";
inline constexpr std::string_view eraseBelow = "\x1b[J";
// After the help line, what lies below it is erased, and never the help line:
// from the cursor on, on a terminal wider than the help line's 63 columns or
// of a size not known (0 x 0); on one just as wide, whose cursor stays on the
// help line's last character, from the start of the row below (row 24), where
// there is one, and not at all where there is none.
inline constexpr std::string_view toTheRowBelowTheHelpLine = "\x1b[24H";
std::string erasedAfterTheHelpLine(int columns, int rows);
// While the terminal is too small for the board, a message takes its place,
// on a screen cleared with the cursor hidden.
inline constexpr std::string_view hiddenCursorClear = "\x1b[?25l\x1b[H\x1b[2J";
// What a terminal's screen controls amount to on a file: its clears and the
// starts of its boards as the clear sequence, and nothing for the alternate
// screen, the cursor and the erases. The program tests read the screens of a
// game in a terminal through this, and check the controls themselves apart.
std::string asOnAFile(std::string_view terminalText);

// What follows the 21 rows of every board.
inline constexpr std::string_view helpLine = "\n\tA: Stanga\tS: Jos\tD: Dreapta \t Roteste[Space]";

inline constexpr int boardRows = 21;
inline constexpr int boardColumns = 12;

// A terminal's output post-processing turns each "\n" into "\r\n"; this undoes
// exactly that, and leaves any other "\r" in place.
std::string withoutCarriageReturns(std::string_view text);
// And this does it: "\r\n" for each "\n".
std::string withCarriageReturns(std::string_view text);

// The screens in `text`: what follows each clear sequence, up to the next one.
// Whatever comes before the first clear is not a screen and is left out, and
// so are the marks that hold a redraw back, which draw nothing.
std::vector<std::string> framesOf(std::string_view text);

// What is wrong, if anything, with the held redraws in the whole output of a
// program that has ended: every board and the game-over screen must each be
// drawn inside one held redraw, and no redraw may be left held at the end.
// Empty when all is well.
std::string redrawFault(std::string_view text);

// True when `text` leaves a redraw held, so a terminal would show nothing more.
bool leftHeld(std::string_view text);

// What is wrong, if anything, with the marks alone in all a terminal received,
// whatever lies between them: a start while a redraw is held already, an end
// with none held, or, when `ended`, a redraw still held at the end. Empty
// when every end closes a start.
std::string unpairedMarks(std::string_view received, bool ended = true);

using Cell = std::pair<int, int>;  // (row, column), row 0 at the top

struct Board {
    std::vector<std::string> rows;  // 21 rows of 12 characters: '@', '#' or ' '

    std::set<Cell> blocks() const;  // the cells drawn as '#'
    bool walledAndFloored() const;  // '@' down both sides and along the bottom, nowhere else
    std::string picture() const;    // the rows, one per line, for failure messages
};

// The board in a screen that is exactly 21 rows of 12 board characters, each
// with its line break, then the help line; nothing for any other screen,
// including one that has not been received completely.
std::optional<Board> boardIn(std::string_view frame);

} // namespace giravo_test
