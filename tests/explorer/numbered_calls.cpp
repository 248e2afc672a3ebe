// Preloaded into the real program (LD_PRELOAD) by the explorer, this numbers
// the calls the console makes of the system as they happen, records the kind
// of each, and brings the explorer's event on right before the call with the
// chosen number: a signal, a resize, or the terminal gone. Once the explorer
// asks, it also makes the game's clock leap over its waits, so that gravity
// takes the game to its end in a moment.
//
// The calls are numbered in the program itself, handlers included: a signal
// handler's own calls are calls the next event may come at.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>

#include "explorer/channel.h"
#include "support/preloaded_libraries/clock_calls.h"

namespace {

using giravo_explorer::Call;
using giravo_explorer::Channel;
using giravo_explorer::Event;

// The explorer's page, mapped at load; none where the library was loaded
// into a program the explorer did not start.
Channel* mapChannel()
{
    const char* path = std::getenv(giravo_explorer::channelVariable);
    if (path == nullptr) {
        return nullptr;
    }
    // Opened with the system call itself: the library's own open is not one
    // of the console's.
    const int descriptor = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, O_RDWR | O_CLOEXEC));
    if (descriptor < 0) {
        return nullptr;
    }
    void* page = mmap(nullptr, sizeof(Channel), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    syscall(SYS_close, descriptor);
    return page == MAP_FAILED ? nullptr : static_cast<Channel*>(page);
}

Channel* channel()
{
    static Channel* const mapped = mapChannel();
    return mapped;
}

[[maybe_unused]] Channel* const mappedAtLoad = channel();

long long realNanoseconds()
{
    timespec now{};
    realClock()(CLOCK_MONOTONIC, &now);
    return now.tv_sec * nanosecondsPerSecond + now.tv_nsec;
}

// The next of each call in line (the C library's), looked up as the library
// loads: a lookup is not safe in a signal handler, where the first of some
// calls may come.
template <class Function>
Function nextInLine(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using OpenCall = int (*)(const char*, int, ...);
const auto nextIoctl = nextInLine<int (*)(int, unsigned long, void*)>("ioctl");
const auto nextRead = nextInLine<ssize_t (*)(int, void*, size_t)>("read");
const auto nextWrite = nextInLine<ssize_t (*)(int, const void*, size_t)>("write");
const auto nextTcgetattr = nextInLine<int (*)(int, termios*)>("tcgetattr");
const auto nextTcsetattr = nextInLine<int (*)(int, int, const termios*)>("tcsetattr");
const auto nextTcflush = nextInLine<int (*)(int, int)>("tcflush");
const auto nextTcdrain = nextInLine<int (*)(int)>("tcdrain");
const auto nextOpen = nextInLine<OpenCall>("open");
const auto nextOpen64 = nextInLine<OpenCall>("open64");
[[maybe_unused]] const auto selectAtLoad = realSelect();
[[maybe_unused]] const auto pselectAtLoad = realPselect();
[[maybe_unused]] const auto clockAtLoad = realClock();



void resizeTo(int rows, int columns)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    // The game's standard error is its terminal: resized from there, the
    // kernel sends SIGWINCH to the terminal's foreground group.
    nextIoctl(STDERR_FILENO, TIOCSWINSZ, &size);
}

// Until the explorer has closed the terminal and the hang-up's SIGHUP, passed
// on by the shell, waits to be let in; or for ten seconds at most. Where the
// game does not hold it off, it takes it meanwhile.
void waitForTheHangUp(Channel& shared)
{
    for (int naps = 0; naps < 10'000; ++naps) {
        sigset_t pending;
        if (shared.hungUp.load() != 0 && sigpending(&pending) == 0 && sigismember(&pending, SIGHUP) == 1) {
            return;
        }
        const timespec millisecond{0, 1'000'000};
        nanosleep(&millisecond, nullptr);
    }
}

