// The terminal on Windows, through the console's own calls: clearing with
// virtual-terminal sequences where the console takes them and with the
// console API where it does not, each redraw sent in one write where the
// console takes sequences, keys from the console keyboard with _kbhit
// and _getch, looked for at the pace the shared schedule sets, and the
// console's output mode given back on every way out.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <conio.h>
#include <io.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "console/console.h"
#include "console/holding.h"
#include "console/pacing.h"

namespace {

// ---- The screen --------------------------------------------------------------------
//
// Decided at the first clear or redraw, from what standard output is:
// - a console that takes virtual-terminal sequences (asked for, if it is not
//   already in that mode): the same bytes as on POSIX terminals;
// - an older console: the console API, which needs no bytes in the text;
// - no console at all (a file or a pipe): there is no screen to clear, so
//   the text is written as it is, with no control bytes in it.

enum class Screen { undecided, sequences, consoleCalls, notConsole };
Screen screen = Screen::undecided;
HANDLE output = INVALID_HANDLE_VALUE;

// The output mode the console had, given back at exit and on Ctrl-C and
// Ctrl-Break, closing the window, logoff and shutdown. Read by the control
// handler, which runs on a thread of its own.
DWORD outputModeAtStart = 0;
std::atomic<bool> outputModeChanged{false};

// Each redraw is kept in memory until it is whole and then written at once,
// inside the marks of synchronized output (DEC private mode 2026). A console
// left holding a redraw back would show nothing more, so from the first redraw
// sent on, every way out ends it, even between redraws. A mark too many
// does no harm.
std::atomic<bool> drawn{false};
constexpr char redrawStarts[] = "\x1b[?2026h";
constexpr char redrawEnds[] = "\x1b[?2026l";

void giveOutputModeBack()
{
    if (outputModeChanged.exchange(false)) {
        SetConsoleMode(output, outputModeAtStart);
    }
}

void restoreAtExit()
{
    if (drawn) {
        std::cout << redrawEnds << std::flush;
    }
    giveOutputModeBack();
}

// Runs on its own thread while the main thread may be writing: it writes the
// end of a held redraw straight to the console, then lets the next handler
// (by default, the end of the process) take over.
BOOL WINAPI restoreOnControl(DWORD)
{
    if (drawn) {
        DWORD written = 0;
        WriteFile(output, redrawEnds, sizeof redrawEnds - 1, &written, nullptr);
    }
    giveOutputModeBack();
    return FALSE;
}

// A console can take the virtual-terminal mode and still print the sequences
// as text (wine's does); where the cursor ends up after a move tells. The
// screen is cleared right after, whatever the probe left on it.
bool sequencesTakeEffect()
{
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (GetConsoleScreenBufferInfo(output, &buffer) == 0) {
        return false;
    }
    std::cout.flush();
    const SHORT top = buffer.srWindow.Top;
    SetConsoleCursorPosition(output, COORD{0, top});
    // To row 2, column 3 of the window: printed as text instead, it would
    // leave the cursor on the window's first row.
    constexpr char probe[] = "\x1b[2;3H";
    DWORD written = 0;
    WriteConsoleA(output, probe, sizeof probe - 1, &written, nullptr);
    if (GetConsoleScreenBufferInfo(output, &buffer) == 0) {
        return false;
    }
    return buffer.dwCursorPosition.X == 2 && buffer.dwCursorPosition.Y == top + 1;
}

Screen decideScreen()
{
    if (screen != Screen::undecided) {
        return screen;
    }
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || GetConsoleMode(output, &mode) == 0) {
        screen = Screen::notConsole;
        return screen;
    }
    // Registered before any change, so that no way out can miss it.
    // NOLINTNEXTLINE(cert-err33-c): 32 registrations always succeed, far more than are made
    std::atexit(restoreAtExit);
    SetConsoleCtrlHandler(restoreOnControl, TRUE);
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        outputModeAtStart = mode;
        if (SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
            outputModeChanged = true;
        }
    }
    if (sequencesTakeEffect()) {
        screen = Screen::sequences;
    } else {
        giveOutputModeBack();
        screen = Screen::consoleCalls;  // a console from before the sequences
    }
    return screen;
}

// Blanks the whole screen buffer, the lines scrolled out of the window too,
// so that earlier boards cannot be scrolled back to.
void clearWithConsoleCalls()
{
    // Text still in the stream's buffer was written before the clear.
    std::cout.flush();
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (GetConsoleScreenBufferInfo(output, &buffer) == 0) {
        return;
    }
    const DWORD cells = static_cast<DWORD>(buffer.dwSize.X) * static_cast<DWORD>(buffer.dwSize.Y);
    const COORD home{0, 0};
    DWORD written = 0;
    FillConsoleOutputCharacterA(output, ' ', cells, home, &written);
    FillConsoleOutputAttribute(output, buffer.wAttributes, cells, home, &written);
    SetConsoleCursorPosition(output, home);
}

