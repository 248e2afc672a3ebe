// What the POSIX console's files share, and nothing else: the state the signal
// handlers read, and the few calls that cross from one file to another. Not
// part of console.h: only src/console/posix/ includes it.
//
// The signals that come from outside (a stop, a continue, a resize, and those
// that end the game) are held off everywhere but inside the waits, so a
// handler finds the main flow there, waiting for a key, a line or room to
// write, or about to draw a screen; what a handler reads is as the main flow
// last left it, and says what the terminal has been sent.
#pragma once

#include <termios.h>

#include <csignal>
#include <ctime>

namespace posix_console {

// ---- Shared with the handlers ------------------------------------------------------------

// The controlling terminal, opened for play; -1 when there is none (no
// controlling terminal, not playing, or it has gone). Written by
// enterKeyMode and leaveKeyMode; read by the handlers.
extern volatile std::sig_atomic_t keyboard;
// The settings the terminal had when play began, to be given back. Written
// once by enterKeyMode, before `keyboard` is set; read by the handlers.
extern struct termios shellSettings;
// Set while the terminal holds key mode rather than the shell's settings.
// Set by the main flow as it takes key mode; cleared by whoever gives the
// shell's settings back, the main flow or a handler.
extern volatile std::sig_atomic_t keyModeOn;
// The one request: the terminal may have changed (a resize; a continue,
// after any stop; an ending signal that this system ignores after all).
// Raised by the handlers; taken by answerChange().
extern volatile std::sig_atomic_t terminalMayHaveChanged;
// Whether the screen is the game's, whether the alternate screen is on show,
// and where the redraw marks stand are the screen core's: see
// console/screen_core.h.

// Written once by takeScreen, before any handler is installed, since the calls
// that tell cannot be made in a handler:
// - where each screen is written: a descriptor of its own, that never blocks,
//   where standard output is a terminal; standard output itself elsewhere;
extern int screenOutput;
// - whether standard output is the controlling terminal itself, the very
//   device the keys come from, whose line ends key mode may leave to us and
//   whose resizes we are told of;
extern bool screenIsKeyboard;
// - whether standard input is the terminal the screen is drawn on, whatever
//   name it was opened by, where a line typed in part at the menu or the
//   prompt sits after the screen's own prompt, and is the game's.
extern bool inputIsScreen;

// ---- The one wait and the answer to a change (waiting.cpp) -------------------------------

enum class Woken { ready, timedOut, changed };

// Waits until `descriptor` can be read (`forReading`) or written, or has
// something a read or a write will find (an end, an error), or `timeout`
// passes (null: no limit; zero: just looks), or the terminal may have
// changed, which ends the wait at once, even when it was asked just before.
// The signals from outside come in here, in waitUntilRead(), and wherever
// letSignalsIn() lets them in, and nowhere else. `throughChanges`: a change
// asked before the wait does not end it, and stays asked for.
Woken waitFor(int descriptor, bool forReading, const struct timespec* timeout,
              bool throughChanges = false);
// The same for the terminal to read what was written to it (tcdrain()).
void waitUntilRead(int descriptor);
// Answers the request, if it was raised: stops the game while it is in the
// background, takes key mode again during play, takes the alternate screen
// again, measures the window, starts the pace again from now and draws the
// screen on show whole. Says whether it did: not where the request was not
// raised, nor where the game is left in the background all the same.
bool answerChange();

// ---- Signals (signals.cpp) -----------------------------------------------------------

// Catches every signal that ends the game or stops it, and from then on
// holds off those that come from outside but inside the waits. Once.
void catchSignals();
// Lets in, and holds off again, the signals waiting to come in.
void letSignalsIn();
// The mask the waits use: every signal from outside let in.
const sigset_t& maskWhileWaiting();

// ---- Key mode (keyboard.cpp) ---------------------------------------------------------

// Key mode again during play in the foreground, made from the terminal's
// settings as they stand, whoever changed them; and the pace's schedule
// started again from now.
void takeKeyModeAgain();
// Whether key mode leaves line ends to us: standard output is the very
// terminal, whose settings turn "\n" into "\r\n" and nothing more, and
// each screen then writes "\r\n" where it has "\n".
bool endingLinesOurselves();
// The keys typed so far, dropped.
void dropTypedKeys();
// The shell's settings back at once, with the keys typed during play dropped,
// where key mode is on. Async-signal-safe.
void giveSettingsBackNow();

// ---- Standard streams (streams.cpp) --------------------------------------------------

// Standard output cannot be written: the game ends at once, with the
// terminal handed back and the reason on standard error.
[[noreturn]] void giveUpOnOutput(int error);

// ---- The screen (screen.cpp) ----------------------------------------------------------

// A descriptor of the terminal that `descriptor` is, of our own, opened for
// `mode` (O_RDONLY, O_WRONLY) so that it never blocks; -1 where there is none
// to be had, or select() could not watch it.
int openOwnDescriptor(int descriptor, int mode);

// The terminal handed back to the shell, as a signal that ends or stops the
// game does: see signals.cpp. Async-signal-safe.
void handTerminalBack();
// Whether the screen's output has room for a few bytes now; a look, no wait,
// so that no write of ours waits on a terminal or a pipe that has stopped
// reading. Async-signal-safe.
bool roomToWrite();

// A game whose screen is the terminal, and that is not the terminal's
// foreground job, stops (SIGTTOU, as the terminal stops a job in the
// background that changes its settings), so that nothing of it reaches the
// shell's screen, and stops again at every continue that leaves it there
// (bg). Says false where it is left in the background all the same: a
// process group that the kernel does not stop (an orphaned one, with no shell
// to continue it) or a SIGTTOU ignored lets it go on as the terminal does.
bool stopWhileInTheBackground();

} // namespace posix_console
