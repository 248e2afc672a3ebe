// The game's state. Every global lives here, in one file, because C++ only
// guarantees the order of initialisation within a file: the boards and the
// piece come before the dealer, and the dealer before the shape table.
#include "playfield/playfield.h"

int x = SPAWN_COLUMN;
extern const int GAMESPEED = 20000;
Matrix stage(BOARD_ROWS, std::vector<int>(BOARD_COLUMNS, EMPTY));
Matrix block(BOX_SIZE, std::vector<int>(BOX_SIZE, 0));
Matrix field(BOARD_ROWS, std::vector<int>(BOARD_COLUMNS, EMPTY));
int y = SPAWN_ROW;
bool gameover = false;
Random getRandom(0, SHAPE_COUNT - 1);
std::vector<Matrix> block_list = {
    {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}},  // straight bar
    {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}},  // J
    {{0, 0, 1, 0}, {0, 1, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}},  // Z
    {{0, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}},  // S
    {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}},  // T
    {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 1, 1, 0}, {0, 0, 0, 0}},  // square
    {{0, 0, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}},  // L
};
