// Setting up a game, dealing, the fit test, moving, gravity and locking.
#include "console/console.h"
#include "playfield/playfield.h"

namespace {

// Only at column -1 does the piece's box reach outside the boards, and only
// with empty box cells there; those cells are never read or written.
bool onBoard(int row, int column)
{
    return row >= 0 && row < boardRows && column >= 0 && column < boardColumns;
}

// Adds `sign` times the piece to the field with its box at `at`.
void placeInField(Position at, int sign)
{
    for (int i = 0; i < boxSize; ++i) {
        for (int j = 0; j < boxSize; ++j) {
            if (onBoard(at.row + i, at.column + j)) {
                field[at.row + i][at.column + j] += sign * block[i][j];
            }
        }
    }
}

} // namespace

// ---- Set-up and dealing -------------------------------------------------------

void initGame()
{
    for (int row = 0; row < playfieldRows; ++row) {
        for (int column = 0; column < playfieldColumns; ++column) {
            const bool wall = column == 0 || column == rightWallColumn || row == floorRow;
            stage[row][column] = wall ? wallCell : emptyCell;
            field[row][column] = stage[row][column];
        }
    }
    dealBlock();
    display();
}

bool dealBlock()
{
    blockPosition = {spawnColumn, spawnRow};
    block = block_list[static_cast<std::size_t>(dealer())];
    // Written cell by cell in reading order and abandoned at the first overlap:
    // the board that ends the game shows the new piece up to that cell only.
    for (int i = 0; i < boxSize; ++i) {
        for (int j = 0; j < boxSize; ++j) {
            int& cell = field[spawnRow + i][spawnColumn + j];
            cell = stage[spawnRow + i][spawnColumn + j] + block[i][j];
            if (cell > pieceCell) {
                gameover = true;
                return true;
            }
        }
    }
    return false;
}

// ---- Fit test and movement ------------------------------------------------------

bool collides(Position at)
{
    // Tested against stage, never field, so the piece never meets itself.
    for (int i = 0; i < boxSize; ++i) {
        for (int j = 0; j < boxSize; ++j) {
            if (block[i][j] == 0) {
                continue;
            }
            const int row = at.row + i;
            const int column = at.column + j;
            if (!onBoard(row, column) || stage[row][column] != emptyCell) {
                return true;
            }
        }
    }
    return false;
}

void moveBlock(Position to)
{
    placeInField(blockPosition, -1);
    blockPosition = to;
    placeInField(blockPosition, +1);
    display();
}

// ---- Gravity and locking --------------------------------------------------------

void lockBlock()
{
    for (int row = 0; row < playfieldRows; ++row) {
        for (int column = 0; column < playfieldColumns; ++column) {
            stage[row][column] = field[row][column];
        }
    }
}

void gravityStep()
{
    if (!collides(blockPosition.below())) {
        moveBlock(blockPosition.below());
        return;
    }
    lockBlock();
    dealBlock();
    display();
}
