// The explorer: the real game through one scripted session, again and
// again, with one event brought on at one numbered call of its console each
// time (a stop and fg, a stop, bg and fg, a stray continue, a resize, a
// second Ctrl-Z while the first is handled, the ending signals, the terminal
// gone), and what the player and the shell are left with checked after each.
//
//   giravo_explorer                               every event at every call
//   giravo_explorer --event E                     one event at every call
//   giravo_explorer --slice                       a fixed few, one in each step
//   giravo_explorer --event E --step S --call K   one run, told step by step
//   --jobs J                                      runs at once (default: two a core)
//
// The calls are numbered from the start of each step of the session, where
// the game waits for the explorer. Sessions undisturbed first count them; a
// run whose call never comes (how long a step lasts is partly the deal's) is
// reported apart, not counted as held. Exits 1 if any run failed.
#include <poll.h>
#include <signal.h>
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
    int step = -1;
    long long call = 0;
    int jobs = 0;
};

[[noreturn]] void usage(const char* program)
{
    std::cerr << "usage: " << program << " [--slice | --event EVENT [--step S --call K]] [--jobs J]\n"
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
        } else if (word == "--step" && valued) {
            options.step = std::atoi(words[++i]);
        } else if (word == "--call" && valued) {
            options.call = std::atoll(words[++i]);
        } else if (word == "--jobs" && valued) {
            options.jobs = std::atoi(words[++i]);
        } else {
            usage(words[0]);
        }
    }
    const bool alone = options.call > 0 || options.step >= 0;
    if ((alone && (options.event == Event::none || options.call <= 0 || options.step < 0 ||
                   options.step >= giravo_explorer::stepCount)) ||
        (options.slice && options.event != Event::none)) {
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
                       std::to_string(plan.call) + " of step " + std::to_string(plan.step) + " (\"" +
                       giravo_explorer::sessionSteps[plan.step] + "\"";
    if (outcome.came) {
        text += ": " + std::string(giravo_explorer::nameOf(outcome.call)) + ", call " +
                std::to_string(outcome.number) + " of the game";
    }
    return text + ")";
}

std::string againAlone(const char* program, const Plan& plan)
{
    return std::string(program) + " --event " + std::string(giravo_explorer::nameOf(plan.event)) +
           " --step " + std::to_string(plan.step) + " --call " + std::to_string(plan.call);
}

