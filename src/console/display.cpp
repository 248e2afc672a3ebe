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
    // Erased before the help line is written, not after: its tabs move past
    // cells without writing them.
    eraseBelow();
    std::cout << "\n\tA: Stanga\tS: Jos\tD: Dreapta \t Roteste[Space]";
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
