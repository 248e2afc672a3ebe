// What the explorer and the library it preloads into the game share: a page
// of memory mapped by both, through which the explorer says which event to
// bring on at which of the console's calls, and how fast the game's clock
// runs, and the library numbers the calls as they happen and says when it
// has brought the event on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/screens/game_texts.h"

namespace giravo_explorer {

// The file to map, named to the library in the game's environment.
inline constexpr const char* channelVariable = "GIRAVO_EXPLORER_CHANNEL";

// The calls the console makes of the system that are numbered: every read,
// write and wait, the terminal's settings read, set, flushed and drained,
// its size asked for, and every open (the game opens only its terminal).
enum class Call : std::uint8_t {
    read = 1,
    write,
    pselect,
    select,
    tcgetattr,
    tcsetattr,
    tcflush,
    tcdrain,
    measure,  // ioctl(TIOCGWINSZ)
    open,
};

constexpr std::string_view nameOf(Call call)
{
    switch (call) {
    case Call::read: return "read";
    case Call::write: return "write";
    case Call::pselect: return "pselect";
    case Call::select: return "select";
    case Call::tcgetattr: return "tcgetattr";
    case Call::tcsetattr: return "tcsetattr";
    case Call::tcflush: return "tcflush";
    case Call::tcdrain: return "tcdrain";
    case Call::measure: return "ioctl(TIOCGWINSZ)";
    case Call::open: return "open";
    }
    return "?";
}

// What happens at the call numbered `at`.
enum class Event : std::uint8_t {
    none,            // nothing: the session as it runs undisturbed
    ctrlZ,           // SIGTSTP to the game's process group, as the terminal sends it; then fg
    stopThenFg,      // SIGSTOP to the game; then fg
    stopThenBgThenFg,  // SIGSTOP; then bg, where it must stop again; then fg
    strayContinue,   // SIGCONT with no stop before it
    shrunk,          // the window made too small for the board; once answered, 80x24 again
    shrunkAndBack,   // too small and straight back to 80x24, before the game looks
    ctrlZTwice,      // SIGTSTP at that call and again at the next, while the first is handled
    ctrlC,           // SIGINT to the group
    ctrlBackslash,   // SIGQUIT to the group
    terminated,      // SIGTERM to the game
    hungUp,          // the terminal gone (its master side closed), then SIGHUP
};

inline constexpr Event everyEvent[] = {
    Event::ctrlZ,         Event::stopThenFg,    Event::stopThenBgThenFg, Event::strayContinue,
    Event::shrunk,        Event::shrunkAndBack, Event::ctrlZTwice,       Event::ctrlC,
    Event::ctrlBackslash, Event::terminated,    Event::hungUp,
};

constexpr std::string_view nameOf(Event event)
{
    switch (event) {
    case Event::none: return "none";
    case Event::ctrlZ: return "ctrlZ";
    case Event::stopThenFg: return "stopThenFg";
    case Event::stopThenBgThenFg: return "stopThenBgThenFg";
    case Event::strayContinue: return "strayContinue";
    case Event::shrunk: return "shrunk";
    case Event::shrunkAndBack: return "shrunkAndBack";
    case Event::ctrlZTwice: return "ctrlZTwice";
    case Event::ctrlC: return "ctrlC";
    case Event::ctrlBackslash: return "ctrlBackslash";
    case Event::terminated: return "terminated";
    case Event::hungUp: return "hungUp";
    }
    return "?";
}

// The event named `name` as nameOf() names it, or Event::none.
constexpr Event eventNamed(std::string_view name)
{
    for (const Event event : everyEvent) {
        if (nameOf(event) == name) {
            return event;
        }
    }
    return Event::none;
}

// The size too small for the board that the library makes the window: one
// column short of the 63 the board and its help line need.
inline constexpr int shrunkRows = giravo_test::rowsNeeded;
inline constexpr int shrunkColumns = giravo_test::columnsNeeded - 1;
inline constexpr int backRows = giravo_test::usualRows;
inline constexpr int backColumns = giravo_test::usualColumns;

inline constexpr std::size_t callsRecorded = 1 << 16;

struct Channel {
    // Set by the explorer: the event before the game starts; the number of
    // the call it comes at as the step of the session it comes in begins.
    Event event = Event::none;
    std::atomic<long long> at{0};
    // Once set (at any moment, by the explorer), the game's clock leaps: a
    // wait with a time limit that finds nothing ready at once ends at once,
    // its limit added to the game's clock, so that the game's time runs on
    // only as fast as the game can go, and gravity takes it to the top-out
    // in a moment, with the same calls as when it waits.
    std::atomic<int> leaping{0};
    // The explorer has closed the terminal's master side (for Event::hungUp).
    std::atomic<int> hungUp{0};

    // Kept by the library.
    std::atomic<long long> calls{0};
    std::atomic<int> brought{0};         // the event was brought on
    std::atomic<long long> broughtAt{0};  // when, CLOCK_MONOTONIC in nanoseconds
    // The redraws started by then (see redrawStarts): the answer to the
    // event is the first redraw after them.
    std::atomic<long long> startsWhenBrought{0};
    // The window's size right before the event resized it: a resize to the
    // size it has already changes nothing, and nothing is told of it.
    std::atomic<long long> firstWrite{0};  // the number of the first write, once made
    // Each time the game measures the window: how many redraws had started
    // by then. A resize is answered by the first redraw after the first
    // measure that follows it.
    static constexpr std::size_t measuresRecorded = 4096;
    std::atomic<long long> measures{0};
    std::atomic<long long> startsAtMeasure[measuresRecorded]{};
    std::atomic<long long> measuresWhenBrought{0};
    std::atomic<int> rowsBefore{0};
    std::atomic<int> columnsBefore{0};
    std::atomic<int> writeErrors{0};     // writes that failed, but for "try again" and EINTR
    // The start marks of redraws (ESC[?2026h) the game's writes have taken,
    // counted as they go out: the redraws that start after an instant are
    // the ones numbered past the count at that instant.
    std::atomic<long long> redrawStarts{0};
    std::atomic<int> startMatched{0};  // of a mark split between writes
    std::atomic<int> lastWriteError{0};
    std::atomic<Call> kinds[callsRecorded]{};  // the kind of call numbered i + 1
};

static_assert(std::atomic<long long>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "shared between processes, and taken in signal handlers");

} // namespace giravo_explorer
