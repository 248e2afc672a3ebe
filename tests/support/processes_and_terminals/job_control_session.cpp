#include "support/processes_and_terminals/job_control_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <stdexcept>

#include "support/processes_and_terminals/descriptors.h"
#include "support/processes_and_terminals/starting_the_game.h"

namespace giravo_test {

namespace {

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
constexpr char promptCommand = 'p';

extern "C" void noteJobChange(int) {}

// Set when the terminal has hung up (PseudoTerminal::hangUp()).
volatile sig_atomic_t terminalHungUp = 0;
extern "C" void noteHangUp(int)
{
    terminalHungUp = 1;
}

void tell(int channel, ShellReport what, int number)
{
    const int message[2] = {what, number};
    send(channel, message, sizeof message, MSG_NOSIGNAL);
}

// The shell, in the child that leads the pty's session. It runs the game as
// its one job and reports over `channel` what becomes of it; the job's
// standard output is `output`, when it is not the terminal. The shell never
// execs, so it too makes only async-signal-safe calls.
[[noreturn]] void runShell(int channel, const JobStart& start, int output, int otherInput)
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
    // When the terminal hangs up, the kernel sends SIGHUP to the shell alone,
    // as the session's leader; it passes the hang-up on to its job, as bash
    // does, and stays to report how the job ends.
    struct sigaction hangUp {};
    hangUp.sa_handler = noteHangUp;
    sigemptyset(&hangUp.sa_mask);
    sigaction(SIGHUP, &hangUp, nullptr);
    sigset_t jobChanges;
    sigemptyset(&jobChanges);
    sigaddset(&jobChanges, SIGCHLD);
    sigaddset(&jobChanges, SIGHUP);
    sigset_t whileWaiting;
    sigprocmask(SIG_BLOCK, &jobChanges, &whileWaiting);
    sigdelset(&whileWaiting, SIGCHLD);
    sigdelset(&whileWaiting, SIGHUP);

    showOnTerminal(start.shownBefore);
    termios shellSettings{};
    tcgetattr(STDIN_FILENO, &shellSettings);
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
        if (start.inputFromDevTty || start.outputToDevTty) {
            const int named = open("/dev/tty", O_RDWR);
            if (named < 0) {
                _exit(127);
            }
            dup2(named, start.inputFromDevTty ? STDIN_FILENO : STDOUT_FILENO);
            close(named);
        }
        if (otherInput >= 0) {
            dup2(otherInput, STDIN_FILENO);
        }
        execGame(nullptr, start.ignoredSignal);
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
    if (otherInput >= 0) {
        close(otherInput);
    }
    tell(channel, jobStarted, job);

    bool listening = true;
    for (;;) {
        int status = 0;
        pid_t changed = 0;
        while ((changed = waitpid(job, &status, WNOHANG | WUNTRACED | WCONTINUED)) == job) {
            if (WIFSTOPPED(status)) {
                tcsetpgrp(STDIN_FILENO, getpgrp());
                if (start.settingsBackOnStop) {
                    tcsetattr(STDIN_FILENO, TCSADRAIN, &shellSettings);
                }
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
        if (terminalHungUp != 0) {
            terminalHungUp = 0;
            kill(-job, SIGHUP);
            kill(-job, SIGCONT);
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
        } else if (command == promptCommand) {
            showOnTerminal(shellPrompt);
        }
    }
}

} // namespace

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
    if (start.outputToAnotherTerminal) {
        openAnotherTerminal(outputPipe);
    }
    int inputTerminal[2] = {-1, -1};
    if (start.inputFromAnotherTerminal) {
        openAnotherTerminal(inputTerminal);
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
        if (inputTerminal[0] >= 0) {
            close(inputTerminal[0]);
        }
        becomeSessionLeaderOnSlave();
        runShell(ends[1], start, outputPipe[1], inputTerminal[1]);
    }
    shell_.adopt(pid);
    close(ends[1]);
    channel_ = ends[0];
    if (outputPipe[0] >= 0) {
        close(outputPipe[1]);
        readPipedOutput(outputPipe[0]);
    }
    if (inputTerminal[0] >= 0) {
        close(inputTerminal[1]);
        otherInput_ = inputTerminal[0];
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
    closeIfOpen(otherInput_);
    if (shell_.waitForEnd(within(std::chrono::seconds(20))) != Ending::exitStatus(0) && job_ > 0) {
        kill(-job_, SIGKILL);
    }
}

std::size_t JobControlSession::showPrompt(Deadline deadline)
{
    const std::size_t from = received().size();
    command(promptCommand);
    std::size_t at = std::string::npos;
    waitUntilReceived(
        [&](std::string_view received) {
            at = received.find(shellPrompt, from);
            return at != std::string_view::npos;
        },
        deadline);
    if (at != std::string::npos) {
        shellWrote(at, shellPrompt.size());
    }
    return at;
}

void JobControlSession::typeOnTheOtherTerminal(std::string_view bytes)
{
    writeAll(otherInput_, bytes);
    // The terminal echoes each byte typed as its line discipline takes it,
    // "\n" as "\r\n": at least as many bytes as were typed.
    std::size_t echoed = 0;
    const Deadline deadline = within(std::chrono::seconds(20));
    while (echoed < bytes.size() && Clock::now() < deadline) {
        pollfd ready{otherInput_, POLLIN, 0};
        if (poll(&ready, 1, 10) <= 0) {
            continue;
        }
        char echo[256];
        const ssize_t got = read(otherInput_, echo, sizeof echo);
        if (got > 0) {
            echoed += static_cast<std::size_t>(got);
        }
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

JobEvent JobControlSession::waitForEventPastContinue(Deadline deadline)
{
    JobEvent event = waitForEvent(deadline);
    while (event == JobEvent::continued()) {
        event = waitForEvent(deadline);
    }
    return event;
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
