// The pace of the key test, the same on every platform. Each terminal layer
// brings the one thing that differs, a look at its keyboard that may wait;
// this part decides when to look and for how long.
#pragma once

#include <chrono>

using PaceClock = std::chrono::steady_clock;

// What a look at the keyboard found: nothing it can tell (no look since the
// last key was read, a look cut short by a signal, or no keyboard any more),
// no key waiting, or a key waiting.
enum class Look { unknown, noKey, key };

// Waits up to `timeout` for a key (zero: just looks) and says what it found.
using LookAtKeyboard = Look (*)(PaceClock::duration timeout);

// Where the schedule reads the time; tests give it a clock of their own.
using ReadClock = PaceClock::time_point (*)();

// A new schedule of `passesPerPeriod` passes every `period`, from the next
// pass on: the passes of one gravity step, spread evenly over the time between
// two steps.
void startPacing(unsigned passesPerPeriod, PaceClock::duration period,
                 ReadClock clock = PaceClock::now);

// The key test of one pass, held back to its place on the schedule unless a
// key comes first. `afterChange`: the game has just been stopped and
// continued, held for room, or resized; where that made the pass late, the
// schedule starts again from now, so that the passes missed meanwhile are not
// rushed through.
bool pacedKeyTest(LookAtKeyboard look, bool afterChange);

// The key last seen has been read: the next test must look again.
void forgetLook();
