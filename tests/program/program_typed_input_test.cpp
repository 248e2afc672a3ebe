// Whatever is typed or piped in, as a player or a script might: long lines
// read whole, so that no rest of them is left for play or for the shell; a
// line typed in part when the screen is drawn again, dropped with the echo
// the redraw wipes out; and hostile bytes at the menu, at the game-over
// prompt and during play.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/preloaded_libraries/faster_clock.h"
#include "support/preloaded_libraries/library_preloaded.h"
#include "support/processes_and_terminals/child_process.h"
#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/detached_run.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/first_piece.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"
#include "support/screens/program_stages.h"
#include "support/screens/rendered_screens.h"
#include "support/screens/terminal_model.h"

namespace {

using namespace giravo_test;
using namespace std::chrono_literals;

// ---- A typed line belongs to the game --------------------------------------------------------------
//
// Whatever the program reads of a line typed at the menu or at the game-over
// prompt, it reads all of it, up to the 4095 bytes and line end that the
// terminal keeps. No rest of it stays in the terminal, where play would take
// it for keys, or the shell, once the game has ended, for a command. A line
// typed after it is the shell's, and stays.

struct TypedLine {
    const char* name;
    std::string menuLine;    // with its line end
    bool plays;              // the menu line starts a game
    std::string answerLine;  // typed at the game-over prompt; none when the menu line answers it
    std::string after;       // typed with the last line the program reads, for the shell
    Ending ending;
};

void PrintTo(const TypedLine& c, std::ostream* out)
{
    *out << c.name;
}

// A menu choice, a blank, then 'a' held down: `bytes` bytes and the line end.
std::string choiceThenHeldKey(char choice, int bytes)
{
    return choice + std::string(" ") + repeated("a", bytes - 2) + "\n";
}

const std::string nextCommand = "date\n";

class ProgramGivenALongTypedLine : public ::testing::TestWithParam<TypedLine> {};

TEST_P(ProgramGivenALongTypedLine, ReadsItWholeAndLeavesTheShellOnlyTheLinesAfterIt)
{
    const TypedLine& typed = GetParam();
    // A game is played to its end on the faster clock.
    std::optional<LibraryPreloaded> fasterClock;
    if (typed.plays) {
        fasterClock.emplace(GIRAVO_FASTER_CLOCK);
    }
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    if (!typed.plays) {
        game.type(typed.menuLine + typed.after);
    } else {
        FirstPiece piece(game);
        game.type(typed.menuLine);
        ASSERT_TRUE(piece.waitForDeal());
        // An 'a' of the menu line taken as a key would move the piece before
        // gravity does.
        ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
        ASSERT_NO_FATAL_FAILURE(playToTheTopOut(game));
        if (!typed.answerLine.empty()) {
            const Activity asking =
                game.waitForActivity({Activity::Kind::reading}, within(promptly));
            ASSERT_TRUE(asking.readingStandardInput()) << "at the game-over prompt the program is "
                                                       << asking;
            game.type(typed.answerLine + typed.after);
        }
    }
    // A menu line that answers the prompt ends the game with nothing more typed.
    EXPECT_EQ(game.waitForEnd(within(promptly)), typed.ending);

    // The line typed after may still be on its way to the terminal's queue.
    EXPECT_TRUE(game.waitForUnreadInput(typed.after.size(), within(promptly)));
    EXPECT_EQ(game.unreadInput(), typed.after.size());
    EXPECT_EQ(game.settings(), game.originalSettings());
    if (typed.plays) {
        const std::vector<std::string> frames = game.frames();
        ASSERT_FALSE(frames.empty());
        if (typed.answerLine.empty()) {
            EXPECT_EQ(frames.back(), gameOverScreen) << "the game waited for an answer";
        } else {
            EXPECT_EQ(frames.back().substr(0, gameOverScreen.size()), gameOverScreen);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    TypedLines, ProgramGivenALongTypedLine,
    ::testing::Values(
        TypedLine{"quitOf1100Bytes", choiceThenHeldKey('2', 1100), false, "", nextCommand,
                  Ending::exitStatus(0)},
        TypedLine{"quitOf4000Bytes", choiceThenHeldKey('2', 4000), false, "", nextCommand,
                  Ending::exitStatus(0)},
        TypedLine{"quitAsLongAsTheTerminalKeeps", choiceThenHeldKey('2', 4095), false, "",
                  nextCommand, Ending::exitStatus(0)},
        TypedLine{"refusedOf1100Bytes", choiceThenHeldKey('0', 1100), false, "", nextCommand,
                  Ending::exitStatus(255)},
        TypedLine{"refusedOf4000Bytes", choiceThenHeldKey('0', 4000), false, "", nextCommand,
                  Ending::exitStatus(255)},
        TypedLine{"playOf1100Bytes", choiceThenHeldKey('1', 1100), true, "", "",
                  Ending::exitStatus(0)},
        TypedLine{"playOf4000Bytes", choiceThenHeldKey('1', 4000), true, "", "",
                  Ending::exitStatus(0)},
        TypedLine{"answerOf1100Bytes", "1\n", true, repeated("q", 1100) + "\n", nextCommand,
                  Ending::exitStatus(0)}),
    [](const ::testing::TestParamInfo<TypedLine>& info) { return std::string(info.param.name); });

// ---- A terminal left non-blocking -----------------------------------------------------------------
//
// Some programs leave the terminal's open file description non-blocking when
// they end or crash, and not every shell repairs it. The menu and the
// game-over prompt still wait for the player: nothing typed yet is no end of
// input.

TEST(ProgramOnATerminalLeftNonBlocking, WaitsForTheMenuChoice)
{
    TerminalSession game(std::nullopt, StandardOutput::terminal, {.terminalNonBlocking = true});
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    const Activity asking =
        game.waitForActivity({Activity::Kind::waiting, Activity::Kind::reading}, within(promptly));
    ASSERT_NE(asking.kind, Activity::Kind::ended) << "the program gave up: " << visible(game.screen());
    game.type("2\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_EQ(game.screen(), titleScreen + "2\n");
}

TEST(ProgramOnATerminalLeftNonBlocking, PlaysAndWaitsForTheAnswerAtTheEnd)
{
    const LibraryPreloaded fasterClock{GIRAVO_FASTER_CLOCK};
    TerminalSession game(std::nullopt, StandardOutput::terminal, {.terminalNonBlocking = true});
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    EXPECT_TRUE(piece.press("ad", {Move::left, Move::right})) << "the piece was shape " << piece.shape();
    // Each piece pushed to the bottom, for gravity to lock, until the top-out:
    // a burst of keys for every step and a half of gravity.
    const Deadline gameOver = within(wholeGame);
    while (!game.waitForText(answerPrompt, within(1500ms / clockSpeedUp)) &&
           Clock::now() < gameOver) {
        game.type(std::string(20, 's'));
    }
    ASSERT_TRUE(game.waitForText(answerPrompt, Clock::now())) << "no game-over screen";
    const Activity asking =
        game.waitForActivity({Activity::Kind::waiting, Activity::Kind::reading}, within(promptly));
    ASSERT_NE(asking.kind, Activity::Kind::ended) << "the program did not wait for the answer";
    EXPECT_EQ(game.settings(), game.originalSettings());
    game.type("x\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));
    EXPECT_TRUE(game.frames().back().ends_with(std::string(answerPrompt) + "x\n")) << visible(game.frames().back());
}

// Its output waits for room too, asleep: with the terminal's reader stopped,
// as over a slow link, the boards of a burst of keys fill what the terminal
// keeps, and the game waits for room instead of taking "no room yet" for an
// error or asking again and again. Once the terminal reads again, it draws
// every board whole.
TEST(ProgramOnATerminalLeftNonBlocking, WaitsForRoomWithoutUsingTheCpuAndDrawsEveryBoard)
{
    TerminalSession game(std::nullopt, StandardOutput::terminal, {.terminalNonBlocking = true});
    FirstPiece piece(game);
    ASSERT_TRUE(piece.chooseToPlay());
    game.stopReading();
    // Far more boards than the terminal keeps: the game cannot draw them all.
    game.type(repeated("ad", 200));
    // A game that asks again and again is never seen waiting; its CPU time is
    // measured all the same once the deadline has passed.
    const Activity full = game.waitForActivity({Activity::Kind::writing}, within(promptly));
    EXPECT_TRUE(full.writingStandardOutput()) << "the game is " << full;
    // Asleep in its wait, the game uses no CPU at all, however busy the
    // machine; one that asks again and again uses all it is given, most of a
    // core even on a machine shared with others. A tenth of the time waited
    // is far from both.
    const std::chrono::milliseconds waited = 1s;
    const std::chrono::milliseconds before = game.cpuTime();
    std::this_thread::sleep_for(waited);
    const std::chrono::milliseconds used = game.cpuTime() - before;
    EXPECT_LT(used, waited / 10) << "the CPU time used while the terminal did not read for "
                                 << waited.count() << " ms";

    game.readAgain();
    std::vector<Move> moves;
    for (int i = 0; i < 200; ++i) {
        moves.push_back(Move::left);
        moves.push_back(Move::right);
    }
    EXPECT_TRUE(piece.press("", moves)) << "the piece was shape " << piece.shape();
    EXPECT_TRUE(everyScreenWhole(game.frames()));
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
}

// ---- A line typed in part when the screen is drawn again ------------------------------------------
//
// The title and the game-over banner are drawn again after a continue or a
// resize, with their prompt and nothing after it: the echo of what was typed
// of a line before is wiped out. So that the game reads what the screen
// shows, that part of the line is dropped, and what is typed once the screen
// is back is read alone.

enum class Redraw { resize, stopAndFg };

struct TypedBeforeARedraw {
    const char* name;
    Stage stage;
    Redraw redraw;
    std::string typedBefore;  // without its line end
    std::string answer;       // typed once the screen is back, with its line end
    // How the game is started: its standard input or output may reach the
    // terminal by the name /dev/tty, which is the screen's terminal all the same.
    JobStart start{};
};

void PrintTo(const TypedBeforeARedraw& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramDrawnAgainAfterALineTypedInPart
    : public ::testing::TestWithParam<TypedBeforeARedraw> {};

// At the menu, "1", a redraw, then "1" and Enter: the game starts (it would
// read "11", and refuse it, were the first "1" kept). At the prompt, "x", a
// redraw, then Enter alone: it does not count, as for an empty line, and the
// answer typed after ends the game.
TEST_P(ProgramDrawnAgainAfterALineTypedInPart, ReadsOnlyWhatTheScreenShows)
{
    const TypedBeforeARedraw c = GetParam();
    // The prompt's game is played to its end on the faster clock.
    std::optional<LibraryPreloaded> fasterClock;
    if (c.stage == Stage::prompt) {
        fasterClock.emplace(GIRAVO_FASTER_CLOCK);
    }
    JobControlSession game{c.start};
    ASSERT_NO_FATAL_FAILURE(reach(game, c.stage));
    const std::string redraw = c.stage == Stage::menu ? titleDrawnAgain() : bannerDrawnAgain();
    const TerminalModel asked = shownAfter(game.received());
    game.type(c.typedBefore);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) { return received.ends_with(c.typedBefore); },
        within(promptly)));

    const std::size_t mark = game.received().size();
    if (c.redraw == Redraw::resize) {
        game.resize(startingRows + 6, startingColumns + 20);
    } else {
        // As "kill -TSTP" from elsewhere: a Ctrl-Z typed would itself throw
        // the line away, unless the terminal is set "noflsh".
        game.signal(SIGTSTP);
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
        ASSERT_TRUE(game.waitUntilReceived(
            [](std::string_view received) { return received.ends_with(leaveAlternateScreen); },
            within(promptly)));
        // The part typed is the game's, dropped before it stops: the shell
        // must not read it as the start of its next command ("1fg").
        EXPECT_EQ(visible(game.readAsTheShell()), "");
        game.foreground();
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    }
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) {
            return received.size() > mark && received.ends_with(redraw);
        },
        within(promptly)))
        << visible(game.received().substr(mark));
    // The prompt again, with nothing typed after it.
    const TerminalModel again = shownAfter(game.received());
    EXPECT_EQ(again.lines(), asked.lines()) << pictureOf(again);
    EXPECT_EQ(again.cursor(), asked.cursor());

