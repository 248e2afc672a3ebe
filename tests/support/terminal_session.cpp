#include "terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mman.h>  // memfd_create
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>  // sigabbrev_np
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef GIRAVO_BINARY
#error "GIRAVO_BINARY must name the game's executable"
#endif

namespace giravo_test {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void closeIfOpen(int& descriptor)
{
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

void writeAll(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Polling a condition that the kernel offers no way to wait for (a process's
// state, its end): short naps between looks, bounded by the deadline.
void nap()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The program's whole argv when it is given arguments, built before fork():
// the child may not allocate. It starts with the path, as a shell's does for
// "build/giravo --help", so that a program which names itself after argv[0]
// shows it. With no arguments there is none, and the game starts as always.
class CommandLine {
public:
    explicit CommandLine(const Arguments& arguments)
    {
        if (arguments.empty()) {
            return;
        }
        words_.emplace_back(GIRAVO_BINARY);
        words_.insert(words_.end(), arguments.begin(), arguments.end());
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    char* const* argv() const { return pointers_.empty() ? nullptr : pointers_.data(); }

private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// In the child, between fork() and exec(): only async-signal-safe calls.
// The game is started the way a shell starts a command: the ending signals at
// their defaults (whatever the test runner ignores) but `ignored`, if any,
// and nothing blocked, and no core file when a signal ends it. An ignored
// signal stays ignored across exec. Without a command line it is started by
// its name alone.
[[noreturn]] void execGame(char* const* commandLine = nullptr, int ignored = 0)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    // Every signal (SIGKILL and SIGSTOP refuse, harmlessly).
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        sigaction(signalNumber, &byDefault, nullptr);
    }
    if (ignored != 0) {
        struct sigaction ignoring = byDefault;
        ignoring.sa_handler = SIG_IGN;
        sigaction(ignored, &ignoring, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const struct rlimit noCore {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    char name[] = "giravo";
    char* const nameAlone[] = {name, nullptr};
    execv(GIRAVO_BINARY, commandLine != nullptr ? commandLine : nameAlone);
    _exit(127);
}

// In a child, on the terminal it leads, before it starts the game: what
// earlier commands left on the screen. Async-signal-safe, and the text is
// short enough for the terminal to take it at once.
void showOnTerminal(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            _exit(127);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// ---- A job-control shell ---------------------------------------------------------------

// What the shell tells the test, one message each: the kind, then a number
// (the job's process id, a signal or an exit status).
enum ShellReport : int {
    jobStarted = 'p',
    jobStopped = 's',
    jobContinued = 'c',
    jobExited = 'x',
    jobKilled = 'k',
};
// What the test tells the shell, one byte each. The end of the channel, too,
// is a command: the job is killed.
constexpr char foregroundCommand = 'f';
constexpr char backgroundCommand = 'b';

extern "C" void noteJobChange(int) {}

void tell(int channel, ShellReport what, int number)
{
    const int message[2] = {what, number};
    send(channel, message, sizeof message, MSG_NOSIGNAL);
}

// The shell, in the child that leads the pty's session. It runs the game as
// its one job and reports over `channel` what becomes of it; the job's
// standard output is `output`, when it is not the terminal. The shell never
// execs, so it too makes only async-signal-safe calls.
[[noreturn]] void runShell(int channel, const JobStart& start, int output)
{
    // As an interactive shell: the keyboard's signals are for the job in the
    // foreground, and taking the terminal back from a job must not stop the
    // shell itself.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    for (const int signalNumber : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) {
        sigaction(signalNumber, &ignored, nullptr);
    }
    // Every change in the job, stops and continues included, wakes the wait
    // for commands below. SIGCHLD is blocked everywhere else, so one that
    // comes between the last look with waitpid() and that wait is not lost.
    struct sigaction noted {};
    noted.sa_handler = noteJobChange;
    sigemptyset(&noted.sa_mask);
    sigaction(SIGCHLD, &noted, nullptr);
    sigset_t jobChanges;
    sigemptyset(&jobChanges);
    sigaddset(&jobChanges, SIGCHLD);
    sigset_t whileWaiting;
    sigprocmask(SIG_BLOCK, &jobChanges, &whileWaiting);
    sigdelset(&whileWaiting, SIGCHLD);

    showOnTerminal(start.shownBefore);
    // The piped input is short: it all fits in the pipe before the job starts.
    int input[2] = {-1, -1};
    if (start.pipedStandardInput) {
        const std::string& bytes = *start.pipedStandardInput;
        if (pipe(input) != 0 ||
            write(input[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            _exit(127);
        }
        close(input[1]);
    }
    const pid_t job = fork();
    if (job < 0) {
        _exit(127);
    }
    if (job == 0) {
        // Both sides make the job's group and, for the foreground, give it the
        // terminal, so that neither depends on which runs first.
        setpgid(0, 0);
        if (!start.inBackground) {
            tcsetpgrp(STDIN_FILENO, getpid());
        }
        if (input[0] >= 0) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
        }
        if (output >= 0) {
            dup2(output, STDOUT_FILENO);
        }
        execGame();
    }
    setpgid(job, job);
    if (!start.inBackground) {
        tcsetpgrp(STDIN_FILENO, job);
    }
    if (input[0] >= 0) {
        close(input[0]);
    }
    // Only the job writes there: once it is gone, the test reads the end.
    if (output >= 0) {
        close(output);
    }
    tell(channel, jobStarted, job);

    bool listening = true;
    for (;;) {
        int status = 0;
        pid_t changed = 0;
        while ((changed = waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED)) == job) {
            if (WIFSTOPPED(status)) {
                // The terminal settings stay as the job left them.
                tcsetpgrp(STDIN_FILENO, getpgrp());
                tell(channel, jobStopped, WSTOPSIG(status));
            } else if (WIFCONTINUED(status)) {
                tell(channel, jobContinued, 0);
            } else if (WIFEXITED(status)) {
                tell(channel, jobExited, WEXITSTATUS(status));
                _exit(0);
            } else if (WIFSIGNALED(status)) {
                tell(channel, jobKilled, WTERMSIG(status));
                _exit(0);
            }
        }
        if (changed < 0 && errno != EINTR) {
            _exit(127);
        }
        pollfd commands{listening ? channel : -1, POLLIN, 0};
        if (ppoll(&commands, 1, nullptr, &whileWaiting) <= 0) {
            continue;  // the job changed
        }
        char command = 0;
        if (recv(channel, &command, 1, 0) <= 0) {
            // The test is done with the job, or gone: so is the job.
            listening = false;
            kill(-job, SIGKILL);
        } else if (command == foregroundCommand) {
            tcsetpgrp(STDIN_FILENO, job);
            kill(-job, SIGCONT);
        } else if (command == backgroundCommand) {
            kill(-job, SIGCONT);
        }
    }
}

// What a live process is blocked in, if anything.
Activity activityOf(pid_t pid)
{
    // "running", or the call number and its arguments in hexadecimal, or -1
    // when blocked outside a system call.
    std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
    std::string first;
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
    const int descriptor = static_cast<int>(std::stoll(argument, nullptr, 16));
    switch (call) {
#ifdef SYS_select
    case SYS_select:
#endif
    case SYS_pselect6: {
        // The first argument is one more than the highest descriptor watched,
        // then come the sets to read, to write and of exceptions, and the time
        // limit. The program watches one descriptor at a time: with no set to
        // read, it waits for room to write; with no set to write and no time
        // limit, it waits for something to read, as good as a read that has
        // nothing yet.
        unsigned long long sets[4] = {};
        for (unsigned long long& set : sets) {
            std::string next;
            if (!(file >> next)) {
                return {Activity::Kind::waiting, -1};
            }
            set = std::stoull(next, nullptr, 16);
        }
        const auto [reading, writing, exceptions, limit] = sets;
        if (reading == 0 && writing != 0) {
            return {Activity::Kind::waitingForRoom, descriptor - 1};
        }
        if (reading != 0 && writing == 0 && exceptions == 0 && limit == 0) {
            return {Activity::Kind::reading, descriptor - 1};
        }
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
        return {Activity::Kind::waiting, -1};
    default:
        return {Activity::Kind::other, -1};
    }
}

std::string signalName(int signalNumber)
{
    const char* abbreviation = sigabbrev_np(signalNumber);
    return abbreviation != nullptr ? std::string("SIG") + abbreviation
                                   : "signal " + std::to_string(signalNumber);
}

} // namespace

// ---- Ending ---------------------------------------------------------------------------------

Ending Ending::exitStatus(int status)
{
    return {Kind::exited, status & 0xff};
}

Ending Ending::killedBy(int signalNumber)
{
    return {Kind::killed, signalNumber};
}

Ending Ending::hung()
{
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
        return out << "waiting in poll";
    case Activity::Kind::waitingForRoom:
        return out << "waiting for room to write descriptor " << activity.descriptor;
    case Activity::Kind::other:
        return out << "blocked in another system call";
    case Activity::Kind::ended:
        return out << "ended";
    }
    return out;
}

// ---- TerminalSettings ----------------------------------------------------------------------

bool operator==(const TerminalSettings& a, const TerminalSettings& b)
{
    return a.value.c_iflag == b.value.c_iflag && a.value.c_oflag == b.value.c_oflag &&
           a.value.c_cflag == b.value.c_cflag && a.value.c_lflag == b.value.c_lflag &&
           a.value.c_line == b.value.c_line &&
           std::equal(std::begin(a.value.c_cc), std::end(a.value.c_cc), std::begin(b.value.c_cc)) &&
           cfgetispeed(&a.value) == cfgetispeed(&b.value) &&
           cfgetospeed(&a.value) == cfgetospeed(&b.value);
}

std::ostream& operator<<(std::ostream& out, const TerminalSettings& settings)
{
    const termios& t = settings.value;
    std::ostringstream text;
    text << std::hex << "{iflag 0x" << t.c_iflag << ", oflag 0x" << t.c_oflag << ", cflag 0x"
         << t.c_cflag << ", lflag 0x" << t.c_lflag << ", cc";
    for (const cc_t c : t.c_cc) {
        text << ' ' << static_cast<unsigned>(c);
    }
    text << std::dec << ", speed " << cfgetospeed(&t) << '}';
    return out << text.str();
}

// ---- Screens -----------------------------------------------------------------------------------

std::string withoutCarriageReturns(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        result += text[i];
    }
    return result;
}

std::string withCarriageReturns(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + text.size() / 8);
    for (const char byte : text) {
        if (byte == '\n') {
            result += '\r';
        }
        result += byte;
    }
    return result;
}

namespace {

// Every `from` in `text` replaced by `to`, in one pass: replacing in place
// would move the rest of a long screen along at every match.
std::string replacedEverywhere(std::string_view text, std::string_view from, std::string_view to)
{
    std::string result;
    result.reserve(text.size());
    std::size_t done = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, done)) {
        result.append(text.substr(done, at - done)).append(to);
        done = at + from.size();
    }
    result.append(text.substr(done));
    return result;
}

} // namespace

std::string asOnAFile(std::string_view terminalText)
{
    std::string text(terminalText);
    const auto replace = [&text](std::string_view from, std::string_view to) {
        text = replacedEverywhere(text, from, to);
    };
    replace(terminalClear, clearSequence);
    // Before the board's start, which begins it.
    replace(hiddenCursorClear, clearSequence);
    replace(boardStart, clearSequence);
    for (const std::string_view control :
         {enterAlternateScreen, leaveAlternateScreen, eraseToLineEnd, eraseBelow}) {
        replace(control, "");
    }
    return text;
}

namespace {

std::string withoutRedrawMarks(std::string_view text)
{
    return replacedEverywhere(replacedEverywhere(text, redrawStarts, ""), redrawEnds, "");
}

// The next mark at or after `from`, and whether it starts a held redraw.
std::pair<std::size_t, bool> nextMark(std::string_view text, std::size_t from)
{
    const std::size_t start = text.find(redrawStarts, from);
    const std::size_t end = text.find(redrawEnds, from);
    return start < end ? std::pair{start, true} : std::pair{end, false};
}

} // namespace

bool leftHeld(std::string_view text)
{
    const std::size_t start = text.rfind(redrawStarts);
    const std::size_t end = text.rfind(redrawEnds);
    return start != std::string_view::npos && (end == std::string_view::npos || end < start);
}

std::string redrawFault(std::string_view text)
{
    bool held = false;
    std::size_t from = 0;
    for (;;) {
        const auto [at, starts] = nextMark(text, from);
        const std::string_view between = text.substr(from, at == std::string_view::npos ? at : at - from);
        if (held) {
            // One board, or the last board at once replaced by the game-over screen.
            const std::vector<std::string> screens = framesOf(between);
            const bool wholeBoard = !screens.empty() && boardIn(screens.front()) &&
                                    between.substr(0, clearSequence.size()) == clearSequence;
            if (!wholeBoard || screens.size() > 2 ||
                (screens.size() == 2 && !screens[1].ends_with("Press any key and enter\n"))) {
                return "a held redraw is not one whole screen: " + std::string(between);
            }
        } else if (between.find(helpLine) != std::string_view::npos ||
                   between.find("Press any key") != std::string_view::npos) {
            return "drawn without being held: " + std::string(between);
        }
        if (at == std::string_view::npos) {
            return held ? "the last redraw is never ended" : "";
        }
        if (starts == held) {
            return starts ? "a redraw started inside another" : "a redraw ended that never started";
        }
        held = starts;
        from = at + (starts ? redrawStarts : redrawEnds).size();
    }
}

std::vector<std::string> framesOf(std::string_view marked)
{
    const std::string unmarked = withoutRedrawMarks(marked);
    const std::string_view text = unmarked;
    std::vector<std::string> frames;
    std::size_t start = text.find(clearSequence);
    while (start != std::string_view::npos) {
        start += clearSequence.size();
        const std::size_t next = text.find(clearSequence, start);
        frames.emplace_back(text.substr(start, next == std::string_view::npos ? next : next - start));
        start = next;
    }
    return frames;
}

std::set<Cell> Board::blocks() const
{
    std::set<Cell> cells;
    for (int row = 0; row < boardRows; ++row) {
        for (int column = 0; column < boardColumns; ++column) {
            if (rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] == '#') {
                cells.emplace(row, column);
            }
        }
    }
    return cells;
}

bool Board::walledAndFloored() const
{
    for (int row = 0; row < boardRows - 1; ++row) {
        const std::string& line = rows[static_cast<std::size_t>(row)];
        if (line.front() != '@' || line.back() != '@' ||
            line.find('@', 1) != static_cast<std::size_t>(boardColumns - 1)) {
            return false;
        }
    }
    return rows.back() == std::string(boardColumns, '@');
}

std::string Board::picture() const
{
    std::string text;
    for (const std::string& row : rows) {
        text += row + '\n';
    }
    return text;
}

std::optional<Board> boardIn(std::string_view frame)
{
    constexpr std::size_t rowLength = boardColumns + 1;  // the cells and the line break
    if (frame.size() != boardRows * rowLength + helpLine.size() ||
        frame.substr(boardRows * rowLength) != helpLine) {
        return std::nullopt;
    }
    Board board;
    for (std::size_t row = 0; row < boardRows; ++row) {
        const std::string_view line = frame.substr(row * rowLength, rowLength);
        if (line.back() != '\n' ||
            line.find_first_not_of("@# ") != static_cast<std::size_t>(boardColumns)) {
            return std::nullopt;
        }
        board.rows.emplace_back(line.substr(0, boardColumns));
    }
    return board;
}

// ---- ChildProcess ------------------------------------------------------------------------------

void ChildProcess::stop()
{
    if (pid_ > 0 && !ended()) {
        kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        waitStatus_ = status;
    }
}

bool ChildProcess::ended()
{
    if (pid_ <= 0 || waitStatus_) {
        return true;
    }
    int status = 0;
    const pid_t reaped = waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
        waitStatus_ = status;
    }
    return waitStatus_.has_value();
}

