// The program as a job of a shell, which Ctrl-Z can stop and fg and bg continue.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/piped_output.h"
#include "support/processes_and_terminals/pseudo_terminal.h"

namespace giravo_test {

// What the shell writes on the terminal when asked to show its prompt.
inline constexpr std::string_view shellPrompt = "$ ";

// What a job-control shell learns of its job from waitpid().
class JobEvent {
public:
    static JobEvent stoppedBy(int signalNumber);
    static JobEvent continued();
    static JobEvent exitStatus(int status);
    static JobEvent killedBy(int signalNumber);
    // Nothing was reported by the deadline.
    static JobEvent none();

    friend bool operator==(const JobEvent&, const JobEvent&) = default;
    friend std::ostream& operator<<(std::ostream& out, const JobEvent& event);

private:
    enum class Kind { stopped, continued, exited, killed, none };
    JobEvent(Kind kind, int number) : kind_(kind), number_(number) {}
    Kind kind_;
    int number_;
};

// A program that leads a session of its own is in an orphaned process group,
// and the kernel throws away the stop signals sent to those, Ctrl-Z's among
// them. So here a small job-control shell leads the session on the pty, and
// starts the program as a job: in a process group of its own, made the
// terminal's foreground group. When the job stops, the shell takes the
// terminal back; fg and bg continue it with or without giving it the terminal.
//
// Unlike some shells, this one never puts its own settings back on the
// terminal, unless asked to (JobStart::settingsBackOnStop): what the test
// sees there is what the program left.
//
// The job may be started as "giravo < answers.txt &" is: its standard input a
// pipe that holds the given bytes and then ends, and in the background, the
// terminal staying with the shell. Or as "giravo | less" is, its standard
// output a pipe that the test reads; or as "giravo > /dev/pts/5", another
// terminal, whose other side the test reads in the pipe's place.
struct JobStart {
    std::optional<std::string> pipedStandardInput = std::nullopt;
    bool inBackground = false;
    bool pipedStandardOutput = false;
    bool outputToAnotherTerminal = false;
    // Standard input, or output, opened by name as the job's own terminal, as
    // "giravo < /dev/tty" or "giravo > /dev/tty" does: the same terminal,
    // reached through another device than the pseudo-terminal's own.
    bool inputFromDevTty = false;
    bool outputToDevTty = false;
    // As "giravo < /dev/pts/5": standard input another terminal, on which
    // the test types (typeOnTheOtherTerminal), while the screen and the keys
    // of play stay this one.
    bool inputFromAnotherTerminal = false;
    // A signal ignored from the start, as a script or nohup leaves it; 0 for none.
    int ignoredSignal = 0;
    // As bash does: whenever the job stops, however it was stopped, the shell
    // puts the settings the terminal had when the job started back on it
    // before it reports the stop.
    bool settingsBackOnStop = false;
    // What the shell's screen shows before the job starts: written there by
    // the shell, with the terminal's own line ends, before it starts the job.
    std::string shownBefore{};
};

class JobControlSession : public PseudoTerminal, public PipedOutput {
public:
    explicit JobControlSession(const JobStart& start = {});
    ~JobControlSession();

    // The next thing the shell saw happen to the job, in the order it happened;
    // JobEvent::none() if nothing more was reported by the deadline.
    JobEvent waitForEvent(Deadline deadline);
    // The same, for a job that was continued and is to stop again at once,
    // or end: the next event that is not a continue. The kernel keeps only a
    // job's latest change, so a job that stops again before the shell looks
    // is reported stopped alone, its continue never seen.
    JobEvent waitForEventPastContinue(Deadline deadline);
    // As the shell's fg: the job's group gets the terminal, then SIGCONT.
    void foreground() { command('f'); }
    // As bg: SIGCONT, and the terminal stays with the shell.
    void background() { command('b'); }
    // The shell writes its prompt (shellPrompt) on the terminal, as a shell
    // does once its job has stopped or gone on in the background. The
    // terminal passes output on in the order it was written, so whatever the
    // job wrote before the shell was asked has reached the terminal before
    // the prompt: the way to read that a job stopped or in the background
    // wrote nothing more. Returns where the prompt starts in received(),
    // std::string::npos if it had not come by the deadline.
    std::size_t showPrompt(Deadline deadline);
    // What is typed on the other terminal of JobStart::inputFromAnotherTerminal;
    // back once that terminal has taken it in, as its echo shows.
    void typeOnTheOtherTerminal(std::string_view bytes);

    // The program's own, not the shell's.
    pid_t pid() const { return job_; }
    Activity waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline);
    void signal(int signalNumber);

private:
    void command(char what);
    // Takes in one report from the shell, waiting for it until the deadline;
    // false if none came.
    bool receive(Deadline deadline);
    // Takes in what the shell has reported so far, without waiting.
    void receiveAll();

    int channel_ = -1;  // to and from the shell
    int otherInput_ = -1;  // the master side of the other terminal, for typing there
    ChildProcess shell_;
    pid_t job_ = -1;  // the program's process, and its group
    bool jobEnded_ = false;
    std::vector<JobEvent> events_;
    std::size_t eventsTaken_ = 0;
};

} // namespace giravo_test
