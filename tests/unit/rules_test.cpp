// Setting up, dealing, the fit test, moving, gravity, locking and the end of a game.
#include <gtest/gtest.h>

#include "playfield/playfield.h"
#include "support/console_stand_ins/recording_display.h"

namespace {

enum Shape { BAR = 0, J = 1, Z = 2, S = 3, T = 4, SQUARE = 5, L = 6 };

const std::string WALLS = "@          @";
const std::string FLOOR = "@@@@@@@@@@@@";

// An empty well with `rows` drawn over its top rows.
Picture well(const Picture& top = {})
{
    Picture picture(20, WALLS);
    for (std::size_t row = 0; row < top.size(); ++row) {
        picture[row] = top[row];
    }
    picture.push_back(FLOOR);
    return picture;
}

// A well whose bottom rows are `bottom`, the last one just above the floor.
Picture wellBottom(const Picture& bottom)
{
    Picture picture(20, WALLS);
    std::copy(bottom.begin(), bottom.end(), picture.end() - static_cast<long>(bottom.size()));
    picture.push_back(FLOOR);
    return picture;
}

int lowestPieceRow()
{
    int lowest = -1;
    for (int i = 0; i < boxSize; ++i) {
        for (int j = 0; j < boxSize; ++j) {
            if (block[i][j] != 0) {
                lowest = std::max(lowest, blockPosition.row + i);
            }
        }
    }
    return lowest;
}

class Rules : public ::testing::Test {
protected:
    void SetUp() override { startGameWith(BAR); }
};

// ---- Set-up and dealing ------------------------------------------------------------

TEST_F(Rules, ANewGameDrawsTheWellWithTheFirstPieceAtTheTop)
{
    ASSERT_EQ(screens.boards.size(), 1U);
    EXPECT_EQ(screens.boards[0], well({"@    #     @", "@    #     @", "@    #     @",
                                       "@    #     @"}));
    EXPECT_EQ(blockPosition.column, 4);
    EXPECT_EQ(blockPosition.row, 0);
    EXPECT_EQ(block, block_list[BAR]);
    EXPECT_TRUE(boardsConsistent());
}

TEST_F(Rules, ANewGameClearsWhateverTheBoardsHeld)
{
    for (int row = 0; row < playfieldRows; ++row) {
        for (int column = 0; column < playfieldColumns; ++column) {
            stage[row][column] = pieceCell;
            field[row][column] = pieceCell;
        }
    }
    startGameWith(T);
    EXPECT_EQ(screens.boards.back(), well({WALLS, "@    #     @", "@   ###    @"}));
    EXPECT_TRUE(boardsConsistent());
}

TEST_F(Rules, APieceThatTouchesThePileDoesNotEndTheGame)
{
    loadWell(well({WALLS, WALLS, WALLS, WALLS, "@##########@"}));
    dealBlock();  // whatever is dealt fills rows 0..3 at most, right on top of row 4
    EXPECT_FALSE(gameover);
    EXPECT_TRUE(boardsConsistent());
}

TEST_F(Rules, ASpawnOntoThePileEndsTheGameAndStopsAtTheFirstOverlap)
{
    // The bar covers column 5, rows 0..3; a landed cell in row 1 is hit second.
    dealer = dealerStartingWith(BAR);
    loadWell(well({WALLS, "@    #     @"}));
    EXPECT_TRUE(dealBlock());
    EXPECT_TRUE(gameover);
    EXPECT_EQ(field[0][5], pieceCell);
    EXPECT_EQ(field[1][5], overlapCell);
    EXPECT_EQ(field[2][5], emptyCell) << "written after the overlap";
    EXPECT_EQ(field[3][5], emptyCell) << "written after the overlap";
    EXPECT_EQ(blockPosition.column, 4);
    EXPECT_EQ(blockPosition.row, 0);
    EXPECT_EQ(block, block_list[BAR]);
}

TEST_F(Rules, TheGameOverBoardIsDrawnAndThenTheGameOverScreen)
{
    // A bar resting on a pile that reaches row 4 in column 5: locking it
    // leaves column 5 full to the top, and the next piece always meets it.
    loadWell(well({WALLS, WALLS, WALLS, WALLS, "@    #     @"}));
    dealer = dealerStartingWith(SQUARE);
    placePiece(BAR, 4, 0);
    screens = RecordedScreens{};
    gravityStep();
    EXPECT_TRUE(gameover);
    ASSERT_EQ(screens.boards.size(), 1U);
    EXPECT_EQ(screens.gameOverScreens, 1);
    // The square's first cell lands on the bar's second cell; its later cells are not written.
    EXPECT_EQ(field[1][5], overlapCell);
    EXPECT_EQ(field[1][6], emptyCell);
    // The whole bar is locked, its top cell in row 0 too, under the pile it rests on.
    const std::string column5 = "@    #     @";
    EXPECT_EQ(screens.boards[0], well({column5, column5, column5, column5, column5}));
}

// ---- The fit test --------------------------------------------------------------------

struct FitCase {
    const char* what;
    int shape;
    int column;
    int row;
    bool collides;
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, TestsOnlyThePiecesOwnCellsAgainstTheLockedBoard)
{
    const FitCase& c = GetParam();
    startGameWith(c.shape);
    loadWell(wellBottom({"@  #       @", "@  ##      @"}));
    placePiece(c.shape, 4, 0);
    EXPECT_EQ(collides({c.column, c.row}), c.collides) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FitTest,
    ::testing::Values(
        FitCase{"bar in the open", BAR, 4, 5, false},
        FitCase{"bar against the left wall", BAR, 0, 0, false},
        FitCase{"bar on the left wall", BAR, -1, 0, true},
        FitCase{"bar against the right wall, box over the margin", BAR, 9, 0, false},
        FitCase{"bar on the right wall", BAR, 10, 0, true},
        FitCase{"bar resting on the floor", BAR, 4, 16, false},
        FitCase{"bar on the floor", BAR, 4, 17, true},
        FitCase{"bar on a landed cell", BAR, 2, 16, true},
        FitCase{"bar beside the pile", BAR, 1, 16, false},
        FitCase{"square with its empty box cells over the pile", SQUARE, 0, 17, false},
        FitCase{"square on the pile", SQUARE, 1, 17, true},
        FitCase{"T with its empty box row on the floor", T, 5, 17, false},
        FitCase{"T on the floor", T, 5, 18, true}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Rules, ThePieceNeverCollidesWithItselfInTheField)
{
    EXPECT_FALSE(collides(blockPosition));
    EXPECT_FALSE(collides(blockPosition.below()));
}

// ---- Moving ----------------------------------------------------------------------------

TEST_F(Rules, AMoveShiftsThePieceAndRedrawsOnce)
{
    screens = RecordedScreens{};
    moveBlock({blockPosition.column - 1, blockPosition.row + 2});
    ASSERT_EQ(screens.boards.size(), 1U);
    EXPECT_EQ(screens.boards[0], well({WALLS, WALLS, "@   #      @", "@   #      @",
                                       "@   #      @", "@   #      @"}));
    EXPECT_EQ(blockPosition.column, 3);
    EXPECT_EQ(blockPosition.row, 2);
    EXPECT_TRUE(boardsConsistent());
}

TEST_F(Rules, TheBarReachesTheRightWallWithItsBoxOverTheMargin)
{
    while (!collides(blockPosition.right())) {
        moveBlock(blockPosition.right());
        ASSERT_TRUE(boardsConsistent());
    }
    EXPECT_EQ(blockPosition.column, 9);
    EXPECT_EQ(screens.boards.back()[0], "@         #@");
}

TEST_F(Rules, MovesKeepTheLockedPileIntact)
{
    loadWell(wellBottom({"@##   ##   @"}));
    placePiece(SQUARE, 4, 0);
    for (int step = 0; step < 30; ++step) {
        if (!collides(blockPosition.below())) {
            moveBlock(blockPosition.below());
        }
        if (!collides(blockPosition.left())) {
            moveBlock(blockPosition.left());
        }
        ASSERT_TRUE(boardsConsistent());
    }
    EXPECT_EQ(stage[19], (std::vector<int>{9, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 9, 0}));
    EXPECT_EQ(lowestPieceRow(), 18);  // the square rests on the left of the pile
    EXPECT_EQ(blockPosition.column, 0);
}

// ---- Gravity and locking ----------------------------------------------------------------

class DropTest : public ::testing::TestWithParam<int> {};

TEST_P(DropTest, APieceFallsToTheFloorAndIsLockedByTheNextGravityStep)
{
    const int shape = GetParam();
    startGameWith(shape);
    const Matrix dealt = block;
    int steps = 0;
    while (lowestPieceRow() < 19) {
        screens = RecordedScreens{};
        gravityStep();
        ++steps;
        ASSERT_EQ(screens.boards.size(), 1U) << "each gravity step draws once";
        ASSERT_TRUE(boardsConsistent());
        ASSERT_EQ(block, dealt) << "the piece was locked before it landed";
    }
    EXPECT_EQ(steps, blockPosition.row) << "one row per step from the top";
    Matrix locked = field;

    screens = RecordedScreens{};
    gravityStep();  // finds the floor below: locks and deals in the same step
    ASSERT_EQ(screens.boards.size(), 1U);
    EXPECT_EQ(blockPosition.row, 0);
    EXPECT_EQ(blockPosition.column, 4);
    EXPECT_FALSE(gameover);
    for (int column = 0; column < playfieldColumns; ++column) {
        EXPECT_EQ(stage[19][column], locked[19][column]) << "column " << column;
    }
    EXPECT_TRUE(boardsConsistent());
}

INSTANTIATE_TEST_SUITE_P(Rules, DropTest, ::testing::Range(0, shapeCount));

TEST_F(Rules, APieceMovedOffItsSupportFallsOnInsteadOfLocking)
{
    loadWell(wellBottom({"@   ##     @", "@   ##     @", "@   ##     @", "@   ##     @"}));
    placePiece(SQUARE, 3, 13);  // resting on the column of the pile
    ASSERT_TRUE(collides(blockPosition.below()));
    moveBlock({blockPosition.column + 2, blockPosition.row});  // off the pile, beside it
    gravityStep();
    EXPECT_EQ(blockPosition.row, 14);
    EXPECT_EQ(block, block_list[SQUARE]);
    EXPECT_TRUE(boardsConsistent());
}

TEST_F(Rules, FullRowsStay)
{
    loadWell(wellBottom({"@######### @"}));
    placePiece(BAR, 9, 0);  // cells in column 10
    while (!collides(blockPosition.below())) {
        gravityStep();
    }
    gravityStep();
    EXPECT_EQ(pictureOf(stage)[19], "@##########@");
    EXPECT_EQ(pictureOf(stage)[16], "@         #@");
}

} // namespace
