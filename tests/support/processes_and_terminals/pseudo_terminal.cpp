#include "support/processes_and_terminals/pseudo_terminal.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/descriptors.h"

namespace giravo_test {

namespace {

// Linux's line discipline keeps 4096 bytes for a terminal's reader, and
// fills all of them but one.
constexpr std::size_t readerSideHoldsAtMost = 4095;

} // namespace

// ---- TerminalSettings ----------------------------------------------------------------------

bool operator==(const TerminalSettings& a, const TerminalSettings& b)
{
    return a.value.c_iflag == b.value.c_iflag && a.value.c_oflag == b.value.c_oflag &&
           a.value.c_cflag == b.value.c_cflag && a.value.c_lflag == b.value.c_lflag &&
           a.value.c_line == b.value.c_line &&
           std::equal(std::begin(a.value.c_cc), std::end(a.value.c_cc), std::begin(b.value.c_cc)) &&
           cfgetispeed(&a.value) == cfgetispeed(&b.value) &&
           cfgetospeed(&a.value) == cfgetospeed(&b.value);
}

std::ostream& operator<<(std::ostream& out, const TerminalSettings& settings)
{
    const termios& t = settings.value;
    std::ostringstream text;
    text << std::hex << "{iflag 0x" << t.c_iflag << ", oflag 0x" << t.c_oflag << ", cflag 0x"
         << t.c_cflag << ", lflag 0x" << t.c_lflag << ", cc";
    for (const cc_t c : t.c_cc) {
        text << ' ' << static_cast<unsigned>(c);
    }
    text << std::dec << ", speed " << cfgetospeed(&t) << '}';
    return out << text.str();
}

// ---- PseudoTerminal ----------------------------------------------------------------------------

PseudoTerminal::PseudoTerminal()
{
    winsize size{};
    size.ws_row = startingRows;
    size.ws_col = startingColumns;
    // No settings given: the pty starts with the kernel's defaults for a new
    // terminal, as a terminal window would.
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
        fail("openpty");
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
    const char* slaveName = ttyname(slave_);
    if (slaveName == nullptr) {
        fail("ttyname");
    }
    slaveName_ = slaveName;
    // Read here, before any program exists, so nothing it does can change them first.
    if (tcgetattr(slave_, &original_.value) != 0) {
        fail("tcgetattr");
    }
}

PseudoTerminal::~PseudoTerminal()
{
    reader_.reset();
    closeIfOpen(slave_);
    closeIfOpen(master_);
}

std::pair<int, int> PseudoTerminal::windowSize() const
{
    winsize size{};
    if (ioctl(master_, TIOCGWINSZ, &size) != 0) {
        fail("TIOCGWINSZ");
    }
    return {size.ws_row, size.ws_col};
}

void PseudoTerminal::hangUp()
{
    reader_->stop();
    closeIfOpen(master_);
}

void PseudoTerminal::changeOutputModes(tcflag_t set, tcflag_t cleared)
{
    termios changed = original_.value;
    changed.c_oflag = (changed.c_oflag | set) & ~cleared;
    if (tcsetattr(slave_, TCSANOW, &changed) != 0 || tcgetattr(slave_, &original_.value) != 0) {
        fail("tcsetattr");
    }
}

void PseudoTerminal::becomeSessionLeaderOnSlave() const
{
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    dup2(slave_, 2);
    // Closed at exec() in any case; a child that does not exec must not keep
    // the master open either.
    close(slave_);
    close(master_);
}

void PseudoTerminal::startReading()
{
    closeIfOpen(slave_);
    reader_.emplace(std::vector<int>{master_});
}

bool PseudoTerminal::waitForAllOutput(Deadline deadline) const
{
    return reader_->waitForEnd(deadline);
}

void PseudoTerminal::type(std::string_view bytes)
{
    writeAll(master_, bytes);
}

void PseudoTerminal::writeFromAnotherProgram(std::string_view bytes)
{
    int slave = openSlave();
    writeAll(slave, bytes);
    closeIfOpen(slave);
}

void PseudoTerminal::resize(int rows, int columns)
{
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    if (ioctl(master_, TIOCSWINSZ, &size) != 0) {
        fail("TIOCSWINSZ");
    }
}

std::string PseudoTerminal::screen() const
{
    return programsScreen(reader_->text(0));
}

void PseudoTerminal::shellWrote(std::size_t at, std::size_t size)
{
    shellsOwn_.emplace_back(at, size);
}

std::string PseudoTerminal::programsScreen(std::string_view received) const
{
    std::string programs;
    std::size_t from = 0;
    for (const auto& [at, size] : shellsOwn_) {
        if (at >= received.size()) {
            break;
        }
        programs += received.substr(from, at - from);
        from = std::min(received.size(), at + size);
    }
    programs += received.substr(from);
    return asOnAFile(withoutCarriageReturns(programs));
}

std::string PseudoTerminal::received() const
{
    return reader_->text(0);
}

bool PseudoTerminal::waitUntil(const std::function<bool(std::string_view screen)>& ready,
                               Deadline deadline) const
{
    return reader_->waitUntil(
        [&](const std::vector<std::string>& texts) {
            return ready(programsScreen(texts[0]));
        },
        deadline);
}

bool PseudoTerminal::waitUntilReceived(
    const std::function<bool(std::string_view received)>& ready, Deadline deadline) const
{
    return reader_->waitUntil(
        [&](const std::vector<std::string>& texts) { return ready(texts[0]); }, deadline);
}

bool PseudoTerminal::waitForText(std::string_view text, Deadline deadline) const
{
    return waitUntil([&](std::string_view screen) { return screen.find(text) != screen.npos; },
                     deadline);
}

TerminalSettings PseudoTerminal::settings() const
{
    // On Linux the master reports the slave's settings, and still does after
    // the program has closed the slave side.
    TerminalSettings now;
    if (tcgetattr(master_, &now.value) != 0) {
        fail("tcgetattr");
    }
    return now;
}

void PseudoTerminal::changeSettings(const std::function<void(termios&)>& change)
{
    // On Linux the master's settings are the slave's.
    TerminalSettings now = settings();
    change(now.value);
    if (tcsetattr(master_, TCSANOW, &now.value) != 0) {
        fail("tcsetattr");
    }
}

bool PseudoTerminal::waitForSettings(const std::function<bool(const TerminalSettings&)>& wanted,
                                     Deadline deadline) const
{
    while (!wanted(settings())) {
        if (Clock::now() >= deadline) {
            return false;
        }
        nap();
    }
    return true;
}

int PseudoTerminal::openSlave() const
{
    const int slave = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        fail("open pty slave");
    }
    return slave;
}

