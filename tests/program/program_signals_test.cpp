// The real giravo binary interrupted, killed and stopped, as a player or a
// shell does it: it dies of the signal, or stops and goes on, and the
// terminal comes back as it was, never left holding a redraw back.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/detached_run.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"
#include "support/screens/program_stages.h"
#include "support/screens/terminal_model.h"

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

// Once all the game wrote is in: the terminal holds no redraw back, shows
// the shell's screen with the cursor, and has the settings it had before.
void expectTheTerminalGivenBack(JobControlSession& game)
{
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    const std::string received = game.received();
    EXPECT_EQ(unpairedMarks(received), "");
    TerminalModel screen(startingRows, startingColumns);
    screen.feed(received);
    const std::string last = received.substr(received.size() > 200 ? received.size() - 200 : 0);
    EXPECT_FALSE(screen.onAlternateScreen()) << visible(last);
    EXPECT_TRUE(screen.cursorVisible()) << visible(last);
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- Interrupted and killed during play in a terminal ------------------------------------------------

struct Interruption {
    const char* name;
    std::string typed;  // a key that makes the terminal send a signal, or nothing
    int sent;           // a signal sent to the program, or 0
    int signal;         // the signal the program must die of
};

void PrintTo(const Interruption& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramInterrupted : public ProgramInATerminal, public ::testing::WithParamInterface<Interruption> {};

TEST_P(ProgramInterrupted, DiesOfTheSignalAndLeavesTheTerminalAsItWas)
{
    const Interruption& interruption = GetParam();
    ASSERT_NE(game.settings(), game.originalSettings()) << "play should change the terminal";
    if (!interruption.typed.empty()) {
        game.type(interruption.typed);
    }
    if (interruption.sent != 0) {
        game.signal(interruption.sent);
    }
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(interruption.signal));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// Keys typed during play that the game has not read yet were meant for the
// game, not for the shell that gets the terminal back: there they would run
// as a command. They are typed while the terminal holds back the program's
// output, so the program is stuck drawing the board of the key before them.
TEST_P(ProgramInterrupted, LeavesNoKeyTypedDuringPlayForTheShell)
{
    const Interruption& interruption = GetParam();
    game.holdOutput();
    game.type("a");
    const Activity drawing =
        game.waitForActivity({Activity::Kind::writing, Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(drawing.writingStandardOutput()) << "the program is " << drawing;
    game.type("sss");
    ASSERT_TRUE(game.waitForUnreadInput(3, within(promptly)));

    if (!interruption.typed.empty()) {
        game.type(interruption.typed);
    }
    if (interruption.sent != 0) {
        game.signal(interruption.sent);
    }
    game.releaseOutput();
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(interruption.signal));
    EXPECT_EQ(game.unreadInput(), 0U) << "keys typed during play were left for the shell";
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProgramInterrupted,
    ::testing::Values(Interruption{"ctrlC", "\x03", 0, SIGINT},
                      Interruption{"ctrlBackslash", "\x1c", 0, SIGQUIT},
                      Interruption{"terminate", "", SIGTERM, SIGTERM},
                      Interruption{"hangUp", "", SIGHUP, SIGHUP},
                      Interruption{"brokenPipe", "", SIGPIPE, SIGPIPE},
                      // Every other signal whose default action ends the
                      // process, as kill(1) sends them.
                      Interruption{"user1", "", SIGUSR1, SIGUSR1},
                      Interruption{"user2", "", SIGUSR2, SIGUSR2},
                      Interruption{"alarm", "", SIGALRM, SIGALRM},
                      Interruption{"virtualAlarm", "", SIGVTALRM, SIGVTALRM},
                      Interruption{"profilingAlarm", "", SIGPROF, SIGPROF},
                      Interruption{"cpuLimit", "", SIGXCPU, SIGXCPU},
                      Interruption{"fileSizeLimit", "", SIGXFSZ, SIGXFSZ},
                      Interruption{"pollable", "", SIGPOLL, SIGPOLL},
                      Interruption{"powerFailure", "", SIGPWR, SIGPWR},
                      Interruption{"stackFault", "", SIGSTKFLT, SIGSTKFLT},
                      Interruption{"realTimeFirst", "", SIGRTMIN, SIGRTMIN},
                      Interruption{"realTimeLast", "", SIGRTMAX, SIGRTMAX},
                      // Those a fault of the program raises, sent from outside.
                      Interruption{"abort", "", SIGABRT, SIGABRT},
                      Interruption{"segmentationFault", "", SIGSEGV, SIGSEGV},
                      Interruption{"busError", "", SIGBUS, SIGBUS},
                      Interruption{"arithmeticFault", "", SIGFPE, SIGFPE},
                      Interruption{"illegalInstruction", "", SIGILL, SIGILL},
                      Interruption{"trap", "", SIGTRAP, SIGTRAP},
                      Interruption{"badSystemCall", "", SIGSYS, SIGSYS}),
    [](const ::testing::TestParamInfo<Interruption>& info) {
        return std::string(info.param.name);
    });

// A fault of the program's own during play, a write through a null pointer:
// the crash still hands the terminal back, ends the held screen, and ends the
// program by the fault's own signal, once.
// AddressSanitizer, in a build that has it, takes a fault for a report of its
// own and ends the program itself; while this lives, programs started leave
// faults to their own handlers.
class SanitizerLeavesFaultsAlone {
public:
    SanitizerLeavesFaultsAlone()
    {
        const char* options = std::getenv("ASAN_OPTIONS");
        if (options != nullptr) {
            saved_ = options;
        }
        setenv("ASAN_OPTIONS", (saved_.value_or("") + ":handle_segv=0").c_str(), 1);
    }
    ~SanitizerLeavesFaultsAlone()
    {
        if (saved_) {
            setenv("ASAN_OPTIONS", saved_->c_str(), 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
    }
    SanitizerLeavesFaultsAlone(const SanitizerLeavesFaultsAlone&) = delete;
    SanitizerLeavesFaultsAlone& operator=(const SanitizerLeavesFaultsAlone&) = delete;

private:
    std::optional<std::string> saved_;
};

TEST(ProgramFaultingDuringPlay, HandsTheTerminalBackAndDiesOfTheFault)
{
    const SanitizerLeavesFaultsAlone sanitizer;
    const LibraryPreloaded preloaded{GIRAVO_SELECT_THAT_FAULTS};
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.type("1\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGSEGV));
    EXPECT_EQ(game.settings(), game.originalSettings());
    const std::string screen = game.screen();
    ASSERT_NE(screen.find(helpLine), std::string::npos) << "no board was drawn before the fault";
    EXPECT_FALSE(leftHeld(screen)) << visible(screen.substr(screen.size() - 200));
}

// Killed while a board is being drawn: the terminal must not be left holding
// the redraw back, or it would show nothing more, not even the shell's prompt,
// and no half board may reach it. The terminal holds back the program's
// output, so the program is caught writing the board of its key; it is
// killed there.
TEST_F(ProgramInATerminal, KilledInTheMiddleOfARedrawLeavesNothingHeldBack)
{
    game.holdOutput();
    game.type("a");
    const Activity drawing =
        game.waitForActivity({Activity::Kind::writing, Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(drawing.writingStandardOutput()) << "the program is " << drawing;
    game.signal(SIGTERM);
    game.releaseOutput();
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
    const std::string screen = game.screen();
    EXPECT_FALSE(leftHeld(screen)) << visible(screen.substr(screen.size() - 400));
    EXPECT_TRUE(everyScreenWhole(game.frames()));
}

// ---- A signal ignored from the start ------------------------------------------------------------

// As under "nohup", or in a job that a script runs in the background: the
// signal was ignored before the game started, and it stays ignored. Play
// goes on when it comes.
struct IgnoredSignal {
    const char* name;
    int signal;
};

void PrintTo(const IgnoredSignal& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramStartedWithASignalIgnored : public ::testing::TestWithParam<IgnoredSignal> {};

// Play goes on as a key and a gravity step show: on the faster clock, since
// the step's pace is no part of it.
TEST_P(ProgramStartedWithASignalIgnored, KeepsItIgnoredAndPlaysOn)
{
    const int ignored = GetParam().signal;
    const LibraryPreloaded fasterClock{GIRAVO_FASTER_CLOCK};
    TerminalSession game(std::nullopt, StandardOutput::terminal, {.ignoredSignal = ignored});
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    const TerminalSettings playSettings = game.settings();

    game.signal(ignored);
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
    EXPECT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_EQ(game.settings(), playSettings) << "the terminal was handed back";

    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProgramStartedWithASignalIgnored,
    ::testing::Values(IgnoredSignal{"hangUpUnderNohup", SIGHUP},
                      IgnoredSignal{"interruptInABackgroundJobOfAScript", SIGINT},
                      IgnoredSignal{"quitInABackgroundJobOfAScript", SIGQUIT}),
    [](const ::testing::TestParamInfo<IgnoredSignal>& info) {
        return std::string(info.param.name);
    });

// ---- Killed with no terminal -------------------------------------------------------------------------

// With no terminal to read keys from, standard output may still be one (or
// a pipe to one). A game killed must not leave it holding a redraw back, nor
// show half a board: a redraw goes out whole when it ends, or not at all. The
// game runs for only a moment, so it is killed as soon as it has drawn, in
// several runs; where in the game the kill lands is the machine's business,
// and the pseudo-terminal tests catch a kill inside a redraw for certain.
TEST(ProgramWithoutTerminalKilled, AsSoonAsItHasDrawnLeavesNothingHeldBackAndNoBoardHalfDrawn)
{
    for (int run = 0; run < 5; ++run) {
        DetachedRun game(StandardInput::keptOpen("1\n"));
        ASSERT_TRUE(game.waitForOutput(redrawStarts, within(promptly)));
        game.signal(SIGTERM);
        EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
        const std::string output = game.standardOutput();
        EXPECT_FALSE(leftHeld(output)) << visible(output.substr(output.size() - 400));
        EXPECT_TRUE(everyScreenWhole(framesOf(output)));
    }
}

// ---- Stopped with Ctrl-Z, as a job of a shell -------------------------------------------------------

// A stop sent from elsewhere (SIGSTOP), and the continue of fg, can land
// while Ctrl-Z's handler is still at work, before it has stopped the game:
// here the handler is held there, with the terminal and the screen given
// back. The continue takes nothing back for play, since the handler goes
// on to stop the game as Ctrl-Z asked: the shell sees it stop again, with
// its own settings and screen and nothing more written, and the next fg
// brings the game back: key mode again, just as before the stop, and play
// goes on with the same piece.
TEST(ProgramStoppedWhileItStops, StopsAsCtrlZAskedAndPlaysOnAfterFg)
{
    const LibraryPreloaded heldBeforeTheStop{GIRAVO_RAISE_HELD_BEFORE_A_STOP};
    JobControlSession game;
    FirstPiece piece{game};
    ASSERT_TRUE(piece.chooseToPlay());
    const TerminalSettings playSettings = game.settings();
    ASSERT_TRUE(inKeyMode(playSettings)) << playSettings;
    // Ctrl-Z also throws away output that the terminal has not passed on
    // yet; it is typed while the game waits for its next gravity step, with
    // the board it drew last already read.
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
    game.type("\x1a");
    ASSERT_TRUE(game.waitUntilReceived(
        [](std::string_view received) { return received.ends_with(leaveAlternateScreen); },
        within(promptly)))
        << visible(game.received());
    const Activity held = game.waitForActivity({Activity::Kind::other}, within(promptly));
    ASSERT_EQ(held.kind, Activity::Kind::other) << "the game is " << held;
    EXPECT_EQ(game.settings(), game.originalSettings());
    const std::size_t givenBack = game.received().size();

    game.signal(SIGSTOP);
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGSTOP));
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    // Whatever the game wrote before it stopped comes before the prompt.
    const std::size_t prompt = game.showPrompt(within(promptly));
    ASSERT_NE(prompt, std::string::npos) << visible(game.received().substr(givenBack));
    EXPECT_EQ(visible(game.received().substr(givenBack, prompt - givenBack)), "");
    EXPECT_EQ(game.settings(), game.originalSettings());

    piece.resuming();
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    ASSERT_TRUE(game.waitForSettings(inKeyMode, within(promptly)))
        << "the terminal kept " << game.settings();
    EXPECT_EQ(game.settings(), playSettings);
    ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- Signal keys during play ---------------------------------------------------------------------

struct SignalKey {
    const char* name;
    std::string key;
    JobEvent event;  // what the shell sees happen to the game
};

void PrintTo(const SignalKey& c, std::ostream* out)
{
    *out << c.name;
}


const SignalKey ctrlC{"ctrlC", "\x03", JobEvent::killedBy(SIGINT)};
const SignalKey ctrlBackslash{"ctrlBackslash", "\x1c", JobEvent::killedBy(SIGQUIT)};
const SignalKey ctrlZ{"ctrlZ", "\x1a", JobEvent::stoppedBy(SIGTSTP)};

std::string nameOf(const ::testing::TestParamInfo<SignalKey>& info)
{
    return info.param.name;
}

// Types the signal key and waits for what the shell sees. What the terminal
// shows while the game is stopped stays on it: the game is killed there,
// which writes nothing more, so that all it wrote can be read.
void typeTheSignalKey(JobControlSession& game, const SignalKey& signalKey)
{
    game.type(signalKey.key);
    ASSERT_EQ(game.waitForEvent(within(promptly)), signalKey.event);
    if (signalKey.event == JobEvent::stoppedBy(SIGTSTP)) {
        game.signal(SIGKILL);
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGKILL));
    }
}

// Between two boards, the last one's end mark has gone to the terminal, and
// key mode keeps the terminal from throwing it away at the key: the screen
// is given back and nothing more. A terminal that holds redraws back takes
// an end mark with no redraw open for an error, and says so.
class ProgramGivenASignalKeyBetweenBoards : public ::testing::TestWithParam<SignalKey> {};

TEST_P(ProgramGivenASignalKeyBetweenBoards, GivesTheScreenBackWithNoEndMarkMore)
{
    const WithTheFirstStepSoon firstStepSoon;
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::play));
    const std::size_t drawnSoFar = game.received().size();
    ASSERT_NO_FATAL_FAILURE(typeTheSignalKey(game, GetParam()));
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_EQ(visible(game.received().substr(drawnSoFar)), visible(leaveAlternateScreen));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramGivenASignalKeyBetweenBoards,
                         ::testing::Values(ctrlC, ctrlBackslash, ctrlZ), nameOf);

// What the terminal echoes of a signal key typed under `settings`: with
// ECHOCTL, a caret and the letter, as "^C".
std::string echoOf(const std::string& key, const TerminalSettings& settings)
{
    if (!settings.hasLocal(ECHO)) {
        return "";
    }
    if (!settings.hasLocal(ECHOCTL)) {
        return key;
    }
    return "^" + std::string(1, static_cast<char>(key.at(0) ^ 0x40));
}

// At the menu and at the game-over prompt the screen's redraw ended long
// before the key: the terminal, under the shell's settings, echoes the key
// and gets its screen back, and no end mark, which a terminal that has the
// mode would take for an error. The title at the menu is one drawn again
// after a resize, as a redraw between marks.
struct SignalKeyAtAPrompt {
    SignalKey signalKey;
    Stage stage;
};

void PrintTo(const SignalKeyAtAPrompt& c, std::ostream* out)
{
    *out << c.signalKey.name << (c.stage == Stage::menu ? " at the menu" : " at game over");
}

class ProgramGivenASignalKeyAtAPrompt : public ::testing::TestWithParam<SignalKeyAtAPrompt> {};

TEST_P(ProgramGivenASignalKeyAtAPrompt, GivesTheScreenBackWithNoEndMark)
{
    const SignalKeyAtAPrompt& c = GetParam();
    const LibraryPreloaded fasterClock{GIRAVO_FASTER_CLOCK};
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, c.stage));
    if (c.stage == Stage::menu) {
        game.resize(30, 90);
        ASSERT_TRUE(game.waitUntilReceived(
            [](std::string_view received) { return received.ends_with(titleDrawnAgain()); },
            within(promptly)))
            << visible(game.received());
        const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
        ASSERT_TRUE(asking.readingStandardInput()) << "the game is " << asking;
    }
    const std::size_t drawnSoFar = game.received().size();
    ASSERT_NO_FATAL_FAILURE(typeTheSignalKey(game, c.signalKey));
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_EQ(visible(game.received().substr(drawnSoFar)),
              visible(echoOf(c.signalKey.key, game.originalSettings()) +
                      std::string(leaveAlternateScreen)));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProgramGivenASignalKeyAtAPrompt,
    ::testing::Values(SignalKeyAtAPrompt{ctrlC, Stage::menu}, SignalKeyAtAPrompt{ctrlZ, Stage::menu},
                      SignalKeyAtAPrompt{ctrlC, Stage::prompt},
                      SignalKeyAtAPrompt{ctrlBackslash, Stage::prompt},
                      SignalKeyAtAPrompt{ctrlZ, Stage::prompt}),
    [](const ::testing::TestParamInfo<SignalKeyAtAPrompt>& info) {
        return std::string(info.param.signalKey.name) +
               (info.param.stage == Stage::menu ? "AtTheMenu" : "AtGameOver");
    });

// Under the shell's settings a signal key also throws away what the terminal
// has not read yet, and a redraw's end mark may go with it: a redraw stays
// open until the terminal has read it, and a key that comes before then ends
// it. Here the title drawn again after a resize is still unread when the key
// comes, as a serial line, or a pseudo-terminal on the BSDs or macOS, may
// leave it.
class ProgramGivenASignalKeyBeforeItsRedrawIsRead : public ::testing::TestWithParam<SignalKey> {};

TEST_P(ProgramGivenASignalKeyBeforeItsRedrawIsRead, EndsTheRedrawAndGivesTheScreenBack)
{
    const LibraryPreloaded drainUntilASignal{GIRAVO_TCDRAIN_UNTIL_A_SIGNAL};
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::menu));
    const std::size_t titleSent = game.received().size();
    game.resize(30, 90);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.size() >= titleSent + titleDrawnAgain().size(); },
        within(promptly)))
        << visible(game.received());
    const Activity draining = game.waitForActivity({Activity::Kind::other}, within(promptly));
    ASSERT_EQ(draining.kind, Activity::Kind::other) << "the game is " << draining;
    ASSERT_NO_FATAL_FAILURE(typeTheSignalKey(game, GetParam()));
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_EQ(visible(game.received().substr(titleSent)),
              visible(titleDrawnAgain() + echoOf(GetParam().key, game.originalSettings()) +
                      std::string(redrawEnds) + std::string(leaveAlternateScreen)));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramGivenASignalKeyBeforeItsRedrawIsRead,
                         ::testing::Values(ctrlC, ctrlZ), nameOf);

