// The real giravo binary as a job of a shell, stopped at each of its screens
// and brought back: while it is stopped the shell has its terminal, its screen
// and its settings, with nothing more of the game's written there; continued
// in the background it stops again before it writes anything; after fg it
// takes its screen again, draws it whole as it was, and goes on where it was.
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <optional>
#include <ostream>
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

// The screen the game shows when it is stopped.
enum class Screen {
    title,
    board,
    tooSmall,  // during play, the terminal made too small for the board: the game held
    banner,    // game over, asking whether to play again
};

// How it is stopped. Ctrl-Z typed at the title or the banner is echoed by
// the terminal, which is line mode there, so it is not one of these: the
// tests of the ways out after a stop cover it.
enum class Stop {
    ctrlZ,              // typed during play, between two boards
    ctrlZWhileDrawing,  // typed during play while the terminal holds a board back
    sigstop,            // "kill -STOP", which runs nothing of the game's
    tstpFromOutside,    // "kill -TSTP", as from another window
};

// How it goes on.
enum class GoOn {
    fg,
    bgThenFg,  // a SIGCONT that leaves the terminal to the shell, then fg
};

// What must be seen after fg besides the screen drawn whole.
enum class After {
    theGameGoesOn,  // the screen's own answer: the choice, a key, the answer at game over
    aStepASecondOn,  // stopped longer than a gravity step's wait, which starts again at fg
};

