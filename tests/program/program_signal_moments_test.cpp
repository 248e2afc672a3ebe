// The real giravo binary given a signal at one particular moment: as the key
// test begins its wait, while a screen's write is held by the terminal,
// right before or right after a redraw goes out, as the game takes key mode
// back, and between the wait that saw a line typed at the menu and the read
// that takes it. Whenever the signal lands, the game answers it at once, the
// terminal's redraw marks pair up in all it received, the shell gets its
// screen back, and no line typed for the game is left for the shell.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"
#include "support/screens/program_stages.h"
#include "support/screens/rendered_screens.h"
#include "support/screens/terminal_model.h"

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

// Every end mark in all the terminal received closes a start mark, and none
// is left open.
::testing::AssertionResult marksPair(std::string_view received)
{
    const std::string fault = unpairedMarks(received);
    if (!fault.empty()) {
        return ::testing::AssertionFailure() << visible(fault);
    }
    return ::testing::AssertionSuccess();
}

// The game is caught with a screen's bytes held back by the terminal: in
// its write, or waiting for room to write.
::testing::AssertionResult heldInItsWrite(JobControlSession& game)
{
    const Activity held = game.waitForActivity({Activity::Kind::writing}, within(promptly));
    if (held.kind != Activity::Kind::writing) {
        return ::testing::AssertionFailure() << "the game is " << held;
    }
    return ::testing::AssertionSuccess();
}

// Waits until everything the terminal was given has come through: another
// program's text, written after it, has arrived. Returns how much the
// terminal had received by then.
std::size_t allPassedOn(JobControlSession& game)
{
    const std::string mark = "(written by another program)";
    const std::size_t before = game.received().size();
    game.writeFromAnotherProgram(mark);
    EXPECT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) {
            return received.find(mark, before) != std::string_view::npos;
        },
        within(promptly)))
        << visible(game.received().substr(before));
    return game.received().size();
}

// What the terminal received from `from` on, from its first redraw start to
// that redraw's end; empty while there is none whole.
std::string firstRedrawSince(std::string_view received, std::size_t from)
{
    const auto start = received.find(redrawStarts, from);
    if (start == std::string_view::npos) {
        return "";
    }
    const auto end = received.find(redrawEnds, start);
    if (end == std::string_view::npos) {
        return "";
    }
    return std::string(received.substr(start, end + redrawEnds.size() - start));
}

// The same, once the terminal has received it; "" if it has not by the
// deadline.
std::string firstRedrawReceivedSince(JobControlSession& game, std::size_t from)
{
    game.waitUntilReceived(
        [&](std::string_view received) { return !firstRedrawSince(received, from).empty(); },
        within(promptly));
    return firstRedrawSince(game.received(), from);
}

// ---- As the key test begins its wait ---------------------------------------------------------

// Well before the next gravity step, a second after the last: a screen
// drawn again later than this was drawn when the key test's wait ran out,
// not when it was asked for.
constexpr auto wellBeforeTheNextStep = 500ms;

// The board in the last whole redraw of `received`, as a frame.
std::string lastBoardFrame(std::string_view received)
{
    const std::vector<std::string> frames = framesOf(asOnAFile(withoutCarriageReturns(received)));
    return frames.empty() ? "" : frames.back();
}

struct AtTheKeyWait {
    const char* name;
    const char* library;
    bool stopped;  // else resized
};

