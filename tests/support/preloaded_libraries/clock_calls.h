// What the libraries that change the program's clock share: the calls they
// stand in for, and the next ones in line that they hand over to, the C
// library's or, under a sanitizer linked into the program, the sanitizer's.
// Each library has its own copy (an unnamed namespace): one preloaded with
// another must hand over to the one after itself.
#pragma once

#include <dlfcn.h>
#include <time.h>

#include "support/preloaded_libraries/waits.h"

namespace {

using ClockCall = int (*)(clockid_t, timespec*);

constexpr long long nanosecondsPerSecond = 1'000'000'000;
constexpr long long microsecondsPerSecond = 1'000'000;

ClockCall realClock()
{
    static const auto real = reinterpret_cast<ClockCall>(dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

// The clocks that count from an arbitrary point and never jump: the ones
// that time a wait.
constexpr clockid_t monotonicClocks[] = {CLOCK_MONOTONIC, CLOCK_MONOTONIC_RAW,
                                         CLOCK_MONOTONIC_COARSE, CLOCK_BOOTTIME};
constexpr int monotonicCount = sizeof monotonicClocks / sizeof monotonicClocks[0];

// Where `clock` is in monotonicClocks, or -1.
[[maybe_unused]] int indexOf(clockid_t clock)
{
    for (int i = 0; i < monotonicCount; ++i) {
        if (monotonicClocks[i] == clock) {
            return i;
        }
    }
    return -1;
}

} // namespace
