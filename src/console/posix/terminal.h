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
// whenever key mode is made (enterKeyMode, and the handlers that take it
// again after a stop), read by the redraw's write.
extern volatile std::sig_atomic_t endingLinesOurselves;
// Set when the process continues after a stop: the pacing schedule starts
// again from now. Written by the continue handler and by the key test as it
// comes out of a hold; taken by the key test.
extern volatile std::sig_atomic_t restartSchedule;
// Set while the stop handler runs: it takes key mode back itself, once it is
// ready for the next Ctrl-Z, so that a Ctrl-Z in between cannot stop the game
// with the terminal still in key mode. Read by the continue handler.
extern volatile std::sig_atomic_t stopping;

// The requests to measure and draw again, whether the alternate screen is
// taken and on show, and the state of the redraw going out, are the screen
// core's, shared with the Windows layer: see console/screen_core.h.

// Whether standard output is a terminal, on which the game takes the
// alternate screen and draws each board over the last. Written once by
// takeScreen, before any handler is installed.
extern bool screenIsTerminal;
// Whether standard output is the controlling terminal itself, the very
// device the keys come from, whose line ends key mode may leave to us and
// whose resizes we are told of. Written once by takeScreen, since the calls
// that tell cannot be made in a handler.
extern bool screenIsKeyboard;
// Whether standard input is the terminal the screen is drawn on, where a
// line typed in part at the menu or the prompt sits after the screen's own
// prompt, and is the game's. Written once by takeScreen.
extern bool inputIsScreen;
// ---- Key mode (keyboard.cpp) ---------------------------------------------------------

// The shell's settings back, when key mode is on; `when` as for tcsetattr.
// Async-signal-safe.
void giveSettingsBack(int when);
// Key mode again at a continue in the foreground during play, made from
// the settings the terminal has now, whoever changed them. Async-signal-safe.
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

// Waits until `descriptor` has something for a read (bytes, an end, an error)
// and says so; or says not, as soon as the screen must be drawn again: after a
// continue, or also after a resize when `onResize`. The signals that ask for
// a redraw are held off between the look at the flags and the wait, so that
// none can come unseen in between.
bool waitToRead(int descriptor, bool onResize);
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
// Async-signal-safe.
bool canEndLinesOurselves(const struct termios& settings);
// Whether the resizes we are told of, those of our controlling terminal, are
// those of the screen: standard output is that very terminal.
bool resizesAreTheScreens();
// From the start of play: whether the size of the screen is to be watched,
// because standard output is the terminal whose resizes we are told of, and
// its size, measured now.
void watchScreenSize();
// On a way out or a stop: the end mark, where the terminal may be holding a
// redraw back. Async-signal-safe.
void endHeldRedrawNow();
// The alternate screen left, with the cursor shown, and taken again after a
// continue in the foreground, which then asks for the size to be measured
// and the screen drawn again. Async-signal-safe.
void leaveScreenNow();
void takeScreenAgain();
// A game whose screen is the terminal, and that is not the terminal's
// foreground job, stops at once (SIGTTOU, as the terminal stops a job in the
// background that changes its settings), so that nothing of it reaches the
// shell's screen; it goes on once continued, and stops again if that was
// with bg. A process group that the kernel does not stop (an orphaned one,
// with no shell to continue it) or a SIGTTOU ignored lets it go on as the
// terminal does. Async-signal-safe.
void stopInTheBackground();

} // namespace posix_console
