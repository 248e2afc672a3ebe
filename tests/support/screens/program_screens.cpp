// What the real program shows a player, and how the program tests follow it.
#include "support/screens/program_screens.h"

#include <fstream>
#include <iomanip>
#include <sstream>

namespace giravo_test {

::testing::AssertionResult oneWritePerRedraw(const Written& before, const Written& after,
                                             std::size_t boardSize, std::size_t lastBytes)
{
    const long long calls = after.calls - before.calls;
    const long long bytes = after.bytes - before.bytes;
    const auto board = static_cast<long long>(boardSize);
    // Kept signed: when fewer bytes were written than the last screen alone takes, this falls
    // below zero and is refused, where an unsigned value would wrap.
    const long long rest = bytes - static_cast<long long>(lastBytes);
    // Without the last screen, the bytes must be whole boards, with one write for each and one
    // more for the last screen. With boards of 400 bytes and a last screen of 500, 1700 bytes
    // leave 1200, three boards, so exactly 4 writes pass. boardSize must not be 0, since it
    // divides.
    if (calls < 1 || rest < 0 || rest % board != 0 || calls != rest / board + 1) {
        return ::testing::AssertionFailure()
               << calls << " writes of " << bytes << " bytes in all, where each redraw of "
               << boardSize << " bytes, and the last of " << lastBytes << ", takes one";
    }
    return ::testing::AssertionSuccess() << calls << " writes, one per redraw";
}

::testing::AssertionResult lineEndsAsAlways(std::string_view received)
{
    return lineEndsAre(received, "\r\n");
}

::testing::AssertionResult lineEndsAre(std::string_view received, std::string_view lineEnd)
{
    for (std::size_t at = 0; at < received.size(); ++at) {
        if (received[at] != '\n' && received[at] != '\r') {
            continue;
        }
        // With "\r\n" the scan stops at the "\r" and steps over both bytes, so a "\n" it stops at
        // has no "\r" before it and fails. With "\n" alone, any "\r" fails.
        if (received.substr(at).starts_with(lineEnd)) {
            at += lineEnd.size() - 1;
            continue;
        }
        const std::size_t from = at < 40 ? 0 : at - 40;
        return ::testing::AssertionFailure()
               << "byte " << at << " of what the terminal received is a "
               << (received[at] == '\n' ? "line end" : "\\r") << " that is no part of a "
               << (lineEnd == "\r\n" ? "\\r\\n" : "\\n")
               << ": ..." << visible(received.substr(from, at + 10 - from)) << "...";
    }
    return ::testing::AssertionSuccess();
}

std::string_view lineEndUnder(const TerminalSettings& settings)
{
    // ONLCR has an effect only while OPOST is on, so both are needed for "\r\n".
    return settings.hasOutput(OPOST) && settings.hasOutput(ONLCR) ? "\r\n" : "\n";
}

std::string tooSmallMessageReceived(int columns, int rows)
{
    return std::string(redrawStarts) + std::string(hiddenCursorClear) +
           withCarriageReturns(tooSmallScreen(columns, rows)) + std::string(redrawEnds);
}

bool isTooSmallScreen(std::string_view frame)
{
    // The sizes passed here do not matter: the text is cut at its line break, which leaves
    // "\nNeeds: 63x23". A message for any window size therefore matches, and so does one whose
    // line break came as "\r\n", because the "\r" falls in the part that is not compared.
    const std::string needed = tooSmallScreen(0, 0).substr(tooSmallScreen(0, 0).find('\n'));
    return frame.starts_with(tooSmallFirstWords) && frame.ends_with(needed);
}

std::size_t boardsIn(std::string_view text)
{
    std::size_t boards = 0;
    // The only "\n" in the help line is its first character, so two matches cannot overlap. A
    // board cut off within its help line is not counted.
    for (std::size_t at = text.find(helpLine); at != text.npos; at = text.find(helpLine, at + 1)) {
        ++boards;
    }
    return boards;
}

std::string repeated(std::string_view text, int times)
{
    // Doubled until nearly whole, then topped up: made a byte at a time, a
    // mebibyte input took longer than many a test.
    const std::size_t size = text.size() * static_cast<std::size_t>(std::max(times, 0));
    std::string result;
    result.reserve(size);
    result.append(text.substr(0, size));
    // "ab" five times needs 10 bytes: 2 grow to 4, then 8, and the last 2 come from the front.
    // Each length reached is a whole number of copies, so the front always continues the pattern.
    // An empty result must skip the loop, since doubling it would never end.
    while (!result.empty() && result.size() * 2 <= size) {
        result.append(result);
    }
    result.append(result, 0, size - result.size());
    return result;
}

std::string visible(std::string_view text)
{
    std::ostringstream out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n' || (byte >= 0x20 && byte < 0x7f)) {
            out << c;
        } else {
            // The width holds for one output only and is set again for each byte, while hex stays
            // on until std::dec. A bare unsigned char would be printed as a character, hence
            // unsigned. ESC becomes \x1b.
            out << "\\x" << std::hex << std::setw(2) << std::setfill('0') << unsigned{byte}
                << std::dec;
        }
    }
    return out.str();
}

