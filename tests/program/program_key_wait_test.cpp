// How the real giravo binary waits for keys, wherever it runs: it calls no
// poll(), which macOS's refuses terminals with, and play goes on where poll()
// does (made to happen here by a poll() of that kind preloaded into the
// program); and a terminal that select() cannot watch costs the keys, never
// the program.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"

#ifndef GIRAVO_POLL_AS_ON_MACOS
#error "GIRAVO_POLL_AS_ON_MACOS must name the library whose poll() refuses terminals"
#endif

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

// ---- Play where poll() refuses terminals -----------------------------------------------------

// The names the program's own code takes from shared libraries: the undefined
// entries of the dynamic symbol table of the ELF file at `path`, without
// their versions. Empty, with `fault` said, for a file it cannot read.
std::set<std::string> importedSymbols(const std::string& path, std::string& fault)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto at = [&bytes](std::size_t offset, std::size_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    Elf64_Ehdr header{};
    if (!at(0, sizeof header) || bytes.compare(0, SELFMAG, ELFMAG) != 0 ||
        bytes[EI_CLASS] != ELFCLASS64) {
        fault = path + " is not a 64-bit ELF file";
        return {};
    }
    std::memcpy(&header, bytes.data(), sizeof header);
    const auto section = [&](std::size_t index) {
        Elf64_Shdr entry{};
        const std::size_t offset = header.e_shoff + index * header.e_shentsize;
        if (index < header.e_shnum && at(offset, sizeof entry)) {
            std::memcpy(&entry, bytes.data() + offset, sizeof entry);
        }
        return entry;
    };
    std::set<std::string> names;
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        const Elf64_Shdr symbols = section(index);
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_entsize != sizeof(Elf64_Sym)) {
            continue;
        }
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (std::size_t offset = symbols.sh_offset + sizeof(Elf64_Sym);
             offset + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size && at(offset, sizeof(Elf64_Sym));
             offset += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol{};
            std::memcpy(&symbol, bytes.data() + offset, sizeof symbol);
            if (symbol.st_shndx == SHN_UNDEF && symbol.st_name < strings.sh_size &&
                at(strings.sh_offset + symbol.st_name, 1)) {
                names.emplace(bytes.c_str() + strings.sh_offset + symbol.st_name);
            }
        }
    }
    if (names.empty()) {
        fault = path + " has no dynamic symbol it takes from a library";
    }
    return names;
}

// The game waits on its terminal with select() and pselect() alone: it
// imports no poll() of any kind, the call that macOS's refuses terminals
// with, so nothing the game itself calls can meet that refusal.
TEST(ProgramImports, TheSelectCallsAndNoPoll)
{
    std::string fault;
    const std::set<std::string> imported = importedSymbols(GIRAVO_BINARY, fault);
    ASSERT_FALSE(imported.empty()) << fault;
    // Its one wait, found where it should be: the list is the program's.
    EXPECT_EQ(imported.count("pselect"), 1U);
    for (const char* poll : {"poll", "ppoll", "__poll_chk", "__ppoll_chk"}) {
        EXPECT_EQ(imported.count(poll), 0U) << "the game imports " << poll << "()";
    }
}

