/*
 * Replaces the terminal calls with ones driven by `terminal`: keyWaiting() counts passes and picks
 * up the key scripted for that pass, and readKey() hands it over.
 */
#include "support/console_stand_ins/scripted_terminal.h"

#include <cstdlib>

#include "console/console.h"

ScriptedTerminal terminal;

namespace {
// Far more passes than any game takes: a loop that does not end is a fault.
constexpr std::uint64_t passLimit = 200'000'000;
} // namespace

void showScreen(Shown, std::string_view) {}

void waitForAnswer()
{
    ++terminal.answersAwaited;
}

void enterKeyMode(unsigned passesPerStep, std::chrono::nanoseconds period)
{
    terminal.passesPerStep = passesPerStep;
    terminal.period = period;
    ++terminal.keyModeEntries;
}

void leaveKeyMode() {}

bool keyWaiting()
{
    // Incremented first, so the first call is pass 1.
    if (++terminal.passes > passLimit) {
        std::abort();
    }
    const auto key = terminal.keys.find(terminal.passes);
    if (key == terminal.keys.end()) {
        return false;
    }
    terminal.keyToRead = key->second;
    return true;
}

int readKey()
{
    if (terminal.keyToRead < 0) {
        ++terminal.readsWithoutKey;
    }
    const int key = terminal.keyToRead;
    // Cleared so that a second read without a new key returns -1 and is counted.
    terminal.keyToRead = -1;
    return key;
}
