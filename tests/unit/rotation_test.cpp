// Turning the falling piece inside its box.
#include <gtest/gtest.h>

#include "playfield/playfield.h"
#include "support/console_stand_ins/recording_display.h"

namespace {

// Checks that rotateBlock turns a piece's whole 4 x 4 box clockwise without moving the box, and
// that a turn which does not fit changes nothing. Expected shapes and wells are written as text
// pictures. The fixture's deal puts a piece in an empty well and clears the recorded boards, so
// that the tests count just the draws that follow. Two table-driven suites cover allowed and
// refused turns, and the last tests mix turning with moves and gravity at the walls and the floor.
enum Shape { BAR = 0, J = 1, Z = 2, S = 3, T = 4, SQUARE = 5, L = 6 };

// A 4 x 4 box written as four rows of '.' and '#'.
Matrix box(const std::vector<std::string>& rows)
{
    // Needs at least four strings of at least four characters, because the indexing below is
    // unchecked. Any character other than '#' counts as empty.
    Matrix m(4, std::vector<int>(4, 0));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            m[i][j] = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] == '#' ? 1 : 0;
        }
    }
    return m;
}

// Gives 21 rows: 0 to 19 are open between walls in columns 0 and 11, and row 20 is the floor.
Picture emptyWell()
{
    Picture picture(20, "@          @");
    picture.push_back("@@@@@@@@@@@@");
    return picture;
}

class Rotation : public ::testing::Test {
protected:
    // The piece in an empty well, its box clear of every wall.
    void deal(int shape, int left = 4, int top = 5)
    {
        startGameWith(shape);
        loadWell(emptyWell());
        placePiece(shape, left, top);
        // Comes last, because starting a game draws a board that the tests must not count.
        screens = RecordedScreens{};
    }
};

struct TurnCase {
    const char* what;
    int shape;
    std::vector<std::vector<std::string>> turns;  // the box after each of four turns
};

class TurnSequence : public Rotation, public ::testing::WithParamInterface<TurnCase> {};

// The turns are chained, each starting from the box the last one left. A cell at row r, column c
// goes to row c, column 3 - r: the T's tip at (1, 1) moves to (1, 2). The upright bar therefore
// goes from box column 1 to row 1, column 2, row 2 and back to column 1, while blockPosition stays
// put.
TEST_P(TurnSequence, EachTurnIsAQuarterTurnOfTheWholeBox)
{
    const TurnCase& c = GetParam();
    deal(c.shape);
    const Matrix dealt = block;
    for (std::size_t turn = 0; turn < c.turns.size(); ++turn) {
        EXPECT_TRUE(rotateBlock()) << c.what << ", turn " << turn + 1;
        EXPECT_EQ(block, box(c.turns[turn])) << c.what << ", turn " << turn + 1;
        EXPECT_EQ(screens.boards.size(), turn + 1) << "each turn draws once";
        ASSERT_TRUE(boardsConsistent());
        EXPECT_EQ(blockPosition.column, 4);
        EXPECT_EQ(blockPosition.row, 5);
    }
    EXPECT_EQ(block, dealt) << "four turns bring the piece back as dealt";
}

INSTANTIATE_TEST_SUITE_P(
    Rotation, TurnSequence,
    ::testing::Values(
        TurnCase{"bar", BAR,
                 {{"....", "####", "....", "...."},
                  {"..#.", "..#.", "..#.", "..#."},
                  {"....", "....", "####", "...."},
                  {".#..", ".#..", ".#..", ".#.."}}},
        TurnCase{"T", T,
                 {{".#..", ".##.", ".#..", "...."},
                  {"....", ".###", "..#.", "...."},
                  {"....", "..#.", ".##.", "..#."},
                  {"....", ".#..", "###.", "...."}}},
        TurnCase{"Z", Z,
                 {{"....", ".##.", "..##", "...."},
                  {"....", "..#.", ".##.", ".#.."},
                  {"....", "##..", ".##.", "...."},
                  {"..#.", ".##.", ".#..", "...."}}},
        TurnCase{"S", S,
                 {{"....", "..##", ".##.", "...."},
                  {"....", ".#..", ".##.", "..#."},
                  {"....", ".##.", "##..", "...."},
                  {".#..", ".##.", "..#.", "...."}}},
        TurnCase{"square", SQUARE,
                 {{"....", ".##.", ".##.", "...."},
                  {"....", ".##.", ".##.", "...."},
                  {"....", ".##.", ".##.", "...."},
                  {"....", ".##.", ".##.", "...."}}},
        TurnCase{"J", J,
                 {{"....", "###.", "..#.", "...."},
                  {"..#.", "..#.", ".##.", "...."},
                  {"....", ".#..", ".###", "...."},
                  {"....", ".##.", ".#..", ".#.."}}},
        TurnCase{"L", L,
                 {{"....", "..#.", "###.", "...."},
                  {".#..", ".#..", ".##.", "...."},
                  {"....", ".###", ".#..", "...."},
                  {"....", ".##.", "..#.", "..#."}}}),
    [](const auto& info) { return std::string(info.param.what); });

struct RefusedCase {
    const char* what;
    int shape;
    int turnsFirst;  // turns made in the open before the piece is put in place
    // Can be -1 when the piece leaves box column 0 empty, since the box may then reach past the
    // wall.
    int left;
    int top;
    std::vector<std::string> pileBottom;  // rows just above the floor
};

class RefusedTurn : public Rotation, public ::testing::WithParamInterface<RefusedCase> {};