// Some or all of `bytes`, through the C runtime's own write, which ends each
// line with CR LF just as the stream does: the screen gets the same bytes as
// when the text is written as it comes. It adds the CRs in a buffer of about
// a kilobyte and writes that buffer whenever it fills; the largest redraw, the
// last board with the game-over screen, is some 860 bytes with its CRs, so
// every redraw still reaches the console in one write.
std::ptrdiff_t writeToConsole(const char* bytes, std::size_t size)
{
    return _write(_fileno(stdout), bytes, static_cast<unsigned>(size));
}

// ---- The keyboard ------------------------------------------------------------------

// The console's input, opened for play; INVALID_HANDLE_VALUE when there is
// none (the process has no console).
HANDLE keyboard = INVALID_HANDLE_VALUE;

// Waits up to `timeout` for a key (zero: just looks) and says what it saw.
//
// The console's input handle is signalled while anything at all is in its
// buffer, and focus, mouse, window-size and key-up events are in there with
// the keys. Whatever _kbhit did not count as a key is taken out after it has
// looked; left in, it would end every later wait at once.
Look look(PaceClock::duration timeout)
{
    using std::chrono::milliseconds;
    // Whole milliseconds; rounding up never wakes before the deadline.
    const auto wait = std::chrono::ceil<milliseconds>(timeout).count();
    switch (WaitForSingleObject(keyboard, wait > 0 ? static_cast<DWORD>(wait) : 0)) {
    case WAIT_OBJECT_0:
        break;
    case WAIT_TIMEOUT:
        return Look::noKey;
    default:
        leaveKeyMode();  // the console has gone: play on without keys
        return Look::none;
    }
    DWORD events = 0;
    if (GetNumberOfConsoleInputEvents(keyboard, &events) == 0) {
        leaveKeyMode();
        return Look::none;
    }
    if (_kbhit() != 0) {
        return Look::key;
    }
    // None of the events counted before _kbhit looked was a key; any that
    // came since stay for the next look.
    INPUT_RECORD dropped[16];
    while (events > 0) {
        DWORD taken = 0;
        const DWORD batch = events < 16 ? events : 16;
        if (ReadConsoleInputW(keyboard, dropped, batch, &taken) == 0 || taken == 0) {
            break;
        }
        events -= taken;
    }
    return Look::noKey;
}

} // namespace

// ---- The console operations ----------------------------------------------------------

void clearScreen()
{
    switch (decideScreen()) {
    case Screen::sequences:
        // Home, erase the screen, and erase the scrollback too.
        std::cout << "\x1b[H\x1b[2J\x1b[3J";
        break;
    case Screen::consoleCalls:
        clearWithConsoleCalls();
        break;
    case Screen::notConsole:
    case Screen::undecided:
        break;
    }
}

void takeScreen() {}

void giveScreenBack() {}

void beginBoard()
{
    clearScreen();
}

void eraseToLineEnd() {}

void eraseBelow() {}

void beginRedraw()
{
    // Only where the console takes sequences: an older console is cleared
    // with its own calls, in the middle of the text, so its text must go out
    // as it comes.
    if (decideScreen() == Screen::sequences) {
        holdRedraw();
        std::cout << redrawStarts;
    }
}

void endRedraw()
{
    if (redrawHeld()) {
        // Sent at once, so that the board is on the screen before the game
        // waits or reads.
        std::cout << redrawEnds;
        drawn = true;
        sendHeldRedraw(writeToConsole);
    }
}

void takeStandardStreams()
{
    // The streams are left as the C runtime sets them up: standard input's
    // buffer already holds 4096 bytes, and play reads the console's key
    // events, not the text of lines typed at the menu.
}

void enterKeyMode(unsigned passes)
{
    startPacing(passes);
    // The console's keyboard itself, not standard input, which may be a file
    // or a pipe. The console's modes are left as they are: _getch reads one
    // key without echo and without Enter by itself.
    keyboard = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

void leaveKeyMode()
{
    if (keyboard != INVALID_HANDLE_VALUE) {
        // Keys typed during play must not reach the line read that follows.
        FlushConsoleInputBuffer(keyboard);
        CloseHandle(keyboard);
        keyboard = INVALID_HANDLE_VALUE;
    }
}

bool keyWaiting()
{
    return keyboard != INVALID_HANDLE_VALUE && pacedKeyTest(look, false);
}

int readKey()
{
    forgetLook();
    // A key that gives two codes (arrows, function keys) gives the second on
    // the next read.
    const int code = _getch();
    return code < 0 ? -1 : code & 0xff;
}
