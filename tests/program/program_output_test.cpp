// The real giravo binary's standard output a pipe, as in "giravo | tee log"
// and "giravo | head": each board whole in one write, and the end of the
// reader's interest ends the game. Output that cannot be written at all
// ends it too, and never passes for success.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/detached_run.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/starting_the_game.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"

namespace {

using namespace giravo_test;

// ---- Standard output a pipe ----------------------------------------------------------------

// As "giravo | tee log": the keys come from the terminal, the screens go into
// the pipe. Play has begun once the first board is through it.
class ProgramWithOutputToAPipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game.waitForPipedOutput(menuPrompt, within(promptly)))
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

// The same on the faster clock, for a test that waits for a board of
// gravity's but not for its pace.
class ProgramWithOutputToAPipeOnAFasterClock : private OnTheFasterClock,
                                               public ProgramWithOutputToAPipe {};

// As "giravo | head": the reader goes away during play, and the next board
// drawn, gravity's, meets a pipe with no reader. The program dies of SIGPIPE,
// with the terminal it took its keys from given back first.
TEST_F(ProgramWithOutputToAPipeOnAFasterClock, DiesOfSigpipeWhenThePipeClosesAndLeavesTheTerminalAsItWas)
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

// The same as a job of a shell, stopped with Ctrl-Z once the reader has gone
// but before the next board. The stop writes the end mark of a held screen on
// its way, and that write meets the pipe with no reader: it must fail rather
// than end the game by SIGPIPE, so that the game stops and the shell gets the
// terminal back. After fg, the game's next board meets the pipe, and that ends
// it. Ctrl-Z comes right after a gravity step, a second before the next.
TEST(ProgramSuspendedWithOutputToAClosedPipe, StopsAndAfterFgDiesOfSigpipeAtItsNextBoard)
{
    const WithTheFirstStepSoon firstStepSoon;
    JobControlSession game({.pipedStandardOutput = true});
    ASSERT_TRUE(game.waitForPipedOutput(menuPrompt, within(promptly))) << visible(game.pipedOutput());
    game.type("1\n");
    ASSERT_TRUE(game.waitForPipedOutput([](std::string_view output) { return boardsIn(output) >= 2; },
                                        within(promptly)))
        << visible(game.pipedOutput());
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    ASSERT_NE(game.settings(), game.originalSettings()) << "play should change the terminal";

    game.closePipedOutput();
    game.type("\x1a");
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    EXPECT_EQ(game.settings(), game.originalSettings());

    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGPIPE));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- Standard output another terminal -------------------------------------------------------

