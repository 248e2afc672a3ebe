// A console that takes virtual-terminal sequences, standing in for Windows'
// own: wine's console prints them as text, so the game is built here with the
// console calls of its Windows console layer swapped for the ones below, and
// played with no console at all. Standard output, a pipe, is the screen: it
// gets the bytes such a console is sent, and, in braces, what the layer
// changes through calls: {mode N} when it sets the output mode, {cursor X,Y}
// when it puts the cursor somewhere.
//
// The player, scripted:
// - the window is 80 x 25 (or WINDOW_COLUMNS x WINDOW_ROWS, where the build
//   defines them), scrolled to row 10 of a longer screen buffer, with the
//   shell's cursor at column 4, row 17;
// - once the first board is up, the window is made 40 x 15, too small for the
//   board; it is made 50 x 20, still too small, after half a second, and its
//   first size again after another, and keys are typed meanwhile (aaaa, then
//   dd, then a as the window is measured at its first size again);
// - once the board is back, one gravity step goes by without a key, then s is
//   typed again and again until the game is over.
// Built with CTRL_C, Ctrl-C is typed instead while the second board is being
// written. Built with WRITE_FAILS, the write of the second board fails, as on
// a full disk, and so does every write after it.
// Built with BRIEF_HOLD, the window is made 40 x 15 once the first board is
// up, as above, but only for a moment: it has its first size again 0.3 s
// after the message went out, shorter than a gravity period. No key is typed,
// and Ctrl-C is typed as the second board after the message is written. Each
// redraw is then shown after {at N}, the time it went out, in microseconds
// from the stand-in's start on the clock the game paces itself by.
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
#include <cwchar>
#include <iostream>
#include <string>
#include <string_view>

#include "support/screens/game_texts.h"

namespace fake {

// ---- The console's state ---------------------------------------------------------------

#ifndef WINDOW_COLUMNS
#define WINDOW_COLUMNS (giravo_test::usualColumns)
#endif
#ifndef WINDOW_ROWS
#define WINDOW_ROWS 25
#endif
constexpr SHORT windowTop = 10;
constexpr SHORT bufferRows = 300;
int windowColumns = WINDOW_COLUMNS;
int windowRows = WINDOW_ROWS;
COORD cursor{4, 17};
DWORD outputMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
PHANDLER_ROUTINE controlHandler = nullptr;

// The console's keyboard, as CONIN$ opens it: keys typed and not yet read.
const HANDLE keyboard = reinterpret_cast<HANDLE>(0x6b6b);
std::string typed;
// Set when a wait has answered that keys are there, until one is read or all
// are dropped: the console would answer every wait at once meanwhile.
bool keysAnswered = false;

// Straight to standard output, past the stream, as the console shows it.
void show(std::string_view text)
{
    static_cast<void>(::_write(1, text.data(), static_cast<unsigned>(text.size())));
}

// ---- The player ------------------------------------------------------------------------

// The layer's redraws written so far: boards, messages and the game-over
// screen.
int writes = 0;
// The waits for a key seen while the game is held for room; -1 before the
// game is held, and after the window has room again.
int heldWaits = -1;
// The write that drew the board again, once the window has room; 0 before.
int boardBack = 0;
bool keysFlow = false;
// Set as the window gets its first size back: a key is typed as the game
// next measures it, after the hold's last wait.
bool typeAsMeasured = false;
// Whether the last redraw was the message of a window too small, and the
// waits for a key seen with it up after the window got its first size back.
bool messageShown = false;
int waitsForTheBoard = 0;
#ifdef BRIEF_HOLD
using Clock = std::chrono::steady_clock;
const Clock::time_point started = Clock::now();
// When the message went out, while the window is too small; the boards
// written since it went out.
Clock::time_point messageAt{};
int boardsAfterTheMessage = -1;
#endif

DWORD WINAPI typeCtrlC(LPVOID)
{
    // The system's own handler, after ours, ends the process.
    if (controlHandler == nullptr || controlHandler(CTRL_C_EVENT) == FALSE) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return 0;
}

// Says whether the write goes through.
bool beforeWrite(std::string_view text)
{
    if (!text.starts_with(giravo_test::redrawStarts)) {
        return true;  // not a redraw: the title, the way out
    }
    ++writes;
    messageShown = text.find(giravo_test::tooSmallFirstWords) != std::string_view::npos;
#ifdef CTRL_C
    if (writes == 2) {
        CloseHandle(CreateThread(nullptr, 0, typeCtrlC, nullptr, 0, nullptr));
        Sleep(200);  // the handler comes while the board is on its way
    }
    static_cast<void>(text);
#elif defined(WRITE_FAILS)
    static_cast<void>(text);
    static bool failing = false;
    failing = failing || writes == 2;
    if (failing) {
        errno = ENOSPC;
        return false;
    }
#elif defined(BRIEF_HOLD)
    const auto now = Clock::now();
    show("{at " +
         std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now - started).count()) +
         "}");
    if (writes == 1) {
        windowColumns = 40;
        windowRows = 15;
    }
    if (messageShown) {
        messageAt = now;
        boardsAfterTheMessage = 0;
    } else if (boardsAfterTheMessage >= 0 && ++boardsAfterTheMessage == 2) {
        CloseHandle(CreateThread(nullptr, 0, typeCtrlC, nullptr, 0, nullptr));
    }
