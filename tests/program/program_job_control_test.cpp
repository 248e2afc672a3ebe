// The real giravo binary as a job of a shell, whose screen is the terminal:
// continued in the background, or started there, it stops again before
// anything of it reaches the terminal, as the terminal stops a job that
// changes its settings from there; fg brings it back with its screen drawn
// whole, measured again, since a resize made while it was stopped reached
// nobody.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// Whether the terminal has received nothing from `from` on, read once the
// game, stopped, has let the shell show its prompt: whatever the game wrote
// before it stopped has come before the prompt. Moves `from` past the prompt.
::testing::AssertionResult nothingReceivedBeforeThePrompt(JobControlSession& game,
                                                          std::size_t& from)
{
    const std::size_t prompt = game.showPrompt(within(promptly));
    if (prompt == std::string::npos) {
        return ::testing::AssertionFailure() << "the shell's prompt never came after "
                                             << visible(game.received().substr(from));
    }
    const std::string received = game.received();
    const std::size_t since = from;
    from = prompt + shellPrompt.size();
    if (prompt != since) {
        return ::testing::AssertionFailure() << "the terminal received "
                                             << visible(received.substr(since, prompt - since));
    }
    return ::testing::AssertionSuccess();
}

// Waits until the game, stopped as Ctrl-Z stops it, has handed the shell its
// screen back; returns how much the terminal had received by then.
std::size_t screenGivenBackAtTheStop(JobControlSession& game)
{
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    EXPECT_TRUE(game.waitUntilReceived(
        [](std::string_view received) { return received.ends_with(leaveAlternateScreen); },
        within(promptly)))
        << visible(game.received());
    return game.received().size();
}

// Stops the game as Ctrl-Z does, with SIGTSTP, and waits as above.
std::size_t stop(JobControlSession& game)
{
    game.signal(SIGTSTP);
    return screenGivenBackAtTheStop(game);
}

// Continued with fg: the game takes its screen again and draws `redraw` at
// once, byte for byte, after `stopped`.
::testing::AssertionResult drawnAgainOnFg(JobControlSession& game, std::size_t stopped,
                                          const std::string& redraw)
{
    game.foreground();
    if (const JobEvent event = game.waitForEvent(within(promptly)); event != JobEvent::continued()) {
        return ::testing::AssertionFailure() << "the shell saw: " << event;
    }
    const std::string back = std::string(enterAlternateScreen) + redraw;
    game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= stopped + back.size(); },
        within(promptly));
    const std::string drawn = game.received().substr(stopped, back.size());
    if (drawn != back) {
        return ::testing::AssertionFailure() << "after fg the terminal received\n"
                                             << visible(drawn) << "\nnot\n"
                                             << visible(back);
    }
    return ::testing::AssertionSuccess();
}

// ---- Started in the background ------------------------------------------------------------

// Started as "giravo &": it stops before it writes anything, the title and
// the alternate screen included, and again when continued with bg; after fg
// it draws its title and plays.
TEST(ProgramStartedInTheBackground, StopsBeforeItWritesAnythingAndDrawsTheTitleOnFg)
{
    JobControlSession game{JobStart{.inBackground = true, .shownBefore = shellText}};
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTTOU));
    const std::string shell = withCarriageReturns(shellText);
    std::size_t from = shell.size();
    ASSERT_TRUE(nothingReceivedBeforeThePrompt(game, from));
    EXPECT_EQ(visible(game.received().substr(0, shell.size())), visible(shell));
    game.background();
    ASSERT_EQ(game.waitForEventPastContinue(within(promptly)), JobEvent::stoppedBy(SIGTTOU));
    EXPECT_TRUE(nothingReceivedBeforeThePrompt(game, from));
    EXPECT_EQ(game.settings(), game.originalSettings());

    ASSERT_TRUE(drawnAgainOnFg(
        game, from,
        withCarriageReturns(std::string(terminalClear) + titleScreen.substr(clearSequence.size()))));
    FirstPiece piece(game);
    game.type("1\n");
    ASSERT_TRUE(piece.waitForDeal());
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
}

