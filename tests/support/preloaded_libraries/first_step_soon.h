// A first gravity step that comes soon, for the tests that need a board fresh
// from gravity and then the whole second that the game leaves before its next
// step, to act in: a library preloaded into the real program (LD_PRELOAD,
// through LibraryPreloaded) ends the program's first wait in play for a
// gravity step early, and moves its monotonic clocks on by the rest of that
// wait, so that the step comes then. From there on the clocks keep their own
// pace, and every later step comes a second after the one before, as without
// the library.
//
// The faster clock (faster_clock.h) would bring every step on, leaving a
// test a tenth of a second to act in before the next: too short on a busy
// machine. Only the program under test is affected: the test reads the real
// clock for its own deadlines.
#pragma once

#include <chrono>

namespace giravo_test {

// A wait with a time limit this long or longer is the wait for the first
// step; the game's other waits have none, or none at all long.
inline constexpr std::chrono::milliseconds firstWaitAtLeast{500};
// How long that wait lasts at most.
inline constexpr std::chrono::milliseconds firstWaitAtMost{100};

} // namespace giravo_test