Activity ChildProcess::activity()
{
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
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    long long user = 0;
    long long system = 0;
    if (!(fields >> user >> system)) {
        throw std::runtime_error("no CPU times in /proc/" + std::to_string(pid_) + "/stat");
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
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
        if (nameEnds != std::string::npos && line.size() > nameEnds + 2 &&
            line[nameEnds + 2] == 'T') {
            return true;
        }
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
            killedAtDeadline_ = true;
            break;
        }
        nap();
    }
    return killedAtDeadline_ ? Ending::hung() : Ending::fromWaitStatus(*waitStatus_);
}

void ChildProcess::signal(int signalNumber)
{
    if (!ended()) {
        kill(pid_, signalNumber);
    }
}

// ---- OutputReader ------------------------------------------------------------------------------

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
    thread_ = std::thread([this] { run(); });
}

OutputReader::~OutputReader()
{
    resume();
    // One byte on the wake pipe, which the reader thread polls too, tells it
    // to stop. The pipe is ours and empty, so only a signal can cut the write.
    const char stop = 0;
    while (write(wakeWrite_, &stop, 1) != 1 && errno == EINTR) {
    }
    thread_.join();
    closeIfOpen(wakeRead_);
    closeIfOpen(wakeWrite_);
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

// ---- DetachedRun -------------------------------------------------------------------------------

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
        writeAll(inputPipe[0], input.bytes);
        if (lseek(inputPipe[0], 0, SEEK_SET) != 0) {
            fail("lseek");
        }
    }
    // The bytes go in before the program exists, so that a program that never
    // reads them cannot leave this process writing to a pipe with no reader.
    if (inputPipe[1] >= 0) {
        writeAll(inputPipe[1], input.bytes);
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

// ---- PseudoTerminal ----------------------------------------------------------------------------

PseudoTerminal::PseudoTerminal()
{
    winsize size{};
    size.ws_row = startingRows;
    size.ws_col = startingColumns;
    // No settings given: the pty starts with the kernel's defaults for a new
    // terminal, as a terminal window would.
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        fail("openpty");
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    const char* slaveName = ttyname(slave_);
    if (slaveName == nullptr) {
        fail("ttyname");
    }
    slaveName_ = slaveName;
    // Read here, before any program exists, so nothing it does can change them first.
    if (tcgetattr(slave_, &original_.value) != 0) {
        fail("tcgetattr");
    }
}

PseudoTerminal::~PseudoTerminal()
{
    reader_.reset();
    closeIfOpen(slave_);
    closeIfOpen(master_);
}

void PseudoTerminal::changeOutputModes(tcflag_t set, tcflag_t cleared)
{
    termios changed = original_.value;
    changed.c_oflag = (changed.c_oflag | set) & ~cleared;
    if (tcsetattr(slave_, TCSANOW, &changed) != 0 || tcgetattr(slave_, &original_.value) != 0) {
        fail("tcsetattr");
    }
}

void PseudoTerminal::becomeSessionLeaderOnSlave() const
{
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    // Closed at exec() in any case; a child that does not exec must not keep
    // the master open either.
    close(slave_);
    close(master_);
}

void PseudoTerminal::startReading()
{
    closeIfOpen(slave_);
    reader_.emplace(std::vector<int>{master_});
}

bool PseudoTerminal::waitForAllOutput(Deadline deadline) const
{
    return reader_->waitForEnd(deadline);
}

void PseudoTerminal::type(std::string_view bytes)
{
    writeAll(master_, bytes);
}

void PseudoTerminal::writeFromAnotherProgram(std::string_view bytes)
{
    int slave = openSlave();
    writeAll(slave, bytes);
    closeIfOpen(slave);
}

void PseudoTerminal::resize(int rows, int columns)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) {
        fail("TIOCSWINSZ");
    }
}