#else
    if (writes == 1) {
        windowColumns = 40;
        windowRows = 15;
    }
    if (heldWaits == -1 && boardBack == 0 && text.find(giravo_test::tooSmallFirstWords) != std::string_view::npos) {
        heldWaits = 0;
        typed += "aaaa";
    }
    if (boardBack != 0 && writes == boardBack + 1) {
        keysFlow = true;  // the gravity step after the board came back is drawn
    }
#endif
    return true;
}

void onHeldWait()
{
    switch (++heldWaits) {
    case 5:
        windowColumns = 50;
        windowRows = 20;
        break;
    case 10:
        typed += "dd";
        break;
    case 15:
        windowColumns = WINDOW_COLUMNS;
        windowRows = WINDOW_ROWS;
        heldWaits = -1;
        boardBack = writes + 1;
        typeAsMeasured = true;
        break;
    default:
        break;
    }
}

// ---- The calls -------------------------------------------------------------------------

BOOL WINAPI getConsoleMode(HANDLE, LPDWORD mode)
{
    *mode = outputMode;
    return TRUE;
}

BOOL WINAPI setConsoleMode(HANDLE, DWORD mode)
{
    outputMode = mode;
    show("{mode " + std::to_string(mode) + "}");
    return TRUE;
}

BOOL WINAPI getConsoleScreenBufferInfo(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO info)
{
    if (typeAsMeasured) {
        typeAsMeasured = false;
        typed += 'a';
    }
#ifdef BRIEF_HOLD
    if (messageAt != Clock::time_point{} && Clock::now() - messageAt >= std::chrono::milliseconds(300)) {
        messageAt = {};
        windowColumns = WINDOW_COLUMNS;
        windowRows = WINDOW_ROWS;
    }
#endif
    *info = {};
    info->dwSize = {static_cast<SHORT>(windowColumns), bufferRows};
    info->dwCursorPosition = cursor;
    info->wAttributes = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
    info->srWindow = {0, windowTop, static_cast<SHORT>(windowColumns - 1),
                      static_cast<SHORT>(windowTop + windowRows - 1)};
    info->dwMaximumWindowSize = {static_cast<SHORT>(windowColumns), static_cast<SHORT>(windowRows)};
    return TRUE;
}

BOOL WINAPI setConsoleCursorPosition(HANDLE, COORD place)
{
    cursor = place;
    show("{cursor " + std::to_string(place.X) + "," + std::to_string(place.Y) + "}");
    return TRUE;
}

