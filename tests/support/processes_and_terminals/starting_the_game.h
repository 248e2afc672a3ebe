// Starting the real giravo binary in a child just forked, the way a shell
// starts a command: its command line, built before fork(), and what the child
// does, with async-signal-safe calls only, up to exec().
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace giravo_test {

// What follows the program's name on its command line; none for a player who
// just starts the game.
using Arguments = std::vector<std::string>;

// The program's whole argv when it is given arguments, built before fork():
// the child may not allocate. It starts with the path, as a shell's does for
// "build/giravo --help", so that a program which names itself after argv[0]
// shows it. With no arguments there is none, and the game starts as always.
class CommandLine {
public:
    explicit CommandLine(const Arguments& arguments);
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
[[noreturn]] void execGame(char* const* commandLine = nullptr, int ignored = 0);

// In a child, on the terminal it leads, before it starts the game: what
// earlier commands left on the screen. Async-signal-safe, and the text is
// short enough for the terminal to take it at once.
void showOnTerminal(std::string_view text);

} // namespace giravo_test