std::string PseudoTerminal::screen() const
{
    return asOnAFile(withoutCarriageReturns(reader_->text(0)));
}

std::string PseudoTerminal::received() const
{
    return reader_->text(0);
}

bool PseudoTerminal::waitUntil(const std::function<bool(std::string_view screen)>& ready,
                               Deadline deadline) const
{
    return reader_->waitUntil(
        [&](const std::vector<std::string>& texts) {
            return ready(asOnAFile(withoutCarriageReturns(texts[0])));
        },
        deadline);
}

bool PseudoTerminal::waitUntilReceived(
    const std::function<bool(std::string_view received)>& ready, Deadline deadline) const
{
    return reader_->waitUntil(
        [&](const std::vector<std::string>& texts) { return ready(texts[0]); }, deadline);
}

bool PseudoTerminal::waitForText(std::string_view text, Deadline deadline) const
{
    return waitUntil([&](std::string_view screen) { return screen.find(text) != screen.npos; },
                     deadline);
}

TerminalSettings PseudoTerminal::settings() const
{
    // On Linux the master reports the slave's settings, and still does after
    // the program has closed the slave side.
    TerminalSettings now;
    if (tcgetattr(master_, &now.value) != 0) {
        fail("tcgetattr");
    }
    return now;
}

bool PseudoTerminal::waitForSettings(const std::function<bool(const TerminalSettings&)>& wanted,
                                     Deadline deadline) const
{
    while (!wanted(settings())) {
        if (Clock::now() >= deadline) {
            return false;
        }
        nap();
    }
    return true;
}

