/*
 * Learns how a process ended from waitpid() and what it is doing from text files under
 * /proc/<pid>. ChildProcess keeps the process id and, once the child is reaped, its wait status;
 * ended() is the look that the other methods build on, and it can itself reap the child. Its waits
 * poll: they look, compare the clock with the deadline, nap and look again. The counters behind
 * written(), bytesRead() and cpuTime() must be read before the child is reaped, since its /proc
 * entry goes then and they throw.
 */
#include "support/processes_and_terminals/child_process.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>  // sigabbrev_np
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace giravo_test {

// ---- Ending ---------------------------------------------------------------------------------

Ending Ending::exitStatus(int status)
{
    // Keeps the low eight bits, as the kernel does, so that an expected ending compares equal to a
    // decoded one: 256 becomes 0.
    return {Kind::exited, status & 0xff};
}

Ending Ending::killedBy(int signalNumber)
{
    return {Kind::killed, signalNumber};
}

Ending Ending::hung()
{
    // The number means nothing here; a fixed 0 lets two hung endings compare equal.
    return {Kind::hung, 0};
}

Ending Ending::fromWaitStatus(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        return exitStatus(WEXITSTATUS(waitStatus));
    }
    if (WIFSIGNALED(waitStatus)) {
        return killedBy(WTERMSIG(waitStatus));
    }
    // A status that tells of a stop or a continue gets here: it holds neither an exit status nor a
    // fatal signal.
    throw std::logic_error("a stopped process has not ended");
}

std::ostream& operator<<(std::ostream& out, const Ending& ending)
{
    switch (ending.kind_) {
    case Ending::Kind::exited:
        return out << "exit status " << ending.number_;
    case Ending::Kind::killed:
        return out << "killed by " << signalName(ending.number_);
    case Ending::Kind::hung:
        return out << "still running at the deadline";
    }
    return out;
}

std::string signalName(int signalNumber)
{
    // The abbreviation comes without its prefix, "INT" for 2, and is null for a number that has
    // none: a real-time signal prints as "signal 40".
    const char* abbreviation = sigabbrev_np(signalNumber);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signalNumber);
}

// ---- Activity ----------------------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const Activity& activity)
{
    switch (activity.kind) {
    case Activity::Kind::running:
        return out << "running";
    case Activity::Kind::reading:
        return out << "blocked reading descriptor " << activity.descriptor;
    case Activity::Kind::writing:
        return out << "blocked writing descriptor " << activity.descriptor;
    case Activity::Kind::waiting:
        return out << "waiting with a time limit";
    case Activity::Kind::other:
        return out << "blocked in another system call";
    case Activity::Kind::ended:
        return out << "ended";
    }
    return out;
}

bool signalPending(pid_t pid, int signalNumber)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // SigPnd holds what is pending for the thread alone, ShdPnd what is pending for the whole
        // process, where kill() puts it.
        if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
            const unsigned long long set = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
            // Signal n is bit n - 1 of the mask: SIGINT, 2, is pending in mask 2, since 2 >> 1 is
            // 1. The number must be at least 1.
            if ((set >> (signalNumber - 1) & 1U) != 0) {
                return true;
            }
        }
    }
    // Also the answer when the file cannot be opened, as for a process already reaped.
    return false;
}

long long timesAsleep(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("voluntary_ctxt_switches:")) {
            return std::stoll(line.substr(line.find(':') + 1));
        }
    }
    // Throws instead of returning 0, which a caller comparing two counts would take for a real
    // one.
    throw std::runtime_error("no count of sleeps in /proc/" + std::to_string(pid) + "/status");
}

