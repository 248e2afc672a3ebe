// A console that takes virtual-terminal sequences, standing in for Windows'
// own: wine's console prints them as text, so the game is built here with the
// console calls of its Windows console layer swapped for the ones below, and
// played with no console at all. Standard output, a pipe, is the screen: it
// gets the bytes such a console is sent, and, in braces, what the layer
// changes through calls: {mode N} when it sets the output mode, {cursor X,Y}
// when it puts the cursor somewhere.
//
// The player, scripted:
// - the window is 80 x 25, scrolled to row 10 of a longer screen buffer, with
//   the shell's cursor at column 4, row 17;
// - once the first board is up, the window is made 40 x 15, too small for the
//   board; it is made 50 x 20, still too small, after half a second, and
//   80 x 25 again after another, and keys are typed meanwhile (aaaa, then dd);
// - once the board is back, one gravity step goes by without a key, then s is
//   typed again and again until the game is over.
// Built with CTRL_C, Ctrl-C is typed instead while the second board is being
// written.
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
#include <cwchar>
#include <iostream>
#include <string>
#include <string_view>

namespace fake {

// ---- The console's state ---------------------------------------------------------------

constexpr SHORT windowTop = 10;
constexpr SHORT bufferRows = 300;
int windowColumns = 80;
int windowRows = 25;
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

// The layer's writes so far: boards, messages and the game-over screen.
int writes = 0;
// The waits for a key seen while the game is held for room; -1 before the
// game is held, and after the window has room again.
int heldWaits = -1;
// The write that drew the board again, once the window has room; 0 before.
int boardBack = 0;
bool keysFlow = false;

DWORD WINAPI typeCtrlC(LPVOID)
{
    // The system's own handler, after ours, ends the process.
    if (controlHandler == nullptr || controlHandler(CTRL_C_EVENT) == FALSE) {
        ExitProcess(STATUS_CONTROL_C_EXIT);
    }
    return 0;
}

void beforeWrite(std::string_view text)
{
    ++writes;
#ifdef CTRL_C
    if (writes == 2) {
        CloseHandle(CreateThread(nullptr, 0, typeCtrlC, nullptr, 0, nullptr));
        Sleep(200);  // the handler comes while the board is on its way
    }
    static_cast<void>(text);
#else
    if (writes == 1) {
        windowColumns = 40;
        windowRows = 15;
    }
    if (heldWaits == -1 && boardBack == 0 && text.find("Terminal: ") != std::string_view::npos) {
        heldWaits = 0;
        typed += "aaaa";
    }
    if (boardBack != 0 && writes == boardBack + 1) {
        keysFlow = true;  // the gravity step after the board came back is drawn
    }
#endif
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
        windowColumns = 80;
        windowRows = 25;
        heldWaits = -1;
        boardBack = writes + 1;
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
    beforeWrite(std::string_view(static_cast<const char*>(bytes), size));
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
