// The terminal model the program tests read the screen with: bytes in, the
// screen, the cursor and the scrollback out, as xterm shows them. Most cases
// use a screen of 4 rows of 10 columns, where every edge is a few bytes away.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "support/screens/terminal_model.h"

namespace {

using giravo_test::Position;
using giravo_test::TerminalModel;
using Lines = std::vector<std::string>;
using namespace std::string_literals;

// The expected values below are worked out by hand for this size: `fullScreen` is 4 x 10 = 40
// bytes, and {3, 9} is the bottom right cell. Changing either number means working the tables out
// again.
constexpr int rows = 4;
constexpr int columns = 10;
// Takes the blanks off the end of a row but keeps those before its text, so "  X" still says that
// the X stands in column 2. Calls without it get rows at full width.
constexpr TerminalModel::Blanks trimmed = TerminalModel::Blanks::trimmed;

// Each digit is the number of its column, so an expected row shows which cell was changed: in
// "01234567X9" it is column 8.
const std::string fullRow = "0123456789";
// Four rows written straight on, wrapping from each to the next: the last
// byte leaves the cursor at the bottom right with a wrap pending.
const std::string fullScreen = "AAAAAAAAAABBBBBBBBBBCCCCCCCCCCDDDDDDDDDD";
const Lines fullScreenLines = {"AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC", "DDDDDDDDDD"};

// The top rows of the screen, trimmed; the rows below them are blank.
Lines screenOf(Lines top)
{
    // The model gives back all its rows, so those not named are filled in as empty strings, which
    // is what a blank row is once trimmed. Pass no more than four rows: the resize would drop the
    // rest.
    top.resize(rows);
    return top;
}

TerminalModel fedWith(const std::string& bytes)
{
    TerminalModel terminal(rows, columns);
    terminal.feed(bytes);
    return terminal;
}

// ---- The screen and the cursor ----------------------------------------------------------

struct ScreenCase {
    const char* what;
    std::string bytes;
    Lines screen;  // trimmed, top rows first
    // Row, then column, both from 0, while the numbers in a CUP sequence count from 1:
    // "\x1b[2;3HX" writes its X at {1, 2} and leaves the cursor at {1, 3}.
    Position cursor;
    // True when a byte was printed in column 9 and nothing since has ended the wrap. The cursor
    // stays at column 9 either way, so its position alone cannot show this.
    bool wrapPending = false;
};

// A letter printed after a move marks where the move ended. In the case of moves by a count, CUP
// goes to {2, 4}; up 1, U is written at {1, 4}; down 2, D at {3, 5}; right 1, since 0 counts as 1,
// R at {3, 7}; left 3 from {3, 8}, L replaces the D. In the last case the CR acts before the
// sequence is complete, so 2C moves from column 0 and X replaces the c.
const ScreenCase screenCases[] = {
    // Text and control bytes
    {"text from the top left", "ab", screenOf({"ab"}), {0, 2}},
    {"CR goes to column 0, and text overwrites", "abcd\rXY", screenOf({"XYcd"}), {0, 2}},
    {"LF goes down in the same column", "ab\ncd", screenOf({"ab", "  cd"}), {1, 4}},
    {"BS moves left and stops at column 0", "ab\b\b\bX", screenOf({"Xb"}), {0, 1}},
    {"HT passes cells without erasing them", fullRow + "\r\tX", screenOf({"01234567X9"}), {0, 9}},
    {"HT stops at the last column", "\t\t\tX", screenOf({"         X"}), {0, 9}, true},
    // Autowrap
    {"a full row leaves the cursor on its last column, a wrap pending", fullRow,
     screenOf({fullRow}), {0, 9}, true},
    {"CR LF after a full row makes no blank row", fullRow + "\r\nX", screenOf({fullRow, "X"}),
     {1, 1}},
    {"one byte more than a row wraps to the next", fullRow + "X", screenOf({fullRow, "X"}),
     {1, 1}},
    {"LF after a full row keeps the column and ends the wrap", fullRow + "\nX",
     screenOf({fullRow, "         X"}), {1, 9}, true},
    {"BS after a full row moves left of the last column", fullRow + "\bX",
     screenOf({"01234567X9"}), {0, 9}},
    {"HT after a full row keeps the wrap pending", fullRow + "\tX", screenOf({fullRow, "X"}),
     {1, 1}},
    {"LF on the bottom row scrolls the screen up", "a\r\nb\r\nc\r\nd\r\ne",
     screenOf({"b", "c", "d", "e"}), {3, 1}},
    {"wrapping from the bottom row scrolls the screen up", fullScreen + "E",
     screenOf({"BBBBBBBBBB", "CCCCCCCCCC", "DDDDDDDDDD", "E"}), {3, 1}},
    // Cursor moves
    {"CUP takes the row, then the column, from 1", "\x1b[2;3HX", screenOf({"", "  X"}), {1, 3}},
    {"CUP and HVP take 1 for a number left out", "\x1b[2;2H\x1b[HX\x1b[3;3H\x1b[;2fY",
     screenOf({"XY"}), {0, 2}},
    {"CUP takes 1 for 0", "\x1b[3;3H\x1b[0;0HZ", screenOf({"Z"}), {0, 1}},
    {"CUP past the edges stops at them", "\x1b[99;99HX", screenOf({"", "", "", "         X"}),
     {3, 9}, true},
    {"CUU, CUD, CUF and CUB move by their count, 1 if left out or 0",
     "\x1b[3;5H\x1b[AU\x1b[2BD\x1b[0CR\x1b[3DL", screenOf({"", "    U", "", "     L R"}), {3, 6}},
    {"CUU, CUD, CUF and CUB stop at the edges", "\x1b[2;2H\x1b[9AU\x1b[99DL\x1b[99BD\x1b[99CR",
     screenOf({"LU", "", "", " D       R"}), {3, 9}, true},
    {"CUP ends a pending wrap", fullRow + "\x1b[1;10HX", screenOf({"012345678X"}), {0, 9}, true},
    {"CUF ends a pending wrap", fullRow + "\x1b[CX", screenOf({"012345678X"}), {0, 9}, true},
    // Erasing in the line
    {"EL erases from the cursor to the end of the line", fullRow + "\x1b[1;5H\x1b[K",
     screenOf({"0123"}), {0, 4}},
    {"EL 1 erases from the start of the line to the cursor", fullRow + "\x1b[1;5H\x1b[1K",
     screenOf({"     56789"}), {0, 4}},
    {"EL 2 erases the whole line", fullRow + "\r\n" + fullRow + "\x1b[1;5H\x1b[2K",
     screenOf({"", fullRow}), {0, 4}},
    {"EL at a pending wrap erases the last cell and ends the wrap", fullRow + "\x1b[KX",
     screenOf({"012345678X"}), {0, 9}, true},
    // Erasing in the display
    {"ED erases from the cursor to the end of the screen", fullScreen + "\x1b[2;5H\x1b[0J",
     screenOf({"AAAAAAAAAA", "BBBB"}), {1, 4}},
    {"ED 1 erases from the top of the screen to the cursor", fullScreen + "\x1b[2;5H\x1b[1J",
     screenOf({"", "     BBBBB", "CCCCCCCCCC", "DDDDDDDDDD"}), {1, 4}},
    {"ED 2 erases the screen and leaves the cursor", fullScreen + "\x1b[2;5H\x1b[2J", screenOf({}),
     {1, 4}},
    {"ED 2 ends a pending wrap", fullScreen + "\x1b[2JX", screenOf({"", "", "", "         X"}),
     {3, 9}, true},
    {"ED 3 leaves the screen, the cursor and a pending wrap", fullScreen + "\x1b[3J",
     fullScreenLines, {3, 9}, true},
    // Within a sequence
    {"a control byte inside a sequence is carried out there", "abc\x1b[\r2CX", screenOf({"abX"}),
     {0, 3}},
};

// The whole screen is compared, so a change in the wrong place fails too. Nothing may be left as
// not understood: otherwise a sequence that was merely skipped could pass where it should change
// nothing visible, as with ED 3.
TEST(TerminalModel, ShowsWhatTheBytesWriteAndWhereTheCursorIs)
{
    for (const ScreenCase& c : screenCases) {
        SCOPED_TRACE(c.what);
        const TerminalModel terminal = fedWith(c.bytes);
        EXPECT_EQ(terminal.lines(trimmed), c.screen);
        EXPECT_EQ(terminal.cursor(), c.cursor);
        EXPECT_EQ(terminal.wrapPending(), c.wrapPending);
        EXPECT_EQ(terminal.notUnderstood(), Lines{});
        EXPECT_FALSE(terminal.midSequence());
    }
}

TEST(TerminalModel, HasTheSizeItIsGiven)
{
    TerminalModel terminal(24, 80);
    ASSERT_EQ(terminal.lines(), Lines(24, std::string(80, ' ')));
    // Tab stops are eight columns apart: nine tabs reach column 72, and the tenth would go to 80
    // but stops at 79.
    terminal.feed(std::string(10, '\t'));
    EXPECT_EQ(terminal.cursor(), (Position{0, 79}));
    terminal.feed("\x1b[99;99Hx");
    EXPECT_EQ(terminal.cursor(), (Position{23, 79}));
    EXPECT_EQ(terminal.line(23), std::string(79, ' ') + "x");
    EXPECT_EQ(terminal.line(23, trimmed), std::string(79, ' ') + "x");
    EXPECT_EQ(terminal.line(0, trimmed), "");
}

TEST(TerminalModel, CopiesAreScreensOfTheirOwn)
{
    // A test may keep the screen as it stood at some moment, alternate screen
    // and all, while the stream goes on.
    TerminalModel terminal = fedWith("shell\x1b[?1049h\x1b[Hgame");
    // A copy that shared its screens with `terminal` would change with the next feed, which goes
    // back to the normal screen, restores the cursor saved at {0, 5} and makes "shell" into
    // "shellX".
    const TerminalModel atGame = terminal;
    terminal.feed("\x1b[?1049lX");
    EXPECT_TRUE(atGame.onAlternateScreen());
    EXPECT_EQ(atGame.lines(trimmed), screenOf({"game"}));
    EXPECT_EQ(atGame.normalScreenLines(trimmed), screenOf({"shell"}));
    EXPECT_EQ(terminal.lines(trimmed), screenOf({"shellX"}));
}

// ---- The scrollback ---------------------------------------------------------------------

struct ScrollbackCase {
    const char* what;
    std::string bytes;
    Lines scrollback;  // trimmed, oldest first
};

// No line end follows the 6, so there are five line feeds: three go down to the bottom row and two
// scroll, which moves "1" and "2" off and leaves 3 to 6 on the screen.
const std::string sixLines = "1\r\n2\r\n3\r\n4\r\n5\r\n6";

// In the last case four line feeds put "1" in the scrollback. The switch keeps the cursor on the
// bottom row, so the next five all scroll the alternate screen; were those rows kept, they would
// show as more entries after "1".
const ScrollbackCase scrollbackCases[] = {
    {"rows scrolled off the normal screen are kept, oldest first", sixLines, {"1", "2"}},
    {"so is a row scrolled off by a wrap", fullScreen + "E", {"AAAAAAAAAA"}},
    {"ED 2 leaves the scrollback", sixLines + "\x1b[2J", {"1", "2"}},
    {"ED 3 erases it", sixLines + "\x1b[3J", {}},
    {"rows scrolled off the alternate screen are lost",
     "1\r\n2\r\n3\r\n4\r\n5\x1b[?1049h\n\n\n\n\n\x1b[?1049l", {"1"}},
};

TEST(TerminalModel, KeepsTheRowsScrolledOffTheNormalScreenOnly)
{
    for (const ScrollbackCase& c : scrollbackCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fedWith(c.bytes).scrollback(trimmed), c.scrollback);
    }
}