// A terminal that is slow to draw falls behind the game, and the boards it
// has not drawn yet queue up for it. A signal key must then leave the
// terminal holding nothing back, or it would show nothing more, not even the
// shell's prompt; and the keys typed during play and still unread must not
// be left for the shell. Key mode keeps the terminal from throwing its
// queues away at the key, and with them the end mark of the last board:
// while the terminal has room, every board reaches it, and the screen is
// given back after them. Once it has no room left, the game waits in the
// middle of a board for room to write the rest; then the game throws the
// queue away itself, ends the board it cut short and gives the screen back.
struct FallenBehind {
    SignalKey signalKey;
    bool full;  // no room left: the game is stuck in the middle of a board
};

void PrintTo(const FallenBehind& c, std::ostream* out)
{
    *out << c.signalKey.name << (c.full ? " with no room left" : " with room left");
}

class ProgramBehindItsTerminal : public ::testing::TestWithParam<FallenBehind> {};

TEST_P(ProgramBehindItsTerminal, LeavesNothingHeldBackNorAnyKeyForTheShell)
{
    const FallenBehind& c = GetParam();
    JobControlSession game;
    FirstPiece piece{game};
    ASSERT_TRUE(piece.chooseToPlay());
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;

    // From the dealing place, left and right in turn always fit: a board for
    // each key, some 11 KB for 30 keys, which the terminal keeps for a reader
    // that has stopped, and some 170 KB for 400, far more than it keeps. They
    // are typed while the output is held, so that all are waiting for the
    // game before it draws the first board.
    const int moves = c.full ? 400 : 30;
    game.holdOutput();
    game.type(repeated("ad", moves / 2));
    ASSERT_TRUE(game.waitForUnreadInput(static_cast<std::size_t>(moves - 1), within(promptly)));
    game.stopReading();
    game.releaseOutput();
    if (c.full) {
        ASSERT_TRUE(game.waitUntilFull(game.pid(), within(promptly)));
        const Activity blocked = game.waitForActivity({Activity::Kind::writing}, within(promptly));
        ASSERT_TRUE(blocked.writingStandardOutput()) << "the game is " << blocked;
        ASSERT_GT(game.unreadInput(), 0U) << "the game drew the board of every key";
    } else {
        const Deadline allRead = within(promptly);
        while (game.unreadInput() > 0 && Clock::now() < allRead) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(game.unreadInput(), 0U) << "the game did not read all the keys";
        const Activity drawnAll = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
        ASSERT_EQ(drawnAll.kind, Activity::Kind::waiting) << "the game is " << drawnAll;
    }

    ASSERT_NO_FATAL_FAILURE(typeTheSignalKey(game, c.signalKey));
    EXPECT_EQ(game.unreadInput(), 0U) << "keys typed during play were left for the shell";
    game.readAgain();
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));

    const std::string received = game.received();
    const std::vector<std::string> frames = framesOf(game.screen());
    // The title, the first board, and one for each key.
    const std::size_t everyFrame = 1U + 1U + static_cast<std::size_t>(moves);
    if (c.full) {
        EXPECT_LT(frames.size(), everyFrame) << "the queue was not thrown away";
    } else {
        EXPECT_EQ(frames.size(), everyFrame) << "boards were thrown away";
    }
    EXPECT_FALSE(leftHeld(received)) << visible(received.substr(received.size() - 400));
    EXPECT_TRUE(received.ends_with(leaveAlternateScreen))
        << visible(received.substr(received.size() - 400));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, ProgramBehindItsTerminal,
    ::testing::Values(FallenBehind{ctrlC, false}, FallenBehind{ctrlC, true},
                      FallenBehind{ctrlBackslash, false}, FallenBehind{ctrlBackslash, true},
                      FallenBehind{ctrlZ, false}, FallenBehind{ctrlZ, true}),
    [](const ::testing::TestParamInfo<FallenBehind>& info) {
        return std::string(info.param.signalKey.name) +
               (info.param.full ? "WithNoRoomLeft" : "WithRoomLeft");
    });