void bringOn(Channel& shared, bool again)
{
    if (!again) {
        winsize size{};
        if (nextIoctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0) {
            shared.rowsBefore.store(size.ws_row);
            shared.columnsBefore.store(size.ws_col);
        }
        shared.broughtAt.store(realNanoseconds());
        shared.startsWhenBrought.store(shared.redrawStarts.load());
        shared.measuresWhenBrought.store(shared.measures.load());
        shared.brought.store(1);
    }
    switch (shared.event) {
    case Event::none:
        return;
    case Event::ctrlZ:
    case Event::ctrlZTwice:
        kill(0, SIGTSTP);
        return;
    case Event::stopThenFg:
    case Event::stopThenBgThenFg:
        kill(getpid(), SIGSTOP);
        return;
    case Event::strayContinue:
        kill(getpid(), SIGCONT);
        return;
    case Event::shrunk:
        resizeTo(giravo_explorer::shrunkRows, giravo_explorer::shrunkColumns);
        return;
    case Event::shrunkAndBack:
        resizeTo(giravo_explorer::shrunkRows, giravo_explorer::shrunkColumns);
        resizeTo(giravo_explorer::backRows, giravo_explorer::backColumns);
        return;
    case Event::ctrlC:
        kill(0, SIGINT);
        return;
    case Event::ctrlBackslash:
        kill(0, SIGQUIT);
        return;
    case Event::terminated:
        kill(getpid(), SIGTERM);
        return;
    case Event::hungUp:
        waitForTheHangUp(shared);
        return;
    }
}

// Numbers the call about to be made, and brings the event on if its number
// has come. Safe in a signal handler: lock-free atomics and system calls.
void numbered(Call call)
{
    Channel* const shared = channel();
    if (shared == nullptr) {
        return;
    }
    const long long number = shared->calls.fetch_add(1) + 1;
    if (number <= static_cast<long long>(giravo_explorer::callsRecorded)) {
        shared->kinds[number - 1].store(call);
    }
    if (call == Call::write && shared->firstWrite.load() == 0) {
        shared->firstWrite.store(number);
    }
    const long long at = shared->at.load();
    if (shared->event == Event::none || at <= 0) {
        return;
    }
    if (number == at) {
        bringOn(*shared, false);
    } else if (number == at + 1 && shared->event == Event::ctrlZTwice) {
        bringOn(*shared, true);
    }
}

// ---- The clock -------------------------------------------------------------------------

// How far the game's clock has leapt ahead of the real one.
std::atomic<long long> leapt{0};

bool leaping()
{
    Channel* const shared = channel();
    return shared != nullptr && shared->leaping.load() != 0;
}

// A timed wait, while the clock leaps: a look that does not wait; if it
// finds nothing, the wait has lasted its whole limit. A signal let in by
// the look ends it as it would the wait.
template <class Look>
int leapOver(long long limit, Look look)
{
    const int result = look();
    if (result == 0) {
        leapt.fetch_add(limit);
    }
    return result;
}

// Counts the start marks among the bytes a write took, one split between
// writes included; and the write's failure, if it failed.
void noteWritten(const void* bytes, ssize_t result)
{
    Channel* const shared = channel();
    if (shared == nullptr) {
        return;
    }
    if (result < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            shared->lastWriteError.store(errno);
            shared->writeErrors.fetch_add(1);
        }
        return;
    }
    constexpr std::string_view mark = giravo_test::redrawStarts;
    constexpr int markSize = static_cast<int>(mark.size());
    int matched = shared->startMatched.load();
    const char* const text = static_cast<const char*>(bytes);
    for (ssize_t i = 0; i < result; ++i) {
        // No proper prefix of the mark recurs inside it, so a byte that
        // breaks a match can only begin a new one.
        matched = text[i] == mark[static_cast<std::size_t>(matched)] ? matched + 1 : (text[i] == mark[0] ? 1 : 0);
        if (matched == markSize) {
            shared->redrawStarts.fetch_add(1);
            matched = 0;
        }
    }
    shared->startMatched.store(matched);
}

// A mode is passed only with O_CREAT or O_TMPFILE.
mode_t modeOf(int flags, va_list arguments)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t)
                                                                       : 0;
}

