// The system calls on file descriptors that the harness makes everywhere: a
// failed call thrown as an error, a descriptor closed once, bytes written whole.
#pragma once

#include <string_view>

namespace giravo_test {

// Throws the error that errno names, for the call `what`.
[[noreturn]] void fail(const char* what);

// Closes the descriptor if it is open, and marks it closed.
void closeIfOpen(int& descriptor);

// Writes all of `bytes`, however many calls it takes.
void writeAll(int descriptor, std::string_view bytes);

} // namespace giravo_test
