// The program in a pseudo-terminal that is its controlling terminal, as a
// player starts it from a shell.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/piped_output.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/starting_the_game.h"

namespace giravo_test {

// The pty is the program's controlling terminal and its standard streams; the
// program leads a session of its own. Optionally standard input is a pipe
// instead, holding the given bytes and then ending, as in
// "giravo < answers.txt"; and optionally standard output is a pipe, as in
// "giravo | less", that the test reads and can close; or another terminal,
// as in "giravo > /dev/pts/5", whose other side the test reads in its place.
enum class StandardOutput { terminal, pipe, otherTerminal };

// What else the program may find as it starts, left by whoever started it.
struct StartingState {
    // A signal ignored from the start, as "nohup" does for SIGHUP and a script
    // for SIGINT in a job it runs in the background; 0 for none.
    int ignoredSignal = 0;
    // The terminal's open file description left O_NONBLOCK, as some programs
    // leave it when they end.
    bool terminalNonBlocking = false;
    // Output modes set and cleared on the terminal, as "stty ocrnl" or
    // "stty -onlcr" does, in place of a new terminal's.
    tcflag_t outputModesSet = 0;
    tcflag_t outputModesCleared = 0;
    // What earlier commands left on the terminal's screen: written there, with
    // the terminal's own line ends, before the program starts.
    std::string shownBefore{};
    // The pipe of a piped standard input left open after its bytes, as a
    // program that feeds the game more later leaves it: the test sends the
    // rest, and ends it.
    bool standardInputKeptOpen = false;
};

class TerminalSession : public PseudoTerminal, public PipedOutput {
public:
    explicit TerminalSession(std::optional<std::string> pipedStandardInput = std::nullopt,
                             StandardOutput output = StandardOutput::terminal,
                             StartingState state = {}, const Arguments& arguments = {});
    ~TerminalSession();

    Activity waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline)
    {
        return process_.waitForActivity(kinds, deadline);
    }
    void signal(int signalNumber) { process_.signal(signalNumber); }
    pid_t pid() const { return process_.pid(); }
    Written written() const { return process_.written(); }
    long long bytesRead() const { return process_.bytesRead(); }
    std::chrono::milliseconds cpuTime() const { return process_.cpuTime(); }
    bool waitForStop(Deadline deadline) { return process_.waitForStop(deadline); }
    Ending waitForEnd(Deadline deadline);
    // On a piped standard input kept open: more bytes, and its end.
    void sendToStandardInput(std::string_view bytes);
    void endStandardInput();

private:
    ChildProcess process_;
    int inputPipe_ = -1;  // the writing end, while kept open
};

} // namespace giravo_test