    if (c.stage == Stage::prompt) {
        const std::size_t beforeEnter = game.received().size();
        game.type("\n");
        ASSERT_TRUE(game.waitUntilReceived(
            [&](std::string_view received) { return received.size() > beforeEnter; },
            within(promptly)));
        const Deadline read = within(promptly);
        while (game.unreadInput() > 0 && Clock::now() < read) {
            nap();
        }
        const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
        EXPECT_TRUE(asking.readingStandardInput())
            << "after Enter alone on an empty prompt the game is " << asking;
    }
    game.type(c.answer);
    if (c.stage == Stage::menu) {
        EXPECT_TRUE(game.waitUntil([](std::string_view screen) { return boardsIn(screen) > 0; },
                                   within(promptly)))
            << visible(game.screen());
        game.signal(SIGTERM);
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::killedBy(SIGTERM));
    } else {
        EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::exitStatus(0));
    }
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    TypedLines, ProgramDrawnAgainAfterALineTypedInPart,
    ::testing::Values(
        TypedBeforeARedraw{"menuResized", Stage::menu, Redraw::resize, "1", "1\n"},
        TypedBeforeARedraw{"menuStoppedAndContinued", Stage::menu, Redraw::stopAndFg, "1", "1\n"},
        TypedBeforeARedraw{"promptResized", Stage::prompt, Redraw::resize, "x", "y\n"},
        TypedBeforeARedraw{"promptStoppedAndContinued", Stage::prompt, Redraw::stopAndFg, "x",
                           "y\n"},
        // Started as "giravo < /dev/tty" and as "giravo > /dev/tty".
        TypedBeforeARedraw{"menuResizedWithInputFromDevTty", Stage::menu, Redraw::resize, "1",
                           "1\n", {.inputFromDevTty = true}},
        TypedBeforeARedraw{"menuStoppedAndContinuedWithInputFromDevTty", Stage::menu,
                           Redraw::stopAndFg, "1", "1\n", {.inputFromDevTty = true}},
        TypedBeforeARedraw{"menuResizedWithOutputToDevTty", Stage::menu, Redraw::resize, "1",
                           "1\n", {.outputToDevTty = true}},
        TypedBeforeARedraw{"menuStoppedAndContinuedWithOutputToDevTty", Stage::menu,
                           Redraw::stopAndFg, "1", "1\n", {.outputToDevTty = true}}),
    [](const ::testing::TestParamInfo<TypedBeforeARedraw>& info) {
        return std::string(info.param.name);
    });

