// Preloaded into the real program (LD_PRELOAD), this brings a game's first
// gravity step on soon and leaves the pace of every later one alone (see
// first_step_soon.h). Two calls are replaced:
//
// - select() and pselect(): the first call with a time limit of
//   firstWaitAtLeast or more, the key test's wait in play for the first
//   gravity step, waits firstWaitAtMost at most. If that shorter wait runs
//   out with nothing ready, the monotonic clocks jump on by the rest of the
//   limit, so that the program finds its limit reached, as if it had waited
//   it whole. Every other wait is the real one.
// - clock_gettime(), for the monotonic clocks: the real reading, plus that
//   jump once it has been made. The wall clock and the CPU-time clocks stay
//   as they are.
//
// Under a sanitizer linked into the program, the sanitizer's own
// clock_gettime(), select() and pselect() come first and hand over to these.
#include <sys/select.h>
#include <time.h>

#include <chrono>

#include "support/preloaded_libraries/clock_calls.h"
#include "support/preloaded_libraries/first_step_soon.h"

namespace {

using giravo_test::firstWaitAtLeast;
using giravo_test::firstWaitAtMost;

// How far the monotonic clocks have jumped on: nothing until the first long
// wait has run out. The program reads its clock and waits on one thread.
long long jumpNanoseconds = 0;
bool firstLongWaitSeen = false;

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time)
{
    const int result = realClock()(clock, time);
    if (result != 0 || indexOf(clock) < 0 || jumpNanoseconds == 0) {
        return result;
    }
    const long long later = time->tv_sec * nanosecondsPerSecond + time->tv_nsec + jumpNanoseconds;
    time->tv_sec = static_cast<time_t>(later / nanosecondsPerSecond);
    time->tv_nsec = static_cast<long>(later % nanosecondsPerSecond);
    return 0;
}

namespace {

// The first long wait, cut short to firstWaitAtMost in `wait`: what is left
// of its limit, in nanoseconds. 0 for every other wait, left as it is.
long long cutFirstLongWait(long long limit, timespec& wait)
{
    if (firstLongWaitSeen || limit < std::chrono::nanoseconds(firstWaitAtLeast).count()) {
        return 0;
    }
    firstLongWaitSeen = true;
    const long long shorter = std::chrono::nanoseconds(firstWaitAtMost).count();
    wait = {static_cast<time_t>(shorter / nanosecondsPerSecond), static_cast<long>(shorter % nanosecondsPerSecond)};
    return limit - shorter;
}

} // namespace

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      timeval* timeout)
{
    timespec wait{};
    const long long rest =
        timeout == nullptr
            ? 0
            : cutFirstLongWait((timeout->tv_sec * microsecondsPerSecond + timeout->tv_usec) * 1000, wait);
    if (rest == 0) {
        return realSelect()(count, reading, writing, exceptional, timeout);
    }
    timeval shorter{wait.tv_sec, static_cast<suseconds_t>(wait.tv_nsec / 1000)};
    const int ready = realSelect()(count, reading, writing, exceptional, &shorter);
    if (ready == 0) {
        jumpNanoseconds = rest;
    }
    return ready;
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const timespec* timeout, const sigset_t* mask)
{
    timespec wait{};
    const long long rest =
        timeout == nullptr ? 0 : cutFirstLongWait(timeout->tv_sec * nanosecondsPerSecond + timeout->tv_nsec, wait);
    if (rest == 0) {
        return realPselect()(count, reading, writing, exceptional, timeout, mask);
    }
    const int ready = realPselect()(count, reading, writing, exceptional, &wait, mask);
    if (ready == 0) {
        jumpNanoseconds = rest;
    }
    return ready;
}
