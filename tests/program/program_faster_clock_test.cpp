// The faster clock that the tests of whole games preload into the program:
// the library's own calls, checked here in the test, and a game played on it
// from the first piece to the top-out by gravity alone. And the library that
// brings only the first gravity step on soon, its calls checked the same way.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/preloaded_libraries/faster_clock.h"
#include "support/preloaded_libraries/first_step_soon.h"
#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/first_piece.h"
#include "support/screens/program_screens.h"

#ifndef GIRAVO_FASTER_CLOCK
#error "GIRAVO_FASTER_CLOCK must name the library whose clock runs faster"
#endif

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

long long nanosecondsOn(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The library loaded into the test itself, with its calls at hand.
class FasterClockLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(library_, nullptr) << dlerror();
        fasterClock = reinterpret_cast<ClockCall>(dlsym(library_, "clock_gettime"));
        fasterSelect = reinterpret_cast<SelectCall>(dlsym(library_, "select"));
        ASSERT_NE(fasterClock, nullptr);
        ASSERT_NE(fasterSelect, nullptr);
    }
    void TearDown() override
    {
        if (library_ != nullptr) {
            dlclose(library_);
        }
    }

    long long fasterNanosecondsOn(clockid_t clock) const
    {
        timespec now{};
        EXPECT_EQ(fasterClock(clock, &now), 0);
        return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    }

    using ClockCall = int (*)(clockid_t, timespec*);
    using SelectCall = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
    ClockCall fasterClock = nullptr;
    SelectCall fasterSelect = nullptr;

private:
    void* library_ = dlopen(GIRAVO_FASTER_CLOCK, RTLD_NOW | RTLD_LOCAL);
};

// Two readings of the library's clock, each taken between two of the real
// one's: whenever the library was loaded, and however the test is held up
// between the calls, what its clock went on by lies within clockSpeedUp times
// the least and the most real time that can have passed between them.
TEST_F(FasterClockLibrary, RunsTheMonotonicClocksFasterAndLeavesTheOthersAlone)
{
    for (const clockid_t clock :
         {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW, CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME}) {
        SCOPED_TRACE("clock " + std::to_string(clock));
        const long long before1 = nanosecondsOn(clock);
        const long long faster1 = fasterNanosecondsOn(clock);
        const long long after1 = nanosecondsOn(clock);
        std::this_thread::sleep_for(20ms);
        const long long before2 = nanosecondsOn(clock);
        const long long faster2 = fasterNanosecondsOn(clock);
        const long long after2 = nanosecondsOn(clock);
        EXPECT_GE(faster2 - faster1, clockSpeedUp * (before2 - after1));
        EXPECT_LE(faster2 - faster1, clockSpeedUp * (after2 - before1));
    }
    for (const clockid_t clock : {CLOCK_REALTIME, CLOCK_PROCESS_CPUTIME_ID}) {
        SCOPED_TRACE("clock " + std::to_string(clock));
        const long long before = nanosecondsOn(clock);
        const long long same = fasterNanosecondsOn(clock);
        const long long after = nanosecondsOn(clock);
        EXPECT_LE(before, same);
        EXPECT_LE(same, after);
    }
}

// The wait that select() asks of the kernel, read from the arguments of the
// system call that a thread of the test is blocked in: glibc passes select()
// on as select or as pselect6, whose time limit it turns into a timespec of
// its own.
std::optional<std::chrono::microseconds> waitAskedBy(pid_t thread)
{
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    std::vector<unsigned long long> arguments(6);
    if (!(file >> number) || number == "running") {
        return std::nullopt;
    }
    for (unsigned long long& argument : arguments) {
        std::string hexadecimal;
        if (!(file >> hexadecimal)) {
            return std::nullopt;
        }
        argument = std::stoull(hexadecimal, nullptr, 16);
    }
    // The time limit lives in the blocked call's own frame, in this very
    // process, for as long as the call waits.
    const long call = std::stol(number);
#ifdef SYS_select
    if (call == SYS_select) {
        const auto* limit = reinterpret_cast<const timeval*>(arguments[4]);
        return std::chrono::seconds(limit->tv_sec) + std::chrono::microseconds(limit->tv_usec);
    }
#endif
    if (call == SYS_pselect6) {
        const auto* limit = reinterpret_cast<const timespec*>(arguments[4]);
        return std::chrono::seconds(limit->tv_sec) +
               std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::nanoseconds(limit->tv_nsec));
    }
    return std::nullopt;
}

