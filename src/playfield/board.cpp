// The game's state. Every global lives here, in one file, because C++ only
// guarantees the order of initialisation within a file: the boards and the
// piece come before the dealer, and the dealer before the shape table.
//
// <iostream> comes first so that the standard streams are set up before, and
// torn down after, everything defined here.
#include <iostream>

#include "playfield/playfield.h"

Position blockPosition{spawnColumn, spawnRow};
extern const int idlePassesPerGravityStep = 20000;
Matrix stage(boardRows, std::vector<int>(boardColumns, emptyCell));
Matrix block(boxSize, std::vector<int>(boxSize, 0));
Matrix field(boardRows, std::vector<int>(boardColumns, emptyCell));
bool gameover = false;
Random dealer(0, shapeCount - 1);
std::vector<Matrix> block_list = {
    {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}},  // straight bar
    {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}},  // J
    {{0, 0, 1, 0}, {0, 1, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}},  // Z
    {{0, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},  // S
    {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}},  // T
    {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}},  // square
    {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}},  // L
};
