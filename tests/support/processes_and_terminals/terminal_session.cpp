/*
 * Starts the game on a pseudo-terminal, with pipes or a second terminal put in place of its
 * standard streams on request. The constructor prepares arguments, modes and descriptors before
 * fork(); the child then arranges its streams and execs, while the parent closes the child's ends
 * and starts reading. Ending a session collects the exit first and the remaining output after it.
 */
#include "support/processes_and_terminals/terminal_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "support/processes_and_terminals/descriptors.h"

namespace giravo_test {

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
        // Nothing reads this pipe yet, so the bytes must fit in its kernel buffer or the write
        // would block.
        writeAll(inputPipe[1], *pipedStandardInput);
        if (state.standardInputKeptOpen) {
            inputPipe_ = inputPipe[1];
        } else {
            closeIfOpen(inputPipe[1]);
        }
    }
    // [0] is read here, [1] becomes the program's standard output.
    int outputPipe[2] = {-1, -1};
    if (output == StandardOutput::pipe && pipe2(outputPipe, O_CLOEXEC) != 0) {
        fail("pipe2");
    }
    if (output == StandardOutput::otherTerminal) {
        openAnotherTerminal(outputPipe);
    }

    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        // Puts the terminal on descriptors 0, 1 and 2, so the pipes can replace it only
        // afterwards.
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
    // While a copy of the writing end stayed open here, the reader would not see the pipe end.
    closeIfOpen(outputPipe[1]);
    if (outputPipe[0] >= 0) {
        readPipedOutput(outputPipe[0]);
    }
    startReading();
}

TerminalSession::~TerminalSession()
{
    process_.stop();
    closeIfOpen(inputPipe_);
    closePipedOutput();
}

void TerminalSession::sendToStandardInput(std::string_view bytes)
{
    writeAll(inputPipe_, bytes);
}

void TerminalSession::endStandardInput()
{
    closeIfOpen(inputPipe_);
}

Ending TerminalSession::waitForEnd(Deadline deadline)
{
    const Ending ending = process_.waitForEnd(deadline);
    // Allows five seconds from now even when the deadline is nearly used up.
    waitForAllOutput(std::max(deadline, within(std::chrono::seconds(5))));
    return ending;
}

} // namespace giravo_test
