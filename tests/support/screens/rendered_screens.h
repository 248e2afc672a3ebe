// What a player's terminal shows of the program's output: the terminal model
// fed the bytes a pseudo-terminal received, at the moments a player could
// look, and the screens the program tests expect to see there.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/screens/frames.h"
#include "support/screens/terminal_model.h"

namespace giravo_test {

// The help line as a terminal shows it, its tabs moving past cells: the
// board's 63 columns.
extern const std::string helpLineShown;

// A terminal of the pseudo-terminals' starting size, fed `received`.
TerminalModel shownAfter(std::string_view received);
// The same for a terminal of `rows` by `columns`.
TerminalModel shownAt(int rows, int columns, std::string_view received);

// The screen's rows, one per line, numbered, for failure messages.
std::string pictureOf(const TerminalModel& screen);

// The well, when rows 0 to 20 of the screen show one and nothing else: each
// row 12 cells of a walled and floored board, and nothing beside them.
std::optional<Board> wellShown(const TerminalModel& screen);

// The screen shows `board` and nothing else: on the alternate screen, with
// the cursor hidden, the 21 rows of the well, an empty row, the help line, and
// every other cell blank.
::testing::AssertionResult showsBoardAlone(const TerminalModel& screen, const Board& board);

// Feeds `received` to `screen`, looking at every board as the terminal draws
// it. At each line end of a board, each row is whole: the rows drawn so far
// are the new board's, every row below is as the screen before showed it, so
// that over a board the well is always whole, however far the drawing has
// gone. Once a board is drawn, the screen shows it alone.
::testing::AssertionResult everyBoardDrawnInPlace(std::string_view received, TerminalModel& screen);

// The shell has its screen back as it was: the normal screen is shown, with
// the cursor, and holds `lines` and nothing else; nothing has scrolled off it,
// and the cursor waits at the start of the line below them.
::testing::AssertionResult showsTheShellsScreen(const TerminalModel& screen,
                                                const std::vector<std::string>& lines);

} // namespace giravo_test
