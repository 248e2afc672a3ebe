// Preloaded into the real program (LD_PRELOAD), this sends the program a
// signal right before, or right after, a redraw goes out: the first write()
// that starts a held redraw (ESC [ ? 2026 h) sends the signal numbered in
// GIRAVO_SIGNAL_AT_THE_REDRAW to the program's own process first, then writes
// it; built with SIGNAL_AFTER_THE_WRITE, once it has written it. It does so
// once; every write() is the real one.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support/screens/game_texts.h"

namespace {

using giravo_test::redrawStarts;

#ifdef SIGNAL_AFTER_THE_WRITE
constexpr bool afterTheWrite = true;
#else
constexpr bool afterTheWrite = false;
#endif

} // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t size)
{
    using WriteCall = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    static bool signalled = false;
    constexpr size_t markSize = redrawStarts.size();
    const char* chosen = std::getenv("GIRAVO_SIGNAL_AT_THE_REDRAW");
    const bool now = !signalled && chosen != nullptr && size >= markSize &&
                     std::memcmp(bytes, redrawStarts.data(), markSize) == 0;
    if (now) {
        signalled = true;
    }
    if (now && !afterTheWrite) {
        kill(getpid(), std::atoi(chosen));
    }
    const ssize_t written = real(descriptor, bytes, size);
    if (now && afterTheWrite) {
        kill(getpid(), std::atoi(chosen));
    }
    return written;
}
