// The screen, the same on every platform: each screen the game shows made
// into the bytes its output is sent, the screen on show known by name, each
// one sent in a single write, the alternate screen taken and given back, and
// the game held while the board does not fit. A platform brings only what
// differs: how it writes and waits for room, how it measures its window, how
// it clears an older console. Not part of console.h: only src/console/
// includes it.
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

// Where the marks of the last redraw stand, as far as the terminal is
// concerned. A handler that hands the terminal back ends a redraw that is
// open, and only then: a terminal that has the mode takes an end mark with no
// redraw open for an error.
enum RedrawMarks : int {
    marksClosed,  // every start mark sent was followed by its end, and the terminal has them
    marksQueued,  // the same, but the ends may wait in a queue that a flush would throw away
    marksOpen,    // a start mark went out, and its end may not reach the terminal
    // The queue was thrown away with the ends in it: whether the terminal read
    // the last one first cannot be known. A start and an end then leave it
    // with none open either way, since the mode is only set or reset.
    marksUnknown,
};

struct ScreenPort {
    Output output = Output::textOnly;
    // Writes as much of `bytes` as the output takes now, and says how many:
    // 0 when it has no room for now. Both platforms end the program when a
    // write fails; a stand-in may take nothing and have no wait for room,
    // and is then written to no more.
    std::size_t (*writeSome)(const char* bytes, std::size_t size) = nullptr;
    // Waits until the output has room again. Says false when the terminal
    // was handed back meanwhile (a stop), which cuts the screen being
    // written: it is drawn again whole once the game goes on. `mustGoOut`:
    // wait for room all the same, for bytes that must go out (the shell's
    // screen given back). Null where a write always takes something.
    bool (*waitForRoom)(bool mustGoOut) = nullptr;
    // The window's size as it is now.
    ScreenSize (*measure)() = nullptr;
    // True where the platform hears of resizes and measures on its own;
    // elsewhere the window is measured for every board.
    bool toldOfResizes = true;
    // Blanks an older console through its own calls.
    void (*clearByCalls)() = nullptr;
    // Answers a change of the terminal that came since the last wait and
    // was not seen there, before a new screen is drawn: the answer draws the
    // screen on show, the new one, whole, at the size measured then. Says
    // whether there was one. Null where changes are seen only in the waits.
    bool (*answerChange)() = nullptr;
    // Drops the keys typed so far, right before a board held back for room
    // comes back: nothing typed while it was held is acted on, nothing typed
    // once it shows is lost. Null where there are none.
    void (*dropTypedKeys)() = nullptr;
    // Once a redraw's end mark is written: waits, where a signal key could
    // still make the terminal throw it away unread, until it has been read,
    // and says where the marks then stand. Null where what is written stays
    // written.
    RedrawMarks (*endMarkWritten)() = nullptr;
};

// The screen's output from now on, with nothing on show; once, when the game
// takes the screen.
void useScreen(const ScreenPort& port);

// ---- The alternate screen -----------------------------------------------------------

// Takes the alternate screen for the game, or takes it again, unless the
// terminal shows it already: the switch goes out with the next screen. Only
// on a terminal.
void takeAlternateScreen();

// ---- What the handlers read ----------------------------------------------------------
//
// Written by the screen's writes as their bytes go out, and by the handlers
// (on Windows, the control handler on a thread of its own) as they hand the
// terminal back; each says what the terminal has been sent, never what is
// about to be.

// Set once the switch to the alternate screen has gone out, cleared once its
// leave has. A handler (on Windows, the control handler, on a thread of its
// own) clears it in the same step as it reads it, and sets it again should
// the leave not go out.
extern std::atomic<bool> onAlternateScreen;
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler reads and writes it");
// A RedrawMarks.
extern volatile std::sig_atomic_t redrawMarks;
// Set from takeAlternateScreen() until giveScreenBack(): the screen is the
// game's, and a line typed at the menu or the prompt is the game's too.
extern volatile std::sig_atomic_t screenTaken;

// ---- The screen on show -------------------------------------------------------------

// Which screen the output shows now: none before the title.
Shown screenOnShow();

// Draws the screen on show again, whole, over whatever the terminal shows:
// the title or the banner as they were, the board as it was, or, while it
// does not fit, the message in its place. Only on a terminal.
void drawScreenAgain();

// The window's size measured now, for the fit test and the erase after the
// help line; says whether it changed.
bool measureScreen();

// While the message stands in the board's place, holds the game until the
// board fits again, so that no key and no gravity step acts on a board the
// player cannot see. `wait` waits a while, drops the keys that come, answers
// whatever changed (drawing the screen again with drawScreenAgain()), and
// says false once the keyboard has gone, which ends the hold. Says whether
// the game was held.
bool holdWhileTooSmall(bool (*wait)());