// Standard input another terminal than the screen's, as "giravo < /dev/pts/5":
// what is typed there is echoed there, and a redraw of the screen wipes
// none of it out. So a line typed there in part is kept, whatever redraws
// the screen meanwhile: "2" typed there, the screen drawn again, then Enter
// there, and the game leaves, as "2" asks.
enum class RedrawOfTheScreen { resize, ctrlZAndFg, stopSentAndFg };

struct TypedElsewhere {
    const char* name;
    RedrawOfTheScreen redraw;
};

void PrintTo(const TypedElsewhere& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramReadingAnotherTerminal : public ::testing::TestWithParam<TypedElsewhere> {};

TEST_P(ProgramReadingAnotherTerminal, KeepsALineTypedThereInPartAcrossARedraw)
{
    const TypedElsewhere c = GetParam();
    JobControlSession game{JobStart{.inputFromAnotherTerminal = true}};
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(asking.readingStandardInput()) << "the game is " << asking;
    game.typeOnTheOtherTerminal("2");

    const std::size_t mark = game.received().size();
    if (c.redraw == RedrawOfTheScreen::resize) {
        game.resize(startingRows + 6, startingColumns + 20);
    } else {
        if (c.redraw == RedrawOfTheScreen::ctrlZAndFg) {
            game.type("\x1a");
        } else {
            game.signal(SIGTSTP);
        }
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::stoppedBy(SIGTSTP));
        ASSERT_TRUE(game.waitUntilReceived(
            [](std::string_view received) { return received.ends_with(leaveAlternateScreen); },
            within(promptly)));
        game.foreground();
        ASSERT_EQ(game.waitForEvent(within(promptly)), JobEvent::continued());
    }
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) {
            return received.size() > mark && received.ends_with(titleDrawnAgain());
        },
        within(promptly)))
        << visible(game.received().substr(mark));
    const Activity again = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(again.readingStandardInput()) << "the game is " << again;

    game.typeOnTheOtherTerminal("\n");
    EXPECT_EQ(game.waitForEvent(within(promptly)), JobEvent::exitStatus(0));
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(
    TypedLines, ProgramReadingAnotherTerminal,
    ::testing::Values(TypedElsewhere{"resized", RedrawOfTheScreen::resize},
                      TypedElsewhere{"stoppedWithCtrlZ", RedrawOfTheScreen::ctrlZAndFg},
                      TypedElsewhere{"stoppedByKillTstp", RedrawOfTheScreen::stopSentAndFg}),
    [](const ::testing::TestParamInfo<TypedElsewhere>& info) {
        return std::string(info.param.name);
    });

