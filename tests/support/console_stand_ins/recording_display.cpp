/*
 * Keeps a text copy of `field` for each display() call and provides the helpers that put the
 * game's global boards into a known state. A test either builds a position with loadWell()
 * followed by placePiece(), or deals a real game through startGameWith(). boardsConsistent() then
 * checks that `stage`, `field` and the falling piece still agree.
 */
#include "support/console_stand_ins/recording_display.h"


#include "console/console.h"

RecordedScreens screens;

void display()
{
    // The board is stored before the callback runs, so the callback finds it in boards.back().
    screens.boards.push_back(pictureOf(field));
    if (screens.onDisplay) {
        screens.onDisplay();
    }
    if (gameover) {
        ++screens.gameOverScreens;
    }
}

Picture pictureOf(const Matrix& board)
{
    Picture picture;
    for (int row = 0; row < playfieldRows; ++row) {
        std::string line;
        for (int column = 0; column < playfieldColumns; ++column) {
            const int cell = board[row][column];
            line += cell == emptyCell ? ' ' : cell == wallCell ? '@' : '#';
        }
        picture.push_back(line);
    }
    return picture;
}

void loadWell(const Picture& picture)
{
    for (int row = 0; row < boardRows; ++row) {
        for (int column = 0; column < boardColumns; ++column) {
            int cell = emptyCell;
            if (row < playfieldRows && column < playfieldColumns) {
                // at() throws on a picture with too few rows or columns; other characters count as
                // empty.
                const char drawn = picture.at(static_cast<std::size_t>(row)).at(
                    static_cast<std::size_t>(column));
                cell = drawn == '@' ? wallCell : drawn == '#' ? pieceCell : emptyCell;
            }
            stage[row][column] = cell;
            field[row][column] = cell;
        }
    }
}

void placePiece(int shape, int left, int top)
{
    placePiece(block_list[static_cast<std::size_t>(shape)], left, top);
}

void placePiece(const Matrix& piece, int left, int top)
{
    block = piece;
    blockPosition = {left, top};
    for (int i = 0; i < boxSize; ++i) {
        for (int j = 0; j < boxSize; ++j) {
            if (block[i][j] != 0) {
                // Only the piece's filled cells are written, so `field` must equal `stage`
                // beforehand, as loadWell() leaves it; an earlier piece would stay visible.
                field[top + i][left + j] = stage[top + i][left + j] + block[i][j];
            }
        }
    }
}

Random dealerStartingWith(int shape)
{
    for (std::uint32_t seed = 1;; ++seed) {
        Random probe(0, shapeCount - 1, seed);
        if (probe() == shape) {
            // The probe has used up its first draw, so a new generator with the same seed is
            // returned to repeat it. A shape outside 0..shapeCount - 1 would keep the search
            // running.
            return Random(0, shapeCount - 1, seed);
        }
    }
}

void startGameWith(int shape)
{
    gameover = false;
    dealer = dealerStartingWith(shape);
    // This also drops onDisplay, so set a callback after this call.
    screens = RecordedScreens{};
    initGame();
}

::testing::AssertionResult boardsConsistent()
{
    Matrix expected = stage;
    for (int i = 0; i < boxSize; ++i) {
        for (int j = 0; j < boxSize; ++j) {
            if (block[i][j] == 0) {
                continue;
            }
            const int row = blockPosition.row + i;
            const int column = blockPosition.column + j;
            // Checked before `stage` is indexed, because the box may overhang the playfield where
            // its cells are 0.
            if (row < 0 || row >= playfieldRows || column < 0 || column >= playfieldColumns) {
                return ::testing::AssertionFailure()
                       << "piece cell outside the playfield at (" << row << ", " << column << ")";
            }
            if (stage[row][column] != emptyCell) {
                return ::testing::AssertionFailure()
                       << "piece cell on a locked cell at (" << row << ", " << column << ")";
            }
            expected[row][column] += block[i][j];
        }
    }
    for (int row = 0; row < boardRows; ++row) {
        for (int column = 0; column < boardColumns; ++column) {
            const bool margin = row == boardRows - 1 || column == boardColumns - 1;
            if (margin && (stage[row][column] != emptyCell || field[row][column] != emptyCell)) {
                return ::testing::AssertionFailure()
                       << "margin cell (" << row << ", " << column << ") is not empty";
            }
            // With stage 0 and no piece cell here, a leftover 1 in `field` is reported.
            if (field[row][column] != expected[row][column]) {
                return ::testing::AssertionFailure()
                       << "field (" << row << ", " << column << ") holds " << field[row][column]
                       << ", stage plus piece gives " << expected[row][column];
            }
        }
    }
    return ::testing::AssertionSuccess();
}
