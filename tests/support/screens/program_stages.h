// The screens where the game waits for the player, how a test takes a game
// there in a terminal, and what each screen is when the game draws it again.
// Shared by the tests of the screen, of job control and of resizes.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"

namespace giravo_test {

// What earlier commands left on the shell's screen when the game started.
inline const std::string shellText = "$ make\n[100%] Built target giravo\n$ ./giravo\n";
inline const std::vector<std::string> shellLines = {"$ make", "[100%] Built target giravo",
                                                    "$ ./giravo"};

// The terminal set as during play: keys reach the game one at a time, as
// they are typed, and are not echoed.
inline bool inKeyMode(const TerminalSettings& settings)
{
    return !settings.hasLocal(ICANON) && !settings.hasLocal(ECHO);
}

// The title and its prompt drawn again: held back whole, the screen cleared
// with the cursor shown, as the first time.
std::string titleDrawnAgain();
// The same for the game-over banner and its prompt.
std::string bannerDrawnAgain();
// The last redraw the terminal has received, byte for byte.
std::string lastRedrawIn(std::string_view received);
// A board's redraw, as the terminal receives it, drawn as it is on a screen
// that was not a board (the title, the message, or any screen drawn again
// after a stop or a resize): everything under the well erased before the
// help line, and not the empty line alone.
std::string drawnAnew(std::string_view boardRedraw);
// A board's redraw, drawn on a terminal of `columns` by `rows` instead: only
// what it erases after its help line differs.
std::string drawnAt(std::string_view boardRedraw, int columns, int rows);

// `starting`: the instant the game has switched the terminal to the alternate
// screen, where a preloaded write() holds it (and nothing is drawn yet).
enum class Stage { starting, menu, play, prompt };

// Waits until the game's last board has been received whole, right after
// it was drawn: the next gravity step is then a second away, and the program
// waits for a key or for that step.
template <class Session>
void catchAFreshBoard(Session& game)
{
    const std::size_t boards = boardsIn(game.screen());
    ASSERT_TRUE(game.waitUntil(
        [&](std::string_view screen) {
            return boardsIn(screen) > boards && screen.ends_with(redrawEnds);
        },
        within(promptly)))
        << visible(game.screen());
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
}

// Takes a game in play to the message that its window is too small: the
// window made `rows` by `columns`, the message received whole, and the game
// held there, its redraw over, with nothing to do until a key comes (a stop
// any sooner would find the message's redraw still open).
template <class Session>
void holdAtTheTooSmallMessage(Session& game, FirstPiece& piece, int rows, int columns)
{
    const std::string message = tooSmallMessageReceived(columns, rows);
    piece.holding();
    game.resize(rows, columns);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.ends_with(message); }, within(promptly)))
        << visible(game.received());
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;
}

// Takes a game that has just started, run with `library` preloaded, into
// play, waiting for its next step, then stops the terminal reading and types
// keys until the game can write no more: left and right in turn always fit
// from the dealing place, a board for each key, some 170 KB for 400, far
// more than the terminal keeps for a reader that has stopped.
template <class Session>
void playUntilTheTerminalIsFull(Session& game, const char* library)
{
    FirstPiece piece{game};
    ASSERT_TRUE(piece.chooseToPlay());
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), library));
    game.stopReading();
    game.type(repeated("ad", 200));
    ASSERT_TRUE(game.waitUntilFull(game.pid(), within(promptly)));
}

// Takes a game that has just started to `stage`, where it waits for the
// player, with everything it has drawn received.
template <class Session>
void reach(Session& game, Stage stage)
{
    if (stage == Stage::starting) {
        ASSERT_TRUE(game.waitUntilReceived(
            [](std::string_view received) {
                return received.find(enterAlternateScreen) != std::string_view::npos;
            },
            within(promptly)))
            << visible(game.received());
        const Activity paused = game.waitForActivity({Activity::Kind::other}, within(promptly));
        ASSERT_EQ(paused.kind, Activity::Kind::other) << "the game is " << paused;
        ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_WRITE_PAUSED_ON_THE_ALTERNATE_SCREEN));
        return;
    }
    if (stage == Stage::menu) {
        ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    } else {
        FirstPiece piece(game);
        ASSERT_TRUE(piece.chooseToPlay());
    }
    if (stage == Stage::play) {
        ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
        return;
    }
    if (stage == Stage::prompt) {
        ASSERT_NO_FATAL_FAILURE(playToTheTopOut(game));
        ASSERT_TRUE(game.waitUntil(
            [](std::string_view screen) {
                return screen.ends_with(std::string(gameOverScreen) + std::string(redrawEnds));
            },
            within(promptly)))
            << visible(game.screen());
    }
    const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(asking.readingStandardInput()) << "the game is " << asking;
}

// Once the menu has been answered, play starts: the title has been drawn
// `titles` times, each followed by what the player typed, and then comes the
// first board, with a piece just dealt.
template <class Session>
::testing::AssertionResult startsToPlay(Session& game, std::size_t titles)
{
    game.waitUntil([](std::string_view screen) { return boardsIn(screen) > 0; }, within(promptly));
    const std::vector<std::string> frames = game.frames();
    const std::string title = titleScreen.substr(clearSequence.size());
    const auto firstBoard = std::find_if(frames.begin(), frames.end(), [](const std::string& frame) {
        return boardIn(frame).has_value();
    });
    if (firstBoard == frames.end()) {
        return ::testing::AssertionFailure() << "no board was drawn; the terminal shows:\n"
                                             << visible(game.screen());
    }
    const auto titlesDrawn = static_cast<std::size_t>(firstBoard - frames.begin());
    const bool allTitles = std::all_of(frames.begin(), firstBoard, [&](const std::string& frame) {
        return frame.starts_with(title);
    });
    if (titlesDrawn != titles || !allTitles) {
        return ::testing::AssertionFailure() << "the first board should follow " << titles
                                             << " titles; the terminal shows:\n"
                                             << visible(game.screen());
    }
    const std::optional<Board> board = boardIn(*firstBoard);
    if (!board->walledAndFloored() || !dealtShapeIn(board->blocks(), {})) {
        return ::testing::AssertionFailure() << "the first board does not show a piece just dealt:\n"
                                             << board->picture();
    }
    return ::testing::AssertionSuccess();
}

} // namespace giravo_test
