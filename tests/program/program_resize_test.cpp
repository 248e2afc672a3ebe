// The real giravo binary in a terminal that is resized: whatever its screen,
// it is drawn again at once; during play, while the terminal is too small for
// the board, a message names the size the game needs in its place, gravity
// waits and keys are dropped, until the terminal is big enough again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/preloaded_libraries/faster_clock.h"
#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"
#include "support/screens/program_stages.h"
#include "support/screens/rendered_screens.h"
#include "support/screens/terminal_model.h"

#ifndef GIRAVO_READ_SHRINKING_THE_TERMINAL
#error "GIRAVO_READ_SHRINKING_THE_TERMINAL must name the library whose read() shrinks the terminal"
#endif
#ifndef GIRAVO_SELECT_SHRINKING_THE_TERMINAL
#error "GIRAVO_SELECT_SHRINKING_THE_TERMINAL must name the library whose select() shrinks the terminal"
#endif
#ifndef GIRAVO_IOCTL_GROWING_THE_TERMINAL_BACK
#error "GIRAVO_IOCTL_GROWING_THE_TERMINAL_BACK must name the library whose ioctl() grows the terminal back"
#endif

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

struct NewSize {
    const char* name;
    int columns;
    int rows;
};

void PrintTo(const NewSize& c, std::ostream* out)
{
    *out << c.name;
}

// Played on the faster clock: these tests need gravity to go on, and to wait
// while the game is held, but not its pace.
class ProgramResized : private OnTheFasterClock,
                       public ProgramInATerminal,
                       public ::testing::WithParamInterface<NewSize> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramInATerminal::SetUp());
        ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_FASTER_CLOCK));
    }

    // The terminal holds back the program's next board, gravity's, and is
    // resized while the program waits to write it; then it lets the board
    // through. The resize is taken at the start of the pass that follows that
    // board, so whatever comes right after it is the resize's doing, drawn
    // before that pass can make the next gravity step, however long the board
    // was held. Sets `mark`, where the held board starts in what the terminal
    // received, and `heldBoard`, its bytes.
    void resizeWhileABoardIsHeld(int rows, int columns)
    {
        game.holdOutput();
        const Activity drawing =
            game.waitForActivity({Activity::Kind::writing, Activity::Kind::reading}, within(promptly));
        ASSERT_TRUE(drawing.writingStandardOutput()) << "the program is " << drawing;
        // Everything written before the held board has been received.
        ASSERT_TRUE(game.waitUntilReceived(
            [](std::string_view received) { return received.ends_with(redrawEnds); },
            within(promptly)));
        mark = game.received().size();
        game.resize(rows, columns);
        game.releaseOutput();
        ASSERT_TRUE(arrived(boardBytesToTheTerminal));
        heldBoard = game.received().substr(mark, boardBytesToTheTerminal);
        ASSERT_TRUE(heldBoard.starts_with(std::string(redrawStarts) + std::string(boardStart)) &&
                    heldBoard.ends_with(redrawEnds))
            << visible(heldBoard);
        // Gravity's step, seen: from here on, a step is one after the resize.
        ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
    }

    // Whether the terminal has received `size` bytes from `mark` on.
    ::testing::AssertionResult arrived(std::size_t size)
    {
        if (!game.waitUntilReceived(
                [&](std::string_view text) { return text.size() >= mark + size; }, within(promptly))) {
            return ::testing::AssertionFailure()
                   << "the terminal received only:\n"
                   << visible(game.received().substr(mark));
        }
        return ::testing::AssertionSuccess();
    }

    std::size_t mark = 0;
    std::string heldBoard;
};

// ---- A size the board fits ---------------------------------------------------------------

class ProgramResizedToFit : public ProgramResized {};

TEST_P(ProgramResizedToFit, DrawsTheBoardAgainAtOnceAndPlaysOn)
{
    const NewSize size = GetParam();
    piece.resuming();
    ASSERT_NO_FATAL_FAILURE(resizeWhileABoardIsHeld(size.rows, size.columns));
    const std::string again = drawnAnew(drawnAt(heldBoard, size.columns, size.rows));
    ASSERT_TRUE(arrived(heldBoard.size() + again.size()));
    EXPECT_EQ(visible(game.received().substr(mark + heldBoard.size(), again.size())), visible(again))
        << "the board was not drawn again right after the resize";
    EXPECT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("d", {Move::right})) << "the piece was shape " << piece.shape();
}