std::size_t PseudoTerminal::unreadInput() const
{
    int slave = openSlave();
    int count = 0;
    const int result = ioctl(slave, FIONREAD, &count);
    closeIfOpen(slave);
    if (result != 0) {
        fail("FIONREAD");
    }
    return static_cast<std::size_t>(count);
}

std::string PseudoTerminal::readAsTheShell()
{
    int slave = openSlave();
    termios lines{};
    if (tcgetattr(slave, &lines) != 0) {
        fail("tcgetattr");
    }
    termios keys = lines;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(slave, TCSANOW, &keys) != 0) {
        fail("tcsetattr");
    }
    std::string typed;
    char bytes[256];
    for (ssize_t got = 0; (got = read(slave, bytes, sizeof bytes)) > 0;) {
        typed.append(bytes, static_cast<std::size_t>(got));
    }
    tcsetattr(slave, TCSANOW, &lines);
    closeIfOpen(slave);
    return typed;
}

bool PseudoTerminal::waitForUnreadInput(std::size_t atLeast, Deadline deadline) const
{
    while (unreadInput() < atLeast) {
        if (Clock::now() >= deadline) {
            return false;
        }
        nap();
    }
    return true;
}

bool PseudoTerminal::waitUntilFull(pid_t writer, Deadline deadline)
{
    // Output waits in two places on its way to the reader: in the pty's own
    // buffer, and then in what the line discipline keeps for the reader on
    // the master's side. A writer blocks once the first has no room. But the
    // kernel moves output on from there on its own time, and can make room
    // again after the writer has gone to sleep, with nothing to wake it: a
    // look for room made once the write has ended (by a signal, say) then
    // finds some. Nor does a look from here tell: while a program is in the
    // middle of a write, the terminal says it has no room, whatever it has.
    // Once the reader's side holds all it keeps, nothing moves any more; a
    // writer woken then fills whatever room is left, and sleeps again only
    // when it finds none.
    const auto blockedWriting = [&] { return activityOf(writer).kind == Activity::Kind::writing; };
    while (readerSideUnread() < readerSideHoldsAtMost || !blockedWriting()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        nap();
    }
    // A terminal that stops its output and starts it again wakes every
    // program waiting to write to it.
    const long long asleep = timesAsleep(writer);
    holdOutput();
    releaseOutput();
    while (timesAsleep(writer) == asleep || !blockedWriting()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        nap();
    }
    return true;
}

std::size_t PseudoTerminal::readerSideUnread() const
{
    int count = 0;
    if (ioctl(master_, FIONREAD, &count) != 0) {
        fail("FIONREAD");
    }
    return static_cast<std::size_t>(count);
}

void PseudoTerminal::holdOutput()
{
    int slave = openSlave();
    const int result = tcflow(slave, TCOOFF);
    closeIfOpen(slave);
    if (result != 0) {
        fail("tcflow");
    }
}

void PseudoTerminal::releaseOutput()
{
    int slave = openSlave();
    const int result = tcflow(slave, TCOON);
    closeIfOpen(slave);
    if (result != 0) {
        fail("tcflow");
    }
}

} // namespace giravo_test