// The window resized at the menu, and the title drawn again for it.
void resizeAtTheMenu(TerminalSession& game)
{
    const std::size_t mark = game.received().size();
    game.resize(startingRows + 6, startingColumns + 20);
    ASSERT_TRUE(game.waitUntilReceived(
        [&](std::string_view received) {
            return received.size() > mark && received.ends_with(titleDrawnAgain());
        },
        within(promptly)))
        << visible(game.received().substr(mark));
}

// The game started by the choice just sent, as its first board shows, and
// ended there.
void startsThenEnds(TerminalSession& game)
{
    EXPECT_TRUE(game.waitUntil([](std::string_view screen) { return boardsIn(screen) > 0; },
                               within(promptly)))
        << visible(game.screen());
    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
}

// Ctrl-D hands the terminal's line over as it stands, not ended: "2" is read,
// and could still be the start of "21". The redraw drops it too.
TEST(ProgramDrawnAgainAfterALineHandedOverByCtrlD, ReadsOnlyWhatTheScreenShows)
{
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    const long long readBefore = game.bytesRead();
    game.type("2\x04");
    const Deadline read = within(promptly);
    while (game.bytesRead() <= readBefore && Clock::now() < read) {
        nap();
    }
    ASSERT_GT(game.bytesRead(), readBefore) << "the \"2\" was not read";
    ASSERT_NO_FATAL_FAILURE(resizeAtTheMenu(game));
    game.type("1\n");
    startsThenEnds(game);
}