void PrintTo(const AtTheKeyWait& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramSignalledAsTheKeyTestWaits : public ::testing::TestWithParam<AtTheKeyWait> {};

// During play, a resize, or a stop, lands just as the key test begins to
// wait for a key or the next gravity step: after it has looked at what was
// asked of it, before its wait. The wait must end for it at once: the board
// is drawn again, for the new size or after fg, well before the next step,
// and it is the same board, the piece where it stood.
TEST_P(ProgramSignalledAsTheKeyTestWaits, DrawsTheBoardAgainAtOnce)
{
    const AtTheKeyWait c = GetParam();
    const LibraryPreloaded preloaded{c.library};
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), c.library));
    game.type("1\n");
    // The first board, and its time: the key test's wait begins right after it.
    ASSERT_TRUE(game.waitUntil([](std::string_view screen) { return boardsIn(screen) > 0; },
                               within(promptly)))
        << visible(game.screen());
    auto asked = Clock::now();
    // The first redraw, the first board: the board drawn again may be in by
    // now too.
    const std::string firstBoard = firstRedrawSince(game.received(), 0);
    std::size_t before = 1;
    if (c.stopped) {
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
        before = boardsIn(game.screen());
        game.foreground();
        asked = Clock::now();
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    }
    std::optional<Clock::duration> drawnAfter;
    ASSERT_TRUE(game.waitUntil(
        [&](std::string_view screen) {
            if (boardsIn(screen) > before && !drawnAfter) {
                drawnAfter = Clock::now() - asked;
            }
            return drawnAfter.has_value() && screen.ends_with(redrawEnds);
        },
        within(promptly)))
        << visible(game.received());
    EXPECT_LT(*drawnAfter, wellBeforeTheNextStep)
        << "the board was drawn again "
        << std::chrono::duration_cast<std::chrono::milliseconds>(*drawnAfter).count()
        << " ms after it was asked for";
    const std::string received = game.received();
    const std::string again =
        firstRedrawSince(received, received.find(firstBoard) + firstBoard.size());
    EXPECT_EQ(lastBoardFrame(again), lastBoardFrame(firstBoard)) << "the piece moved";
    if (!c.stopped) {
        EXPECT_EQ(visible(again), visible(drawnAnew(drawnAt(firstBoard, 90, 30))));
    }
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEventPastContinue(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ProgramSignalledAsTheKeyTestWaits,
    ::testing::Values(AtTheKeyWait{"resized", GIRAVO_KEY_WAIT_RESIZED, false},
                      AtTheKeyWait{"stopped", GIRAVO_KEY_WAIT_STOPPED, true}),
    [](const ::testing::TestParamInfo<AtTheKeyWait>& info) { return std::string(info.param.name); });

// ---- Stopped while a board's write is held -------------------------------------------------------

// Ctrl-Z while the terminal holds back the board of a key: none of it has
// gone out, and the game is caught in its write or waiting for room. The
// terminal then lets output through again, with the game stopped, and the
// shell has said all it had to say.
class ProgramStoppedWhileABoardIsHeld : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(piece.chooseToPlay());
        const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
        ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
        boardBefore = lastBoardFrame(game.received());
        game.holdOutput();
        game.type("d");
        ASSERT_TRUE(heldInItsWrite(game));
        game.type("\x1a");
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
        game.releaseOutput();
        stopped = allPassedOn(game);
    }

    JobControlSession game;
    FirstPiece piece{game};
    std::string boardBefore;  // the last board drawn before the key's
    std::size_t stopped = 0;
};

