// Reading a program's output as it comes, on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/processes_and_terminals/deadlines.h"

namespace giravo_test {

// Reads file descriptors on a thread of its own, so the program is never held
// up by a full pipe or terminal buffer while a test is busy elsewhere. A read
// that reports end of file or EIO (what a pseudo-terminal's master reports once
// the program has closed its side) ends that descriptor's stream. The
// descriptors stay owned by the caller.
class OutputReader {
public:
    explicit OutputReader(std::vector<int> descriptors);
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;
    ~OutputReader();

    std::string text(std::size_t stream) const;
    // Waits until `ready` holds for the texts read so far, all streams have
    // ended, or the deadline passes; returns whether `ready` holds.
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& ready,
                   Deadline deadline) const;
    // Waits until every stream has ended.
    bool waitForEnd(Deadline deadline) const;
    // Stops reading, and starts again: meanwhile what is written stays queued
    // in the kernel.
    void pause();
    void resume();
    // Stops reading for good, as the reader's own descriptors are about to
    // be closed; what it has read stays.
    void stop();

private:
    void run();

    std::vector<int> descriptors_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::size_t streamsOpen_ = 0;
    std::mutex readGate_;  // held by the reader thread while it reads, and by pause()
    bool paused_ = false;
    std::thread thread_;
};

} // namespace giravo_test
