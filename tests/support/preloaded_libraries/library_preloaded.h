// The program with a library preloaded.
#pragma once

#include <cstdlib>

namespace giravo_test {

// While it lives, every program the sessions start has `library` preloaded
// (LD_PRELOAD): a stand-in for a call that answers as another system's does,
// or that fails as a fault would. The test itself keeps its own calls.
class LibraryPreloaded {
public:
    explicit LibraryPreloaded(const char* library) { setenv("LD_PRELOAD", library, 1); }
    ~LibraryPreloaded() { unsetenv("LD_PRELOAD"); }
    LibraryPreloaded(const LibraryPreloaded&) = delete;
    LibraryPreloaded& operator=(const LibraryPreloaded&) = delete;
};

} // namespace giravo_test