// A terminal that another program left in raw mode hands each key over as it
// comes, and Return sends "\r", not "\n": nothing there waits for the rest
// of a line, and "2" and Return leave at once.
TEST(ProgramOnATerminalLeftRaw, TakesTheChoiceEndedByReturn)
{
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.changeSettings([](termios& settings) {
        settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    });
    game.type("2\r");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(0));
}

// Standard input from a pipe is no terminal, and shows nothing on the screen:
// a redraw drops none of it. A program that feeds the game sends "1", the
// window is resized at the menu, then the line's end follows: the game reads
// "1" and starts.
TEST(ProgramDrawnAgainWithItsChoiceFromAPipe, ReadsEveryByte)
{
    TerminalSession game("1", StandardOutput::terminal, StartingState{.standardInputKeptOpen = true});
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    // Blocked on the pipe, which held "1" from the start: "1" has been read.
    const Activity asking = game.waitForActivity({Activity::Kind::reading}, within(promptly));
    ASSERT_TRUE(asking.readingStandardInput()) << "the game is " << asking;
    ASSERT_NO_FATAL_FAILURE(resizeAtTheMenu(game));
    game.sendToStandardInput("\n");
    startsThenEnds(game);
}

// ---- Hostile input ---------------------------------------------------------------------------------
//
// Whatever standard input holds, the menu refuses a choice or takes it, and
// the game-over prompt waits or ends, as for any other text; and no byte typed
// during play does anything but the four keys of the game.