// As "giravo > /dev/pts/5": the keys come from the controlling terminal, the
// screens go to another one. Only the controlling terminal's line ends are
// left to the program during play, so this one turns each "\n" into "\r\n"
// itself, as it always has, and the program writes each board as it always
// has.
TEST(ProgramWithOutputToAnotherTerminal, LeavesItsLineEndsToThatTerminal)
{
    TerminalSession game(std::nullopt, StandardOutput::otherTerminal);
    ASSERT_TRUE(game.waitForPipedOutput(menuPrompt, within(promptly))) << visible(game.pipedOutput());
    game.type("1\n");
    const std::string helpLineThere = withCarriageReturns(helpLine);
    ASSERT_TRUE(game.waitForPipedOutput(helpLineThere, within(promptly))) << visible(game.pipedOutput());
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    EXPECT_TRUE(game.settings().hasOutput(ONLCR)) << "the keys' terminal lost its line ends";
    const Written before = game.written();

    game.type(repeated("ad", 5));
    ASSERT_TRUE(game.waitForPipedOutput(
        [&](std::string_view output) {
            std::size_t boards = 0;
            for (std::size_t at = output.find(helpLineThere); at != output.npos;
                 at = output.find(helpLineThere, at + 1)) {
                ++boards;
            }
            return boards >= 11;
        },
        within(promptly)));
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    EXPECT_TRUE(oneWritePerRedraw(before, game.written(), boardBytesOnATerminal,
                                  boardBytesOnATerminal));
    EXPECT_TRUE(lineEndsAsAlways(game.pipedOutput()));

    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// Resizes are the controlling terminal's, not the screen's: at the menu, one
// draws nothing more on the other terminal, which gets the title once.
TEST(ProgramWithOutputToAnotherTerminal, DrawsNothingMoreThereWhenTheKeysTerminalIsResized)
{
    TerminalSession game(std::nullopt, StandardOutput::otherTerminal);
    ASSERT_TRUE(game.waitForPipedOutput(menuPrompt, within(promptly))) << visible(game.pipedOutput());
    ASSERT_TRUE(game.waitForActivity({Activity::Kind::reading}, within(promptly)).readingStandardInput());
    game.resize(30, 100);
    // The resize is taken, and whatever it leads to done, before the choice.
    const Deadline taken = within(promptly);
    while (signalPending(game.pid(), SIGWINCH) && Clock::now() < taken) {
        nap();
    }
    ASSERT_FALSE(signalPending(game.pid(), SIGWINCH));
    ASSERT_TRUE(game.waitForActivity({Activity::Kind::reading}, within(promptly)).readingStandardInput());
    game.type("2\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));
    // Its last bytes there give that terminal its own screen back.
    ASSERT_TRUE(game.waitForPipedOutput(
        [](std::string_view output) { return output.ends_with(leaveAlternateScreen); },
        within(promptly)))
        << visible(game.pipedOutput());
    const std::string output = game.pipedOutput();
    EXPECT_EQ(output.find(menuPrompt), output.rfind(menuPrompt)) << visible(output);
}

// ---- A terminal whose line ends are set otherwise -----------------------------------------------

// During play the program writes "\r\n" itself in place of the terminal's
// ONLCR, but only where that gives the same bytes. A terminal set with
// "stty ocrnl" would turn its "\r" into a second line end, and one set with
// "stty onocr" would drop it at the start of an empty line: there ONLCR stays
// on. A terminal that adds no "\r" gets none from the program either. On
// each, every line end arrives as the terminal's own translation makes it,
// and every board is whole.
struct LineEndSettings {
    const char* name;
    tcflag_t set;
    tcflag_t cleared;
    bool endedByTheProgram;  // play turns ONLCR off and writes "\r\n" itself
};

void PrintTo(const LineEndSettings& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramOnATerminalWithItsLineEndsSet : public ::testing::TestWithParam<LineEndSettings> {};

TEST_P(ProgramOnATerminalWithItsLineEndsSet, GetsThemAsItsOwnTranslationMakesThem)
{
    const LineEndSettings& c = GetParam();
    TerminalSession game(std::nullopt, StandardOutput::terminal,
                         {.outputModesSet = c.set, .outputModesCleared = c.cleared});
    const TerminalSettings before = game.originalSettings();
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.type("1\n");
    ASSERT_TRUE(game.waitForSettings([&](const TerminalSettings& now) { return now != before; },
                                     within(promptly)))
        << "play should change the terminal";
    const tcflag_t lineEndsOurselves = ONLCR;
    EXPECT_EQ(game.settings().value.c_oflag,
              c.endedByTheProgram ? before.value.c_oflag & ~lineEndsOurselves : before.value.c_oflag)
        << "in play " << game.settings() << ", before " << before;

    // The first board, and one for each key.
    game.type("ad");
    EXPECT_TRUE(game.waitUntil([](std::string_view screen) { return boardsIn(screen) >= 3; },
                               within(promptly)))
        << visible(game.screen());
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), before);
    EXPECT_TRUE(everyScreenWhole(game.frames()));
    EXPECT_TRUE(lineEndsAre(game.received(), lineEndUnder(before)));
}

INSTANTIATE_TEST_SUITE_P(
    Output, ProgramOnATerminalWithItsLineEndsSet,
    ::testing::Values(LineEndSettings{"asANewTerminal", 0, 0, true},
                      LineEndSettings{"returnsTurnedIntoLineEnds", OCRNL, 0, false},
                      LineEndSettings{"noReturnAtTheStartOfALine", ONOCR, 0, false},
                      LineEndSettings{"noReturnAdded", 0, ONLCR, false},
                      LineEndSettings{"noProcessing", 0, OPOST, false}),
    [](const ::testing::TestParamInfo<LineEndSettings>& info) {
        return std::string(info.param.name);
    });

// ---- Output that cannot be written ------------------------------------------------------------

// With SIGPIPE ignored, as some shells and services start their jobs, a pipe
// whose reader has gone fails the write instead of ending the game: the game
// ends at once all the same, hands the terminal back and says why. The board
// that meets the closed pipe comes from gravity, on the faster clock.
TEST(ProgramWithOutputToAPipeAndSigpipeIgnored, EndsWhenThePipeClosesAndSaysWhy)
{
    const LibraryPreloaded fasterClock{GIRAVO_FASTER_CLOCK};
    TerminalSession game(std::nullopt, StandardOutput::pipe, {.ignoredSignal = SIGPIPE});
    ASSERT_TRUE(game.waitForPipedOutput(menuPrompt, within(promptly))) << visible(game.pipedOutput());
    game.type("1\n");
    ASSERT_TRUE(game.waitForPipedOutput(helpLine, within(promptly))) << visible(game.pipedOutput());
    ASSERT_NE(game.settings(), game.originalSettings()) << "play should change the terminal";

    game.closePipedOutput();
    // The next board, gravity's at the latest, cannot be written.
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(1));
    EXPECT_EQ(game.settings(), game.originalSettings());
    // Standard error is the terminal, which shows the typed choice and then this.
    EXPECT_EQ(game.screen(), "1\ngiravo: write error: Broken pipe\n");
}