// The open of `path` by `real`, numbered.
int numberedOpen(OpenCall real, const char* path, int flags, va_list arguments)
{
    const mode_t mode = modeOf(flags, arguments);
    numbered(Call::open);
    return real(path, flags, mode);
}

} // namespace

extern "C" int clock_gettime(clockid_t clock, timespec* time)
{
    const int result = realClock()(clock, time);
    const long long ahead = leapt.load();
    if (result != 0 || clock != CLOCK_MONOTONIC || ahead == 0) {
        return result;
    }
    const long long game = time->tv_sec * nanosecondsPerSecond + time->tv_nsec + ahead;
    time->tv_sec = static_cast<time_t>(game / nanosecondsPerSecond);
    time->tv_nsec = static_cast<long>(game % nanosecondsPerSecond);
    return 0;
}

extern "C" ssize_t read(int descriptor, void* bytes, size_t size)
{
    numbered(Call::read);
    return nextRead(descriptor, bytes, size);
}

extern "C" ssize_t write(int descriptor, const void* bytes, size_t size)
{
    numbered(Call::write);
    const int errorBefore = errno;
    const ssize_t result = nextWrite(descriptor, bytes, size);
    const int error = errno;
    noteWritten(bytes, result);
    errno = result < 0 ? error : errorBefore;
    return result;
}

extern "C" int select(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                      timeval* timeout)
{
    numbered(Call::select);
    if (timeout == nullptr || !leaping()) {
        return realSelect()(count, reading, writing, exceptional, timeout);
    }
    timeval none{0, 0};
    return leapOver((timeout->tv_sec * microsecondsPerSecond + timeout->tv_usec) * 1000,
                      [&] { return realSelect()(count, reading, writing, exceptional, &none); });
}

extern "C" int pselect(int count, fd_set* reading, fd_set* writing, fd_set* exceptional,
                       const timespec* timeout, const sigset_t* mask)
{
    numbered(Call::pselect);
    if (timeout == nullptr || !leaping()) {
        return realPselect()(count, reading, writing, exceptional, timeout, mask);
    }
    const timespec none{0, 0};
    return leapOver(timeout->tv_sec * nanosecondsPerSecond + timeout->tv_nsec,
                      [&] { return realPselect()(count, reading, writing, exceptional, &none, mask); });
}

extern "C" int tcgetattr(int descriptor, termios* settings)
{
    numbered(Call::tcgetattr);
    return nextTcgetattr(descriptor, settings);
}

extern "C" int tcsetattr(int descriptor, int when, const termios* settings)
{
    numbered(Call::tcsetattr);
    return nextTcsetattr(descriptor, when, settings);
}

extern "C" int tcflush(int descriptor, int queue)
{
    numbered(Call::tcflush);
    return nextTcflush(descriptor, queue);
}

extern "C" int tcdrain(int descriptor)
{
    numbered(Call::tcdrain);
    return nextTcdrain(descriptor);
}

// Only the window's size is numbered of the ioctl() requests.
extern "C" int ioctl(int descriptor, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* const argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == TIOCGWINSZ) {
        numbered(Call::measure);
        if (Channel* const shared = channel(); shared != nullptr) {
            const long long measure = shared->measures.load();
            if (measure < static_cast<long long>(Channel::measuresRecorded)) {
                shared->startsAtMeasure[measure].store(shared->redrawStarts.load());
            }
            shared->measures.store(measure + 1);
        }
    }
    return nextIoctl(descriptor, request, argument);
}

extern "C" int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int opened = numberedOpen(nextOpen, path, flags, arguments);
    va_end(arguments);
    return opened;
}

extern "C" int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const int opened = numberedOpen(nextOpen64, path, flags, arguments);
    va_end(arguments);
    return opened;
}

// What an open() with no mode becomes where the C library checks its calls.
extern "C" int __open_2(const char* path, int flags)
{
    numbered(Call::open);
    return nextOpen(path, flags);
}

extern "C" int __open64_2(const char* path, int flags)
{
    numbered(Call::open);
    return nextOpen64(path, flags);
}
