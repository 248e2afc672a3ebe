#include "support/processes_and_terminals/detached_run.h"

#include <fcntl.h>
#include <sys/mman.h>  // memfd_create
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <vector>

#include "support/processes_and_terminals/descriptors.h"

namespace giravo_test {

DetachedRun::DetachedRun(const StandardInput& input, const Arguments& arguments,
                         DetachedOutput output)
{
    const CommandLine commandLine(arguments);
    int inputPipe[2] = {-1, -1};
    int outputPipe[2];
    int errorPipe[2];
    const bool piped =
        input.kind != StandardInput::Kind::closed && input.kind != StandardInput::Kind::file;
    if ((piped && pipe2(inputPipe, O_CLOEXEC) != 0) || pipe2(outputPipe, O_CLOEXEC) != 0 ||
        pipe2(errorPipe, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    if (input.kind == StandardInput::Kind::file) {
        // Read from the start, as a file redirected to standard input is.
        inputPipe[0] = memfd_create("answers", MFD_CLOEXEC);
        if (inputPipe[0] < 0) {
            fail("memfd_create");
        }
        writeAll(inputPipe[0], input.contents());
        if (lseek(inputPipe[0], 0, SEEK_SET) != 0) {
            fail("lseek");
        }
    }
    // The bytes go in before the program exists, so that a program that never
    // reads them cannot leave this process writing to a pipe with no reader.
    if (inputPipe[1] >= 0) {
        writeAll(inputPipe[1], input.contents());
        if (input.kind == StandardInput::Kind::bytesThenEnd) {
            closeIfOpen(inputPipe[1]);
        }
    }

    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        setsid();
        if (inputPipe[0] >= 0) {
            dup2(inputPipe[0], 0);
        } else {
            close(0);
        }
        // Elsewhere, the pipe's end is closed unused and its reader finds nothing.
        if (output == DetachedOutput::pipe) {
            dup2(outputPipe[1], 1);
        } else if (output == DetachedOutput::closed) {
            close(1);
        } else {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, 1) != 1) {
                _exit(126);
            }
        }
        dup2(errorPipe[1], 2);
        execGame(commandLine.argv());
    }
    process_.adopt(pid);
    closeIfOpen(inputPipe[0]);
    close(outputPipe[1]);
    close(errorPipe[1]);
    inputWrite_ = inputPipe[1];
    outputRead_ = outputPipe[0];
    errorRead_ = errorPipe[0];
    reader_.emplace(std::vector<int>{outputRead_, errorRead_});
}

DetachedRun::~DetachedRun()
{
    process_.stop();
    reader_.reset();
    closeIfOpen(inputWrite_);
    closeIfOpen(outputRead_);
    closeIfOpen(errorRead_);
}

bool DetachedRun::waitForOutput(std::string_view text, Deadline deadline) const
{
    // Only the part not searched before, plus an overlap, is searched again.
    std::size_t from = 0;
    return reader_->waitUntil(
        [&](const std::vector<std::string>& texts) {
            const std::string& output = texts[0];
            if (output.find(text, from) != std::string::npos) {
                return true;
            }
            from = output.size() > text.size() ? output.size() - text.size() : 0;
            return false;
        },
        deadline);
}

void DetachedRun::send(std::string_view bytes)
{
    // A program that has already gone would answer the write with SIGPIPE;
    // that signal is held back here and discarded, and the write just fails.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    while (!bytes.empty() && inputWrite_ >= 0) {
        const ssize_t written = write(inputWrite_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            const timespec now{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &now);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void DetachedRun::endInput()
{
    closeIfOpen(inputWrite_);
}

Ending DetachedRun::waitForEnd(Deadline deadline)
{
    const Ending ending = process_.waitForEnd(deadline);
    reader_->waitForEnd(std::max(deadline, within(std::chrono::seconds(5))));
    return ending;
}

Finished runWithoutTerminal(const StandardInput& input, Deadline deadline,
                            const Arguments& arguments, DetachedOutput output)
{
    DetachedRun run(input, arguments, output);
    const Ending ending = run.waitForEnd(deadline);
    return {ending, run.standardOutput(), run.standardError()};
}

} // namespace giravo_test
