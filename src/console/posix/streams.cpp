// The standard streams: std::cin and std::cout read and write their
// descriptors through buffers of our own rather than the C library's. A
// terminal that another program left non-blocking (O_NONBLOCK on the open
// file description it shares with the shell) answers "nothing typed yet" and
// "no room yet" with EAGAIN, which the C library takes for an end or an
// error: here the program waits, as on any other terminal. And output that
// cannot be written ends the program with the reason, instead of letting it
// carry on as if all were well.
//
// Terminals are watched with select(), never poll(): macOS's poll() does not
// watch devices and answers POLLNVAL at once for a terminal, and select()
// works on terminals on every POSIX system, so one path serves them all.
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <iostream>
#include <streambuf>
#include <string>

#include "console/console.h"
#include "console/output_buffer.h"
#include "console/posix/terminal.h"
#include "console/screen_core.h"

namespace posix_console {

// ---- Waiting and writing -------------------------------------------------------------------

int watch(int descriptor, bool forReading, struct timeval* timeout)
{
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(descriptor, &watched);
    return select(descriptor + 1, forReading ? &watched : nullptr, forReading ? nullptr : &watched,
                  nullptr, timeout);
}

bool waitToRead(int descriptor, bool onResize)
{
    sigset_t asking;
    sigset_t previous;
    sigemptyset(&asking);
    for (const int signo : {SIGTSTP, SIGCONT, SIGWINCH}) {
        sigaddset(&asking, signo);
    }
    sigprocmask(SIG_BLOCK, &asking, &previous);
    int ready = 0;
    do {
        if (drawAgain != 0 || (onResize && measureAgain != 0)) {
            ready = 0;
            break;
        }
        fd_set watched;
        FD_ZERO(&watched);
        FD_SET(descriptor, &watched);
        // The signals come in only during the wait, which they end.
        ready = pselect(descriptor + 1, &watched, nullptr, nullptr, nullptr, &previous);
    } while (ready < 0 && errno == EINTR);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return ready != 0;  // ready, or broken: either way the read finds out
}

std::ptrdiff_t writeToTerminal(const char* bytes, std::size_t size)
{
    ssize_t written = 0;
    do {
        written = write(STDOUT_FILENO, bytes, size);
    } while (written < 0 && errno == EINTR);
    return written;
}

namespace {

// Standard output cannot be written: the game, whose screen is lost, ends at
// once. The terminal is handed back, the reason goes to standard error in
// the usual form, and the status is 1. Nothing more is flushed: it could only
// fail again.
[[noreturn]] void giveUpOnOutput(int error)
{
    leaveKeyMode();
    leaveScreenNow();  // if the terminal still takes it, before the message
    const std::string message = writeErrorMessage(error);
    if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
        // Nowhere left to say it: the status alone tells.
    }
    std::_Exit(1);
}

} // namespace

// One write of some of `bytes` to standard output: how many it took, or 0
// when the caller is to try again, because a signal came or a full
// non-blocking terminal had no room (it has been waited for). A failure ends
// the program.
std::size_t writeOnce(const char* bytes, std::size_t size)
{
    const ssize_t written = write(STDOUT_FILENO, bytes, size);
    if (written > 0) {
        return static_cast<std::size_t>(written);
    }
    if (written == 0) {
        giveUpOnOutput(EIO);  // takes nothing, and says nothing of why
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        static_cast<void>(watch(STDOUT_FILENO, false, nullptr));
    } else if (errno != EINTR) {
        giveUpOnOutput(errno);
    }
    return 0;
}

std::size_t writeSome(const char* bytes, std::size_t size)
{
    for (;;) {
        if (const std::size_t written = writeOnce(bytes, size); written > 0) {
            return written;
        }
    }
}

namespace {

// ---- The two buffers -----------------------------------------------------------------------

// Standard output's buffer, written out, every byte.
void writeOutput(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const std::size_t written = writeSome(bytes, size);
        bytes += written;
        size -= written;
    }
}

// Whether standard input's terminal takes what is typed a line at a time
// (ICANON), ended by Enter's "\n": only such a terminal hands over part of a
// line, at Ctrl-D. One that another program left in raw mode hands over each
// key as it comes, and ends a line with Return's own "\r".
bool typedInLines()
{
    struct termios settings {};
    return tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ICANON) != 0;
}

// Standard input. A read from a terminal hands over at most one line, and
// Linux keeps lines of up to 4095 bytes and their end: with room for 4096
// bytes a typed line is taken whole, and no rest of it stays in the terminal,
// where it would become keys of play, or a command for the shell once the
// game has ended. What follows the menu choice on its line stays here, for
// the game-over prompt.
//
// A screen drawn again after a continue or a resize shows its prompt with
// nothing after it; what was typed of a line before is then dropped, so that
// the game reads what the screen shows: the part still in the terminal, and
// any part the terminal has already handed over (Ctrl-D ends a read without
// ending the line), which is therefore kept here, not handed on, until its
// line is whole. A file or a pipe keeps every byte.
class InputBuffer : public std::streambuf {
protected:
    // cppcheck-suppress unusedFunction
    int_type underflow() override
    {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        if (endAfterHeld_) {
            endAfterHeld_ = false;
            return traits_type::eof();
        }
        const bool linesDropped = screenTaken != 0 && inputIsScreen;
        std::size_t held = 0;  // of a line not yet whole
        for (;;) {
            // On the game's screen, the wait for the answer draws the screen
            // again after a continue, or a resize of that screen: nothing
            // typed is read before the player can see the prompt again.
            if (screenTaken != 0 && !waitToRead(STDIN_FILENO, resizesAreTheScreens())) {
                if (linesDropped) {
                    // Right before the screen goes out again: whatever is
                    // typed once it has gone out is echoed after its prompt,
                    // and kept.
                    tcflush(STDIN_FILENO, TCIFLUSH);
                    held = 0;
                }
                if (takeRequests()) {
                    drawScreenAgain();
                }
                continue;
            }
            const ssize_t got = read(STDIN_FILENO, buffer_ + held, sizeof buffer_ - held);
            if (got > 0) {
                held += static_cast<std::size_t>(got);
                if (linesDropped && buffer_[held - 1] != '\n' && held < sizeof buffer_ &&
                    typedInLines()) {
                    continue;  // the rest of the line is still to come
                }
                return handOver(held);
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Nothing typed yet is not an end.
                static_cast<void>(watch(STDIN_FILENO, true, nullptr));
            } else if (got == 0 || errno != EINTR) {
                // The end of input, or a terminal gone: after what was held, if anything.
                if (held == 0) {
                    return traits_type::eof();
                }
                endAfterHeld_ = true;
                return handOver(held);
            }
        }
    }

private:
    int_type handOver(std::size_t size)
    {
        setg(buffer_, buffer_, buffer_ + size);
        return traits_type::to_int_type(*gptr());
    }

    char buffer_[4096] = {};
    bool endAfterHeld_ = false;
};

} // namespace

} // namespace posix_console

using namespace posix_console;

void takeStandardStreams()
{
    bufferStandardOutput(writeOutput);
    static auto* const input = new InputBuffer;  // never destroyed, as std::cin is not
    std::cin.rdbuf(input);
}
