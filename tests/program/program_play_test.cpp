// Play in a pseudo-terminal made for each test, as a player meets it: keys
// read one by one without echo, the four keys that move and turn the piece,
// every other key doing nothing, and gravity.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"

#ifndef GIRAVO_WRITE_CUT_AFTER_RETURN
#error "GIRAVO_WRITE_CUT_AFTER_RETURN must name the library whose write() cuts a board after a \\r"
#endif

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

// ---- Play in a terminal --------------------------------------------------------------------------

TEST_F(ProgramInATerminal, KeysAreReadOneByOneWithoutEchoAndSignalKeysStillWork)
{
    const TerminalSettings& before = game.originalSettings();
    ASSERT_TRUE(before.hasLocal(ICANON) && before.hasLocal(ECHO) && before.hasInput(IXON) &&
                before.hasLocal(IEXTEN))
        << "a new terminal should read lines, echo, obey Ctrl-S and Ctrl-V: " << before;

    // These are read from the program's side of the terminal, through the
    // master: seeing them differ from a new terminal's also shows that the
    // master reports the slave's settings, which the other tests rely on.
    const TerminalSettings during = game.settings();
    EXPECT_FALSE(during.hasLocal(ICANON)) << during;
    EXPECT_FALSE(during.hasLocal(ECHO)) << during;
    EXPECT_FALSE(during.hasInput(IXON)) << during;
    // Extended input processing would also let IUCLC fold "D" into a "d" that moves.
    EXPECT_FALSE(during.hasLocal(IEXTEN)) << during;
    EXPECT_TRUE(during.hasLocal(ISIG)) << during;
    EXPECT_TRUE(during.hasOutput(OPOST)) << during;
    // The program writes "\r\n" itself, so that the terminal passes a board
    // on whole rather than a line at a time; no other output flag changes.
    ASSERT_TRUE(before.hasOutput(ONLCR)) << before;
    EXPECT_EQ(during.value.c_oflag, before.value.c_oflag & ~static_cast<tcflag_t>(ONLCR)) << during;
    // A read hands over each key as soon as there is one: no waiting for
    // several bytes, and no timer between them.
    EXPECT_EQ(unsigned{during.value.c_cc[VMIN]}, 1U) << "VMIN in " << during;
    EXPECT_EQ(unsigned{during.value.c_cc[VTIME]}, 0U) << "VTIME in " << during;

    // None of these bytes is ever part of the game's own output.
    const std::size_t playStarts = game.screen().size();
    ASSERT_TRUE(piece.press("xzq!a", {Move::left}));
    EXPECT_EQ(game.screen().find_first_of("xzq!", playStarts), std::string::npos)
        << "typed keys were echoed:\n"
        << visible(game.screen().substr(playStarts));
}

struct KeysCase {
    const char* name;
    std::string keys;
    std::vector<Move> effects;
};

