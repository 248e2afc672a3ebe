#include <iostream>
#include <string>
#include <string_view>

#include "console/console.h"
#include "main/game.h"

// ---- Command line ----------------------------------------------------------------------
//
// The game itself takes no argument. The two options every command-line
// program is expected to answer are answered here, before anything reaches the
// terminal; anything else is a usage error, refused without drawing either.

namespace {

constexpr std::string_view usage =
    "Usage: giravo [--help | --version]\n"
    "\n"
    "GIRAVO is a single-player falling-block game for the text terminal.\n"
    "Started without an argument, it shows a title screen and reads a menu\n"
    "choice from standard input: 1 and Enter plays one game, 2 and Enter quits.\n"
    "\n"
    "Keys during play:\n"
    "  a      move the piece one column left\n"
    "  d      move the piece one column right\n"
    "  s      move the piece one row down\n"
    "  Space  turn the piece a quarter turn clockwise\n"
    "\n"
    "The game ends when a new piece overlaps the pile at the top of the well:\n"
    "type any character but a blank, then Enter, to leave.\n"
    "Ctrl-C leaves at any moment.\n"
    "\n"
    "Options:\n"
    "  --help     show this help and exit\n"
    "  --version  show the name and the version and exit\n"
    "\n"
    "More in the manual: man 6 giravo\n";

constexpr int usageError = 2;

// An argument as the error shows it: bytes other than printable ASCII, and
// the backslash, written as \xHH, so that no argument can send control
// sequences to the terminal, and every one reads back unambiguously.
std::string shown(std::string_view argument)
{
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            text += c;
        } else {
            text += "\\x";
            text += digits[byte / 16];
            text += digits[byte % 16];
        }
    }
    return text;
}

// The one-line error, written whole at once, and the status of a usage error.
int refuse(std::string_view what, std::string_view argument)
{
    std::cerr << "giravo: " + std::string(what) + " '" + shown(argument) +
                     "'; try 'giravo --help'\n"
              << std::flush;
    return usageError;
}

// The exit status for a command line with at least one argument. Only one is
// taken, so the first that is wrong is the one named.
int answerArguments(int argc, char* argv[])
{
    const std::string_view first = argv[1];
    const bool help = first == "--help";
    if (!help && first != "--version") {
        // A lone "-" is no option but an operand, as in "read standard input".
        const bool option = first.size() > 1 && first.front() == '-';
        return refuse(option ? "unknown option" : "unexpected argument", first);
    }
    if (argc > 2) {
        return refuse("unexpected argument", argv[2]);
    }
    if (help) {
        std::cout << usage;
    } else {
        // The version is the project's, which the build defines.
        std::cout << "giravo " GIRAVO_VERSION "\n";
    }
    return 0;
}

} // namespace

// ---- Entry ---------------------------------------------------------------------------

int main(int argc, char* argv[])
{
    takeStandardStreams();
    if (argc > 1) {
        return answerArguments(argc, argv);
    }
    takeScreen();
    switch (menu()) {
    case 1:
        gameLoop();
        return 0;
    case 2:
    case 3:
        return 0;
    default:
        giveScreenBack();  // the error shows on the shell's own screen
        std::cerr << "Choose 1~2" << std::endl;
        return -1;
    }
}