// Started in the background with its choice from a file, as
// "giravo < answers.txt &": the game stops before it takes the screen, and
// after fg it takes the terminal and plays as in the foreground.
TEST(ProgramStartedInTheBackground, TakesKeyModeOnFgAndPlays)
{
    JobControlSession game({.pipedStandardInput = "1\n", .inBackground = true});
    FirstPiece piece{game};
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTTOU));
    EXPECT_EQ(game.settings(), game.originalSettings());
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    ASSERT_TRUE(game.waitForSettings(inKeyMode, within(promptly))) << game.settings();
    ASSERT_TRUE(piece.waitForDeal());
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// Stopped as it takes the terminal from the background, and then ended as a
// shell ends a stopped job (kill %1: SIGTERM, then SIGCONT). It dies of the
// signal, having handed the terminal back from the background, where the
// terminal's calls would otherwise stop it again.
TEST(ProgramStartedInTheBackground, DiesOfASignalSentWhileItIsStopped)
{
    JobControlSession game({.pipedStandardInput = "1\n", .inBackground = true});
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTTOU));
    game.signal(SIGTERM);
    game.signal(SIGCONT);
    JobEvent event = game.waitForEvent(within(promptly));
    if (event == JobEvent::continued()) {
        event = game.waitForEvent(within(promptly));
    }
    EXPECT_EQ(event, JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- Ctrl-Z twice ----------------------------------------------------------------------------------

// Ctrl-Z typed again while the game is still handing the terminal back for
// the first, as a player who presses it twice on a busy machine may: it is
// the same stop. The game stops once, and fg brings it back to play, not to
// another stop.
TEST(ProgramGivenCtrlZAgainWhileStopping, StopsOnceAndPlaysOnAfterFg)
{
    const LibraryPreloaded secondKey{GIRAVO_CTRL_Z_AGAIN_WHILE_STOPPING};
    JobControlSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_CTRL_Z_AGAIN_WHILE_STOPPING));
    game.type("\x1a");
    screenGivenBackAtTheStop(game);

    piece.resuming();
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- Where the kernel would not stop it ------------------------------------------------------------

// Whether the game, continued, has taken the continue: until the signal is
// taken, it still shows as waiting where it was stopped.
bool continueTaken(JobControlSession& game)
{
    const Deadline taken = within(promptly);
    while (signalPending(game.pid(), SIGCONT) && Clock::now() < taken) {
        nap();
    }
    return !signalPending(game.pid(), SIGCONT);
}

// Started with SIGTTOU ignored, as a script may leave it: the kernel never
// stops the game in the background, and its own stop there does nothing.
// Stopped at the menu and continued with bg, it writes nothing to the
// shell's screen, but waits for its choice; on fg it takes its screen again
// and draws the title, once.
TEST(ProgramStartedWithSigttouIgnored, WritesNothingContinuedInTheBackgroundAndDrawsItsTitleOnFg)
{
    JobControlSession game{JobStart{.ignoredSignal = SIGTTOU, .shownBefore = shellText}};
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    const std::size_t stopped = stop(game);
    game.background();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    // The continue taken, and the game back in its wait for the choice:
    // whatever the continue made it do is done. (Until the signal is taken,
    // the game still shows as waiting where it was stopped.) The terminal
    // passes output on in the order it was written, so once a mark written
    // after that has come through, so has all of it.
    ASSERT_TRUE(continueTaken(game));
    const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(asking.readingStandardInput()) << "the game is " << asking;
    const std::string mark = "(written by another program)";
    game.writeFromAnotherProgram(mark);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.ends_with(mark); }, within(promptly)))
        << visible(game.received().substr(stopped));
    EXPECT_EQ(visible(game.received().substr(stopped)), visible(mark));

    // It runs, so fg continues it with nothing for the shell to see; it then
    // takes its screen again and draws the title.
    const std::size_t marked = game.received().size();
    game.foreground();
    const std::string back = std::string(enterAlternateScreen) + titleDrawnAgain();
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= marked + back.size(); },
        within(promptly)))
        << visible(game.received().substr(marked));
    EXPECT_EQ(visible(game.received().substr(marked)), visible(back));
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
}

