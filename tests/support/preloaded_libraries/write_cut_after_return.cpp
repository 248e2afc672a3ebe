// Preloaded into the real program (LD_PRELOAD), this makes a board's write
// stop right after the "\r" of a line end, between it and its "\n", where
// Linux's terminals never cut a write: a write that starts a held redraw and
// holds at least ten "\r" takes its bytes up to the tenth, that "\r"
// included, and says so, as a write cut short does. Every other write, the
// rest of that redraw among them, is the real one.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "support/screens/game_texts.h"

namespace {

using giravo_test::redrawStarts;
constexpr int returnsTaken = 10;

} // namespace

extern "C" ssize_t write(int descriptor, const void* bytes, size_t size)
{
    using WriteCall = ssize_t (*)(int, const void*, size_t);
    static const auto real = reinterpret_cast<WriteCall>(dlsym(RTLD_NEXT, "write"));
    const auto* text = static_cast<const char*>(bytes);
    constexpr std::size_t markSize = redrawStarts.size();
    if (size > markSize && std::memcmp(text, redrawStarts.data(), markSize) == 0) {
        int returns = 0;
        for (std::size_t at = 0; at < size; ++at) {
            if (text[at] == '\r' && ++returns == returnsTaken) {
                return real(descriptor, bytes, at + 1);
            }
        }
    }
    return real(descriptor, bytes, size);
}
