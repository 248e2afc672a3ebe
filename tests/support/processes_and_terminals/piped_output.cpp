/*
 * Hands a descriptor to an OutputReader, lets tests wait on the text gathered as its stream 0, and
 * closes both; readPipedOutput() must come before any wait.
 */
#include "support/processes_and_terminals/piped_output.h"

#include <vector>

#include "support/processes_and_terminals/descriptors.h"

namespace giravo_test {

void PipedOutput::readPipedOutput(int descriptor)
{
    outputRead_ = descriptor;
    pipeReader_.emplace(std::vector<int>{outputRead_});
}

bool PipedOutput::waitForPipedOutput(std::string_view text, Deadline deadline) const
{
    return waitForPipedOutput(
        [&](std::string_view output) { return output.find(text) != std::string_view::npos; },
        deadline);
}

bool PipedOutput::waitForPipedOutput(const std::function<bool(std::string_view output)>& ready,
                                     Deadline deadline) const
{
    return pipeReader_->waitUntil(
        [&](const std::vector<std::string>& texts) { return ready(texts[0]); }, deadline);
}

void PipedOutput::closePipedOutput()
{
    // The reader goes first: its thread may still be reading the descriptor, which it does not
    // own.
    pipeReader_.reset();
    closeIfOpen(outputRead_);
}

} // namespace giravo_test
