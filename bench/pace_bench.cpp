// How the game paces itself and what a redraw costs, measured on the real
// program in a pseudo-terminal of our own, as a player's terminal would see it:
//   1. the gravity period with no key pressed;
//   2. the CPU the game uses while it waits, from /proc/PID/stat;
//   3. the time from a key to the end of the board it causes (the help line);
//   4. the gravity period while moving keys arrive 30 times a second, and the
//      reads per board on the terminal's side meanwhile, reading as soon as
//      output arrives, as a relay such as sshd does;
//   5. bytes and write calls per board (/proc/PID/io), and boards per second
//      when keys come faster than the game can draw.
// Prints a table, then the same figures as one JSON object on the last line.
//
// Usage: pace_bench [LIBRARY]. A LIBRARY given is preloaded into the game
// (LD_PRELOAD), not into the benchmark: a poll() that answers as another
// system's does, for one.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/screens/game_texts.h"

namespace {

using giravo_test::answerPrompt;
using giravo_test::blockCharacter;
using giravo_test::boardColumns;
using giravo_test::boardRows;
using giravo_test::eraseBelow;
using giravo_test::eraseToLineEnd;
using giravo_test::helpLine;
using giravo_test::menuPrompt;

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;
using Milliseconds = std::chrono::duration<double, std::milli>;

// ---- Boards ------------------------------------------------------------------------------

using Cell = std::pair<int, int>;  // (row, column)
using Cells = std::set<Cell>;

Cells shifted(const Cells& cells, int rows, int columns)
{
    Cells moved;
    for (const auto& [row, column] : cells) {
        moved.emplace(row + rows, column + columns);
    }
    return moved;
}

Cells without(const Cells& from, const Cells& taken)
{
    Cells rest;
    std::set_difference(from.begin(), from.end(), taken.begin(), taken.end(),
                        std::inserter(rest, rest.end()));
    return rest;
}

// The blocks ('#') of the board whose rows end where the help line starts.
// On a terminal each row ends with an erase to the end of its line, and
// before the help line comes an erase of the empty line under the well or,
// over a screen that was not a board, of everything below the rows.
std::optional<Cells> blocksBefore(std::string_view text, std::size_t helpStart)
{
    std::string_view rows = text.substr(0, helpStart);
    for (const std::string_view erase : {eraseBelow, eraseToLineEnd}) {
        if (rows.ends_with(erase)) {
            rows.remove_suffix(erase.size());
            break;
        }
    }
    Cells blocks;
    for (int row = boardRows - 1; row >= 0; --row) {
        if (!rows.ends_with('\n')) {
            return std::nullopt;
        }
        rows.remove_suffix(1);
        if (rows.ends_with(eraseToLineEnd)) {
            rows.remove_suffix(eraseToLineEnd.size());
        }
        if (rows.size() < boardColumns) {
            return std::nullopt;
        }
        const std::string_view line = rows.substr(rows.size() - boardColumns);
        rows.remove_suffix(boardColumns);
        for (int column = 0; column < boardColumns; ++column) {
            if (line[static_cast<std::size_t>(column)] == blockCharacter) {
                blocks.emplace(row, column);
            }
        }
    }
    return blocks;
}

// Follows the falling piece from board to board. Nothing is ever cleared, so
// the pile only grows: what is not pile is the piece, and a board that holds
// more than the pile and one piece shows the last piece locked and a new one.
class PieceTracker {
public:
    enum class Change { first, down, left, right, locked, other };

    Change follow(const Cells& board)
    {
        if (!seen_) {
            seen_ = true;
            previous_ = board;
            piece_ = board;
            return Change::first;
        }
        Cells piece = without(board, pile_);
        Change change = Change::other;
        if (piece.size() > piece_.size()) {
            pile_ = previous_;
            piece = without(board, pile_);
            change = Change::locked;
        } else if (piece == shifted(piece_, 1, 0)) {
            change = Change::down;
        } else if (piece == shifted(piece_, 0, -1)) {
            change = Change::left;
        } else if (piece == shifted(piece_, 0, 1)) {
            change = Change::right;
        }
        piece_ = std::move(piece);
        previous_ = board;
        return change;
    }

