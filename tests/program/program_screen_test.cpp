// The real giravo binary's screen in a terminal, as the player sees it: each
// board drawn over the last in place, on the alternate screen, which every way
// out and every stop leaves, giving the shell its screen back as it was, and
// which a continue takes again, drawing the game's screen again at once. What
// the terminal receives is read through a model of the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/preloaded_libraries/faster_clock.h"
#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"
#include "support/screens/program_stages.h"
#include "support/screens/rendered_screens.h"
#include "support/screens/terminal_model.h"

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

std::size_t occurrences(std::string_view text, std::string_view part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// ---- Each board drawn over the last --------------------------------------------------

// Another program writes over the game's screen while the game waits for its
// next step: beside the well's top row, across a row of the well, across the
// empty row under it, beside the help line and across the row below it.
// (Not across the help line itself: the cells its tabs skip are blank on
// every board, and erased only where the screen before was not a board.)
// Where another program puts the cursor before it writes: row and column
// counted from 1.
std::string cursorTo(int row, int column)
{
    return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The empty row under the well, and the row below the help line.
constexpr int emptyRow = boardRows + 1;
constexpr int rowBelowTheHelpLine = helpLineRow + 1;

void writeOverTheBoard(TerminalSession& game)
{
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    const std::string text =
        cursorTo(1, 20) + "A message from another program" + cursorTo(6, 1) +
        std::string(startingColumns, 'X') + cursorTo(emptyRow, 1) + std::string(startingColumns, 'Y') +
        cursorTo(helpLineRow, columnsNeeded + 1) + std::string(startingColumns - columnsNeeded, 'Y') +
        cursorTo(rowBelowTheHelpLine, 1) + std::string(startingColumns, 'Z');
    game.writeFromAnotherProgram(text);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.find(text) != received.npos; },
        within(promptly)));
    const std::string received = game.received();
    const TerminalModel written = shownAfter(received.substr(0, received.find(text) + text.size()));
    ASSERT_EQ(written.line(5), std::string(startingColumns, 'X')) << pictureOf(written);
}

// Keys flow at about 30 a second, moving, turning and pushing down each piece,
// from the first board to the top-out. Looked at after every byte that ends a
// line, as a terminal that paints while a board is still coming in shows it,
// the well is never blank or half-drawn; and once a board is drawn, the screen
// shows that board alone, whatever an earlier screen or another program left.
// The game runs on the faster clock, its gravity locking the pieces sooner.
TEST(ProgramDrawingInPlace, KeepsTheWellWholeAtEveryLineEndAndLeavesNothingBesideTheBoard)
{
    const LibraryPreloaded fasterClock{GIRAVO_FASTER_CLOCK};
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.type("1\n");
    const std::string keys = "as dsas sd sss";
    bool overwritten = false;
    const Deadline gameOver = within(wholeGame);
    for (std::size_t typed = 0; game.screen().find(gameOverScreen) == std::string::npos &&
                                Clock::now() < gameOver;
         ++typed) {
        if (!overwritten && boardsIn(game.screen()) >= 20) {
            ASSERT_NO_FATAL_FAILURE(writeOverTheBoard(game));
            overwritten = true;
        }
        game.type(keys.substr(typed % keys.size(), 1));
        std::this_thread::sleep_for(33ms);
    }
    ASSERT_TRUE(overwritten);
    ASSERT_NE(game.screen().find(gameOverScreen), std::string::npos) << "the game never ended";
    game.type("x\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));

    EXPECT_GE(boardsIn(game.screen()), 50U) << "too short a game to show anything";
    TerminalModel screen(startingRows, startingColumns);
    EXPECT_TRUE(everyBoardDrawnInPlace(game.received(), screen));
    EXPECT_EQ(screen.notUnderstood(), std::vector<std::string>{});
}

// Another program writes across the rows under the title, where the help
// line's tabs skip cells, and puts the cursor back. The first board, drawn
// where the screen was not a board, erases all under its well before the
// help line: it shows alone.
TEST(ProgramDrawingInPlace, ErasesTheCellsTheHelpLineSkipsOnTheFirstBoard)
{
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    const Position prompt = shownAfter(game.received()).cursor();
    std::string text;
    for (const int row : {emptyRow, helpLineRow, rowBelowTheHelpLine}) {
        text += cursorTo(row, 1) + std::string(startingColumns, 'Y');
    }
    text += cursorTo(prompt.row + 1, prompt.column + 1);
    game.writeFromAnotherProgram(text);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.find(text) != received.npos; },
        within(promptly)));
    FirstPiece piece(game);
    game.type("1\n");
    ASSERT_TRUE(piece.waitForDeal());
    const std::string received = game.received();
    const std::size_t firstBoardEnds = received.find(redrawEnds, received.find(boardStart));
    ASSERT_NE(firstBoardEnds, std::string::npos) << visible(received);
    const std::optional<Board> board = boardIn(game.frames()[1]);
    ASSERT_TRUE(board.has_value());
    EXPECT_TRUE(showsBoardAlone(shownAfter(received.substr(0, firstBoardEnds)), *board));
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
}

