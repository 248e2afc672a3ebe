// The screen core, on an output of the test's own: each screen reaches it in
// one write, as the bytes its kind of output takes, after whatever the
// program wrote to std::cout before; the screen on show is known by name and
// drawn again whole when asked; the game is held while the board does not
// fit; and a write that takes less than it is given goes on until all is
// written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "console/screen_core.h"
#include "support/screens/game_texts.h"

namespace {

// What reached the output, a write at a time, with "{clear}" where an older
// console was cleared by its own calls.
struct Received {
    std::vector<std::string> writes;
    std::size_t takesAtMost = 0;     // 0: all it is given
    std::size_t failsFromWrite = 0;  // 0: never; else the write of that number takes nothing
    ScreenSize size;                 // what a measure finds
    std::size_t roomLeft = std::string::npos;  // bytes it takes before it has no room
};
Received output;

std::size_t writeSome(const char* bytes, std::size_t size)
{
    if (output.failsFromWrite != 0 && output.writes.size() + 1 >= output.failsFromWrite) {
        output.writes.emplace_back();
        return 0;
    }
    std::size_t taken = output.takesAtMost == 0 ? size : std::min(size, output.takesAtMost);
    taken = std::min(taken, output.roomLeft);
    if (output.roomLeft != std::string::npos) {
        output.roomLeft -= taken;
    }
    output.writes.emplace_back(bytes, taken);
    return taken;
}

// While the output has no room, the terminal changes before any comes (a
// stop, a resize), unless the bytes must go out whatever comes.
bool changeBeforeRoom(bool whatever)
{
    output.writes.emplace_back(whatever ? "{waited}" : "{cut}");
    output.roomLeft = std::string::npos;
    return whatever;
}

ScreenSize measure()
{
    return output.size;
}

void clearByCalls()
{
    output.writes.emplace_back("{clear}");
}

using giravo_test::boardColumns;
using giravo_test::boardRows;
using giravo_test::columnsNeeded;
using giravo_test::rowsNeeded;
using giravo_test::tooSmallScreen;
using giravo_test::usualColumns;
using giravo_test::usualRows;
using giravo_test::wallCharacter;

const std::string title(giravo_test::titleText);
const std::string banner(giravo_test::gameOverScreen);

// The sequences, as strings to join.
const std::string fileClear(giravo_test::clearSequence);
const std::string redrawStarts(giravo_test::redrawStarts);
const std::string redrawEnds(giravo_test::redrawEnds);
const std::string enterAlternateScreen(giravo_test::enterAlternateScreen);
const std::string leaveAlternateScreen(giravo_test::leaveAlternateScreen);
const std::string terminalClear(giravo_test::terminalClear);
const std::string boardStart(giravo_test::boardStart);
const std::string eraseToLineEnd(giravo_test::eraseToLineEnd);
const std::string eraseBelow(giravo_test::eraseBelow);
const std::string toTheRowBelowTheHelpLine(giravo_test::toTheRowBelowTheHelpLine);
const std::string hiddenCursorClear(giravo_test::hiddenCursorClear);

// A board's text as the game makes it: 21 rows of the well, an empty line,
// the help line.
std::string boardText(char piece = ' ')
{
    std::string text;
    for (int row = 0; row < boardRows; ++row) {
        std::string line(boardColumns, wallCharacter);
        if (row < boardRows - 1) {
            line.replace(1, boardColumns - 2, boardColumns - 2, ' ');
            line[5] = piece;
        }
        text += line + '\n';
    }
    return text + std::string(giravo_test::helpLine);
}

// The same board as a terminal is sent it, over the screen before, between
// the marks of a redraw: each line erased to its end, the empty line under
// the well erased to the end of the screen where the screen before was not a
// board, and `after` what follows the help line.
std::string boardOnATerminal(const std::string& board, bool overABoard, const std::string& after)
{
    std::string bytes = redrawStarts + boardStart;
    int line = 0;
    for (const char c : board) {
        if (c == '\n') {
            bytes += ++line == boardRows + 1 && !overABoard ? eraseBelow : eraseToLineEnd;
        }
        bytes += c;
    }
    return bytes + after + redrawEnds;
}

// Stands in for std::cout's own buffer: its text reaches the output's log of
// writes, marked "out:", when flushed; an empty buffer writes nothing.
class StreamOutput : public std::stringbuf {
protected:
    int sync() override
    {
        if (!str().empty()) {
            output.writes.push_back("out:" + str());
            str("");
        }
        return 0;
    }
};

int drops = 0;

void dropTyped()
{
    ++drops;
    output.writes.emplace_back("{dropped}");
}

class ScreenCore : public ::testing::Test {
protected:
    void SetUp() override { own_ = std::cout.rdbuf(&stream_); }
    void TearDown() override { std::cout.rdbuf(own_); }