std::string mebibyteOf(std::string_view text)
{
    return repeated(text, (1 << 20) / static_cast<int>(text.size()));
}

// Files rather than pipes for the largest inputs, which a pipe cannot hold
// before the program starts reading.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, ProgramMenu,
    ::testing::Values(
        MenuCase{"nulByte", StandardInput::ending(std::string("\0\n", 2)), Ending::exitStatus(255),
                 std::string(invalidChoice), false},
        MenuCase{"nulBeforeTheChoice", StandardInput::ending(std::string("\0" "1\n", 3)),
                 Ending::exitStatus(255), std::string(invalidChoice), false},
        // Not white space: it is left on the line, and answers the prompt at the end.
        MenuCase{"nulAfterTheChoice", StandardInput::ending(std::string("1\0\n", 3)),
                 Ending::exitStatus(0), "", true},
        MenuCase{"invalidUtf8", StandardInput::ending("\xff\xfe\n"), Ending::exitStatus(255),
                 std::string(invalidChoice), false},
        MenuCase{"loneContinuationByte", StandardInput::ending("\x80" "1\n"),
                 Ending::exitStatus(255), std::string(invalidChoice), false},
        MenuCase{"truncatedSequenceAfterTheChoice", StandardInput::ending("1\xe2\x82\n"),
                 Ending::exitStatus(0), "", true},
        MenuCase{"mebibyteOfDigits",
                 StandardInput::file([] { return "1" + mebibyteOf("0") + "\n"; }),
                 Ending::exitStatus(255), std::string(invalidChoice), false},
        MenuCase{"mebibyteOfLetters", StandardInput::file([] { return mebibyteOf("x") + "\n"; }),
                 Ending::exitStatus(255), std::string(invalidChoice), false},
        MenuCase{"mebibyteOfBlanksThenTwo",
                 StandardInput::file([] { return mebibyteOf(" ") + "2\n"; }),
                 Ending::exitStatus(0), "", false},
        MenuCase{"mebibyteOfEmptyLinesThenOne",
                 StandardInput::file([] { return mebibyteOf("\n") + "1\n"; }),
                 Ending::exitStatus(0), "", true},
        MenuCase{"mebibyteAfterTheChoice",
                 StandardInput::file([] { return "1" + mebibyteOf("x") + "\n"; }),
                 Ending::exitStatus(0), "", true},
        MenuCase{"twoWithoutLineBreak", StandardInput::ending("2"), Ending::exitStatus(0), "",
                 false},
        MenuCase{"letterWithoutLineBreak", StandardInput::ending("x"), Ending::exitStatus(255),
                 std::string(invalidChoice), false},
        MenuCase{"onlyWhiteSpace", StandardInput::ending("\n \t\r\v\f\n"), Ending::exitStatus(255),
                 std::string(invalidChoice), false},
        // After "1", the rest answers the game-over prompt.
        MenuCase{"nulAtTheGameOverPrompt", StandardInput::ending(std::string("1\n\0\n", 4)),
                 Ending::exitStatus(0), "", true},
        MenuCase{"invalidUtf8AtTheGameOverPrompt", StandardInput::ending("1\n\xff\n"),
                 Ending::exitStatus(0), "", true},
        MenuCase{"mebibyteLineAtTheGameOverPrompt",
                 StandardInput::file([] { return "1\n" + mebibyteOf("x") + "\n"; }),
                 Ending::exitStatus(0), "", true},
        MenuCase{"mebibyteOfBlanksAtTheGameOverPrompt",
                 StandardInput::file([] { return "1\n" + mebibyteOf(" ") + "\n"; }),
                 Ending::exitStatus(0), "", true},
        MenuCase{"answerWithoutLineBreak", StandardInput::ending("1\nx"), Ending::exitStatus(0),
                 "", true}),
    [](const ::testing::TestParamInfo<MenuCase>& info) { return std::string(info.param.name); });

// Blanks alone never answer the prompt, however they are laid out.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, ProgramWithoutTerminal,
    ::testing::Values(GameEnd{"blanksWithoutLineBreak", StandardInput::keptOpen("1\n   "), true},
                      GameEnd{"everyKindOfWhiteSpace", StandardInput::keptOpen("1\n\t\r\v\f\n"),
                              true}),
    [](const ::testing::TestParamInfo<GameEnd>& info) { return std::string(info.param.name); });