// Keys flow at about 30 a second. Looked at after every byte the
// terminal receives from the end of the first board on, as a terminal that
// paints at any moment shows it, the help line is on its row, whole: no
// board erases it to write it again.
TEST(ProgramDrawingInPlace, KeepsTheHelpLineShownAtEveryByteOfPlay)
{
    TerminalSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    for (const char key : std::string_view("as dsas sd sssa d")) {
        game.type(std::string(1, key));
        std::this_thread::sleep_for(33ms);
    }
    game.signal(SIGTERM);
    ASSERT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));

    const std::string received = game.received();
    const std::size_t firstBoardEnds = received.find(redrawEnds, received.find(boardStart));
    const std::size_t playEnds = received.find(leaveAlternateScreen, firstBoardEnds);
    ASSERT_NE(playEnds, std::string::npos) << visible(received);
    EXPECT_GE(boardsIn(game.screen()), 10U) << "too few boards to show anything";
    TerminalModel screen(startingRows, startingColumns);
    screen.feed(std::string_view(received).substr(0, firstBoardEnds));
    const std::string helpRow =
        helpLineShown + std::string(startingColumns - helpLineShown.size(), ' ');
    for (std::size_t at = firstBoardEnds; at < playEnds; ++at) {
        screen.feed(received[at]);
        if (screen.line(boardRows + 1) != helpRow) {
            ADD_FAILURE() << "after byte " << at << " of "
                          << visible(received.substr(at > 40 ? at - 40 : 0, 48))
                          << " the help line's row shows:\n"
                          << pictureOf(screen);
            break;
        }
    }
}

// ---- The smallest sizes ------------------------------------------------------------------

struct ScreenSize {
    const char* name;
    int columns;
    int rows;
};