// ---- The alternate screen ---------------------------------------------------------------

TEST(TerminalModel, Mode1049SavesTheCursorAndGivesTheNormalScreenBackUntouched)
{
    // A shell's screen with a line in its scrollback, the cursor after a full
    // row: the one case where the cursor's place alone does not say where the
    // next byte goes.
    TerminalModel terminal(rows, columns);
    // Five rows on a screen of four: the first scrolls off, and the last fills the bottom row,
    // leaving the cursor at {3, 9} with a wrap pending.
    terminal.feed("one\r\ntwo\r\nthree\r\nfour\r\n" + fullRow);
    const Lines shell = terminal.lines();
    const Lines shellScrollback = terminal.scrollback();
    ASSERT_EQ(terminal.scrollback(trimmed), Lines{"one"});

    terminal.feed("\x1b[?1049h");
    EXPECT_TRUE(terminal.onAlternateScreen());
    EXPECT_EQ(terminal.lines(trimmed), screenOf({}));
    EXPECT_EQ(terminal.cursor(), (Position{3, 9}));
    // Of the five line feeds, three reach the bottom row and two scroll, so "game" leaves the
    // alternate screen. It must not turn up in the shell's scrollback.
    terminal.feed("\x1b[Hgame\r\n\n\n\n\nover");
    EXPECT_EQ(terminal.lines(trimmed), screenOf({"", "", "", "over"}));
    EXPECT_EQ(terminal.normalScreenLines(), shell);
    EXPECT_EQ(terminal.scrollback(), shellScrollback);

    terminal.feed("\x1b[?1049l");
    EXPECT_FALSE(terminal.onAlternateScreen());
    EXPECT_EQ(terminal.lines(), shell);
    EXPECT_EQ(terminal.scrollback(), shellScrollback);
    EXPECT_EQ(terminal.cursor(), (Position{3, 9}));
    // At {3, 9} the next byte either replaces the last cell or wraps and scrolls, so the saved
    // cursor must carry the pending wrap with it.
    EXPECT_TRUE(terminal.wrapPending());

    // Back again, the alternate screen is cleared of what the last visit left.
    terminal.feed("\x1b[?1049h");
    EXPECT_EQ(terminal.lines(trimmed), screenOf({}));
    EXPECT_EQ(terminal.notUnderstood(), Lines{});
}