    void start(Output kind, ScreenSize size = {})
    {
        output = {};
        output.size = size;
        ScreenPort port;
        port.output = kind;
        port.writeSome = writeSome;
        port.measure = measure;
        port.clearByCalls = clearByCalls;
        port.dropTypedKeys = dropTyped;
        useScreen(port);
        onAlternateScreen = false;
        redrawMarks = marksClosed;
        measureScreen();
    }

    StreamOutput stream_;
    std::streambuf* own_ = nullptr;
};

TEST_F(ScreenCore, OnATerminalEachScreenGoesOutWholeInOneWrite)
{
    start(Output::sequences, {usualColumns, usualRows});
    takeAlternateScreen();
    showScreen(Shown::title, title);
    EXPECT_EQ(screenOnShow(), Shown::title);
    showScreen(Shown::board, boardText());
    showScreen(Shown::board, boardText('#'));
    EXPECT_EQ(screenOnShow(), Shown::board);
    showLastBoardAndBanner(boardText('#'), banner);
    EXPECT_EQ(screenOnShow(), Shown::banner);

    const std::string last = boardOnATerminal(boardText('#'), true, eraseBelow);
    EXPECT_EQ(output.writes,
              (std::vector<std::string>{
                  enterAlternateScreen + terminalClear + title,
                  boardOnATerminal(boardText(), false, eraseBelow),
                  boardOnATerminal(boardText('#'), true, eraseBelow),
                  last.substr(0, last.size() - redrawEnds.size()) + terminalClear + banner + redrawEnds,
              }));
}

struct Window {
    const char* name;
    ScreenSize size;
    std::string afterTheHelpLine;  // or, where the board does not fit, the message
    bool fits;
};

void PrintTo(const Window& c, std::ostream* out)
{
    *out << c.name;
}

class ScreenCoreInAWindow : public ScreenCore, public ::testing::WithParamInterface<Window> {};

// The help line ends in the board's 63rd column: at exactly that width an
// erase from the cursor would take its last character.
TEST_P(ScreenCoreInAWindow, ErasesBelowTheHelpLineOrSaysTheBoardDoesNotFit)
{
    start(Output::sequences, GetParam().size);
    showScreen(Shown::board, boardText());
    ASSERT_EQ(output.writes.size(), 1U);
    if (GetParam().fits) {
        EXPECT_EQ(output.writes[0], boardOnATerminal(boardText(), false, GetParam().afterTheHelpLine));
        EXPECT_EQ(screenOnShow(), Shown::board);
    } else {
        EXPECT_EQ(output.writes[0], redrawStarts + hiddenCursorClear + GetParam().afterTheHelpLine + redrawEnds);
        EXPECT_EQ(screenOnShow(), Shown::tooSmall);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ScreenCoreInAWindow,
    ::testing::Values(Window{"not_known", {0, 0}, eraseBelow, true},
                      Window{"wider", {usualColumns, usualRows}, eraseBelow, true},
                      Window{"as_wide_with_a_row_below", {columnsNeeded, rowsNeeded + 1},
                             toTheRowBelowTheHelpLine + eraseBelow, true},
                      Window{"just_the_board", {columnsNeeded, rowsNeeded}, "", true},
                      Window{"a_column_short", {columnsNeeded - 1, rowsNeeded},
                             tooSmallScreen(columnsNeeded - 1, rowsNeeded), false},
                      Window{"a_row_short", {columnsNeeded, rowsNeeded - 1},
                             tooSmallScreen(columnsNeeded, rowsNeeded - 1), false}),
    [](const ::testing::TestParamInfo<Window>& info) { return std::string(info.param.name); });

TEST_F(ScreenCore, WritesWhatTheStreamHoldsFirstAndGivesTheScreenBackOnce)
{
    start(Output::sequences, {usualColumns, usualRows});
    takeAlternateScreen();
    std::cout << "giravo 1.0.0\n";  // in the stream's buffer, not yet flushed
    showScreen(Shown::title, title);
    giveScreenBack();
    giveScreenBack();
    EXPECT_EQ(output.writes, (std::vector<std::string>{
                                 "out:giravo 1.0.0\n",
                                 enterAlternateScreen + terminalClear + title,
                                 leaveAlternateScreen,
                             }));
    EXPECT_EQ(screenTaken, 0);
}

// The player's side of a hold: each wait brings the next window size, as a
// resize would, which the wait answers, or says that the keyboard has gone.
struct Hold {
    std::vector<ScreenSize> sizes;  // one per wait
    std::size_t waits = 0;
};
Hold hold;

bool waitForAResize()
{
    if (hold.waits == hold.sizes.size()) {
        return false;
    }
    output.size = hold.sizes[hold.waits++];
    measureScreen();
    drawScreenAgain();
    return true;
}

TEST_F(ScreenCore, HoldsTheGameUntilTheBoardFitsAndDropsWhatWasTypedBeforeItIsBack)
{
    start(Output::sequences, {50, 20});
    showScreen(Shown::board, boardText());
    hold = {{{70, 20}, {usualColumns, usualRows}}};
    EXPECT_TRUE(holdWhileTooSmall(waitForAResize));
    EXPECT_EQ(hold.waits, 2U);
    EXPECT_EQ(screenOnShow(), Shown::board);
    const std::string message = redrawStarts + hiddenCursorClear;
    EXPECT_EQ(output.writes, (std::vector<std::string>{
                                 message + tooSmallScreen(50, 20) + redrawEnds,
                                 message + tooSmallScreen(70, 20) + redrawEnds,
                                 "{dropped}",
                                 boardOnATerminal(boardText(), false, eraseBelow),
                             }));

    EXPECT_FALSE(holdWhileTooSmall(waitForAResize)) << "held with the board on show";
}

TEST_F(ScreenCore, AHoldEndsWhenTheKeyboardGoes)
{
    start(Output::sequences, {50, 20});
    showScreen(Shown::board, boardText());
    hold = {};
    drops = 0;
    EXPECT_TRUE(holdWhileTooSmall(waitForAResize));
    EXPECT_EQ(screenOnShow(), Shown::tooSmall);
    EXPECT_EQ(drops, 0);
}

TEST_F(ScreenCore, DrawsTheScreenOnShowAgainForTheWindowMeasured)
{
    start(Output::sequences, {usualColumns, usualRows});
    showScreen(Shown::title, title);
    drawScreenAgain();
    EXPECT_EQ(output.writes.back(), redrawStarts + terminalClear + title + redrawEnds);

    showScreen(Shown::board, boardText());
    output.size = {50, 20};
    ASSERT_TRUE(measureScreen()) << "a new size goes unseen";
    drawScreenAgain();
    EXPECT_EQ(screenOnShow(), Shown::tooSmall);
    output.size = {usualColumns, usualRows};
    ASSERT_TRUE(measureScreen());
    drawScreenAgain();
    EXPECT_EQ(screenOnShow(), Shown::board);
    EXPECT_EQ(output.writes.back(), boardOnATerminal(boardText(), false, eraseBelow))
        << "the board comes back whole, erasing what the message left";
}

TEST_F(ScreenCore, AFileGetsEachScreenAfterAClear)
{
    start(Output::clearsInText);
    showScreen(Shown::title, title);
    showScreen(Shown::board, boardText());
    showLastBoardAndBanner(boardText('#'), banner);
    drawScreenAgain();  // nothing to draw again on a file

    EXPECT_EQ(output.writes, (std::vector<std::string>{
                                 fileClear + title,
                                 redrawStarts + fileClear + boardText() + redrawEnds,
                                 redrawStarts + fileClear + boardText('#') + fileClear + banner + redrawEnds,
                             }));
}

TEST_F(ScreenCore, AnOlderConsoleIsClearedByItsOwnCallsBeforeEachScreen)
{
    start(Output::clearsByCalls, {40, 15});
    showScreen(Shown::title, title);
    showScreen(Shown::board, boardText());
    showLastBoardAndBanner(boardText('#'), banner);
    EXPECT_EQ(output.writes, (std::vector<std::string>{"{clear}", title, "{clear}", boardText(),
                                                       "{clear}", boardText('#'), "{clear}", banner}));
}

struct ShortWrites {
    const char* name;
    std::size_t takesAtMost;
    std::size_t writes;  // for a screen of 1000 bytes
};

void PrintTo(const ShortWrites& c, std::ostream* out)
{
    *out << c.name;
}

class ScreenCoreOnAnOutputThatTakesLess : public ScreenCore,
                                          public ::testing::WithParamInterface<ShortWrites> {};

TEST_P(ScreenCoreOnAnOutputThatTakesLess, GoesOnUntilAllIsWritten)
{
    start(Output::textOnly);
    output.takesAtMost = GetParam().takesAtMost;
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    showScreen(Shown::title, text);
    EXPECT_EQ(output.writes.size(), GetParam().writes);
    std::string received;
    for (const std::string& write : output.writes) {
        received += write;
    }
    EXPECT_EQ(received, text);
}

INSTANTIATE_TEST_SUITE_P(Writes, ScreenCoreOnAnOutputThatTakesLess,
                         ::testing::Values(ShortWrites{"everything", 0, 1},
                                           ShortWrites{"all but one byte", 999, 2},
                                           ShortWrites{"three hundred bytes", 300, 4},
                                           ShortWrites{"one byte", 1, 1000}),
                         [](const ::testing::TestParamInfo<ShortWrites>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A screen cut short by a change of the terminal while it waited for room
// is not finished: the next screen is whole, and ends first a redraw the cut
// one left open. The alternate screen counts as taken once its switch is out.
struct Cut {
    const char* name;
    long takenBeforeTheCut;  // of the board's redraw; below 0, from its end
    int marksAfterTheCut;
    std::string nextBegins;  // the screen drawn again
};

void PrintTo(const Cut& c, std::ostream* out)
{
    *out << c.name;
}

class ScreenCoreCutShort : public ScreenCore, public ::testing::WithParamInterface<Cut> {};

TEST_P(ScreenCoreCutShort, DrawsTheScreenAgainWholeWithEveryEndAfterItsStart)
{
    const Cut& cut = GetParam();
    start(Output::sequences, {usualColumns, usualRows});
    ScreenPort port;
    port.output = Output::sequences;
    port.writeSome = writeSome;
    port.waitForRoom = changeBeforeRoom;
    port.measure = measure;
    useScreen(port);
    measureScreen();
    takeAlternateScreen();
    showScreen(Shown::title, title);
    ASSERT_TRUE(onAlternateScreen);
    output.writes.clear();

    const long whole = static_cast<long>(boardOnATerminal(boardText('#'), false, eraseBelow).size());
    output.roomLeft = static_cast<std::size_t>(cut.takenBeforeTheCut < 0 ? whole + cut.takenBeforeTheCut
                                                                         : cut.takenBeforeTheCut);
    showScreen(Shown::board, boardText('#'));
    EXPECT_EQ(output.writes.back(), "{cut}");
    EXPECT_EQ(redrawMarks, cut.marksAfterTheCut);
    EXPECT_EQ(screenOnShow(), Shown::board);

    drawScreenAgain();
    EXPECT_EQ(output.writes.back(), cut.nextBegins + boardOnATerminal(boardText('#'), false, eraseBelow));
    EXPECT_EQ(redrawMarks, marksClosed);
    giveScreenBack();
    EXPECT_EQ(output.writes.back(), leaveAlternateScreen);
    EXPECT_FALSE(onAlternateScreen);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ScreenCoreCutShort,
    ::testing::Values(Cut{"before_any_byte", 0, marksClosed, ""},
                      Cut{"inside_the_start_mark", 5, marksClosed, ""},
                      Cut{"right_after_the_start_mark", 8, marksOpen, redrawEnds},
                      Cut{"inside_the_board", 200, marksOpen, redrawEnds},
                      Cut{"inside_the_end_mark", -3, marksOpen, redrawEnds}),
    [](const ::testing::TestParamInfo<Cut>& info) { return std::string(info.param.name); });

TEST_F(ScreenCore, TakesTheAlternateScreenAgainWhereItsSwitchWasCutShort)
{
    ScreenPort port;
    port.output = Output::sequences;
    port.writeSome = writeSome;
    port.waitForRoom = changeBeforeRoom;
    port.measure = measure;
    start(Output::sequences, {usualColumns, usualRows});
    useScreen(port);
    takeAlternateScreen();
    output.roomLeft = 4;
    showScreen(Shown::title, title);
    EXPECT_FALSE(onAlternateScreen) << "half a switch taken for a switch";
    drawScreenAgain();
    EXPECT_EQ(output.writes.back(), enterAlternateScreen + redrawStarts + terminalClear + title + redrawEnds);
    EXPECT_TRUE(onAlternateScreen);
}

// An output that takes nothing more is written to no more.
TEST_F(ScreenCore, AnOutputThatFailsIsWrittenToNoMore)
{
    start(Output::textOnly);
    output.takesAtMost = 10;
    output.failsFromWrite = 2;
    showScreen(Shown::title, "more than ten bytes");
    EXPECT_EQ(output.writes.size(), 2U);
    showScreen(Shown::board, boardText());
    EXPECT_EQ(output.writes.size(), 2U) << "a failed output was written to again";
}

} // namespace
