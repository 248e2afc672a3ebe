// Preloaded into the real program (LD_PRELOAD), this tcdrain() waits as one
// does for a terminal whose reader has not taken what it was sent yet, where
// a signal key can still throw it away: until a signal comes, then as the
// real one. Linux's pseudo-terminals hand what is written to their reader at
// once, and their tcdrain() returns at once; a serial line's, or a
// pseudo-terminal's on the BSDs and macOS, waits until the bytes are gone.
#include <dlfcn.h>
#include <unistd.h>

extern "C" int tcdrain(int descriptor)
{
    using DrainCall = int (*)(int);
    static const auto real = reinterpret_cast<DrainCall>(dlsym(RTLD_NEXT, "tcdrain"));
    pause();
    return real(descriptor);
}