INSTANTIATE_TEST_SUITE_P(Screen, ProgramResizedToFit,
                         ::testing::Values(NewSize{"larger", 100, 30},
                                           NewSize{"justBigEnough", columnsNeeded, rowsNeeded},
                                           // As a serial line may answer: no size
                                           // known, no reason to stop play.
                                           NewSize{"unknown", 0, 0}),
                         [](const ::testing::TestParamInfo<NewSize>& info) {
                             return std::string(info.param.name);
                         });

// ---- Too small for the board ---------------------------------------------------------------

class ProgramResizedTooSmall : public ProgramResized {};

TEST_P(ProgramResizedTooSmall, ShowsTheSizeNeededWhileGravityWaitsAndKeysAreDroppedThenPlaysOn)
{
    const NewSize size = GetParam();
    piece.holding();
    ASSERT_NO_FATAL_FAILURE(resizeWhileABoardIsHeld(size.rows, size.columns));

    // The message takes the next board's place, and the program then waits
    // for a key with no time limit: no gravity step can come.
    const std::string message = tooSmallMessageReceived(size.columns, size.rows);
    ASSERT_TRUE(arrived(heldBoard.size() + message.size()));
    ASSERT_EQ(visible(game.received().substr(mark + heldBoard.size())), visible(message));
    const std::size_t messageEnds = mark + heldBoard.size() + message.size();
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(held.waitingForKeysAlone()) << "the program is " << held;
    // Read whole on the terminal at its new size.
    std::vector<std::string> shown(static_cast<std::size_t>(size.rows));
    const std::string told = tooSmallScreen(size.columns, size.rows);
    shown[0] = told.substr(0, told.find('\n'));
    shown[1] = told.substr(told.find('\n') + 1);
    TerminalModel screen(size.rows, size.columns);
    screen.feed(game.received());
    EXPECT_EQ(screen.lines(TerminalModel::Blanks::trimmed), shown) << pictureOf(screen);

    // Keys typed meanwhile are read, and dropped: nothing is drawn, not even
    // after longer than a gravity step of the game's time. The game makes no
    // write for them; and what the terminal receives next, once it is big
    // enough again, is the board (read below), with nothing before it.
    const long long readBefore = game.bytesRead();
    const Written writtenBefore = game.written();
    game.type("aaaa");
    const Deadline allRead = within(promptly);
    while (game.bytesRead() < readBefore + 4 && Clock::now() < allRead) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(game.bytesRead(), readBefore + 4) << "the keys were not read";
    std::this_thread::sleep_for(1500ms / clockSpeedUp);
    const Activity stillHeld = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(stillHeld.waitingForKeysAlone()) << "the program is " << stillHeld;
    EXPECT_EQ(game.written().calls, writtenBefore.calls);

    // Big enough again: the board at once, with the piece where it stood and
    // no key acted on; then gravity and keys go on.
    piece.resuming();
    game.resize(startingRows, startingColumns);
    ASSERT_TRUE(arrived(heldBoard.size() + message.size() + heldBoard.size()));
    EXPECT_EQ(visible(game.received().substr(messageEnds, heldBoard.size())),
              visible(drawnAnew(heldBoard)))
        << "the board was not drawn again as it stood right after the resize";
    EXPECT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("d", {Move::right})) << "the piece was shape " << piece.shape();
}

// A key typed while the game is held, and still unread when the terminal is
// big enough again, was meant for no board: a key held while the window is
// dragged larger, say. Here the game is stopped while the key is typed and the
// terminal resized, so that both wait for it together when it is continued.
// The board comes back as it stood, and only a key typed after it acts.
TEST_F(ProgramResizedTooSmall, DropsAKeyStillUnreadWhenTheBoardComesBack)
{
    piece.holding();
    ASSERT_NO_FATAL_FAILURE(resizeWhileABoardIsHeld(smallRows, smallColumns));
    const std::string message = tooSmallMessageReceived(smallColumns, smallRows);
    ASSERT_TRUE(arrived(heldBoard.size() + message.size()));
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(held.waitingForKeysAlone()) << "the program is " << held;
    const std::size_t messageEnds = mark + heldBoard.size() + message.size();

    game.signal(SIGSTOP);
    ASSERT_TRUE(game.waitForStop(within(promptly)));
    game.type("d");
    ASSERT_TRUE(game.waitForUnreadInput(1, within(promptly)));
    game.resize(startingRows, startingColumns);
    piece.resuming();
    game.signal(SIGCONT);

    // The first board after the message is the one the message replaced.
    const std::string boardStarts = std::string(redrawStarts) + std::string(boardStart);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) {
            const std::size_t at = received.find(boardStarts, messageEnds);
            return at != std::string_view::npos && received.size() >= at + heldBoard.size();
        },
        within(promptly)))
        << visible(game.received().substr(messageEnds));
    const std::string received = game.received();
    EXPECT_EQ(visible(received.substr(received.find(boardStarts, messageEnds), heldBoard.size())),
              visible(drawnAnew(heldBoard)))
        << "the board did not come back as it stood";
    // Had the key been read, its move would show before gravity's next step.
    EXPECT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_EQ(game.unreadInput(), 0U);
    EXPECT_TRUE(piece.press("d", {Move::right})) << "the piece was shape " << piece.shape();
}

