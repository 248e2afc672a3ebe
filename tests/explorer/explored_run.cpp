#include "explorer/explored_run.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"
#include "support/screens/rendered_screens.h"
#include "support/screens/terminal_model.h"

namespace giravo_explorer {

namespace {

using giravo_test::Activity;
using giravo_test::Board;
using giravo_test::Cell;
using giravo_test::Clock;
using giravo_test::Deadline;
using giravo_test::JobControlSession;
using giravo_test::JobEvent;
using giravo_test::TerminalModel;
using giravo_test::within;

// What a player calls at once: the screen drawn again after fg or a resize,
// a key acting on the board.
constexpr auto atOnce = std::chrono::milliseconds(100);
// The window the title is drawn again for, larger than the one the game
// starts in.
constexpr int widerRows = 30;
constexpr int widerColumns = 100;

long long millisecondsOf(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// The page shared with the library: a temporary file, mapped here and named
// in the environment every program started meanwhile gets.
class SharedChannel {
public:
    explicit SharedChannel(const Plan& plan)
    {
        const char* directory = std::getenv("TMPDIR");
        path_ = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                "/giravo-explorer-XXXXXX";
        const int descriptor = mkstemp(path_.data());
        if (descriptor < 0 || ftruncate(descriptor, sizeof(Channel)) != 0) {
            throw std::runtime_error("cannot make the explorer's channel in " + path_);
        }
        void* page = mmap(nullptr, sizeof(Channel), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        close(descriptor);
        if (page == MAP_FAILED) {
            throw std::runtime_error("cannot map the explorer's channel");
        }
        channel_ = new (page) Channel{};
        channel_->event = plan.event;
        // The first step begins with the game.
        channel_->at.store(plan.step == 0 ? plan.call : 0);
        setenv(channelVariable, path_.c_str(), 1);
    }
    ~SharedChannel()
    {
        unsetenv(channelVariable);
        munmap(channel_, sizeof(Channel));
        unlink(path_.c_str());
    }
    SharedChannel(const SharedChannel&) = delete;
    SharedChannel& operator=(const SharedChannel&) = delete;

    Channel& operator*() const { return *channel_; }

private:
    std::string path_;
    Channel* channel_ = nullptr;
};

// The screens the game shows, as the explorer tells them apart.
enum class Shown { nothing, title, board, tooSmall, banner, other };

const char* nameOf(Shown shown)
{
    switch (shown) {
    case Shown::nothing: return "nothing";
    case Shown::title: return "the title";
    case Shown::board: return "a board";
    case Shown::tooSmall: return "the message that the window is too small";
    case Shown::banner: return "the game-over banner";
    case Shown::other: return "something unknown";
    }
    return "?";
}

// The texts that tell the screens apart, as the terminal receives them.
const std::string choosePrompt(giravo_test::menuPrompt);
// Its line, without the line end.
const std::string bannerPrompt(giravo_test::answerPrompt.substr(0, giravo_test::answerPrompt.size() - 1));
const std::string bannerReceived = giravo_test::withCarriageReturns(giravo_test::gameOverScreen);
const std::string tooSmallNeeds = giravo_test::withCarriageReturns(
    giravo_test::tooSmallScreen(0, 0).substr(giravo_test::tooSmallScreen(0, 0).find('\n')));
const std::string helpLineReceived = giravo_test::withCarriageReturns(std::string(giravo_test::helpLine));

Shown kindOf(std::string_view redraw)
{
    if (redraw.find(bannerReceived) != redraw.npos) {
        return Shown::banner;
    }
    if (redraw.find(choosePrompt) != redraw.npos) {
        return Shown::title;
    }
    if (redraw.find(tooSmallNeeds) != redraw.npos) {
        return Shown::tooSmall;
    }
    if (redraw.find(helpLineReceived) != redraw.npos) {
        return Shown::board;
    }
    return Shown::other;
}

// A redraw the terminal has received whole, from its start mark to its end.
struct Redraw {
    long long number = 0;  // of its start mark, among all the terminal received
    Shown shown = Shown::nothing;
    bool whole = false;  // the screen after it is what it alone draws on a blank one
    Clock::time_point at{};
    std::size_t end = 0;  // where its end mark ends, in all the terminal received
    std::optional<Board> board;
};

std::set<Cell> without(const std::set<Cell>& cells, const std::set<Cell>& taken)
{
    std::set<Cell> left;
    for (const Cell& cell : cells) {
        if (taken.count(cell) == 0) {
            left.insert(cell);
        }
    }
    return left;
}

// The falling piece moved a column, if it fits there: inside the well's
// columns 1 to 10 and clear of the pile.
bool fitsMoved(const std::set<Cell>& piece, const std::set<Cell>& pile, int by)
{
    for (const auto& [row, column] : piece) {
        const Cell moved{row, column + by};
        if (moved.second < 1 || moved.second > 10 || pile.count(moved) != 0) {
            return false;
        }
    }
    return true;
}

int leftmostColumn(const std::set<Cell>& piece)
{
    int leftmost = 99;
    for (const Cell& cell : piece) {
        leftmost = std::min(leftmost, cell.second);
    }
    return leftmost;
}

// ---- The session ---------------------------------------------------------------------------

class ExploredSession {
public:
    ExploredSession(const Plan& plan, Channel& channel, JobControlSession& game, Outcome& outcome)
        : plan_(plan), channel_(channel), game_(game), outcome_(outcome)
    {
    }

    void play();
    void checkWhatIsLeft();

private:
    // ---- What the terminal received
    void takeIn(std::string_view all);
    void takeInRedraw(std::size_t from, std::size_t to);
    void newSize(int rows, int columns);
    void resizedAfter(long long startsBefore);
    // The window's size; once the terminal is gone, the last it had.
    std::pair<int, int> windowSize() const
    {
        return terminalGone_ ? std::pair{rows_, columns_} : game_.windowSize();
    }
    // Takes in what has come so far.
    void catchUp();

    // ---- Waiting, and what the explorer does meanwhile
    bool await(const std::function<bool()>& goal, Clock::duration patience, const std::string& what,
               const std::function<void()>& nudge = {}, bool giveUpAtTheEnd = true);
    void react();
    void afterStop(const JobEvent& stop);
    void afterTheEventCame();
    void drawnAgainAtOnce(long long startsBefore, Clock::time_point since, const std::string& after);
    void answeredAtOnce(long long measuresBefore, Clock::time_point since, const std::string& after,
                        bool beforeAnyScreen);
    void answeredInTime(Shown answer, long long took, const std::string& after,
                        const std::string& drawn, int reactionsBefore, bool nested);
    void keyActsAtOnce(const std::string& after);
    void resize(int rows, int columns, const std::string& what);
    void type(std::string_view keys);
    bool waitingForALine();

    void step(const std::string& name);
    void fault(const std::string& what);
    void note(const std::string& what);
    const Redraw* lastRedraw() const { return redraws_.empty() ? nullptr : &redraws_.back(); }
    // What the terminal shows now: what the last redraw drew, or before the
    // first, what is on the screen (the first title is drawn without marks).
    Shown shown() const;

    const Plan plan_;
    Channel& channel_;
    JobControlSession& game_;
    Outcome& outcome_;

    std::string received_;
    std::size_t processed_ = 0;
    std::optional<std::size_t> openRedraw_;  // where the redraw being received starts
    long long startsReceived_ = 0;
    TerminalModel screen_{giravo_test::startingRows, giravo_test::startingColumns};
    int rows_ = giravo_test::startingRows;
    int columns_ = giravo_test::startingColumns;
    std::vector<Redraw> redraws_;
    // A resize the screen has not yet been drawn for: the terminal takes
    // its new size for the first redraw that starts after it.
    struct Resized {
        long long startsBefore;
    };
    std::optional<Resized> pendingSize_;
    std::set<Cell> pile_;
    std::set<Cell> piece_;
    std::set<Cell> lastBlocks_;

    std::optional<JobEvent> ending_;
    int stops_ = 0;
    int reactions_ = 0;  // stops, resizes and the event taken care of
    bool eventTakenCareOf_ = false;
    bool reacting_ = false;
    bool terminalGone_ = false;
    std::string typedAsTheEventCame_;
    bool answerTyped_ = false;
    // The last line typed, and how much the terminal had received then: its
    // echo tells that it has reached the terminal.
    std::string lineTyped_;
    std::size_t lineTypedAt_ = 0;
};

Shown ExploredSession::shown() const
{
    if (!redraws_.empty()) {
        return redraws_.back().shown;
    }
    const std::vector<std::string> lines = screen_.lines(TerminalModel::Blanks::trimmed);
    const auto showing = [&](std::string_view text) {
        text = text.substr(0, text.find_last_not_of(' ') + 1);  // as the rows are, trimmed
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(text); });
    };
    if (showing(bannerPrompt)) {
        return Shown::banner;
    }
    if (showing(choosePrompt)) {
        return Shown::title;
    }
    if (showing(giravo_test::tooSmallSecondWords)) {
        return Shown::tooSmall;
    }
    if (showing(giravo_test::helpLineShown)) {
        return Shown::board;
    }
    return lines.empty() || std::all_of(lines.begin(), lines.end(), [](const std::string& line) {
               return line.empty();
           })
               ? Shown::nothing
               : Shown::other;
}

void ExploredSession::step(const std::string& name)
{
    const long long before = channel_.calls.load();
    const int index = static_cast<int>(outcome_.steps.size());
    if (index == plan_.step && index > 0 && !ending_) {
        channel_.at.store(before + plan_.call);
    }
    outcome_.steps.emplace_back(name, before + 1);
    note("step: " + name);
}

void ExploredSession::fault(const std::string& what)
{
    outcome_.faults.push_back(what);
    note("FAULT: " + what);
}

void ExploredSession::note(const std::string& what)
{
    outcome_.log.push_back("[call " + std::to_string(channel_.calls.load()) + "] " + what);
}

// ---- What the terminal received --------------------------------------------------------

// Called with all the terminal has received, each time more has come, with
// the reader's lock held: it only takes the new part in.
void ExploredSession::takeIn(std::string_view all)
{
    received_.append(all.substr(received_.size()));
    const std::string_view marks[] = {giravo_test::redrawStarts, giravo_test::redrawEnds};
    for (;;) {
        std::size_t next = std::string::npos;
        bool start = false;
        for (const std::string_view mark : marks) {
            const std::size_t at = received_.find(mark, processed_);
            if (at < next) {
                next = at;
                start = mark == giravo_test::redrawStarts;
            }
        }
        if (next == std::string::npos) {
            break;
        }
        const std::size_t end = next + giravo_test::redrawStarts.size();
        screen_.feed(std::string_view(received_).substr(processed_, next - processed_));
        if (start && pendingSize_ && startsReceived_ + 1 > pendingSize_->startsBefore) {
            // The size the window has now: another resize may have come.
            const auto [rows, columns] = windowSize();
            newSize(rows, columns);
            pendingSize_.reset();
        }
        screen_.feed(std::string_view(received_).substr(next, end - next));
        processed_ = end;
        if (start) {
            ++startsReceived_;
            openRedraw_ = next;
        } else if (openRedraw_) {
            takeInRedraw(*openRedraw_, end);
            openRedraw_.reset();
        }
    }
    // A mark may have come in part: its bytes wait for the rest.
    std::size_t safe = received_.size();
    if (const std::size_t escape = received_.rfind('\x1b'); escape != std::string::npos && escape >= processed_) {
        const std::string_view tail = std::string_view(received_).substr(escape);
        if (giravo_test::redrawStarts.starts_with(tail) || giravo_test::redrawEnds.starts_with(tail)) {
            safe = escape;
        }
    }
    if (safe > processed_) {
        screen_.feed(std::string_view(received_).substr(processed_, safe - processed_));
        processed_ = safe;
    }
}

void ExploredSession::takeInRedraw(std::size_t from, std::size_t to)
{
    const std::string_view bytes = std::string_view(received_).substr(from, to - from);
    Redraw redraw;
    redraw.number = startsReceived_;
    redraw.shown = kindOf(bytes);
    redraw.at = Clock::now();
    redraw.end = to;
    TerminalModel alone(rows_, columns_);
    alone.feed(giravo_test::enterAlternateScreen);
    alone.feed(bytes);
    redraw.whole = alone.lines() == screen_.lines();
    if (redraw.shown == Shown::board) {
        redraw.board = giravo_test::wellShown(alone);
        if (redraw.board) {
            const std::set<Cell> blocks = redraw.board->blocks();
            if (blocks.size() > lastBlocks_.size()) {
                pile_ = lastBlocks_;  // a piece dealt: the one before has locked
            }
            piece_ = without(blocks, pile_);
            lastBlocks_ = blocks;
        }
    }
    redraws_.push_back(std::move(redraw));
}

void ExploredSession::newSize(int rows, int columns)
{
    // A terminal keeps its modes across a resize; what it shows is the
    // program's to draw again.
    TerminalModel resized(rows, columns);
    if (screen_.onAlternateScreen()) {
        resized.feed(giravo_test::enterAlternateScreen);
    }
    if (!screen_.cursorVisible()) {
        resized.feed(giravo_test::hideCursor);
    }
    if (screen_.synchronizedOutput()) {
        resized.feed(giravo_test::redrawStarts);
    }
    screen_ = resized;
    rows_ = rows;
    columns_ = columns;
}

void ExploredSession::resizedAfter(long long startsBefore)
{
    // Where the explorer learns of the resize late, the redraws it has had
    // since were drawn as the game saw fit; the terminal takes its new size
    // at the next redraw, not in the middle of one.
    pendingSize_ = Resized{std::max(startsBefore, startsReceived_)};
}

void ExploredSession::catchUp()
{
    if (!terminalGone_) {
        game_.waitUntilReceived(
            [this](std::string_view all) {
                takeIn(all);
                return true;
            },
            Clock::now());
    }
}

// ---- Waiting ---------------------------------------------------------------------------------

// Waits until `goal` holds, taking in what the terminal receives and
// answering what happens to the job meanwhile; `nudge`, after each answer,
// types again what the answer may have thrown away.
bool ExploredSession::await(const std::function<bool()>& goal, Clock::duration patience,
                            const std::string& what, const std::function<void()>& nudge,
                            bool giveUpAtTheEnd)
{
    const Deadline deadline = within(patience);
    for (;;) {
        const int reactionsBefore = reactions_;
        react();
        if (nudge && reactions_ != reactionsBefore && !ending_) {
            nudge();
        }
        catchUp();
        if (goal()) {
            return true;
        }
        if ((ending_ && giveUpAtTheEnd) || Clock::now() >= deadline) {
            if (!ending_) {
                note("received: " + giravo_test::visible(received_.substr(received_.size() > 600 ? received_.size() - 600 : 0)));
                fault("waited in vain for " + what + "; the screen shows " + nameOf(shown()) +
                      ", the game is " + [&] {
                          std::ostringstream out;
                          out << giravo_test::activityOf(game_.pid());
                          return out.str();
                      }());
            }
            return false;
        }
        // Woken as soon as a redraw has come whole, to look at the goal then.
        const std::size_t redrawsBefore = redraws_.size();
        game_.waitUntilReceived(
            [&](std::string_view all) {
                takeIn(all);
                return redraws_.size() != redrawsBefore;
            },
            std::min(deadline, within(std::chrono::milliseconds(2))));
    }
}

// Answers what has happened to the job, and the event once it has come.
void ExploredSession::react()
{
    if (ending_) {
        return;
    }
    if (!eventTakenCareOf_ && channel_.brought.load() != 0) {
        eventTakenCareOf_ = true;
        afterTheEventCame();
    }
    for (;;) {
        const JobEvent event = game_.waitForEvent(Clock::now());
        if (event == JobEvent::none() || event == JobEvent::continued()) {
            if (event == JobEvent::none()) {
                return;
            }
            continue;
        }
        std::ostringstream described;
        described << event;
        note("job " + described.str());
        if (event == JobEvent::stoppedBy(SIGTSTP) || event == JobEvent::stoppedBy(SIGSTOP) ||
            event == JobEvent::stoppedBy(SIGTTOU) || event == JobEvent::stoppedBy(SIGTTIN)) {
            afterStop(event);
            if (ending_) {
                return;
            }
            continue;
        }
        ending_ = event;
        return;
    }
}

void ExploredSession::afterTheEventCame()
{
    outcome_.came = true;
    outcome_.number = channel_.at.load();
    outcome_.call = channel_.kinds[outcome_.number - 1].load();
    note("the event came, at " + std::string(nameOf(outcome_.call)));
    const Clock::time_point broughtAt{std::chrono::nanoseconds(channel_.broughtAt.load())};
    const long long firstWrite = channel_.firstWrite.load();
    const bool beforeAnyScreen = firstWrite == 0 || outcome_.number <= firstWrite;
    switch (plan_.event) {
    case Event::shrunk: {
        ++reactions_;
        catchUp();
        if (channel_.rowsBefore.load() == shrunkRows && channel_.columnsBefore.load() == shrunkColumns) {
            note("the window was that small already: nothing changed");
        } else {
            resizedAfter(channel_.startsWhenBrought.load());
            answeredAtOnce(channel_.measuresWhenBrought.load(), broughtAt, "the window made too small",
                           beforeAnyScreen);
        }
        resize(backRows, backColumns, "the window made 80x24 again");
        break;
    }
    case Event::shrunkAndBack:
        ++reactions_;
        catchUp();
        resizedAfter(channel_.startsWhenBrought.load());
        answeredAtOnce(channel_.measuresWhenBrought.load(), broughtAt,
                       "the window made too small and 80x24 again", beforeAnyScreen);
        break;
    case Event::hungUp:
        catchUp();
        game_.hangUp();
        terminalGone_ = true;
        channel_.hungUp.store(1);
        break;
    default:
        break;
    }
}

// A stop: after bg for the event that asks for it, and after fg, the game
// must have its screen drawn again whole, and a key must act at once.
void ExploredSession::afterStop(const JobEvent& stop)
{
    ++stops_;
    ++reactions_;
    const bool expected = channel_.brought.load() != 0 &&
                          (plan_.event == Event::ctrlZ || plan_.event == Event::stopThenFg ||
                           plan_.event == Event::stopThenBgThenFg || plan_.event == Event::ctrlZTwice);
    if (!expected || stops_ > (plan_.event == Event::ctrlZTwice ? 2 : 1)) {
        std::ostringstream described;
        described << stop;
        fault("the game " + described.str() + " unasked");
    }
    if (plan_.event == Event::stopThenBgThenFg && stops_ == 1) {
        const long long callsBefore = channel_.calls.load();
        game_.background();
        const JobEvent next = game_.waitForEventPastContinue(within(giravo_test::promptly));
        std::ostringstream described;
        described << next;
        note("after bg: " + described.str());
        // The call the stop came at is made once the game goes on, so it
        // counts as made after bg.
        const long long callsAfter = channel_.calls.load();
        for (long long call = std::min(callsBefore, outcome_.number); call <= callsAfter; ++call) {
            if (call < 1 || channel_.kinds[call - 1].load() != Call::write) {
                continue;
            }
            // SIGSTOP cannot be held off: stopped as it was about to write,
            // or to look for room for the write, the game makes that write
            // once continued, wherever it is, as the terminal lets any job
            // write unless the shell's settings say otherwise (TOSTOP).
            if (call == outcome_.number ||
                (call == outcome_.number + 1 && outcome_.call == Call::select)) {
                outcome_.known.push_back("the write a SIGSTOP came at went out after bg");
                continue;
            }
            fault("wrote to the terminal in the background, at call " + std::to_string(call));
            break;
        }
        if (next == JobEvent::none()) {
            fault("continued with bg, neither stopped again nor ended");
            return;
        }
        // Stopped by SIGTTOU as it would take the terminal again, or by
        // SIGTTIN as it reads a line it had seen typed.
        if (next != JobEvent::stoppedBy(SIGTTOU) && next != JobEvent::stoppedBy(SIGTTIN)) {
            if (next == JobEvent::stoppedBy(SIGTSTP) || next == JobEvent::stoppedBy(SIGSTOP)) {
                fault("continued with bg, " + described.str() + " instead of stopping on its own");
            } else {
                ending_ = next;
                return;
            }
        }
    }
    catchUp();
    const long long startsBefore = channel_.redrawStarts.load();
    const Clock::time_point since = Clock::now();
    game_.foreground();
    drawnAgainAtOnce(startsBefore, since, "fg");
}

// The end of an answer to fg or a resize, the screen drawn in `took` ms:
// within a tenth of a second, unless another stop or resize came in between
// and made the time another's; and during play, a key then acts at once.
void ExploredSession::answeredInTime(Shown answer, long long took, const std::string& after,
                                     const std::string& drawn, int reactionsBefore, bool nested)
{
    if (reactions_ == reactionsBefore && took > millisecondsOf(atOnce)) {
        fault("after " + after + ", " + nameOf(answer) + " " + drawn + " only after " +
              std::to_string(took) + " ms");
    }
    if (!nested && answer == Shown::board && shown() == Shown::board) {
        keyActsAtOnce(after);
    }
    reacting_ = nested;
}

// The first redraw that starts after `startsBefore` has come whole, within
// a tenth of a second of `since`, unless the game ends first; during play, a
// key then acts at once.
void ExploredSession::drawnAgainAtOnce(long long startsBefore, Clock::time_point since,
                                       const std::string& after)
{
    const bool nested = reacting_;
    reacting_ = true;
    const int reactionsBefore = reactions_;
    // Stopped before it drew anything, the game draws its title for the
    // first time, without marks.
    const bool firstScreen = startsBefore == 0 && shown() == Shown::nothing;
    const auto drawn = [&] {
        if (firstScreen && shown() == Shown::title) {
            return true;
        }
        for (auto redraw = redraws_.rbegin(); redraw != redraws_.rend() && redraw->number > startsBefore;
             ++redraw) {
            if (redraw->number == startsBefore + 1) {
                return true;
            }
        }
        return false;
    };
    if (!await(drawn, giravo_test::promptly, "the screen drawn again after " + after)) {
        reacting_ = nested;
        return;
    }
    if (firstScreen && shown() == Shown::title) {
        const long long took = millisecondsOf(Clock::now() - since);
        note("drawn after " + after + ": the title, first, in " + std::to_string(took) + " ms");
        if (reactions_ == reactionsBefore && took > millisecondsOf(atOnce)) {
            fault("after " + after + ", the title drawn only after " + std::to_string(took) + " ms");
        }
        reacting_ = nested;
        return;
    }
    const Redraw* answer = nullptr;
    for (const Redraw& redraw : redraws_) {
        if (redraw.number == startsBefore + 1) {
            answer = &redraw;
        }
    }
    const long long took = millisecondsOf(answer->at - since);
    note("drawn again after " + after + ": " + nameOf(answer->shown) + ", in " +
         std::to_string(took) + " ms");
    if (!answer->whole) {
        fault("after " + after + ", " + nameOf(answer->shown) + " drawn again, but not whole");
    }
    if (answer->shown == Shown::other || answer->shown == Shown::nothing) {
        fault("after " + after + ", a redraw of " + nameOf(answer->shown));
    }
    answeredInTime(answer->shown, took, after, "drawn again", reactionsBefore, nested);
}

// A resize is answered by the first redraw that starts after the game has
// taken it: a screen already made, a board moved by a key or by gravity, may
// go out before, drawn for the size the game had measured. The answer is
// drawn whole, for the new size (during play, the board or, where it does not
// fit, the message that the window is too small), within a tenth of a
// second; during play a key then acts at once.
void ExploredSession::answeredAtOnce(long long measuresBefore, Clock::time_point since,
                                     const std::string& after, bool beforeAnyScreen)
{
    const bool nested = reacting_;
    reacting_ = true;
    const int reactionsBefore = reactions_;
    // Drawn for the window's size as it is: the explorer's resize and an
    // event's may come in either order.
    const auto fits = [&](const Redraw& redraw) {
        const auto [rows, columns] = windowSize();
        const bool small = rows < giravo_test::rowsNeeded || columns < giravo_test::columnsNeeded;
        return redraw.whole && redraw.shown != Shown::other &&
               !(redraw.shown == Shown::board && small) && !(redraw.shown == Shown::tooSmall && !small);
    };
    // Resized before it drew anything, the game draws its title for the
    // first time, without marks, for the size it then has.
    const bool firstScreen = beforeAnyScreen && redraws_.empty();
    // The redraws started by the time the game first measured the window
    // after the resize: the next one is its answer.
    const auto startsBeforeTheAnswer = [&]() -> std::optional<long long> {
        if (channel_.measures.load() <= measuresBefore ||
            measuresBefore >= static_cast<long long>(Channel::measuresRecorded)) {
            return std::nullopt;
        }
        return channel_.startsAtMeasure[measuresBefore].load();
    };
    const Redraw* first = nullptr;
    const Redraw* answer = nullptr;
    const auto answered = [&] {
        if (firstScreen && shown() == Shown::title) {
            return true;
        }
        const std::optional<long long> startsBefore = startsBeforeTheAnswer();
        if (!startsBefore) {
            return false;
        }
        first = nullptr;
        answer = nullptr;
        for (auto redraw = redraws_.rbegin(); redraw != redraws_.rend() && redraw->number > *startsBefore;
             ++redraw) {
            first = &*redraw;
            if (fits(*redraw)) {
                answer = &*redraw;
            }
        }
        return answer != nullptr;
    };
    if (!await(answered, giravo_test::promptly, "the screen drawn for " + after)) {
        reacting_ = nested;
        return;
    }
    if (answer == nullptr) {
        note("drawn for " + after + ": the title, first");
        reacting_ = nested;
        return;
    }
    if (!first->whole) {
        fault("after " + after + ", " + nameOf(first->shown) + " drawn for it, but not whole");
    }
    const long long took = millisecondsOf(answer->at - since);
    note("drawn for " + after + ": " + nameOf(answer->shown) + ", in " + std::to_string(took) + " ms");
    answeredInTime(answer->shown, took, after, "drawn for it", reactionsBefore, nested);
}

// A key that moves the falling piece sideways acts on the board at once:
// the next board shows it moved, whatever gravity has done meanwhile.
void ExploredSession::keyActsAtOnce(const std::string& after)
{
    if (piece_.size() != 4) {
        return;
    }
    const int by = fitsMoved(piece_, pile_, -1) ? -1 : (fitsMoved(piece_, pile_, 1) ? 1 : 0);
    if (by == 0) {
        return;  // boxed in: no key moves it
    }
    const int column = leftmostColumn(piece_);
    const std::set<Cell> pile = pile_;
    const long long startsBefore = channel_.redrawStarts.load();
    const int reactionsBefore = reactions_;
    const Clock::time_point since = Clock::now();
    type(by < 0 ? "a" : "d");
    bool dealt = false;
    const auto moved = [&] {
        if (shown() == Shown::banner) {
            dealt = true;  // the game is over: the key came too late
            return true;
        }
        for (auto redraw = redraws_.rbegin(); redraw != redraws_.rend() && redraw->number > startsBefore;
             ++redraw) {
            if (!redraw->board) {
                continue;
            }
            const std::set<Cell> piece = without(redraw->board->blocks(), pile);
            if (piece.size() != 4) {
                dealt = true;  // the piece has locked: the key may have come too late
                return true;
            }
            if (leftmostColumn(piece) == column + by) {
                return true;
            }
        }
        return false;
    };
    if (!await(moved, giravo_test::promptly, "a key to move the piece after " + after) || dealt ||
        reactions_ != reactionsBefore) {
        return;
    }
    const Redraw& board = redraws_.back();
    const long long took = millisecondsOf(board.at - since);
    note("a key acted after " + after + " in " + std::to_string(took) + " ms");
    if (took > millisecondsOf(atOnce)) {
        fault("after " + after + ", a key acted only after " + std::to_string(took) + " ms");
    }
}

void ExploredSession::resize(int rows, int columns, const std::string& what)
{
    if (ending_ || terminalGone_) {
        return;
    }
    if (windowSize() == std::pair{rows, columns}) {
        note(what + ": the window has that size already");
        return;
    }
    ++reactions_;
    catchUp();
    const long long startsBefore = channel_.redrawStarts.load();
    const long long measuresBefore = channel_.measures.load();
    const bool beforeAnyScreen = shown() == Shown::nothing;
    const Clock::time_point since = Clock::now();
    game_.resize(rows, columns);
    resizedAfter(startsBefore);
    answeredAtOnce(measuresBefore, since, what, beforeAnyScreen);
}

bool endsTheGame(Event event)
{
    return event == Event::ctrlC || event == Event::ctrlBackslash || event == Event::terminated ||
           event == Event::hungUp;
}

// Nothing is typed once an event that ends the game has come: the shell
// would read it. A key typed as the event comes may reach the terminal after
// the game has thrown away what was typed; it is noted, as the player's own.
void ExploredSession::type(std::string_view keys)
{
    const bool ending = endsTheGame(plan_.event);
    if (ending_ || terminalGone_ || (ending && channel_.brought.load() != 0)) {
        return;
    }
    if (keys.ends_with('\n')) {
        catchUp();
        lineTyped_ = keys;
        lineTypedAt_ = received_.size();
    }
    game_.type(keys);
    if (ending && channel_.brought.load() != 0) {
        typedAsTheEventCame_ += keys;
    }
}

// The game waits for a line on standard input and none is typed: the line
// typed last, echoed, has been thrown away with the screen drawn again.
bool ExploredSession::waitingForALine()
{
    const std::string echo = giravo_test::withCarriageReturns(lineTyped_);
    return !terminalGone_ && received_.find(echo, lineTypedAt_) != std::string::npos &&
           game_.unreadInput() == 0 && giravo_test::activityOf(game_.pid()).readingStandardInput();
}

// ---- The script ------------------------------------------------------------------------------

void ExploredSession::play()
{
    step(sessionSteps[0]);
    if (!await([&] { return shown() == Shown::title; }, giravo_test::promptly, "the title")) {
        return;
    }
    step(sessionSteps[1]);
    resize(widerRows, widerColumns, "the window made wider at the title");

    step(sessionSteps[2]);
    // Typed once the game waits for it: what is typed before, it may throw
    // away as it takes the terminal.
    const auto readingALine = [&] {
        return terminalGone_ || giravo_test::activityOf(game_.pid()).readingStandardInput();
    };
    if (!await(readingALine, giravo_test::promptly, "the game waiting for the menu's line")) {
        return;
    }
    type("1\n");
    const auto playing = [&] { return shown() == Shown::board || shown() == Shown::tooSmall; };
    if (!await(playing, giravo_test::promptly, "the first board", [&] {
            if (shown() == Shown::title && waitingForALine()) {
                note("the line thrown away: typed again");
                type("1\n");
            }
        })) {
        return;
    }
    if (!await([&] { return giravo_test::activityOf(game_.pid()).kind == Activity::Kind::waiting; },
               giravo_test::promptly, "the game waiting for keys")) {
        return;
    }

    step(sessionSteps[3]);
    for (const char* key : {"a", "d", " ", "s"}) {
        type(key);
        if (!await(
                [&] {
                    return !terminalGone_ && game_.unreadInput() == 0 &&
                           giravo_test::activityOf(game_.pid()).kind == Activity::Kind::waiting;
                },
                giravo_test::promptly, std::string("the key \"") + key + "\" taken")) {
            return;
        }
    }

    step(sessionSteps[4]);
    resize(shrunkRows, shrunkColumns, "the window made too small during play");
    resize(backRows, backColumns, "the window made 80x24 again during play");

    step(sessionSteps[5]);
    channel_.leaping.store(1);
    type("sss");
    if (!await([&] { return shown() == Shown::banner; }, giravo_test::wholeGame, "the game-over banner")) {
        return;
    }

    step(sessionSteps[6]);
    if (!await(readingALine, giravo_test::promptly, "the game waiting for the answer")) {
        return;
    }
    type("x\n");
    answerTyped_ = true;
    await([&] { return false; }, giravo_test::promptly, "the game's end", [&] {
        if (shown() == Shown::banner && waitingForALine()) {
            note("the answer thrown away: typed again");
            type("x\n");
        }
    });
}

// ---- What the player and the shell are left with --------------------------------------------

JobEvent expectedEnding(Event event)
{
    switch (event) {
    case Event::ctrlC: return JobEvent::killedBy(SIGINT);
    case Event::ctrlBackslash: return JobEvent::killedBy(SIGQUIT);
    case Event::terminated: return JobEvent::killedBy(SIGTERM);
    case Event::hungUp: return JobEvent::killedBy(SIGHUP);
    default: return JobEvent::exitStatus(0);
    }
}

void ExploredSession::checkWhatIsLeft()
{
    if (!ending_) {
        // The script gave up, its fault said: the game is ended here, and
        // there is nothing more to look at that a kill would not spoil.
        game_.signal(SIGKILL);
        await([] { return false; }, giravo_test::promptly, "the game killed");
        return;
    }
    std::ostringstream ended;
    ended << *ending_;
    note("ended: " + ended.str());
    catchUp();
    const JobEvent expected = expectedEnding(plan_.event);
    if (outcome_.came && *ending_ != expected) {
        std::ostringstream wanted;
        wanted << expected;
        fault("the game ended with " + ended.str() + ", not " + wanted.str());
    }
    // A game that ends well must have been asked to: by the answer.
    if (*ending_ == JobEvent::exitStatus(0) && !answerTyped_) {
        fault("the game ended, with status 0, before the session was over");
    }
    const bool terminalGone = plan_.event == Event::hungUp && outcome_.came;
    // What the game wrote before it ended is on its way to the reader.
    if (!terminalGone) {
        await([&] { return !screen_.onAlternateScreen() && screen_.cursorVisible() && !screen_.synchronizedOutput(); },
              std::chrono::seconds(2), "the shell's screen back", {}, false);
    }
    // Outside key mode a redraw counts as open until the terminal has read
    // it: a signal key typed meanwhile throws away what it has not, the end
    // mark perhaps. A handler that comes then sends the end mark again,
    // which the terminal, out of synchronized output already, ignores.
    std::string marksSeen = received_;
    const std::size_t markSize = giravo_test::redrawEnds.size();
    const std::string twice = std::string(giravo_test::redrawEnds) + std::string(giravo_test::redrawEnds);
    std::vector<std::size_t> again;
    for (std::size_t at = received_.find(twice); at != std::string::npos; at = received_.find(twice, at + markSize)) {
        const bool outsideKeyMode = std::any_of(redraws_.begin(), redraws_.end(), [&](const Redraw& redraw) {
            return redraw.end == at + markSize &&
                   (redraw.shown == Shown::title || redraw.shown == Shown::banner);
        });
        if (outsideKeyMode) {
            again.push_back(at + markSize);
        }
    }
    for (auto at = again.rbegin(); at != again.rend(); ++at) {
        marksSeen.erase(*at, markSize);
        outcome_.known.push_back("an end mark sent again as the terminal read the redraw it ended");
    }
    if (const std::string marks = giravo_test::unpairedMarks(marksSeen, !terminalGone); !marks.empty()) {
        fault("the marks of its redraws: " + marks);
    }
    if (terminalGone) {
        return;  // nothing is left to look at
    }
    if (screen_.onAlternateScreen()) {
        fault("the alternate screen is still on show");
    }
    if (!screen_.cursorVisible()) {
        fault("the cursor is left hidden");
    }
    if (!(game_.settings() == game_.originalSettings())) {
        std::ostringstream settings;
        settings << "the terminal's settings are " << game_.settings() << ", not "
                 << game_.originalSettings();
        fault(settings.str());
    }
    if (channel_.writeErrors.load() != 0) {
        fault("a write failed with errno " + std::to_string(channel_.lastWriteError.load()));
    }
    if (const std::string left = game_.readAsTheShell(); !left.empty() && left != typedAsTheEventCame_) {
        fault("left for the shell to read: \"" + giravo_test::visible(left) + "\"");
    }
}

} // namespace

// ---- Outcome -------------------------------------------------------------------------------

std::string Outcome::serialised() const
{
    std::ostringstream out;
    out << "came " << (came ? 1 : 0) << "\ncall " << static_cast<int>(call) << "\nnumber " << number
        << "\ncalls " << calls << "\n";
    for (const auto& [name, first] : steps) {
        out << "step " << first << " " << name << "\n";
    }
    for (const std::string& fault : faults) {
        out << "fault " << fault << "\n";
    }
    for (const std::string& case_ : known) {
        out << "known " << case_ << "\n";
    }
    return out.str();
}

Outcome Outcome::parsed(const std::string& text)
{
    Outcome outcome;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = line.substr(0, line.find(' '));
        const std::string value = line.size() > key.size() ? line.substr(key.size() + 1) : "";
        if (key == "came") {
            outcome.came = value == "1";
        } else if (key == "call") {
            outcome.call = static_cast<Call>(std::stoi(value));
        } else if (key == "calls") {
            outcome.calls = std::stoll(value);
        } else if (key == "number") {
            outcome.number = std::stoll(value);
        } else if (key == "step") {
            const std::size_t space = value.find(' ');
            outcome.steps.emplace_back(value.substr(space + 1), std::stoll(value.substr(0, space)));
        } else if (key == "fault") {
            outcome.faults.push_back(value);
        } else if (key == "known") {
            outcome.known.push_back(value);
        }
    }
    return outcome;
}

Outcome explore(const Plan& plan, const std::string& library)
{
    Outcome outcome;
    const SharedChannel channel(plan);
    const giravo_test::LibraryPreloaded preloaded(library.c_str());
    {
        JobControlSession game;
        ExploredSession session(plan, *channel, game, outcome);
        try {
            session.play();
        } catch (const std::exception& error) {
            outcome.faults.push_back(std::string("the explorer failed: ") + error.what());
        }
        session.checkWhatIsLeft();
    }
    outcome.calls = (*channel).calls.load();
    for (long long call = 0; call < outcome.calls && call < static_cast<long long>(callsRecorded); ++call) {
        outcome.kinds.push_back((*channel).kinds[call].load());
    }
    return outcome;
}

} // namespace giravo_explorer
