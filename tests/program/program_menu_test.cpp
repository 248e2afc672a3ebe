// The real giravo binary's menu and the flow of a game, as a player meets
// them: the title, the choices the menu takes or refuses, whole games played
// by gravity when there is no terminal, and a game in a terminal on to the
// game-over screen and its answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/preloaded_libraries/faster_clock.h"
#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/detached_run.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"

namespace {

using namespace giravo_test;

// ---- The title and the menu, with no terminal ----------------------------------------------------

TEST(ProgramTitle, IsShownWhileTheProgramWaitsForAChoice)
{
    DetachedRun run(StandardInput::keptOpen(""));
    // The prompt is out while the program sits waiting for the answer.
    ASSERT_TRUE(run.waitForOutput(menuPrompt, within(promptly))) << visible(run.standardOutput());
    const Activity waiting = run.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(waiting.readingStandardInput()) << "the program is " << waiting;

    run.send("2\n");
    EXPECT_EQ(run.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_EQ(run.standardOutput(), titleScreen);
    EXPECT_EQ(run.standardError(), "");
}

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
        MenuCase{"zero", StandardInput::ending("0\n"), Ending::exitStatus(255), std::string(invalidChoice), false},
        MenuCase{"four", StandardInput::ending("4\n"), Ending::exitStatus(255), std::string(invalidChoice), false},
        MenuCase{"minusOne", StandardInput::ending("-1\n"), Ending::exitStatus(255), std::string(invalidChoice),
                 false},
        MenuCase{"letter", StandardInput::ending("x\n"), Ending::exitStatus(255), std::string(invalidChoice),
                 false},
        MenuCase{"emptyInput", StandardInput::ending(""), Ending::exitStatus(255), std::string(invalidChoice),
                 false},
        MenuCase{"noStandardInput", StandardInput::none(), Ending::exitStatus(255), std::string(invalidChoice),
                 false},
        MenuCase{"onePlusTwoToThe32", StandardInput::ending("4294967297\n"), Ending::exitStatus(255),
                 std::string(invalidChoice), false},
        MenuCase{"leadingBlanks", StandardInput::ending("  1\n"), Ending::exitStatus(0), "", true},
        MenuCase{"plusSign", StandardInput::ending("+1\n"), Ending::exitStatus(0), "", true},
        MenuCase{"leadingZero", StandardInput::ending("01\n"), Ending::exitStatus(0), "", true},
        MenuCase{"trailingLetter", StandardInput::ending("1x\n"), Ending::exitStatus(0), "", true},
        MenuCase{"afterEmptyLines", StandardInput::ending("\n\n1\n"), Ending::exitStatus(0), "",
                 true},
        MenuCase{"withoutLineBreak", StandardInput::ending("1"), Ending::exitStatus(0), "", true}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// ---- Whole games with no terminal ----------------------------------------------------------------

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

// ---- Leaving at the menu: the terminal comes back as it was ---------------------------------

TEST_P(ProgramLeavingAtTheMenu, LeavesTheTerminalAsItWas)
{
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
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
                                     "x\n" + std::string(invalidChoice)}),
    [](const ::testing::TestParamInfo<MenuInTerminal>& info) {
        return std::string(info.param.name);
    });

// ---- A whole game in a terminal ----------------------------------------------------------------------

// A whole game in a terminal, ending with keys still unread when the
// game-over screen asks for an answer. They must not answer it. Played on the
// faster clock: its gravity is needed, not its pace.
TEST(ProgramFinishingAGameInATerminal, DropsUnreadKeysWaitsForTheAnswerAndRestoresTheTerminal)
{
    const LibraryPreloaded fasterClock{GIRAVO_FASTER_CLOCK};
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
    EXPECT_EQ(frames.back(), std::string(gameOverScreen) + "x\n");
    std::vector<Board> boards;
    EXPECT_TRUE(boardsOf(frames, boards));
    // One write for each board; the last one carries the game-over screen too.
    EXPECT_TRUE(oneWritePerRedraw(afterTheFirstBoard, atTheEnd, boardBytesToTheTerminal,
                                  lastBoardBytesToTheTerminal));
    // The program writes the "\r" of each line end itself during play, and
    // the terminal receives the bytes it always has.
    EXPECT_TRUE(lineEndsAsAlways(game.received()));
}

} // namespace
