// std::cout's buffer, the same on every platform: standard output buffered
// as the C library buffers it, with every write checked. The screens do not
// go through it: they are sent whole by the screen core. What does is the
// help and the version. Each terminal layer brings the one thing that
// differs, a write to its output.
#pragma once

#include <cstddef>
#include <string>

// Writes all of `size` bytes to standard output; a failure ends the program.
using WriteAll = void (*)(const char* bytes, std::size_t size);

// Points std::cout at a buffer of its own, handed to `writeAll` whenever it
// fills or is flushed, and flushed at a normal exit. Once, before std::cout
// is first used.
void bufferStandardOutput(WriteAll writeAll);

// What standard error says, in the usual form, when standard output cannot
// be written: "giravo: write error: " and the reason, on a line of its own.
std::string writeErrorMessage(int error);