// Shown, and a cursor move (ESC [ row ; column H, counted from 1 at the
// window's top-left corner) taken.
BOOL WINAPI writeConsoleA(HANDLE, const VOID* bytes, DWORD size, LPDWORD written, LPVOID)
{
    const std::string text(static_cast<const char*>(bytes), size);
    int row = 0;
    int column = 0;
    char end = 0;
    if (std::sscanf(text.c_str(), "\x1b[%d;%d%c", &row, &column, &end) == 3 && end == 'H') {
        cursor = {static_cast<SHORT>(column - 1), static_cast<SHORT>(windowTop + row - 1)};
    }
    show(text);
    *written = size;
    return TRUE;
}

BOOL WINAPI setConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (add != FALSE) {
        controlHandler = handler;
    }
    return TRUE;
}

int write(int descriptor, const void* bytes, unsigned size)
{
    if (!beforeWrite(std::string_view(static_cast<const char*>(bytes), size))) {
        return -1;
    }
    return ::_write(descriptor, bytes, size);
}

HANDLE WINAPI createFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD creation, DWORD flags, HANDLE model)
{
    if (std::wcscmp(name, L"CONIN$") == 0) {
        return keyboard;
    }
    return ::CreateFileW(name, access, share, security, creation, flags, model);
}

BOOL WINAPI closeHandle(HANDLE handle)
{
    return handle == keyboard ? TRUE : ::CloseHandle(handle);
}

DWORD WINAPI waitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (handle != keyboard) {
        return ::WaitForSingleObject(handle, milliseconds);
    }
    if (heldWaits >= 0) {
        onHeldWait();
    }
    // The window has its first size back, and the board is due at once: a
    // game that still shows the message a second later never ends, so it is
    // ended here.
    if (boardBack != 0 && messageShown && ++waitsForTheBoard > 10) {
        show("{still held at the window's first size}");
        ExitProcess(3);
    }
    if (keysFlow && typed.empty()) {
        typed += 's';
    }
    if (!typed.empty()) {
        if (keysAnswered) {
            show("{waited again for keys neither read nor dropped}");
        }
        keysAnswered = true;
        return WAIT_OBJECT_0;
    }
    Sleep(milliseconds);
    return WAIT_TIMEOUT;
}

BOOL WINAPI getNumberOfConsoleInputEvents(HANDLE, LPDWORD events)
{
    *events = static_cast<DWORD>(typed.size());
    return TRUE;
}

BOOL WINAPI readConsoleInputW(HANDLE, PINPUT_RECORD, DWORD, LPDWORD taken)
{
    *taken = 0;  // every event is a key
    return TRUE;
}

BOOL WINAPI flushConsoleInputBuffer(HANDLE)
{
    typed.clear();
    keysAnswered = false;
    return TRUE;
}

int kbhit()
{
    return typed.empty() ? 0 : 1;
}

int getch()
{
    if (typed.empty()) {
        return -1;
    }
    const int key = static_cast<unsigned char>(typed.front());
    typed.erase(0, 1);
    keysAnswered = false;
    return key;
}

// A console takes each write at once: the C runtime keeps no buffer for it.
const bool unbuffered = std::setvbuf(stdout, nullptr, _IONBF, 0) == 0;

} // namespace fake

#define GetConsoleMode fake::getConsoleMode
#define SetConsoleMode fake::setConsoleMode
#define GetConsoleScreenBufferInfo fake::getConsoleScreenBufferInfo
#define SetConsoleCursorPosition fake::setConsoleCursorPosition
#define WriteConsoleA fake::writeConsoleA
#define SetConsoleCtrlHandler fake::setConsoleCtrlHandler
#define _write fake::write
#define CreateFileW fake::createFileW
#define CloseHandle fake::closeHandle
#define WaitForSingleObject fake::waitForSingleObject
#define GetNumberOfConsoleInputEvents fake::getNumberOfConsoleInputEvents
#define ReadConsoleInputW fake::readConsoleInputW
#define FlushConsoleInputBuffer fake::flushConsoleInputBuffer
#define _kbhit fake::kbhit
#define _getch fake::getch

#include "console/terminal_windows.cpp"
