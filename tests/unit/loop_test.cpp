// The game loop's pace, counted in passes, and the keys it acts on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "main/game.h"
#include "playfield/playfield.h"
#include "support/console_stand_ins/recording_display.h"
#include "support/console_stand_ins/scripted_terminal.h"

namespace {

// Runs the game loop against a scripted terminal and a recording display, then checks on which
// pass a board was drawn and where the piece stood. The play method resets the shared game
// globals, hooks the display so that drawn gains an entry per board, and returns once the game is
// over; the tests then read drawn, terminal and screens. The single-key tests call userInput
// directly, so gravity plays no part in them.
constexpr std::uint64_t PERIOD = 20001;  // passes from one gravity step to the next

enum Shape { BAR = 0, T = 4 };

struct Drawn {
    std::uint64_t pass;
    int column;
    int row;
};

class GameLoop : public ::testing::Test {
protected:
    std::vector<Drawn> drawn;  // every board, with the pass it was drawn on
    // Stays 0 unless a board is drawn while gameover is set, so 0 means that no such board was
    // seen.
    std::uint64_t passAtGameOver = 0;

    // Maps a pass number to the key code that arrives on it. It does not empty drawn, so a second
    // call within one test would append to the first game's boards.
    void play(std::map<std::uint64_t, int> keys)
    {
        terminal = ScriptedTerminal{};
        terminal.keys = std::move(keys);
        gameover = false;
        dealer = Random(0, shapeCount - 1, 3499211612U);  // deals 0, 4, 3, 3, 4, ...
        screens = RecordedScreens{};
        // The hook goes in after screens is replaced, which would discard it, and before gameLoop,
        // so that the board drawn ahead of the first pass is recorded too.
        screens.onDisplay = [this] {
            drawn.push_back({terminal.passes, blockPosition.column, blockPosition.row});
            if (gameover) {
                passAtGameOver = terminal.passes;
            }
        };
        gameLoop();
    }
};

TEST_F(GameLoop, GravityStepsComeExactlyEveryIdlePassesPerGravityStepPlusOnePasses)
{
    play({});
    ASSERT_GT(drawn.size(), 20U);
    EXPECT_EQ(drawn[0].pass, 0U) << "the first board comes before the first pass";
    for (std::size_t i = 1; i < drawn.size(); ++i) {
        ASSERT_EQ(drawn[i].pass, i * PERIOD) << "board " << i;
    }
    EXPECT_EQ(terminal.passesPerStep, PERIOD) << "paced at one gravity step a second";
    EXPECT_EQ(terminal.period, std::chrono::seconds(1)) << "paced at one gravity step a second";
    EXPECT_EQ(terminal.keyModeEntries, 1);
}

// The bar starts at column 4 and goes to 5, 4 and 3. The key on pass 20000 is one pass before
// gravity, which still comes on 20001, so a key does not restart the count.
TEST_F(GameLoop, KeysBetweenGravityStepsDoNotMoveThem)
{
    play({{5, 'd'}, {10000, 'a'}, {20000, 'a'}, {PERIOD + 7, ' '}});
    ASSERT_GT(drawn.size(), 7U);
    const std::vector<std::uint64_t> expected = {0, 5, 10000, 20000, PERIOD, PERIOD + 7,
                                                 2 * PERIOD, 3 * PERIOD};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(drawn[i].pass, expected[i]) << "board " << i;
    }
    EXPECT_EQ(drawn[1].column, 5);
    EXPECT_EQ(drawn[3].column, 3);
    EXPECT_EQ(drawn[4].row, 1);
}

// Both boards carry the same pass number, so their order tells: had gravity gone first, drawn[1]
// would show column 4, row 1.
TEST_F(GameLoop, AKeyOnTheGravityPassIsHandledFirst)
{
    play({{PERIOD, 'a'}});
    ASSERT_GT(drawn.size(), 3U);
    EXPECT_EQ(drawn[1].pass, PERIOD);
    EXPECT_EQ(drawn[1].column, 3);
    EXPECT_EQ(drawn[1].row, 0);
    EXPECT_EQ(drawn[2].pass, PERIOD);
    EXPECT_EQ(drawn[2].column, 3);
    EXPECT_EQ(drawn[2].row, 1) << "gravity acts on the moved piece";
}

TEST_F(GameLoop, TheLoopEndsRightAfterThePassThatEndedTheGame)
{
    play({});
    EXPECT_TRUE(gameover);
    EXPECT_EQ(screens.gameOverScreens, 1);
    // Without this check a game over that was never recorded would pass the remainder test below,
    // since 0 % PERIOD is 0.
    EXPECT_GT(passAtGameOver, 0U);
    EXPECT_EQ(terminal.passes, passAtGameOver) << "no pass after the game-over screen";
    EXPECT_EQ(passAtGameOver % PERIOD, 0U) << "only a gravity step ends a game";
    EXPECT_EQ(terminal.answersAwaited, 1) << "the game ends once its banner is answered";
}

