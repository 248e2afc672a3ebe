// Turning the falling piece a quarter turn clockwise inside its 4 x 4 box.
#include "console/console.h"
#include "playfield/playfield.h"

bool rotateBlock()
{
    const Matrix old = block;
    // The whole box turns about its centre: the old top row, read left to
    // right, becomes the new right-hand column, read downwards. No pivot per
    // shape and no wall kick.
    for (int i = 0; i < boxSize; ++i) {
        for (int j = 0; j < boxSize; ++j) {
            block[i][j] = old[boxSize - 1 - j][i];
        }
    }
    if (collides(blockPosition)) {
        block = old;
        return false;
    }
    // A turn that fits never has its box off the boards (only the upright bar
    // with its box in column -1 reaches outside, and it cannot turn there), so
    // every cell of the box is a real field cell.
    for (int i = 0; i < boxSize; ++i) {
        for (int j = 0; j < boxSize; ++j) {
            field[blockPosition.row + i][blockPosition.column + j] += block[i][j] - old[i][j];
        }
    }
    display();
    return true;
}