// ---- A terminal full of another program's output ---------------------------------------------

// Another program, a background job or a message to every user, fills the
// terminal while the game waits for a key, and the terminal has stopped
// reading: no redraw of the game's is going out, nor held, when the signal
// key comes. Once the terminal reads again it must hold nothing back (every
// redraw started is ended, and nothing ends that never started) and show
// the shell's screen.
class ProgramOnATerminalFilledByAnotherProgram : public ::testing::TestWithParam<SignalKey> {};

TEST_P(ProgramOnATerminalFilledByAnotherProgram, LeavesNothingHeldBackAndGivesTheScreenBack)
{
    const SignalKey& signalKey = GetParam();
    // The key comes in the second after a fresh board, before gravity's next
    // board would go out.
    const WithTheFirstStepSoon firstStepSoon;
    JobControlSession game{JobStart{.shownBefore = shellText}};
    ASSERT_NO_FATAL_FAILURE(reach(game, Stage::play));
    game.stopReading();
    // More than the terminal keeps, written by a program of its own, which
    // the full terminal blocks; it is ended there, its text left queued, so
    // that nothing but the game writes from then on.
    ChildProcess writer;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        game.writeFromAnotherProgram(repeated("(written by another program)\n", 8000));
        _exit(0);
    }
    writer.adopt(pid);
    ASSERT_TRUE(game.waitUntilFull(writer.pid(), within(promptly)));
    writer.stop();
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;

    game.type(signalKey.key);
    game.readAgain();
    ASSERT_EQ(game.waitForEvent(within(promptly)), signalKey.event);
    if (signalKey.event == JobEvent::stoppedBy(SIGTSTP)) {
        // What the game wrote as it stopped is all it writes: it is killed
        // there, which writes nothing.
        game.signal(SIGKILL);
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGKILL));
    }
    expectTheTerminalGivenBack(game);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramOnATerminalFilledByAnotherProgram,
                         ::testing::Values(ctrlC, ctrlBackslash, ctrlZ), nameOf);