// Started with SIGTTOU ignored, stopped with Ctrl-Z during play and
// continued with bg: the kernel lets it play on in the background, gravity
// and all, but the terminal is the shell's, and the game must not switch it
// to its alternate screen from there. Looked at once the game has taken the
// continue and gone through several of its gravity steps' waits. On fg it
// takes its screen again and draws the board.
TEST(ProgramStartedWithSigttouIgnored, DuringPlayContinuedInTheBackgroundLeavesTheShellItsScreen)
{
    const OnTheFasterClock fasterClock;
    JobControlSession game{JobStart{.ignoredSignal = SIGTTOU, .shownBefore = shellText}};
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    game.type("\x1a");
    const std::size_t stopped = screenGivenBackAtTheStop(game);
    game.background();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    ASSERT_TRUE(continueTaken(game));
    // On the faster clock a gravity step comes every tenth of a second: a
    // few more sleeps of the game's take it past a step or more.
    const long long asleep = timesAsleep(game.pid());
    const Deadline stepped = within(promptly);
    while (timesAsleep(game.pid()) < asleep + 5 && Clock::now() < stepped) {
        nap();
    }
    ASSERT_GE(timesAsleep(game.pid()), asleep + 5);
    const std::string mark = "(written by another program)";
    game.writeFromAnotherProgram(mark);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) {
            return received.find(mark, stopped) != std::string_view::npos;
        },
        within(promptly)))
        << visible(game.received().substr(stopped));
    const std::string inTheBackground = game.received().substr(stopped);
    EXPECT_EQ(inTheBackground.find(enterAlternateScreen), std::string::npos)
        << visible(inTheBackground.substr(0, 400));

    const std::size_t marked = game.received().size();
    game.foreground();
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) {
            const auto enter = received.find(enterAlternateScreen, marked);
            return enter != std::string_view::npos &&
                   received.find(redrawEnds, enter) != std::string_view::npos;
        },
        within(promptly)))
        << visible(game.received().substr(marked));
    EXPECT_TRUE(shownAt(startingRows, startingColumns, game.received()).onAlternateScreen());
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// Started in the background with SIGTTOU ignored, the game is not stopped
// by the terminal, and the shell keeps it: what is typed there is the
// shell's, a command line in part included. A stop sent to the game at its
// menu then drops nothing of it: the line typed for the game that a stop
// drops is one typed while the game had the terminal.
TEST(ProgramStartedWithSigttouIgnored, InTheBackgroundStoppedAtTheMenuLeavesTheShellWhatWasTyped)
{
    JobControlSession game{
        JobStart{.inBackground = true, .ignoredSignal = SIGTTOU, .shownBefore = shellText}};
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(asking.readingStandardInput()) << "the game is " << asking;
    const std::string typed = "ls -l";
    game.type(typed);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.ends_with(typed); }, within(promptly)))
        << visible(game.received());

    game.signal(SIGTSTP);
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    EXPECT_EQ(visible(game.readAsTheShell()), visible(typed));
    game.signal(SIGKILL);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGKILL));
}

// Started as "giravo > /dev/pts/5" from a shell: its screen is another
// terminal, whose foreground job is none of the game's business (that
// terminal is not its own, and says nothing of its jobs). So the game never
// stops itself, neither as it starts nor after fg: it draws its title there,
// plays, and after Ctrl-Z and fg draws the board again at once.
TEST(ProgramWritingToAnotherTerminal, RunsAsAJobWithoutStoppingItself)
{
    JobControlSession game{JobStart{.outputToAnotherTerminal = true}};
    ASSERT_TRUE(game.waitForPipedOutput(menuPrompt, within(promptly)))
        << visible(game.pipedOutput());
    const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(asking.readingStandardInput()) << "the game is " << asking;
    game.type("1\n");
    // Each board ends in the help line.
    const auto boardsIn = [](std::string_view output) {
        const std::string_view lastWords = helpLine.substr(helpLine.rfind('\t'));
        std::size_t boards = 0;
        for (auto at = output.find(lastWords); at != std::string_view::npos;
             at = output.find(lastWords, at + 1)) {
            ++boards;
        }
        return boards;
    };
    ASSERT_TRUE(game.waitForPipedOutput(
        [&](std::string_view output) { return boardsIn(output) > 0; }, within(promptly)))
        << visible(game.pipedOutput());
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;

    game.type("\x1a");
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    const std::size_t before = boardsIn(game.pipedOutput());
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    EXPECT_TRUE(game.waitForPipedOutput(
        [&](std::string_view output) { return boardsIn(output) > before; }, within(promptly)))
        << visible(game.pipedOutput());
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
}