// A select() with a time limit waits clockSpeedUp times less, and one
// without waits, as before, for its descriptor alone.
TEST_F(FasterClockLibrary, ShortensTheTimeLimitOfSelect)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const auto limit = 100s;
    std::atomic<pid_t> waiter{0};
    std::atomic<int> ready{-1};
    timeval given{std::chrono::seconds(limit).count(), 0};
    std::thread waiting([&] {
        waiter = static_cast<pid_t>(syscall(SYS_gettid));
        fd_set reading;
        FD_ZERO(&reading);
        FD_SET(pipeEnds[0], &reading);
        ready = fasterSelect(pipeEnds[0] + 1, &reading, nullptr, nullptr, &given);
    });
    std::optional<std::chrono::microseconds> asked;
    const Deadline deadline = within(promptly);
    while (!asked && Clock::now() < deadline) {
        if (waiter != 0) {
            asked = waitAskedBy(waiter);
        }
        std::this_thread::sleep_for(2ms);
    }
    // The byte ends the wait, whatever its limit.
    ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
    waiting.join();
    ASSERT_TRUE(asked.has_value()) << "the thread was never seen waiting in select()";
    EXPECT_EQ(*asked, std::chrono::microseconds(limit) / clockSpeedUp);
    EXPECT_EQ(ready, 1);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

// ---- A game on the faster clock -----------------------------------------------------------------

// A whole game in a terminal with no key pressed: paced by the program's
// clock, faster, as the other tests of whole games run it. Every board is the
// one before it with the piece a row lower, or the piece locked and the next
// one dealt, to the top-out and the game-over screen.
TEST(ProgramOnAFasterClock, FallsToTheTopOutByGravityAlone)
{
    const LibraryPreloaded preloaded{GIRAVO_FASTER_CLOCK};
    TerminalSession game;
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_FASTER_CLOCK));
    ASSERT_TRUE(game.waitForText(answerPrompt, within(wholeGame)))
        << visible(game.screen().substr(game.screen().size() - 400));
    const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(asking.readingStandardInput()) << "at the game-over screen the program is " << asking;
    game.type("x\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_EQ(game.settings(), game.originalSettings());

    const std::vector<std::string> frames = game.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), std::string(gameOverScreen) + "x\n");
    std::vector<Board> boards;
    ASSERT_TRUE(boardsOf(frames, boards));
    EXPECT_TRUE(playedByGravityAlone(boards));
    EXPECT_EQ(redrawFault(game.screen()), "") << visible(game.screen());
}

// ---- A first step soon ------------------------------------------------------------------------

// One wait through the library's select(), on a pipe with nothing in it, with
// its clock read before and after, and the real one around each reading.
struct TimedWait {
    int ready;
    long long realBefore;  // the real clock, just before the library's first reading
    long long itsBefore;
    long long itsAfter;
    long long realAfter;  // the real clock, just after the library's second reading
};

template <class ClockCall, class SelectCall>
TimedWait waitOnAnEmptyPipe(int pipeEnd, std::chrono::microseconds limit, ClockCall itsClock,
                            SelectCall itsSelect)
{
    const auto itsReading = [&] {
        timespec now{};
        itsClock(CLOCK_MONOTONIC, &now);
        return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    };
    TimedWait wait{};
    wait.realBefore = nanosecondsOn(CLOCK_MONOTONIC);
    wait.itsBefore = itsReading();
    fd_set reading;
    FD_ZERO(&reading);
    FD_SET(pipeEnd, &reading);
    timeval given{static_cast<time_t>(limit.count() / 1'000'000),
                  static_cast<suseconds_t>(limit.count() % 1'000'000)};
    wait.ready = itsSelect(pipeEnd + 1, &reading, nullptr, nullptr, &given);
    wait.itsAfter = itsReading();
    wait.realAfter = nanosecondsOn(CLOCK_MONOTONIC);
    return wait;
}

