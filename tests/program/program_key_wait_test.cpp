// How the real giravo binary waits for keys, wherever it runs: play goes on
// where poll() refuses terminals, as macOS's does (made to happen here by a
// poll() of that kind preloaded into the program), and a terminal that
// select() cannot watch costs the keys, never the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"

#ifndef GIRAVO_POLL_AS_ON_MACOS
#error "GIRAVO_POLL_AS_ON_MACOS must name the library whose poll() refuses terminals"
#endif

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

// ---- The stand-in for macOS's poll() ---------------------------------------------------------

// The library's own poll(), called here in the test on a terminal: it must
// refuse it at once, or every test below would prove nothing.
TEST(PollAsOnMacos, RefusesATerminalAtOnceAndWatchesAPipe)
{
    void* library = dlopen(GIRAVO_POLL_AS_ON_MACOS, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using PollCall = int (*)(pollfd*, nfds_t, int);
    const auto refusingPoll = reinterpret_cast<PollCall>(dlsym(library, "poll"));
    ASSERT_NE(refusingPoll, nullptr);

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);

    // A timeout of a minute: only a refusal comes back before it.
    pollfd both[] = {{terminal, POLLIN, 0}, {pipeEnds[0], POLLIN, 0}};
    EXPECT_EQ(refusingPoll(both, 2, 60'000), 2);
    EXPECT_EQ(both[0].revents, POLLNVAL);
    EXPECT_EQ(both[0].fd, terminal);
    EXPECT_EQ(both[1].revents, POLLIN);

    close(terminal);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    dlclose(library);
}

// ---- Play where poll() refuses terminals -----------------------------------------------------

// Play in a terminal, as in every other test of play, with the library
// preloaded before the program starts.
class ProgramWherePollRefusesTerminals : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(piece.chooseToPlay());
        ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_POLL_AS_ON_MACOS));
    }

    LibraryPreloaded preloaded{GIRAVO_POLL_AS_ON_MACOS};
    TerminalSession game;
    FirstPiece piece{game};
};

// The same on the faster clock, for a test that needs gravity but not its pace.
class ProgramWherePollRefusesTerminalsOnAFasterClock : private OnTheFasterClock,
                                                       public ProgramWherePollRefusesTerminals {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ProgramWherePollRefusesTerminals::SetUp());
        ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_FASTER_CLOCK));
    }
};

struct KeysCase {
    const char* name;
    std::string keys;
    std::vector<Move> effects;
};