int PseudoTerminal::openSlave() const
{
    const int slave = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        fail("open pty slave");
    }
    return slave;
}

std::size_t PseudoTerminal::unreadInput() const
{
    int slave = openSlave();
    int count = 0;
    const int result = ioctl(slave, FIONREAD, &count);
    closeIfOpen(slave);
    if (result != 0) {
        fail("FIONREAD");
    }
    return static_cast<std::size_t>(count);
}

bool PseudoTerminal::waitForUnreadInput(std::size_t atLeast, Deadline deadline) const
{
    while (unreadInput() < atLeast) {
        if (Clock::now() >= deadline) {
            return false;
        }
        nap();
    }
    return true;
}

void PseudoTerminal::holdOutput()
{
    int slave = openSlave();
    const int result = tcflow(slave, TCOOFF);
    closeIfOpen(slave);
    if (result != 0) {
        fail("tcflow");
    }
}

void PseudoTerminal::releaseOutput()
{
    int slave = openSlave();
    const int result = tcflow(slave, TCOON);
    closeIfOpen(slave);
    if (result != 0) {
        fail("tcflow");
    }
}

// ---- PipedOutput ---------------------------------------------------------------------------------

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
    pipeReader_.reset();
    closeIfOpen(outputRead_);
}

// ---- TerminalSession -----------------------------------------------------------------------------