    // Whether the piece could move that many columns: inside the walls and off the pile.
    bool canMove(int columns) const
    {
        for (const auto& [row, column] : shifted(piece_, 0, columns)) {
            if (column < 1 || column > boardColumns - 2 || pile_.count({row, column}) != 0) {
                return false;
            }
        }
        return !piece_.empty();
    }

private:
    bool seen_ = false;
    Cells previous_;
    Cells pile_;
    Cells piece_;
};

bool isGravity(PieceTracker::Change change)
{
    return change == PieceTracker::Change::down || change == PieceTracker::Change::locked;
}

bool isSideways(PieceTracker::Change change)
{
    return change == PieceTracker::Change::left || change == PieceTracker::Change::right;
}

// ---- The game in a pseudo-terminal ------------------------------------------------------------

struct Board {
    Clock::time_point at;  // when the end of its help line was read
    PieceTracker::Change change;
};

struct ProcessCounters {
    double cpuSeconds = 0;     // user + system
    long long bytesWritten = 0;
    long long writeCalls = 0;
};

class Game {
public:
    Game()
    {
        struct winsize size {};
        size.ws_row = 30;
        size.ws_col = 100;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ < 0) {
            throw std::runtime_error("forkpty failed");
        }
        if (pid_ == 0) {
            execl(GIRAVO_BINARY, GIRAVO_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        if (!waitFor([this] { return text_.find(menuPrompt) != std::string::npos; },
                     Clock::now() + std::chrono::seconds(5))) {
            throw std::runtime_error("the menu did not appear");
        }
        type("1\n");
        if (!nextBoard(Clock::now() + std::chrono::seconds(5))) {
            throw std::runtime_error("no board after choosing to play");
        }
    }

    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;

    ~Game()
    {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        close(master_);
    }

    void type(std::string_view keys)
    {
        while (!keys.empty()) {
            const ssize_t written = write(master_, keys.data(), keys.size());
            if (written > 0) {
                keys.remove_prefix(static_cast<std::size_t>(written));
            } else {
                struct pollfd out {master_, POLLOUT, 0};
                poll(&out, 1, 10);
            }
        }
    }

    // The next whole board, read by the deadline.
    std::optional<Board> nextBoard(Clock::time_point deadline)
    {
        std::optional<Board> board;
        waitFor([&] { return (board = takeBoard()).has_value() || over(); }, deadline);
        return board;
    }

    // Reads whatever comes until the deadline, following every board.
    std::vector<Board> boardsUntil(Clock::time_point deadline)
    {
        std::vector<Board> boards;
        waitFor([&] {
            while (auto board = takeBoard()) {
                boards.push_back(*board);
            }
            return over();
        }, deadline);
        return boards;
    }

    bool over() const { return text_.find(answerPrompt) != std::string::npos; }
    // Reads on the terminal's side that brought something, so far.
    std::size_t reads() const { return reads_.size(); }
    const PieceTracker& piece() const { return tracker_; }

    ProcessCounters counters() const
    {
        ProcessCounters counters;
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The fields after the command name, which is in parentheses and may hold spaces.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        if (field.size() > 12) {
            // utime and stime are fields 14 and 15 of the whole line.
            counters.cpuSeconds = (std::stod(field[11]) + std::stod(field[12])) /
                                  static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
        std::string name;
        long long value = 0;
        while (io >> name >> value) {
            if (name == "wchar:") {
                counters.bytesWritten = value;
            } else if (name == "syscw:") {
                counters.writeCalls = value;
            }
        }
        return counters;
    }

private:
    template <typename Ready>
    bool waitFor(Ready ready, Clock::time_point deadline)
    {
        for (;;) {
            if (ready()) {
                return true;
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            struct pollfd in {master_, POLLIN, 0};
            if (poll(&in, 1, static_cast<int>(left.count())) > 0) {
                readAvailable();
            }
        }
    }

    void readAvailable()
    {
        std::array<char, 65536> buffer{};
        for (;;) {
            const ssize_t got = read(master_, buffer.data(), buffer.size());
            if (got <= 0) {
                return;
            }
            const auto now = Clock::now();
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[static_cast<std::size_t>(i)] != '\r') {  // added by the terminal to each line break
                    text_ += buffer[static_cast<std::size_t>(i)];
                }
            }
            reads_.push_back({text_.size(), now});
        }
    }

    std::optional<Board> takeBoard()
    {
        const std::size_t help = text_.find(helpLine, scanned_);
        if (help == std::string::npos) {
            return std::nullopt;
        }
        scanned_ = help + helpLine.size();
        // The time of the read that brought the end of the help line.
        while (reads_[readsPassed_].end < scanned_) {
            ++readsPassed_;
        }
        const std::optional<Cells> blocks = blocksBefore(text_, help);
        if (!blocks) {
            return std::nullopt;
        }
        return Board{reads_[readsPassed_].at, tracker_.follow(*blocks)};
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string text_;
    std::size_t scanned_ = 0;
    struct Read {
        std::size_t end;  // of the text after it
        Clock::time_point at;
    };
    std::vector<Read> reads_;
    std::size_t readsPassed_ = 0;
    PieceTracker tracker_;
};

// ---- Figures -------------------------------------------------------------------------------

struct Spread {
    double median = 0;
    double p99 = 0;
    double min = 0;
    double max = 0;
};

Spread spreadOf(std::vector<double> values)
{
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double share) {
        return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5)];
    };
    return {at(0.5), at(0.99), values.front(), values.back()};
}