// Whether a fault is one of time alone, which a machine's load can make:
// drawn late, or waited for in vain. What the player and the shell are left
// with is never the load's.
bool ofTimeAlone(const std::string& fault)
{
    return fault.find(" only after ") != std::string::npos || fault.starts_with("waited in vain");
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
        std::chrono::steady_clock::time_point began;
    };
    // Far beyond a run's own deadlines: only a fault of the explorer's
    // could keep one going so long.
    constexpr auto runAtMost = std::chrono::minutes(5);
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
            running.push_back({pid, ends[0], next++, {}, std::chrono::steady_clock::now()});
        }
        std::vector<pollfd> watched;
        for (const Running& run : running) {
            watched.push_back({run.pipe, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), 1000) < 0 && errno != EINTR) {
            std::perror("poll");
            std::exit(1);
        }
        for (Running& run : running) {
            if (std::chrono::steady_clock::now() - run.began > runAtMost) {
                kill(run.pid, SIGKILL);  // its pipe then ends, and it is reported
                run.text += "fault the run went on for more than five minutes, and was killed\n";
            }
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
    const Plan plan{options.event, options.step, options.call};
    const Outcome outcome = giravo_explorer::explore(plan, library);
    for (const std::string& line : outcome.log) {
        std::cout << line << "\n";
    }
    std::cout << describe(plan, outcome) << ": " << outcome.calls << " calls in all\n";
    for (const std::string& fault : outcome.faults) {
        std::cout << "FAULT: " << fault << "\n";
    }
    for (const std::string& case_ : outcome.known) {
        std::cout << "what no terminal can be spared: " << case_ << "\n";
    }
    if (!outcome.faults.empty()) {
        std::cout << "FAILED\n";
        return 1;
    }
    std::cout << (outcome.came ? "held\n" : "the call never came: the run proves nothing\n");
    return 0;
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

    // The undisturbed sessions, which must hold themselves: the longest each
    // step lasts in them tells how far to number it. The slice needs none:
    // every step lasts two calls at least.
    long long longestStep[giravo_explorer::stepCount] = {};
    std::fill(std::begin(longestStep), std::end(longestStep), 2);
    std::map<Call, int> kinds;
    long long calls = 0;
    bool failed = false;
    for (int session = 0; session < (options.slice ? 0 : undisturbedSessions); ++session) {
        const Outcome outcome = giravo_explorer::explore(Plan{}, library);
        for (const std::string& fault : outcome.faults) {
            std::cout << "FAILED undisturbed session: " << fault << "\n";
            failed = true;
        }
        if (outcome.steps.size() != static_cast<std::size_t>(giravo_explorer::stepCount)) {
            std::cout << "FAILED undisturbed session: it went through " << outcome.steps.size()
                      << " steps of " << giravo_explorer::stepCount << "\n";
            failed = true;
            continue;
        }
        for (std::size_t i = 0; i < outcome.steps.size(); ++i) {
            const long long end = i + 1 < outcome.steps.size() ? outcome.steps[i + 1].second : outcome.calls + 1;
            longestStep[i] = std::max(session == 0 ? 0 : longestStep[i], end - outcome.steps[i].second);
        }
        if (outcome.calls > calls) {
            calls = outcome.calls;
            kinds.clear();
            for (const Call call : outcome.kinds) {
                ++kinds[call];
            }
        }
    }
    if (!options.slice) {
        std::cout << "the session: " << calls << " calls at most (";
        for (const auto& [call, times] : kinds) {
            std::cout << (call == kinds.begin()->first ? "" : ", ") << giravo_explorer::nameOf(call)
                      << " " << times;
        }
        std::cout << ")\n";
        for (int i = 0; i < giravo_explorer::stepCount; ++i) {
            std::cout << "  step " << i << ", \"" << giravo_explorer::sessionSteps[i] << "\": "
                      << longestStep[i] << " calls at most\n";
        }
    }
    if (failed) {
        return 1;
    }

    std::vector<Plan> plans;
    if (options.slice) {
        // One run of each event, each in the next step of the session, at
        // the second call of it: the same calls every time.
        int step = 0;
        for (const Event event : giravo_explorer::everyEvent) {
            plans.push_back({event, step, 2});
            step = (step + 1) % giravo_explorer::stepCount;
        }
    } else {
        for (const Event event : giravo_explorer::everyEvent) {
            if (options.event != Event::none && event != options.event) {
                continue;
            }
            for (int step = 0; step < giravo_explorer::stepCount; ++step) {
                for (long long call = 1; call <= longestStep[step]; ++call) {
                    plans.push_back({event, step, call});
                }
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
    const auto failure = [&](const Plan& plan, const Outcome& first, const Outcome* again) {
        ++tallies[plan.event].failed;
        std::cout << "FAILED " << describe(plan, first) << ":\n";
        for (const std::string& fault : first.faults) {
            std::cout << "    " << fault << "\n";
        }
        if (again != nullptr) {
            for (const std::string& fault : again->faults) {
                std::cout << "    made again alone: " << fault << "\n";
            }
        }
        std::cout << "  again alone: " << againAlone(words[0], plan) << "\n" << std::flush;
    };
    // A run that failed only for time, on a machine as loaded as this one,
    // is made again alone; a few, for past that a fault is plain.
    constexpr std::size_t madeAgainAtMost = 20;
    std::vector<Plan> toMakeAgain;
    std::vector<Outcome> firstOutcomes;
    std::size_t done = 0;
    runAll(plans, library, options.jobs, [&](const Plan& plan, const Outcome& outcome) {
        Tally& tally = tallies[plan.event];
        ++done;
        for (const std::string& case_ : outcome.known) {
            ++knownCases[case_];
        }
        if (outcome.faults.empty()) {
            ++(outcome.came ? tally.held : tally.neverCame);
            return;
        }
        const bool ofTime = std::all_of(outcome.faults.begin(), outcome.faults.end(), ofTimeAlone);
        if (ofTime && toMakeAgain.size() < madeAgainAtMost) {
            toMakeAgain.push_back(plan);
            firstOutcomes.push_back(outcome);
            return;
        }
        failure(plan, outcome, nullptr);
    });
    int heldWhenMadeAgain = 0;
    std::size_t again = 0;
    runAll(toMakeAgain, library, 1, [&](const Plan& plan, const Outcome& outcome) {
        const Outcome& first = firstOutcomes[again++];
        if (outcome.faults.empty()) {
            ++(outcome.came ? tallies[plan.event].held : tallies[plan.event].neverCame);
            ++heldWhenMadeAgain;
            std::cout << "failed for time once, held when made again alone: " << describe(plan, first)
                      << ": " << first.faults.front() << "\n";
            return;
        }
        failure(plan, first, &outcome);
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
