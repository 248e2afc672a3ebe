// Running the real giravo binary the way a player meets it, and reading what
// it draws: with no terminal at all (standard streams on pipes), in a
// pseudo-terminal that becomes its controlling terminal, or there as a job
// that a shell can stop and continue.
//
// Every wait here has a deadline; a program that hangs is killed and the wait
// reports failure, so a fault can fail a test but never stall the suite.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace giravo_test {

// ---- Deadlines ------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline within(Clock::duration patience)
{
    return Clock::now() + patience;
}

// ---- How a run ended --------------------------------------------------------------------

class Ending {
public:
    // The status as the parent sees it: 0..255, so a program's -1 is 255.
    static Ending exitStatus(int status);
    static Ending killedBy(int signalNumber);
    // Still running at the deadline (it was then killed).
    static Ending hung();
    // Decodes a status from waitpid().
    static Ending fromWaitStatus(int waitStatus);

    friend bool operator==(const Ending&, const Ending&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Ending& ending);

private:
    enum class Kind { exited, killed, hung };
    Ending(Kind kind, int number) : kind_(kind), number_(number) {}
    Kind kind_;
    int number_;
};

// ---- What a live program is doing ----------------------------------------------------
//
// Read from /proc/<pid>/syscall, which names the system call a process is
// blocked in. This tells, without guessing at timing, when the program is
// waiting for its next tick, waiting for standard input, or stuck writing to
// a terminal that does not take output.

struct Activity {
    enum class Kind {
        running,  // on a CPU or between calls
        reading,  // blocked in read() on `descriptor`, or with no time limit until it can be read
        writing,  // blocked in write() on `descriptor`
        waiting,  // blocked in poll() or the like: nothing to do until a key or a timeout
        // Blocked in select() with nothing to read, until `descriptor` (the
        // highest it watches) can be written: output that does not block has
        // found no room.
        waitingForRoom,
        other,  // blocked in some other call
        ended,  // the process has ended
    };
    Kind kind = Kind::running;
    int descriptor = -1;

    bool readingStandardInput() const { return kind == Kind::reading && descriptor == 0; }
    bool writingStandardOutput() const { return kind == Kind::writing && descriptor == 1; }
    bool waitingForRoomOnStandardOutput() const
    {
        return kind == Kind::waitingForRoom && descriptor == 1;
    }
    // Blocked, with no time limit, until a key comes on the terminal that the
    // program opened for play (every descriptor but the standard ones): it
    // does nothing, gravity included, until then.
    bool waitingForKeysAlone() const { return kind == Kind::reading && descriptor > 2; }
};

std::ostream& operator<<(std::ostream& out, const Activity& activity);

// What a process has written so far, counted by the kernel: its write() calls
// and their bytes, wherever they went. Each call is one piece in which output
// reaches a terminal or a pipe.
struct Written {
    long long calls = 0;
    long long bytes = 0;
};

// ---- Terminal settings -----------------------------------------------------------------

// A termios that compares and prints, so that tests can say EXPECT_EQ(after, before).
struct TerminalSettings {
    termios value{};

    bool hasLocal(tcflag_t flag) const { return (value.c_lflag & flag) != 0; }
    bool hasInput(tcflag_t flag) const { return (value.c_iflag & flag) != 0; }
    bool hasOutput(tcflag_t flag) const { return (value.c_oflag & flag) != 0; }

    friend bool operator==(const TerminalSettings& a, const TerminalSettings& b);
    friend std::ostream& operator<<(std::ostream& out, const TerminalSettings& settings);
};

// ---- Screens -------------------------------------------------------------------------------

// Every screen the game draws starts with this: home, erase, erase scrollback.
inline constexpr std::string_view clearSequence = "\x1b[H\x1b[2J\x1b[3J";
// A redraw held back from the screen until it is whole (synchronized output).
inline constexpr std::string_view redrawStarts = "\x1b[?2026h";
inline constexpr std::string_view redrawEnds = "\x1b[?2026l";
// On a terminal the game plays on the alternate screen, leaves it with the
// cursor shown, clears without erasing a scrollback (the alternate screen
// has none) and with the cursor shown, and draws each board over the last,
// with the cursor hidden: the rows erased to their ends, and below them
// everything erased before the help line.
inline constexpr std::string_view enterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view leaveAlternateScreen = "\x1b[?25h\x1b[?1049l";
inline constexpr std::string_view terminalClear = "\x1b[H\x1b[2J\x1b[?25h";
inline constexpr std::string_view boardStart = "\x1b[?25l\x1b[H";
inline constexpr std::string_view eraseToLineEnd = "\x1b[K";
inline constexpr std::string_view eraseBelow = "\x1b[J";
// While the terminal is too small for the board, a message takes its place,
// on a screen cleared with the cursor hidden.
inline constexpr std::string_view hiddenCursorClear = "\x1b[?25l\x1b[H\x1b[2J";
// What a terminal's screen controls amount to on a file: its clears and the
// starts of its boards as the clear sequence, and nothing for the alternate
// screen, the cursor and the erases. The program tests read the screens of a
// game in a terminal through this, and check the controls themselves apart.
std::string asOnAFile(std::string_view terminalText);

