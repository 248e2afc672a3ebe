// Preloaded into the real program (LD_PRELOAD), this holds the program still
// in the instant after it has switched the terminal to the alternate screen:
// the write that carries the switch is the real one, and then the program
// waits until a signal comes, so that a test can send one at the moment a
// terminal is first left on the alternate screen. A program that holds off
// signals while it writes finds it waiting once the write returns; one that
// does not takes it here. Every other write is the real one, with no pause.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <cstddef>
#include <string_view>

#include "support/screens/game_texts.h"

namespace {

using giravo_test::enterAlternateScreen;

bool aSignalWaits()
{
    sigset_t waiting;
    sigemptyset(&waiting);
    sigpending(&waiting);
    for (int signo = 1; signo < 32; ++signo) {
        if (sigismember(&waiting, signo) == 1) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t size)
{
    using WriteCall = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    const ssize_t written = real(descriptor, bytes, size);
    const std::size_t taken = written > 0 ? static_cast<std::size_t>(written) : 0;
    const std::string_view text(static_cast<const char*>(bytes), taken);
    if (text.find(enterAlternateScreen) != std::string_view::npos) {
        while (!aSignalWaits()) {
            const struct timespec aWhile {0, 1000000};
            if (nanosleep(&aWhile, nullptr) != 0) {
                break;  // a signal came, and was let in here
            }
        }
    }
    return written;
}
