#include "support/screens/terminal_model.h"

#include <algorithm>
#include <cstddef>

namespace giravo_test {

namespace {

constexpr char escape = '\x1b';
constexpr char bell = '\x07';
// Either of these cancels a sequence half-way.
constexpr char cancel = '\x18';
constexpr char substitute = '\x1a';
constexpr int tabWidth = 8;
// Parameters past this are all the same to a screen of any size, and a
// long run of digits must not overflow.
constexpr int largestParameter = 99999;

std::vector<std::string> withBlanks(std::vector<std::string> rows, TerminalModel::Blanks blanks)
{
    if (blanks == TerminalModel::Blanks::trimmed) {
        for (std::string& row : rows) {
            row.erase(row.find_last_not_of(' ') + 1);
        }
    }
    return rows;
}

// "12;;3" as {12, -1, 3}, -1 standing for a parameter left out; nothing if
// anything but digits and ';' is there.
bool parseParameters(std::string_view text, std::vector<int>& parameters)
{
    parameters.assign(1, -1);
    for (const char c : text) {
        if (c == ';') {
            parameters.push_back(-1);
        } else if (c >= '0' && c <= '9') {
            int& value = parameters.back();
            value = std::min(largestParameter, std::max(value, 0) * 10 + (c - '0'));
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Position& position)
{
    return out << "(row " << position.row << ", column " << position.column << ")";
}

TerminalModel::TerminalModel(int rows, int columns) : rows_(rows), columns_(columns)
{
    const std::vector<std::string> blank(static_cast<std::size_t>(rows),
                                         std::string(static_cast<std::size_t>(columns), ' '));
    normal_.rows = blank;
    alternate_.rows = blank;
}

void TerminalModel::feed(std::string_view bytes)
{
    for (const char byte : bytes) {
        feed(byte);
    }
}

void TerminalModel::feedWatchingLineEnds(
    std::string_view bytes, const std::function<void(const TerminalModel&)>& atLineEnd)
{
    for (const char byte : bytes) {
        feed(byte);
        if (byte == '\n') {
            atLineEnd(*this);
        }
    }
}

std::vector<std::string> TerminalModel::lines(Blanks blanks) const
{
    return withBlanks(shown().rows, blanks);
}

std::string TerminalModel::line(int row, Blanks blanks) const
{
    return withBlanks({shown().rows.at(static_cast<std::size_t>(row))}, blanks).front();
}

std::vector<std::string> TerminalModel::normalScreenLines(Blanks blanks) const
{
    return withBlanks(normal_.rows, blanks);
}

std::vector<std::string> TerminalModel::scrollback(Blanks blanks) const
{
    return withBlanks(scrollback_, blanks);
}

// ---- Reading the bytes ------------------------------------------------------------------

void TerminalModel::feed(char byte)
{
    switch (state_) {
    case State::ground:
        fromGround(byte);
        break;
    case State::escape:
    case State::escapeIntermediate:
    case State::csi:
        inSequence(byte);
        break;
    case State::string:
    case State::stringEscape:
        inString(byte);
        break;
    }
}

void TerminalModel::fromGround(char byte)
{
    const auto code = static_cast<unsigned char>(byte);
    if (byte == escape) {
        sequence_.assign(1, byte);
        state_ = State::escape;
    } else if (code >= 0x20 && code <= 0x7e) {
        print(byte);
    } else if (code < 0x20 || code == 0x7f) {
        control(byte);
    } else {
        // No character set is modelled: a byte from 0x80 up is not a cell.
        notUnderstood_.emplace_back(1, byte);
    }
}

// Within ESC and CSI sequences, as in the DEC terminals and xterm: a control
// byte is carried out where it stands and the sequence goes on around it,
// except that ESC starts a new sequence and CAN or SUB cancels this one.
void TerminalModel::inSequence(char byte)
{
    const auto code = static_cast<unsigned char>(byte);
    if (byte == escape) {
        endSequence(false);
        fromGround(byte);
        return;
    }
    if (byte == cancel || byte == substitute || code >= 0x7f) {
        sequence_ += byte;
        endSequence(false);
        return;
    }
    if (code < 0x20) {
        control(byte);
        return;
    }
    sequence_ += byte;
    switch (state_) {
    case State::escape:
        if (byte == '[') {
            state_ = State::csi;
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
            state_ = State::string;  // OSC, DCS, SOS, PM, APC: text up to ST or BEL
        } else if (code <= 0x2f) {
            state_ = State::escapeIntermediate;
        } else {
            endSequence(false);
        }
        break;
    case State::escapeIntermediate:
        if (code > 0x2f) {
            endSequence(false);
        }
        break;
    default:  // State::csi: parameters and intermediates up to a final byte
        if (code >= 0x40) {
            dispatchCsi();
        }
        break;
    }
}

// The strings end with ST (ESC \) or BEL. An ESC followed by anything else
// ends the string and starts a new sequence.
void TerminalModel::inString(char byte)
{
    if (state_ == State::stringEscape && byte != '\\') {
        sequence_.pop_back();
        endSequence(false);
        fromGround(escape);
        feed(byte);
        return;
    }
    sequence_ += byte;
    if (byte == escape) {
        state_ = State::stringEscape;
    } else if (state_ == State::stringEscape || byte == bell || byte == cancel ||
               byte == substitute) {
        endSequence(false);
    }
}

void TerminalModel::endSequence(bool understood)
{
    if (!understood) {
        notUnderstood_.push_back(sequence_);
    }
    sequence_.clear();
    state_ = State::ground;
}

void TerminalModel::dispatchCsi()
{
    std::string_view body(sequence_);
    body.remove_prefix(2);  // ESC [
    const char final = body.back();
    body.remove_suffix(1);
    const bool decPrivate = !body.empty() && body.front() == '?';
    if (decPrivate) {
        body.remove_prefix(1);
    }
    std::vector<int> parameters;
    if (!parseParameters(body, parameters)) {
        endSequence(false);
        return;
    }
    // A count left out, or 0, is 1; a selector left out is 0.
    const auto count = [&](std::size_t index) {
        return index < parameters.size() ? std::max(parameters[index], 1) : 1;
    };
    const int selector = std::max(parameters.front(), 0);
    const Position at = cursor_.position;

    bool understood = true;
    if (decPrivate) {
        if (final == 'h' || final == 'l') {
            for (const int mode : parameters) {
                understood = setPrivateMode(mode, final == 'h') && understood;
            }
        } else {
            understood = false;
        }
    } else if (final == 'H' || final == 'f') {
        moveTo(count(0) - 1, count(1) - 1);
    } else if (final == 'A') {
        moveTo(at.row - count(0), at.column);
    } else if (final == 'B') {
        moveTo(at.row + count(0), at.column);
    } else if (final == 'C') {
        moveTo(at.row, at.column + count(0));
    } else if (final == 'D') {
        moveTo(at.row, at.column - count(0));
    } else if (final == 'K' && selector <= 2) {
        erase(at.row, selector == 0 ? at.column : 0, selector == 1 ? at.column + 1 : columns_);
        cursor_.wrapPending = false;
    } else if (final == 'J' && selector <= 2) {
        if (selector == 0) {
            erase(at.row, at.column, columns_);
            eraseRows(at.row + 1, rows_);
        } else if (selector == 1) {
            eraseRows(0, at.row);
            erase(at.row, 0, at.column + 1);
        } else {
            // xterm leaves the scrollback as it is; tmux first scrolls the
            // screen into it (its option scroll-on-clear).
            eraseRows(0, rows_);
        }
        cursor_.wrapPending = false;
    } else if (final == 'J' && selector == 3) {
        // The scrollback only: the screen, the cursor and a pending wrap stay.
        // Erased whichever screen is shown, so a test sees the erase however
        // it was sent.
        scrollback_.clear();
    } else {
        understood = false;
    }
    endSequence(understood);
}

// xterm keeps one cursor for both screens: switching alone leaves it where it
// is, and a pending wrap with it. Clearing a screen ends a pending wrap, as
// ED does.
bool TerminalModel::setPrivateMode(int mode, bool set)
{
    switch (mode) {
    case 25:
        cursorVisible_ = set;
        return true;
    case 2026:
        synchronizedOutput_ = set;
        return true;
    case 47:
        alternateShown_ = set;
        return true;
    case 1047:
        // Set: show the alternate screen as it was left. Reset: clear it if it
        // is shown, then show the normal screen.
        if (!set && onAlternateScreen()) {
            eraseRows(0, rows_);
            cursor_.wrapPending = false;
        }
        alternateShown_ = set;
        return true;
    case 1048:
        // Save or restore the cursor, its pending wrap with it, as DECSC and
        // DECRC do.
        if (set) {
            shown().saved = cursor_;
        } else {
            cursor_ = shown().saved;
        }
        return true;
    case 1049:
        // 1048 and 1047 together: save the cursor, then show the alternate
        // screen cleared; show the normal screen, then restore the cursor.
        if (set) {
            shown().saved = cursor_;
            alternateShown_ = true;
            eraseRows(0, rows_);
            cursor_.wrapPending = false;
        } else {
            alternateShown_ = false;
            cursor_ = shown().saved;
        }
        return true;
    default:
        return false;
    }
}

// ---- What the bytes do ------------------------------------------------------------------

void TerminalModel::control(char byte)
{
    Position& at = cursor_.position;
    switch (byte) {
    case '\r':
        at.column = 0;
        cursor_.wrapPending = false;
        break;
    case '\n':
        lineFeed();
        break;
    case '\b':
        // From a pending wrap too, the cursor moves left of the last column.
        at.column = std::max(at.column - 1, 0);
        cursor_.wrapPending = false;
        break;
    case '\t':
        // A move only: the cells passed keep what they hold, and a pending
        // wrap stays pending.
        at.column = std::min((at.column / tabWidth + 1) * tabWidth, columns_ - 1);
        break;
    default:
        notUnderstood_.emplace_back(1, byte);
        break;
    }
}

void TerminalModel::print(char byte)
{
    Position& at = cursor_.position;
    if (cursor_.wrapPending) {
        at.column = 0;
        lineFeed();
    }
    cell(at.row, at.column) = byte;
    if (at.column == columns_ - 1) {
        cursor_.wrapPending = true;
    } else {
        ++at.column;
    }
}

// Down a row in the same column; at the bottom the screen scrolls instead.
// The row that goes off the top is kept in the scrollback from the normal
// screen only: the alternate screen has none.
void TerminalModel::lineFeed()
{
    Position& at = cursor_.position;
    if (at.row + 1 < rows_) {
        ++at.row;
    } else {
        std::vector<std::string>& screen = shown().rows;
        if (!onAlternateScreen()) {
            scrollback_.push_back(screen.front());
        }
        screen.erase(screen.begin());
        screen.emplace_back(static_cast<std::size_t>(columns_), ' ');
    }
    cursor_.wrapPending = false;
}

void TerminalModel::moveTo(int row, int column)
{
    cursor_.position = {std::clamp(row, 0, rows_ - 1), std::clamp(column, 0, columns_ - 1)};
    cursor_.wrapPending = false;
}

void TerminalModel::erase(int row, int fromColumn, int toColumn)
{
    for (int column = fromColumn; column < toColumn; ++column) {
        cell(row, column) = ' ';
    }
}

void TerminalModel::eraseRows(int fromRow, int toRow)
{
    for (int row = fromRow; row < toRow; ++row) {
        erase(row, 0, columns_);
    }
}

char& TerminalModel::cell(int row, int column)
{
    return shown().rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(column));
}

}  // namespace giravo_test
