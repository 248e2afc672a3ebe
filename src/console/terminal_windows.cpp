// The terminal on Windows, through the console's own calls. Where the console
// takes virtual-terminal sequences, the screen core draws as on a POSIX
// terminal: on the alternate screen, each board drawn over the last in one
// write, the cursor hidden during play, and a message in the board's place
// while the window is too small for it. An older console is cleared with the
// console API. Keys come from the console keyboard with _kbhit and _getch, looked for
// at the pace the shared schedule sets, and every way out gives the console
// its screen and output mode back.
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
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/output_buffer.h"
#include "console/pacing.h"
#include "console/screen_core.h"

namespace {

// ---- The screen --------------------------------------------------------------------
//
// Decided when the game takes the screen, from what standard output is:
// - a console that takes virtual-terminal sequences (asked for, if it is not
//   already in that mode): the same bytes as on POSIX terminals;
// - an older console: the console API, which needs no bytes in the text;
// - no console at all (a file or a pipe): there is no screen to clear, so
//   the text is written as it is, with no control bytes in it.

HANDLE output = INVALID_HANDLE_VALUE;

// The output mode the console had, given back at exit and on Ctrl-C and
// Ctrl-Break, closing the window, logoff and shutdown. Read by the control
// handler, which runs on a thread of its own.
DWORD outputModeAtStart = 0;
std::atomic<bool> outputModeChanged{false};

// Whether the console shows the alternate screen is the screen core's
// `onAlternateScreen`, which the control handler, on a thread of its own,
// reads and clears in one step. Every way out waits for a screen under way
// to be written whole, end mark and all, so none is open when it leaves;
// only a write that fails may leave one open, and that way out ends it
// first when the write that failed was a redraw's.

// Held by every write of the main thread that goes to the console itself, and
// taken for good by the control handler: nothing the main thread writes can
// then reach the shell's screen after the handler has given it back.
SRWLOCK consoleWrites = SRWLOCK_INIT;

void giveOutputModeBack()
{
    if (outputModeChanged.exchange(false)) {
        SetConsoleMode(output, outputModeAtStart);
    }
}

// The output mode last: the sequences before it need the mode it takes away.
void restoreAtExit()
{
    giveScreenBack();
    giveOutputModeBack();
}

// Runs on its own thread while the main thread may be writing: once a write
// under way is done, it gives the shell its screen back, straight to the
// console, then lets the next handler (by default, the end of the process)
// take over.
BOOL WINAPI restoreOnControl(DWORD)
{
    AcquireSRWLockExclusive(&consoleWrites);
    if (onAlternateScreen.exchange(false)) {
        DWORD written = 0;
        WriteFile(output, leaveAlternate, sizeof leaveAlternate - 1, &written, nullptr);
    }
    giveOutputModeBack();
    return FALSE;
}

// A console can take the virtual-terminal mode and still print the sequences
// as text (wine's does); where the cursor ends up after a move tells. The
// cursor then goes back where the shell left it, for the alternate screen to
// keep. An older console is cleared right after, whatever the probe left on it.
bool sequencesTakeEffect()
{
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (GetConsoleScreenBufferInfo(output, &buffer) == 0) {
        return false;
    }
    std::cout.flush();
    const COORD shellCursor = buffer.dwCursorPosition;
    const SHORT top = buffer.srWindow.Top;
    SetConsoleCursorPosition(output, COORD{0, top});
    // To row 2, column 3 of the window: printed as text instead, it would
    // leave the cursor on the window's first row.
    constexpr char probe[] = "\x1b[2;3H";
    DWORD written = 0;
    WriteConsoleA(output, probe, sizeof probe - 1, &written, nullptr);
    const bool moved = GetConsoleScreenBufferInfo(output, &buffer) != 0 &&
                       buffer.dwCursorPosition.X == 2 && buffer.dwCursorPosition.Y == top + 1;
    SetConsoleCursorPosition(output, shellCursor);
    return moved;
}

// Whether the console, whose output mode is `mode`, takes virtual-terminal
// sequences: the mode is asked for, if it is not already on, and proved; a
// console that only prints them gets its mode back.
bool takeSequences(DWORD mode)
{
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        outputModeAtStart = mode;
        if (SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
            outputModeChanged = true;
        }
    }
    if (sequencesTakeEffect()) {
        return true;
    }
    giveOutputModeBack();
    return false;
}

