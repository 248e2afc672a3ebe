// Deadlines, which every wait in the harness has: a program that hangs is
// killed and the wait reports failure, so a fault can fail a test but never
// stall the suite.
#pragma once

#include <chrono>
#include <thread>

namespace giravo_test {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline within(Clock::duration patience)
{
    return Clock::now() + patience;
}

// Polling a condition that the kernel offers no way to wait for (a process's
// state, its end): short naps between looks, bounded by the deadline.
inline void nap()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

} // namespace giravo_test
