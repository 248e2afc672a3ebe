// Preloaded into the real program (LD_PRELOAD), this makes poll() answer as
// macOS's does: it does not watch devices. Every character device in the set,
// a terminal among them, comes back at once marked POLLNVAL, whatever the
// timeout; the other descriptors are looked at without waiting. A set with no
// device in it is handed to the real poll() unchanged. Only poll() itself
// is replaced; the program calls neither ppoll() nor a checked variant.

// The checked poll() that the C library's headers define inline in a
// fortified build would stand in the way of defining it here.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <sys/stat.h>

#include <vector>

namespace {

using PollCall = int (*)(pollfd*, nfds_t, int);

PollCall realPoll()
{
    static const auto real = reinterpret_cast<PollCall>(dlsym(RTLD_NEXT, "poll"));
    return real;
}

bool isDevice(int descriptor)
{
    struct stat status {};
    return descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISCHR(status.st_mode);
}

} // namespace

extern "C" int poll(pollfd* descriptors, nfds_t count, int timeout)
{
    std::vector<bool> device(count);
    bool anyDevice = false;
    for (nfds_t i = 0; i < count; ++i) {
        device[i] = isDevice(descriptors[i].fd);
        anyDevice = anyDevice || device[i];
    }
    if (!anyDevice) {
        return realPoll()(descriptors, count, timeout);
    }
    // The other descriptors are looked at without waiting, the devices set
    // aside meanwhile (poll() skips a negative descriptor), then marked.
    for (nfds_t i = 0; i < count; ++i) {
        if (device[i]) {
            descriptors[i].fd = ~descriptors[i].fd;
        }
    }
    const int others = realPoll()(descriptors, count, 0);
    if (others < 0) {
        return others;
    }
    int ready = others;
    for (nfds_t i = 0; i < count; ++i) {
        if (device[i]) {
            descriptors[i].fd = ~descriptors[i].fd;
            descriptors[i].revents = POLLNVAL;
            ++ready;
        }
    }
    return ready;
}