// Seconds between consecutive gravity steps.
std::vector<double> gravityPeriods(const std::vector<Board>& boards)
{
    std::vector<double> periods;
    std::optional<Clock::time_point> last;
    for (const Board& board : boards) {
        if (isGravity(board.change)) {
            if (last) {
                periods.push_back(Seconds(board.at - *last).count());
            }
            last = board.at;
        }
    }
    return periods;
}

constexpr int gravitySteps = 15;

struct Idle {
    Spread period;
    double cpuPercent = 0;
};

Idle measureIdle()
{
    Game game;
    // From the first gravity step on, so that starting up is not counted.
    const auto first = game.nextBoard(Clock::now() + std::chrono::seconds(3));
    if (!first || !isGravity(first->change)) {
        throw std::runtime_error("no gravity step with no key pressed");
    }
    const ProcessCounters before = game.counters();
    std::vector<Board> boards{*first};
    while (static_cast<int>(boards.size()) <= gravitySteps) {
        const auto board = game.nextBoard(Clock::now() + std::chrono::seconds(3));
        if (!board) {
            throw std::runtime_error("gravity stopped");
        }
        boards.push_back(*board);
    }
    const ProcessCounters after = game.counters();
    const double wall = Seconds(boards.back().at - boards.front().at).count();
    return {spreadOf(gravityPeriods(boards)), 100.0 * (after.cpuSeconds - before.cpuSeconds) / wall};
}

// The key that moves the piece: the other way from last time when it can.
char movingKey(const PieceTracker& piece, bool& left)
{
    left = !left;
    if (!piece.canMove(left ? -1 : 1)) {
        left = !left;
    }
    return left ? 'a' : 'd';
}

struct Latency {
    Spread milliseconds;
    int keys = 0;
    int misses = 0;
};