// What follows the 21 rows of every board.
inline constexpr std::string_view helpLine = "\n\tA: Stanga\tS: Jos\tD: Dreapta \t Roteste[Space]";

inline constexpr int boardRows = 21;
inline constexpr int boardColumns = 12;

// A terminal's output post-processing turns each "\n" into "\r\n"; this undoes
// exactly that, and leaves any other "\r" in place.
std::string withoutCarriageReturns(std::string_view text);
// And this does it: "\r\n" for each "\n".
std::string withCarriageReturns(std::string_view text);

// The screens in `text`: what follows each clear sequence, up to the next one.
// Whatever comes before the first clear is not a screen and is left out, and
// so are the marks that hold a redraw back, which draw nothing.
std::vector<std::string> framesOf(std::string_view text);

// What is wrong, if anything, with the held redraws in the whole output of a
// program that has ended: every board and the game-over screen must each be
// drawn inside one held redraw, and no redraw may be left held at the end.
// Empty when all is well.
std::string redrawFault(std::string_view text);

// True when `text` leaves a redraw held, so a terminal would show nothing more.
bool leftHeld(std::string_view text);

using Cell = std::pair<int, int>;  // (row, column), row 0 at the top

struct Board {
    std::vector<std::string> rows;  // 21 rows of 12 characters: '@', '#' or ' '

    std::set<Cell> blocks() const;  // the cells drawn as '#'
    bool walledAndFloored() const;  // '@' down both sides and along the bottom, nowhere else
    std::string picture() const;    // the rows, one per line, for failure messages
};

// The board in a screen that is exactly 21 rows of 12 board characters, each
// with its line break, then the help line; nothing for any other screen,
// including one that has not been received completely.
std::optional<Board> boardIn(std::string_view frame);

// ---- A child process ---------------------------------------------------------------------

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { stop(); }

    void adopt(pid_t pid) { pid_ = pid; }
    pid_t pid() const { return pid_; }
    // Kills and reaps the child if it is still running.
    void stop();
    bool ended();  // reaps it if it has ended
    Activity activity();
    // What it has written so far, from /proc/<pid>/io.
    Written written() const;
    // The bytes it has read so far, wherever from, from /proc/<pid>/io.
    long long bytesRead() const;
    // The CPU time it has used so far, in user mode and in the kernel for it,
    // from /proc/<pid>/stat: counted in the kernel's clock ticks, so to a
    // hundredth of a second on most systems. A process that sleeps in a call
    // uses none, however busy the machine.
    std::chrono::milliseconds cpuTime() const;
    // Waits until the process is stopped, as SIGSTOP stops it; false if it
    // is not by the deadline, or has ended.
    bool waitForStop(Deadline deadline);
    // Waits until the activity is one of `kinds` (or the process ends, or the
    // deadline passes) and returns the last activity seen.
    Activity waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline);
    // The ending, once the process has ended; at the deadline it is killed and
    // the ending is Ending::hung().
    Ending waitForEnd(Deadline deadline);
    void signal(int signalNumber);

private:
    pid_t pid_ = -1;
    std::optional<int> waitStatus_;
    bool killedAtDeadline_ = false;
};

// ---- Reading output as it comes ------------------------------------------------------------

// Reads file descriptors on a thread of its own, so the program is never held
// up by a full pipe or terminal buffer while a test is busy elsewhere. A read
// that reports end of file or EIO (what a pseudo-terminal's master reports once
// the program has closed its side) ends that descriptor's stream. The
// descriptors stay owned by the caller.
class OutputReader {
public:
    explicit OutputReader(std::vector<int> descriptors);
    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;
    ~OutputReader();

    std::string text(std::size_t stream) const;
    // Waits until `ready` holds for the texts read so far, all streams have
    // ended, or the deadline passes; returns whether `ready` holds.
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& ready,
                   Deadline deadline) const;
    // Waits until every stream has ended.
    bool waitForEnd(Deadline deadline) const;
    // Stops reading, and starts again: meanwhile what is written stays queued
    // in the kernel.
    void pause();
    void resume();