struct AlternateCase {
    const char* what;
    std::string bytes;
    bool onAlternateScreen;
    Lines screen;  // the one shown, trimmed
    Position cursor;
};

// "one" leaves the cursor in column 3, and changing screens by 47 or 1047 does not move it, so
// "alt" stands in columns 3 to 5. In `47;1047l` the 47 is already back on the normal screen when
// 1047 comes, so "alt" survives; in `1047;47l` the 1047 clears it first. The final 47h brings the
// alternate screen back to show which happened.
const AlternateCase alternateCases[] = {
    {"47 shows the alternate screen, the cursor where it was", "one\x1b[?47halt", true,
     screenOf({"   alt"}), {0, 6}},
    {"47 reset shows the normal screen, the cursor where it was", "one\x1b[?47halt\x1b[?47l", false,
     screenOf({"one"}), {0, 6}},
    {"47 keeps what the alternate screen held", "one\x1b[?47halt\x1b[?47l\x1b[?47h", true,
     screenOf({"   alt"}), {0, 6}},
    {"1047 reset clears the alternate screen as it leaves it",
     "one\x1b[?1047halt\x1b[?1047l\x1b[?1047h", true, screenOf({}), {0, 6}},
    {"1048 saves and restores the cursor only", "one\x1b[?1048h\x1b[3;3H\x1b[?1048lX", false,
     screenOf({"oneX"}), {0, 4}},
    {"modes apply in order: 47, then 1047 on the normal screen, which clears nothing",
     "one\x1b[?47halt\x1b[?47;1047l\x1b[?47h", true, screenOf({"   alt"}), {0, 6}},
    {"modes apply in order: 1047 on the alternate screen clears it, then 47",
     "one\x1b[?47halt\x1b[?1047;47l\x1b[?47h", true, screenOf({}), {0, 6}},
};

