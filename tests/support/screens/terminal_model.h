// A small, exact model of the terminal a player's screen is: the part of an
// xterm that the program's output uses, fed the bytes the terminal receives,
// so that a test can look at the screen at any moment of a write, as a
// terminal that paints half-way through would show it.
//
// What is modelled, as xterm does it (its behaviour checked in xterm 379):
// - printable ASCII (0x20-0x7e) at the cursor, with autowrap: writing in the
//   last column leaves the cursor there with a wrap pending, and only the next
//   printable byte goes to the start of the next line (scrolling at the bottom);
// - CR, LF (down a row, keeping the column; at the bottom the screen scrolls),
//   BS, and HT to the next multiple of 8, which writes nothing: the cells it
//   passes keep what they held;
// - CSI H and f (CUP, HVP), A B C D (cursor moves, clamped to the screen),
//   K (EL 0, 1, 2), J (ED 0, 1, 2, and 3, which erases the scrollback only);
// - DEC private modes set and reset (CSI ? Pm h / l): 1049, 47, 1047 and 1048
//   (the alternate screen and the saved cursor), 25 (cursor shown), and 2026
//   (synchronized output), which is only recorded: the screen shows what a
//   terminal without it shows, byte by byte.
// Everything else (other control bytes, other sequences, bytes from 0x80 up)
// changes nothing and is recorded as not understood, so that a test can tell
// that a stream held nothing the model does not know.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace giravo_test {

// A place on the screen, counted from 0 (the sequences count from 1).
struct Position {
    int row = 0;
    int column = 0;
    friend bool operator==(const Position&, const Position&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Position& position);
};

class TerminalModel {
public:
    // Whether the blanks at the end of a row are kept, each row then being
    // exactly as wide as the screen, or trimmed away.
    enum class Blanks { kept, trimmed };

    // A screen of `rows` rows of `columns` cells, all blank, the cursor at the
    // top left and shown, on the normal screen with no scrollback.
    TerminalModel(int rows, int columns);

    // Bytes as the terminal receives them. A sequence may be split anywhere
    // across calls: it takes effect when its last byte arrives.
    void feed(char byte);
    void feed(std::string_view bytes);
    // The same, calling `atLineEnd` after every LF byte has taken effect.
    void feedWatchingLineEnds(std::string_view bytes,
                              const std::function<void(const TerminalModel&)>& atLineEnd);

    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // The screen shown, top row first.
    std::vector<std::string> lines(Blanks blanks = Blanks::kept) const;
    std::string line(int row, Blanks blanks = Blanks::kept) const;
    // The normal screen, also while the alternate one is shown.
    std::vector<std::string> normalScreenLines(Blanks blanks = Blanks::kept) const;
    // The rows scrolled off the top of the normal screen, oldest first, all of
    // them: unlike a terminal's, it has no limit.
    std::vector<std::string> scrollback(Blanks blanks = Blanks::kept) const;

    Position cursor() const { return cursor_.position; }
    // The cursor is in the last column, and the next printable byte goes to
    // the start of the next line.
    bool wrapPending() const { return cursor_.wrapPending; }
    bool onAlternateScreen() const { return alternateShown_; }
    bool cursorVisible() const { return cursorVisible_; }
    bool synchronizedOutput() const { return synchronizedOutput_; }

    // Each byte or sequence the model does not know, with all its bytes, in
    // the order received.
    const std::vector<std::string>& notUnderstood() const { return notUnderstood_; }
    // A sequence has begun and has not ended yet.
    bool midSequence() const { return state_ != State::ground; }

private:
    struct Cursor {
        Position position;
        bool wrapPending = false;
    };
    struct Screen {
        std::vector<std::string> rows;
        Cursor saved;  // by DECSC's part in modes 1048 and 1049; each screen has its own
    };
    enum class State { ground, escape, escapeIntermediate, csi, string, stringEscape };

    // The parser, after Paul Williams' state machine of the DEC terminals.
    void fromGround(char byte);
    void inSequence(char byte);
    void inString(char byte);
    void control(char byte);
    void endSequence(bool understood);
    void dispatchCsi();
    bool setPrivateMode(int mode, bool set);

    // What the bytes do to the screen.
    void print(char byte);
    void lineFeed();
    void moveTo(int row, int column);
    void erase(int row, int fromColumn, int toColumn);  // columns [from, to)
    void eraseRows(int fromRow, int toRow);             // rows [from, to)
    char& cell(int row, int column);
    Screen& shown() { return alternateShown_ ? alternate_ : normal_; }
    const Screen& shown() const { return alternateShown_ ? alternate_ : normal_; }

    int rows_;
    int columns_;
    Screen normal_;
    Screen alternate_;
    bool alternateShown_ = false;  // a flag, not a pointer, so that a copy is whole
    std::vector<std::string> scrollback_;
    Cursor cursor_;  // one for both screens, as in xterm
    bool cursorVisible_ = true;
    bool synchronizedOutput_ = false;

    State state_ = State::ground;
    std::string sequence_;  // the bytes of the sequence being read, from its ESC
    std::vector<std::string> notUnderstood_;
};

}  // namespace giravo_test