// Standard output where nothing can be written, with no terminal at all.
struct UnwritableCase {
    const char* name;
    DetachedOutput output;
    Arguments arguments;
    std::string input;
    std::string error;
};

void PrintTo(const UnwritableCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramWithUnwritableOutput : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(ProgramWithUnwritableOutput, SaysWhyAndEndsWithStatus1)
{
    const UnwritableCase& c = GetParam();
    const Finished run =
        runWithoutTerminal(StandardInput::ending(c.input), within(unpacedGame), c.arguments, c.output);
    EXPECT_EQ(run.ending, Ending::exitStatus(1));
    EXPECT_EQ(run.standardError, c.error);
}

const std::string noSpace = std::string(writeErrorStart) + "No space left on device\n";
const std::string closedOutput = std::string(writeErrorStart) + "Bad file descriptor\n";

// The title cannot be shown, so the program ends before it reads the choice;
// asked for its help or its version, it cannot give them.
INSTANTIATE_TEST_SUITE_P(
    Output, ProgramWithUnwritableOutput,
    ::testing::Values(UnwritableCase{"fullDeviceAtTheMenu", DetachedOutput::fullDevice, {}, "2\n", noSpace},
                      UnwritableCase{"fullDeviceForAGame", DetachedOutput::fullDevice, {}, "1\nx\n", noSpace},
                      UnwritableCase{"fullDeviceForTheHelp", DetachedOutput::fullDevice, {"--help"}, "",
                                     noSpace},
                      UnwritableCase{"fullDeviceForTheVersion", DetachedOutput::fullDevice, {"--version"},
                                     "", noSpace},
                      UnwritableCase{"closedAtTheMenu", DetachedOutput::closed, {}, "2\n", closedOutput},
                      UnwritableCase{"closedForAGame", DetachedOutput::closed, {}, "1\nx\n", closedOutput},
                      UnwritableCase{"closedForTheHelp", DetachedOutput::closed, {"--help"}, "",
                                     closedOutput}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

} // namespace
