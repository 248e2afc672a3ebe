// Every text, control sequence and size the game shows, as the tests expect
// them: written out here once, and taken from here by the unit and program
// tests, the rest of the harness, the benchmarks and, through
// game_texts_for_scripts.cpp, the check scripts. They are the tests' own
// expectation, never the game's strings: a change to what the game shows
// must be made here too, or the tests fail.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

namespace giravo_test {

// ---- Sizes ----------------------------------------------------------------------------------

// The board: the well's 20 rows and its floor, each the well's 10 cells
// between two walls.
inline constexpr int boardRows = 21;
inline constexpr int boardColumns = 12;
// The board with the empty row and the help line below it: the size the
// terminal needs for play. The help line is the widest row, and the last.
inline constexpr int rowsNeeded = 23;
inline constexpr int columnsNeeded = 63;
inline constexpr int helpLineRow = rowsNeeded;  // counted from 1
// The terminal the tests start the game in: the usual 80 x 24, as wide as
// the title and a row taller than play needs.
inline constexpr int usualColumns = 80;
inline constexpr int usualRows = 24;
// Not the game's: the size too small for the board that the tests of stops
// and resizes make the window, which the message fits.
inline constexpr int smallRows = 20;
inline constexpr int smallColumns = 50;
// The most a board may cost on a terminal, drawn over the last one, its line
// ends written as "\r\n": a few bytes more than clearing the screen for it
// did (368).
inline constexpr int boardBytesAtMost = 440;

// ---- The board's look -----------------------------------------------------------------------

inline constexpr char wallCharacter = '@';   // the walls and the floor
inline constexpr char blockCharacter = '#';  // a cell of a piece or of the pile
inline constexpr char emptyCharacter = ' ';
inline constexpr char boardCharacterList[] = {wallCharacter, blockCharacter, emptyCharacter};
inline constexpr std::string_view boardCharacters{boardCharacterList, std::size(boardCharacterList)};

// What follows the 21 rows of every board: the empty row, then the help line,
// which has no line end of its own.
inline constexpr std::string_view helpLine = "\n\tA: Stanga\tS: Jos\tD: Dreapta \t Roteste[Space]";
inline constexpr std::string_view helpText = helpLine.substr(1);

// ---- The title and its menu -----------------------------------------------------------------

// The title as the game draws it after its clear: 80 columns and 18 rows
// between two frame lines, the prompt on the last row with no line end.
inline constexpr std::string_view titleText =
    "#==============================================================================#\n"
    " #####    ###   ######     #    #     # #######\n"
    "#     #    #    #     #   # #   #     # #     #\n"
    "#          #    #     #  #   #  #     # #     #\n"
    "#  ####    #    ######  #     # #     # #     #\n"
    "#     #    #    #   #   #######  #   #  #     #\n"
    "#     #    #    #    #  #     #   # #   #     #\n"
    " #####    ###   #     # #     #    #    #######\n"
    "\n\n\n\n"
    "\t<Meniu>\n"
    "\t1: Incepe\n\t2: Iesi\n\n"
    "#==============================================================================#\n"
    "Choose >> ";
inline constexpr std::string_view menuPrompt = titleText.substr(titleText.rfind('\n') + 1);

// On standard error, after a choice that is none.
inline constexpr std::string_view invalidChoice = "Choose 1~2\n";

// ---- The end of a game ----------------------------------------------------------------------

// The whole last screen of a game, after its clear: the GAME OVER banner and,
// on the last line, its question.
inline constexpr std::string_view gameOverScreen =
    " #####     #    #     # ####### ####### #     # ####### ######\n"
    "#     #   # #   ##   ## #       #     # #     # #       #     #\n"
    "#        #   #  # # # # #       #     # #     # #       #     #\n"
    "#  #### #     # #  #  # #####   #     # #     # #####   ######\n"
    "#     # ####### #     # #       #     #  #   #  #       #   #\n"
    "#     # #     # #     # #       #     #   # #   #       #    #\n"
    " #####  #     # #     # ####### #######    #    ####### #     #\n"
    "\n\n"
    "Press any key and enter\n";
inline constexpr std::string_view answerPrompt =
    gameOverScreen.substr(gameOverScreen.rfind('\n', gameOverScreen.size() - 2) + 1);

// ---- A terminal too small -------------------------------------------------------------------

// What takes the board's place while the terminal is smaller than play
// needs: its size, then the size needed, with no line end after.
inline constexpr std::string_view tooSmallFirstWords = "Terminal: ";
inline constexpr std::string_view tooSmallSecondWords = "Needs: ";

inline std::string sizeText(int columns, int rows)
{
    return std::to_string(columns) + "x" + std::to_string(rows);
}

inline std::string tooSmallScreen(int columns, int rows)
{
    return std::string(tooSmallFirstWords) + sizeText(columns, rows) + "\n" +
           std::string(tooSmallSecondWords) + sizeText(columnsNeeded, rowsNeeded);
}

// ---- The command line and standard error ---------------------------------------------------

inline constexpr std::string_view usageText =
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

// The one line of a usage error: its start, the argument as shown, its end.
inline constexpr std::string_view unknownOptionStart = "giravo: unknown option '";
inline constexpr std::string_view unexpectedArgumentStart = "giravo: unexpected argument '";
inline constexpr std::string_view refusalEnd = "'; try 'giravo --help'\n";

inline std::string unknownOption(std::string_view shown)
{
    return std::string(unknownOptionStart) + std::string(shown) + std::string(refusalEnd);
}

inline std::string unexpectedArgument(std::string_view shown)
{
    return std::string(unexpectedArgumentStart) + std::string(shown) + std::string(refusalEnd);
}

// Before the system's reason, when standard output cannot be written.
inline constexpr std::string_view writeErrorStart = "giravo: write error: ";

// ---- Control sequences ----------------------------------------------------------------------

// Every screen the game draws where it has no terminal starts with this:
// home, erase, erase scrollback.
inline constexpr std::string_view clearSequence = "\x1b[H\x1b[2J\x1b[3J";
inline constexpr std::string_view eraseScrollback = "\x1b[3J";
// A redraw held back from the screen until it is whole (synchronized output).
inline constexpr std::string_view redrawStarts = "\x1b[?2026h";
inline constexpr std::string_view redrawEnds = "\x1b[?2026l";
// On a terminal the game plays on the alternate screen, leaves it with the
// cursor shown, clears without erasing a scrollback (the alternate screen
// has none) and with the cursor shown, and draws each board over the last,
// with the cursor hidden: the rows erased to their ends, and below them
// everything erased before the help line.
inline constexpr std::string_view enterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view leaveAlternateScreen = "\x1b[?25h\x1b[?1049l";
inline constexpr std::string_view terminalClear = "\x1b[H\x1b[2J\x1b[?25h";
inline constexpr std::string_view boardStart = "\x1b[?25l\x1b[H";
inline constexpr std::string_view eraseToLineEnd = "\x1b[K";
inline constexpr std::string_view eraseBelow = "\x1b[J";
// After the help line, what lies below it is erased, and never the help line:
// from the cursor on, on a terminal wider than the help line or of a size not
// known (0 x 0); on one just as wide, whose cursor stays on the help line's
// last character, from the start of the row below, where there is one, and
// not at all where there is none.
inline constexpr std::string_view toTheRowBelowTheHelpLine = "\x1b[24H";
static_assert(helpLineRow + 1 == 24, "the row below the help line, in the sequence above");
// While the terminal is too small for the board, the message takes its
// place on a screen cleared with the cursor hidden.
inline constexpr std::string_view hiddenCursorClear = "\x1b[?25l\x1b[H\x1b[2J";
// The cursor hidden, as each board and that message start.
inline constexpr std::string_view hideCursor = "\x1b[?25l";
static_assert(boardStart.starts_with(hideCursor) && hiddenCursorClear.starts_with(hideCursor));
// On Windows, the cursor move from the window's top-left corner that finds
// out whether the console takes sequences, before the alternate screen.
inline constexpr std::string_view consoleProbe = "\x1b[2;3H";

} // namespace giravo_test
