// The system calls on file descriptors that the harness makes everywhere: a
// failed call thrown as an error, a descriptor closed once, bytes written whole,
// a terminal opened like a pipe.
#pragma once

#include <string_view>

namespace giravo_test {

// Throws the error that errno names, for the call `what`.
[[noreturn]] void fail(const char* what);

// Closes the descriptor if it is open, and marks it closed.
void closeIfOpen(int& descriptor);

// Writes all of `bytes`, however many calls it takes.
void writeAll(int descriptor, std::string_view bytes);

// A new terminal, with a new terminal's settings, as a pair like a pipe's:
// [0] its master, read as a pipe's reading end, and [1] the terminal itself.
// Both are closed at exec.
void openAnotherTerminal(int (&ends)[2]);

} // namespace giravo_test