TEST(TerminalModel, SwitchesScreensAndSavesTheCursorAsModes47To1048Say)
{
    for (const AlternateCase& c : alternateCases) {
        SCOPED_TRACE(c.what);
        const TerminalModel terminal = fedWith(c.bytes);
        EXPECT_EQ(terminal.onAlternateScreen(), c.onAlternateScreen);
        EXPECT_EQ(terminal.lines(trimmed), c.screen);
        EXPECT_EQ(terminal.cursor(), c.cursor);
        EXPECT_EQ(terminal.notUnderstood(), Lines{});
    }
}

// ---- Other modes ------------------------------------------------------------------------

struct ModeCase {
    std::string bytes;
    bool cursorVisible;
    bool synchronizedOutput;
};

const ModeCase modeCases[] = {
    {"", true, false},
    {"\x1b[?25l", false, false},
    {"\x1b[?25l\x1b[?25h", true, false},
    {"\x1b[?2026h", true, true},
    {"\x1b[?2026h\x1b[?2026l", true, false},
    {"\x1b[?25l\x1b[?2026;25h", true, true},
};

TEST(TerminalModel, RecordsTheCursorShownAndSynchronizedOutput)
{
    for (const ModeCase& c : modeCases) {
        // The bytes name the case here, and `PrintToString` writes the escape characters as text,
        // so a failure message does not send them to the terminal running the test.
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        const TerminalModel terminal = fedWith("ab" + c.bytes);
        EXPECT_EQ(terminal.cursorVisible(), c.cursorVisible);
        EXPECT_EQ(terminal.synchronizedOutput(), c.synchronizedOutput);
        EXPECT_EQ(terminal.lines(trimmed), screenOf({"ab"}));
        EXPECT_EQ(terminal.notUnderstood(), Lines{});
    }
}