// Blanks the whole screen buffer, the lines scrolled out of the window too,
// so that earlier boards cannot be scrolled back to.
void clearWithConsoleCalls()
{
    // Whatever the program wrote to std::cout comes before the clear.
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

// Standard output cannot be written (a full disk, a closed pipe): the game,
// whose screen is lost, ends at once. The console gets its screen and output
// mode back, if it still takes them, the reason goes to standard error, and
// the status is 1. Called with consoleWrites held, as every write of ours
// is: the control handler cannot give the screen back a second time meanwhile.
// Nothing more is flushed: it could only fail again.
[[noreturn]] void giveUpOnOutput(int error)
{
    leaveKeyMode();
    if (onAlternateScreen.exchange(false)) {
        const std::string text =
            redrawMarks == marksOpen ? std::string(redrawEnds) + leaveAlternate : std::string(leaveAlternate);
        DWORD written = 0;
        WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    giveOutputModeBack();
    const std::string message = writeErrorMessage(error);
    // Nowhere left to say it if this fails: the status alone tells.
    static_cast<void>(std::fwrite(message.data(), 1, message.size(), stderr));
    static_cast<void>(std::fflush(stderr));
    std::_Exit(1);
}

// Some or all of `bytes`, at least one, through the C runtime's own write,
// which ends each line with CR LF just as the stream did: the screen gets the
// same bytes as when the text is written as it comes. It adds the CRs in a
// buffer of about a kilobyte and writes that buffer whenever it fills; the
// largest screen, the last board with the game-over banner, is some 920 bytes
// with its CRs, so every screen still reaches the console in one write. A
// failure ends the program.
std::size_t writeToConsole(const char* bytes, std::size_t size)
{
    const int written = _write(_fileno(stdout), bytes, static_cast<unsigned>(size));
    if (written <= 0) {
        giveUpOnOutput(written < 0 ? errno : EIO);  // none taken, and nothing said of why
    }
    return static_cast<std::size_t>(written);
}

// Holds consoleWrites for the length of a write.
class ConsoleWrite {
public:
    ConsoleWrite() { AcquireSRWLockExclusive(&consoleWrites); }
    ~ConsoleWrite() { ReleaseSRWLockExclusive(&consoleWrites); }
    ConsoleWrite(const ConsoleWrite&) = delete;
    ConsoleWrite& operator=(const ConsoleWrite&) = delete;
};

// Some or all of a screen, or of the layer's own texts, in one write, which
// the control handler cannot cut into: the C runtime's write takes each
// screen whole in practice (see writeToConsole).
std::size_t writeScreen(const char* bytes, std::size_t size)
{
    const ConsoleWrite writing;
    return writeToConsole(bytes, size);
}

// Standard output's buffer, written out through writeScreen, so that a write
// that fails ends the program, as the C runtime's stream would not.
void writeOutput(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const std::size_t written = writeScreen(bytes, size);
        bytes += written;
        size -= written;
    }
}

// ---- The window ------------------------------------------------------------------

// The console window's size, not its screen buffer's, which is often far
// longer than the window; 0 x 0 when it cannot be known. The console tells
// nothing of a resize unless asked to, so the screen core measures it for
// every board.
ScreenSize measureWindow()
{
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (GetConsoleScreenBufferInfo(output, &buffer) == 0) {
        return {};
    }
    return {buffer.srWindow.Right - buffer.srWindow.Left + 1,
            buffer.srWindow.Bottom - buffer.srWindow.Top + 1};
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
        return Look::unknown;
    }
    DWORD events = 0;
    if (GetNumberOfConsoleInputEvents(keyboard, &events) == 0) {
        leaveKeyMode();
        return Look::unknown;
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

// The wait while the game is held for room, a tenth of a second at most:
// keys that come are dropped as they come. The console tells nothing of a
// resize unless asked to, so the window is measured again after each wait,
// and a new size draws the screen again. Says false once the console has
// gone.
bool waitWhileHeld()
{
    switch (WaitForSingleObject(keyboard, 100)) {
    case WAIT_OBJECT_0:
        FlushConsoleInputBuffer(keyboard);
        break;
    case WAIT_TIMEOUT:
        break;
    default:
        leaveKeyMode();  // the console has gone: play on without keys
        return false;
    }
    if (measureScreen()) {
        drawScreenAgain();
    }
    return true;
}

void dropTypedKeys()
{
    if (keyboard != INVALID_HANDLE_VALUE) {
        FlushConsoleInputBuffer(keyboard);
    }
}

} // namespace

// ---- The console operations ----------------------------------------------------------

void takeScreen()
{
    ScreenPort port;
    port.writeSome = writeScreen;
    port.measure = measureWindow;
    port.dropTypedKeys = dropTypedKeys;
    port.toldOfResizes = false;
    port.clearByCalls = clearWithConsoleCalls;
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || GetConsoleMode(output, &mode) == 0) {
        port.output = Output::textOnly;
        useScreen(port);
        return;
    }
    // Registered before any change, so that no way out can miss it.
    // NOLINTNEXTLINE(cert-err33-c): 32 registrations always succeed, far more than are made
    std::atexit(restoreAtExit);
    SetConsoleCtrlHandler(restoreOnControl, TRUE);
    port.output = takeSequences(mode) ? Output::sequences : Output::clearsByCalls;
    useScreen(port);
    if (port.output == Output::sequences) {
        takeAlternateScreen();
    }
}

void takeStandardStreams()
{
    // Standard input is left as the C runtime sets it up: its buffer already
    // holds 4096 bytes, and play reads the console's key events, not the text
    // of lines typed at the menu. Standard output gets a buffer of ours, whose
    // writes are checked.
    bufferStandardOutput(writeOutput);
}

void enterKeyMode(unsigned passes, std::chrono::nanoseconds period)
{
    startPacing(passes, period);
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
    // While the board does not fit, the game is held here, before the key and
    // the gravity step of its pass; after a hold, the schedule starts again
    // from now.
    const bool held = keyboard != INVALID_HANDLE_VALUE && holdWhileTooSmall(waitWhileHeld);
    return keyboard != INVALID_HANDLE_VALUE && pacedKeyTest(look, held);
}

int readKey()
{
    forgetLook();
    // A key that gives two codes (arrows, function keys) gives the second on
    // the next read.
    const int code = _getch();
    return code < 0 ? -1 : code & 0xff;
}
