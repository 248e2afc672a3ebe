// Preloaded into the real program (LD_PRELOAD), this brings Ctrl-Z in just
// as the game's wait for room finds some: the first pselect() (or select())
// with no time limit that returns with a terminal it watched for writing
// found writable sends SIGTSTP to the program's process group, as the
// terminal does for the key, before it returns. The stop is then waiting as
// the wait ends with room to write. Only a wait that lasted a tenth of a
// second counts: one that the terminal ended by reading again, after it had
// stopped; not one that the kernel, moving output on in its own time, ends
// at once while the terminal is still filling. A look for room that does
// not wait, and every other call, is the real one alone.
#include <time.h>

#include "support/preloaded_libraries/waits.h"

namespace {

long long millisecondsNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

// Once, where the wait had no time limit, lasted a while, and returned with
// a terminal writable: SIGTSTP to the program's process group.
void stopOnceRoomIsFound(bool limited, long long began, int ready, int count, const fd_set* writing)
{
    static bool stopped = false;
    if (!limited && ready > 0 && terminalIn(count, writing) >= 0 && !stopped &&
        millisecondsNow() - began >= 100) {
        stopped = true;
        kill(0, SIGTSTP);
    }
}

} // namespace

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      struct timeval* timeout)
{
    const long long began = millisecondsNow();
    const int ready = realSelect()(count, reading, writing, exceptional, timeout);
    stopOnceRoomIsFound(timeout != nullptr, began, ready, count, writing);
    return ready;
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const struct timespec* timeout, const sigset_t* mask)
{
    const long long began = millisecondsNow();
    const int ready = realPselect()(count, reading, writing, exceptional, timeout, mask);
    stopOnceRoomIsFound(timeout != nullptr, began, ready, count, writing);
    return ready;
}
