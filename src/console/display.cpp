// The game screen drawn from the field, and the game-over screen.
#include <iostream>

#include "console/console.h"
#include "playfield/playfield.h"

namespace {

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

} // namespace

void display()
{
    beginRedraw();
    beginBoard();
    // Every cell is flushed on its own: the board always appears whole and in
    // order, however the stream is buffered.
    for (int row = 0; row < playfieldRows; ++row) {
        for (int column = 0; column < playfieldColumns; ++column) {
            std::cout << cellCharacter(field[row][column]) << std::flush;
        }
        eraseToLineEnd();
        std::cout << std::endl;
    }
    eraseUnderTheWell();
    std::cout << "\n\tA: Stanga\tS: Jos\tD: Dreapta \t Roteste[Space]";
    // Erased after the help line, not before it: a terminal that shows the
    // erase before the text would blank the help line for a moment.
    eraseBelowTheHelpLine();
    if (gameover) {
        // The last board is never shown: the banner takes its place at once.
        clearScreen();
        gameOver();
    } else {
        endRedraw();
    }
}

int gameOver()
{
    std::cout << " #####     #    #     # ####### ####### #     # ####### ######\n"
                 "#     #   # #   ##   ## #       #     # #     # #       #     #\n"
                 "#        #   #  # # # # #       #     # #     # #       #     #\n"
                 "#  #### #     # #  #  # #####   #     # #     # #####   ######\n"
                 "#     # ####### #     # #       #     #  #   #  #       #   #\n"
                 "#     # #     # #     # #       #     #   # #   #       #    #\n"
                 " #####  #     # #     # ####### #######    #    ####### #     #\n";
    std::cout << "\n\nPress any key and enter\n";
    endRedraw();
    // Keys still unread from play must not answer the prompt; the terminal
    // goes back to line input first, and the answer comes from standard input.
    leaveKeyMode();
    char answer = 0;
    std::cin >> answer;
    return 0;
}
