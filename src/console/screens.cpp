// The game's screens made as text: a board with its help line, drawn from
// the field, and the game-over banner with its prompt; and the wait for the
// answer to that prompt. How each reaches the output is the screen core's.
#include <iostream>
#include <string>

#include "console/console.h"
#include "playfield/playfield.h"

namespace {

// The keys of play, in Romanian, under the well, after an empty line. The
// room the board takes, on the terminal too, is measured from this text.
constexpr std::string_view helpLine = "\tA: Stanga\tS: Jos\tD: Dreapta \t Roteste[Space]";

constexpr std::string_view banner =
    " #####     #    #     # ####### ####### #     # ####### ######\n"
    "#     #   # #   ##   ## #       #     # #     # #       #     #\n"
    "#        #   #  # # # # #       #     # #     # #       #     #\n"
    "#  #### #     # #  #  # #####   #     # #     # #####   ######\n"
    "#     # ####### #     # #       #     #  #   #  #       #   #\n"
    "#     # #     # #     # #       #     #   # #   #       #    #\n"
    " #####  #     # #     # ####### #######    #    ####### #     #\n"
    "\n\nPress any key and enter\n";

char cellCharacter(int cell)
{
    switch (cell) {
    case emptyCell:
        return ' ';
    case wallCell:
        return '@';
    default:
        return '#';
    }
}

// The playfield, a line for each row, then an empty line and the help line.
// Made in the same string every time, so that a board allocates nothing once
// the first has been made.
const std::string& boardText()
{
    static std::string text;
    text.clear();
    for (int row = 0; row < playfieldRows; ++row) {
        for (int column = 0; column < playfieldColumns; ++column) {
            text += cellCharacter(field[row][column]);
        }
        text += '\n';
    }
    text += '\n';
    text += helpLine;
    return text;
}

} // namespace

void display()
{
    if (gameover) {
        // The last board is never seen: the banner takes its place at once.
        showLastBoardAndBanner(boardText(), banner);
    } else {
        showScreen(Shown::board, boardText());
    }
}

void waitForAnswer()
{
    leaveKeyMode();
    char answer = 0;
    std::cin >> answer;
}