private:
    void run();

    std::vector<int> descriptors_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> texts_;
    std::size_t streamsOpen_ = 0;
    std::mutex readGate_;  // held by the reader thread while it reads, and by pause()
    bool paused_ = false;
    std::thread thread_;
};

// ---- The program with no controlling terminal ----------------------------------------------

struct StandardInput {
    enum class Kind { bytesThenEnd, bytesKeptOpen, closed, file };
    Kind kind = Kind::bytesThenEnd;
    std::string bytes;

    // These bytes, then end of input.
    static StandardInput ending(std::string bytes) { return {Kind::bytesThenEnd, std::move(bytes)}; }
    // These bytes, and then nothing, without an end, until endInput().
    static StandardInput keptOpen(std::string bytes) { return {Kind::bytesKeptOpen, std::move(bytes)}; }
    // No standard input at all: descriptor 0 is closed.
    static StandardInput none() { return {Kind::closed, {}}; }
    // A file holding these bytes, as "giravo < answers.txt": it may hold more
    // than a pipe does, since nothing has to wait for the program to read it.
    static StandardInput file(std::string bytes) { return {Kind::file, std::move(bytes)}; }
};

// What follows the program's name on its command line; none for a player who
// just starts the game.
using Arguments = std::vector<std::string>;

// Standard output of a program with no terminal: a pipe the test reads, or
// somewhere nothing can be written, "giravo > /dev/full" or "giravo >&-".
enum class DetachedOutput { pipe, fullDevice, closed };

// The program started in a session of its own (setsid), so that /dev/tty
// cannot be opened: it gets no keys and does not pace itself.
class DetachedRun {
public:
    explicit DetachedRun(const StandardInput& input, const Arguments& arguments = {},
                         DetachedOutput output = DetachedOutput::pipe);
    DetachedRun(const DetachedRun&) = delete;
    DetachedRun& operator=(const DetachedRun&) = delete;
    ~DetachedRun();

    std::string standardOutput() const { return reader_->text(0); }
    std::string standardError() const { return reader_->text(1); }
    bool waitForOutput(std::string_view text, Deadline deadline) const;
    Activity waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline)
    {
        return process_.waitForActivity(kinds, deadline);
    }
    void signal(int signalNumber) { process_.signal(signalNumber); }
    // More bytes for standard input (only while it is kept open).
    void send(std::string_view bytes);
    void endInput();
    // Waits for the program to end and for all its output.
    Ending waitForEnd(Deadline deadline);

private:
    int inputWrite_ = -1;
    int outputRead_ = -1;
    int errorRead_ = -1;
    ChildProcess process_;
    std::optional<OutputReader> reader_;
};

struct Finished {
    Ending ending;
    std::string standardOutput;
    std::string standardError;
};

// Runs the program with no terminal to the end.
Finished runWithoutTerminal(const StandardInput& input, Deadline deadline,
                            const Arguments& arguments = {},
                            DetachedOutput output = DetachedOutput::pipe);

// ---- A pseudo-terminal --------------------------------------------------------------------

// The size every pseudo-terminal here starts with, a terminal window's usual
// one, on which the board and its help line fit.
inline constexpr int startingRows = 24;
inline constexpr int startingColumns = 80;

// A new pseudo-terminal, with the settings a new terminal has (line input,
// echo, flow control, signals from the keyboard): the test holds the master
// side, types on it and reads everything shown, while programs run on the
// slave side. What runs there, and how it is started, is up to the classes
// built on this one.
class PseudoTerminal {
public:
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // What the player types, byte for byte.
    void type(std::string_view bytes);
    // What another program writes to the terminal meanwhile, as a background
    // job or a message to every user does: on the slave side, through the
    // terminal's output processing as it stands, like the program's own output.
    void writeFromAnotherProgram(std::string_view bytes);
    // The window resized, as a player drags its edge: the kernel then sends
    // SIGWINCH to the terminal's foreground process group.
    void resize(int rows, int columns);

    // Everything the terminal has shown, as sent by the program (with the
    // "\r" that output post-processing adds taken out again), its screen
    // controls read as on a file (asOnAFile).
    std::string screen() const;
    // The same, byte for byte as the terminal received it.
    std::string received() const;
    std::vector<std::string> frames() const { return framesOf(screen()); }
    bool waitForText(std::string_view text, Deadline deadline) const;
    bool waitUntil(const std::function<bool(std::string_view screen)>& ready, Deadline deadline) const;
    // The same, for what the terminal received byte for byte.
    bool waitUntilReceived(const std::function<bool(std::string_view received)>& ready,
                           Deadline deadline) const;

