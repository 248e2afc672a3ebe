// The pacing schedule of the key test, on a clock and a keyboard of the
// test's own: a look that waits moves the clock on by the time it waited, or
// to the moment a key arrives, so whole seconds of play run at once and
// exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <ostream>
#include <vector>

#include "console/pacing.h"

namespace {

using namespace std::chrono_literals;
using Time = PaceClock::time_point;

constexpr auto period = 1s;                  // one gravity step a second
constexpr unsigned passesPerPeriod = 20001;  // the passes of one gravity step
// Pass n is due (n - 1) passes after the first, which is due at once; the
// gravity step of second k, pass 20001 k, is therefore one pass short of it.
constexpr auto onePass = std::chrono::nanoseconds(period) / passesPerPeriod;

struct Keyboard {
    Time now{};
    std::deque<Time> keys;       // when each key arrives, in order
    std::vector<Time> waitsEnd;  // when each look that waited came back
    int looks = 0;
};
Keyboard keyboard;

Time readClock()
{
    return keyboard.now;
}

Look look(PaceClock::duration timeout)
{
    ++keyboard.looks;
    const bool waits = timeout > PaceClock::duration::zero();
    Look seen = Look::noKey;
    if (!keyboard.keys.empty() && keyboard.keys.front() <= keyboard.now + timeout) {
        keyboard.now = std::max(keyboard.now, keyboard.keys.front());
        seen = Look::key;
    } else {
        keyboard.now += timeout;
    }
    if (waits) {
        keyboard.waitsEnd.push_back(keyboard.now);
    }
    return seen;
}

class Pacing : public ::testing::Test {
protected:
    void SetUp() override
    {
        keyboard = Keyboard{};
        startPacing(passesPerPeriod, period, readClock);
    }

    // Makes passes, each taking `cost` of the clock, and reads every key the
    // test finds, as the game loop does; returns the times keys were read.
    std::vector<Time> play(std::uint64_t passes, PaceClock::duration cost = 0s)
    {
        std::vector<Time> read;
        for (std::uint64_t pass = 0; pass < passes; ++pass) {
            keyboard.now += cost;
            if (pacedKeyTest(look, false)) {
                read.push_back(keyboard.now);
                keyboard.keys.pop_front();
                forgetLook();
            }
        }
        return read;
    }

    static Time at(PaceClock::duration sinceStart)
    {
        return Time{} + sinceStart;
    }
    static Time gravityStep(int second)
    {
        return at(second * 1s) - onePass;
    }
};

TEST_F(Pacing, AnIdleGameWaitsOnceAGravityStepAndKeepsToASecond)
{
    // The first pass runs at once; the second waits for the first gravity
    // step, and every later second costs one more wait.
    play(3 * passesPerPeriod);
    const std::vector<Time> expected = {gravityStep(1), gravityStep(2), gravityStep(3)};
    EXPECT_EQ(keyboard.waitsEnd, expected);
    EXPECT_EQ(keyboard.now, gravityStep(3));
}

TEST_F(Pacing, AKeyIsSeenAsItArrivesAndTheScheduleKeepsItsPlace)
{
    keyboard.keys = {at(300ms), at(1500ms)};
    const std::vector<Time> read = play(2 * passesPerPeriod);
    const std::vector<Time> expected = {at(300ms), at(1500ms)};
    EXPECT_EQ(read, expected);
    // The waits the keys cut short start again; the gravity steps keep to
    // their seconds.
    const std::vector<Time> waits = {at(300ms), gravityStep(1), at(1500ms), gravityStep(2)};
    EXPECT_EQ(keyboard.waitsEnd, waits);
    EXPECT_EQ(keyboard.now, gravityStep(2));
}

TEST_F(Pacing, AKeyInTheLastSlotBeforeAGravityStepLeavesTheStepInItsPlace)
{
    // The key comes while the pass before the step is due: the passes due by
    // then run at once, and the step's own pass is the first to wait. It
    // waits for its own time, not for the end of the next second.
    const Time key = gravityStep(1) - onePass / 5;
    keyboard.keys = {key};
    const std::vector<Time> read = play(passesPerPeriod);
    EXPECT_EQ(read, std::vector<Time>{key});
    ASSERT_EQ(keyboard.waitsEnd.size(), 2U) << "one wait cut short by the key, one for the step";
    EXPECT_EQ(keyboard.waitsEnd[0], key);
    const auto late = [](Time t) {
        return std::chrono::nanoseconds(t - gravityStep(1)).count();
    };
    EXPECT_EQ(late(keyboard.waitsEnd[1]), 0) << "nanoseconds by which the step came late";
    EXPECT_EQ(late(keyboard.now), 0) << "nanoseconds by which the step came late";
}

TEST_F(Pacing, PassesReleasedAfterAWaitStillSeeAKeyWithinAMillisecond)
{
    // Passes that cost 20 microseconds each: after the first key, the passes
    // due by then run without waiting, and the second key comes while they do.
    keyboard.keys = {at(500ms), at(502ms)};
    const std::vector<Time> read = play(passesPerPeriod, 20us);
    ASSERT_EQ(read.size(), 2U);
    EXPECT_EQ(read[0], at(500ms));
    EXPECT_GE(read[1], at(502ms));
    EXPECT_LE(read[1], at(503ms + 20us));
}

TEST_F(Pacing, PassesSlowerThanTheScheduleNeverWaitAndLookOnceAMillisecond)
{
    // 60 microseconds a pass, where the schedule allows 50: every pass is
    // late, so none waits, and the look is renewed once a millisecond, not on
    // every pass.
    play(passesPerPeriod, 60us);
    EXPECT_TRUE(keyboard.waitsEnd.empty());
    EXPECT_GE(keyboard.looks, 1100);
    EXPECT_LE(keyboard.looks, 1201);
}

struct Late {
    const char* name;
    PaceClock::duration late;        // how far the clock jumps after the first gravity step
    bool afterStop;                  // the process was stopped and continued meanwhile
    PaceClock::duration nextStepIn;  // from then to the second gravity step
};

void PrintTo(const Late& late, std::ostream* out)
{
    *out << late.name;
}

class LatePass : public Pacing, public ::testing::WithParamInterface<Late> {};

TEST_P(LatePass, PassesMadeLateAreRushedOnlyWithinAPeriod)
{
    const Late& late = GetParam();
    play(passesPerPeriod);  // through the first gravity step
    keyboard.now += late.late;
    const Time resumed = keyboard.now;
    bool afterStop = late.afterStop;
    for (unsigned pass = 0; pass < passesPerPeriod; ++pass) {  // through the second
        pacedKeyTest(look, afterStop);
        afterStop = false;
    }
    EXPECT_EQ(keyboard.now - resumed, late.nextStepIn);
}

INSTANTIATE_TEST_SUITE_P(
    Pacing, LatePass,
    ::testing::Values(
        // Late within the period: the schedule keeps its place, and the passes
        // already due run at once.
        Late{"lateByAQuarterSecond", 250ms, false, 750ms},
        // Stopped (Ctrl-Z, then fg): the schedule starts again from now, and
        // a whole second is played out, not rushed.
        Late{"stoppedForTenSeconds", 10s, true, 1s - onePass},
        Late{"stoppedBriefly", 100ms, true, 1s - onePass},
        // A stall of more than a period, as if the terminal stopped reading.
        Late{"stalledForFiveSeconds", 5s, false, 1s - onePass}),
    [](const ::testing::TestParamInfo<Late>& info) { return info.param.name; });

} // namespace