// ---- A terminal whose device may not be opened by name --------------------------------------------

// After su the terminal's device belongs to another user, and the game may
// not open it by its name under /dev/pts; /dev/tty, its own terminal, it
// still may. During play the terminal stops reading until the game can
// write no more, and Ctrl-C then comes: the game dies of it at once,
// without the terminal reading again, and hands the terminal back.
TEST(ProgramOnATerminalItMayNotOpenByName, DiesOfCtrlCWhileTheTerminalIsNotReading)
{
    const LibraryPreloaded refused{GIRAVO_OPEN_REFUSING_THE_TERMINALS_DEVICE};
    JobControlSession game;
    ASSERT_NO_FATAL_FAILURE(playUntilTheTerminalIsFull(game, GIRAVO_OPEN_REFUSING_THE_TERMINALS_DEVICE));
    game.type("\x03");
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGINT));
    game.readAgain();
    expectTheTerminalGivenBack(game);
}

// ---- Stopped in the middle of a board -----------------------------------------------------------

struct StopMidBoard {
    const char* name;
    bool bySigstop;  // else Ctrl-Z
};

void PrintTo(const StopMidBoard& c, std::ostream* out)
{
    *out << c.name;
}

// The terminal holds back the program's output, so the program is caught
// writing the board of its key when the stop comes; then the terminal lets
// it through again, and fg brings the game back to play. Whatever became of
// the board cut short, a terminal that holds redraws back must never see
// an end mark with no redraw open, nor a redraw started inside another.
class ProgramStoppedInTheMiddleOfABoard : public ::testing::TestWithParam<StopMidBoard> {};

TEST_P(ProgramStoppedInTheMiddleOfABoard, PairsEveryEndMarkWithAStartAfterFg)
{
    const StopMidBoard c = GetParam();
    JobControlSession game;
    FirstPiece piece{game};
    ASSERT_TRUE(piece.chooseToPlay());
    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
    game.holdOutput();
    game.type("d");
    const Activity drawing = game.waitForActivity(
        {Activity::Kind::writing, Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(drawing.writingStandardOutput()) << "the program is " << drawing;
    if (c.bySigstop) {
        game.signal(SIGSTOP);
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGSTOP));
    } else {
        game.type("\x1a");
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    }
    game.releaseOutput();

    piece.resuming();
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    ASSERT_TRUE(piece.press("", {Move::right})) << "the piece was shape " << piece.shape();
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    ASSERT_TRUE(game.waitForAllOutput(within(promptly)));
    EXPECT_EQ(unpairedMarks(game.received()), "") << visible(game.received());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramStoppedInTheMiddleOfABoard,
                         ::testing::Values(StopMidBoard{"withCtrlZ", false},
                                           StopMidBoard{"bySigstop", true}),
                         [](const ::testing::TestParamInfo<StopMidBoard>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
