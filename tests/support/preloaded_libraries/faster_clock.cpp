// Preloaded into the real program (LD_PRELOAD), this makes its clock run
// clockSpeedUp times as fast (see faster_clock.h). Two calls are replaced:
//
// - clock_gettime(), for the monotonic clocks: from the reading each had
//   when the library was loaded, time passes clockSpeedUp times as fast.
//   std::chrono::steady_clock::now() reads CLOCK_MONOTONIC through this very
//   call, in libstdc++ and in libc++ alike. The wall clock and the CPU-time
//   clocks stay as they are.
// - select() and pselect(), the waits of the program that may have a time
//   limit: the limit is divided by clockSpeedUp, so that the program wakes
//   when its own clock says it should.
//
// The program calls neither poll() nor nanosleep().
//
// Under a sanitizer linked into the program, the sanitizer's own
// clock_gettime(), select() and pselect() come first and hand over to the
// next ones in line, these.
#include <sys/select.h>
#include <time.h>

#include "support/preloaded_libraries/clock_calls.h"
#include "support/preloaded_libraries/faster_clock.h"

namespace {

using giravo_test::clockSpeedUp;

long long nanosecondsOf(const timespec& time)
{
    return time.tv_sec * nanosecondsPerSecond + time.tv_nsec;
}

// Each monotonic clock's reading when the library was loaded.
struct Start {
    long long nanoseconds[monotonicCount] = {};

    Start()
    {
        for (int i = 0; i < monotonicCount; ++i) {
            timespec now{};
            realClock()(monotonicClocks[i], &now);
            nanoseconds[i] = nanosecondsOf(now);
        }
    }
};

// Taken on the first call, should one come before the library's own
// initialisation, and at that initialisation otherwise: either way before
// any reading is made faster, so the clocks never go back.
const Start& start()
{
    static const Start taken;
    return taken;
}

[[maybe_unused]] const Start& takenAtLoad = start();

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time)
{
    const int result = realClock()(clock, time);
    const int i = indexOf(clock);
    if (result != 0 || i < 0) {
        return result;
    }
    const long long origin = start().nanoseconds[i];
    const long long faster = origin + (nanosecondsOf(*time) - origin) * clockSpeedUp;
    time->tv_sec = static_cast<time_t>(faster / nanosecondsPerSecond);
    time->tv_nsec = static_cast<long>(faster % nanosecondsPerSecond);
    return 0;
}

// Rounded up, a wait never ends before the program's own clock has reached
// its limit. The program's time limit itself is left as it was, as POSIX
// allows: the program does not read what is left of it.
long long shortened(long long limit)
{
    return (limit + clockSpeedUp - 1) / clockSpeedUp;
}

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      timeval* timeout)
{
    if (timeout == nullptr) {
        return realSelect()(count, reading, writing, exceptional, nullptr);
    }
    const long long shorter = shortened(timeout->tv_sec * microsecondsPerSecond + timeout->tv_usec);
    timeval wait{static_cast<time_t>(shorter / microsecondsPerSecond),
                 static_cast<suseconds_t>(shorter % microsecondsPerSecond)};
    return realSelect()(count, reading, writing, exceptional, &wait);
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const timespec* timeout, const sigset_t* mask)
{
    if (timeout == nullptr) {
        return realPselect()(count, reading, writing, exceptional, nullptr, mask);
    }
    const long long shorter = shortened(nanosecondsOf(*timeout));
    const timespec wait{static_cast<time_t>(shorter / nanosecondsPerSecond),
                        static_cast<long>(shorter % nanosecondsPerSecond)};
    return realPselect()(count, reading, writing, exceptional, &wait, mask);
}