::testing::AssertionResult runsWithTheLibrary(pid_t pid, std::string_view library)
{
    // Linux lists a process's mapped files here. If the file cannot be opened, as for a process
    // that is gone, no line is read and the answer is the failure below.
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(library) != std::string::npos) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure() << "process " << pid << " has not loaded " << library;
}

// ---- The pieces ---------------------------------------------------------------------------

namespace {

// "0100/0100/0100/0100": the four rows of a 4 x 4 box, top row first.
Box boxOf(std::string_view rows)
{
    Box box{};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t j = 0; j < 4; ++j) {
            // Each row takes five characters, four digits and a slash, so row 2 starts at index
            // 10. The text must have all 19 characters.
            box[i][j] = rows[i * 5 + j] == '1' ? 1 : 0;
        }
    }
    return box;
}

// The position in this list is the shape number that dealt() takes and dealtShapeIn() returns.
const std::array<Box, 7> shapes = {
    boxOf("0100/0100/0100/0100"),  // bar
    boxOf("0000/0110/0100/0100"),  // J
    boxOf("0010/0110/0100/0000"),  // Z
    boxOf("0100/0110/0010/0000"),  // S
    boxOf("0000/0100/1110/0000"),  // T
    boxOf("0000/0110/0110/0000"),  // square
    boxOf("0000/0110/0010/0010"),  // L
};

std::set<Cell> together(std::set<Cell> a, const std::set<Cell>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

} // namespace

// Reading order, top row first and left to right within it; showsTopOut() depends on it.
std::vector<Cell> Piece::cellsInOrder() const
{
    std::vector<Cell> cells;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            if (box[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] != 0) {
                cells.emplace_back(row + i, column + j);
            }
        }
    }
    return cells;
}

std::set<Cell> Piece::cells() const
{
    const std::vector<Cell> inOrder = cellsInOrder();
    return {inOrder.begin(), inOrder.end()};
}

Piece dealt(std::size_t shape)
{
    return {shapes[shape], 4, 0};
}

// Moves without checking walls, floor or pile; callers ask fits() about the result.
Piece moved(const Piece& piece, Move move)
{
    Piece result = piece;
    switch (move) {
    case Move::left:
        --result.column;
        break;
    case Move::right:
        ++result.column;
        break;
    case Move::down:
        ++result.row;
        break;
    case Move::turn:
        // The cell at (r, c) goes to (c, 3 - r), so the upright bar in column 1 comes to lie in
        // row 1. It reads from the untouched original, since turning in place would overwrite
        // cells still to be read.
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = 0; j < 4; ++j) {
                result.box[i][j] = piece.box[3 - j][i];
            }
        }
        break;
    }
    return result;
}

bool fits(const Piece& piece, const std::set<Cell>& pile)
{
    for (const Cell& cell : piece.cells()) {
        // Columns 0 and 11 are the walls and row 20 is the floor, which leaves rows 0 to 19 and
        // columns 1 to 10.
        if (cell.first < 0 || cell.first > 19 || cell.second < 1 || cell.second > 10 ||
            pile.count(cell) != 0) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> dealtShapeIn(const std::set<Cell>& blocks, const std::set<Cell>& pile)
{
    for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
        const Piece piece = dealt(shape);
        // Without fits(), a piece partly hidden in the pile could match, as the union does not
        // show an overlap. With it, the blocks outside the pile are the piece itself, so at most
        // one shape matches.
        if (fits(piece, pile) && blocks == together(pile, piece.cells())) {
            return shape;
        }
    }
    return std::nullopt;
}

namespace {

// The board of a top-out: a new piece that overlaps the pile is drawn cell by
// cell in reading order up to the first overlapping cell, and no further.
bool showsTopOut(const std::set<Cell>& blocks, const std::set<Cell>& pile)
{
    for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
        std::set<Cell> drawn = pile;
        bool overlapped = false;
        for (const Cell& cell : dealt(shape).cellsInOrder()) {
            // The overlapping cell is already in the pile, so inserting it changes nothing. If the
            // very first cell overlaps, the expected board is the pile alone.
            overlapped = pile.count(cell) != 0;
            drawn.insert(cell);
            if (overlapped) {
                break;
            }
        }
        if (overlapped && blocks == drawn) {
            return true;
        }
    }
    return false;
}

} // namespace