namespace {

// The lowest descriptor set in the descriptor set at `address` in the memory
// of process `pid`, of `count` descriptors; where it cannot be read, the
// highest that can be watched, count - 1.
int lowestWatched(pid_t pid, unsigned long long address, int count)
{
    // Rounded up to whole bytes: 10 descriptors take 2.
    std::vector<unsigned char> bits(static_cast<std::size_t>(count + 7) / 8);
    const int memory = open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (memory < 0) {
        return count - 1;
    }
    // In this file an offset is an address in the process's memory.
    const ssize_t got = pread(memory, bits.data(), bits.size(), static_cast<off_t>(address));
    close(memory);
    if (got != static_cast<ssize_t>(bits.size())) {
        return count - 1;
    }
    // An fd_set is an array of words, a bit for each descriptor, lowest bit
    // first: byte by byte, on a little-endian machine.
    for (int descriptor = 0; descriptor < count; ++descriptor) {
        // Descriptor 10 is in byte 1, under the mask 1 << 2.
        if ((bits[static_cast<std::size_t>(descriptor / 8)] & (1U << (descriptor % 8))) != 0) {
            return descriptor;
        }
    }
    return count - 1;
}

} // namespace

Activity activityOf(pid_t pid)
{
    // "running", or the call number and its arguments in hexadecimal, or -1
    // when blocked outside a system call.
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
    // A file that cannot be read counts as running too, so a caller that polls looks again.
    if (!(file >> first) || first == "running") {
        return {Activity::Kind::running, -1};
    }
    long call = 0;
    std::string argument;
    try {
        call = std::stol(first);
        if (!(file >> argument)) {
            return {Activity::Kind::other, -1};
        }
    } catch (const std::exception&) {
        return {Activity::Kind::running, -1};
    }
    // The first argument, whatever the call: a descriptor for reads and writes, but for select()
    // the count of descriptors to look through.
    const int descriptor = static_cast<int>(std::stoll(argument, nullptr, 16));
    switch (call) {
#ifdef SYS_select
    // Some architectures lack this call, and poll() below, and have just the newer forms.
    case SYS_select:
#endif
    case SYS_pselect6: {
        // The first argument is one more than the highest descriptor watched,
        // then come the sets to read, to write and of exceptions, and the time
        // limit. With no set to read, it waits for room to write; with no set
        // to write and no time limit, it waits for something to read, as good
        // as a read that has nothing yet.
        unsigned long long sets[4] = {};
        for (unsigned long long& set : sets) {
            std::string next;
            if (!(file >> next)) {
                return {Activity::Kind::waiting, -1};
            }
            // These are addresses in the other process, so here only null or not null matters; a
            // time limit of zero is still a limit.
            set = std::stoull(next, nullptr, 16);
        }
        const auto [reading, writing, exceptions, limit] = sets;
        if (reading == 0 && writing != 0) {
            // With a count of 2 and descriptor 1 alone in the set, this gives writing, 1.
            return {Activity::Kind::writing, lowestWatched(pid, writing, descriptor)};
        }
        if (reading != 0 && writing == 0 && exceptions == 0 && limit == 0) {
            return {Activity::Kind::reading, lowestWatched(pid, reading, descriptor)};
        }
        // What is left has a time limit, watches both ways or for exceptions, or has no set at
        // all.
        return {Activity::Kind::waiting, -1};
    }
    case SYS_read:
    case SYS_readv:
        return {Activity::Kind::reading, descriptor};
    case SYS_write:
    case SYS_writev:
        return {Activity::Kind::writing, descriptor};
#ifdef SYS_poll
    case SYS_poll:
#endif
    case SYS_ppoll:
        // The first argument of these calls is the address of an array, so there is no descriptor
        // to report.
        return {Activity::Kind::waiting, -1};
    default:
        return {Activity::Kind::other, -1};
    }
}

// ---- ChildProcess ------------------------------------------------------------------------------

void ChildProcess::stop()
{
    // Both checks guard the kill: -1, the id before adopt(), would signal every process this one
    // may signal, and the id of a reaped child may already belong to another process.
    if (pid_ > 0 && !ended()) {
        kill(pid_, SIGKILL);
        int status = 0;
        // A signal handled here can interrupt the wait; without another try the child would stay
        // unreaped.
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        waitStatus_ = status;
    }
}

bool ChildProcess::ended()
{
    // Without a child there is nothing to wait for, and a child can be reaped just once, so a
    // stored status settles the answer.
    if (pid_ <= 0 || waitStatus_) {
        return true;
    }
    int status = 0;
    // With WNOHANG this returns 0 at once while the child runs, and waitStatus_ stays empty.
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
        waitStatus_ = status;
    }
    return waitStatus_.has_value();
}