// The library's own poll(), called here in the test on a terminal: it must
// refuse it at once, or the game played under it below would prove nothing.
TEST(PollAsOnMacos, RefusesATerminalAtOnceAndWatchesAPipe)
{
    void* library = dlopen(GIRAVO_POLL_AS_ON_MACOS, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using PollCall = int (*)(pollfd*, nfds_t, int);
    const auto refusingPoll = reinterpret_cast<PollCall>(dlsym(library, "poll"));
    ASSERT_NE(refusingPoll, nullptr);

    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);

    // A timeout of a minute: only a refusal comes back before it.
    pollfd both[] = {{terminal, POLLIN, 0}, {pipeEnds[0], POLLIN, 0}};
    EXPECT_EQ(refusingPoll(both, 2, 60'000), 2);
    EXPECT_EQ(both[0].revents, POLLNVAL);
    EXPECT_EQ(both[0].fd, terminal);
    EXPECT_EQ(both[1].revents, POLLIN);

    close(terminal);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    dlclose(library);
}

// The symbol check sees only the game's own imports. The libraries it loads
// (the C and C++ libraries) could still call poll() for it, through the
// dynamic symbol that a preloaded poll() takes the place of: one game, played
// with a poll() that refuses terminals as macOS's does, shows that nothing on
// the way from the keyboard to the board meets it. The keys move and turn
// the piece, gravity moves it with the game asleep between its steps rather
// than spinning on a refusal, and Ctrl-C hands the terminal back.
TEST(ProgramWherePollRefusesTerminals, PlaysByKeysAndGravityAndCtrlCHandsTheTerminalBack)
{
    const LibraryPreloaded preloaded{GIRAVO_POLL_AS_ON_MACOS};
    TerminalSession game;
    FirstPiece piece{game};
    ASSERT_TRUE(piece.chooseToPlay());
    ASSERT_TRUE(runsWithTheLibrary(game.pid(), GIRAVO_POLL_AS_ON_MACOS));
    ASSERT_NE(game.settings(), game.originalSettings()) << "play should change the terminal";

    EXPECT_TRUE(piece.press(" d sa", {Move::turn, Move::right, Move::turn, Move::down, Move::left}))
        << "the piece was shape " << piece.shape();
    const Activity between = game.waitForActivity({Activity::Kind::waiting}, within(promptly));
    EXPECT_EQ(between.kind, Activity::Kind::waiting) << "the game is " << between;
    EXPECT_TRUE(piece.waitForGravity(1, within(5s))) << "a row, with no key pressed";

    game.type("\x03");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGINT));
    EXPECT_EQ(game.settings(), game.originalSettings());
    EXPECT_FALSE(leftHeld(game.screen()));
}

// ---- A terminal beyond select()'s reach ----------------------------------------------------------

// Every descriptor below FD_SETSIZE taken, and left open across exec, so
// that the program's own terminal descriptor can only land above them.
class AllLowDescriptorsTaken {
public:
    AllLowDescriptorsTaken()
    {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t wanted = FD_SETSIZE + 64;
        if (limit.rlim_cur < wanted && (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= wanted)) {
            limit.rlim_cur = wanted;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing < 0) {
            return;
        }
        taken_.push_back(nothing);
        for (int descriptor = 0; descriptor < FD_SETSIZE; ++descriptor) {
            if (fcntl(descriptor, F_GETFD) < 0) {
                if (dup2(nothing, descriptor) != descriptor) {
                    return;
                }
                taken_.push_back(descriptor);
            }
        }
        complete_ = true;
    }
    ~AllLowDescriptorsTaken()
    {
        for (const int descriptor : taken_) {
            close(descriptor);
        }
    }
    AllLowDescriptorsTaken(const AllLowDescriptorsTaken&) = delete;
    AllLowDescriptorsTaken& operator=(const AllLowDescriptorsTaken&) = delete;

    bool complete() const { return complete_; }

private:
    std::vector<int> taken_;
    bool complete_ = false;
};

// The program cannot watch its terminal, so it plays without keys, as with no
// terminal at all, to the game-over screen; the answer ends it, and the
// terminal was never taken out of line mode.
TEST(ProgramWithEveryLowDescriptorTaken, PlaysWithoutKeysAndLeavesTheTerminalAlone)
{
    std::optional<AllLowDescriptorsTaken> taken(std::in_place);
    if (!taken->complete()) {
        GTEST_SKIP() << "cannot open FD_SETSIZE descriptors here";
    }
    TerminalSession game;
    // The harness's own descriptors, made for the session above them, are
    // closed in the program at exec; the ones below stay open there.
    taken.reset();
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.type("1\n");
    ASSERT_TRUE(game.waitForText(answerPrompt, within(unpacedGame)))
        << visible(game.screen().substr(game.screen().size() - 400));
    EXPECT_EQ(game.settings(), game.originalSettings());
    EXPECT_TRUE(everyScreenWhole(game.frames()));
    game.type("x\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

} // namespace
