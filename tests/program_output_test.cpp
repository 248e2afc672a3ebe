// The real giravo binary's standard output a pipe, as in "giravo | tee log"
// and "giravo | head": each board whole in one write, and the end of the
// reader's interest ends the game. Output that cannot be written at all
// ends it too, and never passes for success.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// ---- Standard output another terminal -------------------------------------------------------

// As "giravo > /dev/pts/5": the keys come from the controlling terminal, the
// screens go to another one. Only the controlling terminal's line ends are
// left to the program during play, so this one turns each "\n" into "\r\n"
// itself, as it always has, and the program writes each board as it always
// has.
TEST(ProgramWithOutputToAnotherTerminal, LeavesItsLineEndsToThatTerminal)
{
    TerminalSession game(std::nullopt, StandardOutput::otherTerminal);
    ASSERT_TRUE(game.waitForPipedOutput("Choose >> ", within(promptly))) << visible(game.pipedOutput());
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
    EXPECT_TRUE(oneWritePerRedraw(before, game.written(), boardBytes, boardBytes));
    EXPECT_TRUE(lineEndsAsAlways(game.pipedOutput()));

    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- Output that cannot be written ------------------------------------------------------------

// With SIGPIPE ignored, as some shells and services start their jobs, a pipe
// whose reader has gone fails the write instead of ending the game: the game
// ends at once all the same, hands the terminal back and says why.
TEST(ProgramWithOutputToAPipeAndSigpipeIgnored, EndsWhenThePipeClosesAndSaysWhy)
{
    TerminalSession game(std::nullopt, StandardOutput::pipe, {.ignoredSignal = SIGPIPE});
    ASSERT_TRUE(game.waitForPipedOutput("Choose >> ", within(promptly))) << visible(game.pipedOutput());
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
enum class Unwritable { fullDevice, closed };

struct UnwritableCase {
    const char* name;
    Unwritable output;
    std::vector<std::string> arguments;
    std::string input;
    std::string error;
};

void PrintTo(const UnwritableCase& c, std::ostream* out)
{
    *out << c.name;
}

struct Outcome {
    Ending ending;
    std::string standardError;
};

// The program in a session of its own, with standard input a pipe that holds
// `input` and ends, standard output as the case says, and standard error a
// pipe read once it has ended.
Outcome runWithUnwritableOutput(const UnwritableCase& c)
{
    std::vector<char*> argv{const_cast<char*>("giravo")};
    for (const std::string& argument : c.arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    int inputPipe[2];
    int errorPipe[2];
    if (pipe(inputPipe) != 0 || pipe(errorPipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // From here to exec the child makes async-signal-safe calls only.
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        setsid();
        dup2(inputPipe[0], STDIN_FILENO);
        dup2(errorPipe[1], STDERR_FILENO);
        if (c.output == Unwritable::fullDevice) {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) != STDOUT_FILENO) {
                _exit(126);
            }
        } else {
            close(STDOUT_FILENO);
        }
        for (const int end : {inputPipe[0], inputPipe[1], errorPipe[0], errorPipe[1]}) {
            close(end);
        }
        execv(GIRAVO_BINARY, argv.data());
        _exit(127);
    }
    close(inputPipe[0]);
    close(errorPipe[1]);
    const bool sent = write(inputPipe[1], c.input.data(), c.input.size()) ==
                      static_cast<ssize_t>(c.input.size());
    close(inputPipe[1]);
    ChildProcess child;
    child.adopt(pid);
    Outcome outcome{child.waitForEnd(within(unpacedGame)), {}};
    char buffer[4096];
    for (ssize_t got = 0; (got = read(errorPipe[0], buffer, sizeof buffer)) > 0;) {
        outcome.standardError.append(buffer, static_cast<std::size_t>(got));
    }
    close(errorPipe[0]);
    if (!sent) {
        outcome.standardError += "(the input could not all be sent)";
    }
    return outcome;
}

class ProgramWithUnwritableOutput : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(ProgramWithUnwritableOutput, SaysWhyAndEndsWithStatus1)
{
    const Outcome outcome = runWithUnwritableOutput(GetParam());
    EXPECT_EQ(outcome.ending, Ending::exitStatus(1));
    EXPECT_EQ(outcome.standardError, GetParam().error);
}

const std::string noSpace = "giravo: write error: No space left on device\n";
const std::string closedOutput = "giravo: write error: Bad file descriptor\n";

// The title cannot be shown, so the program ends before it reads the choice;
// asked for its help or its version, it cannot give them.
INSTANTIATE_TEST_SUITE_P(
    Output, ProgramWithUnwritableOutput,
    ::testing::Values(UnwritableCase{"fullDeviceAtTheMenu", Unwritable::fullDevice, {}, "2\n", noSpace},
                      UnwritableCase{"fullDeviceForAGame", Unwritable::fullDevice, {}, "1\nx\n", noSpace},
                      UnwritableCase{"fullDeviceForTheHelp", Unwritable::fullDevice, {"--help"}, "",
                                     noSpace},
                      UnwritableCase{"fullDeviceForTheVersion", Unwritable::fullDevice, {"--version"},
                                     "", noSpace},
                      UnwritableCase{"closedAtTheMenu", Unwritable::closed, {}, "2\n", closedOutput},
                      UnwritableCase{"closedForAGame", Unwritable::closed, {}, "1\nx\n", closedOutput},
                      UnwritableCase{"closedForTheHelp", Unwritable::closed, {"--help"}, "",
                                     closedOutput}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

} // namespace