INSTANTIATE_TEST_SUITE_P(Screen, ProgramResizedTooSmall,
                         ::testing::Values(NewSize{"smaller", 50, 20},
                                           // A small split pane.
                                           NewSize{"tiny", 20, 5},
                                           NewSize{"oneColumnShort", columnsNeeded - 1, startingRows},
                                           NewSize{"oneRowShort", startingColumns, rowsNeeded - 1}),
                         [](const ::testing::TestParamInfo<NewSize>& info) {
                             return std::string(info.param.name);
                         });

// ---- A key that comes with the resize -------------------------------------------------------

// The window made too small and a key typed at once: the resize is seen
// first, so the message is the next thing drawn, no board at a size that
// cannot hold it, and the key is dropped with the game held. Once the board
// fits again, it shows the piece where it stood.
TEST_F(ProgramInATerminal, DropsAKeyThatComesWithAResizeTooSmallForTheBoard)
{
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
    const std::size_t mark = game.received().size();
    piece.holding();
    game.resize(smallRows, smallColumns);
    game.type("d");
    const std::string message = tooSmallMessageReceived(smallColumns, smallRows);
    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= mark + message.size(); },
        within(promptly));
    EXPECT_EQ(visible(game.received().substr(mark, message.size())), visible(message));
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;

    piece.resuming();
    game.resize(startingRows, startingColumns);
    EXPECT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
}

// A key pressed as the window shrinks, the resize landing after the program
// has looked for the key and before it draws the key's board (a read()
// preloaded makes the terminal 50 x 20 as it takes the key "d"): the resize
// is seen before that board goes out, and the message is sent in its place,
// never a board at a size that cannot hold it. The key was read, and is acted
// on: once the board fits again, it shows the piece moved right.
TEST(ProgramShrunkAsAKeyIsRead, SendsTheMessageInPlaceOfTheKeysBoardThenTheBoardOnceItFits)
{
    const LibraryPreloaded preloaded{GIRAVO_READ_SHRINKING_THE_TERMINAL};
    const WithTheFirstStepSoon firstStepSoon;
    TerminalSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_READ_SHRINKING_THE_TERMINAL));
    // Gravity's step just drawn, and the next a second away: the key's board
    // is the next one due.
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
    const std::size_t mark = game.received().size();
    piece.holding();
    game.type("d");

    // The message, and then nothing: the game waits for a key with no time
    // limit, so no board can follow until the terminal is resized.
    const std::string message = tooSmallMessageReceived(50, 20);
    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= mark + message.size(); },
        within(promptly));
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;
    ASSERT_EQ(visible(game.received().substr(mark)), visible(message))
        << "a board went out at 50x20";

    // Big enough again: the board at once, with the move of the "d" already
    // typed (nothing more is typed for it) and no gravity step before it; then
    // gravity and keys go on ("a": another "d" would shrink the terminal again).
    piece.resuming();
    game.resize(startingRows, startingColumns);
    EXPECT_TRUE(piece.press("", {Move::right})) << "the piece was shape " << piece.shape();
    EXPECT_EQ(piece.gravityInLastPress(), 0);
    EXPECT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
}

// A key pressed as the window shrinks, the resize landing after the key test
// has seen the key, before the game acts on it (a select() preloaded makes
// the terminal 50 x 20 as it reports the key "d"): the resize is taken first,
// and the key is dropped with the others typed while the game is held, as is
// that pass's gravity step. Once the board fits again, it shows the piece
// where it stood.
TEST(ProgramShrunkAsTheKeyTestSeesAKey, DropsTheKeyAndShowsThePieceWhereItStoodOnceTheBoardFits)
{
    const LibraryPreloaded preloaded{GIRAVO_SELECT_SHRINKING_THE_TERMINAL};
    const WithTheFirstStepSoon firstStepSoon;
    TerminalSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_SELECT_SHRINKING_THE_TERMINAL));
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    ASSERT_TRUE(piece.waitForGravity(0, within(promptly)));  // the steps so far, counted
    const std::string board = drawnAnew(lastRedrawIn(game.received()));
    const std::size_t mark = game.received().size();
    piece.holding();
    game.type("d");

    const std::string message = tooSmallMessageReceived(50, 20);
    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= mark + message.size(); },
        within(promptly));
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;
    ASSERT_EQ(visible(game.received().substr(mark)), visible(message));
    EXPECT_EQ(game.unreadInput(), 0U) << "the key was not read";

    const std::size_t messageEnds = game.received().size();
    piece.resuming();
    game.resize(startingRows, startingColumns);
    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= messageEnds + board.size(); },
        within(promptly));
    EXPECT_EQ(visible(game.received().substr(messageEnds, board.size())), visible(board))
        << "the piece did not come back where it stood";
    EXPECT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
}