void PrintTo(const KeysCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramKeysWherePollRefusesTerminals
    : public ProgramWherePollRefusesTerminals,
      public ::testing::WithParamInterface<KeysCase> {};

TEST_P(ProgramKeysWherePollRefusesTerminals, MoveAndTurnThePieceBoardByBoard)
{
    EXPECT_TRUE(piece.press(GetParam().keys, GetParam().effects))
        << "the piece was shape " << piece.shape();
}

INSTANTIATE_TEST_SUITE_P(
    Macos, ProgramKeysWherePollRefusesTerminals,
    ::testing::Values(KeysCase{"leftRightLeft", "ada", {Move::left, Move::right, Move::left}},
                      KeysCase{"downThreeTimes", "sssa",
                               {Move::down, Move::down, Move::down, Move::left}},
                      KeysCase{"turnThenMove", " d s", {Move::turn, Move::right, Move::turn,
                                                        Move::down}},
                      KeysCase{"leftIntoTheWall", repeated("a", 6) + "d",
                               {Move::left, Move::left, Move::left, Move::left, Move::left,
                                Move::left, Move::right}}),
    [](const ::testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// Gravity keeps moving the piece, and between its steps the program sleeps
// in its wait for a key rather than spinning on a refused poll(). (Its pace
// and its idle CPU are measured by the pace benchmark, so the steps come on
// the faster clock here.)
TEST_F(ProgramWherePollRefusesTerminalsOnAFasterClock, WaitsForGravityWithoutSpinning)
{
    ASSERT_TRUE(piece.waitForGravity(1, within(5s))) << "the first row, with no key pressed";
    const Activity between = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    EXPECT_EQ(between.kind, Activity::Kind::waiting) << "the game is " << between;
    EXPECT_TRUE(piece.waitForGravity(2, within(10s))) << "the next two rows";
}

TEST_F(ProgramWherePollRefusesTerminals, CtrlCHandsTheTerminalBack)
{
    ASSERT_NE(game.settings(), game.originalSettings()) << "play should change the terminal";
    game.type("\x03");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGINT));
    EXPECT_EQ(game.settings(), game.originalSettings());
    EXPECT_FALSE(leftHeld(game.screen()));
}

// As a job of a shell: Ctrl-Z hands the terminal back, fg takes key mode
// again, and the keys act as before.
TEST(ProgramSuspendedWherePollRefusesTerminals, HandsTheTerminalBackAndPlaysOnAfterFg)
{
    const LibraryPreloaded preloaded{GIRAVO_POLL_AS_ON_MACOS};
    JobControlSession game;
    FirstPiece piece{game};
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_POLL_AS_ON_MACOS));
    const TerminalSettings playSettings = game.settings();
    ASSERT_NE(playSettings, game.originalSettings());

    const Activity idle = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    ASSERT_EQ(idle.kind, Activity::Kind::waiting) << "the game is " << idle;
    game.type("\x1a");
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
    EXPECT_EQ(game.settings(), game.originalSettings());
    EXPECT_FALSE(leftHeld(game.screen()));

    piece.resuming();
    game.foreground();
    ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    ASSERT_TRUE(game.waitForSettings([&](const TerminalSettings& now) { return now == playSettings; },
                                     within(promptly)))
        << "the terminal kept " << game.settings();
    EXPECT_TRUE(piece.press("a", {Move::left})) << "the piece was shape " << piece.shape();

    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

// ---- A terminal beyond select()'s reach ----------------------------------------------------------

// Every descriptor below FD_SETSIZE taken, and left open across exec, so
// that the program's own terminal descriptor can only land above them.
class AllLowDescriptorsTaken {
public:
    AllLowDescriptorsTaken()
    {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t wanted = FD_SETSIZE + 64;
        if (limit.rlim_cur < wanted && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted)) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing < 0) {
            return;
        }
        taken_.push_back(nothing);
        for (int descriptor = 0; descriptor < FD_SETSIZE; ++descriptor) {
            if (fcntl(descriptor, F_GETFD) < 0) {
                if (dup2(nothing, descriptor) != descriptor) {
                    return;
                }
                taken_.push_back(descriptor);
            }
        }
        complete_ = true;
    }
    ~AllLowDescriptorsTaken()
    {
        for (const int descriptor : taken_) {
            close(descriptor);
        }
    }
    AllLowDescriptorsTaken(const AllLowDescriptorsTaken&) = delete;
    AllLowDescriptorsTaken& operator=(const AllLowDescriptorsTaken&) = delete;

    bool complete() const { return complete_; }

private:
    std::vector<int> taken_;
    bool complete_ = false;
};

// The program cannot watch its terminal, so it plays without keys, as with no
// terminal at all, to the game-over screen; the answer ends it, and the
// terminal was never taken out of line mode.
TEST(ProgramWithEveryLowDescriptorTaken, PlaysWithoutKeysAndLeavesTheTerminalAlone)
{
    std::optional<AllLowDescriptorsTaken> taken(std::in_place);
    if (!taken->complete()) {
        GTEST_SKIP() << "cannot open FD_SETSIZE descriptors here";
    }
    TerminalSession game;
    // The harness's own descriptors, made for the session above them, are
    // closed in the program at exec; the ones below stay open there.
    taken.reset();
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.type("1\n");
    ASSERT_TRUE(game.waitForText(answerPrompt, within(unpacedGame)))
        << visible(game.screen().substr(game.screen().size() - 400));
    EXPECT_EQ(game.settings(), game.originalSettings());
    EXPECT_TRUE(everyScreenWhole(game.frames()));
    game.type("x\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

} // namespace