// A short wait is left whole; the first one of half a second or more ends
// after a tenth of a second, and the monotonic clock jumps on by the rest of
// its limit; every wait after it is left whole again, and the clock keeps
// the real one's pace from its new place. The wall clock never jumps.
TEST(FirstStepSoonLibrary, EndsTheFirstLongWaitSoonAndMovesTheClockOnByTheRest)
{
    void* library = dlopen(GIRAVO_FIRST_STEP_SOON, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using ClockCall = int (*)(clockid_t, timespec*);
    using SelectCall = int (*)(int, fd_set*, fd_set*, fd_set*, timeval*);
    const auto itsClock = reinterpret_cast<ClockCall>(dlsym(library, "clock_gettime"));
    const auto itsSelect = reinterpret_cast<SelectCall>(dlsym(library, "select"));
    ASSERT_NE(itsClock, nullptr);
    ASSERT_NE(itsSelect, nullptr);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const auto nanoseconds = [](std::chrono::microseconds duration) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    };

    const std::chrono::microseconds shortLimit = 50ms;
    const TimedWait shortWait = waitOnAnEmptyPipe(pipeEnds[0], shortLimit, itsClock, itsSelect);
    EXPECT_EQ(shortWait.ready, 0);
    EXPECT_GE(shortWait.realAfter - shortWait.realBefore, nanoseconds(shortLimit));
    EXPECT_GE(shortWait.itsBefore, shortWait.realBefore);
    EXPECT_LE(shortWait.itsAfter, shortWait.realAfter) << "the clock jumped at a short wait";

    const std::chrono::microseconds firstLimit = 2s;
    const TimedWait firstWait = waitOnAnEmptyPipe(pipeEnds[0], firstLimit, itsClock, itsSelect);
    EXPECT_EQ(firstWait.ready, 0);
    EXPECT_GE(firstWait.realAfter - firstWait.realBefore, nanoseconds(firstWaitAtMost));
    EXPECT_LT(firstWait.realAfter - firstWait.realBefore, nanoseconds(firstLimit))
        << "the first long wait was not cut short";
    const long long jump = nanoseconds(firstLimit - firstWaitAtMost);
    EXPECT_GE(firstWait.itsAfter - firstWait.itsBefore, nanoseconds(firstLimit))
        << "the clock did not reach the end of the wait";
    EXPECT_LE(firstWait.itsAfter - firstWait.itsBefore,
              jump + (firstWait.realAfter - firstWait.realBefore));

    const std::chrono::microseconds laterLimit = firstWaitAtLeast;
    const TimedWait laterWait = waitOnAnEmptyPipe(pipeEnds[0], laterLimit, itsClock, itsSelect);
    EXPECT_EQ(laterWait.ready, 0);
    EXPECT_GE(laterWait.realAfter - laterWait.realBefore, nanoseconds(laterLimit))
        << "a long wait after the first was cut short";
    EXPECT_GE(laterWait.itsBefore, laterWait.realBefore + jump);
    EXPECT_LE(laterWait.itsAfter, laterWait.realAfter + jump);

    const long long before = nanosecondsOn(CLOCK_REALTIME);
    timespec wall{};
    EXPECT_EQ(itsClock(CLOCK_REALTIME, &wall), 0);
    const long long after = nanosecondsOn(CLOCK_REALTIME);
    EXPECT_LE(before, wall.tv_sec * 1'000'000'000LL + wall.tv_nsec);
    EXPECT_LE(wall.tv_sec * 1'000'000'000LL + wall.tv_nsec, after);

    close(pipeEnds[0]);
    close(pipeEnds[1]);
    dlclose(library);
}

} // namespace