// ---- Resized while stopped ---------------------------------------------------------------------

struct ResizeWhileStopped {
    const char* name;
    bool fromTooSmall;  // stopped while the message is shown, and resized to fit
};

void PrintTo(const ResizeWhileStopped& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramResizedWhileStopped : public ::testing::TestWithParam<ResizeWhileStopped> {};

// The kernel tells only the foreground job of a resize, so one made while the
// game is stopped is seen on fg, where the terminal is measured again: the
// message where the board no longer fits, with the game held; the board where
// it fits again, with play going on.
TEST_P(ProgramResizedWhileStopped, DrawsWhatFitsTheNewSizeOnFg)
{
    const ResizeWhileStopped c = GetParam();
    const WithTheFirstStepSoon firstStepSoon;
    JobControlSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
    const std::string board = drawnAnew(lastRedrawIn(game.received()));
    const std::string message = tooSmallMessageReceived(smallColumns, smallRows);
    if (c.fromTooSmall) {
        ASSERT_NO_FATAL_FAILURE(holdAtTheTooSmallMessage(game, piece, smallRows, smallColumns));
    }
    std::size_t stopped = stop(game);
    if (c.fromTooSmall) {
        game.resize(startingRows, startingColumns);
    } else {
        game.resize(smallRows, smallColumns);
    }
    // Nothing reaches a stopped job: it is drawn anew on fg.
    ASSERT_TRUE(nothingReceivedBeforeThePrompt(game, stopped));
    piece.resuming();
    ASSERT_TRUE(drawnAgainOnFg(game, stopped, c.fromTooSmall ? board : message));
    if (c.fromTooSmall) {
        EXPECT_TRUE(piece.press("d", {Move::right})) << "the piece was shape " << piece.shape();
    } else {
        const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
        EXPECT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;
    }
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
}

INSTANTIATE_TEST_SUITE_P(Screen, ProgramResizedWhileStopped,
                         ::testing::Values(ResizeWhileStopped{"fromTheBoardToTooSmall", false},
                                           ResizeWhileStopped{"fromTooSmallToTheBoard", true}),
                         [](const ::testing::TestParamInfo<ResizeWhileStopped>& info) {
                             return std::string(info.param.name);
                         });

// ---- Ended while stopped in the background -------------------------------------------------

class ProgramStoppedBySigstopAndEnded : public ::testing::TestWithParam<int> {};

// Stopped by SIGSTOP during play, which runs nothing of the game's, so the
// terminal keeps the game's key mode and alternate screen while the shell
// has it; then ended as a shell ends a stopped job, the ending signal and
// SIGCONT after it ("kill %1" sends SIGTERM, a shell that exits SIGHUP).
// The game, in the background, dies of the signal, having put the shell's
// settings back and left the alternate screen, the cursor shown: the
// terminal's calls it makes for that must not stop it there.
TEST_P(ProgramStoppedBySigstopAndEnded, InTheBackgroundDiesOfTheSignalAndHandsTheTerminalBack)
{
    const int ending = GetParam();
    const WithTheFirstStepSoon firstStepSoon;
    JobControlSession game{JobStart{.shownBefore = shellText}};
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::play));
    game.signal(SIGSTOP);
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGSTOP));
    const std::size_t stopped = game.received().size();
    ASSERT_NE(game.settings(), game.originalSettings()) << "key mode was not on";

    game.signal(ending);
    game.signal(SIGCONT);
    ASSERT_EQ(game.waitForEventPastContinue(within(promptly)), JobEvent::killedBy(ending));
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_EQ(game.settings(), game.originalSettings());
    const TerminalModel screen = shownAt(startingRows, startingColumns, game.received());
    EXPECT_TRUE(showsTheShellsScreen(screen, shellLines))
        << visible(game.received().substr(stopped));
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramStoppedBySigstopAndEnded, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return signalName(info.param).substr(3);
                         });

// ---- Every way out after a stop -------------------------------------------------------------

enum class WayOut { answer, ctrlC, terminate };