// A window dragged too small and straight back, the second resize landing
// while the game draws its screen again for the first (an ioctl() preloaded
// makes the terminal 80 x 24 again as soon as the game measures it at
// 50 x 20): the redraw measures it again and draws the board, which fits, and
// the game plays on from there, gravity and keys alike, with no key needed to
// wake it.
TEST(ProgramGrownBackWhileDrawingAgain, PlaysOnFromTheBoardItDrew)
{
    const LibraryPreloaded preloaded{GIRAVO_IOCTL_GROWING_THE_TERMINAL_BACK};
    const WithTheFirstStepSoon firstStepSoon;
    TerminalSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_IOCTL_GROWING_THE_TERMINAL_BACK));
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    ASSERT_TRUE(piece.waitForGravity(0, within(promptly)));  // the steps so far, counted
    const std::string board = drawnAnew(lastRedrawIn(game.received()));
    const std::size_t mark = game.received().size();
    piece.resuming();
    game.resize(20, 50);

    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= mark + board.size(); },
        within(promptly));
    EXPECT_EQ(visible(game.received().substr(mark)), visible(board))
        << "the board was not drawn again, alone, as it stood";
    const Activity playing = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    EXPECT_EQ(playing.kind, Activity::Kind::waiting) << "the game is " << playing;
    EXPECT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("d", {Move::right})) << "the piece was shape " << piece.shape();
}

// Held for less than a second, by a resize that ends the key test's wait, too
// small for the board, and another that makes it fit again: the schedule
// starts again as the board comes back, and the next gravity step comes a
// whole second after that, not when it was due before the hold. On the faster
// clock, a second of the game's time lasts a tenth of one.
TEST(ProgramHeldBriefly, TakesTheNextGravityStepASecondAfterTheBoardIsBack)
{
    const LibraryPreloaded fasterClock{GIRAVO_FASTER_CLOCK};
    TerminalSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_FASTER_CLOCK));
    // Right after a gravity step, waiting in the key test for the next one.
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    piece.holding();
    game.resize(20, 50);
    const std::string message = tooSmallMessageReceived(50, 20);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.ends_with(message); }, within(promptly)))
        << visible(game.received());
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;
    // Every step made before the hold, counted.
    ASSERT_TRUE(piece.waitForGravity(0, within(promptly)));
    // Most of a second of the game's time, held: were the schedule not
    // started again, the step due before the hold would come at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(800) / clockSpeedUp);

    piece.resuming();
    const Clock::time_point back = Clock::now();
    game.resize(startingRows, startingColumns);
    ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
    // In the game's time; a pass of the period is already made as the board
    // comes back, and a busy machine can only make the step later.
    const auto untilTheStep = (Clock::now() - back) * clockSpeedUp;
    EXPECT_GE(untilTheStep, 900ms)
        << "the step came "
        << std::chrono::duration_cast<std::chrono::milliseconds>(untilTheStep).count()
        << " ms of the game's time after the board was back";
}

// Resized while a board is being drawn: the terminal holds back the
// program's output, so the program is caught writing the board of its key
// when the window shrinks; then the terminal lets it through. The new size
// is answered as soon as that board is out, with the message in the board's
// place, not when the next gravity step would draw again. On the real clock,
// the key comes right after a board fresh from gravity, so that step is
// most of a second away.
TEST(ProgramResizedWhileDrawing, ShowsWhatFitsTheNewSizeAtOnceNotAtTheNextGravityStep)
{
    const WithTheFirstStepSoon firstStepSoon;
    TerminalSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    const Clock::time_point fresh = Clock::now();
    game.holdOutput();
    game.type("a");
    const Activity drawing = game.waitForActivity(
        {Activity::Kind::writing, Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(drawing.writingStandardOutput()) << "the program is " << drawing;
    game.resize(20, 50);
    const Clock::time_point released = Clock::now();
    game.releaseOutput();

    const std::string message = tooSmallMessageReceived(50, 20);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.ends_with(message); }, within(promptly)))
        << visible(game.received());
    const auto late = Clock::now() - released;
    // The gravity step a second after the fresh board would come at least
    // this long after the release, however busy the machine.
    const auto stepAfterRelease = 1000ms - (released - fresh);
    EXPECT_LT(late, std::min<Clock::duration>(500ms, stepAfterRelease / 2))
        << "the message came "
        << std::chrono::duration_cast<std::chrono::milliseconds>(late).count()
        << " ms after the board was let through";
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
}

