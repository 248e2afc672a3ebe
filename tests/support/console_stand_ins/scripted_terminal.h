// Stands in for the terminal in tests of the game loop: keys arrive on chosen
// passes, and every call of the key test counts as one pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

struct ScriptedTerminal {
    std::map<std::uint64_t, int> keys;  // pass number (from 1) -> key code
    std::uint64_t passes = 0;           // key tests so far
    int keyToRead = -1;                 // set when the key test has reported a key
    unsigned passesPerStep = 0;         // what the loop asked for: passes of a gravity step
    std::chrono::nanoseconds period{};  // and the time they take
    int keyModeEntries = 0;
    int readsWithoutKey = 0;            // reads the loop made without a reported key
    int answersAwaited = 0;             // waits for the answer at game over
};

extern ScriptedTerminal terminal;