// The first turns are made in the open, where they fit; only then is the turned piece set down at
// the tight spot. The snapshot of field is taken after that, so it holds the piece as well as the
// pile.
TEST_P(RefusedTurn, LeavesPieceBoardAndScreenAsTheyWere)
{
    const RefusedCase& c = GetParam();
    deal(c.shape);
    for (int turn = 0; turn < c.turnsFirst; ++turn) {
        ASSERT_TRUE(rotateBlock());
    }
    Picture picture = emptyWell();
    // The extra 1 skips the floor row: three pile rows start at index 21 - 1 - 3 = 17 and fill
    // rows 17 to 19.
    std::copy(c.pileBottom.begin(), c.pileBottom.end(),
              picture.end() - 1 - static_cast<long>(c.pileBottom.size()));
    const Matrix turned = block;
    loadWell(picture);
    placePiece(turned, c.left, c.top);
    ASSERT_TRUE(boardsConsistent());
    const Matrix fieldBefore = field;
    screens = RecordedScreens{};

    EXPECT_FALSE(rotateBlock()) << c.what;
    EXPECT_EQ(block, turned) << c.what;
    EXPECT_EQ(field, fieldBefore) << c.what;
    EXPECT_TRUE(screens.boards.empty()) << c.what;
    EXPECT_EQ(blockPosition.column, c.left);
    EXPECT_EQ(blockPosition.row, c.top);
}

// The bar at left 0 stands in column 1, and lying flat it would cover columns 0 to 3, with 0 being
// the wall. In the pile case it would lie in row 17 over columns 3 to 6, and column 6 is taken.
// These descriptions contain spaces, so they serve as messages and not as test names.
INSTANTIATE_TEST_SUITE_P(
    Rotation, RefusedTurn,
    ::testing::Values(
        RefusedCase{"upright bar against the left wall", BAR, 0, 0, 5, {}},
        RefusedCase{"upright bar against the right wall", BAR, 0, 9, 5, {}},
        RefusedCase{"bar upright in box column 2 at column -1", BAR, 2, -1, 5, {}},
        RefusedCase{"bar upright in box column 2 against the right wall", BAR, 2, 8, 5, {}},
        RefusedCase{"J against the left wall", J, 0, 0, 5, {}},
        RefusedCase{"bar beside the pile would lie across it", BAR, 0, 3, 16,
                    {"@     #    @", "@     #    @", "@     #    @"}}));

// After two turns the bar stands in box column 2, so with the box at column -1 its cells are in
// column 1, the first open one. Box column 0 then lies outside the board, and its empty cells must
// not count as a collision.
TEST_F(Rotation, TheBarUprightInBoxColumnTwoReachesColumnMinusOneAndComesBack)
{
    deal(BAR, 4, 0);
    rotateBlock();
    rotateBlock();
    while (!collides(blockPosition.left())) {
        moveBlock(blockPosition.left());
        ASSERT_TRUE(boardsConsistent());
    }
    EXPECT_EQ(blockPosition.column, -1);
    EXPECT_EQ(screens.boards.back()[0], "@#         @");
    EXPECT_TRUE(collides(blockPosition.left()));
    EXPECT_FALSE(rotateBlock());
    moveBlock(blockPosition.below());
    ASSERT_TRUE(boardsConsistent());
    gravityStep();
    ASSERT_TRUE(boardsConsistent());
    moveBlock(blockPosition.right());
    EXPECT_EQ(blockPosition.column, 0);
    EXPECT_EQ(blockPosition.row, 2);
    EXPECT_TRUE(boardsConsistent());
}

TEST_F(Rotation, TheFlatBarFallsWithItsBoxOverTheMarginRow)
{
    deal(BAR, 4, 0);
    rotateBlock();  // flat in box row 1
    // Testing the row below first ends the loop before the step that would lock the bar, so its
    // resting place can be checked.
    while (!collides(blockPosition.below())) {
        gravityStep();
        ASSERT_TRUE(boardsConsistent());
    }
    // The bar lies in box row 1, so its cells are in row 19 while box rows 2 and 3 hang over rows
    // 20 and 21.
    EXPECT_EQ(blockPosition.row, 18);
    EXPECT_EQ(screens.boards.back()[19], "@   ####   @");
    gravityStep();  // locks it
    // Read from stage, which holds landed cells, because the locking step also deals the next
    // piece.
    EXPECT_EQ(pictureOf(stage)[19], "@   ####   @");
    EXPECT_TRUE(boardsConsistent());
}

TEST_F(Rotation, APieceOnTheFloorMayTurnAndThenFallFurther)
{
    deal(T, 4, 5);
    rotateBlock();
    rotateBlock();
    rotateBlock();  // pointing left: box column 2, rows 1..3
    while (!collides(blockPosition.below())) {
        moveBlock(blockPosition.below());
    }
    EXPECT_EQ(blockPosition.row, 16);  // lowest cell in row 19
    EXPECT_TRUE(rotateBlock());  // pointing up, lowest cells now in row 18
    EXPECT_EQ(screens.boards.back()[18], "@   ###    @");
    // Whether the piece is supported is decided afresh at this step: the turn lifted its lowest
    // cell from row 19 to 18, so it falls one more row and is not locked.
    gravityStep();
    EXPECT_EQ(blockPosition.row, 17);
    EXPECT_EQ(block, block_list[T]);
    EXPECT_TRUE(boardsConsistent());
}

} // namespace
