// What the POSIX console's files share, and nothing else: the state the signal
// handlers read and write, and the few calls that cross from one file to
// another. Not part of console.h: only src/console/posix/ includes it.
//
// Everything a handler touches is either a sig_atomic_t flag or written before
// the flag that lets a handler look at it is set.
#pragma once

#include <sys/time.h>
#include <termios.h>

#include <csignal>
#include <cstddef>

namespace posix_console {

// ---- Shared state --------------------------------------------------------------------

// The controlling terminal, opened for play; -1 when there is none (no
// controlling terminal, or it has gone). Written by enterKeyMode and
// leaveKeyMode; read by the signal handler.
extern volatile std::sig_atomic_t keyboard;
// The settings the terminal had when play began, to be given back, and the
// ones play needs, to be taken again after a suspension. Written once by
// enterKeyMode, before `keyboard` is set; read by the handlers.
extern struct termios shellSettings;
extern struct termios keySettings;
// Set from the start of play to the game-over prompt.
extern volatile std::sig_atomic_t playing;
// Set while the terminal holds our settings rather than the shell's.
extern volatile std::sig_atomic_t keyModeOn;
// Set when key mode leaves line ends to us, because standard output is the
// terminal itself: each redraw then writes "\r\n" where it has "\n". Written
// by enterKeyMode, read by the redraw's write.
extern bool endingLinesOurselves;
// Set when the process continues after a stop: the pacing starts again.
// Written by the continue handler, read and cleared by the key test.
extern volatile std::sig_atomic_t resumed;
// Set while the stop handler runs: it takes key mode back itself, once it is
// ready for the next Ctrl-Z, so that a Ctrl-Z in between cannot stop the game
// with the terminal still in key mode. Read by the continue handler.
extern volatile std::sig_atomic_t stopping;

// Each redraw is kept in memory until it is whole and then written at once,
// inside the marks of synchronized output (DEC private mode 2026), which
// terminals that have the mode hold back until the end mark.
//
// Set while a redraw is being written to the terminal. A terminal that takes
// it in parts may hold the first part when a stop comes; after fg the rest
// must be held back again.
extern volatile std::sig_atomic_t redrawing;
// Set when a resume has held the screen back again. A stop that comes after
// the last part of a redraw has gone out, but before `redrawing` is cleared,
// holds back a screen that the redraw's own end mark has already passed: the
// redraw then ends it once more.
extern volatile std::sig_atomic_t heldAgain;
// Set as the first redraw goes to the terminal. A terminal left holding a
// redraw back would show nothing more, so from then on every way out ends
// it, even between redraws: the terminal may have thrown the last end mark
// away with the rest of its output when Ctrl-C or Ctrl-Z was typed. A mark
// too many does no harm.
extern volatile std::sig_atomic_t drawn;
inline constexpr char redrawStarts[] = "\x1b[?2026h";
inline constexpr char redrawEnds[] = "\x1b[?2026l";

// ---- Key mode (keyboard.cpp) ---------------------------------------------------------

// The shell's settings back, when key mode is on; `when` as for tcsetattr.
// Async-signal-safe.
void giveSettingsBack(int when);
// Key mode again after a stop, but only in the foreground, where touching the
// terminal is allowed. Async-signal-safe.
void takeKeyModeInForeground();

// ---- Signals (signals.cpp) -----------------------------------------------------------

// Catches every signal that ends the game or stops it, once.
void catchSignals();
// During play a stop or a continue ends a blocked write instead of letting
// the kernel restart it; outside play the kernel restarts it.
void restartCallsAfterStops(bool restart);
// Straight to standard output, past the stream, and only when it has room;
// for the handlers. Async-signal-safe.
void writeNow(const char* bytes, std::size_t size);

// ---- Standard streams (streams.cpp) --------------------------------------------------

// Waits until `descriptor` can be read (`forReading`) or written, or has
// something to report that a read or a write will find (an end, an error), or
// `timeout` passes (none: no limit; zero: just looks), or a signal comes.
// select()'s answer: 1 ready, 0 not by the time limit, -1 and errno.
int watch(int descriptor, bool forReading, struct timeval* timeout);
// Some or all of `bytes`, to standard output; a signal that comes before any
// is written does not count as a failure. Async-signal-safe.
std::ptrdiff_t writeToTerminal(const char* bytes, std::size_t size);
// One write of some of `bytes` to standard output: how many it took, or 0
// when the caller is to try again. A failure ends the program.
std::size_t writeOnce(const char* bytes, std::size_t size);
// Some of `bytes`, at least one, to standard output. A failure ends the program.
std::size_t writeSome(const char* bytes, std::size_t size);

// ---- The screen (screen.cpp) ----------------------------------------------------------

// Whether key mode may leave line ends to the redraw's write, given the
// terminal's own `settings`: standard output must be this very terminal, and
// its settings must turn "\n" into "\r\n" and nothing more.
bool canEndLinesOurselves(const struct termios& settings);

} // namespace posix_console
