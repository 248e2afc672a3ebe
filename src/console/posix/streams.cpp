// The standard streams: std::cin and std::cout read and write their
// descriptors through buffers of our own rather than the C library's. A
// terminal that another program left non-blocking (O_NONBLOCK on the open
// file description it shares with the shell) answers "nothing typed yet" and
// "no room yet" with EAGAIN, which the C library takes for an end or an
// error: here the program waits, as on any other terminal. And output that
// cannot be written ends the program with the reason, instead of letting it
// carry on as if all were well.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include "console/console.h"
#include "console/output_buffer.h"
#include "console/posix/terminal.h"
#include "console/screen_core.h"

namespace posix_console {

// Standard output cannot be written: the game, whose screen is lost, ends at
// once. The terminal is handed back, the reason goes to standard error in
// the usual form, and the status is 1, unless a signal held off meanwhile
// ends the game first. Nothing more is flushed: it could only
// fail again, and nothing waits for a terminal that has stopped reading.
void giveUpOnOutput(int error)
{
    handTerminalBack();  // if the terminal still takes it, before the message
    const std::string message = writeErrorMessage(error);
    if (write(STDERR_FILENO, message.data(), message.size()) < 0) {
        // Nowhere left to say it: the status alone tells.
    }
    // A signal held off meanwhile ends the game as it came to: the hang-up
    // of a terminal gone, which its writes found first, above all.
    letSignalsIn();
    std::_Exit(1);
}

namespace {

// ---- The two buffers -----------------------------------------------------------------------

// Standard output's buffer, written out, every byte: the help and the
// version, before the screen is taken, and nothing once it is.
void writeOutput(const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(STDOUT_FILENO, bytes, size);
        if (written > 0) {
            bytes += written;
            size -= static_cast<std::size_t>(written);
        } else if (written == 0) {
            giveUpOnOutput(EIO);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            static_cast<void>(waitFor(STDOUT_FILENO, false, nullptr, true));
        } else if (errno != EINTR) {
            giveUpOnOutput(errno);
        }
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
        const int input = inputDescriptor();
        std::size_t held = 0;  // of a line not yet whole
        for (;;) {
            // The wait for the answer draws the screen again after a change
            // of the terminal: nothing typed is read before the player can
            // see the prompt again, and a part typed before is dropped with
            // the screen it was echoed on.
            if (waitFor(STDIN_FILENO, true, nullptr) == Woken::changed) {
                if (answerChange() && linesDropped) {
                    held = 0;
                }
                continue;
            }
            const ssize_t got = read(input, buffer_ + held, sizeof buffer_ - held);
            if (got > 0) {
                held += static_cast<std::size_t>(got);
                if (linesDropped && buffer_[held - 1] != '\n' && held < sizeof buffer_ &&
                    typedInLines()) {
                    continue;  // the rest of the line is still to come
                }
                return handOver(held);
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                // The end of input, or a terminal gone: after what was held, if anything.
                if (held == 0) {
                    return traits_type::eof();
                }
                endAfterHeld_ = true;
                return handOver(held);
            }
            // Nothing there after all (a stop threw the line away, or another
            // program left the terminal non-blocking): not an end.
        }
    }

private:
    int_type handOver(std::size_t size)
    {
        setg(buffer_, buffer_, buffer_ + size);
        return traits_type::to_int_type(*gptr());
    }

    // Where standard input is read: where it is a terminal, a descriptor of
    // it of our own that never blocks, so that a line the wait saw and a stop
    // then threw away cannot hold the game in a read where no signal reaches
    // it; standard input itself elsewhere, where what the wait saw stays.
    // O_NONBLOCK on descriptor 0 would reach the shell, which shares it.
    int inputDescriptor()
    {
        if (input_ < 0) {
            const int own = isatty(STDIN_FILENO) == 1 ? openOwnDescriptor(STDIN_FILENO, O_RDONLY) : -1;
            input_ = own >= 0 ? own : STDIN_FILENO;
        }
        return input_;
    }

    char buffer_[4096] = {};
    bool endAfterHeld_ = false;
    int input_ = -1;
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
