// The real giravo binary, as a player meets it: the title and menu, whole
// games played by gravity when there is no terminal, and play in a
// pseudo-terminal made for each test, where keys move the piece and the
// terminal must come back as it was however the program ends or stops.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <iomanip>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/terminal_session.h"

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

// Deadlines only stop a test from hanging: they are far beyond what a healthy
// program needs, even on a slow, busy machine.
constexpr auto promptly = 20s;   // for anything the program does at once
constexpr auto wholeGame = 90s;  // a game from the first piece to the top-out
// With no terminal nothing paces the game: it is over in well under a second.
// Paced at a row a second, it would take a minute or more.
constexpr auto unpacedGame = 30s;

// ---- What the player sees ---------------------------------------------------------------

const std::string frameLine =
    "#==============================================================================#\n";

const std::string titleScreen = std::string(clearSequence) + frameLine +
                                " #####    ###   ######     #    #     # #######\n"
                                "#     #    #    #     #   # #   #     # #     #\n"
                                "#          #    #     #  #   #  #     # #     #\n"
                                "#  ####    #    ######  #     # #     # #     #\n"
                                "#     #    #    #   #   #######  #   #  #     #\n"
                                "#     #    #    #    #  #     #   # #   #     #\n"
                                " #####    ###   #     # #     #    #    #######\n"
                                "\n\n\n\n"
                                "\t<Meniu>\n"
                                "\t1: Incepe\n\t2: Iesi\n\n" +
                                frameLine + "Choose >> ";

// The whole last screen of a game, as one frame.
const std::string gameOverScreen =
    " #####     #    #     # ####### ####### #     # ####### ######\n"
    "#     #   # #   ##   ## #       #     # #     # #       #     #\n"
    "#        #   #  # # # # #       #     # #     # #       #     #\n"
    "#  #### #     # #  #  # #####   #     # #     # #####   ######\n"
    "#     # ####### #     # #       #     #  #   #  #       #   #\n"
    "#     # #     # #     # #       #     #   # #   #       #    #\n"
    " #####  #     # #     # ####### #######    #    ####### #     #\n"
    "\n\nPress any key and enter\n";

const std::string invalidChoice = "Choose 1~2\n";

// What the redraw of one board writes: its marks, the clear, the 21 rows and
// the help line. When the game ends, the last one writes the clear and the
// game-over screen too.
constexpr std::size_t boardBytes = redrawStarts.size() + clearSequence.size() +
                                   boardRows * (boardColumns + 1) + helpLine.size() +
                                   redrawEnds.size();
const std::size_t lastBoardBytes = boardBytes + clearSequence.size() + gameOverScreen.size();

// Whether every write between two counts carried exactly one redraw: as many
// writes as redraws, the last one `lastBytes` long and every other one a
// board. Counted from the end of the first redraw on: a sanitizer may write
// for itself while the first one is drawn.
::testing::AssertionResult oneWritePerRedraw(const Written& before, const Written& after,
                                             std::size_t lastBytes)
{
    const long long calls = after.calls - before.calls;
    const long long bytes = after.bytes - before.bytes;
    const auto board = static_cast<long long>(boardBytes);
    const long long rest = bytes - static_cast<long long>(lastBytes);
    if (calls < 1 || rest < 0 || rest % board != 0 || calls != rest / board + 1) {
        return ::testing::AssertionFailure()
               << calls << " writes of " << bytes << " bytes in all, where each redraw of "
               << boardBytes << " bytes, and the last of " << lastBytes << ", takes one";
    }
    return ::testing::AssertionSuccess() << calls << " writes, one per redraw";
}

std::string repeated(std::string_view text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Control bytes made readable in failure messages.
std::string visible(std::string_view text)
{
    std::ostringstream out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || (byte >= 0x20 && byte < 0x7f)) {
            out << c;
        } else {
            out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << unsigned{byte}
                << std::dec;
        }
    }
    return out.str();
}

// ---- The pieces ---------------------------------------------------------------------------

using Box = std::array<std::array<int, 4>, 4>;

// "0100/0100/0100/0100": the four rows of a 4 x 4 box, top row first.
Box boxOf(std::string_view rows)
{
    Box box{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            box[i][j] = rows[i * 5 + j] == '1' ? 1 : 0;
        }
    }
    return box;
}

const std::array<Box, 7> shapes = {
    boxOf("0100/0100/0100/0100"),  // bar
    boxOf("0000/0110/0100/0100"),  // J
    boxOf("0010/0110/0100/0000"),  // Z
    boxOf("0100/0110/0010/0000"),  // S
    boxOf("0000/0100/1110/0000"),  // T
    boxOf("0000/0110/0110/0000"),  // square
    boxOf("0000/0110/0010/0010"),  // L
};

struct Piece {
    Box box;
    int column;  // of the box's left edge
    int row;     // of the box's top edge

    std::vector<Cell> cellsInOrder() const  // row by row, left to right
    {
        std::vector<Cell> cells;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                if (box[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != 0) {
                    cells.emplace_back(row + i, column + j);
                }
            }
        }
        return cells;
    }
    std::set<Cell> cells() const
    {
        const std::vector<Cell> inOrder = cellsInOrder();
        return {inOrder.begin(), inOrder.end()};
    }
};

// Every piece is dealt with its box at the top of the well, in column 4.
Piece dealt(std::size_t shape)
{
    return {shapes[shape], 4, 0};
}

enum class Move { left, right, down, turn };

// The whole box turns clockwise: its top row becomes its right-hand column.
Piece moved(const Piece& piece, Move move)
{
    Piece result = piece;
    switch (move) {
    case Move::left:
        --result.column;
        break;
    case Move::right:
        ++result.column;
        break;
    case Move::down:
        ++result.row;
        break;
    case Move::turn:
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = 0; j < 4; ++j) {
                result.box[i][j] = piece.box[3 - j][i];
            }
        }
        break;
    }
    return result;
}

// Inside the well (rows 0..19, columns 1..10) and clear of the pile.
bool fits(const Piece& piece, const std::set<Cell>& pile)
{
    for (const Cell& cell : piece.cells()) {
        if (cell.first < 0 || cell.first > 19 || cell.second < 1 || cell.second > 10 ||
            pile.count(cell) != 0) {
            return false;
        }
    }
    return true;
}

std::set<Cell> together(std::set<Cell> a, const std::set<Cell>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

// The shape of the piece just dealt onto `pile`, when `blocks` is exactly the
// pile plus one shape at the dealing place.
std::optional<std::size_t> dealtShapeIn(const std::set<Cell>& blocks, const std::set<Cell>& pile)
{
    for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
        const Piece piece = dealt(shape);
        if (fits(piece, pile) && blocks == together(pile, piece.cells())) {
            return shape;
        }
    }
    return std::nullopt;
}

// The board of a top-out: a new piece that overlaps the pile is drawn cell by
// cell in reading order up to the first overlapping cell, and no further.
bool showsTopOut(const std::set<Cell>& blocks, const std::set<Cell>& pile)
{
    for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
        std::set<Cell> drawn = pile;
        bool overlapped = false;
        for (const Cell& cell : dealt(shape).cellsInOrder()) {
            overlapped = pile.count(cell) != 0;
            drawn.insert(cell);
            if (overlapped) {
                break;
            }
        }
        if (overlapped && blocks == drawn) {
            return true;
        }
    }
    return false;
}

