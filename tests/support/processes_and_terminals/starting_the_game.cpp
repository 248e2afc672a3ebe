/*
 * Builds an argv before the fork, then in the child resets the signal state that exec would pass
 * on and replaces the child with the game. A CommandLine must live until exec, since execGame() is
 * handed its pointers. A failed write or exec ends the child with status 127.
 */
#include "support/processes_and_terminals/starting_the_game.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#ifndef GIRAVO_BINARY
#error "GIRAVO_BINARY must name the game's executable"
#endif

namespace giravo_test {

CommandLine::CommandLine(const Arguments& arguments)
{
    if (arguments.empty()) {
        return;
    }
    words_.emplace_back(GIRAVO_BINARY);
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    for (std::string& word : words_) {
        // Taken only once words_ is complete: a later insertion could move the strings and leave
        // these pointers dangling.
        pointers_.push_back(word.data());
    }
    pointers_.push_back(nullptr);
}

[[noreturn]] void execGame(char* const* commandLine, int ignored)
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
        // Comes after the loop, which would otherwise put this signal back to its default.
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
    // Reached only when execv() has failed.
    _exit(127);
}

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

} // namespace giravo_test