// After fg the board is drawn again whole, the key's move on it, with no
// rest of the board cut short sent first; and in all the terminal received
// no redraw starts inside another or ends unopened.
TEST_F(ProgramStoppedWhileABoardIsHeld, DrawsTheBoardWholeOnFgWithItsMarksPaired)
{
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    const std::string again = firstRedrawReceivedSince(game, stopped);
    ASSERT_FALSE(again.empty()) << visible(game.received().substr(stopped));
    const std::vector<std::string> frames = framesOf(asOnAFile(withoutCarriageReturns(again)));
    ASSERT_TRUE(frames.size() == 1 && boardIn(frames.front()).has_value())
        << "the first redraw after fg is not a whole board: " << visible(again);
    // The key's move on it: every cell of the piece one column to the right.
    const std::optional<Board> before = boardIn(boardBefore);
    ASSERT_TRUE(before.has_value()) << visible(boardBefore);
    std::set<Cell> moved;
    for (const auto& [row, column] : before->blocks()) {
        moved.insert({row, column + 1});
    }
    EXPECT_EQ(boardIn(frames.front())->blocks(), moved) << boardIn(frames.front())->picture();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_TRUE(marksPair(game.received()));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// Ended while stopped, as a shell's "kill %1" ends a stopped job (SIGTERM,
// then SIGCONT): it dies of the signal and leaves the shell its screen, the
// alternate screen left and the cursor shown, though the leave it tried to
// write at the stop found no room; and it sends no end mark that no start
// mark opened.
TEST_F(ProgramStoppedWhileABoardIsHeld, LeavesTheShellItsScreenWhenEndedStopped)
{
    game.signal(SIGTERM);
    game.signal(SIGCONT);
    EXPECT_EQ(game.waitForEventPastContinue(within(promptly)), JobEvent::killedBy(SIGTERM));
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    const TerminalModel screen = shownAfter(game.received());
    EXPECT_FALSE(screen.onAlternateScreen()) << visible(game.received().substr(stopped));
    EXPECT_TRUE(screen.cursorVisible()) << visible(game.received().substr(stopped));
    EXPECT_TRUE(marksPair(game.received()));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- As the wait for room finds some -------------------------------------------------------

// The terminal falls behind during play and stops reading, so the game is
// left in the middle of a board waiting for room to write the rest. Ctrl-Z
// comes in just as the terminal reads again and the wait finds room. The
// game stops, and after fg draws the board again whole on its alternate
// screen, with no rest of the board cut short sent before it; and in all
// the terminal received no end mark comes without its start.
TEST(ProgramStoppedAsItsWaitFindsRoom, DrawsTheBoardWholeOnFgWithItsMarksPaired)
{
    const LibraryPreloaded stopWithTheRoom{GIRAVO_ROOM_FOUND_WITH_A_STOP};
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(playUntilTheTerminalIsFull(game, GIRAVO_ROOM_FOUND_WITH_A_STOP));
    ASSERT_TRUE(heldInItsWrite(game));
    // Stopped a while, as a terminal that has fallen behind is: the wait for
    // room that reading again ends is a long one.
    std::this_thread::sleep_for(300ms);
    game.readAgain();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    const std::size_t stopped = allPassedOn(game);

    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    const std::string again = firstRedrawReceivedSince(game, stopped);
    ASSERT_FALSE(again.empty()) << visible(game.received().substr(stopped));
    const std::string sinceTheStop = game.received().substr(stopped);
    EXPECT_TRUE(sinceTheStop.starts_with(std::string(enterAlternateScreen) + again))
        << visible(sinceTheStop.substr(0, 400));
    const std::vector<std::string> frames = framesOf(asOnAFile(withoutCarriageReturns(again)));
    EXPECT_TRUE(frames.size() == 1 && boardIn(frames.front()).has_value())
        << "the first redraw after fg is not a whole board: " << visible(again);
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_TRUE(marksPair(game.received()));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- Stopped again as it takes key mode back --------------------------------------------------

// Ctrl-Z during play, fg, and Ctrl-Z again right as the game, continued, has
// read the terminal's settings to take key mode again. While it is stopped
// this second time the erase key is changed, as "stty erase ^H" from another
// window does. After fg key mode is made from the settings as they are then,
// with the new erase key, and the settings given back at the end are those
// from before the game.
TEST(ProgramStoppedAgainAsItTakesKeyModeBack, MakesKeyModeFromTheSettingsChangedMeanwhile)
{
    const LibraryPreloaded stopAgain{GIRAVO_TCGETATTR_STOPPED_ONCE_HANDED_BACK};
    JobControlSession game;
    FirstPiece piece{game};
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_TCGETATTR_STOPPED_ONCE_HANDED_BACK));
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
    game.type("\x1a");
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    ASSERT_EQ(game.settings(), game.originalSettings());

    piece.resuming();
    game.foreground();
    ASSERT_EQ(game.waitForEventPastContinue(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    constexpr cc_t controlH = 0x08;
    ASSERT_NE(game.originalSettings().value.c_cc[VERASE], controlH);
    game.changeSettings([](termios& settings) { settings.c_cc[VERASE] = controlH; });

    piece.resuming();
    const std::size_t stoppedAgain = game.received().size();
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    // Key mode is taken again before the board is drawn again: a key typed
    // any sooner would meet the shell's settings, echoed and held for Enter.
    ASSERT_FALSE(firstRedrawReceivedSince(game, stoppedAgain).empty())
        << visible(game.received().substr(stoppedAgain));
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
    const TerminalSettings playing = game.settings();
    EXPECT_TRUE(inKeyMode(playing)) << playing;
    EXPECT_EQ(playing.value.c_cc[VERASE], controlH) << playing;
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- A signal key while the title's redraw is held ---------------------------------------------

struct KeyWhileHeld {
    const char* name;
    std::string key;
    JobEvent event;
};

void PrintTo(const KeyWhileHeld& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramGivenASignalKeyWhileItsTitleIsHeld : public ::testing::TestWithParam<KeyWhileHeld> {};

// At the menu the terminal's output is held, as Ctrl-S holds it; a resize
// makes the game draw its title again, and that redraw is held before any of
// it goes out. Ctrl-C or Ctrl-Z, then Ctrl-Q lets output through: the
// terminal must get no end mark that no start mark opened.
TEST_P(ProgramGivenASignalKeyWhileItsTitleIsHeld, SendsNoEndMarkUnopened)
{
    const KeyWhileHeld c = GetParam();
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    ASSERT_TRUE(game.originalSettings().hasInput(IXON)) << game.originalSettings();
    // Typed, not held by the test's own call: the terminal lets output
    // through again at a signal key, or at Ctrl-Q, only when Ctrl-S held it.
    // The key reaches the terminal long before the game, woken by the resize,
    // has made its redraw.
    game.type("\x13");
    game.resize(startingRows + 6, startingColumns + 20);
    ASSERT_TRUE(heldInItsWrite(game));
    game.type(c.key);
    game.type("\x11");
    ASSERT_EQ(game.waitForEvent(within(promptly)), c.event);
    if (c.event == JobEvent::stoppedBy(SIGTSTP)) {
        game.signal(SIGKILL);
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGKILL));
    }
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_TRUE(marksPair(game.received()));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ProgramGivenASignalKeyWhileItsTitleIsHeld,
    ::testing::Values(KeyWhileHeld{"ctrlC", "\x03", JobEvent::killedBy(SIGINT)},
                      KeyWhileHeld{"ctrlZ", "\x1a", JobEvent::stoppedBy(SIGTSTP)}),
    [](const ::testing::TestParamInfo<KeyWhileHeld>& info) { return std::string(info.param.name); });

// ---- Stopped between the wait for a line and its read ----------------------------------------------

// The text at the end of every board.
const std::string boardsLastWords = std::string(helpLine.substr(helpLine.rfind('\t')));

// At the menu, a stop from elsewhere ("kill -TSTP") lands after the wait has
// seen a whole line typed, "1" and Enter, and before the game reads it.
// After fg the game shows a screen it answers on: the title with an empty
// prompt, where the line went with the stop, or the game started by it; and
// it answers a resize by drawing that screen again. It must not wait, on a
// blank screen, for a line that is no longer there.
TEST(ProgramStoppedBeforeItReadsTheMenuLine, ShowsItsScreenOnFgAndAnswersAResize)
{
    const LibraryPreloaded stopBeforeTheRead{GIRAVO_READ_STOPPED_AT_THE_MENU};
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_READ_STOPPED_AT_THE_MENU));
    const TerminalModel asked = shownAfter(game.received());
    game.type("1\n");
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    const std::size_t stopped = allPassedOn(game);

    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    const auto titleOrBoardSince = [](std::size_t from) {
        return [from](std::string_view received) {
            const std::string_view since = received.substr(std::min(from, received.size()));
            return since.find(titleDrawnAgain()) != std::string_view::npos ||
                   (since.find(boardsLastWords) != std::string_view::npos &&
                    since.ends_with(redrawEnds));
        };
    };
    ASSERT_TRUE(game.waitUntilReceived(titleOrBoardSince(stopped), within(promptly)))
        << "after fg the terminal received " << visible(game.received().substr(stopped));
    const bool atTheMenu =
        game.received().find(titleDrawnAgain(), stopped) != std::string::npos;
    if (atTheMenu) {
        const TerminalModel again = shownAfter(game.received());
        EXPECT_EQ(again.lines(), asked.lines()) << pictureOf(again);
        EXPECT_EQ(again.cursor(), asked.cursor());
    }

    const std::size_t beforeTheResize = game.received().size();
    game.resize(startingRows + 6, startingColumns + 20);
    EXPECT_TRUE(game.waitUntilReceived(titleOrBoardSince(beforeTheResize), within(promptly)))
        << "after the resize the terminal received "
        << visible(game.received().substr(beforeTheResize));
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- A signal right before or right after a redraw's write ------------------------------------

// While it lives, the preloaded write() around a redraw sends this signal.
class SignalAtTheRedraw {
public:
    explicit SignalAtTheRedraw(int signalNumber)
    {
        setenv("GIRAVO_SIGNAL_AT_THE_REDRAW", std::to_string(signalNumber).c_str(), 1);
    }
    ~SignalAtTheRedraw() { unsetenv("GIRAVO_SIGNAL_AT_THE_REDRAW"); }
    SignalAtTheRedraw(const SignalAtTheRedraw&) = delete;
    SignalAtTheRedraw& operator=(const SignalAtTheRedraw&) = delete;
};

struct AroundARedraw {
    const char* name;
    const char* library;  // signals before the redraw's write, or after it
    int signal;
};

void PrintTo(const AroundARedraw& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramSignalledAroundARedraw : public ::testing::TestWithParam<AroundARedraw> {};

// A stop, Ctrl-C's signal or SIGTERM lands right before the write of the
// first board's redraw, when nothing of it has gone out, or right after, when it
// has gone out whole: in all the terminal receives, stopped and brought back
// with fg or dead, every end mark closes a start mark.
TEST_P(ProgramSignalledAroundARedraw, SendsEveryEndMarkAfterItsStart)
{
    const AroundARedraw c = GetParam();
    const SignalAtTheRedraw signalAtTheRedraw{c.signal};
    const LibraryPreloaded preloaded{c.library};
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), c.library));
    game.type("1\n");
    if (c.signal == SIGTSTP) {
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
        const std::size_t stopped = allPassedOn(game);
        game.foreground();
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
        EXPECT_TRUE(game.waitUntilReceived(
            [&](std::string_view received) {
                return firstRedrawSince(received, stopped).find(boardsLastWords) !=
                       std::string::npos;
            },
            within(promptly)))
            << visible(game.received().substr(stopped));
        game.signal(SIGTERM);
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    } else {
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(c.signal));
    }
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_TRUE(marksPair(game.received()));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, ProgramSignalledAroundARedraw,
    ::testing::Values(
        AroundARedraw{"stoppedBeforeTheWrite", GIRAVO_WRITE_SIGNALLED_BEFORE_A_REDRAW, SIGTSTP},
        AroundARedraw{"stoppedAfterTheWrite", GIRAVO_WRITE_SIGNALLED_AFTER_A_REDRAW, SIGTSTP},
        AroundARedraw{"interruptedBeforeTheWrite", GIRAVO_WRITE_SIGNALLED_BEFORE_A_REDRAW, SIGINT},
        AroundARedraw{"interruptedAfterTheWrite", GIRAVO_WRITE_SIGNALLED_AFTER_A_REDRAW, SIGINT},
        AroundARedraw{"terminatedBeforeTheWrite", GIRAVO_WRITE_SIGNALLED_BEFORE_A_REDRAW, SIGTERM},
        AroundARedraw{"terminatedAfterTheWrite", GIRAVO_WRITE_SIGNALLED_AFTER_A_REDRAW, SIGTERM}),
    [](const ::testing::TestParamInfo<AroundARedraw>& info) { return std::string(info.param.name); });