TEST_F(GameLoop, KeysReadOnlyAfterTheKeyTestSaysOne)
{
    play({{1, 'a'}, {2, 'a'}, {3, 'x'}, {PERIOD, 's'}});
    EXPECT_EQ(terminal.readsWithoutKey, 0);
}

// ---- One key at a time --------------------------------------------------------------

struct KeyCase {
    const char* what;
    // An int keeps -1 apart from 255, and 'a' + 128 (225) apart from 'a', which a code cut to
    // seven bits would not.
    int code;
    int dx;
    int dy;
    bool turns;
};

class OneKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(OneKey, ActsOnlyForTheFourLowerCaseCommands)
{
    const KeyCase& c = GetParam();
    startGameWith(T);
    // In the open, so that every command fits.
    moveBlock({blockPosition.column, blockPosition.row + 5});
    const int column0 = blockPosition.column;
    const int row0 = blockPosition.row;
    const Matrix pointingRight = {{0, 1, 0, 0}, {0, 1, 1, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}};
    // Emptied after the move into the open, whose own board would otherwise be counted as the
    // key's.
    screens = RecordedScreens{};

    terminal = ScriptedTerminal{};
    terminal.keyToRead = c.code;
    userInput();

    // A case with no shift and no turn expects silence: not even a redraw of the unchanged board.
    const bool acts = c.dx != 0 || c.dy != 0 || c.turns;
    EXPECT_EQ(screens.boards.size(), acts ? 1U : 0U) << c.what;
    EXPECT_EQ(blockPosition.column, column0 + c.dx) << c.what;
    EXPECT_EQ(blockPosition.row, row0 + c.dy) << c.what;
    EXPECT_EQ(block, c.turns ? pointingRight : block_list[T]) << c.what;
    EXPECT_TRUE(boardsConsistent()) << c.what;
}

// The what strings become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Keys, OneKey,
    ::testing::Values(KeyCase{"a", 'a', -1, 0, false}, KeyCase{"d", 'd', 1, 0, false},
                      KeyCase{"s", 's', 0, 1, false}, KeyCase{"space", ' ', 0, 0, true},
                      KeyCase{"A", 'A', 0, 0, false}, KeyCase{"D", 'D', 0, 0, false},
                      KeyCase{"S", 'S', 0, 0, false}, KeyCase{"w", 'w', 0, 0, false},
                      KeyCase{"escape", 27, 0, 0, false}, KeyCase{"bracket", '[', 0, 0, false},
                      KeyCase{"enter", '\n', 0, 0, false}, KeyCase{"tab", '\t', 0, 0, false},
                      KeyCase{"nul", 0, 0, 0, false}, KeyCase{"ctrl_a", 1, 0, 0, false},
                      KeyCase{"del", 127, 0, 0, false}, KeyCase{"high_a", 'a' + 128, 0, 0, false},
                      KeyCase{"byte_255", 255, 0, 0, false},
                      KeyCase{"terminal_gone", -1, 0, 0, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Keys, ABlockedKeyDrawsNothingAndDownNeverLocks)
{
    startGameWith(BAR);
    while (!collides(blockPosition.below())) {
        moveBlock(blockPosition.below());
    }
    // The landed cells are copied while the bar rests on the floor but is still falling; a press
    // that locked it would add its cells to stage.
    const Matrix locked = stage;
    const int restingRow = blockPosition.row;
    screens = RecordedScreens{};
    for (int press = 0; press < 5; ++press) {
        terminal = ScriptedTerminal{};
        terminal.keyToRead = 's';
        userInput();
    }
    EXPECT_TRUE(screens.boards.empty());
    EXPECT_EQ(stage, locked);
    EXPECT_EQ(blockPosition.row, restingRow);
    EXPECT_EQ(block, block_list[BAR]);
}

// Positions are those of the box, not the bar: the bar stands in box column 1, so box column 4
// puts it in column 5. Passes 1 to 4 bring the box to 3, 2, 1 and 0, and passes 5 to 8 meet the
// wall.
TEST_F(GameLoop, AHeldKeyMovesOncePerCodeAndDrawsOnlyWhenItMoves)
{
    std::map<std::uint64_t, int> held;
    for (std::uint64_t pass = 1; pass <= 8; ++pass) {
        held[pass] = 'a';  // the bar starts in column 5: four moves reach the wall
    }
    play(held);
    ASSERT_GT(drawn.size(), 6U);
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(drawn[i].pass, i);
        EXPECT_EQ(drawn[i].column, 4 - static_cast<int>(i));
    }
    EXPECT_EQ(drawn[5].pass, PERIOD) << "blocked presses draw nothing";
}

} // namespace
