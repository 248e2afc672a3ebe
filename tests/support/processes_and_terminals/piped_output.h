// Standard output the test reads: a pipe, or another terminal.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/output_reader.h"

namespace giravo_test {

// With standard output a pipe, as in "giravo | less": what has come through
// it, and closing it as a reader that has had enough does. With another
// terminal: what it received, byte for byte. The sessions that can start the
// program so have these.
class PipedOutput {
public:
    PipedOutput() = default;
    PipedOutput(const PipedOutput&) = delete;
    PipedOutput& operator=(const PipedOutput&) = delete;
    ~PipedOutput() { closePipedOutput(); }

    std::string pipedOutput() const { return pipeReader_->text(0); }
    bool waitForPipedOutput(std::string_view text, Deadline deadline) const;
    bool waitForPipedOutput(const std::function<bool(std::string_view output)>& ready,
                            Deadline deadline) const;
    void closePipedOutput();

protected:
    // Takes over the end the test reads, once the program has the other, and
    // starts reading it.
    void readPipedOutput(int descriptor);

private:
    int outputRead_ = -1;
    std::optional<OutputReader> pipeReader_;
};

} // namespace giravo_test