// ---- Ended with a whole line typed at the menu, unread -----------------------------------------

class ProgramEndedWithItsMenuLineUnread : public ::testing::TestWithParam<int> {};

// At the menu the game is held drawing its title again for a resize, the
// terminal holding its output, when "1" and Enter are typed: the line waits
// for the game, whole. SIGINT or SIGTERM from elsewhere then ends it. The
// line was the game's: the shell must not find it and run it.
TEST_P(ProgramEndedWithItsMenuLineUnread, LeavesTheLineForNobody)
{
    const int ending = GetParam();
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    game.holdOutput();
    game.resize(startingRows + 6, startingColumns + 20);
    ASSERT_TRUE(heldInItsWrite(game));
    game.type("1\n");
    ASSERT_TRUE(game.waitForUnreadInput(2, within(promptly)));
    game.signal(ending);
    game.releaseOutput();
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(ending));
    EXPECT_EQ(visible(game.readAsTheShell()), "");
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(Moments, ProgramEndedWithItsMenuLineUnread,
                         ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGINT ? std::string("interrupted")
                                                         : std::string("terminated");
                         });

} // namespace

namespace {

// Ctrl-C as the game has seen "2", the way out, typed at the menu, and before
// it reads it: the game, which holds the signal off until its next wait, has
// none left, and leaves. It must die of the signal all the same, once it has
// given the shell its terminal back, as a shell or a script that runs it in
// a loop expects of a program interrupted.
TEST(ProgramInterruptedAsItReadsTheWayOut, DiesOfTheSignalOnceItHasGivenTheTerminalBack)
{
    const LibraryPreloaded interruptBeforeTheRead{GIRAVO_READ_INTERRUPTED_AT_THE_MENU};
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_READ_INTERRUPTED_AT_THE_MENU));
    game.type("2\n");
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGINT));
    ASSERT_TRUE(game.waitUntilReceived(
        [](std::string_view received) { return received.ends_with(leaveAlternateScreen); },
        within(promptly)))
        << visible(game.received());
    const TerminalModel screen = shownAfter(game.received());
    EXPECT_FALSE(screen.onAlternateScreen());
    EXPECT_TRUE(screen.cursorVisible());
    EXPECT_EQ(unpairedMarks(game.received()), "");
    EXPECT_EQ(game.settings(), game.originalSettings());
    EXPECT_EQ(game.readAsTheShell(), "");
}

} // namespace
