// Holding a redraw back in memory: what is written to std::cout while a
// redraw is held, flushes and all, reaches a screen of the test's own in one
// write when the redraw ends, byte for byte and after what was written before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "console/holding.h"

namespace {

// What reached std::cout's own buffer and the screen, in order.
struct Screen {
    std::vector<std::string> writes;  // one entry per write call
    std::size_t takesAtMost = 0;       // 0: all it is given
    std::size_t failsFromWrite = 0;    // 0: never; else the write of that number fails
    std::string log;                  // "out:" and "write:" entries as they happen
};
Screen screen;

std::ptrdiff_t writeToScreen(const char* bytes, std::size_t size)
{
    if (screen.failsFromWrite != 0 && screen.writes.size() + 1 >= screen.failsFromWrite) {
        screen.writes.emplace_back();
        return -1;
    }
    const std::size_t taken = screen.takesAtMost == 0 ? size : std::min(size, screen.takesAtMost);
    screen.writes.emplace_back(bytes, taken);
    screen.log += "write:" + screen.writes.back() + "|";
    return static_cast<std::ptrdiff_t>(taken);
}

// Stands in for std::cout's own buffer: its text reaches the log when flushed,
// and an empty buffer writes nothing.
class StreamOutput : public std::stringbuf {
protected:
    int sync() override
    {
        if (!str().empty()) {
            screen.log += "out:" + str() + "|";
            str("");
        }
        return 0;
    }
};

class Holding : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = Screen{};
        own_ = std::cout.rdbuf(&output_);
        std::cout.clear();
    }
    void TearDown() override
    {
        sendHeldRedraw(writeToScreen);  // a test that failed half-way must not leave a hold
        std::cout.rdbuf(own_);
        std::cout.clear();
    }

    StreamOutput output_;
    std::streambuf* own_ = nullptr;
};

// As the screens are drawn: each cell flushed, each row ended with a flush,
// a last line with no flush.
std::string drawBoard()
{
    std::string expected;
    for (int row = 0; row < 21; ++row) {
        for (int column = 0; column < 12; ++column) {
            const char cell = column == 0 || column == 11 || row == 20 ? '@' : ' ';
            std::cout << cell << std::flush;
            expected += cell;
        }
        std::cout << std::endl;
        expected += '\n';
    }
    std::cout << "\n\tA: Stanga";
    return expected + "\n\tA: Stanga";
}

TEST_F(Holding, SendsTheWholeRedrawInOneWriteAfterWhatCameBefore)
{
    std::cout << "Choose >> ";  // in the stream's buffer, not yet flushed
    holdRedraw();
    EXPECT_TRUE(redrawHeld());
    std::cout << "\x1b[?2026h";
    const std::string board = drawBoard();
    std::cout << "\x1b[?2026l";
    EXPECT_EQ(screen.log, "out:Choose >> |") << "a flush inside the redraw sent something";
    sendHeldRedraw(writeToScreen);

    EXPECT_FALSE(redrawHeld());
    ASSERT_EQ(screen.writes.size(), 1U);
    EXPECT_EQ(screen.writes[0], "\x1b[?2026h" + board + "\x1b[?2026l");
    EXPECT_EQ(screen.log, "out:Choose >> |write:" + screen.writes[0] + "|");

    // And the stream writes through again.
    std::cout << "Press" << std::flush;
    EXPECT_TRUE(screen.log.ends_with("|out:Press|")) << screen.log;
    EXPECT_TRUE(std::cout.good());
}

struct ShortWrites {
    const char* name;
    std::size_t takesAtMost;
    std::size_t writes;  // for a redraw of 1000 bytes
};

void PrintTo(const ShortWrites& c, std::ostream* out)
{
    *out << c.name;
}

class HoldingOnAScreenThatTakesLess : public Holding,
                                      public ::testing::WithParamInterface<ShortWrites> {};

TEST_P(HoldingOnAScreenThatTakesLess, GoesOnUntilAllIsWritten)
{
    screen.takesAtMost = GetParam().takesAtMost;
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    holdRedraw();
    std::cout << text << std::flush;
    sendHeldRedraw(writeToScreen);
    EXPECT_EQ(screen.writes.size(), GetParam().writes);
    std::string received;
    for (const std::string& write : screen.writes) {
        received += write;
    }
    EXPECT_EQ(received, text);
    EXPECT_TRUE(std::cout.good());
}

INSTANTIATE_TEST_SUITE_P(Writes, HoldingOnAScreenThatTakesLess,
                         ::testing::Values(ShortWrites{"everything", 0, 1},
                                           ShortWrites{"all but one byte", 999, 2},
                                           ShortWrites{"three hundred bytes", 300, 4},
                                           ShortWrites{"one byte", 1, 1000}),
                         [](const ::testing::TestParamInfo<ShortWrites>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(Holding, WritesNothingForAnEmptyRedrawOrWithoutOne)
{
    sendHeldRedraw(writeToScreen);
    holdRedraw();
    std::cout << std::flush;
    sendHeldRedraw(writeToScreen);
    EXPECT_TRUE(screen.writes.empty());
    EXPECT_EQ(screen.log, "");
}

TEST_F(Holding, HoldingAgainKeepsWhatIsHeld)
{
    holdRedraw();
    std::cout << "first ";
    holdRedraw();
    std::cout << "second";
    EXPECT_EQ(screen.log, "");
    sendHeldRedraw(writeToScreen);
    EXPECT_EQ(screen.writes, std::vector<std::string>{"first second"});
}

// A screen that takes nothing more fails the stream, as a failed write of the
// stream's own would; a failed stream stays failed and writes nothing more.
TEST_F(Holding, AScreenThatFailsLeavesTheStreamFailed)
{
    screen.takesAtMost = 10;
    screen.failsFromWrite = 2;
    holdRedraw();
    std::cout << "more than ten bytes";
    sendHeldRedraw(writeToScreen);
    EXPECT_EQ(screen.writes.size(), 2U);
    EXPECT_TRUE(std::cout.bad());

    holdRedraw();
    EXPECT_TRUE(std::cout.bad());
    std::cout << "the next board";
    sendHeldRedraw(writeToScreen);
    EXPECT_EQ(screen.writes.size(), 2U) << "a failed stream wrote again";
    EXPECT_TRUE(std::cout.bad());
}

} // namespace