// ---- What the model does not know ---------------------------------------------------------

struct UnknownCase {
    const char* what;
    std::string bytes;
    Lines notUnderstood;
    std::string topRow;  // trimmed
};

// A letter after the unknown part shows that the model is back to plain text. The NUL case needs
// the `s` suffix, as a plain literal would end at the NUL, and the ESC 7 literal is in two pieces
// because the hex escape would take the 7 as another digit. In the last case the BEL is recorded
// alone, and the sequence around it still moves the cursor 3 columns.
const UnknownCase unknownCases[] = {
    {"BEL", "a\ab", {"\a"}, "ab"},
    {"NUL and DEL", "a\0\x7f"s, {"\0"s, "\x7f"}, "a"},
    {"bytes from 0x80 up, one by one", "a\xc3\xa9", {"\xc3", "\xa9"}, "a"},
    {"SGR", "\x1b[1;31mred", {"\x1b[1;31m"}, "red"},
    {"an escape sequence with an intermediate byte", "\x1b(Bx", {"\x1b(B"}, "x"},
    {"a two-byte escape sequence", "\x1b" "7x", {"\x1b" "7"}, "x"},
    {"an OSC string ended by BEL", "\x1b]0;title\ax", {"\x1b]0;title\a"}, "x"},
    {"an OSC string ended by ST", "\x1b]0;t\x1b\\x", {"\x1b]0;t\x1b\\"}, "x"},
    {"an unknown DEC mode", "\x1b[?1hx", {"\x1b[?1h"}, "x"},
    {"an unknown DEC mode beside a known one", "\x1b[?1;25lx", {"\x1b[?1;25l"}, "x"},
    {"EL with an unknown selector", "x\x1b[5K", {"\x1b[5K"}, "x"},
    {"ED with an unknown selector", "x\x1b[4J", {"\x1b[4J"}, "x"},
    {"a CSI sequence with an intermediate byte", "\x1b[2 qx", {"\x1b[2 q"}, "x"},
    {"a CSI sequence with another private marker", "\x1b[>cx", {"\x1b[>c"}, "x"},
    {"a CSI sequence with a sub-parameter", "\x1b[1:2Hx", {"\x1b[1:2H"}, "x"},
    {"a sequence cancelled by CAN", "\x1b[2\x18x", {"\x1b[2\x18"}, "x"},
    {"a sequence cut short by the next ESC", "\x1b[2\x1b[3CX", {"\x1b[2"}, "   X"},
    {"an unknown control inside a sequence, which goes on", "\x1b[\a3CX", {"\a"}, "   X"},
};

TEST(TerminalModel, RecordsEveryByteAndSequenceItDoesNotKnow)
{
    for (const UnknownCase& c : unknownCases) {
        SCOPED_TRACE(c.what);
        const TerminalModel terminal = fedWith(c.bytes);
        EXPECT_EQ(terminal.notUnderstood(), c.notUnderstood);
        EXPECT_EQ(terminal.line(0, trimmed), c.topRow);
        EXPECT_EQ(terminal.lines(trimmed), screenOf({c.topRow}));
    }
}

