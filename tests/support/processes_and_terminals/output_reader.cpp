/*
 * Gathers what several descriptors deliver on one background thread, each stream's bytes in a
 * string of its own, while callers copy those strings or wait for them to change. mutex_ guards
 * the texts and the count of open streams, and changed_ announces every change to either. A second
 * lock, readGate_, covers only the rounds of reading, so a paused reader still answers text() and
 * the waits.
 */
#include "support/processes_and_terminals/output_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "support/processes_and_terminals/descriptors.h"

namespace giravo_test {

OutputReader::OutputReader(std::vector<int> descriptors)
    : descriptors_(std::move(descriptors)), texts_(descriptors_.size()),
      streamsOpen_(descriptors_.size())
{
    int wake[2];
    if (pipe2(wake, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    // Started last, since run() uses the wake pipe and the vectors at once.
    thread_ = std::thread([this] { run(); });
}

OutputReader::~OutputReader()
{
    stop();
    closeIfOpen(wakeRead_);
    closeIfOpen(wakeWrite_);
}

void OutputReader::stop()
{
    // After a first stop() the thread is joined, so the destructor's call ends here.
    if (!thread_.joinable()) {
        return;
    }
    // A paused reader may be blocked on readGate_, where it can't see the wake byte, and join()
    // would never return.
    resume();
    // One byte on the wake pipe, which the reader thread polls too, tells it
    // to stop. The pipe is ours and empty, so only a signal can cut the write.
    const char stop = 0;
    while (write(wakeWrite_, &stop, 1) != 1 && errno == EINTR) {
    }
    thread_.join();
}

void OutputReader::run()
{
    std::vector<bool> open(descriptors_.size(), true);
    std::vector<pollfd> watched;
    std::vector<std::size_t> streamOf;
    char buffer[4096];
    for (;;) {
        watched.clear();
        streamOf.clear();
        for (std::size_t stream = 0; stream < descriptors_.size(); ++stream) {
            if (open[stream]) {
                watched.push_back({descriptors_[stream], POLLIN, 0});
                // Keeps the stream behind each polled entry: once stream 0 of two has ended,
                // watched[0] is stream 1.
                streamOf.push_back(stream);
            }
        }
        if (watched.empty()) {
            return;
        }
        watched.push_back({wakeRead_, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched.back().revents != 0) {
            break;  // asked to stop
        }
        // Taken only after poll(), which may sleep without limit; held across it, the gate would
        // keep pause() waiting for output.
        const std::lock_guard gate(readGate_);
        for (std::size_t i = 0; i < streamOf.size(); ++i) {
            if (watched[i].revents == 0) {
                continue;
            }
            const std::size_t stream = streamOf[i];
            const ssize_t got = read(descriptors_[stream], buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            const std::lock_guard lock(mutex_);
            if (got > 0) {
                texts_[stream].append(buffer, static_cast<std::size_t>(got));
            } else {
                // End of file, or EIO from a master whose slave side is closed.
                open[stream] = false;
                --streamsOpen_;
            }
            changed_.notify_all();
        }
    }
    // Reached by stop() too, so waitForEnd() then reports true even for streams still open at the
    // other end.
    const std::lock_guard lock(mutex_);
    streamsOpen_ = 0;
    changed_.notify_all();
}

std::string OutputReader::text(std::size_t stream) const
{
    const std::lock_guard lock(mutex_);
    return texts_.at(stream);
}

bool OutputReader::waitUntil(const std::function<bool(const std::vector<std::string>&)>& ready,
                             Deadline deadline) const
{
    std::unique_lock lock(mutex_);
    // `ready` runs with mutex_ held, so it must not call text().
    changed_.wait_until(lock, deadline, [&] { return ready(texts_) || streamsOpen_ == 0; });
    return ready(texts_);
}

bool OutputReader::waitForEnd(Deadline deadline) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return streamsOpen_ == 0; });
}

void OutputReader::pause()
{
    if (!paused_) {
        readGate_.lock();  // unlocked by resume(), on the same thread
        paused_ = true;
    }
}

void OutputReader::resume()
{
    if (paused_) {
        paused_ = false;
        readGate_.unlock();
    }
}

} // namespace giravo_test