struct Case {
    const char* name;
    Screen screen;
    Stop stop;
    GoOn goOn;
    bool shellSettingsBack = false;  // as bash puts them back whenever a job stops
    tcflag_t localModeToggled = 0;   // while stopped, as `stty` from another window
    After after = After::theGameGoesOn;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// What the terminal received outside the game's redraws: the screen's own
// switches, and whatever the terminal echoed of what was typed.
std::string outsideRedraws(std::string_view received)
{
    std::string outside;
    for (;;) {
        const auto start = received.find(redrawStarts);
        outside += received.substr(0, start);
        if (start == std::string_view::npos) {
            return outside;
        }
        const auto end = received.find(redrawEnds, start);
        if (end == std::string_view::npos) {
            return outside;
        }
        received.remove_prefix(end + redrawEnds.size());
    }
}

// Takes the game to `c.screen`, where it waits for the player.
void reachTheScreen(JobControlSession& game, FirstPiece& piece, const Case& c)
{
    switch (c.screen) {
    case Screen::title:
        ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
        return;
    case Screen::banner:
        ASSERT_NO_FATAL_FAILURE(reach(game, Stage::prompt));
        return;
    case Screen::board:
    case Screen::tooSmall:
        ASSERT_TRUE(piece.chooseToPlay());
        ASSERT_NO_FATAL_FAILURE(catchAFreshBoard(game));
        break;
    }
    if (c.screen == Screen::tooSmall) {
        ASSERT_NO_FATAL_FAILURE(holdAtTheTooSmallMessage(game, piece, smallRows, smallColumns));
    }
}

// The screen on show drawn again, as the terminal receives it at once on fg.
std::string redrawOf(Screen screen, std::string_view received)
{
    switch (screen) {
    case Screen::title:
        return titleDrawnAgain();
    case Screen::board:
        return drawnAnew(lastRedrawIn(received));
    case Screen::tooSmall:
        return tooSmallMessageReceived(smallColumns, smallRows);
    case Screen::banner:
        return bannerDrawnAgain();
    }
    return {};
}

// Stops the game during play as the terminal holds back the board of a key
// ('d', a move right): the game is caught writing it when Ctrl-Z comes, and
// the terminal then lets its output through again. Ctrl-Z also throws away
// output the terminal has not passed on yet, so the board drawn last has been
// read before the terminal holds the next one.
void typeCtrlZWhileDrawing(JobControlSession& game)
{
    game.holdOutput();
    game.type("d");
    const Activity drawing =
        game.waitForActivity({Activity::Kind::writing, Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(drawing.writingStandardOutput()) << "the program is " << drawing;
    game.type("\x1a");
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    game.releaseOutput();
}

class ProgramStoppedAndContinued : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramStoppedAndContinued, LeavesTheShellItsTerminalAndDrawsItsScreenWholeOnFg)
{
    const Case c = GetParam();
    // The banner's game is played to its end on the faster clock, and so is
    // the game held by a terminal too small, which needs only a board fresh
    // from gravity before it: once held, it draws nothing until it fits.
    // A board is stopped in the real second after one fresh from gravity,
    // its first step brought on soon.
    std::optional<LibraryPreloaded> clock;
    if (c.screen == Screen::banner || c.screen == Screen::tooSmall) {
        clock.emplace(GIRAVO_FASTER_CLOCK);
    } else if (c.screen == Screen::board) {
        clock.emplace(GIRAVO_FIRST_STEP_SOON);
    }
    JobControlSession game{
        JobStart{.settingsBackOnStop = c.shellSettingsBack, .shownBefore = shellText}};
    FirstPiece piece(game);
    ASSERT_NO_FATAL_FAILURE(reachTheScreen(game, piece, c));
    const bool tooSmall = c.screen == Screen::tooSmall;
    const int rows = tooSmall ? smallRows : startingRows;
    const int columns = tooSmall ? smallColumns : startingColumns;
    const TerminalSettings playSettings = game.settings();
    if (c.screen == Screen::board) {
        ASSERT_TRUE(inKeyMode(playSettings)) << playSettings;
    }

    // ---- Stopped: the shell has its terminal.
    const std::size_t before = game.received().size();
    const std::string redraw = redrawOf(c.screen, game.received());
    const TerminalModel gameScreen = shownAt(rows, columns, game.received());
    ASSERT_TRUE(gameScreen.onAlternateScreen()) << pictureOf(gameScreen);
    // The screen on show at the stop, which fg draws again.
    const std::vector<std::string> framesAtTheStop = game.frames();
    const std::string shownAtTheStop = framesAtTheStop.empty() ? "" : framesAtTheStop.back();
    switch (c.stop) {
    case Stop::ctrlZ:
        game.type("\x1a");
        break;
    case Stop::ctrlZWhileDrawing:
        ASSERT_NO_FATAL_FAILURE(typeCtrlZWhileDrawing(game));
        break;
    case Stop::sigstop:
        game.signal(SIGSTOP);
        break;
    case Stop::tstpFromOutside:
        game.signal(SIGTSTP);
        break;
    }
    if (c.stop != Stop::ctrlZWhileDrawing) {
        ASSERT_EQ(game.waitForEvent(within(promptly)),
                  JobEvent::stoppedBy(c.stop == Stop::sigstop ? SIGSTOP : SIGTSTP));
    }
    // From here on, what the game writes after the stop; before `shellsOwn`,
    // what the terminal shows of the shell's own before its prompt.
    std::size_t from = before;
    std::size_t shellsOwn = before;
    if (c.stop != Stop::sigstop) {
        // Nothing of the game's comes after the prompt the shell shows once
        // the job has stopped.
        const std::size_t prompt = game.showPrompt(within(promptly));
        ASSERT_NE(prompt, std::string::npos) << visible(game.received().substr(before));
        const std::string givenBack = game.received().substr(0, prompt);
        if (c.stop == Stop::ctrlZWhileDrawing) {
            // The terminal is not left holding a redraw back, and every
            // screen it was sent is whole: the board cut short is not
            // finished by a stray end mark.
            EXPECT_FALSE(leftHeld(givenBack))
                << visible(givenBack.substr(givenBack.size() - 400));
            EXPECT_TRUE(everyScreenWhole(framesOf(asOnAFile(withoutCarriageReturns(givenBack)))));
        } else {
            // The stop comes between two redraws, whose end marks the terminal
            // has all read: it is sent no end mark more, which a terminal that
            // has the mode would take for an error; the screen is given back,
            // and nothing more.
            EXPECT_EQ(visible(givenBack.substr(before)), visible(leaveAlternateScreen));
            EXPECT_TRUE(showsTheShellsScreen(shownAt(rows, columns, givenBack), shellLines));
        }
        shellsOwn = prompt;
        from = prompt + shellPrompt.size();
    }
    if (c.stop != Stop::sigstop || c.shellSettingsBack) {
        EXPECT_EQ(game.settings(), game.originalSettings());
    }
    if (c.localModeToggled != 0) {
        game.changeSettings([&](termios& settings) { settings.c_lflag ^= c.localModeToggled; });
    }

    // ---- Continued in the background: it stops again with nothing written,
    // as the terminal stops a job in the background that changes its
    // settings (SIGTTOU), even with TOSTOP off, which would let it write.
    if (c.goOn == GoOn::bgThenFg) {
        ASSERT_FALSE(game.originalSettings().hasLocal(TOSTOP)) << game.originalSettings();
        game.background();
        ASSERT_EQ(game.waitForEventPastContinue(within(promptly)), JobEvent::stoppedBy(SIGTTOU));
        const std::size_t prompt = game.showPrompt(within(promptly));
        ASSERT_NE(prompt, std::string::npos) << visible(game.received().substr(from));
        EXPECT_EQ(visible(game.received().substr(from, prompt - from)), "");
        EXPECT_EQ(game.settings(), game.originalSettings());
        if (c.stop != Stop::sigstop && c.stop != Stop::ctrlZWhileDrawing) {
            // Nothing came since the shell's first prompt: the shell's screen
            // as it was before it.
            EXPECT_TRUE(showsTheShellsScreen(
                shownAt(rows, columns, game.received().substr(0, shellsOwn)), shellLines));
        }
        from = prompt + shellPrompt.size();
    }

    // ---- fg: its screen taken again and drawn whole at once, as it was.
    if (c.after == After::aStepASecondOn) {
        // Stopped for longer than the wait for a gravity step.
        std::this_thread::sleep_for(1200ms);
    }
    if (c.screen == Screen::board || c.screen == Screen::tooSmall) {
        piece.resuming();
    }
    const auto fgSent = Clock::now();
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    if (c.stop != Stop::ctrlZWhileDrawing) {
        // SIGSTOP ran nothing of the game's, so the alternate screen was never
        // left; byte for byte, so that what the player sees is what they saw.
        const std::string back =
            (c.stop == Stop::sigstop ? std::string() : std::string(enterAlternateScreen)) + redraw;
        game.waitUntilReceived(
            [&](std::string_view received) { return received.size() >= from + back.size(); },
            within(promptly));
        const std::string received = game.received();
        ASSERT_EQ(visible(received.substr(from, back.size())), visible(back));
        const TerminalModel again = shownAt(rows, columns, received.substr(0, from + back.size()));
        EXPECT_TRUE(again.onAlternateScreen());
        EXPECT_EQ(again.lines(), gameScreen.lines()) << pictureOf(again);
        EXPECT_EQ(again.cursor(), gameScreen.cursor());
        EXPECT_EQ(again.cursorVisible(), gameScreen.cursorVisible());
    }
    if (c.screen == Screen::board) {
        // Key mode again, the same as before the stop, or made from the
        // settings as they were changed meanwhile: the change kept, but for
        // line input and echo, which key mode turns off again.
        ASSERT_TRUE(game.waitForSettings(inKeyMode, within(promptly)))
            << "the terminal kept " << game.settings();
        TerminalSettings keyMode = playSettings;
        keyMode.value.c_lflag ^= c.localModeToggled & ~static_cast<tcflag_t>(ICANON | ECHO);
        EXPECT_EQ(game.settings(), keyMode);
    }
    if (c.after == After::aStepASecondOn) {
        // The wait for the next step starts again at fg: the step comes
        // about a second after it, not at once. The time is taken before fg
        // is sent and the game resumes later, so a step within half a second
        // of it is a fault however slow the machine. Read when the step's
        // board, the first that is not the one on show at the stop and
        // drawn again, is first seen.
        ASSERT_TRUE(game.waitUntil(
            [&](std::string_view screen) { return framesOf(screen).back() != shownAtTheStop; },
            within(promptly)))
            << "gravity never stepped after fg";
        const auto steppedAfter = Clock::now() - fgSent;
        EXPECT_GE(steppedAfter, 500ms)
            << "gravity stepped "
            << std::chrono::duration_cast<std::chrono::milliseconds>(steppedAfter).count()
            << " ms after fg was sent";
    }

    // Nothing but the screen's own switch outside its redraws since the
    // stop: looked at once the game has answered the player, during play,
    // and before it, at the title and the banner, where the terminal echoes
    // what is typed.
    const auto onlyRedrawsSince = [&](std::size_t stopped) {
        return visible(outsideRedraws(game.received().substr(stopped)));
    };
    // SIGSTOP runs nothing of the game's, and a terminal that holds output
    // back takes none of the leave of the alternate screen that Ctrl-Z asks
    // for: in both the game's screen was never left, and is not taken again.
    const bool screenLeft = c.stop == Stop::ctrlZ || c.stop == Stop::tstpFromOutside;
    const std::string switchBack = screenLeft ? std::string(enterAlternateScreen) : "";
    if (c.screen == Screen::title || c.screen == Screen::banner) {
        EXPECT_EQ(onlyRedrawsSince(from), visible(switchBack));
    }

    // ---- And the game goes on where it was.
    switch (c.screen) {
    case Screen::title:
        game.type("1\n");
        EXPECT_TRUE(startsToPlay(game, 2));
        break;
    case Screen::board:
        if (c.stop == Stop::ctrlZWhileDrawing) {
            // The board cut short is finished.
            ASSERT_TRUE(piece.press("", {Move::right})) << "the piece was shape " << piece.shape();
        }
        ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
        EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
        break;
    case Screen::tooSmall: {
        const Activity held = game.waitForActivity({Activity::Kind::reading}, within(promptly));
        EXPECT_TRUE(held.waitingForKeysAlone()) << "the game is " << held;
        break;
    }
    case Screen::banner:
        game.type("x\n");
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::exitStatus(0));
        break;
    }
    if (c.screen == Screen::board || c.screen == Screen::tooSmall) {
        EXPECT_EQ(onlyRedrawsSince(from), visible(switchBack));
    }
    if (c.screen != Screen::banner) {
        game.signal(SIGTERM);
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    }
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_EQ(game.settings(), game.originalSettings());
    const std::string received = game.received();
    EXPECT_FALSE(leftHeld(received)) << visible(received.substr(received.size() - 400));
    EXPECT_TRUE(lineEndsAsAlways(received));
    // However it ended, the shell has its own screen back, with the cursor.
    const TerminalModel atTheEnd = shownAt(rows, columns, received);
    EXPECT_FALSE(atTheEnd.onAlternateScreen()) << pictureOf(atTheEnd);
    EXPECT_TRUE(atTheEnd.cursorVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Screen, ProgramStoppedAndContinued,
    ::testing::Values(
        Case{"titleTstpFromOutsideFg", Screen::title, Stop::tstpFromOutside, GoOn::fg},
        Case{"titleTstpFromOutsideBgThenFg", Screen::title, Stop::tstpFromOutside, GoOn::bgThenFg},
        Case{"boardTstpFromOutsideFg", Screen::board, Stop::tstpFromOutside, GoOn::fg},
        Case{"boardTstpFromOutsideBgThenFg", Screen::board, Stop::tstpFromOutside, GoOn::bgThenFg},
        Case{"boardCtrlZFgAStepASecondOn", Screen::board, Stop::ctrlZ, GoOn::fg, false, 0,
             After::aStepASecondOn},
        Case{"boardCtrlZBgThenFg", Screen::board, Stop::ctrlZ, GoOn::bgThenFg},
        Case{"boardCtrlZBgThenFgShellSettingsBack", Screen::board, Stop::ctrlZ, GoOn::bgThenFg,
             true},
        Case{"boardCtrlZWhileDrawingFg", Screen::board, Stop::ctrlZWhileDrawing, GoOn::fg},
        Case{"boardCtrlZWhileDrawingBgThenFg", Screen::board, Stop::ctrlZWhileDrawing,
             GoOn::bgThenFg},
        Case{"boardSigstopFgShellSettingsBack", Screen::board, Stop::sigstop, GoOn::fg, true},
        Case{"boardSigstopFgKeyModeLeftButChangedElsewhere", Screen::board, Stop::sigstop,
             GoOn::fg, false, ECHOCTL},
        Case{"boardSigstopFgLineModeSetElsewhere", Screen::board, Stop::sigstop, GoOn::fg, false,
             ICANON | ECHO},
        Case{"tooSmallTstpFromOutsideBgThenFg", Screen::tooSmall, Stop::tstpFromOutside,
             GoOn::bgThenFg},
        Case{"bannerTstpFromOutsideFg", Screen::banner, Stop::tstpFromOutside, GoOn::fg},
        Case{"bannerTstpFromOutsideBgThenFg", Screen::banner, Stop::tstpFromOutside,
             GoOn::bgThenFg}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
