// A child process: how a run ended, what a live program is doing and has
// done, read from its /proc entries, and the child itself, which a test
// waits on, signals and, at the end, kills and reaps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>

#include "support/processes_and_terminals/deadlines.h"

namespace giravo_test {

// ---- How a run ended --------------------------------------------------------------------

class Ending {
public:
    // The status as the parent sees it: 0..255, so a program's -1 is 255.
    static Ending exitStatus(int status);
    static Ending killedBy(int signalNumber);
    // Still running at the deadline (it was then killed).
    static Ending hung();
    // Decodes a status from waitpid().
    static Ending fromWaitStatus(int waitStatus);

    friend bool operator==(const Ending&, const Ending&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Ending& ending);

private:
    enum class Kind { exited, killed, hung };
    Ending(Kind kind, int number) : kind_(kind), number_(number) {}
    Kind kind_;
    int number_;
};

// ---- What a live program is doing ----------------------------------------------------
//
// Read from /proc/<pid>/syscall, which names the system call a process is
// blocked in. This tells, without guessing at timing, when the program is
// waiting for its next tick, waiting for standard input, or stuck writing to
// a terminal that does not take output.

struct Activity {
    enum class Kind {
        running,  // on a CPU or between calls
        // Blocked reading `descriptor`: in read() itself, or in select() with
        // no time limit until it can be read (the lowest of those it watches).
        reading,
        // Blocked writing `descriptor`: in write() itself, or, for output that
        // never blocks, in select() with nothing to read, until it has room.
        writing,
        waiting,  // blocked in poll() or the like: nothing to do until a key or a timeout
        other,  // blocked in some other call
        ended,  // the process has ended
    };
    Kind kind = Kind::running;
    int descriptor = -1;

    bool readingStandardInput() const { return kind == Kind::reading && descriptor == 0; }
    bool writingStandardOutput() const { return kind == Kind::writing && descriptor == 1; }
    // Blocked, with no time limit, until a key comes on the terminal that the
    // program opened for play (every descriptor but the standard ones): it
    // does nothing, gravity included, until then.
    bool waitingForKeysAlone() const { return kind == Kind::reading && descriptor > 2; }
};

std::ostream& operator<<(std::ostream& out, const Activity& activity);

// What a process has written so far, counted by the kernel: its write() calls
// and their bytes, wherever they went. Each call is one piece in which output
// reaches a terminal or a pipe.
struct Written {
    long long calls = 0;
    long long bytes = 0;
};

// What a live process is blocked in, if anything.
Activity activityOf(pid_t pid);

// How many times the process has gone to sleep so far, in a call that waits
// (its voluntary context switches, from /proc/<pid>/status): one more means
// that it has run, and waited again, since the last look.
long long timesAsleep(pid_t pid);

// Whether `signalNumber` waits to be delivered to the process: it is in one
// of the pending sets of /proc/<pid>/status.
bool signalPending(pid_t pid, int signalNumber);

// A signal's name, as SIGINT, for what the tests print.
std::string signalName(int signalNumber);

// ---- A child process ---------------------------------------------------------------------

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    void adopt(pid_t pid) { pid_ = pid; }
    pid_t pid() const { return pid_; }
    // Kills and reaps the child if it is still running.
    void stop();
    bool ended();  // reaps it if it has ended
    Activity activity();
    // What it has written so far, from /proc/<pid>/io.
    Written written() const;
    // The bytes it has read so far, wherever from, from /proc/<pid>/io.
    long long bytesRead() const;
    // The CPU time it has used so far, in user mode and in the kernel for it,
    // from /proc/<pid>/stat: counted in the kernel's clock ticks, so to a
    // hundredth of a second on most systems. A process that sleeps in a call
    // uses none, however busy the machine.
    std::chrono::milliseconds cpuTime() const;
    // Waits until the process is stopped, as SIGSTOP stops it; false if it
    // is not by the deadline, or has ended.
    bool waitForStop(Deadline deadline);
    // Waits until the activity is one of `kinds` (or the process ends, or the
    // deadline passes) and returns the last activity seen.
    Activity waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline);
    // The ending, once the process has ended; at the deadline it is killed and
    // the ending is Ending::hung().
    Ending waitForEnd(Deadline deadline);
    void signal(int signalNumber);

private:
    pid_t pid_ = -1;
    std::optional<int> waitStatus_;
    bool killedAtDeadline_ = false;
};

} // namespace giravo_test