struct UnfinishedChoice {
    const char* name;
    std::string bytes;  // on standard input, which stays open
    Ending ending;      // once it ends
    std::string error;
};

void PrintTo(const UnfinishedChoice& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramMenuWaiting : public ::testing::TestWithParam<UnfinishedChoice> {};

TEST_P(ProgramMenuWaiting, UntilStandardInputEnds)
{
    const UnfinishedChoice& choice = GetParam();
    DetachedRun run(StandardInput::keptOpen(choice.bytes));
    ASSERT_TRUE(run.waitForOutput(menuPrompt, within(promptly))) << visible(run.standardOutput());
    const Activity waiting = run.waitForActivity({Activity::Kind::reading}, within(promptly));
    EXPECT_TRUE(waiting.readingStandardInput()) << "the program is " << waiting;

    run.endInput();
    EXPECT_EQ(run.waitForEnd(within(promptly)), choice.ending);
    EXPECT_EQ(run.standardOutput(), titleScreen);
    EXPECT_EQ(run.standardError(), choice.error);
}

// A number is not over until a byte that is not a digit, or the end, follows it.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, ProgramMenuWaiting,
    ::testing::Values(UnfinishedChoice{"nothing", "", Ending::exitStatus(255), std::string(invalidChoice)},
                      UnfinishedChoice{"emptyLines", "\n\n  \n", Ending::exitStatus(255),
                                       std::string(invalidChoice)},
                      UnfinishedChoice{"twoWithoutLineBreak", "2", Ending::exitStatus(0), ""},
                      UnfinishedChoice{"signWithoutDigits", "-", Ending::exitStatus(255),
                                       std::string(invalidChoice)}),
    [](const ::testing::TestParamInfo<UnfinishedChoice>& info) {
        return std::string(info.param.name);
    });

// Typed at the terminal, which echoes them (a NUL as "^@"). End of input is
// Ctrl-D: after "2", the first hands the program the "2" without a line
// break, and the second ends the input.
INSTANTIATE_TEST_SUITE_P(
    HostileInput, ProgramLeavingAtTheMenu,
    ::testing::Values(MenuInTerminal{"nulByte", std::string("\0\n", 2), Ending::exitStatus(255),
                                     "^@\n" + std::string(invalidChoice)},
                      MenuInTerminal{"invalidUtf8", "\xff\xfe\n", Ending::exitStatus(255),
                                     "\xff\xfe\n" + std::string(invalidChoice)},
                      MenuInTerminal{"twoWithoutLineBreak", "2\x04\x04", Ending::exitStatus(0),
                                     "2"},
                      MenuInTerminal{"endOfInput", "\x04", Ending::exitStatus(255), std::string(invalidChoice)}),
    [](const ::testing::TestParamInfo<MenuInTerminal>& info) {
        return std::string(info.param.name);
    });

struct LongLine {
    const char* name;
    std::string (*line)();  // made only when its test runs, as the largest files are
};

void PrintTo(const LongLine& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramGivenALongLine : public ::testing::TestWithParam<LongLine> {};

// The terminal keeps only the first 4095 bytes of a line; the rest is echoed
// and dropped. Either way it is no choice, and none of it is left for the
// shell.
TEST_P(ProgramGivenALongLine, RefusesItAndLeavesTheTerminalAsItWas)
{
    TerminalSession game;
    ASSERT_TRUE(game.waitForText(menuPrompt, within(promptly))) << visible(game.screen());
    game.type(GetParam().line() + "\n");
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::exitStatus(255));
    const std::string screen = game.screen();
    ASSERT_EQ(screen.substr(0, titleScreen.size()), titleScreen);
    // The terminal may echo the end of so long a line after the message, or
    // lose some of it, on a busy machine; the message itself is there whole,
    // though the echo may come between it and its line end.
    const std::string_view message = invalidChoice.substr(0, invalidChoice.size() - 1);
    EXPECT_NE(screen.find(message, titleScreen.size()), std::string::npos)
        << visible(screen.substr(screen.size() - 80));
    EXPECT_EQ(game.unreadInput(), 0U);
    EXPECT_EQ(game.settings(), game.originalSettings());
}

