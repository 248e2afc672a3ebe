// std::cout is pointed at a buffer of our own from the start, whose writes
// go through the terminal layer's checked write.
#include "console/output_buffer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

namespace {

// Standard output between flushes; a flush, or a full buffer, hands it all
// to the terminal layer's write.
class OutputBuffer : public std::streambuf {
public:
    explicit OutputBuffer(WriteAll writeAll) : writeAll_(writeAll) {}

protected:
    // The stream calls these two through std::streambuf, where cppcheck
    // does not follow it.
    // cppcheck-suppress unusedFunction
    int_type overflow(int_type byte) override
    {
        writeOut();
        if (!traits_type::eq_int_type(byte, traits_type::eof())) {
            sputc(traits_type::to_char_type(byte));
        }
        return traits_type::not_eof(byte);
    }

    // cppcheck-suppress unusedFunction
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

} // namespace

void bufferStandardOutput(WriteAll writeAll)
{
    // Never destroyed: std::cout is flushed after every other object is gone.
    static auto* const buffer = new OutputBuffer(writeAll);
    std::cout.rdbuf(buffer);
    static const bool flushedAtExit = std::atexit(flushOutput) == 0;
    static_cast<void>(flushedAtExit);
}

std::string writeErrorMessage(int error)
{
    return std::string("giravo: write error: ") + std::strerror(error) + "\n";
}
