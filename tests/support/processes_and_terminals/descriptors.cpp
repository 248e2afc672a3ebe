/*
 * Turns failed system calls into std::system_error exceptions carrying errno, and records a closed
 * descriptor as -1 so that closing it again does nothing.
 */
#include "support/processes_and_terminals/descriptors.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace giravo_test {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void closeIfOpen(int& descriptor)
{
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

void writeAll(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write");
        }
        // A write may take only part: if 4 of 10 bytes went, the next turn offers the remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void openAnotherTerminal(int (&ends)[2])
{
    if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) {
        fail("openpty");
    }
    // openpty() takes no close-on-exec flag, so it is set afterwards.
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

} // namespace giravo_test