Latency measureLatency(int keys)
{
    Latency result;
    std::vector<double> latencies;
    std::optional<Game> game;
    bool left = false;
    while (result.keys < keys) {
        if (!game || game->over()) {
            game.emplace();
        }
        if (!game->piece().canMove(-1) && !game->piece().canMove(1)) {
            game->nextBoard(Clock::now() + std::chrono::seconds(2));  // the next gravity step
            continue;
        }
        const char key = movingKey(game->piece(), left);
        const auto sent = Clock::now();
        game->type(std::string(1, key));
        // Gravity boards that come first are not the key's.
        std::optional<Board> board;
        do {
            board = game->nextBoard(sent + std::chrono::milliseconds(250));
        } while (board && !isSideways(board->change));
        if (board) {
            latencies.push_back(Milliseconds(board->at - sent).count());
            ++result.keys;
        } else if (game->piece().canMove(key == 'a' ? -1 : 1) && !game->over()) {
            ++result.keys;
            ++result.misses;
        }
        // Otherwise gravity took the piece where that key cannot move it
        // before the key was read: not a key that moves the piece.
        // A player's keys are never this close; let the game settle into its wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    result.milliseconds = spreadOf(latencies);
    return result;
}

struct UnderKeys {
    Spread period;
    double readsPerBoard = 0;
};

UnderKeys measureGravityUnderKeys(int keysPerSecond)
{
    Game game;
    const std::size_t readsBefore = game.reads();
    std::vector<Board> boards;
    bool left = false;
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / keysPerSecond);
    auto nextKey = Clock::now();
    int steps = 0;
    while (steps <= gravitySteps) {
        if (game.over()) {
            throw std::runtime_error("the game ended before enough gravity steps");
        }
        game.type(std::string(1, movingKey(game.piece(), left)));
        nextKey += interval;
        for (const Board& board : game.boardsUntil(nextKey)) {
            boards.push_back(board);
            steps += isGravity(board.change) ? 1 : 0;
        }
    }
    const double reads = static_cast<double>(game.reads() - readsBefore);
    return {spreadOf(gravityPeriods(boards)), reads / static_cast<double>(boards.size())};
}

struct Redraw {
    double bytes = 0;
    double writes = 0;
    double boardsPerSecond = 0;
    int boards = 0;
};

// Keys faster than the game can draw: left and right in turn, so every key
// moves the newly dealt piece and draws a board.
Redraw measureRedraw(int pairs)
{
    Game game;
    const ProcessCounters before = game.counters();
    std::string keys;
    for (int i = 0; i < pairs; ++i) {
        keys += "ad";
    }
    const auto start = Clock::now();
    game.type(keys);
    int moves = 0;
    int boards = 0;  // gravity's too: every board counts in the bytes and writes
    Clock::time_point last = start;
    while (moves < 2 * pairs) {
        const auto board = game.nextBoard(Clock::now() + std::chrono::seconds(2));
        if (!board) {
            break;
        }
        ++boards;
        moves += isSideways(board->change) ? 1 : 0;
        last = board->at;
    }
    // Counted once the game has gone back to waiting, so every write is in.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const ProcessCounters after = game.counters();
    Redraw redraw;
    redraw.boards = boards;
    if (boards > 0) {
        redraw.bytes = static_cast<double>(after.bytesWritten - before.bytesWritten) / boards;
        redraw.writes = static_cast<double>(after.writeCalls - before.writeCalls) / boards;
        redraw.boardsPerSecond = boards / Seconds(last - start).count();
    }
    return redraw;
}

// ---- Report ----------------------------------------------------------------------------------

std::string machine()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    std::string model = "unknown processor";
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    struct utsname system {};
    uname(&system);
    return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores, " +
           system.sysname + " " + system.release;
}

std::string fixed(double value, int decimals)
{
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals);
    text << value;
    return text.str();
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

} // namespace

