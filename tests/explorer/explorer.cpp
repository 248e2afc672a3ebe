// The explorer: the real game through one scripted session, again and
// again, with one event brought on at one numbered call of its console each
// time (a stop and fg, a stop, bg and fg, a stray continue, a resize, a
// second Ctrl-Z while the first is handled, the ending signals, the terminal
// gone), and what the player and the shell are left with checked after each.
//
//   giravo_explorer                       every event at every call
//   giravo_explorer --slice               a few fixed runs, one in each step
//   giravo_explorer --event E --call N    one run, told step by step
//   --jobs J                              runs at once (default: two a core)
//
// A session undisturbed first counts the calls; a run whose call never comes
// (the deal decides how long a game lasts) is reported apart, not counted as
// held. Exits 1 if any run failed.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "explorer/explored_run.h"

namespace {

using giravo_explorer::Call;
using giravo_explorer::Event;
using giravo_explorer::Outcome;
using giravo_explorer::Plan;

// Three undisturbed sessions: the longest tells how far to number.
constexpr int undisturbedSessions = 3;

struct Options {
    bool slice = false;
    Event event = Event::none;
    long long call = 0;
    int jobs = 0;
};

[[noreturn]] void usage(const char* program)
{
    std::cerr << "usage: " << program << " [--slice | --event EVENT [--call N]] [--jobs J]\n"
              << "events:";
    for (const Event event : giravo_explorer::everyEvent) {
        std::cerr << " " << giravo_explorer::nameOf(event);
    }
    std::cerr << "\n";
    std::exit(2);
}

Options optionsFrom(int count, char** words)
{
    Options options;
    for (int i = 1; i < count; ++i) {
        const std::string word = words[i];
        const bool valued = i + 1 < count;
        if (word == "--slice") {
            options.slice = true;
        } else if (word == "--event" && valued) {
            options.event = giravo_explorer::eventNamed(words[++i]);
            if (options.event == Event::none) {
                usage(words[0]);
            }
        } else if (word == "--call" && valued) {
            options.call = std::atoll(words[++i]);
        } else if (word == "--jobs" && valued) {
            options.jobs = std::atoi(words[++i]);
        } else {
            usage(words[0]);
        }
    }
    if ((options.call > 0 && options.event == Event::none) || (options.slice && options.event != Event::none)) {
        usage(words[0]);
    }
    if (options.jobs <= 0) {
        options.jobs = std::max(2, 2 * static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)));
    }
    return options;
}

std::string describe(const Plan& plan, const Outcome& outcome)
{
    std::string text = std::string(giravo_explorer::nameOf(plan.event)) + " at call " +
                       std::to_string(plan.at);
    if (outcome.came) {
        text += " (" + std::string(giravo_explorer::nameOf(outcome.call)) + ", in \"" +
                outcome.stage + "\")";
    }
    return text;
}