// Replays a game in which no key was pressed. Each board after the first must
// be the one before with the piece a row lower while it can fall; once it
// cannot, the next board has it locked where it stood and a new piece dealt at
// the top; and the last board is the one whose new piece overlapped the pile.
// Nothing is ever cleared: the pile only grows.
::testing::AssertionResult playedByGravityAlone(const std::vector<Board>& boards)
{
    if (boards.empty()) {
        return ::testing::AssertionFailure() << "no board was drawn";
    }
    std::set<Cell> pile;
    const std::optional<std::size_t> first = dealtShapeIn(boards.front().blocks(), pile);
    if (!first) {
        return ::testing::AssertionFailure()
               << "the first board does not show one piece dealt at the top:\n"
               << boards.front().picture();
    }
    Piece piece = dealt(*first);
    for (std::size_t k = 1; k < boards.size(); ++k) {
        const std::set<Cell> blocks = boards[k].blocks();
        const bool last = k + 1 == boards.size();
        const Piece fallen = moved(piece, Move::down);
        if (fits(fallen, pile)) {
            if (blocks != together(pile, fallen.cells())) {
                return ::testing::AssertionFailure()
                       << "board " << k << " should show the piece one row lower:\n"
                       << boards[k].picture();
            }
            if (last) {
                return ::testing::AssertionFailure()
                       << "the game ended on board " << k << " while its piece could still fall";
            }
            piece = fallen;
            continue;
        }
        pile = together(pile, piece.cells());
        if (last) {
            if (!showsTopOut(blocks, pile)) {
                return ::testing::AssertionFailure()
                       << "the last board should show a new piece overlapping the pile:\n"
                       << boards[k].picture();
            }
            return ::testing::AssertionSuccess();
        }
        const std::optional<std::size_t> next = dealtShapeIn(blocks, pile);
        if (!next) {
            return ::testing::AssertionFailure()
                   << "board " << k
                   << " should show the landed piece locked and a new one dealt at the top:\n"
                   << boards[k].picture();
        }
        piece = dealt(*next);
    }
    return ::testing::AssertionFailure() << "the game ended on its first board";
}

// The boards among the screens of a game: everything after the title screen
// and before the game-over screen must be one.
::testing::AssertionResult boardsOf(const std::vector<std::string>& frames,
                                    std::vector<Board>& boards)
{
    if (frames.size() < 3) {
        return ::testing::AssertionFailure() << "only " << frames.size() << " screens were drawn";
    }
    for (std::size_t k = 1; k + 1 < frames.size(); ++k) {
        const std::optional<Board> board = boardIn(frames[k]);
        if (!board || !board->walledAndFloored()) {
            return ::testing::AssertionFailure()
                   << "screen " << k << " is not a walled board with the help line:\n"
                   << visible(frames[k]);
        }
        boards.push_back(*board);
    }
    return ::testing::AssertionSuccess();
}

// Every screen of a game is whole: the boards, and the game-over screen
// that takes the place of the last one at once.
::testing::AssertionResult everyScreenWhole(const std::vector<std::string>& frames)
{
    for (std::size_t k = 1; k < frames.size(); ++k) {
        const std::optional<Board> board = boardIn(frames[k]);
        const bool last = k + 1 == frames.size();
        if (!(board && board->walledAndFloored()) && !(last && frames[k] == gameOverScreen)) {
            return ::testing::AssertionFailure()
                   << "screen " << k << " is not whole:\n" << visible(frames[k]);
        }
    }
    return ::testing::AssertionSuccess();
}

// ---- Following the first piece in a terminal -----------------------------------------------

// Watches the boards drawn while the first piece of a game falls. Every board
// after the first must show either the effect of the next key the test expects
// or a gravity step (the piece one row lower): a board that is neither, a key
// that draws nothing it should, or one that draws when it should not, shows up
// as a board that cannot be accounted for. A move that would not fit in the
// empty well is blocked, and a blocked key draws nothing. Only after the
// program has been stopped and continued may a board show the piece just
// where it was: the whole board drawn again.
class FirstPiece {
public:
    explicit FirstPiece(PseudoTerminal& game) : game_(game) {}

    // Answers the menu with "1" typed at the terminal, as a player does, and
    // waits for the first board.
    ::testing::AssertionResult chooseToPlay()
    {
        if (!game_.waitForText("Choose >> ", within(promptly))) {
            return ::testing::AssertionFailure() << "no menu prompt; the terminal shows:\n"
                                                 << visible(game_.screen());
        }
        game_.type("1\n");
        return waitForDeal();
    }

    // Waits for the first board, which must show an empty well and a piece
    // dealt at the top.
    ::testing::AssertionResult waitForDeal()
    {
        // The title is screen 0; the first board is the next one.
        game_.waitUntil(
            [](std::string_view screen) {
                const std::vector<std::string> frames = framesOf(screen);
                return frames.size() > 2 || (frames.size() == 2 && boardIn(frames[1]));
            },
            within(promptly));
        const std::vector<std::string> frames = game_.frames();
        if (frames.size() < 2) {
            return ::testing::AssertionFailure() << "no board was drawn; the terminal shows:\n"
                                                 << visible(game_.screen());
        }
        const std::optional<Board> board = boardIn(frames[1]);
        if (!board || !board->walledAndFloored()) {
            return ::testing::AssertionFailure() << "the first screen of play is not a walled board:\n"
                                                 << visible(frames[1]);
        }
        const std::optional<std::size_t> shape = dealtShapeIn(board->blocks(), {});
        if (!shape) {
            return ::testing::AssertionFailure() << "the first board does not show a piece dealt "
                                                    "at the top in column 4:\n"
                                                 << board->picture();
        }
        shape_ = *shape;
        start_ = dealt(*shape);
        seen_ = {0, 0, start_, {}};
        return ::testing::AssertionSuccess();
    }