// ---- Feeding in pieces ------------------------------------------------------------------

TEST(TerminalModel, TakesASequenceSplitAcrossFeeds)
{
    TerminalModel terminal(rows, columns);
    // The cut falls inside the parameters: the 2 has to be kept until ";3H" arrives, when the two
    // make a CUP to row 2, column 3, and X lands at {1, 2}.
    terminal.feed("ab\x1b[2");
    EXPECT_TRUE(terminal.midSequence());
    EXPECT_EQ(terminal.lines(trimmed), screenOf({"ab"}));
    EXPECT_EQ(terminal.cursor(), (Position{0, 2}));
    terminal.feed(";3HX");
    EXPECT_FALSE(terminal.midSequence());
    EXPECT_EQ(terminal.lines(trimmed), screenOf({"ab", "  X"}));
    EXPECT_EQ(terminal.notUnderstood(), Lines{});
}

TEST(TerminalModel, EndsInTheSameStateWhereverTheBytesAreSplit)
{
    // Takes in both screens, an EL at a pending wrap, OSC strings with either ending and a byte
    // the model does not know, so that the cuts below fall around and inside these.
    const std::string stream = "one\r\ntwo\x1b[?1049h\x1b[?25l\x1b[H" + fullRow +
                               "\x1b[K\r\n\tx\x1b[J\x1b[1m\x1b]0;t\a\x1b[?1049l\x1b]2;u\x1b\\" +
                               "\x1b[2;2H\x1b[1K\xff";
    const TerminalModel whole = fedWith(stream);
    const auto sameAsWhole = [&whole](const TerminalModel& terminal) {
        EXPECT_EQ(terminal.lines(), whole.lines());
        EXPECT_EQ(terminal.normalScreenLines(), whole.normalScreenLines());
        EXPECT_EQ(terminal.scrollback(), whole.scrollback());
        EXPECT_EQ(terminal.cursor(), whole.cursor());
        EXPECT_EQ(terminal.wrapPending(), whole.wrapPending());
        EXPECT_EQ(terminal.onAlternateScreen(), whole.onAlternateScreen());
        EXPECT_EQ(terminal.cursorVisible(), whole.cursorVisible());
        EXPECT_EQ(terminal.notUnderstood(), whole.notUnderstood());
    };
    // The model is compared with itself below, so what it records for the whole stream is first
    // checked against values written out here.
    ASSERT_EQ(whole.notUnderstood(), (Lines{"\x1b[1m", "\x1b]0;t\a", "\x1b]2;u\x1b\\", "\xff"}));

    // Runs to `split == stream.size()`, so the first and the last turn feed one empty piece, which
    // must change nothing.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE("split before byte " + std::to_string(split));
        TerminalModel terminal(rows, columns);
        terminal.feed(stream.substr(0, split));
        terminal.feed(stream.substr(split));
        sameAsWhole(terminal);
    }
    TerminalModel byteByByte(rows, columns);
    for (const char byte : stream) {
        byteByByte.feed(byte);
    }
    sameAsWhole(byteByByte);
}

TEST(TerminalModel, ShowsTheScreenAfterEveryLineFeed)
{
    // The second LF stands inside a sequence, where it still moves the cursor.
    std::vector<Lines> seen;
    std::vector<Position> cursors;
    TerminalModel terminal(rows, columns);
    // The first LF leaves the cursor at {1, 0}. "two" takes it to {1, 3} and the LF inside the
    // sequence to {2, 3}; then ";1H" completes a CUP to the top left, x replaces the o of "one",
    // and the last CR LF gives {1, 0}. The callback is thus expected to run after the cursor has
    // moved.
    terminal.feedWatchingLineEnds("one\r\ntwo\x1b[1\n;1Hx\r\n", [&](const TerminalModel& shown) {
        seen.push_back(shown.lines(trimmed));
        cursors.push_back(shown.cursor());
    });
    EXPECT_EQ(seen, (std::vector<Lines>{screenOf({"one"}), screenOf({"one", "two"}),
                                        screenOf({"xne", "two"})}));
    EXPECT_EQ(cursors, (std::vector<Position>{{1, 0}, {2, 3}, {1, 0}}));
}

}  // namespace