// ---- A game that starts too small ----------------------------------------------------------

// Play chosen in a terminal already too small for the board: the message
// comes in its place from the first, and the first board once it fits.
TEST(ProgramStartedTooSmall, ShowsTheMessageFirstAndTheFirstBoardOnceItFits)
{
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.resize(20, 50);
    ASSERT_TRUE(game.waitUntilReceived(
        [](std::string_view received) { return received.ends_with(titleDrawnAgain()); },
        within(promptly)))
        << visible(game.received());
    const std::size_t mark = game.received().size();
    game.type("1\n");
    const std::string message = std::string("1\r\n") + tooSmallMessageReceived(50, 20);
    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= mark + message.size(); },
        within(promptly));
    EXPECT_EQ(visible(game.received().substr(mark)), visible(message));
    const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;

    game.resize(startingRows, startingColumns);
    ASSERT_TRUE(game.waitUntil([](std::string_view screen) { return boardsIn(screen) > 0; },
                               within(promptly)));
    const std::optional<Board> board = boardIn(game.frames().back());
    ASSERT_TRUE(board.has_value()) << visible(game.frames().back());
    EXPECT_TRUE(board->walledAndFloored() && dealtShapeIn(board->blocks(), {}).has_value())
        << board->picture();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
}

// ---- The screens that wait for an answer ------------------------------------------------------

struct AnswerScreen {
    const char* name;
    Stage stage;
    std::string typed;  // its first byte before the resizes, and all of it after
    Ending ending;
};

void PrintTo(const AnswerScreen& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramResizedWaitingForAnAnswer : public ::testing::TestWithParam<AnswerScreen> {};

// The title and the game-over screen are drawn again at once after each
// resize, at its size: made very small and big again, the terminal shows the
// whole screen again, as first drawn. What was typed of the answer is
// dropped with its echo, and the answer typed again is read alone.
TEST_P(ProgramResizedWaitingForAnAnswer, DrawsTheScreenAgainAtEachSizeAndReadsWhatIsTypedAfter)
{
    const AnswerScreen c = GetParam();
    // The prompt's game is played to its end on the faster clock.
    std::optional<LibraryPreloaded> fasterClock;
    if (c.stage == Stage::prompt) {
        fasterClock.emplace(GIRAVO_FASTER_CLOCK);
    }
    TerminalSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, c.stage));
    const std::string redraw = c.stage == Stage::menu ? titleDrawnAgain() : bannerDrawnAgain();
    const TerminalModel first = shownAfter(game.received());
    game.type(c.typed.substr(0, 1));
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.ends_with(c.typed.substr(0, 1)); },
        within(promptly)));
    for (const NewSize size : {NewSize{"tiny", 20, 5}, NewSize{"asBefore", startingColumns, startingRows}}) {
        const std::size_t mark = game.received().size();
        game.resize(size.rows, size.columns);
        game.waitUntilReceived(
            [&](std::string_view received) { return received.size() >= mark + redraw.size(); },
            within(promptly));
        EXPECT_EQ(visible(game.received().substr(mark)), visible(redraw)) << "at " << size.name;
    }
    const TerminalModel again = shownAfter(game.received());
    EXPECT_EQ(again.lines(), first.lines()) << pictureOf(again);
    EXPECT_EQ(again.cursor(), first.cursor());
    game.type(c.typed);
    if (c.stage == Stage::menu) {
        EXPECT_TRUE(game.waitUntil([](std::string_view screen) { return boardsIn(screen) > 0; },
                                   within(promptly)))
            << visible(game.screen());
        game.signal(SIGTERM);
    }
    EXPECT_EQ(game.waitForEnd(within(promptly)), c.ending);
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ProgramResizedWaitingForAnAnswer,
    ::testing::Values(AnswerScreen{"atTheMenu", Stage::menu, "1\n", Ending::killedBy(SIGTERM)},
                      AnswerScreen{"atGameOver", Stage::prompt, "x\n", Ending::exitStatus(0)}),
    [](const ::testing::TestParamInfo<AnswerScreen>& info) { return std::string(info.param.name); });

} // namespace
