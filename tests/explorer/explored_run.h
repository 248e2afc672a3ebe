// One run of the explorer: the real game, played through the whole scripted
// session as a job of the harness's shell on a pseudo-terminal, with one
// event brought on at one numbered call of its console, and what the player
// and the shell are left with, checked.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "explorer/channel.h"

namespace giravo_explorer {

// The event, at the `call`th call (from 1) of step `step` (from 0) of the
// session: numbered from the step's start, where the game waits for the
// explorer, the same call comes at the same number in every session, however
// long the steps before it lasted.
struct Plan {
    Event event = Event::none;
    int step = 0;
    long long call = 0;
};

// The steps of the session, in order.
inline constexpr const char* sessionSteps[] = {
    "the title",         "the title in a wider window",    "play chosen", "keys of play",
    "the window too small, and back", "to the top-out", "the answer",
};
inline constexpr int stepCount = sizeof sessionSteps / sizeof sessionSteps[0];

struct Outcome {
    // The call numbered `at` came, and the event with it; a run in which it
    // never came proves nothing.
    bool came = false;
    Call call{};       // the call it came at
    long long number = 0;  // that call's number, counted from the game's start
    long long calls = 0;  // the calls of the whole run
    // The part of the session each step began at: its name and the number
    // of the first call made in it.
    std::vector<std::pair<std::string, long long>> steps;
    // What was wrong; none when the run held.
    std::vector<std::string> faults;
    // What a terminal cannot be spared, seen in a run that held otherwise.
    std::vector<std::string> known;
    // What the run did, step by step, for a run made alone.
    std::vector<std::string> log;
    // The kind of each call, in order (not passed on by serialised()).
    std::vector<Call> kinds;

    // One line each, for a worker's report to the explorer, and back.
    std::string serialised() const;
    static Outcome parsed(const std::string& text);
};

// Runs the session with `plan`; the preloaded library is `library`.
Outcome explore(const Plan& plan, const std::string& library);

} // namespace giravo_explorer