TerminalSession::TerminalSession(std::optional<std::string> pipedStandardInput,
                                 StandardOutput output, StartingState state,
                                 const Arguments& arguments)
{
    const CommandLine commandLine(arguments);
    changeOutputModes(state.outputModesSet, state.outputModesCleared);
    int inputPipe[2] = {-1, -1};
    if (pipedStandardInput) {
        if (pipe2(inputPipe, O_CLOEXEC) != 0) {
            fail("pipe2");
        }
        writeAll(inputPipe[1], *pipedStandardInput);
        closeIfOpen(inputPipe[1]);
    }
    // [0] is read here, [1] becomes the program's standard output.
    int outputPipe[2] = {-1, -1};
    if (output == StandardOutput::pipe && pipe2(outputPipe, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    if (output == StandardOutput::otherTerminal) {
        // A new terminal's settings, and its master read as the pipe is.
        if (openpty(&outputPipe[0], &outputPipe[1], nullptr, nullptr, nullptr) != 0) {
            fail("openpty");
        }
        fcntl(outputPipe[0], F_SETFD, FD_CLOEXEC);
        fcntl(outputPipe[1], F_SETFD, FD_CLOEXEC);
    }

    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        becomeSessionLeaderOnSlave();
        if (inputPipe[0] >= 0) {
            dup2(inputPipe[0], 0);
        }
        if (outputPipe[1] >= 0) {
            dup2(outputPipe[1], 1);
        }
        if (state.terminalNonBlocking) {
            fcntl(STDERR_FILENO, F_SETFL, fcntl(STDERR_FILENO, F_GETFL) | O_NONBLOCK);
        }
        showOnTerminal(state.shownBefore);
        execGame(commandLine.argv(), state.ignoredSignal);
    }
    process_.adopt(pid);
    closeIfOpen(inputPipe[0]);
    closeIfOpen(outputPipe[1]);
    if (outputPipe[0] >= 0) {
        readPipedOutput(outputPipe[0]);
    }
    startReading();
}

TerminalSession::~TerminalSession()
{
    process_.stop();
    closePipedOutput();
}

Ending TerminalSession::waitForEnd(Deadline deadline)
{
    const Ending ending = process_.waitForEnd(deadline);
    waitForAllOutput(std::max(deadline, within(std::chrono::seconds(5))));
    return ending;
}

// ---- JobEvent ------------------------------------------------------------------------------------

JobEvent JobEvent::stoppedBy(int signalNumber)
{
    return {Kind::stopped, signalNumber};
}

JobEvent JobEvent::continued()
{
    return {Kind::continued, 0};
}

JobEvent JobEvent::exitStatus(int status)
{
    return {Kind::exited, status & 0xff};
}

JobEvent JobEvent::killedBy(int signalNumber)
{
    return {Kind::killed, signalNumber};
}

JobEvent JobEvent::none()
{
    return {Kind::none, 0};
}

std::ostream& operator<<(std::ostream& out, const JobEvent& event)
{
    switch (event.kind_) {
    case JobEvent::Kind::stopped:
        return out << "stopped by " << signalName(event.number_);
    case JobEvent::Kind::continued:
        return out << "continued";
    case JobEvent::Kind::exited:
        return out << "exit status " << event.number_;
    case JobEvent::Kind::killed:
        return out << "killed by " << signalName(event.number_);
    case JobEvent::Kind::none:
        return out << "nothing by the deadline";
    }
    return out;
}

// ---- JobControlSession -----------------------------------------------------------------------------

JobControlSession::JobControlSession(const JobStart& start)
{
    // Messages keep their bounds, and a send to a shell that has gone fails
    // instead of raising SIGPIPE here.
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        fail("socketpair");
    }
    // [0] is read here, [1] becomes the job's standard output.
    int outputPipe[2] = {-1, -1};
    if (start.pipedStandardOutput && pipe2(outputPipe, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        close(ends[0]);
        // The shell never execs, so what it must not hold it closes itself:
        // the pipe's reading end stays the test's alone.
        if (outputPipe[0] >= 0) {
            close(outputPipe[0]);
        }
        becomeSessionLeaderOnSlave();
        runShell(ends[1], start, outputPipe[1]);
    }
    shell_.adopt(pid);
    close(ends[1]);
    channel_ = ends[0];
    if (outputPipe[0] >= 0) {
        close(outputPipe[1]);
        readPipedOutput(outputPipe[0]);
    }
    startReading();
    // The shell names the job before it reports anything else.
    if (!receive(within(std::chrono::seconds(20))) || job_ < 0) {
        closeIfOpen(channel_);  // the shell then kills the job, if it started one
        throw std::runtime_error("the shell did not report starting the game");
    }
}

JobControlSession::~JobControlSession()
{
    // The end of the channel tells the shell to kill the job; the shell
    // leaves, with status 0, once it has reaped it.
    closeIfOpen(channel_);
    if (shell_.waitForEnd(within(std::chrono::seconds(20))) != Ending::exitStatus(0) && job_ > 0) {
        kill(-job_, SIGKILL);
    }
}

bool JobControlSession::receive(Deadline deadline)
{
    if (channel_ < 0) {
        return false;
    }
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{channel_, POLLIN, 0};
        const int got =
            poll(&ready, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        int message[2];
        const ssize_t size = recv(channel_, message, sizeof message, 0);
        if (size < 0 && errno == EINTR) {
            continue;
        }
        if (size != static_cast<ssize_t>(sizeof message)) {
            return false;  // the shell has gone
        }
        switch (message[0]) {
        case jobStarted:
            job_ = message[1];
            break;
        case jobStopped:
            events_.push_back(JobEvent::stoppedBy(message[1]));
            break;
        case jobContinued:
            events_.push_back(JobEvent::continued());
            break;
        case jobExited:
            events_.push_back(JobEvent::exitStatus(message[1]));
            jobEnded_ = true;
            break;
        case jobKilled:
            events_.push_back(JobEvent::killedBy(message[1]));
            jobEnded_ = true;
            break;
        default:
            throw std::logic_error("an unknown report from the shell");
        }
        return true;
    }
}

void JobControlSession::receiveAll()
{
    while (receive(Clock::now())) {
    }
}

JobEvent JobControlSession::waitForEvent(Deadline deadline)
{
    while (eventsTaken_ == events_.size() && receive(deadline)) {
    }
    if (eventsTaken_ == events_.size()) {
        return JobEvent::none();
    }
    return events_[eventsTaken_++];
}

void JobControlSession::command(char what)
{
    if (channel_ >= 0) {
        send(channel_, &what, 1, MSG_NOSIGNAL);
    }
}

Activity JobControlSession::waitForActivity(std::initializer_list<Activity::Kind> kinds,
                                            Deadline deadline)
{
    for (;;) {
        receiveAll();
        const Activity now = jobEnded_ ? Activity{Activity::Kind::ended, -1} : activityOf(job_);
        if (now.kind == Activity::Kind::ended ||
            std::find(kinds.begin(), kinds.end(), now.kind) != kinds.end() ||
            Clock::now() >= deadline) {
            return now;
        }
        nap();
    }
}

void JobControlSession::signal(int signalNumber)
{
    receiveAll();
    if (!jobEnded_) {
        kill(job_, signalNumber);
    }
}

} // namespace giravo_test
