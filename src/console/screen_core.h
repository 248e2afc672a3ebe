// The screen, the same on every platform: each screen the game shows made
// into the bytes its output is sent, the screen on show known by name, each
// one sent in a single write, the alternate screen taken and given back, and
// the game held while the board does not fit. A platform brings only what
// differs: how it writes, how it measures its window, how it clears an older
// console, how it waits while the game is held, and how it hears of stops,
// continues and resizes, which it answers with the requests below. Not part
// of console.h: only src/console/ includes it.
#pragma once

#include <atomic>
#include <csignal>
#include <cstddef>
#include <string_view>

#include "console/console.h"

// ---- The sequences ----------------------------------------------------------------
//
// Written in one place, and by the handlers too, with sizeof - 1 for their
// length.

// The alternate screen (DEC private mode 1049, which also saves the cursor's
// place on the shell's screen and puts it back), and the cursor, shown again
// whenever the shell gets the terminal back.
inline constexpr char enterAlternate[] = "\x1b[?1049h";
inline constexpr char leaveAlternate[] = "\x1b[?25h\x1b[?1049l";
// The marks of synchronized output (DEC private mode 2026): a terminal that
// has the mode shows nothing of what lies between them until the end mark,
// so a redraw it reads in several pieces still appears at once.
inline constexpr char redrawStarts[] = "\x1b[?2026h";
inline constexpr char redrawEnds[] = "\x1b[?2026l";

// ---- What a platform brings ---------------------------------------------------------

// A window's size in character cells; 0 x 0 where it is not known.
struct ScreenSize {
    int columns = 0;
    int rows = 0;
    bool operator==(const ScreenSize&) const = default;
};

// What standard output is, which decides how a screen is drawn on it.
enum class Output {
    sequences,      // a terminal, or a console that takes its control sequences
    clearsInText,   // a file or a pipe on POSIX: each screen cleared by sequences, scrollback too
    clearsByCalls,  // a Windows console from before the sequences, cleared by its own calls
    textOnly,       // a file or a pipe on Windows: the text and nothing else
};

struct ScreenPort {
    Output output = Output::textOnly;
    // Writes every byte of `bytes`. Both platforms end the program when a
    // write fails; a stand-in may say false instead, and is then written to
    // no more.
    bool (*writeAll)(std::string_view bytes) = nullptr;
    // The window's size as it is now.
    ScreenSize (*measure)() = nullptr;
    // True where the platform hears of resizes and asks for a measure
    // (`measureAgain`); elsewhere the window is measured for every board.
    bool toldOfResizes = true;
    // Blanks an older console through its own calls.
    void (*clearByCalls)() = nullptr;
    // Waits, after a redraw's bytes are written, until the terminal has them:
    // where a signal key can make it throw away what it has not read yet,
    // the redraw stays open until then. Null where what is written stays
    // written.
    void (*waitUntilRead)() = nullptr;
};

// The screen's output from now on, with nothing on show; once, when the game
// takes the screen.
void useScreen(const ScreenPort& port);

// Every byte of `text`, in as few calls of `writeSome` as the screen takes:
// one, unless a call takes less than it is given. `writeSome` says how many
// bytes it took, 0 when the screen takes nothing more: then false.
bool writeWhole(std::string_view text, std::size_t (*writeSome)(const char* bytes, std::size_t size));

// ---- The alternate screen -----------------------------------------------------------

// Takes the alternate screen for the game: the switch goes out with the next
// screen, the title. Only on a terminal.
void takeAlternateScreen();

// Set from takeAlternateScreen() to giveScreenBack(): the alternate screen is
// the game's, to be taken again after a stop. Read by the handlers.
extern volatile std::sig_atomic_t screenTaken;
// Set while the terminal shows the alternate screen. Whoever leaves it, the
// main flow or a handler (on Windows, on a thread of its own), clears it in
// the same step as it reads it, so that it is left once; whoever enters it
// again sets it the same way.
extern std::atomic<bool> onAlternateScreen;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads and writes it");

// ---- Requests -----------------------------------------------------------------------
//
// Raised by a platform as it hears of a resize or a continue, in a signal
// handler on POSIX; taken by the main flow, in its waits (the key test, the
// read of a line, the hold while the board does not fit), through
// takeRequests(). A new board answers both, and the banner that ends the
// game answers both too.

// The window may have a new size: measure it again, and draw the screen on
// show again for it.
extern volatile std::sig_atomic_t measureAgain;
// The terminal may show anything: draw the screen on show again, whole.
extern volatile std::sig_atomic_t drawAgain;

// Takes both requests: the window measured again when asked. Says whether the
// screen on show is to be drawn again (a measure asks for that too); the
// caller then does so with drawScreenAgain(), once it has dropped whatever
// the old screen showed of a typed line.
bool takeRequests();

// ---- The screen on show -------------------------------------------------------------

// Which screen the output shows now: none before the title.
Shown screenOnShow();

// Draws the screen on show again, whole, over whatever the terminal shows:
// the title or the banner as they were, the board as it was, or, while it
// does not fit, the message in its place. Only on a terminal.
void drawScreenAgain();

// Whether the board fits the window as last measured; true where no board is
// wanted, on output that is not a terminal, and where the size is not known.
bool boardFits();

// The window's size measured now, for the fit test and the erase after the
// help line; says whether it changed.
bool measureScreen();

// While the message stands in the board's place, holds the game until the
// board fits again, so that no key and no gravity step acts on a board the
// player cannot see. `wait` waits a while for a key, which it drops, or for
// a request, and says false once the keyboard has gone, which ends the hold;
// every request draws the screen again, and `dropTyped` drops what was typed
// right before the board comes back, so that nothing typed while held is
// acted on and nothing typed once it shows is lost. Says whether the game
// was held.
bool holdWhileTooSmall(bool (*wait)(), void (*dropTyped)());

// ---- The redraw going out, for the handlers -----------------------------------------

// Set while a redraw, between its marks, is being written, and until the
// terminal has read it where it could still throw its end away; a terminal
// that takes it in parts may hold the first part when a stop comes. Written
// by the screen's write, read by the handlers, which write the end mark then
// and only then.
extern volatile std::sig_atomic_t redrawOpen;
// Set by a platform's continue when it has held the screen back again, with a
// second start mark, in the middle of a redraw: a stop that comes after the
// last part of it has gone out but before `redrawOpen` is cleared holds back a
// screen that the redraw's own end mark has already passed, so the redraw then
// ends it once more. Cleared by the screen's write.
extern volatile std::sig_atomic_t heldAgain;
// Set as the first screen of play (a board, the message, the banner) goes
// out. Read by the handler that throws away the output of a terminal so far
// behind that it has no room left: the queue it throws away ends with the
// last redraw, which the terminal is still in the middle of, once one has
// been sent.
extern volatile std::sig_atomic_t playScreenSent;
