// What the real program shows a player, as the program tests check it: the
// screens it draws byte for byte, the pieces on its boards, and a watcher
// that follows the first piece of a game in a terminal. The tests of the
// program, in their files by behaviour, all build on these.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/detached_run.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/screens/frames.h"

namespace giravo_test {

// Deadlines only stop a test from hanging: they are far beyond what a healthy
// program needs, even on a slow, busy machine.
// For anything the program does at once:
inline constexpr auto promptly = std::chrono::seconds(20);
// For a game from the first piece to the top-out:
inline constexpr auto wholeGame = std::chrono::seconds(90);
// With no terminal nothing paces the game: it is over in well under a second.
// Paced at a row a second, it would take a minute or more.
inline constexpr auto unpacedGame = std::chrono::seconds(30);

// ---- What the player sees ---------------------------------------------------------------

inline const std::string titleScreen = std::string(clearSequence) + std::string(titleText);

// What takes the board's place while the terminal is too small, as the
// terminal receives it during play, held back whole like a board, with its
// line end the program's; and whether a frame is that message.
std::string tooSmallMessageReceived(int columns, int rows);
bool isTooSmallScreen(std::string_view frame);

// What the redraw of one board writes: its marks, the clear, the 21 rows and
// the help line. When the game ends, the last one writes the clear and the
// game-over screen too.
inline constexpr std::size_t boardBytes = redrawStarts.size() + clearSequence.size() +
                                          boardRows * (boardColumns + 1) + helpLine.size() +
                                          redrawEnds.size();
inline const std::size_t lastBoardBytes = boardBytes + clearSequence.size() + gameOverScreen.size();

// The same on a terminal, where each board is drawn over the last: its
// marks, the cursor hidden and sent home, the 21 rows each erased to its end,
// the empty line under them erased (and everything below it, where the screen
// before was not a board: the same number of bytes), the help line, and
// everything below it erased. When the game ends, the last one writes the
// terminal's clear and the game-over screen too.
inline constexpr std::size_t boardBytesOnATerminal =
    redrawStarts.size() + boardStart.size() +
    boardRows * (boardColumns + eraseToLineEnd.size() + 1) + eraseToLineEnd.size() +
    helpLine.size() + eraseBelow.size() + redrawEnds.size();
inline const std::size_t lastBoardBytesOnATerminal =
    boardBytesOnATerminal + terminalClear.size() + gameOverScreen.size();
// And as the program writes them to its own terminal: while it plays, the
// terminal leaves line ends to the program, which writes "\r\n" for each
// "\n" itself.
inline constexpr std::size_t boardLineEnds = boardRows + 1;
inline constexpr std::size_t boardBytesToTheTerminal = boardBytesOnATerminal + boardLineEnds;
static_assert(boardBytesToTheTerminal <= boardBytesAtMost);
inline const std::size_t lastBoardBytesToTheTerminal =
    lastBoardBytesOnATerminal + boardLineEnds +
    static_cast<std::size_t>(std::count(gameOverScreen.begin(), gameOverScreen.end(), '\n'));

// Whether every write between two counts carried exactly one redraw: as many
// writes as redraws, the last one `lastBytes` long and every other one a
// board of `boardSize` bytes. Counted from the end of the first redraw on: a sanitizer may write
// for itself while the first one is drawn.
::testing::AssertionResult oneWritePerRedraw(const Written& before, const Written& after,
                                             std::size_t boardSize, std::size_t lastBytes);

// How many boards `text` has received as far as their help line.
std::size_t boardsIn(std::string_view text);

std::string repeated(std::string_view text, int times);

// Control bytes made readable in failure messages.
std::string visible(std::string_view text);

// Whether the running process `pid` has `library` mapped: a preloaded
// stand-in that it has not loaded would prove nothing.
::testing::AssertionResult runsWithTheLibrary(pid_t pid, std::string_view library);

// ---- The pieces ---------------------------------------------------------------------------

using Box = std::array<std::array<int, 4>, 4>;

struct Piece {
    Box box;
    int column;  // of the box's left edge
    int row;     // of the box's top edge

    std::vector<Cell> cellsInOrder() const;  // row by row, left to right
    std::set<Cell> cells() const;
};

// Every piece is dealt with its box at the top of the well, in column 4.
Piece dealt(std::size_t shape);

enum class Move { left, right, down, turn };

// The whole box turns clockwise: its top row becomes its right-hand column.
Piece moved(const Piece& piece, Move move);

// Inside the well (rows 0..19, columns 1..10) and clear of the pile.
bool fits(const Piece& piece, const std::set<Cell>& pile);

// The shape of the piece just dealt onto `pile`, when `blocks` is exactly the
// pile plus one shape at the dealing place.
std::optional<std::size_t> dealtShapeIn(const std::set<Cell>& blocks, const std::set<Cell>& pile);

// ---- Whole games ------------------------------------------------------------------------------

// Replays a game in which no key was pressed. Each board after the first must
// be the one before with the piece a row lower while it can fall; once it
// cannot, the next board has it locked where it stood and a new piece dealt at
// the top; and the last board is the one whose new piece overlapped the pile.
// Nothing is ever cleared: the pile only grows.
::testing::AssertionResult playedByGravityAlone(const std::vector<Board>& boards);

// The boards among the screens of a game: everything after the title screen
// and before the game-over screen must be one.
::testing::AssertionResult boardsOf(const std::vector<std::string>& frames,
                                    std::vector<Board>& boards);

// Whoever writes the "\r" of each line end, the program or the terminal's
// own output processing, the terminal must receive what it always has: each
// "\n" after exactly one "\r", and no other "\r" (none of the program's
// screens holds one). Not "\r\r\n", nor a bare "\n" that would show as a
// staircase.
::testing::AssertionResult lineEndsAsAlways(std::string_view received);

// The same for a terminal set otherwise: every line end of the program's
// screens must arrive as `lineEnd`, and no "\r" may come but in one.
::testing::AssertionResult lineEndsAre(std::string_view received, std::string_view lineEnd);

// What a terminal with these settings sends for each "\n" of text that holds
// no "\r", as the program's screens do not: output processing turns it into
// "\r\n" with ONLCR, and leaves it as it is without. The other modes that
// change line ends act on a "\r", and there is none.
std::string_view lineEndUnder(const TerminalSettings& settings);

// Every screen of a game is whole: the boards, and the game-over screen
// that takes the place of the last one at once.
::testing::AssertionResult everyScreenWhole(const std::vector<std::string>& frames);

// ---- The menu's tables ---------------------------------------------------------------------
//
// Their tests are in program_menu_test.cpp; the cases of hostile input are
// added to them in program_typed_input_test.cpp.

struct MenuCase {
    const char* name;
    StandardInput input;
    Ending ending;
    std::string error;
    bool plays;
};

// Cases print as their names, in test lists and failure messages.
void PrintTo(const MenuCase& c, std::ostream* out);

class ProgramMenu : public ::testing::TestWithParam<MenuCase> {};

struct GameEnd {
    const char* name;
    StandardInput input;
    bool waitsForAnswer;  // nothing on standard input answers the prompt before its end
};

void PrintTo(const GameEnd& c, std::ostream* out);

class ProgramWithoutTerminal : public ::testing::TestWithParam<GameEnd> {};

struct MenuInTerminal {
    const char* name;
    std::string typed;
    Ending ending;
    std::string shown;  // what follows the title
};

void PrintTo(const MenuInTerminal& c, std::ostream* out);

class ProgramLeavingAtTheMenu : public ::testing::TestWithParam<MenuInTerminal> {};

} // namespace giravo_test
