// What the game needs of the console, and the screens it draws there.
//
// Standard output and standard input stay ordinary streams: the title, the
// boards and the game-over banner are written to std::cout, and the menu
// choice and the game-over answer are read from std::cin. During play the
// keys come from the terminal itself, read one byte at a time without echo.
#pragma once

#include <chrono>

// ---- Terminal ------------------------------------------------------------------

// Takes the screen for the game; must come before anything is drawn. On a
// terminal the game plays on the alternate screen, behind which the shell's
// screen and scrollback wait untouched, and which every way out leaves,
// signals included; after a stop, the game's screen is drawn again as soon as
// it is continued.
void takeScreen();

// Gives the shell its own screen back, with the cursor shown, before anything
// else is written there. Safe to call at any time, and more than once.
void giveScreenBack();

// Blanks the screen and puts the cursor at the top-left corner. On a terminal
// the cursor is shown: every cleared screen waits for the player's answer.
void clearScreen();

// Starts a board at the top-left corner. On a terminal it is drawn over the
// screen before, line by line, so that no moment shows a blank or half-drawn
// well, and the cursor is hidden; elsewhere the screen is cleared first.
void beginBoard();

// On a terminal that has a board drawn over its screen, erase what an earlier
// screen left to the right of the cursor on its line. Elsewhere it writes
// nothing.
void eraseToLineEnd();
// The same, at the start of the empty line under the well, before the help
// line: that line, and, where the screen before this board was not a board
// (the title, the message of a terminal too small, a screen drawn again
// after a stop or a resize), everything below it, since the help line's tabs
// move past cells without writing them. Over a board those cells are blank
// already, and the help line, the same on every board, is never erased.
void eraseUnderTheWell();
// The same, right after the help line: everything below it, and the rest of
// its row, but never the help line itself, whose last character may be in
// the terminal's last column, with the cursor left on it. What that takes
// depends on the terminal's size, so it is written as the redraw ends, at
// the size measured then.
void eraseBelowTheHelpLine();

// What is written between these two, flushes included, is held back and
// reaches the screen in one piece when the redraw ends, so the player never
// sees a half-drawn board. An older Windows console, cleared with calls of its
// own, draws as the text comes. The redraw is always ended before the program
// waits for anything; one cut short by the end of the program is never shown.
void beginRedraw();
void endRedraw();

// Puts standard input and output on the console's own buffers; must come
// before either is first used. A line typed at the terminal is then taken
// whole, up to the longest line the terminal keeps, so that no rest of it
// stays behind in the terminal, where it would become keys of play, or a
// command for the shell once the game has ended. A terminal that another
// program left non-blocking is waited on like any other. And output that
// cannot be written ends the program at once, with the terminal handed back,
// "giravo: write error: " and the reason on standard error, and status 1.
void takeStandardStreams();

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
// a key arrives.
bool keyWaiting();

// The waiting key's byte, 0..255, without echo and without Enter; -1 when the
// terminal has gone.
int readKey();

// ---- Screens -------------------------------------------------------------------

// Redraws the whole playfield and the help line; at game over, shows the
// game-over screen and waits for the player's answer.
void display();

// The game-over banner and its prompt; returns once the player has answered.
int gameOver();
