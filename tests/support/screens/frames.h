// How the screens the game draws are read: the frames in a program's output,
// the marks that hold its redraws, and the board in a frame. The texts and
// sequences themselves are in game_texts.h.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/screens/game_texts.h"

namespace giravo_test {

// What lies below the help line erased, as the game does at this size.
std::string erasedAfterTheHelpLine(int columns, int rows);
// What a terminal's screen controls amount to on a file: its clears and the
// starts of its boards as the clear sequence, and nothing for the alternate
// screen, the cursor and the erases. The program tests read the screens of a
// game in a terminal through this, and check the controls themselves apart.
std::string asOnAFile(std::string_view terminalText);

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
