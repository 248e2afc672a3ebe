// The game's state as static initialisation leaves it, before any game: this
// binary runs nothing else, so no other test can have touched the globals.
#include <gtest/gtest.h>

#include "playfield/playfield.h"

namespace {

bool allZero(const Matrix& m)
{
    for (const auto& row : m) {
        for (const int cell : row) {
            if (cell != 0) {
                return false;
            }
        }
    }
    return true;
}

TEST(StartUp, BoardsAndPieceAreEmptyAndThePieceStandsAtTheSpawn)
{
    ASSERT_EQ(stage.size(), 22U);
    ASSERT_EQ(field.size(), 22U);
    ASSERT_EQ(stage[0].size(), 13U);
    ASSERT_EQ(field[21].size(), 13U);
    ASSERT_EQ(block.size(), 4U);
    EXPECT_TRUE(allZero(stage));
    EXPECT_TRUE(allZero(field));
    EXPECT_TRUE(allZero(block));
    EXPECT_EQ(blockPosition.column, 4);
    EXPECT_EQ(blockPosition.row, 0);
    EXPECT_FALSE(gameover);
    EXPECT_EQ(idlePassesPerGravityStep, 20000);
}

TEST(StartUp, TheDealerIsReadyAndDealsOnlyShapeIndices)
{
    for (int draw = 0; draw < 1000; ++draw) {
        const int shape = dealer();
        ASSERT_GE(shape, 0);
        ASSERT_LE(shape, 6);
    }
}

TEST(StartUp, EveryShapeHasFourCellsInItsBox)
{
    ASSERT_EQ(block_list.size(), 7U);
    for (std::size_t shape = 0; shape < block_list.size(); ++shape) {
        int cells = 0;
        bool usesColumn0 = false;
        bool usesColumn3 = false;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const int cell = block_list[shape][i][j];
                ASSERT_TRUE(cell == 0 || cell == 1) << "shape " << shape;
                cells += cell;
                usesColumn0 = usesColumn0 || (j == 0 && cell == 1);
                usesColumn3 = usesColumn3 || (j == 3 && cell == 1);
            }
        }
        EXPECT_EQ(cells, 4) << "shape " << shape;
        // Only the T reaches box column 0 as dealt; nothing reaches column 3,
        // which is what keeps a new piece inside the well at column 4.
        EXPECT_EQ(usesColumn0, shape == 4) << "shape " << shape;
        EXPECT_FALSE(usesColumn3) << "shape " << shape;
    }
}

} // namespace