int main(int argc, char* argv[])
{
    try {
        signal(SIGPIPE, SIG_IGN);
        // Read by the dynamic linker only when the game is started.
        const char* preloaded = argc > 1 ? argv[1] : nullptr;
        if (preloaded != nullptr && setenv("LD_PRELOAD", preloaded, 1) != 0) {
            throw std::runtime_error("cannot set LD_PRELOAD");
        }
        const Idle idle = measureIdle();
        const Latency latency = measureLatency(500);
        const UnderKeys keyed = measureGravityUnderKeys(30);
        const Redraw redraw = measureRedraw(500);

        const auto withinShare = [](double value, double share) {
            return value >= 1.0 - share && value <= 1.0 + share;
        };
        const bool idlePaced = withinShare(idle.period.median, 0.01) &&
                               withinShare(idle.period.min, 0.05) && withinShare(idle.period.max, 0.05);

        const bool keyPrompt = latency.milliseconds.median <= 0.3 && latency.milliseconds.p99 <= 1.0 &&
                               latency.misses == 0;
        std::cout << "Machine: " << machine() << "\n";
        if (preloaded != nullptr) {
            std::cout << "Preloaded into the game: " << preloaded << "\n";
        }
        std::cout << "\n"
                  << "| Measure | Result | Target | Verdict |\n"
                  << "|---|---|---|---|\n"
                  << "| Writes per board | " << fixed(redraw.writes, 2) << " writes of "
                  << fixed(redraw.bytes, 0) << " bytes (" << redraw.boards << " boards) | 1 | "
                  << verdict(redraw.writes <= 1.005) << " |\n"
                  << "| Reads per board on the terminal's side, 30 keys a second | "
                  << fixed(keyed.readsPerBoard, 3) << " | at most 1.005 | "
                  << verdict(keyed.readsPerBoard <= 1.005) << " |\n"
                  << "| Key to board (" << latency.keys << " keys) | p50 "
                  << fixed(latency.milliseconds.median, 2) << " ms, p99 "
                  << fixed(latency.milliseconds.p99, 2) << " ms, max "
                  << fixed(latency.milliseconds.max, 2) << " ms, " << latency.misses
                  << " missed | p50 at most 0.3 ms, p99 at most 1 ms, none missed | "
                  << verdict(keyPrompt) << " |\n"
                  << "| Flat-out boards a second | " << fixed(redraw.boardsPerSecond, 0)
                  << " | at least 10 000 | " << verdict(redraw.boardsPerSecond >= 10000) << " |\n"
                  << "| Gravity period, no key (" << gravitySteps << " steps) | median "
                  << fixed(idle.period.median, 4) << " s, min " << fixed(idle.period.min, 4)
                  << " s, max " << fixed(idle.period.max, 4)
                  << " s | median within 1 %, every step within 5 % of 1 s | " << verdict(idlePaced)
                  << " |\n"
                  << "| Idle CPU | " << fixed(idle.cpuPercent, 2) << " % of one core | at most 1 % | "
                  << verdict(idle.cpuPercent <= 1.0) << " |\n"
                  << "| Gravity period, 30 keys a second | median " << fixed(keyed.period.median, 4)
                  << " s, min " << fixed(keyed.period.min, 4) << " s, max "
                  << fixed(keyed.period.max, 4) << " s | median within 2 % of 1 s | "
                  << verdict(withinShare(keyed.period.median, 0.02)) << " |\n\n";

        std::cout << "{\"gravity_period_s\":{\"median\":" << fixed(idle.period.median, 5)
                  << ",\"min\":" << fixed(idle.period.min, 5) << ",\"max\":" << fixed(idle.period.max, 5)
                  << "},\"idle_cpu_percent\":" << fixed(idle.cpuPercent, 3)
                  << ",\"key_to_board_ms\":{\"keys\":" << latency.keys
                  << ",\"p50\":" << fixed(latency.milliseconds.median, 3)
                  << ",\"p99\":" << fixed(latency.milliseconds.p99, 3)
                  << ",\"max\":" << fixed(latency.milliseconds.max, 3) << ",\"misses\":" << latency.misses
                  << "},\"gravity_period_30_keys_per_s\":{\"median\":" << fixed(keyed.period.median, 5)
                  << ",\"min\":" << fixed(keyed.period.min, 5) << ",\"max\":" << fixed(keyed.period.max, 5)
                  << "},\"reads_per_board_30_keys_per_s\":" << fixed(keyed.readsPerBoard, 3)
                  << ",\"redraw\":{\"bytes\":" << fixed(redraw.bytes, 1)
                  << ",\"writes\":" << fixed(redraw.writes, 3)
                  << ",\"boards_per_s\":" << fixed(redraw.boardsPerSecond, 1) << "}}" << std::endl;
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "pace_bench: " << failure.what() << '\n';
        return 1;
    }
}