Activity ChildProcess::activity()
{
    // Asked first, because activityOf() would report a reaped process, whose /proc entry is gone,
    // as running.
    if (ended()) {
        return {Activity::Kind::ended, -1};
    }
    return activityOf(pid_);
}

Written ChildProcess::written() const
{
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string name;
    long long value = 0;
    Written written;
    int found = 0;
    while (io >> name >> value) {
        if (name == "syscw:") {
            written.calls = value;
            ++found;
        } else if (name == "wchar:") {
            written.bytes = value;
            ++found;
        }
    }
    // Both counts must have been seen, or a missing one would pass for a true 0.
    if (found != 2) {
        throw std::runtime_error("no write counts in /proc/" + std::to_string(pid_) + "/io");
    }
    return written;
}

long long ChildProcess::bytesRead() const
{
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") {
            return value;
        }
    }
    throw std::runtime_error("no read count in /proc/" + std::to_string(pid_) + "/io");
}

std::chrono::milliseconds ChildProcess::cpuTime() const
{
    // The command's name, in parentheses, may hold blanks: the fields are
    // counted from the last ')', after which come the state (field 3) and
    // the rest, user time being field 14 and system time field 15.
    std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(file, line);
    const std::size_t nameEnds = line.rfind(')');
    if (nameEnds == std::string::npos) {
        throw std::runtime_error("no CPU times in /proc/" + std::to_string(pid_) + "/stat");
    }
    std::istringstream fields(line.substr(nameEnds + 1));
    std::string skipped;
    // Skips fields 3 to 13, eleven of them, so that the next two read are 14 and 15.
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    long long user = 0;
    long long system = 0;
    if (!(fields >> user >> system)) {
        throw std::runtime_error("no CPU times in /proc/" + std::to_string(pid_) + "/stat");
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    // Multiplied before dividing, to keep fractions of a second: 12 ticks at 100 a second give 120
    // ms, where 12 / 100 would give 0.
    return std::chrono::milliseconds((user + system) * 1000 / ticksPerSecond);
}

bool ChildProcess::waitForStop(Deadline deadline)
{
    for (;;) {
        if (ended()) {
            return false;
        }
        // The state is the field after the command's name, which is in
        // parentheses and may hold blanks.
        std::ifstream file("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(file, line);
        const std::size_t nameEnds = line.rfind(')');
        // The state comes two characters after the parenthesis: in "12 (a b) T" that is at 7 and
        // the T at 9. The length check covers a line cut short.
        if (nameEnds != std::string::npos && line.size() > nameEnds + 2 &&
            line[nameEnds + 2] == 'T') {
            return true;
        }
        // Checked after the look, so even a deadline already past gets one look.
        if (Clock::now() >= deadline) {
            return false;
        }
        nap();
    }
}

Activity ChildProcess::waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline)
{
    for (;;) {
        const Activity now = activity();
        if (now.kind == Activity::Kind::ended ||
            std::find(kinds.begin(), kinds.end(), now.kind) != kinds.end() ||
            Clock::now() >= deadline) {
            // The kind returned may be none of those asked for, so the caller has to check it.
            return now;
        }
        nap();
    }
}

Ending ChildProcess::waitForEnd(Deadline deadline)
{
    while (!ended()) {
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            waitStatus_ = status;
            // Kept in the object because the stored status now says SIGKILL: a later call skips
            // the loop and must still answer hung.
            killedAtDeadline_ = true;
            break;
        }
        nap();
    }
    // Needs an adopted child: without one, the loop ends at once and there is no status to decode.
    return killedAtDeadline_ ? Ending::hung() : Ending::fromWaitStatus(*waitStatus_);
}

void ChildProcess::signal(int signalNumber)
{
    // A child that has ended but is not yet reaped keeps its id, so after this check the signal
    // cannot reach a stranger.
    if (!ended()) {
        kill(pid_, signalNumber);
    }
}

} // namespace giravo_test
