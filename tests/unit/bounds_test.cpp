// The boards' bounds are checked in every build, with either C++ library: an
// index off a board stops the program at the access itself, by abort(),
// instead of reading or overwriting whatever lies beside the row in memory.
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

#include "playfield/playfield.h"

namespace {

struct OffBoard {
    const char* name;
    int row;
    int column;
};

void PrintTo(const OffBoard& c, std::ostream* out)
{
    *out << c.name << " (row " << c.row << ", column " << c.column << ")";
}

class BoundsChecked : public testing::TestWithParam<OffBoard> {};

TEST_P(BoundsChecked, AnIndexOffABoardAbortsAtOnce)
{
    const OffBoard& c = GetParam();
    // Killed by a signal other than SIGABRT (a wild write that happened to
    // land on unmapped memory) or not at all: the index was not checked.
    EXPECT_EXIT(field[c.row][c.column] = pieceCell, testing::KilledBySignal(SIGABRT), "");
}

INSTANTIATE_TEST_SUITE_P(
    Boards, BoundsChecked,
    testing::Values(OffBoard{"pastTheMarginColumn", 0, boardColumns},
                    OffBoard{"pastTheMarginRow", boardRows, 0},
                    OffBoard{"beforeTheFirstColumn", floorRow, -1}),
    [](const testing::TestParamInfo<OffBoard>& info) { return std::string(info.param.name); });

}  // namespace
