// The program with no controlling terminal: its standard streams on pipes, a
// file or nothing, in a session of its own.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/output_reader.h"
#include "support/processes_and_terminals/starting_the_game.h"

namespace giravo_test {

struct StandardInput {
    enum class Kind { bytesThenEnd, bytesKeptOpen, closed, file };
    Kind kind = Kind::bytesThenEnd;
    std::string bytes;
    // Where set, makes the bytes in place of `bytes`.
    std::string (*madeBy)() = nullptr;

    // These bytes, then end of input.
    static StandardInput ending(std::string bytes) { return {Kind::bytesThenEnd, std::move(bytes)}; }
    // These bytes, and then nothing, without an end, until endInput().
    static StandardInput keptOpen(std::string bytes) { return {Kind::bytesKeptOpen, std::move(bytes)}; }
    // No standard input at all: descriptor 0 is closed.
    static StandardInput none() { return {Kind::closed, {}}; }
    // A file holding the bytes that `make` makes, as "giravo < answers.txt":
    // it may hold more than a pipe does, since nothing has to wait for the
    // program to read it. They are made only as the run starts: the largest
    // inputs are parameters of tests, and every run of the test binary makes
    // and copies all its parameters, while CTest runs it once for each test.
    static StandardInput file(std::string (*make)()) { return {Kind::file, {}, make}; }

    std::string contents() const { return madeBy != nullptr ? madeBy() : bytes; }
};

// Standard output of a program with no terminal: a pipe the test reads, or
// somewhere nothing can be written, "giravo > /dev/full" or "giravo >&-".
enum class DetachedOutput { pipe, fullDevice, closed };

// The program started in a session of its own (setsid), so that /dev/tty
// cannot be opened: it gets no keys and does not pace itself.
class DetachedRun {
public:
    explicit DetachedRun(const StandardInput& input, const Arguments& arguments = {},
                         DetachedOutput output = DetachedOutput::pipe);
    DetachedRun(const DetachedRun&) = delete;
    DetachedRun& operator=(const DetachedRun&) = delete;
    ~DetachedRun();

    std::string standardOutput() const { return reader_->text(0); }
    std::string standardError() const { return reader_->text(1); }
    bool waitForOutput(std::string_view text, Deadline deadline) const;
    Activity waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline)
    {
        return process_.waitForActivity(kinds, deadline);
    }
    void signal(int signalNumber) { process_.signal(signalNumber); }
    // More bytes for standard input (only while it is kept open).
    void send(std::string_view bytes);
    void endInput();
    // Waits for the program to end and for all its output.
    Ending waitForEnd(Deadline deadline);

private:
    int inputWrite_ = -1;
    int outputRead_ = -1;
    int errorRead_ = -1;
    ChildProcess process_;
    std::optional<OutputReader> reader_;
};

struct Finished {
    Ending ending;
    std::string standardOutput;
    std::string standardError;
};

// Runs the program with no terminal to the end.
Finished runWithoutTerminal(const StandardInput& input, Deadline deadline,
                            const Arguments& arguments = {},
                            DetachedOutput output = DetachedOutput::pipe);

} // namespace giravo_test