    // The settings the terminal had before the program started, and now.
    const TerminalSettings& originalSettings() const { return original_; }
    TerminalSettings settings() const;
    // Waits until the settings satisfy `wanted`; the kernel tells no one when
    // they change, so they are looked at again and again until the deadline.
    bool waitForSettings(const std::function<bool(const TerminalSettings&)>& wanted,
                         Deadline deadline) const;

    // Keys typed that the program has not read yet.
    std::size_t unreadInput() const;
    // Waits until at least that many typed bytes have reached the program's
    // side of the terminal (they travel there asynchronously).
    bool waitForUnreadInput(std::size_t atLeast, Deadline deadline) const;
    // Stops and restarts the terminal's output, as a terminal that is slow to
    // draw does: while held, a program writing to it blocks.
    void holdOutput();
    void releaseOutput();
    // Stops reading the program's output, and starts again, as a terminal
    // that has fallen behind: the program goes on writing, and what it writes
    // queues in the kernel, where a signal key throws away what is queued.
    void stopReading() { reader_->pause(); }
    void readAgain() { reader_->resume(); }
    // Waits until every program on the slave side has closed it, and all
    // they wrote has been read.
    bool waitForAllOutput(Deadline deadline) const;

protected:
    PseudoTerminal();
    ~PseudoTerminal();

    // Before any program runs there: output modes set and cleared as stty
    // does. The terminal's original settings are then those.
    void changeOutputModes(tcflag_t set, tcflag_t cleared);
    // In a child just forked, so with async-signal-safe calls only: makes the
    // child the leader of a new session whose controlling terminal is the
    // pty, with the pty as its standard streams, as login_tty() does.
    void becomeSessionLeaderOnSlave() const;
    // In the parent once the child runs: the slave side is closed here, so
    // that the master sees the end of the last program that holds it, and
    // reading begins.
    void startReading();

private:
    // The slave side, opened just for one request and closed again: holding it
    // open would keep the master from seeing the program's end.
    int openSlave() const;

    int master_ = -1;
    int slave_ = -1;  // open until startReading()
    std::string slaveName_;
    TerminalSettings original_;
    std::optional<OutputReader> reader_;
};

// ---- The program with a library preloaded ---------------------------------------------------

// While it lives, every program the sessions start has `library` preloaded
// (LD_PRELOAD): a stand-in for a call that answers as another system's does,
// or that fails as a fault would. The test itself keeps its own calls.
class LibraryPreloaded {
public:
    explicit LibraryPreloaded(const char* library) { setenv("LD_PRELOAD", library, 1); }
    ~LibraryPreloaded() { unsetenv("LD_PRELOAD"); }
    LibraryPreloaded(const LibraryPreloaded&) = delete;
    LibraryPreloaded& operator=(const LibraryPreloaded&) = delete;
};

// ---- Standard output the test reads ----------------------------------------------------

// With standard output a pipe, as in "giravo | less": what has come through
// it, and closing it as a reader that has had enough does. With another
// terminal: what it received, byte for byte. The sessions that can start the
// program so have these.
class PipedOutput {
public:
    PipedOutput() = default;
    PipedOutput(const PipedOutput&) = delete;
    PipedOutput& operator=(const PipedOutput&) = delete;
    ~PipedOutput() { closePipedOutput(); }

    std::string pipedOutput() const { return pipeReader_->text(0); }
    bool waitForPipedOutput(std::string_view text, Deadline deadline) const;
    bool waitForPipedOutput(const std::function<bool(std::string_view output)>& ready,
                            Deadline deadline) const;
    void closePipedOutput();

protected:
    // Takes over the end the test reads, once the program has the other, and
    // starts reading it.
    void readPipedOutput(int descriptor);

private:
    int outputRead_ = -1;
    std::optional<OutputReader> pipeReader_;
};

// ---- The program in a pseudo-terminal ------------------------------------------------------

// The pty is the program's controlling terminal and its standard streams; the
// program leads a session of its own. Optionally standard input is a pipe
// instead, holding the given bytes and then ending, as in
// "giravo < answers.txt"; and optionally standard output is a pipe, as in
// "giravo | less", that the test reads and can close; or another terminal,
// as in "giravo > /dev/pts/5", whose other side the test reads in its place.
enum class StandardOutput { terminal, pipe, otherTerminal };

