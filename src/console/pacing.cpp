// Pass n of the game loop is due at scheduleStart + n / passesPerPeriod periods.
// A pass that comes before its time waits, in one look, until the end of its
// period of the schedule (the pass of the next gravity step) or a key,
// whichever comes first; the passes that were due by then are released and
// run without waiting, answering from the last look at the keyboard while it
// is less than a millisecond old. So a whole period costs one wake-up, a key
// is acted on as soon as it arrives, and the pass count between gravity steps
// is exact.
#include "console/pacing.h"

#include <algorithm>
#include <cstdint>

namespace {

using Clock = PaceClock;
constexpr auto freshLook = std::chrono::milliseconds(1);

ReadClock now = Clock::now;
Clock::duration period = std::chrono::seconds(1);  // until startPacing gives one
std::uint64_t periodNanoseconds = 1'000'000'000;    // the same, in nanoseconds
std::uint64_t passesPerPeriod = 1;
std::uint64_t passesMade = 0;
std::uint64_t releasedThrough = 0;  // passes up to this one may run without waiting
Clock::time_point scheduleStart;

Look lastLook = Look::unknown;
Clock::time_point lastLookTime;

Clock::duration offsetOfPass(std::uint64_t pass)
{
    // Whole periods and the remainder apart, so the product never overflows.
    const auto rest =
        std::chrono::nanoseconds((pass % passesPerPeriod) * periodNanoseconds / passesPerPeriod);
    return std::chrono::duration_cast<Clock::duration>(period * (pass / passesPerPeriod) + rest);
}

Clock::time_point dueTime(std::uint64_t pass)
{
    return scheduleStart + offsetOfPass(pass);
}

// The last pass due at `when`.
std::uint64_t passDueAt(Clock::time_point when)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(when - scheduleStart);
    if (elapsed.count() <= 0) {
        return 0;
    }
    const auto ns = static_cast<std::uint64_t>(elapsed.count());
    return ns / periodNanoseconds * passesPerPeriod +
           ns % periodNanoseconds * passesPerPeriod / periodNanoseconds;
}

void lookNow(LookAtKeyboard look, Clock::duration timeout)
{
    lastLook = look(timeout);
    lastLookTime = now();
}

} // namespace

void startPacing(unsigned passes, PaceClock::duration every, ReadClock clock)
{
    now = clock;
    passesPerPeriod = passes > 0 ? passes : 1;
    // At least one tick of the clock: the schedule divides by the period.
    period = every > Clock::duration::zero() ? every : Clock::duration(1);
    periodNanoseconds = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(period).count());
    passesMade = 0;
    releasedThrough = 0;
    lastLook = Look::unknown;
}

bool pacedKeyTest(LookAtKeyboard look, bool afterChange)
{
    const auto passTime = now();
    ++passesMade;
    const auto lateBy = passTime - dueTime(passesMade);
    // A stall of more than a period: a terminal that stopped taking output, say.
    const bool stalled = passesMade > releasedThrough && lateBy > period;
    // After a stop or a hold, the pass comes late by however long it lasted.
    const bool held = afterChange && lateBy > Clock::duration::zero();
    if (passesMade == 1 || held || stalled) {
        // The first pass, or the first after a stop, a hold or a stall: this
        // pass is due now, and the passes made late are not rushed through.
        scheduleStart = passTime - offsetOfPass(passesMade);
        releasedThrough = passesMade;
    }
    if (lastLook == Look::key) {
        return true;
    }
    if (passesMade > releasedThrough) {
        const auto due = dueTime(passesMade);
        if (passTime < due) {
            const std::uint64_t periodEnd =
                (passesMade + passesPerPeriod - 1) / passesPerPeriod * passesPerPeriod;
            lookNow(look, dueTime(periodEnd) - passTime);
            releasedThrough = std::min(periodEnd, std::max(passesMade, passDueAt(lastLookTime)));
            return lastLook == Look::key;
        }
    }
    if (lastLook == Look::unknown || passTime - lastLookTime >= freshLook) {
        lookNow(look, Clock::duration::zero());
    }
    return lastLook == Look::key;
}

void forgetLook()
{
    lastLook = Look::unknown;
}
