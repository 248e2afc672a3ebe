// std::cout is pointed at a buffer of our own from the start, and at another
// for the length of a redraw: the screens are drawn with plain stream output
// and a flush after every cell, and only the console layer knows that those
// flushes wait for the redraw's end.
#include "console/holding.h"

#include <cstddef>
#include <cstdlib>
#include <ios>
#include <iostream>
#include <streambuf>
#include <string>

namespace {

// Keeps all that is written to it; a flush sends nothing. The stream calls
// these three through std::streambuf, where cppcheck does not follow it.
class HeldText : public std::streambuf {
public:
    std::string text;

protected:
    // cppcheck-suppress unusedFunction
    int_type overflow(int_type byte) override
    {
        if (!traits_type::eq_int_type(byte, traits_type::eof())) {
            text.push_back(traits_type::to_char_type(byte));
        }
        return traits_type::not_eof(byte);
    }

    // cppcheck-suppress unusedFunction
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        text.append(bytes, static_cast<std::size_t>(count));
        return count;
    }

    // cppcheck-suppress unusedFunction
    int sync() override
    {
        return 0;  // the redraw goes out whole when it ends, not a cell at a time
    }
};

// Standard output between flushes; a flush, or a full buffer, hands it all
// to the terminal layer's write.
class OutputBuffer : public std::streambuf {
public:
    explicit OutputBuffer(WriteAll writeAll) : writeAll_(writeAll) {}

protected:
    // (cppcheck, which matches functions by name, counts this overflow() and
    // sync() as the held redraw's.)
    int_type overflow(int_type byte) override
    {
        writeOut();
        if (!traits_type::eq_int_type(byte, traits_type::eof())) {
            sputc(traits_type::to_char_type(byte));
        }
        return traits_type::not_eof(byte);
    }

    int sync() override
    {
        writeOut();
        return 0;
    }

private:
    // Everything buffered, written; the buffer is then empty.
    void writeOut()
    {
        if (pbase() != nullptr && pptr() > pbase()) {
            writeAll_(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        }
        setp(buffer_, buffer_ + sizeof buffer_);
    }

    WriteAll writeAll_;
    char buffer_[4096] = {};
};

void flushOutput()
{
    std::cout.flush();
}

// Its capacity stays from one redraw to the next, so a redraw allocates
// nothing once the first has been held.
HeldText held;
// std::cout's own buffer while a redraw is held; null otherwise.
std::streambuf* screenBuffer = nullptr;

// Points std::cout at `buffer`. Changing the buffer clears the stream's state;
// a stream that has failed must stay failed, as if nothing had changed.
std::streambuf* pointCoutAt(std::streambuf* buffer)
{
    const std::ios::iostate state = std::cout.rdstate();
    std::streambuf* const previous = std::cout.rdbuf(buffer);
    std::cout.setstate(state);
    return previous;
}

} // namespace

void holdRedraw()
{
    if (screenBuffer != nullptr) {
        return;
    }
    std::cout.flush();
    held.text.clear();
    screenBuffer = pointCoutAt(&held);
}

bool redrawHeld()
{
    return screenBuffer != nullptr;
}

void sendHeldRedraw(WriteToScreen write)
{
    if (screenBuffer == nullptr) {
        return;
    }
    pointCoutAt(screenBuffer);
    screenBuffer = nullptr;
    const char* next = held.text.data();
    std::size_t left = held.text.size();
    while (left > 0) {
        const std::ptrdiff_t taken = write(next, left);
        if (taken <= 0) {
            std::cout.setstate(std::ios::badbit);
            break;
        }
        next += taken;
        left -= static_cast<std::size_t>(taken);
    }
    held.text.clear();
}

const std::string& heldRedraw()
{
    return held.text;
}

void dropHeldRedraw()
{
    if (screenBuffer == nullptr) {
        return;
    }
    pointCoutAt(screenBuffer);
    screenBuffer = nullptr;
    held.text.clear();
}

void bufferStandardOutput(WriteAll writeAll)
{
    // Never destroyed: std::cout is flushed after every other object is gone.
    static auto* const buffer = new OutputBuffer(writeAll);
    std::cout.rdbuf(buffer);
    static const bool flushedAtExit = std::atexit(flushOutput) == 0;
    static_cast<void>(flushedAtExit);
}