// What else the program may find as it starts, left by whoever started it.
struct StartingState {
    // A signal ignored from the start, as "nohup" does for SIGHUP and a script
    // for SIGINT in a job it runs in the background; 0 for none.
    int ignoredSignal = 0;
    // The terminal's open file description left O_NONBLOCK, as some programs
    // leave it when they end.
    bool terminalNonBlocking = false;
    // Output modes set and cleared on the terminal, as "stty ocrnl" or
    // "stty -onlcr" does, in place of a new terminal's.
    tcflag_t outputModesSet = 0;
    tcflag_t outputModesCleared = 0;
    // What earlier commands left on the terminal's screen: written there, with
    // the terminal's own line ends, before the program starts.
    std::string shownBefore{};
};

class TerminalSession : public PseudoTerminal, public PipedOutput {
public:
    explicit TerminalSession(std::optional<std::string> pipedStandardInput = std::nullopt,
                             StandardOutput output = StandardOutput::terminal,
                             StartingState state = {}, const Arguments& arguments = {});
    ~TerminalSession();

    Activity waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline)
    {
        return process_.waitForActivity(kinds, deadline);
    }
    void signal(int signalNumber) { process_.signal(signalNumber); }
    pid_t pid() const { return process_.pid(); }
    Written written() const { return process_.written(); }
    long long bytesRead() const { return process_.bytesRead(); }
    std::chrono::milliseconds cpuTime() const { return process_.cpuTime(); }
    bool waitForStop(Deadline deadline) { return process_.waitForStop(deadline); }
    Ending waitForEnd(Deadline deadline);

private:
    ChildProcess process_;
};

// ---- The program as a job of a shell ---------------------------------------------------------

// What a job-control shell learns of its job from waitpid().
class JobEvent {
public:
    static JobEvent stoppedBy(int signalNumber);
    static JobEvent continued();
    static JobEvent exitStatus(int status);
    static JobEvent killedBy(int signalNumber);
    // Nothing was reported by the deadline.
    static JobEvent none();

    friend bool operator==(const JobEvent&, const JobEvent&) = default;
    friend std::ostream& operator<<(std::ostream& out, const JobEvent& event);

private:
    enum class Kind { stopped, continued, exited, killed, none };
    JobEvent(Kind kind, int number) : kind_(kind), number_(number) {}
    Kind kind_;
    int number_;
};

// A program that leads a session of its own is in an orphaned process group,
// and the kernel throws away the stop signals sent to those, Ctrl-Z's among
// them. So here a small job-control shell leads the session on the pty, and
// starts the program as a job: in a process group of its own, made the
// terminal's foreground group. When the job stops, the shell takes the
// terminal back; fg and bg continue it with or without giving it the terminal.
//
// Unlike some shells, this one never puts its own settings back on the
// terminal: what the test sees there is what the program left.
//
// The job may be started as "giravo < answers.txt &" is: its standard input a
// pipe that holds the given bytes and then ends, and in the background, the
// terminal staying with the shell. Or as "giravo | less" is, its standard
// output a pipe that the test reads.
struct JobStart {
    std::optional<std::string> pipedStandardInput = std::nullopt;
    bool inBackground = false;
    bool pipedStandardOutput = false;
    // What the shell's screen shows before the job starts: written there by
    // the shell, with the terminal's own line ends, before it starts the job.
    std::string shownBefore{};
};

class JobControlSession : public PseudoTerminal, public PipedOutput {
public:
    explicit JobControlSession(const JobStart& start = {});
    ~JobControlSession();

    // The next thing the shell saw happen to the job, in the order it happened;
    // JobEvent::none() if nothing more was reported by the deadline.
    JobEvent waitForEvent(Deadline deadline);
    // As the shell's fg: the job's group gets the terminal, then SIGCONT.
    void foreground() { command('f'); }
    // As bg: SIGCONT, and the terminal stays with the shell.
    void background() { command('b'); }

    // The program's own, not the shell's.
    pid_t pid() const { return job_; }
    Activity waitForActivity(std::initializer_list<Activity::Kind> kinds, Deadline deadline);
    void signal(int signalNumber);

private:
    void command(char what);
    // Takes in one report from the shell, waiting for it until the deadline;
    // false if none came.
    bool receive(Deadline deadline);
    // Takes in what the shell has reported so far, without waiting.
    void receiveAll();

    int channel_ = -1;  // to and from the shell
    ChildProcess shell_;
    pid_t job_ = -1;  // the program's process, and its group
    bool jobEnded_ = false;
    std::vector<JobEvent> events_;
    std::size_t eventsTaken_ = 0;
};

} // namespace giravo_test
