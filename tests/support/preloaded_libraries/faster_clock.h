// A faster clock for the real program, for the tests that need gravity to
// happen but do not time it: a library preloaded into the program
// (LD_PRELOAD, through LibraryPreloaded) makes the monotonic clocks it reads,
// std::chrono::steady_clock's among them, run `clockSpeedUp` times as fast
// from the moment it is loaded, and shortens every time limit of its
// select() and pselect() to match. The game then keeps its own pace in its own time, a row
// a second, while a second of it lasts a tenth of one: a game played to the
// top-out takes a second or two instead of many.
//
// The tests that check the pace itself (a row a second, a burst of keys
// handled before the next step, the CPU used while waiting) and the pacing
// benchmark keep the real clock. Only the program under test is affected:
// the test reads the real clock for its own deadlines.
#pragma once

namespace giravo_test {

inline constexpr long long clockSpeedUp = 10;

} // namespace giravo_test
