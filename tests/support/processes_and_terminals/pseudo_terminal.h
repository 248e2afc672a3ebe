// A pseudo-terminal that the test holds the master side of, and its settings.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/output_reader.h"
#include "support/screens/frames.h"
#include "support/screens/game_texts.h"

namespace giravo_test {

// A termios that compares and prints, so that tests can say EXPECT_EQ(after, before).
struct TerminalSettings {
    termios value{};

    bool hasLocal(tcflag_t flag) const { return (value.c_lflag & flag) != 0; }
    bool hasInput(tcflag_t flag) const { return (value.c_iflag & flag) != 0; }
    bool hasOutput(tcflag_t flag) const { return (value.c_oflag & flag) != 0; }

    friend bool operator==(const TerminalSettings& a, const TerminalSettings& b);
    friend std::ostream& operator<<(std::ostream& out, const TerminalSettings& settings);
};

// The size every pseudo-terminal here starts with, a terminal window's usual
// one, on which the board and its help line fit.
inline constexpr int startingRows = usualRows;
inline constexpr int startingColumns = usualColumns;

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
    // The window's size now: rows, then columns.
    std::pair<int, int> windowSize() const;

    // Everything the terminal has shown, as sent by the program (with the
    // "\r" that output post-processing adds taken out again, and what a
    // shell wrote between its screens left out), its screen controls read
    // as on a file (asOnAFile).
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
    // The settings changed by `change` while programs run, as `stty` run
    // from another window on this terminal does.
    void changeSettings(const std::function<void(termios&)>& change);
    // Waits until the settings satisfy `wanted`; the kernel tells no one when
    // they change, so they are looked at again and again until the deadline.
    bool waitForSettings(const std::function<bool(const TerminalSettings&)>& wanted,
                         Deadline deadline) const;

    // Keys typed that the program has not read yet.
    std::size_t unreadInput() const;
    // Waits until at least that many typed bytes have reached the program's
    // side of the terminal (they travel there asynchronously).
    bool waitForUnreadInput(std::size_t atLeast, Deadline deadline) const;
    // What a shell that takes the terminal back reads first of what was
    // typed: line editors read a key at a time, so a line typed in part
    // (which unreadInput() does not count until its end) is read too. Taken
    // from the terminal, whose settings are then as they were.
    std::string readAsTheShell();
    // Stops and restarts the terminal's output, as a terminal that is slow to
    // draw does: while held, a program writing to it blocks.
    void holdOutput();
    void releaseOutput();
    // Stops reading the program's output, and starts again, as a terminal
    // that has fallen behind: the program goes on writing, and what it writes
    // queues in the kernel, where a signal key throws away what is queued.
    void stopReading() { reader_->pause(); }
    // Waits until the terminal, once it has stopped reading, has no room
    // left for more output, and will make none until it reads again:
    // `writer`, a program writing to it, is blocked in the middle of
    // whatever it writes, and a look for room finds none.
    bool waitUntilFull(pid_t writer, Deadline deadline);
    void readAgain() { reader_->resume(); }
    // Waits until every program on the slave side has closed it, and all
    // they wrote has been read.
    bool waitForAllOutput(Deadline deadline) const;
    // The terminal gone, as when its window is closed or the line to it
    // drops: the master side closed, and the kernel hangs the terminal up,
    // sending SIGHUP to the session's leader. What it received until then
    // stays to be looked at; nothing more can be typed, read or set.
    void hangUp();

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
    // What a shell wrote on the terminal, at `at` in received(), `size`
    // bytes of it, in the order it was written: it is not the program's, and
    // screen() leaves it out.
    void shellWrote(std::size_t at, std::size_t size);

private:
    // The slave side, opened just for one request and closed again: holding it
    // open would keep the master from seeing the program's end.
    int openSlave() const;
    // Output kept for the reader, on the master's side, that it has not read.
    std::size_t readerSideUnread() const;

    // received() without what the shell wrote, as screen() shows it.
    std::string programsScreen(std::string_view received) const;

    int master_ = -1;
    int slave_ = -1;  // open until startReading()
    std::string slaveName_;
    TerminalSettings original_;
    std::optional<OutputReader> reader_;
    std::vector<std::pair<std::size_t, std::size_t>> shellsOwn_;  // (at, size)
};

} // namespace giravo_test