    // Types `keys` and waits until the boards show `effects`, in order, each
    // on a board of its own, with nothing but gravity steps between them.
    ::testing::AssertionResult press(std::string_view keys, const std::vector<Move>& effects)
    {
        expected_.insert(expected_.end(), effects.begin(), effects.end());
        const int gravityBefore = seen_.gravitySteps;
        game_.type(keys);
        game_.waitUntil(
            [&](std::string_view screen) {
                seen_ = account(screen);
                return !seen_.fault.empty() || seen_.effectsSeen == expected_.size();
            },
            within(promptly));
        gravityInLastPress_ = seen_.gravitySteps - gravityBefore;
        if (!seen_.fault.empty()) {
            return ::testing::AssertionFailure()
                   << "after typing \"" << visible(keys) << "\": " << seen_.fault;
        }
        if (seen_.effectsSeen < expected_.size()) {
            return ::testing::AssertionFailure()
                   << "after typing \"" << visible(keys) << "\" the boards show only "
                   << seen_.effectsSeen << " of the " << expected_.size()
                   << " moves expected so far; the terminal shows:\n"
                   << visible(game_.screen());
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until gravity has moved the piece `steps` more rows.
    ::testing::AssertionResult waitForGravity(int steps, Deadline deadline)
    {
        const int wanted = seen_.gravitySteps + steps;
        game_.waitUntil(
            [&](std::string_view screen) {
                seen_ = account(screen);
                return !seen_.fault.empty() || seen_.gravitySteps >= wanted;
            },
            deadline);
        if (!seen_.fault.empty()) {
            return ::testing::AssertionFailure() << seen_.fault;
        }
        if (seen_.gravitySteps < wanted) {
            return ::testing::AssertionFailure()
                   << "by the deadline gravity had moved the piece " << seen_.gravitySteps
                   << " rows in all, not " << wanted;
        }
        return ::testing::AssertionSuccess();
    }

    // How many rows the piece can still fall in the empty well.
    int rowsAboveTheFloor() const
    {
        int rows = 0;
        Piece lower = moved(seen_.piece, Move::down);
        while (fits(lower, {})) {
            ++rows;
            lower = moved(lower, Move::down);
        }
        return rows;
    }

    // To be called just before the program is continued after a stop: from
    // here until the piece next moves, boards may show it where it was.
    void resuming() { resumes_.push_back(game_.frames().size()); }

    std::size_t shape() const { return shape_; }
    // Gravity steps seen while the last press() waited.
    int gravityInLastPress() const { return gravityInLastPress_; }

private:
    struct Account {
        std::size_t effectsSeen;
        int gravitySteps;
        Piece piece;
        std::string fault;
    };

    Account account(std::string_view screen) const
    {
        const std::vector<std::string> frames = framesOf(screen);
        Account result{0, 0, start_, {}};
        const auto skipBlockedKeys = [&] {
            while (result.effectsSeen < expected_.size() &&
                   !fits(moved(result.piece, expected_[result.effectsSeen]), {})) {
                ++result.effectsSeen;
            }
        };
        skipBlockedKeys();
        std::size_t nextResume = 0;
        bool redrawAllowed = false;
        // The first board is looked at again too: the title is screen 0, and
        // nothing may have been added to the first board since it was seen.
        for (std::size_t k = 1; k < frames.size(); ++k) {
            while (nextResume < resumes_.size() && resumes_[nextResume] <= k) {
                redrawAllowed = true;
                ++nextResume;
            }
            const std::optional<Board> board = boardIn(frames[k]);
            if (!board) {
                if (k + 1 < frames.size()) {
                    result.fault = "screen " + std::to_string(k) + " is not a board:\n" +
                                   visible(frames[k]);
                }
                break;  // the last screen may still be on its way
            }
            const std::set<Cell> blocks = board->blocks();
            if (!board->walledAndFloored()) {
                result.fault = "board " + std::to_string(k) + " has broken walls:\n" +
                               board->picture();
                break;
            }
            if (k == 1) {
                if (blocks != start_.cells()) {
                    result.fault = "the first board has changed:\n" + board->picture();
                    break;
                }
                continue;
            }
            if (result.effectsSeen < expected_.size()) {
                const Piece next = moved(result.piece, expected_[result.effectsSeen]);
                if (blocks == next.cells()) {
                    result.piece = next;
                    ++result.effectsSeen;
                    skipBlockedKeys();
                    redrawAllowed = false;
                    continue;
                }
            }
            const Piece fallen = moved(result.piece, Move::down);
            if (fits(fallen, {}) && blocks == fallen.cells()) {
                result.piece = fallen;
                ++result.gravitySteps;
                skipBlockedKeys();
                redrawAllowed = false;
                continue;
            }
            if (redrawAllowed && blocks == result.piece.cells()) {
                continue;
            }
            result.fault = "board " + std::to_string(k) +
                           " is neither the next expected move nor a gravity step:\n" +
                           board->picture();
            break;
        }
        return result;
    }

    PseudoTerminal& game_;
    std::size_t shape_ = 0;
    Piece start_{};
    std::vector<Move> expected_;
    std::vector<std::size_t> resumes_;  // the first screen that may follow each resume
    Account seen_{0, 0, {}, {}};
    int gravityInLastPress_ = 0;
};

// ---- The title and the menu, with no terminal ----------------------------------------------------

TEST(ProgramTitle, IsShownWhileTheProgramWaitsForAChoice)
{
    DetachedRun run(StandardInput::keptOpen(""));
    // The prompt is out while the program sits waiting for the answer.
    ASSERT_TRUE(run.waitForOutput("Choose >> ", within(promptly))) << visible(run.standardOutput());
    const Activity waiting = run.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(waiting.readingStandardInput()) << "the program is " << waiting;

    run.send("2\n");
    EXPECT_EQ(run.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_EQ(run.standardOutput(), titleScreen);
    EXPECT_EQ(run.standardError(), "");
}

struct MenuCase {
    const char* name;
    StandardInput input;
    Ending ending;
    std::string error;
    bool plays;
};

// Cases print as their names, in test lists and failure messages.
void PrintTo(const MenuCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(ProgramMenu, AnswersTheChoice)
{
    const MenuCase& choice = GetParam();
    const Finished run = runWithoutTerminal(choice.input, within(unpacedGame));
    EXPECT_EQ(run.ending, choice.ending);
    EXPECT_EQ(run.standardError, choice.error);
    if (!choice.plays) {
        EXPECT_EQ(run.standardOutput, titleScreen) << "nothing may follow the title";
        return;
    }
    ASSERT_EQ(run.standardOutput.substr(0, titleScreen.size()), titleScreen);
    // With no terminal the game plays itself out by gravity and ends on the
    // game-over screen.
    const std::vector<std::string> frames = framesOf(run.standardOutput);
    ASSERT_GE(frames.size(), 3U) << visible(run.standardOutput);
    const std::optional<Board> first = boardIn(frames[1]);
    ASSERT_TRUE(first) << "the game did not start with a board:\n" << visible(frames[1]);
    EXPECT_TRUE(first->walledAndFloored()) << first->picture();
    EXPECT_TRUE(dealtShapeIn(first->blocks(), {})) << first->picture();
    EXPECT_EQ(frames.back(), gameOverScreen);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ProgramMenu,
    ::testing::Values(
        MenuCase{"one", StandardInput::ending("1\n"), Ending::exitStatus(0), "", true},
        MenuCase{"two", StandardInput::ending("2\n"), Ending::exitStatus(0), "", false},
        MenuCase{"three", StandardInput::ending("3\n"), Ending::exitStatus(0), "", false},
        MenuCase{"zero", StandardInput::ending("0\n"), Ending::exitStatus(255), invalidChoice, false},
        MenuCase{"four", StandardInput::ending("4\n"), Ending::exitStatus(255), invalidChoice, false},
        MenuCase{"minusOne", StandardInput::ending("-1\n"), Ending::exitStatus(255), invalidChoice,
                 false},
        MenuCase{"letter", StandardInput::ending("x\n"), Ending::exitStatus(255), invalidChoice,
                 false},
        MenuCase{"emptyInput", StandardInput::ending(""), Ending::exitStatus(255), invalidChoice,
                 false},
        MenuCase{"noStandardInput", StandardInput::none(), Ending::exitStatus(255), invalidChoice,
                 false},
        MenuCase{"onePlusTwoToThe32", StandardInput::ending("4294967297\n"), Ending::exitStatus(255),
                 invalidChoice, false},
        MenuCase{"leadingBlanks", StandardInput::ending("  1\n"), Ending::exitStatus(0), "", true},
        MenuCase{"plusSign", StandardInput::ending("+1\n"), Ending::exitStatus(0), "", true},
        MenuCase{"leadingZero", StandardInput::ending("01\n"), Ending::exitStatus(0), "", true},
        MenuCase{"trailingLetter", StandardInput::ending("1x\n"), Ending::exitStatus(0), "", true},
        MenuCase{"afterEmptyLines", StandardInput::ending("\n\n1\n"), Ending::exitStatus(0), "",
                 true},
        MenuCase{"withoutLineBreak", StandardInput::ending("1"), Ending::exitStatus(0), "", true}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// ---- Whole games with no terminal ----------------------------------------------------------------

struct GameEnd {
    const char* name;
    StandardInput input;
    bool waitsForAnswer;  // nothing on standard input answers the prompt before its end
};

void PrintTo(const GameEnd& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramWithoutTerminal : public ::testing::TestWithParam<GameEnd> {};

TEST_P(ProgramWithoutTerminal, FallsToTheTopOutAndEndsOnTheGameOverScreen)
{
    const GameEnd& game = GetParam();
    DetachedRun run(game.input);
    ASSERT_TRUE(run.waitForOutput(gameOverScreen, within(unpacedGame)))
        << visible(run.standardOutput());
    if (game.waitsForAnswer) {
        const Activity asking = run.waitForActivity({Activity::Kind::reading}, within(promptly));
        EXPECT_TRUE(asking.readingStandardInput())
            << "at the game-over prompt only blank lines are left, yet the program is " << asking;
        run.endInput();
    }
    EXPECT_EQ(run.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_EQ(run.standardError(), "");

    const std::string output = run.standardOutput();
    ASSERT_EQ(output.substr(0, titleScreen.size()), titleScreen);
    EXPECT_EQ(redrawFault(output), "") << visible(output);
    const std::vector<std::string> frames = framesOf(output);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), gameOverScreen);
    std::vector<Board> boards;
    ASSERT_TRUE(boardsOf(frames, boards));
    EXPECT_TRUE(playedByGravityAlone(boards));
}

// With no terminal to read keys from, standard output may still be one (or
// a pipe to one). A game killed must not leave it holding a redraw back, nor
// show half a board: a redraw goes out whole when it ends, or not at all. The
// game runs for only a moment, so it is killed as soon as it has drawn, in
// several runs; where in the game the kill lands is the machine's business,
// and the pseudo-terminal tests catch a kill inside a redraw for certain.
TEST(ProgramWithoutTerminalKilled, AsSoonAsItHasDrawnLeavesNothingHeldBackAndNoBoardHalfDrawn)
{
    for (int run = 0; run < 5; ++run) {
        DetachedRun game(StandardInput::keptOpen("1\n"));
        ASSERT_TRUE(game.waitForOutput(redrawStarts, within(promptly)));
        game.signal(SIGTERM);
        EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
        const std::string output = game.standardOutput();
        EXPECT_FALSE(leftHeld(output)) << visible(output.substr(output.size() - 400));
        EXPECT_TRUE(everyScreenWhole(framesOf(output)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ProgramWithoutTerminal,
    ::testing::Values(
        // The end of input answers the prompt.
        GameEnd{"endOfInput", StandardInput::ending("1\n"), false},
        // What was left on the menu line answers it, with input still open.
        GameEnd{"leftoverOnTheMenuLine", StandardInput::keptOpen("1x\n"), false},
        // Blank lines are skipped; the end of input still answers.
        GameEnd{"blankLinesThenEnd", StandardInput::ending("1\n\n   \n"), false},
        // Blank lines are skipped, and with input open the program waits.
        GameEnd{"blankLinesOnly", StandardInput::keptOpen("1\n\n   \n"), true}),
    [](const ::testing::TestParamInfo<GameEnd>& info) { return std::string(info.param.name); });

// ---- Play in a terminal --------------------------------------------------------------------------

class ProgramInATerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(piece.chooseToPlay());
    }

    TerminalSession game;
    FirstPiece piece{game};
};

TEST_F(ProgramInATerminal, KeysAreReadOneByOneWithoutEchoAndSignalKeysStillWork)
{
    const TerminalSettings& before = game.originalSettings();
    ASSERT_TRUE(before.hasLocal(ICANON) && before.hasLocal(ECHO) && before.hasInput(IXON) &&
                before.hasLocal(IEXTEN))
        << "a new terminal should read lines, echo, obey Ctrl-S and Ctrl-V: " << before;

    // These are read from the program's side of the terminal, through the
    // master: seeing them differ from a new terminal's also shows that the
    // master reports the slave's settings, which the other tests rely on.
    const TerminalSettings during = game.settings();
    EXPECT_FALSE(during.hasLocal(ICANON)) << during;
    EXPECT_FALSE(during.hasLocal(ECHO)) << during;
    EXPECT_FALSE(during.hasInput(IXON)) << during;
    // Extended input processing would also let IUCLC fold "D" into a "d" that moves.
    EXPECT_FALSE(during.hasLocal(IEXTEN)) << during;
    EXPECT_TRUE(during.hasLocal(ISIG)) << during;
    EXPECT_TRUE(during.hasOutput(OPOST)) << during;

    // None of these bytes is ever part of the game's own output.
    const std::size_t playStarts = game.screen().size();
    ASSERT_TRUE(piece.press("xzq!a", {Move::left}));
    EXPECT_EQ(game.screen().find_first_of("xzq!", playStarts), std::string::npos)
        << "typed keys were echoed:\n"
        << visible(game.screen().substr(playStarts));
}

struct KeysCase {
    const char* name;
    std::string keys;
    std::vector<Move> effects;
};

void PrintTo(const KeysCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramKeys : public ProgramInATerminal, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(ProgramKeys, MoveAndTurnThePiece)
{
    EXPECT_TRUE(piece.press(GetParam().keys, GetParam().effects))
        << "the piece was shape " << piece.shape();
}

// A move down looks just like a gravity step; a different move typed right
// after it shows that the key itself moved the piece, at once.
INSTANTIATE_TEST_SUITE_P(
    Play, ProgramKeys,
    ::testing::Values(KeysCase{"left", "a", {Move::left}},
                      KeysCase{"right", "d", {Move::right}},
                      KeysCase{"leftRightLeft", "ada", {Move::left, Move::right, Move::left}},
                      KeysCase{"down", "sd", {Move::down, Move::right}},
                      KeysCase{"downThreeTimes", "sssa",
                               {Move::down, Move::down, Move::down, Move::left}},
                      KeysCase{"turn", " ", {Move::turn}},
                      KeysCase{"turnTwice", "  ", {Move::turn, Move::turn}},
                      KeysCase{"turnAllTheWayRound", "    a",
                               {Move::turn, Move::turn, Move::turn, Move::turn, Move::left}},
                      KeysCase{"turnThenMove", " d s", {Move::turn, Move::right, Move::turn,
                                                        Move::down}},
                      // Past the wall the moves are blocked, and draw nothing.
                      KeysCase{"leftIntoTheWall", repeated("a", 6) + "d",
                               {Move::left, Move::left, Move::left, Move::left, Move::left,
                                Move::left, Move::right}},
                      KeysCase{"rightIntoTheWall", repeated("d", 7) + "a",
                               {Move::right, Move::right, Move::right, Move::right, Move::right,
                                Move::right, Move::right, Move::left}},
                      // Turning against the wall is refused when the turned
                      // piece would not fit, and then draws nothing.
                      KeysCase{"turnAtTheLeftWall", repeated("a", 6) + " d",
                               {Move::left, Move::left, Move::left, Move::left, Move::left,
                                Move::left, Move::turn, Move::right}},
                      KeysCase{"turnAtTheRightWall", repeated("d", 7) + " a",
                               {Move::right, Move::right, Move::right, Move::right, Move::right,
                                Move::right, Move::right, Move::turn, Move::left}}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

struct IgnoredKey {
    const char* name;
    std::string keys;
};

void PrintTo(const IgnoredKey& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramOtherKeys : public ProgramInATerminal, public ::testing::WithParamInterface<IgnoredKey> {};

TEST_P(ProgramOtherKeys, DoNothingAndDrawNothing)
{
    // After the ignored keys, a move right and a move left: the boards up to
    // them may show gravity steps and nothing else.
    ASSERT_TRUE(piece.press(GetParam().keys + "da", {Move::right, Move::left}))
        << "the piece was shape " << piece.shape();
    // Ten moves down would look like ten gravity steps, but gravity needs ten
    // seconds for those, and a burst of keys is handled at once.
    EXPECT_LT(piece.gravityInLastPress(), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Play, ProgramOtherKeys,
    ::testing::Values(IgnoredKey{"capitalA", "A"}, IgnoredKey{"capitalD", "D"},
                      IgnoredKey{"capitalSTenTimes", repeated("S", 10)},
                      IgnoredKey{"arrowLeft", "\x1b[D"}, IgnoredKey{"arrowRight", "\x1b[C"},
                      IgnoredKey{"arrowDownTenTimes", repeated("\x1b[B", 10)},
                      IgnoredKey{"enter", "\r"},
                      // With flow control on, Ctrl-S would stop the screen and
                      // the moves after it would never be drawn.
                      IgnoredKey{"ctrlS", "\x13"}, IgnoredKey{"ctrlQ", "\x11"}),
    [](const ::testing::TestParamInfo<IgnoredKey>& info) { return std::string(info.param.name); });

TEST_F(ProgramInATerminal, GravityMovesThePieceDownWithNoKeyPressed)
{
    // Gravity comes about once a second; the deadlines only keep a game whose
    // gravity never comes from hanging the suite, with room for a busy machine.
    ASSERT_TRUE(piece.waitForGravity(1, within(5s))) << "the first row, with no key pressed";
    EXPECT_TRUE(piece.waitForGravity(2, within(10s))) << "the next two rows";
}

TEST_F(ProgramInATerminal, PushingDownOnTheFloorDoesNotLockThePiece)
{
    // Keys take the piece to one row above the floor, and gravity the last
    // row; right after that gravity step, a second before the next one, the
    // piece rests on the floor.
    const int rows = piece.rowsAboveTheFloor();
    ASSERT_TRUE(piece.press(repeated("s", rows - 1), std::vector<Move>(rows - 1, Move::down)));
    ASSERT_TRUE(piece.waitForGravity(piece.rowsAboveTheFloor(), within(wholeGame)));
    // Blocked below, 's' does nothing: the piece is still the one moving left.
    EXPECT_TRUE(piece.press("sssa", {Move::down, Move::down, Move::down, Move::left}))
        << "the piece was shape " << piece.shape();
}

TEST(ProgramWithAnswersFromAFile, KeysStillComeFromTheTerminal)
{
    // As "giravo < answers.txt": the menu choice comes from the pipe, the keys
    // from the terminal.
    TerminalSession game("1\n");
    FirstPiece piece(game);
    ASSERT_TRUE(piece.waitForDeal()) << visible(game.screen());
    EXPECT_TRUE(piece.press("a", {Move::left}));
    EXPECT_TRUE(piece.press(" d", {Move::turn, Move::right}));
}

// ---- The terminal comes back as it was -------------------------------------------------------------

struct MenuInTerminal {
    const char* name;
    std::string typed;
    Ending ending;
    std::string shown;  // what follows the title
};

void PrintTo(const MenuInTerminal& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramLeavingAtTheMenu : public ::testing::TestWithParam<MenuInTerminal> {};

TEST_P(ProgramLeavingAtTheMenu, LeavesTheTerminalAsItWas)
{
    TerminalSession game;
    ASSERT_TRUE(game.waitForText("Choose >> ", within(promptly))) << visible(game.screen());
    game.type(GetParam().typed);
    EXPECT_EQ(game.waitForEnd(within(promptly)), GetParam().ending);
    // The terminal echoes the answer; an invalid one is followed by the message.
    EXPECT_EQ(game.screen(), titleScreen + GetParam().shown);
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Menu, ProgramLeavingAtTheMenu,
    ::testing::Values(MenuInTerminal{"quit", "2\n", Ending::exitStatus(0), "2\n"},
                      MenuInTerminal{"invalidChoice", "x\n", Ending::exitStatus(255),
                                     "x\n" + invalidChoice}),
    [](const ::testing::TestParamInfo<MenuInTerminal>& info) {
        return std::string(info.param.name);
    });

struct Interruption {
    const char* name;
    std::string typed;  // a key that makes the terminal send a signal, or nothing
    int sent;           // a signal sent to the program, or 0
    int signal;         // the signal the program must die of
};

void PrintTo(const Interruption& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramInterrupted : public ProgramInATerminal, public ::testing::WithParamInterface<Interruption> {};

TEST_P(ProgramInterrupted, DiesOfTheSignalAndLeavesTheTerminalAsItWas)
{
    const Interruption& interruption = GetParam();
    ASSERT_NE(game.settings(), game.originalSettings()) << "play should change the terminal";
    if (!interruption.typed.empty()) {
        game.type(interruption.typed);
    }
    if (interruption.sent != 0) {
        game.signal(interruption.sent);
    }
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(interruption.signal));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProgramInterrupted,
    ::testing::Values(Interruption{"ctrlC", "\x03", 0, SIGINT},
                      Interruption{"ctrlBackslash", "\x1c", 0, SIGQUIT},
                      Interruption{"terminate", "", SIGTERM, SIGTERM},
                      Interruption{"hangUp", "", SIGHUP, SIGHUP},
                      Interruption{"brokenPipe", "", SIGPIPE, SIGPIPE}),
    [](const ::testing::TestParamInfo<Interruption>& info) {
        return std::string(info.param.name);
    });

// Killed while a board is being drawn: the terminal must not be left holding
// the redraw back, or it would show nothing more, not even the shell's prompt,
// and no half board may reach it. The terminal holds back the program's
// output, so the program is caught writing the board of its key; it is
// killed there.
TEST_F(ProgramInATerminal, KilledInTheMiddleOfARedrawLeavesNothingHeldBack)
{
    game.holdOutput();
    game.type("a");
    const Activity drawing =
        game.waitForActivity({Activity::Kind::writing, Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(drawing.writingStandardOutput()) << "the program is " << drawing;
    game.signal(SIGTERM);
    game.releaseOutput();
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
    const std::string screen = game.screen();
    EXPECT_FALSE(leftHeld(screen)) << visible(screen.substr(screen.size() - 400));
    EXPECT_TRUE(everyScreenWhole(game.frames()));
}

// Plays a game in a terminal on to the top-out. Each piece is pushed down
// with a burst of 's' keys and left for gravity to lock. The bursts are typed
// while the terminal holds back the program's output, so the program is stuck
// drawing the board of a gravity step and cannot read them yet; at the top-out
// that is the final board, and the keys are still unread when the game-over
// screen comes. Returns once play is over: the program asks for the answer,
// or has ended.
void playToTheTopOut(TerminalSession& game)
{
    const std::string burst(20, 's');  // more than any piece can fall
    const Deadline gameOver = within(wholeGame);
    int heldSteps = 0;
    for (;;) {
        // Waiting in poll: every key read, nothing to do until the next gravity step.
        Activity now = game.waitForActivity({Activity::Kind::waiting, Activity::Kind::reading},
                                            gameOver);
        if (now.kind != Activity::Kind::waiting) {
            break;
        }
        game.holdOutput();
        now = game.waitForActivity({Activity::Kind::writing, Activity::Kind::reading}, gameOver);
        if (now.writingStandardOutput()) {
            ++heldSteps;
            game.type(burst);
            ASSERT_TRUE(game.waitForUnreadInput(burst.size(), within(promptly)));
        }
        game.releaseOutput();
        if (!now.writingStandardOutput()) {
            break;
        }
    }
    EXPECT_GT(heldSteps, 0);
}

// A whole game in a terminal, ending with keys still unread when the
// game-over screen asks for an answer. They must not answer it.
TEST(ProgramFinishingAGameInATerminal, DropsUnreadKeysWaitsForTheAnswerAndRestoresTheTerminal)
{
    TerminalSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    const Written afterTheFirstBoard = game.written();
    ASSERT_NO_FATAL_FAILURE(playToTheTopOut(game));

    const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(asking.readingStandardInput())
        << "the program should wait for an answer at the game-over screen, but it is " << asking
        << "; the terminal shows:\n"
        << visible(game.screen());
    const Written atTheEnd = game.written();
    // Back to line input and echo before the question is asked.
    EXPECT_EQ(game.settings(), game.originalSettings());

    game.type("x\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_EQ(game.settings(), game.originalSettings());

    // All the output is in once the program has ended. The last screen is the
    // banner, with the answer echoed under it.
    EXPECT_EQ(redrawFault(game.screen()), "") << visible(game.screen());
    const std::vector<std::string> frames = game.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), gameOverScreen + "x\n");
    std::vector<Board> boards;
    EXPECT_TRUE(boardsOf(frames, boards));
    // One write for each board; the last one carries the game-over screen too.
    EXPECT_TRUE(oneWritePerRedraw(afterTheFirstBoard, atTheEnd, lastBoardBytes));
}

// ---- A typed line belongs to the game --------------------------------------------------------------
//
// Whatever the program reads of a line typed at the menu or at the game-over
// prompt, it reads all of it, up to the 4095 bytes and line end that the
// terminal keeps. No rest of it stays in the terminal, where play would take
// it for keys, or the shell, once the game has ended, for a command. A line
// typed after it is the shell's, and stays.

struct TypedLine {
    const char* name;
    std::string menuLine;    // with its line end
    bool plays;              // the menu line starts a game
    std::string answerLine;  // typed at the game-over prompt; none when the menu line answers it
    std::string after;       // typed with the last line the program reads, for the shell
    Ending ending;
};

void PrintTo(const TypedLine& c, std::ostream* out)
{
    *out << c.name;
}

// A menu choice, a blank, then 'a' held down: `bytes` bytes and the line end.
std::string choiceThenHeldKey(char choice, int bytes)
{
    return choice + std::string(" ") + repeated("a", bytes - 2) + "\n";
}

const std::string nextCommand = "date\n";

class ProgramGivenALongTypedLine : public ::testing::TestWithParam<TypedLine> {};

TEST_P(ProgramGivenALongTypedLine, ReadsItWholeAndLeavesTheShellOnlyTheLinesAfterIt)
{
    const TypedLine& typed = GetParam();
    TerminalSession game;
    ASSERT_TRUE(game.waitForText("Choose >> ", within(promptly))) << visible(game.screen());
    if (!typed.plays) {
        game.type(typed.menuLine + typed.after);
    } else {
        FirstPiece piece(game);
        game.type(typed.menuLine);
        ASSERT_TRUE(piece.waitForDeal());
        // An 'a' of the menu line taken as a key would move the piece before
        // gravity does.
        ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
        ASSERT_NO_FATAL_FAILURE(playToTheTopOut(game));
        if (!typed.answerLine.empty()) {
            const Activity asking =
                game.waitForActivity({Activity::Kind::reading}, within(promptly));
            ASSERT_TRUE(asking.readingStandardInput()) << "at the game-over prompt the program is "
                                                       << asking;
            game.type(typed.answerLine + typed.after);
        }
    }
    // A menu line that answers the prompt ends the game with nothing more typed.
    EXPECT_EQ(game.waitForEnd(within(promptly)), typed.ending);

    // The line typed after may still be on its way to the terminal's queue.
    EXPECT_TRUE(game.waitForUnreadInput(typed.after.size(), within(promptly)));
    EXPECT_EQ(game.unreadInput(), typed.after.size());
    EXPECT_EQ(game.settings(), game.originalSettings());
    if (typed.plays) {
        const std::vector<std::string> frames = game.frames();
        ASSERT_FALSE(frames.empty());
        if (typed.answerLine.empty()) {
            EXPECT_EQ(frames.back(), gameOverScreen) << "the game waited for an answer";
        } else {
            EXPECT_EQ(frames.back().substr(0, gameOverScreen.size()), gameOverScreen);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    TypedLines, ProgramGivenALongTypedLine,
    ::testing::Values(
        TypedLine{"quitOf1100Bytes", choiceThenHeldKey('2', 1100), false, "", nextCommand,
                  Ending::exitStatus(0)},
        TypedLine{"quitOf4000Bytes", choiceThenHeldKey('2', 4000), false, "", nextCommand,
                  Ending::exitStatus(0)},
        TypedLine{"quitAsLongAsTheTerminalKeeps", choiceThenHeldKey('2', 4095), false, "",
                  nextCommand, Ending::exitStatus(0)},
        TypedLine{"refusedOf1100Bytes", choiceThenHeldKey('0', 1100), false, "", nextCommand,
                  Ending::exitStatus(255)},
        TypedLine{"refusedOf4000Bytes", choiceThenHeldKey('0', 4000), false, "", nextCommand,
                  Ending::exitStatus(255)},
        TypedLine{"playOf1100Bytes", choiceThenHeldKey('1', 1100), true, "", "",
                  Ending::exitStatus(0)},
        TypedLine{"playOf4000Bytes", choiceThenHeldKey('1', 4000), true, "", "",
                  Ending::exitStatus(0)},
        TypedLine{"answerOf1100Bytes", "1\n", true, repeated("q", 1100) + "\n", nextCommand,
                  Ending::exitStatus(0)}),
    [](const ::testing::TestParamInfo<TypedLine>& info) { return std::string(info.param.name); });

// ---- Stopped with Ctrl-Z, as a job of a shell -------------------------------------------------------

bool inKeyMode(const TerminalSettings& settings)
{
    return !settings.hasLocal(ICANON) && !settings.hasLocal(ECHO);
}

// The game as a job of a shell, stopped with Ctrl-Z during play. The shell
// then reads lines from the terminal again, so it must find the terminal's
// settings as they were before the game; the shell here leaves them as it
// finds them, as some do.
class ProgramSuspended : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(piece.chooseToPlay());
        playSettings = game.settings();
        ASSERT_TRUE(inKeyMode(playSettings)) << playSettings;

        // Ctrl-Z also throws away output that the terminal has not passed on
        // yet; it is typed while the game waits for its next gravity step,
        // with the board it drew last already read.
        const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
        ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
        game.type("\x1a");
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
        EXPECT_EQ(game.settings(), game.originalSettings());
    }

    // After fg: key mode again, just as before the stop, and play goes on
    // with the same piece. The boards that follow are whole and show it where
    // it stood or a row lower, and a key moves it.
    void playsOnInTheForeground(std::string_view key, Move move)
    {
        ASSERT_TRUE(game.waitForSettings(inKeyMode, within(promptly)))
            << "the terminal kept " << game.settings();
        EXPECT_EQ(game.settings(), playSettings);
        ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
        EXPECT_TRUE(piece.press(key, {move})) << "the piece was shape " << piece.shape();
    }

    void terminate()
    {
        game.signal(SIGTERM);
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
        EXPECT_EQ(game.settings(), game.originalSettings());
    }

    JobControlSession game;
    FirstPiece piece{game};
    TerminalSettings playSettings;
};

TEST_F(ProgramSuspended, HandsTheTerminalBackAndTakesKeyModeAgainOnFg)
{
    // Stopped for longer than the wait for a gravity step: on fg that wait
    // starts again, and the next step comes about a second after the resume,
    // not at once. The time is taken before fg is sent and the game resumes
    // later, so a board within half a second of it is a fault however slow
    // the machine.
    std::this_thread::sleep_for(1200ms);
    const std::size_t screensBeforeFg = game.frames().size();
    piece.resuming();
    const auto fgSent = Clock::now();
    game.foreground();
    // When a new screen was first seen; it had arrived by then.
    std::optional<Clock::duration> drawnAfter;
    game.waitUntil(
        [&](std::string_view screen) {
            if (!drawnAfter && framesOf(screen).size() > screensBeforeFg) {
                drawnAfter = Clock::now() - fgSent;
            }
            return drawnAfter.has_value();
        },
        fgSent + 500ms);
    if (drawnAfter) {
        EXPECT_GE(*drawnAfter, 500ms)
            << "a board began "
            << std::chrono::duration_cast<std::chrono::milliseconds>(*drawnAfter).count()
            << " ms after fg was sent";
    }
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    ASSERT_NO_FATAL_FAILURE(playsOnInTheForeground("a", Move::left));
    terminate();
}

TEST_F(ProgramSuspended, PlaysOnInTheBackgroundWithoutTouchingTheTerminalUntilFg)
{
    // With TOSTOP set, drawing from the background would stop the game.
    ASSERT_FALSE(game.originalSettings().hasLocal(TOSTOP)) << game.originalSettings();
    piece.resuming();
    game.background();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    // Once two gravity steps are drawn, whatever the game did to the terminal
    // on being continued is there to see. Had it tried to change the settings
    // from the background, SIGTTOU would have stopped it, and it would not
    // have drawn them.
    ASSERT_TRUE(piece.waitForGravity(2, within(promptly)))
        << "the shell saw: " << game.waitForEvent(Clock::now());
    EXPECT_EQ(game.settings(), game.originalSettings());

    // The game is running, so waitpid() has nothing to report of this
    // SIGCONT: the settings tell when it has arrived.
    piece.resuming();
    game.foreground();
    ASSERT_NO_FATAL_FAILURE(playsOnInTheForeground("d", Move::right));
    terminate();
}

// Ctrl-Z while a board is being drawn: the shell's prompt must show while the
// game is stopped, so the terminal must not be left holding the redraw back;
// and after fg the board goes out whole. The terminal holds back the
// program's output, so the program is caught writing the board of its key
// when Ctrl-Z comes.
TEST(ProgramSuspendedWhileDrawing, LeavesNothingHeldBackWhileStoppedAndDrawsTheBoardWholeOnFg)
{
    JobControlSession game;
    FirstPiece piece{game};
    ASSERT_TRUE(piece.chooseToPlay());
    // Ctrl-Z also throws away output that the terminal has not passed on yet;
    // the board drawn last is read before the terminal holds the next one.
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
    game.holdOutput();
    game.type("d");
    const Activity drawing =
        game.waitForActivity({Activity::Kind::writing, Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(drawing.writingStandardOutput()) << "the program is " << drawing;
    game.type("\x1a");
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    game.releaseOutput();
    std::this_thread::sleep_for(20ms);  // for the terminal to pass on all it was given
    const std::string screen = game.screen();
    EXPECT_FALSE(leftHeld(screen)) << visible(screen.substr(screen.size() - 400));
    EXPECT_TRUE(everyScreenWhole(game.frames()));
    EXPECT_EQ(game.settings(), game.originalSettings());

    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    EXPECT_TRUE(piece.press("", {Move::right})) << "the piece was shape " << piece.shape();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_FALSE(leftHeld(game.screen()));
}

// ---- Hostile input ---------------------------------------------------------------------------------
//
// Whatever standard input holds, the menu refuses a choice or takes it, and
// the game-over prompt waits or ends, as for any other text; and no byte typed
// during play does anything but the four keys of the game.

std::string mebibyteOf(std::string_view text)
{
    return repeated(text, (1 << 20) / static_cast<int>(text.size()));
}

// Files rather than pipes for the largest inputs, which a pipe cannot hold
// before the program starts reading.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, ProgramMenu,
    ::testing::Values(
        MenuCase{"nulByte", StandardInput::ending(std::string("\0\n", 2)), Ending::exitStatus(255),
                 invalidChoice, false},
        MenuCase{"nulBeforeTheChoice", StandardInput::ending(std::string("\0" "1\n", 3)),
                 Ending::exitStatus(255), invalidChoice, false},
        // Not white space: it is left on the line, and answers the prompt at the end.
        MenuCase{"nulAfterTheChoice", StandardInput::ending(std::string("1\0\n", 3)),
                 Ending::exitStatus(0), "", true},
        MenuCase{"invalidUtf8", StandardInput::ending("\xff\xfe\n"), Ending::exitStatus(255),
                 invalidChoice, false},
        MenuCase{"loneContinuationByte", StandardInput::ending("\x80" "1\n"),
                 Ending::exitStatus(255), invalidChoice, false},
        MenuCase{"truncatedSequenceAfterTheChoice", StandardInput::ending("1\xe2\x82\n"),
                 Ending::exitStatus(0), "", true},
        MenuCase{"mebibyteOfDigits", StandardInput::file("1" + mebibyteOf("0") + "\n"),
                 Ending::exitStatus(255), invalidChoice, false},
        MenuCase{"mebibyteOfLetters", StandardInput::file(mebibyteOf("x") + "\n"),
                 Ending::exitStatus(255), invalidChoice, false},
        MenuCase{"mebibyteOfBlanksThenTwo", StandardInput::file(mebibyteOf(" ") + "2\n"),
                 Ending::exitStatus(0), "", false},
        MenuCase{"mebibyteOfEmptyLinesThenOne", StandardInput::file(mebibyteOf("\n") + "1\n"),
                 Ending::exitStatus(0), "", true},
        MenuCase{"mebibyteAfterTheChoice", StandardInput::file("1" + mebibyteOf("x") + "\n"),
                 Ending::exitStatus(0), "", true},
        MenuCase{"twoWithoutLineBreak", StandardInput::ending("2"), Ending::exitStatus(0), "",
                 false},
        MenuCase{"letterWithoutLineBreak", StandardInput::ending("x"), Ending::exitStatus(255),
                 invalidChoice, false},
        MenuCase{"onlyWhiteSpace", StandardInput::ending("\n \t\r\v\f\n"), Ending::exitStatus(255),
                 invalidChoice, false},
        // After "1", the rest answers the game-over prompt.
        MenuCase{"nulAtTheGameOverPrompt", StandardInput::ending(std::string("1\n\0\n", 4)),
                 Ending::exitStatus(0), "", true},
        MenuCase{"invalidUtf8AtTheGameOverPrompt", StandardInput::ending("1\n\xff\n"),
                 Ending::exitStatus(0), "", true},
        MenuCase{"mebibyteLineAtTheGameOverPrompt",
                 StandardInput::file("1\n" + mebibyteOf("x") + "\n"), Ending::exitStatus(0), "",
                 true},
        MenuCase{"mebibyteOfBlanksAtTheGameOverPrompt",
                 StandardInput::file("1\n" + mebibyteOf(" ") + "\n"), Ending::exitStatus(0), "",
                 true},
        MenuCase{"answerWithoutLineBreak", StandardInput::ending("1\nx"), Ending::exitStatus(0),
                 "", true}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// Blanks alone never answer the prompt, however they are laid out.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, ProgramWithoutTerminal,
    ::testing::Values(GameEnd{"blanksWithoutLineBreak", StandardInput::keptOpen("1\n   "), true},
                      GameEnd{"everyKindOfWhiteSpace", StandardInput::keptOpen("1\n\t\r\v\f\n"),
                              true}),
    [](const ::testing::TestParamInfo<GameEnd>& info) { return std::string(info.param.name); });

struct UnfinishedChoice {
    const char* name;
    std::string bytes;  // on standard input, which stays open
    Ending ending;      // once it ends
    std::string error;
};

void PrintTo(const UnfinishedChoice& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramMenuWaiting : public ::testing::TestWithParam<UnfinishedChoice> {};

TEST_P(ProgramMenuWaiting, UntilStandardInputEnds)
{
    const UnfinishedChoice& choice = GetParam();
    DetachedRun run(StandardInput::keptOpen(choice.bytes));
    ASSERT_TRUE(run.waitForOutput("Choose >> ", within(promptly))) << visible(run.standardOutput());
    const Activity waiting = run.waitForActivity({Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(waiting.readingStandardInput()) << "the program is " << waiting;

    run.endInput();
    EXPECT_EQ(run.waitForEnd(within(promptly)), choice.ending);
    EXPECT_EQ(run.standardOutput(), titleScreen);
    EXPECT_EQ(run.standardError(), choice.error);
}

// A number is not over until a byte that is not a digit, or the end, follows it.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, ProgramMenuWaiting,
    ::testing::Values(UnfinishedChoice{"nothing", "", Ending::exitStatus(255), invalidChoice},
                      UnfinishedChoice{"emptyLines", "\n\n  \n", Ending::exitStatus(255),
                                       invalidChoice},
                      UnfinishedChoice{"twoWithoutLineBreak", "2", Ending::exitStatus(0), ""},
                      UnfinishedChoice{"signWithoutDigits", "-", Ending::exitStatus(255),
                                       invalidChoice}),
    [](const ::testing::TestParamInfo<UnfinishedChoice>& info) {
        return std::string(info.param.name);
    });

// Typed at the terminal, which echoes them (a NUL as "^@"). End of input is
// Ctrl-D: after "2", the first hands the program the "2" without a line
// break, and the second ends the input.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, ProgramLeavingAtTheMenu,
    ::testing::Values(MenuInTerminal{"nulByte", std::string("\0\n", 2), Ending::exitStatus(255),
                                     "^@\n" + invalidChoice},
                      MenuInTerminal{"invalidUtf8", "\xff\xfe\n", Ending::exitStatus(255),
                                     "\xff\xfe\n" + invalidChoice},
                      MenuInTerminal{"twoWithoutLineBreak", "2\x04\x04", Ending::exitStatus(0),
                                     "2"},
                      MenuInTerminal{"endOfInput", "\x04", Ending::exitStatus(255), invalidChoice}),
    [](const ::testing::TestParamInfo<MenuInTerminal>& info) {
        return std::string(info.param.name);
    });

struct LongLine {
    const char* name;
    std::string line;
};

void PrintTo(const LongLine& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramGivenALongLine : public ::testing::TestWithParam<LongLine> {};

// The terminal keeps only the first 4095 bytes of a line; the rest is echoed
// and dropped. Either way it is no choice, and none of it is left for the
// shell.
TEST_P(ProgramGivenALongLine, RefusesItAndLeavesTheTerminalAsItWas)
{
    TerminalSession game;
    ASSERT_TRUE(game.waitForText("Choose >> ", within(promptly))) << visible(game.screen());
    game.type(GetParam().line + "\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(255));
    const std::string screen = game.screen();
    ASSERT_EQ(screen.substr(0, titleScreen.size()), titleScreen);
    // The terminal may echo the end of so long a line after the message, or
    // lose some of it, on a busy machine; the message itself is there whole.
    EXPECT_NE(screen.find("Choose 1~2", titleScreen.size()), std::string::npos)
        << visible(screen.substr(screen.size() - 80));
    EXPECT_EQ(game.unreadInput(), 0U);
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(HostileInput, ProgramGivenALongLine,
                         ::testing::Values(LongLine{"mebibyteOfLetters", mebibyteOf("x")},
                                           LongLine{"mebibyteOfDigits", "1" + mebibyteOf("0")},
                                           LongLine{"mebibyteOfInvalidUtf8", mebibyteOf("\xff")}),
                         [](const ::testing::TestParamInfo<LongLine>& info) {
                             return std::string(info.param.name);
                         });

// ---- Every byte during play ----

enum class Order { ascending, descending, shuffled };

struct KeyBytes {
    const char* name;
    Order order;
};

void PrintTo(const KeyBytes& c, std::ostream* out)
{
    *out << c.name;
}

// Every byte but the game's four keys and the keys with which the terminal
// sends a signal (read from its settings), in the given order.
std::string bytesThatDoNothing(const TerminalSettings& terminal, Order order)
{
    const std::set<unsigned char> excluded = {'a', 'd', 's', ' ', terminal.value.c_cc[VINTR],
                                              terminal.value.c_cc[VQUIT],
                                              terminal.value.c_cc[VSUSP]};
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte) {
        if (excluded.count(static_cast<unsigned char>(byte)) == 0) {
            bytes += static_cast<char>(byte);
        }
    }
    if (order == Order::descending) {
        std::reverse(bytes.begin(), bytes.end());
    } else if (order == Order::shuffled) {
        std::mt19937 shuffle(20260101);  // the same order on every run
        std::shuffle(bytes.begin(), bytes.end(), shuffle);
    }
    return bytes;
}

class ProgramGivenEveryByte : public ProgramInATerminal,
                              public ::testing::WithParamInterface<KeyBytes> {};

TEST_P(ProgramGivenEveryByte, IgnoresAllButTheGameKeysAndPlaysOn)
{
    const TerminalSettings playSettings = game.settings();
    const std::string bytes = bytesThatDoNothing(playSettings, GetParam().order);
    ASSERT_EQ(bytes.size(), 256U - 7U) << "the signal keys should be three other bytes";

    // The boards up to the closing moves may show gravity steps and nothing
    // else: a byte that moved or turned the piece would show a board that
    // cannot be accounted for. A byte that pushed it down would look like a
    // gravity step; typed ten times, it would show more of them than gravity
    // can make: one a second, plus one that may be due at once and one that a
    // schedule running late on a busy machine may still owe.
    const auto typed = Clock::now();
    ASSERT_TRUE(piece.press(repeated(bytes, 10) + "da", {Move::right, Move::left}))
        << "the piece was shape " << piece.shape();
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(Clock::now() - typed);
    EXPECT_LE(piece.gravityInLastPress(), seconds.count() + 2);

    // Play goes on: gravity draws the next board, and keys still act.
    ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("a", {Move::left}));
    EXPECT_EQ(game.settings(), playSettings) << "the bytes changed the terminal's settings";

    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
    EXPECT_FALSE(leftHeld(game.screen())) << "the terminal was left holding a redraw back";
}

INSTANTIATE_TEST_SUITE_P(HostileInput, ProgramGivenEveryByte,
                         ::testing::Values(KeyBytes{"ascending", Order::ascending},
                                           KeyBytes{"descending", Order::descending},
                                           KeyBytes{"shuffled", Order::shuffled}),
                         [](const ::testing::TestParamInfo<KeyBytes>& info) {
                             return std::string(info.param.name);
                         });

// ---- Standard output a pipe ----------------------------------------------------------------

// As "giravo | tee log": the keys come from the terminal, the screens go into
// the pipe. Play has begun once the first board is through it.
class ProgramWithOutputToAPipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game.waitForPipedOutput("Choose >> ", within(promptly)))
            << visible(game.pipedOutput());
        game.type("1\n");
        ASSERT_TRUE(game.waitForPipedOutput(helpLine, within(promptly)))
            << visible(game.pipedOutput());
    }

    TerminalSession game{std::nullopt, StandardOutput::pipe};
};

// Each board in one write, so that the reader never finds one in pieces.
TEST_F(ProgramWithOutputToAPipe, SendsEachBoardInOneWrite)
{
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    const Written before = game.written();

    // From the dealing place, left and right in turn always fit: ten boards,
    // and gravity's, if a step comes meanwhile.
    game.type(repeated("ad", 5));
    ASSERT_TRUE(game.waitForPipedOutput(
        [](std::string_view output) {
            std::size_t boards = 0;
            for (std::size_t at = output.find(helpLine); at != output.npos;
                 at = output.find(helpLine, at + 1)) {
                ++boards;
            }
            return boards >= 11;
        },
        within(promptly)))
        << visible(game.pipedOutput());
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    EXPECT_TRUE(oneWritePerRedraw(before, game.written(), boardBytes));
}

// As "giravo | head": the reader goes away during play, and the next board
// drawn meets a pipe with no reader. The program dies of SIGPIPE, with the
// terminal it took its keys from given back first.
TEST_F(ProgramWithOutputToAPipe, DiesOfSigpipeWhenThePipeClosesAndLeavesTheTerminalAsItWas)
{
    ASSERT_TRUE(game.waitForSettings(
        [&](const TerminalSettings& now) { return now != game.originalSettings(); },
        within(promptly)))
        << "play should change the terminal";

    game.closePipedOutput();
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGPIPE));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

} // namespace
