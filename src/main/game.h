// The program's flow: the title screen and menu, and the game loop that paces
// the game and turns keys into commands.
#pragma once

#include <chrono>

// The time between two gravity steps: changing it changes how fast pieces
// fall. The game loop counts idlePassesPerGravityStep + 1 passes a step
// whatever it is, and the key test spreads those passes evenly over it.
constexpr std::chrono::seconds gravityPeriod{1};

void title();      // show the title screen and its menu
int menu();        // show the title, read the choice: 1, 2 or 3, or 0 for anything else
void gameLoop();   // play one game, from set-up to the answer at game over
void userInput();  // read one key and act on it
