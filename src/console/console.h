// What the game needs of the console, and the screens it shows there.
//
// Each screen is made whole as text by one function of the game and handed
// over by name; the console sends it in one write. The menu choice and the
// game-over answer are read from std::cin, so they can come from a file or a
// pipe. During play the keys come from the terminal itself, read one byte at
// a time without echo.
#pragma once

#include <chrono>
#include <string_view>

// ---- Terminal ------------------------------------------------------------------

// Puts standard input and output on the console's own buffers; must come
// before either is first used. A line typed at the terminal is then taken
// whole, up to the longest line the terminal keeps, so that no rest of it
// stays behind in the terminal, where it would become keys of play, or a
// command for the shell once the game has ended. A terminal that another
// program left non-blocking is waited on like any other. And output that
// cannot be written ends the program at once, with the terminal handed back,
// "giravo: write error: " and the reason on standard error, and status 1.
void takeStandardStreams();

// Takes the screen for the game; must come before anything is shown. On a
// terminal the game plays on the alternate screen, behind which the shell's
// screen and scrollback wait untouched, and which every way out leaves,
// signals included; after a stop, the screen on show is drawn again as soon
// as the game is continued.
void takeScreen();

// Gives the shell its own screen back, with the cursor shown, before anything
// else is written there. Safe to call at any time, and more than once.
void giveScreenBack();

// ---- Showing a screen ----------------------------------------------------------

// The screens the game shows, each known by name: the title with its menu,
// a board with its help line, the message that stands in the board's place
// while the terminal is too small for it, and the game-over banner.
enum class Shown { none, title, board, tooSmall, banner };

// Shows `text`, the whole of the screen `which` (the title, a board, the
// banner, or a screen of the game's own), in one write. On a terminal a
// board is drawn over the screen before, with the cursor hidden, or, where
// it does not fit, the message stands in its place; every other screen
// clears the screen first and shows the cursor, since each waits for an
// answer. A file or a pipe gets each screen after a clear (on Windows, with
// no clear: the text alone), and an older Windows console is cleared by its
// own calls first. The screen stays on show, and is drawn again whole after
// a stop or a resize.
void showScreen(Shown which, std::string_view text);

// The last board, written whole and at once covered, in the same write, by
// the banner, which stays on show. (An older Windows console, cleared by its
// own calls, takes each of the two after its clear.)
void showLastBoardAndBanner(std::string_view board, std::string_view banner);

// ---- Keys ----------------------------------------------------------------------

// Starts reading keys from the controlling terminal, and paces the key test so
// that `passesPerStep` passes, those of one gravity step, take `period`.
// Without a controlling terminal there are no keys and no pacing. The
// terminal's own settings come back on every way out.
void enterKeyMode(unsigned passesPerStep, std::chrono::nanoseconds period);

// Gives the terminal its own settings back, dropping keys not yet read.
// Safe to call at any time, and more than once.
void leaveKeyMode();

// True when a key is waiting to be read. When no key is waiting it may hold
// the caller back to its place on the pacing schedule, but returns as soon as
// a key arrives. While the terminal is too small for the board, it holds the
// game, with the message on show, until the board fits again.
bool keyWaiting();

// The waiting key's byte, 0..255, without echo and without Enter; -1 when the
// terminal has gone.
int readKey();

// ---- The game's screens ----------------------------------------------------------

// Shows the whole playfield and the help line, made from the field; once the
// game is over, the last board and the game-over banner with its prompt.
void display();

// The answer to the game-over prompt: key mode left, so that keys still
// unread from play cannot answer it, then one character other than a blank
// read from standard input. Returns at once at the end of input.
void waitForAnswer();