void PrintTo(const KeysCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramKeys : public ProgramInATerminal, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(ProgramKeys, MoveAndTurnThePiece)
{
    EXPECT_TRUE(piece.press(GetParam().keys, GetParam().effects))
        << "the piece was shape " << piece.shape();
}

// A move down looks just like a gravity step; a different move typed right
// after it shows that the key itself moved the piece, at once.
INSTANTIATE_TEST_SUITE_P(
    Play, ProgramKeys,
    ::testing::Values(KeysCase{"left", "a", {Move::left}},
                      KeysCase{"right", "d", {Move::right}},
                      KeysCase{"leftRightLeft", "ada", {Move::left, Move::right, Move::left}},
                      KeysCase{"down", "sd", {Move::down, Move::right}},
                      KeysCase{"downThreeTimes", "sssa",
                               {Move::down, Move::down, Move::down, Move::left}},
                      KeysCase{"turn", " ", {Move::turn}},
                      KeysCase{"turnTwice", "  ", {Move::turn, Move::turn}},
                      KeysCase{"turnAllTheWayRound", "    a",
                               {Move::turn, Move::turn, Move::turn, Move::turn, Move::left}},
                      KeysCase{"turnThenMove", " d s", {Move::turn, Move::right, Move::turn,
                                                        Move::down}},
                      // Past the wall the moves are blocked, and draw nothing.
                      KeysCase{"leftIntoTheWall", repeated("a", 6) + "d",
                               {Move::left, Move::left, Move::left, Move::left, Move::left,
                                Move::left, Move::right}},
                      KeysCase{"rightIntoTheWall", repeated("d", 7) + "a",
                               {Move::right, Move::right, Move::right, Move::right, Move::right,
                                Move::right, Move::right, Move::left}},
                      // Turning against the wall is refused when the turned
                      // piece would not fit, and then draws nothing.
                      KeysCase{"turnAtTheLeftWall", repeated("a", 6) + " d",
                               {Move::left, Move::left, Move::left, Move::left, Move::left,
                                Move::left, Move::turn, Move::right}},
                      KeysCase{"turnAtTheRightWall", repeated("d", 7) + " a",
                               {Move::right, Move::right, Move::right, Move::right, Move::right,
                                Move::right, Move::right, Move::turn, Move::left}}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

struct IgnoredKey {
    const char* name;
    std::string keys;
};

void PrintTo(const IgnoredKey& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramOtherKeys : public ProgramInATerminal, public ::testing::WithParamInterface<IgnoredKey> {};

TEST_P(ProgramOtherKeys, DoNothingAndDrawNothing)
{
    // After the ignored keys, a move right and a move left: the boards up to
    // them may show gravity steps and nothing else.
    ASSERT_TRUE(piece.press(GetParam().keys + "da", {Move::right, Move::left}))
        << "the piece was shape " << piece.shape();
    // Ten moves down would look like ten gravity steps, but gravity needs ten
    // seconds for those, and a burst of keys is handled at once.
    EXPECT_LT(piece.gravityInLastPress(), 10);
}

INSTANTIATE_TEST_SUITE_P(
    Play, ProgramOtherKeys,
    ::testing::Values(IgnoredKey{"capitalA", "A"}, IgnoredKey{"capitalD", "D"},
                      IgnoredKey{"capitalSTenTimes", repeated("S", 10)},
                      IgnoredKey{"arrowLeft", "\x1b[D"}, IgnoredKey{"arrowRight", "\x1b[C"},
                      IgnoredKey{"arrowDownTenTimes", repeated("\x1b[B", 10)},
                      IgnoredKey{"enter", "\r"},
                      // With flow control on, Ctrl-S would stop the screen and
                      // the moves after it would never be drawn.
                      IgnoredKey{"ctrlS", "\x13"}, IgnoredKey{"ctrlQ", "\x11"}),
    [](const ::testing::TestParamInfo<IgnoredKey>& info) { return std::string(info.param.name); });

// Boards whose write a signal cuts short part-way, again and again: each is
// finished where it stopped, whole, and the terminal receives every line end
// as it always does. The test stops reading the terminal, so that a board's
// writes fill what the terminal keeps and one waits for room; a continue, which
// does nothing else during play, then ends that write wherever it stands.
// The screens are read once the game has ended and all it wrote has reached
// the reader: a game waiting for its next key may have written a board that
// is still on its way. A write to a terminal that has room is never cut by a
// signal, so the end cuts no board.
TEST_F(ProgramInATerminal, FinishesEveryBoardWhoseWriteASignalCutShort)
{
    int cut = 0;
    for (int round = 0; round < 20; ++round) {
        game.stopReading();
        // More boards than the terminal keeps for a reader that has stopped.
        game.type(repeated("ad", 200));
        const Activity now = game.waitForActivity({Activity::Kind::writing}, within(promptly));
        if (now.writingStandardOutput()) {
            game.signal(SIGCONT);
            ++cut;
        }
        game.readAgain();
        ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
                  Activity::Kind::waiting);
    }
    EXPECT_GT(cut, 0) << "no write was ever caught waiting for room";
    game.signal(SIGTERM);
    ASSERT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_TRUE(everyScreenWhole(game.frames()));
    EXPECT_TRUE(lineEndsAsAlways(game.received()));
}

TEST_F(ProgramInATerminal, GravityMovesThePieceDownWithNoKeyPressed)
{
    // Gravity comes about once a second; the deadlines only keep a game whose
    // gravity never comes from hanging the suite, with room for a busy machine.
    ASSERT_TRUE(piece.waitForGravity(1, within(5s))) << "the first row, with no key pressed";
    EXPECT_TRUE(piece.waitForGravity(2, within(10s))) << "the next two rows";
}

TEST_F(ProgramInATerminal, PushingDownOnTheFloorDoesNotLockThePiece)
{
    // Keys take the piece to one row above the floor, and gravity the last
    // row; right after that gravity step, a second before the next one, the
    // piece rests on the floor.
    const int rows = piece.rowsAboveTheFloor();
    ASSERT_TRUE(piece.press(repeated("s", rows - 1), std::vector<Move>(rows - 1, Move::down)));
    ASSERT_TRUE(piece.waitForGravity(piece.rowsAboveTheFloor(), within(wholeGame)));
    // Blocked below, 's' does nothing: the piece is still the one moving left.
    EXPECT_TRUE(piece.press("sssa", {Move::down, Move::down, Move::down, Move::left}))
        << "the piece was shape " << piece.shape();
}

TEST(ProgramWithAnswersFromAFile, KeysStillComeFromTheTerminal)
{
    // As "giravo < answers.txt": the menu choice comes from the pipe, the keys
    // from the terminal.
    TerminalSession game("1\n");
    FirstPiece piece(game);
    ASSERT_TRUE(piece.waitForDeal()) << visible(game.screen());
    EXPECT_TRUE(piece.press("a", {Move::left}));
    EXPECT_TRUE(piece.press(" d", {Move::turn, Move::right}));
}

// ---- Writes cut right after a line end's "\r" ------------------------------------------------------
//
// While it plays, the program writes the "\r" of each line end itself. A
// write that a terminal takes only up to such a "\r" owes it the "\n" that
// follows, or the next row overwrites that one. Linux's terminals never cut a
// write there, so a preloaded write() does.

// The library's own write(), called here in the test: it must cut a redraw
// right after its tenth "\r", or the test below would prove nothing.
TEST(WriteCutAfterReturn, TakesARedrawUpToItsTenthReturnAndAnythingElseWhole)
{
    void* library = dlopen(GIRAVO_WRITE_CUT_AFTER_RETURN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using WriteCall = ssize_t (*)(int, const void*, size_t);
    const auto cuttingWrite = reinterpret_cast<WriteCall>(dlsym(library, "write"));
    ASSERT_NE(cuttingWrite, nullptr);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);

    const std::string row = "@  #  @\r\n";
    const std::string rows = repeated(row, 12);
    const std::string redraw = std::string(redrawStarts) + rows;
    // The mark, nine rows, and the tenth but for its "\n".
    const std::size_t cut = redrawStarts.size() + 10 * row.size() - 1;
    EXPECT_EQ(cuttingWrite(pipeEnds[1], redraw.data(), redraw.size()), static_cast<ssize_t>(cut));
    EXPECT_EQ(cuttingWrite(pipeEnds[1], rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    close(pipeEnds[1]);
    std::string arrived(redraw.size() + rows.size(), '\0');
    std::size_t got = 0;
    for (ssize_t n = 0; (n = read(pipeEnds[0], arrived.data() + got, arrived.size() - got)) > 0;) {
        got += static_cast<std::size_t>(n);
    }
    arrived.resize(got);
    EXPECT_EQ(visible(arrived), visible(redraw.substr(0, cut) + rows));

    close(pipeEnds[0]);
    dlclose(library);
}

TEST(ProgramWhoseWritesStopRightAfterAReturn, SendsTheLineEndThatFollowsAndDrawsEveryBoardWhole)
{
    const LibraryPreloaded preloaded{GIRAVO_WRITE_CUT_AFTER_RETURN};
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_WRITE_CUT_AFTER_RETURN));
    game.type("1\n");
    ASSERT_TRUE(game.waitUntil([](std::string_view screen) { return boardsIn(screen) >= 1; },
                               within(promptly)))
        << visible(game.screen());
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    const Written before = game.written();

    // A board for each key, and gravity's, if a step comes meanwhile.
    game.type("adad");
    EXPECT_TRUE(game.waitUntil([](std::string_view screen) { return boardsIn(screen) >= 5; },
                               within(promptly)))
        << visible(game.screen());
    ASSERT_EQ(game.waitForActivity({Activity::Kind::waiting}, within(promptly)).kind,
              Activity::Kind::waiting);
    const Written after = game.written();
    // However a board's write is cut, its bytes come to the same count.
    const long long bytes = after.bytes - before.bytes;
    const long long boards = bytes / static_cast<long long>(boardBytesToTheTerminal);
    EXPECT_EQ(bytes % static_cast<long long>(boardBytesToTheTerminal), 0) << bytes << " bytes";
    EXPECT_GE(after.calls - before.calls, 2 * boards) << "the boards were not cut";

    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_TRUE(everyScreenWhole(game.frames()));
    EXPECT_TRUE(lineEndsAsAlways(game.received()));
}

} // namespace
