// The terminal on Windows, through the console's own calls. Where the console
// takes virtual-terminal sequences, the game plays as on a POSIX terminal: on
// the alternate screen, each board drawn over the last in one write, the
// cursor hidden during play, and a message in the board's place while the
// window is too small for it. An older console is cleared with the console
// API. Keys come from the console keyboard with _kbhit and _getch, looked for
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
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/holding.h"
#include "console/pacing.h"

namespace {

// ---- The screen --------------------------------------------------------------------
//
// Decided when the game takes the screen, from what standard output is:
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
// left holding a redraw back would show nothing more. Every way out waits
// for a redraw under way to be written whole, end mark and all, so none is
// open when it leaves; only a write that fails may leave one open, and that
// way out, once the first redraw has been sent, ends it.
std::atomic<bool> drawn{false};
constexpr char redrawStarts[] = "\x1b[?2026h";
constexpr char redrawEnds[] = "\x1b[?2026l";

// The alternate screen (DEC private mode 1049, which also keeps the cursor's
// place on the shell's screen and puts it back), and the cursor, shown again
// whenever the shell gets the console back; after a write that failed, a
// redraw's end goes first. Set while the console shows the alternate screen;
// cleared by whoever leaves it, the main thread or the control handler, so
// that it is left once.
constexpr char enterAlternate[] = "\x1b[?1049h";
constexpr char leaveAlternate[] = "\x1b[?25h\x1b[?1049l";
constexpr char endAndLeave[] = "\x1b[?2026l\x1b[?25h\x1b[?1049l";
std::atomic<bool> onAlternateScreen{false};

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
        const std::string_view text = drawn ? endAndLeave : leaveAlternate;
        DWORD written = 0;
        WriteFile(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
    giveOutputModeBack();
    const std::string message = std::string("giravo: write error: ") + std::strerror(error) + "\n";
    // Nowhere left to say it if this fails: the status alone tells.
    static_cast<void>(std::fwrite(message.data(), 1, message.size(), stderr));
    static_cast<void>(std::fflush(stderr));
    std::_Exit(1);
}

// Some or all of `bytes`, through the C runtime's own write, which ends each
// line with CR LF just as the stream did: the screen gets the same bytes as
// when the text is written as it comes. It adds the CRs in a buffer of about
// a kilobyte and writes that buffer whenever it fills; the largest redraw, the
// last board with the game-over screen, is some 920 bytes with its CRs, so
// every redraw still reaches the console in one write. A failure ends the
// program.
std::ptrdiff_t writeToConsole(const char* bytes, std::size_t size)
{
    const int written = _write(_fileno(stdout), bytes, static_cast<unsigned>(size));
    if (written <= 0) {
        giveUpOnOutput(written < 0 ? errno : EIO);  // none taken, and nothing said of why
    }
    return written;
}

// Holds consoleWrites for the length of a write.
class ConsoleWrite {
public:
    ConsoleWrite() { AcquireSRWLockExclusive(&consoleWrites); }
    ~ConsoleWrite() { ReleaseSRWLockExclusive(&consoleWrites); }
    ConsoleWrite(const ConsoleWrite&) = delete;
    ConsoleWrite& operator=(const ConsoleWrite&) = delete;
};

// The held redraw, and the layer's own texts: each in one write where the
// console takes it whole, and none cut into by the control handler.
void sendHeld()
{
    const ConsoleWrite writing;
    sendHeldRedraw(writeToConsole);
}

void writeWhole(std::string_view text)
{
    const ConsoleWrite writing;
    for (std::size_t sent = 0; sent < text.size();) {
        sent += static_cast<std::size_t>(writeToConsole(text.data() + sent, text.size() - sent));
    }
}

// Standard output's buffer, written out through writeWhole, so that a write
// that fails ends the program, as the C runtime's stream would not.
void writeOutput(const char* bytes, std::size_t size)
{
    writeWhole(std::string_view(bytes, size));
}

// ---- The board's room ------------------------------------------------------------------
//
// Only where the console takes sequences: an older console plays as it always
// has, at any size.

// The room the board and its help line take: 21 rows, an empty line and the
// help line, and the help line's 63 columns. The cursor needs no column of its
// own: after the last character it stays on it, with a wrap pending.
constexpr int rowsNeeded = 23;
constexpr int columnsNeeded = 63;
// After the help line, what lies below it erased, as on POSIX: from the
// cursor on where the window is wider than the help line; in a window just as
// wide, where that would take the help line's last character, from the start
// of the row below (row 24, rowsNeeded + 1, moved to absolutely, which never
// scrolls), and nothing where the window has no row below.
constexpr std::string_view eraseFromTheCursor = "\x1b[J";
constexpr std::string_view eraseFromTheNextRow = "\x1b[24H\x1b[J";

struct Window {
    int columns = 0;
    int rows = 0;
    bool operator==(const Window&) const = default;
};

// Set by beginBoard, cleared by clearScreen: whether the current screen is a
// board, which must fit in the window.
bool boardShown = false;
// Set when a board's help line has been written and what lies below it is
// yet to be erased: the redraw's end erases it for the window it has measured
// then, or the clear of the banner that follows the last board, at once.
bool helpLineWritten = false;
// Whether the console shows a board as the game sent it, over which the next
// one need erase nothing its help line's tabs skip: set as a board goes out,
// cleared by every other screen.
bool boardOnScreen = false;
// The window's size when the last board was asked for.
Window shownWindow;

// The console window's size, not its screen buffer's, which is often far
// longer than the window; 0 x 0 when it cannot be known.
Window measureWindow()
{
    CONSOLE_SCREEN_BUFFER_INFO buffer;
    if (GetConsoleScreenBufferInfo(output, &buffer) == 0) {
        return {};
    }
    return {buffer.srWindow.Right - buffer.srWindow.Left + 1,
            buffer.srWindow.Bottom - buffer.srWindow.Top + 1};
}

// A size that cannot be known is no reason to stop play.
bool boardFits(Window window)
{
    const bool known = window.columns > 0 || window.rows > 0;
    return !known || (window.columns >= columnsNeeded && window.rows >= rowsNeeded);
}

// What lies below the help line, erased as `window` calls for, once the help
// line has been written (a size not known, as in a wider window).
void eraseBelowTheHelpLineNow(Window window)
{
    if (!helpLineWritten) {
        return;
    }
    helpLineWritten = false;
    if (window.columns != columnsNeeded) {
        std::cout << eraseFromTheCursor;
    } else if (window.rows > rowsNeeded) {
        std::cout << eraseFromTheNextRow;
    }
}

// In the board's place while the window is too small for it: what it has
// and what the board needs, columns by rows, in two lines short enough to be
// read whole at 20 columns by 5 rows.
std::string tooSmallMessage(Window window)
{
    return std::string(redrawStarts) + "\x1b[?25l\x1b[H\x1b[2J" + "Terminal: " +
           std::to_string(window.columns) + "x" + std::to_string(window.rows) + "\nNeeds: " +
           std::to_string(columnsNeeded) + "x" + std::to_string(rowsNeeded) + redrawEnds;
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

// While the board does not fit in the window, the game is held here, before
// the key and the gravity step of its pass, with the message in the board's
// place. The console tells nothing of a resize unless asked to, so the window
// is measured again every tenth of a second; keys typed meanwhile are dropped
// as they come. Once the board fits, it is drawn at once, over the message.
// Says whether the game was held.
bool holdWhileTooSmall()
{
    bool held = false;
    while (boardShown && !boardFits(shownWindow) && keyboard != INVALID_HANDLE_VALUE) {
        held = true;
        switch (WaitForSingleObject(keyboard, 100)) {
        case WAIT_OBJECT_0:
            FlushConsoleInputBuffer(keyboard);
            break;
        case WAIT_TIMEOUT:
            break;
        default:
            leaveKeyMode();  // the console has gone: play on without keys
            return held;
        }
        const Window window = measureWindow();
        if (window == shownWindow) {
            continue;
        }
        if (boardFits(window)) {
            display();  // measures the window again itself
        } else {
            shownWindow = window;
            writeWhole(tooSmallMessage(window));
        }
    }
    if (held) {
        FlushConsoleInputBuffer(keyboard);  // nothing typed while held is acted on
    }
    return held;
}

} // namespace

// ---- The console operations ----------------------------------------------------------

void takeScreen()
{
    if (decideScreen() == Screen::sequences) {
        // Marked before the bytes go: a leave too many does no harm.
        onAlternateScreen = true;
        std::cout << enterAlternate;
    }
}

void giveScreenBack()
{
    std::cout.flush();  // the game's last screen is written before it is left
    if (onAlternateScreen.exchange(false)) {
        writeWhole(leaveAlternate);
    }
}

void clearScreen()
{
    // The last board, cleared for the banner, is written whole all the same,
    // for the window the board before it was drawn in.
    eraseBelowTheHelpLineNow(shownWindow);
    boardShown = false;
    boardOnScreen = false;
    switch (decideScreen()) {
    case Screen::sequences:
        // Home and erase the screen. The alternate screen has no scrollback
        // to erase. The cursor is shown: every cleared screen waits for an
        // answer.
        std::cout << "\x1b[H\x1b[2J\x1b[?25h";
        break;
    case Screen::consoleCalls:
        clearWithConsoleCalls();
        break;
    case Screen::notConsole:
    case Screen::undecided:
        break;
    }
}

void beginBoard()
{
    if (decideScreen() == Screen::sequences) {
        // No erase: the board is drawn over the last one, with the cursor
        // hidden, and each line erases what an earlier screen left.
        boardShown = true;
        std::cout << "\x1b[?25l\x1b[H";
    } else {
        clearScreen();
    }
}

void eraseToLineEnd()
{
    if (decideScreen() == Screen::sequences) {
        std::cout << "\x1b[K";
    }
}

void eraseUnderTheWell()
{
    if (boardOnScreen) {
        eraseToLineEnd();
    } else if (decideScreen() == Screen::sequences) {
        std::cout << eraseFromTheCursor;
    }
}

void eraseBelowTheHelpLine()
{
    helpLineWritten = decideScreen() == Screen::sequences;
}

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
    if (!redrawHeld()) {
        return;
    }
    // The window measured before the board goes out at a size that may not
    // hold it, and before what lies below its help line is erased as that
    // size calls for.
    if (boardShown) {
        shownWindow = measureWindow();
    }
    eraseBelowTheHelpLineNow(shownWindow);
    // Sent at once, so that the screen is up before the game waits or reads.
    std::cout << redrawEnds;
    drawn = true;
    if (boardShown && !boardFits(shownWindow)) {
        dropHeldRedraw();
        boardOnScreen = false;
        writeWhole(tooSmallMessage(shownWindow));
        return;
    }
    boardOnScreen = boardShown;
    sendHeld();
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
    // After a hold, the schedule starts again from now.
    const bool held = holdWhileTooSmall();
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
