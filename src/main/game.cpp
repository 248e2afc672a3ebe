#include "main/game.h"

#include <cstdint>
#include <iostream>

#include "console/console.h"
#include "playfield/playfield.h"

// ---- Title and menu ------------------------------------------------------------------

void title()
{
    showScreen(Shown::title,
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
               "Choose >> ");
}

int menu()
{
    title();
    // A failed read leaves 0 or, for a number out of range, the nearest
    // int: neither is a choice.
    int choice = 0;
    std::cin >> choice;
    if (choice < 1 || choice > 3) {
        choice = 0;
    }
    return choice;
}

// ---- Game loop and keys --------------------------------------------------------------

void gameLoop()
{
    std::uint32_t tick = 0;
    // The gravity step comes once every idlePassesPerGravityStep + 1 passes,
    // and those passes take one gravity period.
    enterKeyMode(static_cast<unsigned>(idlePassesPerGravityStep) + 1U, gravityPeriod);
    initGame();
    while (!gameover) {
        if (keyWaiting()) {
            userInput();
        }
        if (tick < static_cast<std::uint32_t>(idlePassesPerGravityStep)) {
            ++tick;
        } else {
            gravityStep();
            tick = 0;
        }
    }
    // The banner is up: the game ends once the player has answered it.
    waitForAnswer();
}

void userInput()
{
    switch (readKey()) {
    case 'a':
        if (!collides(blockPosition.left())) {
            moveBlock(blockPosition.left());
        }
        break;
    case 'd':
        if (!collides(blockPosition.right())) {
            moveBlock(blockPosition.right());
        }
        break;
    case 's':
        if (!collides(blockPosition.below())) {
            moveBlock(blockPosition.below());
        }
        break;
    case ' ':
        rotateBlock();
        break;
    default:
        break;  // every other key does nothing
    }
}