void PrintTo(const ScreenSize& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramAtASmallSize : public ::testing::TestWithParam<ScreenSize> {};

// The help line ends in the board's 63rd column: on a terminal just as wide,
// the cursor stays on its last character with a wrap pending. Played at the
// smallest size the board takes, and one column or one row more, with keys
// flowing and another program writing once across the screen, below the help
// line and beside it where there is room: looked at through a terminal of
// that size, every board is drawn in place, and once drawn shows alone, with
// the help line whole and nothing below it. Each board goes out in one write
// of at most 440 bytes. The game runs on the faster clock: the boards fresh
// from gravity that the test waits for need its steps, not their pace.
TEST_P(ProgramAtASmallSize, ShowsTheHelpLineWholeAtTheEndOfEveryBoard)
{
    const ScreenSize size = GetParam();
    const LibraryPreloaded fasterClock{GIRAVO_FASTER_CLOCK};
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.resize(size.rows, size.columns);
    ASSERT_TRUE(game.waitUntilReceived(
        [](std::string_view received) { return received.ends_with(titleDrawnAgain()); },
        within(promptly)))
        << visible(game.received());
    game.type("1\n");
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    const Written afterTheFirstBoard = game.written();

    std::string text = cursorTo(1, 20) + "A message" + cursorTo(6, 1) + std::string(size.columns, 'X') +
                       cursorTo(emptyRow, 1) + std::string(size.columns, 'Y');
    if (size.columns > columnsNeeded) {
        text += cursorTo(helpLineRow, columnsNeeded + 1) + std::string(size.columns - columnsNeeded, 'Y');
    }
    if (size.rows > rowsNeeded) {
        text += cursorTo(rowBelowTheHelpLine, 1) + std::string(size.columns, 'Z');
    }
    const std::string_view keys = "as dsas sd sssa d";
    for (std::size_t typed = 0; typed < keys.size(); ++typed) {
        if (typed == keys.size() / 2) {
            ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
            game.writeFromAnotherProgram(text);
            ASSERT_TRUE(game.waitUntilReceived(
                [&](std::string_view received) { return received.find(text) != received.npos; },
                within(promptly)));
        }
        game.type(keys.substr(typed, 1));
        std::this_thread::sleep_for(33ms);
    }
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    const Written atTheEnd = game.written();
    game.signal(SIGTERM);
    ASSERT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));

    EXPECT_GE(boardsIn(game.screen()), 10U) << "too few boards to show anything";
    const std::size_t boardSize = boardBytesToTheTerminal - eraseBelow.size() +
                                  erasedAfterTheHelpLine(size.columns, size.rows).size();
    EXPECT_LE(boardSize, 440U);
    EXPECT_TRUE(oneWritePerRedraw(afterTheFirstBoard, atTheEnd, boardSize, boardSize));
    TerminalModel screen(size.rows, size.columns);
    EXPECT_TRUE(everyBoardDrawnInPlace(game.received(), screen));
    EXPECT_EQ(screen.notUnderstood(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ProgramAtASmallSize,
    ::testing::Values(ScreenSize{"justBigEnough", columnsNeeded, rowsNeeded},
                      ScreenSize{"justWideEnough", columnsNeeded, rowsNeeded + 1},
                      ScreenSize{"oneColumnWider", columnsNeeded + 1, rowsNeeded + 1}),
    [](const ::testing::TestParamInfo<ScreenSize>& info) { return std::string(info.param.name); });

// ---- Every way out ---------------------------------------------------------------------

struct WayOut {
    const char* name;
    Stage stage;
    std::string typed;  // what the player types there, or nothing
    int sent;           // a signal sent there, or 0
    Ending ending;
    std::string following;  // what the program writes once it has left the game's screen
};

void PrintTo(const WayOut& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramLeaving : public ::testing::TestWithParam<WayOut> {};

// The game starts with the shell's text on the screen. It takes the
// alternate screen before anything else, and leaves it once, with the cursor
// shown, before anything more of its own reaches the shell's screen: then the
// shell's screen is as it was, with only that added, and the next prompt goes
// on a line of its own. No scrollback is erased.
TEST_P(ProgramLeaving, GivesTheShellItsScreenBackAsItWasWithTheCursorShown)
{
    const WayOut& way = GetParam();
    // A game is played to its end, or to a board fresh from gravity, on the
    // faster clock, and held still in its first instant by a write() that
    // pauses there.
    std::optional<LibraryPreloaded> preloaded;
    if (way.stage == Stage::prompt || way.stage == Stage::play) {
        preloaded.emplace(GIRAVO_FASTER_CLOCK);
    } else if (way.stage == Stage::starting) {
        preloaded.emplace(GIRAVO_WRITE_PAUSED_ON_THE_ALTERNATE_SCREEN);
    }
    TerminalSession game(std::nullopt, StandardOutput::terminal, {.shownBefore = shellText});
    ASSERT_NO_FATAL_FAILURE(reach(game, way.stage));
    if (!way.typed.empty()) {
        game.type(way.typed);
    }
    if (way.sent != 0) {
        game.signal(way.sent);
    }
    EXPECT_EQ(game.waitForEnd(within(promptly)), way.ending);

    const std::string received = game.received();
    EXPECT_TRUE(received.starts_with(withCarriageReturns(shellText) + std::string(enterAlternateScreen)))
        << visible(received.substr(0, 200));
    EXPECT_EQ(occurrences(received, enterAlternateScreen), 1U);
    EXPECT_EQ(occurrences(received, leaveAlternateScreen), 1U);
    const std::string ending = std::string(leaveAlternateScreen) + withCarriageReturns(way.following);
    EXPECT_TRUE(received.ends_with(ending))
        << "the terminal received last: " << visible(received.substr(received.size() - std::min<std::size_t>(received.size(), 120)));
    EXPECT_EQ(received.find(eraseScrollback), std::string::npos);

    const TerminalModel screen = shownAfter(received);
    std::vector<std::string> lines = shellLines;
    if (!way.following.empty()) {
        lines.push_back(way.following.substr(0, way.following.find('\n')));
    }
    EXPECT_TRUE(showsTheShellsScreen(screen, lines));
    EXPECT_EQ(screen.notUnderstood(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ProgramLeaving,
    ::testing::Values(
        WayOut{"answerAtGameOver", Stage::prompt, "x\n", 0, Ending::exitStatus(0), ""},
        WayOut{"endOfInputAtGameOver", Stage::prompt, "\x04", 0, Ending::exitStatus(0), ""},
        WayOut{"quitWithTwo", Stage::menu, "2\n", 0, Ending::exitStatus(0), ""},
        WayOut{"quitWithThree", Stage::menu, "3\n", 0, Ending::exitStatus(0), ""},
        WayOut{"wrongChoice", Stage::menu, "9\n", 0, Ending::exitStatus(255), std::string(invalidChoice)},
        WayOut{"endOfInputAtTheMenu", Stage::menu, "\x04", 0, Ending::exitStatus(255),
               std::string(invalidChoice)},
        // Signals are sent rather than typed: a typed one is echoed as "^C",
        // and the echo may reach either screen, as the kernel schedules it.
        // A signal in the first instant, before anything is drawn, as a
        // player who starts the game by mistake may send one.
        WayOut{"terminatedAsItStarts", Stage::starting, "", SIGTERM, Ending::killedBy(SIGTERM), ""},
        WayOut{"interruptedAsItStarts", Stage::starting, "", SIGINT, Ending::killedBy(SIGINT), ""},
        WayOut{"hungUpAsItStarts", Stage::starting, "", SIGHUP, Ending::killedBy(SIGHUP), ""},
        WayOut{"terminatedAtTheMenu", Stage::menu, "", SIGTERM, Ending::killedBy(SIGTERM), ""},
        WayOut{"interruptedAtTheMenu", Stage::menu, "", SIGINT, Ending::killedBy(SIGINT), ""},
        WayOut{"terminatedDuringPlay", Stage::play, "", SIGTERM, Ending::killedBy(SIGTERM), ""},
        WayOut{"quitDuringPlay", Stage::play, "", SIGQUIT, Ending::killedBy(SIGQUIT), ""},
        WayOut{"hungUpDuringPlay", Stage::play, "", SIGHUP, Ending::killedBy(SIGHUP), ""}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// ---- Stopped and continued ---------------------------------------------------------------

// SIGSTOP, which no handler sees, then SIGCONT: the screen is drawn again as
// well. At the menu, a line typed in part before the stop is dropped with its
// echo: the choice typed whole after the continue starts the game.
TEST(ProgramStoppedBySigstop, DrawsItsScreenAgainOnContinueAndDropsALineTypedInPart)
{
    const WithTheFirstStepSoon firstStepSoon;
    TerminalSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    game.type("1");
    ASSERT_TRUE(game.waitUntilReceived(
        [](std::string_view received) { return received.ends_with(std::string(menuPrompt) + "1"); },
        within(promptly)));
    std::size_t before = game.received().size();
    game.signal(SIGSTOP);
    ASSERT_TRUE(game.waitForStop(within(promptly)));
    game.signal(SIGCONT);
    const std::string title = titleDrawnAgain();
    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= before + title.size(); },
        within(promptly));
    EXPECT_EQ(visible(game.received().substr(before)), visible(title));
    game.type("1\n");
    ASSERT_TRUE(startsToPlay(game, 2));

    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    const std::string board = drawnAnew(lastRedrawIn(game.received()));
    before = game.received().size();
    game.signal(SIGSTOP);
    ASSERT_TRUE(game.waitForStop(within(promptly)));
    game.signal(SIGCONT);
    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= before + board.size(); },
        within(promptly));
    EXPECT_EQ(visible(game.received().substr(before, board.size())), visible(board));
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
}

} // namespace