// ---- Whole games ------------------------------------------------------------------------------

::testing::AssertionResult playedByGravityAlone(const std::vector<Board>& boards)
{
    if (boards.empty()) {
        return ::testing::AssertionFailure() << "no board was drawn";
    }
    std::set<Cell> pile;
    const std::optional<std::size_t> first = dealtShapeIn(boards.front().blocks(), pile);
    if (!first) {
        return ::testing::AssertionFailure()
               << "the first board does not show one piece dealt at the top:\n"
               << boards.front().picture();
    }
    Piece piece = dealt(*first);
    for (std::size_t k = 1; k < boards.size(); ++k) {
        const std::set<Cell> blocks = boards[k].blocks();
        const bool last = k + 1 == boards.size();
        // Each board must be one step after the one before. A bar dealt in rows 0 to 3 reaches
        // rows 16 to 19 on board 16, and board 17 must show it locked with a new piece at the top.
        const Piece fallen = moved(piece, Move::down);
        if (fits(fallen, pile)) {
            if (blocks != together(pile, fallen.cells())) {
                return ::testing::AssertionFailure()
                       << "board " << k << " should show the piece one row lower:\n"
                       << boards[k].picture();
            }
            if (last) {
                return ::testing::AssertionFailure()
                       << "the game ended on board " << k << " while its piece could still fall";
            }
            piece = fallen;
            continue;
        }
        // The pile only grows here. Pieces that fall straight from the same start cover at most
        // three columns, so no row can fill.
        pile = together(pile, piece.cells());
        if (last) {
            if (!showsTopOut(blocks, pile)) {
                return ::testing::AssertionFailure()
                       << "the last board should show a new piece overlapping the pile:\n"
                       << boards[k].picture();
            }
            return ::testing::AssertionSuccess();
        }
        const std::optional<std::size_t> next = dealtShapeIn(blocks, pile);
        if (!next) {
            return ::testing::AssertionFailure()
                   << "board " << k
                   << " should show the landed piece locked and a new one dealt at the top:\n"
                   << boards[k].picture();
        }
        piece = dealt(*next);
    }
    // Reached only with a single board, since the last pass of the loop always returns.
    return ::testing::AssertionFailure() << "the game ended on its first board";
}

::testing::AssertionResult boardsOf(const std::vector<std::string>& frames,
                                    std::vector<Board>& boards)
{
    if (frames.size() < 3) {
        return ::testing::AssertionFailure() << "only " << frames.size() << " screens were drawn";
    }
    // The first and last screens are left out unchecked. Boards are added to what the caller's
    // vector holds, and those before a bad screen stay in it.
    for (std::size_t k = 1; k + 1 < frames.size(); ++k) {
        const std::optional<Board> board = boardIn(frames[k]);
        if (!board || !board->walledAndFloored()) {
            return ::testing::AssertionFailure()
                   << "screen " << k << " is not a walled board with the help line:\n"
                   << visible(frames[k]);
        }
        boards.push_back(*board);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult everyScreenWhole(const std::vector<std::string>& frames)
{
    for (std::size_t k = 1; k < frames.size(); ++k) {
        const std::optional<Board> board = boardIn(frames[k]);
        const bool last = k + 1 == frames.size();
        // The game-over screen is accepted only in last place, but a board may be last too, so
        // output that stops during play passes. The first screen is not looked at.
        if (!(board && board->walledAndFloored()) && !(last && frames[k] == gameOverScreen)) {
            return ::testing::AssertionFailure()
                   << "screen " << k << " is not whole:\n" << visible(frames[k]);
        }
    }
    return ::testing::AssertionSuccess();
}

// GoogleTest calls PrintTo to show a test parameter, so failures name the case instead of printing
// its contents.
void PrintTo(const MenuCase& c, std::ostream* out)
{
    *out << c.name;
}

void PrintTo(const GameEnd& c, std::ostream* out)
{
    *out << c.name;
}

void PrintTo(const MenuInTerminal& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace giravo_test