struct StoppedThenLeft {
    const char* name;
    Stage stage;
    bool bySigstop;  // else Ctrl-Z
    WayOut wayOut;
};

void PrintTo(const StoppedThenLeft& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramStoppedAndBroughtBack : public ::testing::TestWithParam<StoppedThenLeft> {};

// A stop gives the shell its screen back for a while, and fg takes it again:
// whichever way the game then ends, the answer at GAME OVER, Ctrl-C or a
// SIGTERM, the shell gets its screen back once more, with the cursor shown,
// as it would have without the stop. SIGSTOP runs nothing of the game's, so
// the screen was never given back for it, and must still be at the end.
TEST_P(ProgramStoppedAndBroughtBack, GivesTheShellItsScreenBackHoweverItEnds)
{
    const StoppedThenLeft c = GetParam();
    // The prompt's game is played to its end on the faster clock; during
    // play the game is stopped in the real second after a board fresh from
    // gravity.
    std::optional<LibraryPreloaded> clock;
    if (c.stage == Stage::prompt) {
        clock.emplace(GIRAVO_FASTER_CLOCK);
    } else if (c.stage == Stage::play) {
        clock.emplace(GIRAVO_FIRST_STEP_SOON);
    }
    JobControlSession game{JobStart{.shownBefore = shellText}};
    ASSERT_NO_FATAL_FAILURE(reach(game, c.stage));

    if (c.bySigstop) {
        game.signal(SIGSTOP);
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGSTOP));
    } else {
        game.type("\x1a");
        screenGivenBackAtTheStop(game);
    }
    const std::size_t stopped = game.received().size();
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    // Its screen drawn again whole, and the game back in its wait.
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) {
            return received.size() > stopped && received.ends_with(redrawEnds);
        },
        within(promptly)))
        << visible(game.received().substr(stopped));
    if (c.stage == Stage::play) {
        const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
        ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
    } else {
        const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
        ASSERT_TRUE(asking.readingStandardInput()) << "the game is " << asking;
    }

    switch (c.wayOut) {
    case WayOut::answer:
        game.type("y\n");
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::exitStatus(0));
        break;
    case WayOut::ctrlC:
        game.type("\x03");
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGINT));
        break;
    case WayOut::terminate:
        game.signal(SIGTERM);
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
        break;
    }
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_TRUE(showsTheShellsScreen(shownAt(startingRows, startingColumns, game.received()),
                                     shellLines))
        << visible(game.received().substr(stopped));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ProgramStoppedAndBroughtBack,
    ::testing::Values(
        StoppedThenLeft{"menuCtrlZThenCtrlC", Stage::menu, false, WayOut::ctrlC},
        StoppedThenLeft{"menuCtrlZThenTerminated", Stage::menu, false, WayOut::terminate},
        StoppedThenLeft{"menuSigstopThenCtrlC", Stage::menu, true, WayOut::ctrlC},
        StoppedThenLeft{"menuSigstopThenTerminated", Stage::menu, true, WayOut::terminate},
        StoppedThenLeft{"playCtrlZThenCtrlC", Stage::play, false, WayOut::ctrlC},
        StoppedThenLeft{"playCtrlZThenTerminated", Stage::play, false, WayOut::terminate},
        StoppedThenLeft{"playSigstopThenCtrlC", Stage::play, true, WayOut::ctrlC},
        StoppedThenLeft{"playSigstopThenTerminated", Stage::play, true, WayOut::terminate},
        StoppedThenLeft{"gameOverCtrlZThenAnswered", Stage::prompt, false, WayOut::answer},
        StoppedThenLeft{"gameOverCtrlZThenCtrlC", Stage::prompt, false, WayOut::ctrlC},
        StoppedThenLeft{"gameOverCtrlZThenTerminated", Stage::prompt, false, WayOut::terminate},
        StoppedThenLeft{"gameOverSigstopThenAnswered", Stage::prompt, true, WayOut::answer},
        StoppedThenLeft{"gameOverSigstopThenCtrlC", Stage::prompt, true, WayOut::ctrlC},
        StoppedThenLeft{"gameOverSigstopThenTerminated", Stage::prompt, true, WayOut::terminate}),
    [](const ::testing::TestParamInfo<StoppedThenLeft>& info) {
        return std::string(info.param.name);
    });

} // namespace
