// The real giravo binary's standard output a pipe, as in "giravo | tee log"
// and "giravo | head": each board whole in one write, and the end of the
// reader's interest ends the game.
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <optional>
#include <string_view>

#include "support/program_screens.h"
#include "support/terminal_session.h"

namespace {

using namespace giravo_test;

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
    EXPECT_TRUE(oneWritePerRedraw(before, game.written(), boardBytes, boardBytes));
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

// A signal that comes once the reader has gone ends the game by itself, not by
// SIGPIPE from the end mark written on the way out: the shell must see the
// true cause. It comes while the game waits for gravity, so no board has been
// written to the closed pipe yet.
TEST_F(ProgramWithOutputToAPipe, DiesOfTheSignalSentAfterThePipeClosed)
{
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    game.closePipedOutput();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

} // namespace
