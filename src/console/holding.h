// std::cout's buffers, the same on every platform: standard output buffered
// as the C library buffers it, and a redraw held back in memory, so that the
// screen gets each board in one piece. While a redraw is held, everything
// written to std::cout is kept, flushes included; when the redraw ends, it goes
// to the screen in a single write. Each terminal layer brings the one thing
// that differs, a write to its screen.
#pragma once

#include <cstddef>
#include <string>

// Writes up to `size` bytes to the screen and says how many it took, or zero
// or less when the screen takes nothing more.
using WriteToScreen = std::ptrdiff_t (*)(const char* bytes, std::size_t size);

// From here on std::cout keeps what is written to it. What was written before
// goes out first, so the order stays.
void holdRedraw();

// True from holdRedraw() until the held redraw is sent.
bool redrawHeld();

// Hands the held redraw to `write` in one call, more only when the screen
// takes less, and lets std::cout write through again. When the screen takes
// nothing more, std::cout fails, as it would had it written the text itself.
void sendHeldRedraw(WriteToScreen write);

// What the held redraw holds so far.
const std::string& heldRedraw();

// Throws the held redraw away unsent, and lets std::cout write through again.
void dropHeldRedraw();

// Writes all of `size` bytes to standard output; a failure ends the program.
using WriteAll = void (*)(const char* bytes, std::size_t size);

// Points std::cout at a buffer of its own, handed to `writeAll` whenever it
// fills or is flushed (std::cin's read of the menu choice flushes it first),
// and flushed at a normal exit. Once, before std::cout is first used.
void bufferStandardOutput(WriteAll writeAll);