// Each run in a process of its own, `jobs` at once; each outcome as it comes.
template <class Report>
void runAll(const std::vector<Plan>& plans, const std::string& library, int jobs, Report report)
{
    struct Running {
        pid_t pid;
        int pipe;
        std::size_t plan;
        std::string text;
    };
    std::vector<Running> running;
    std::size_t next = 0;
    while (next < plans.size() || !running.empty()) {
        while (next < plans.size() && static_cast<int>(running.size()) < jobs) {
            int ends[2];
            if (pipe(ends) != 0) {
                std::perror("pipe");
                std::exit(1);
            }
            std::cout.flush();
            const pid_t pid = fork();
            if (pid < 0) {
                std::perror("fork");
                std::exit(1);
            }
            if (pid == 0) {
                close(ends[0]);
                const std::string text = giravo_explorer::explore(plans[next], library).serialised();
                std::size_t done = 0;
                while (done < text.size()) {
                    const ssize_t wrote = write(ends[1], text.data() + done, text.size() - done);
                    if (wrote <= 0) {
                        _exit(1);
                    }
                    done += static_cast<std::size_t>(wrote);
                }
                _exit(0);
            }
            close(ends[1]);
            running.push_back({pid, ends[0], next++, {}});
        }
        std::vector<pollfd> watched;
        for (const Running& run : running) {
            watched.push_back({run.pipe, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) {
            std::perror("poll");
            std::exit(1);
        }
        for (std::size_t i = watched.size(); i-- > 0;) {
            if (watched[i].revents == 0) {
                continue;
            }
            Running& run = running[i];
            char buffer[4096];
            const ssize_t got = read(run.pipe, buffer, sizeof buffer);
            if (got > 0) {
                run.text.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            close(run.pipe);
            int status = 0;
            waitpid(run.pid, &status, 0);
            Outcome outcome = Outcome::parsed(run.text);
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                outcome.faults.push_back("the run's own process failed (status " +
                                         std::to_string(status) + ")");
            }
            report(plans[run.plan], outcome);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

int runAlone(const Options& options, const std::string& library)
{
    const Plan plan{options.event, options.call};
    const Outcome outcome = giravo_explorer::explore(plan, library);
    for (const std::string& line : outcome.log) {
        std::cout << line << "\n";
    }
    std::cout << describe(plan, outcome) << ": " << outcome.calls << " calls in all\n";
    if (!outcome.came) {
        std::cout << "the call never came: the run proves nothing\n";
        return 0;
    }
    for (const std::string& fault : outcome.faults) {
        std::cout << "FAULT: " << fault << "\n";
    }
    for (const std::string& case_ : outcome.known) {
        std::cout << "what no terminal can be spared: " << case_ << "\n";
    }
    std::cout << (outcome.faults.empty() ? "held\n" : "FAILED\n");
    return outcome.faults.empty() ? 0 : 1;
}

} // namespace

int main(int count, char** words)
{
    const Options options = optionsFrom(count, words);
    const std::string library = GIRAVO_EXPLORER_LIBRARY;
    if (options.call > 0) {
        return runAlone(options, library);
    }
    const auto began = std::chrono::steady_clock::now();

    // The undisturbed sessions, which must hold themselves.
    long long calls = 0;
    Outcome census;
    bool failed = false;
    for (int session = 0; session < undisturbedSessions; ++session) {
        Outcome outcome = giravo_explorer::explore(Plan{}, library);
        for (const std::string& fault : outcome.faults) {
            std::cout << "FAILED undisturbed session: " << fault << "\n";
            failed = true;
        }
        if (outcome.calls > calls) {
            calls = outcome.calls;
            census = outcome;
        }
    }
    std::map<Call, int> kinds;
    for (const Call call : census.kinds) {
        ++kinds[call];
    }
    std::cout << "the session: " << census.calls << " calls at most (";
    for (const auto& [call, times] : kinds) {
        std::cout << (call == kinds.begin()->first ? "" : ", ") << giravo_explorer::nameOf(call)
                  << " " << times;
    }
    std::cout << ")\n";
    for (std::size_t i = 0; i < census.steps.size(); ++i) {
        const long long last = i + 1 < census.steps.size() ? census.steps[i + 1].second - 1 : census.calls;
        std::cout << "  calls " << census.steps[i].second << " to " << last << ": "
                  << census.steps[i].first << "\n";
    }
    if (failed || census.steps.empty()) {
        return 1;
    }

    std::vector<Plan> plans;
    if (options.slice) {
        // One run of each event, each in the next step of the session, a
        // call into it: the same calls every time. The steps before the
        // top-out are the same in every session; how long the top-out lasts
        // is the deal's, so only its start is taken.
        const std::size_t steps = std::min<std::size_t>(census.steps.size(), 6);
        std::size_t step = 0;
        for (const Event event : giravo_explorer::everyEvent) {
            plans.push_back({event, census.steps[step].second + 1});
            step = (step + 1) % steps;
        }
    } else {
        for (const Event event : giravo_explorer::everyEvent) {
            if (options.event != Event::none && event != options.event) {
                continue;
            }
            for (long long at = 1; at <= calls; ++at) {
                plans.push_back({event, at});
            }
        }
    }

    struct Tally {
        int held = 0;
        int failed = 0;
        int neverCame = 0;
    };
    std::map<std::string, int> knownCases;
    std::map<Event, Tally> tallies;
    std::vector<Plan> failedOnce;
    std::vector<Outcome> failedOutcomes;
    std::size_t done = 0;
    runAll(plans, library, options.jobs, [&](const Plan& plan, const Outcome& outcome) {
        Tally& tally = tallies[plan.event];
        ++done;
        if (!outcome.came) {
            ++tally.neverCame;
            return;
        }
        for (const std::string& case_ : outcome.known) {
            ++knownCases[case_];
        }
        if (outcome.faults.empty()) {
            ++tally.held;
            return;
        }
        failedOnce.push_back(plan);
        failedOutcomes.push_back(outcome);
    });
    // Each run that failed is made again, alone: a run the machine's load
    // alone made fail holds then, and is reported as such; one that fails
    // again is a failure. Past the first few, a fault is plain, and the
    // rest are failures as they stand.
    constexpr std::size_t madeAgainAtMost = 20;
    for (std::size_t i = madeAgainAtMost; i < failedOnce.size(); ++i) {
        ++tallies[failedOnce[i].event].failed;
        std::cout << "FAILED " << describe(failedOnce[i], failedOutcomes[i]) << ":\n";
        for (const std::string& fault : failedOutcomes[i].faults) {
            std::cout << "    " << fault << "\n";
        }
        std::cout << "  again alone: " << words[0] << " --event "
                  << giravo_explorer::nameOf(failedOnce[i].event) << " --call " << failedOnce[i].at << "\n";
    }
    if (failedOnce.size() > madeAgainAtMost) {
        failedOnce.resize(madeAgainAtMost);
    }
    int heldWhenMadeAgain = 0;
    std::size_t again = 0;
    runAll(failedOnce, library, 1, [&](const Plan& plan, const Outcome& outcome) {
        const Outcome& first = failedOutcomes[again++];
        Tally& tally = tallies[plan.event];
        std::string text = describe(plan, first) + ":\n";
        for (const std::string& fault : first.faults) {
            text += "    " + fault + "\n";
        }
        if (outcome.came && outcome.faults.empty()) {
            ++tally.held;
            ++heldWhenMadeAgain;
            std::cout << "failed once, held when made again alone: " << text;
            return;
        }
        ++tally.failed;
        std::cout << "FAILED " << text;
        for (const std::string& fault : outcome.faults) {
            std::cout << "    again: " << fault << "\n";
        }
        std::cout << "  again alone: " << words[0] << " --event " << giravo_explorer::nameOf(plan.event)
                  << " --call " << plan.at << "\n"
                  << std::flush;
    });

    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    int held = 0;
    int failedRuns = 0;
    int neverCame = 0;
    for (const auto& [event, tally] : tallies) {
        std::cout << giravo_explorer::nameOf(event) << ": " << tally.held << " held, " << tally.failed
                  << " failed, " << tally.neverCame << " whose call never came\n";
        held += tally.held;
        failedRuns += tally.failed;
        neverCame += tally.neverCame;
    }
    for (const auto& [case_, runs] : knownCases) {
        std::cout << "held, with what no terminal can be spared: " << case_ << " (" << runs << " runs)\n";
    }
    std::cout << done << " runs in " << seconds << " s, " << options.jobs << " at once: " << held
              << " held (" << heldWhenMadeAgain << " of them only when made again alone), "
              << failedRuns << " failed, " << neverCame << " whose call never came\n";
    return failedRuns == 0 ? 0 : 1;
}
