// The real giravo binary given arguments: --help and --version answer on
// standard output and end at once, anything else is a usage error; either way
// nothing is drawn, standard input is not read and the terminal is left alone.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/detached_run.h"
#include "support/processes_and_terminals/starting_the_game.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"

#ifndef GIRAVO_VERSION
#error "GIRAVO_VERSION must hold the project's version, as the build gives it to the program"
#endif

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

const std::string usage(usageText);

const std::string version = "giravo " GIRAVO_VERSION "\n";

struct CommandLineCase {
    const char* name;
    Arguments arguments;
    Ending ending;
    std::string output;
    std::string error;
};

void PrintTo(const CommandLineCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramGivenArguments : public ::testing::TestWithParam<CommandLineCase> {};

// With standard output and standard error on pipes, each is exact; a menu
// choice waits on standard input, and must not be taken.
TEST_P(ProgramGivenArguments, AnswersWithoutDrawingOrReading)
{
    const CommandLineCase& command = GetParam();
    const Finished run =
        runWithoutTerminal(StandardInput::ending("1\n"), within(promptly), command.arguments);
    EXPECT_EQ(run.ending, command.ending);
    EXPECT_EQ(run.standardOutput, command.output) << visible(run.standardOutput);
    EXPECT_EQ(run.standardError, command.error) << visible(run.standardError);
}

// In a terminal, as a player types the command: the screen shows the answer
// and nothing else, with no clear and no redraw, and the program has neither
// waited for the menu nor changed the terminal's settings.
TEST_P(ProgramGivenArguments, LeavesTheTerminalAsItWas)
{
    const CommandLineCase& command = GetParam();
    TerminalSession game(std::nullopt, StandardOutput::terminal, {}, command.arguments);
    EXPECT_EQ(game.waitForEnd(within(promptly)), command.ending);
    EXPECT_EQ(game.screen(), command.output + command.error) << visible(game.screen());
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, ProgramGivenArguments,
    ::testing::Values(
        CommandLineCase{"help", {"--help"}, Ending::exitStatus(0), usage, ""},
        CommandLineCase{"version", {"--version"}, Ending::exitStatus(0), version, ""},
        // Only the two long options are taken, whole and as written.
        CommandLineCase{"shortHelp", {"-h"}, Ending::exitStatus(2), "", unknownOption("-h")},
        CommandLineCase{"shortVersion", {"-V"}, Ending::exitStatus(2), "", unknownOption("-V")},
        CommandLineCase{"abbreviatedHelp", {"--he"}, Ending::exitStatus(2), "",
                        unknownOption("--he")},
        CommandLineCase{"helpWithValue", {"--help=all"}, Ending::exitStatus(2), "",
                        unknownOption("--help=all")},
        CommandLineCase{"helpInCapitals", {"--HELP"}, Ending::exitStatus(2), "",
                        unknownOption("--HELP")},
        CommandLineCase{"unknownLongOption", {"--verbose"}, Ending::exitStatus(2), "",
                        unknownOption("--verbose")},
        // With no operands to follow it, the end of options is refused too.
        CommandLineCase{"endOfOptions", {"--"}, Ending::exitStatus(2), "", unknownOption("--")},
        CommandLineCase{"endOfOptionsThenHelp", {"--", "--help"}, Ending::exitStatus(2), "",
                        unknownOption("--")},
        // Operands: the game reads no file, and takes its choice only from the menu.
        CommandLineCase{"loneDash", {"-"}, Ending::exitStatus(2), "", unexpectedArgument("-")},
        CommandLineCase{"menuChoice", {"1"}, Ending::exitStatus(2), "", unexpectedArgument("1")},
        CommandLineCase{"word", {"help"}, Ending::exitStatus(2), "", unexpectedArgument("help")},
        CommandLineCase{"emptyArgument", {""}, Ending::exitStatus(2), "", unexpectedArgument("")},
        // One argument at most: the first one that is wrong is named.
        CommandLineCase{"helpThenWord", {"--help", "x"}, Ending::exitStatus(2), "",
                        unexpectedArgument("x")},
        CommandLineCase{"helpTwice", {"--help", "--help"}, Ending::exitStatus(2), "",
                        unexpectedArgument("--help")},
        CommandLineCase{"versionThenHelp", {"--version", "--help"}, Ending::exitStatus(2), "",
                        unexpectedArgument("--help")},
        CommandLineCase{"unknownThenHelp", {"-x", "--help"}, Ending::exitStatus(2), "",
                        unknownOption("-x")},
        CommandLineCase{"wordThenVersion", {"x", "--version"}, Ending::exitStatus(2), "",
                        unexpectedArgument("x")},
        // An argument is shown, never obeyed: its control bytes, bytes beyond
        // ASCII and backslashes are written as \xHH.
        CommandLineCase{"clearSequence", {"\x1b[H\x1b[2J"}, Ending::exitStatus(2), "",
                        unexpectedArgument("\\x1b[H\\x1b[2J")},
        CommandLineCase{"lineBreakAndTab", {"-a\nb\tc"}, Ending::exitStatus(2), "",
                        unknownOption("-a\\x0ab\\x09c")},
        CommandLineCase{"backslashAndBeyondAscii", {"\\x41\xc3\xa9\x7f"}, Ending::exitStatus(2),
                        "", unexpectedArgument("\\x5cx41\\xc3\\xa9\\x7f")}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
