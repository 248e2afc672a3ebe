// The program with a library preloaded.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace giravo_test {

// While it lives, every program the sessions start has `library` preloaded
// (LD_PRELOAD): a stand-in for a call that answers as another system's does,
// or that fails as a fault would. The test itself keeps its own calls. One
// made while another lives adds its library to the other's, as the faster
// clock joins a stand-in for a test that needs both.
class LibraryPreloaded {
public:
    explicit LibraryPreloaded(const char* library)
    {
        if (const char* before = std::getenv("LD_PRELOAD"); before != nullptr && *before != '\0') {
            before_ = before;
            setenv("LD_PRELOAD", (*before_ + ":" + library).c_str(), 1);
        } else {
            setenv("LD_PRELOAD", library, 1);
        }
    }
    ~LibraryPreloaded()
    {
        if (before_) {
            setenv("LD_PRELOAD", before_->c_str(), 1);
        } else {
            unsetenv("LD_PRELOAD");
        }
    }
    LibraryPreloaded(const LibraryPreloaded&) = delete;
    LibraryPreloaded& operator=(const LibraryPreloaded&) = delete;

private:
    std::optional<std::string> before_;
};

// The faster clock preloaded (see faster_clock.h), for a fixture whose game
// needs gravity to happen but not its pace. Listed as a base before the
// fixture that starts the game, it is made first, and the game gets it.
class OnTheFasterClock {
private:
    const LibraryPreloaded fasterClock_{GIRAVO_FASTER_CLOCK};
};

// The first gravity step brought on soon (see first_step_soon.h), for a game
// that a test takes to a board fresh from gravity, to act in the real second
// after it.
class WithTheFirstStepSoon {
private:
    const LibraryPreloaded firstStepSoon_{GIRAVO_FIRST_STEP_SOON};
};

} // namespace giravo_test