INSTANTIATE_TEST_SUITE_P(HostileInput, ProgramGivenALongLine,
                         ::testing::Values(
                             LongLine{"mebibyteOfLetters", [] { return mebibyteOf("x"); }},
                             LongLine{"mebibyteOfDigits", [] { return "1" + mebibyteOf("0"); }},
                             LongLine{"mebibyteOfInvalidUtf8", [] { return mebibyteOf("\xff"); }}),
                         [](const ::testing::TestParamInfo<LongLine>& info) {
                             return std::string(info.param.name);
                         });

// ---- Every byte during play ----

enum class Order { ascending, descending, shuffled };

struct KeyBytes {
    const char* name;
    Order order;
};

void PrintTo(const KeyBytes& c, std::ostream* out)
{
    *out << c.name;
}

// Every byte but the game's four keys and the keys with which the terminal
// sends a signal (read from its settings), in the given order.
std::string bytesThatDoNothing(const TerminalSettings& terminal, Order order)
{
    const std::set<unsigned char> excluded = {'a', 'd', 's', ' ', terminal.value.c_cc[VINTR],
                                              terminal.value.c_cc[VQUIT],
                                              terminal.value.c_cc[VSUSP]};
    std::string bytes;
    for (int byte = 0; byte < 256; ++byte) {
        if (excluded.count(static_cast<unsigned char>(byte)) == 0) {
            bytes += static_cast<char>(byte);
        }
    }
    if (order == Order::descending) {
        std::reverse(bytes.begin(), bytes.end());
    } else if (order == Order::shuffled) {
        std::mt19937 shuffle(20260101);  // the same order on every run
        std::shuffle(bytes.begin(), bytes.end(), shuffle);
    }
    return bytes;
}

class ProgramGivenEveryByte : public ProgramInATerminal,
                              public ::testing::WithParamInterface<KeyBytes> {};

TEST_P(ProgramGivenEveryByte, IgnoresAllButTheGameKeysAndPlaysOn)
{
    const TerminalSettings playSettings = game.settings();
    const std::string bytes = bytesThatDoNothing(playSettings, GetParam().order);
    ASSERT_EQ(bytes.size(), 256U - 7U) << "the signal keys should be three other bytes";

    // The boards up to the closing moves may show gravity steps and nothing
    // else: a byte that moved or turned the piece would show a board that
    // cannot be accounted for. A byte that pushed it down would look like a
    // gravity step; typed ten times, it would show more of them than gravity
    // can make: one a second, plus one that may be due at once and one that a
    // schedule running late on a busy machine may still owe.
    const auto typed = Clock::now();
    ASSERT_TRUE(piece.press(repeated(bytes, 10) + "da", {Move::right, Move::left}))
        << "the piece was shape " << piece.shape();
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(Clock::now() - typed);
    EXPECT_LE(piece.gravityInLastPress(), seconds.count() + 2);

    // Play goes on: gravity draws the next board, and keys still act.
    ASSERT_TRUE(piece.waitForGravity(1, within(promptly)));
    EXPECT_TRUE(piece.press("a", {Move::left}));
    EXPECT_EQ(game.settings(), playSettings) << "the bytes changed the terminal's settings";

    game.signal(SIGTERM);
    EXPECT_EQ(game.waitForEnd(within(promptly)), Ending::killedBy(SIGTERM));
    EXPECT_EQ(game.settings(), game.originalSettings());
    EXPECT_FALSE(leftHeld(game.screen())) << "the terminal was left holding a redraw back";
}

INSTANTIATE_TEST_SUITE_P(HostileInput, ProgramGivenEveryByte,
                         ::testing::Values(KeyBytes{"ascending", Order::ascending},
                                           KeyBytes{"descending", Order::descending},
                                           KeyBytes{"shuffled", Order::shuffled}),
                         [](const ::testing::TestParamInfo<KeyBytes>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
