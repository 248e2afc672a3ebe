/*
 * Replays received bytes through a terminal model and checks what the screen shows, both while a
 * board is being drawn and once it is done. everyBoardDrawnInPlace cuts the stream into boards and
 * feeds one model throughout, so each board is judged against the screen left by everything before
 * it. halfDrawnFault judges the states at line ends, and showsBoardAlone the finished screen. The
 * checks report the first fault they find, mostly with a picture of the screen.
 */
#include "support/screens/rendered_screens.h"

#include <algorithm>
#include <sstream>

#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/screens/frames.h"
#include "support/screens/program_screens.h"

namespace giravo_test {

namespace {

// What a terminal shows of `text`, one row with no line end: each tab moves
// on to the next stop, every 8 columns, past cells left blank.
std::string withTabsExpanded(std::string_view text)
{
    constexpr std::size_t tabStops = 8;
    std::string shown;
    for (const char c : text) {
        if (c == '\t') {
            // With 3 columns shown, 8 - 3 % 8 adds 5 blanks; with 8 shown it adds a full 8, since
            // a tab on a stop moves to the next one.
            shown.append(tabStops - shown.size() % tabStops, ' ');
        } else {
            shown += c;
        }
    }
    return shown;
}

} // namespace

// Built during start-up, so an initialiser in another source file must not count on it being
// ready.
const std::string helpLineShown = withTabsExpanded(helpText);

namespace {

bool blank(std::string_view text)
{
    // Empty text counts as blank too, so a screen exactly as wide as the well passes as having
    // nothing beside it.
    return text.find_first_not_of(' ') == std::string_view::npos;
}

std::string quoted(const std::string& row)
{
    // For a row of blanks alone, find_last_not_of gives npos, and npos + 1 wraps to 0, so the row
    // is quoted as "".
    return "\"" + row.substr(0, row.find_last_not_of(' ') + 1) + "\"";
}

// What is wrong with `now`, a screen caught at line end `lineEnd` (from 1) of
// a board drawn over `before` that ends as `after`; empty when nothing is.
// Down to the line end, the well's rows are the new board's, and below it
// they are as before. The rows under the well may be erased before they are
// written: each is the old row, the new one, or blank.
std::string halfDrawnFault(const TerminalModel& before, const TerminalModel& now,
                           const TerminalModel& after, int lineEnd)
{
    // 21 rows, each ended, then the empty row; the help line has none.
    if (lineEnd > boardRows + 1) {
        return "a board has only " + std::to_string(boardRows + 1) + " line ends";
    }
    for (int row = 0; row < now.rows(); ++row) {
        const std::string shown = now.line(row);
        if (row < boardRows) {
            // Rows count from 0 and line ends from 1: at line end 3, rows 0 to 2 must be new and
            // row 3 onwards still old.
            const bool drawn = row < lineEnd;
            const std::string wanted = drawn ? after.line(row) : before.line(row);
            if (shown != wanted) {
                return "row " + std::to_string(row) + " shows " + quoted(shown) + " where the " +
                       (drawn ? "new" : "old") + " row " + quoted(wanted) + " should be";
            }
        } else if (shown != before.line(row) && shown != after.line(row) && !blank(shown)) {
            return "row " + std::to_string(row) + " shows " + quoted(shown) +
                   ", neither the old row " + quoted(before.line(row)) + " nor the new " +
                   quoted(after.line(row));
        }
    }
    return "";
}

} // namespace

TerminalModel shownAfter(std::string_view received)
{
    return shownAt(startingRows, startingColumns, received);
}

TerminalModel shownAt(int rows, int columns, std::string_view received)
{
    TerminalModel screen(rows, columns);
    screen.feed(received);
    return screen;
}

std::string pictureOf(const TerminalModel& screen)
{
    std::ostringstream picture;
    const std::vector<std::string> rows = screen.lines(TerminalModel::Blanks::trimmed);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        picture << (row < 10 ? " " : "") << row << " |" << rows[row] << "\n";
    }
    picture << (screen.onAlternateScreen() ? "alternate" : "normal") << " screen, cursor at "
            << screen.cursor() << (screen.cursorVisible() ? ", shown" : ", hidden");
    return picture.str();
}

std::optional<Board> wellShown(const TerminalModel& screen)
{
    Board board;
    for (int row = 0; row < boardRows; ++row) {
        // The screen needs at least boardRows rows and boardColumns columns: the model's at() and
        // the substr below throw on a smaller one.
        const std::string line = screen.line(row);
        const std::string cells = line.substr(0, boardColumns);
        if (cells.find_first_not_of(boardCharacters) != std::string::npos || !blank(line.substr(boardColumns))) {
            return std::nullopt;
        }
        board.rows.push_back(cells);
    }
    if (!board.walledAndFloored()) {
        return std::nullopt;
    }
    return board;
}

::testing::AssertionResult showsBoardAlone(const TerminalModel& screen, const Board& board)
{
    // The tests below run in order and stop at the first fault; `well` is read only after the
    // branch that rules out an empty one. The screen must be at least as wide as helpLineShown,
    // because the padding of the help line is an unsigned subtraction.
    const std::optional<Board> well = wellShown(screen);
    std::string fault;
    if (!screen.onAlternateScreen()) {
        fault = "the board is on the normal screen";
    } else if (screen.cursorVisible()) {
        fault = "the cursor is shown over the board";
    } else if (!well) {
        fault = "the well is not whole, or something is beside it";
    } else if (well->rows != board.rows) {
        fault = "the well is not the board drawn:\n" + board.picture();
    } else if (!blank(screen.line(boardRows))) {
        fault = "the row below the well is not empty";
    } else if (screen.line(boardRows + 1) !=
               helpLineShown + std::string(screen.columns() - helpLineShown.size(), ' ')) {
        fault = "the help line is not alone on its row";
    } else {
        for (int row = boardRows + 2; row < screen.rows(); ++row) {
            if (!blank(screen.line(row))) {
                fault = "row " + std::to_string(row) + ", below the help line, is not blank";
                break;
            }
        }
    }
    if (!fault.empty()) {
        return ::testing::AssertionFailure() << fault << "; the screen shows:\n"
                                             << pictureOf(screen);
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult everyBoardDrawnInPlace(std::string_view received, TerminalModel& screen)
{
    std::size_t boards = 0;
    std::size_t from = 0;
    for (;;) {
        const std::size_t start = received.find(boardStart, from);
        if (start == std::string_view::npos) {
            // No board is left, but the tail still counts: feeding it leaves the caller's screen
            // as the player would finally see it.
            screen.feed(received.substr(from));
            return ::testing::AssertionSuccess();
        }
        // Whatever came between two boards goes in first, so that `before` below is the screen
        // exactly as this drawing found it.
        screen.feed(received.substr(from, start - from));
        // A board ends with its redraw, or where the last one gives way to
        // the game-over screen.
        const std::size_t end =
            std::min(received.find(redrawEnds, start), received.find(terminalClear, start));
        // With no end found the drawing runs to the end of what was received; npos is passed as it
        // is, since npos - start would be a meaningless length.
        const std::string_view drawing =
            received.substr(start, end == std::string_view::npos ? end : end - start);
        ++boards;
        const std::vector<std::string> frames =
            framesOf(asOnAFile(withoutCarriageReturns(drawing)));
        const std::optional<Board> board =
            frames.size() == 1 ? boardIn(frames.front()) : std::nullopt;
        if (!board) {
            return ::testing::AssertionFailure()
                   << "board " << boards << " is not one whole board: " << visible(drawing);
        }

        // Both copies are taken before `screen` moves on. `after` gets the whole drawing at once
        // and so supplies the new rows that the half-drawn screens are compared with.
        const TerminalModel before = screen;
        TerminalModel after = screen;
        after.feed(drawing);
        // Over a title or a message, the rows not yet drawn still hold that text, so a whole well
        // can be asked for at each line end only when one was there before.
        const bool overAWell = wellShown(before).has_value();
        int lineEnd = 0;
        std::string fault;
        screen.feedWatchingLineEnds(drawing, [&](const TerminalModel& now) {
            ++lineEnd;
            // The feed cannot be stopped from in here, so later line ends are skipped to keep the
            // first fault and its picture.
            if (!fault.empty()) {
                return;
            }
            fault = halfDrawnFault(before, now, after, lineEnd);
            if (fault.empty() && overAWell && !wellShown(now)) {
                fault = "the well is not whole";
            }
            if (!fault.empty()) {
                fault = "at line end " + std::to_string(lineEnd) + ", " + fault +
                        "; the screen shows:\n" + pictureOf(now);
            }
        });
        if (!fault.empty()) {
            return ::testing::AssertionFailure() << "board " << boards << " " << fault;
        }
        if (const ::testing::AssertionResult alone = showsBoardAlone(screen, *board); !alone) {
            return ::testing::AssertionFailure() << "once board " << boards << " is drawn, "
                                                 << alone.message();
        }
        // The drawing took in everything received, so there is nothing left to search or feed.
        if (end == std::string_view::npos) {
            return ::testing::AssertionSuccess();
        }
        // The search resumes at the end mark, not past it, so the mark or the terminal's clear is
        // fed to the screen with the next stretch.
        from = end;
    }
}

::testing::AssertionResult showsTheShellsScreen(const TerminalModel& screen,
                                                const std::vector<std::string>& lines)
{
    std::vector<std::string> wanted = lines;
    // Pads with empty strings, which is how trimmed blank rows read: 3 lines on a 24-row screen
    // gain 21, and any text further down then counts as a difference.
    wanted.resize(static_cast<std::size_t>(screen.rows()));
    // Rows count from 0, so after 3 lines, on rows 0 to 2, the cursor belongs at row 3, column 0.
    const Position below{static_cast<int>(lines.size()), 0};
    std::string fault;
    // Asked first because lines() reads whichever screen is shown: on the alternate one, the
    // comparison below would be with the game's rows.
    if (screen.onAlternateScreen()) {
        fault = "the game's screen is still shown";
    } else if (!screen.cursorVisible()) {
        fault = "the cursor is hidden";
    } else if (screen.lines(TerminalModel::Blanks::trimmed) != wanted) {
        fault = "the shell's screen is not as it was";
    } else if (!screen.scrollback().empty()) {
        fault = "rows have scrolled off the shell's screen";
    } else if (screen.cursor() != below) {
        std::ostringstream where;
        where << "the cursor is at " << screen.cursor() << ", not " << below;
        fault = where.str();
    }
    if (!fault.empty()) {
        return ::testing::AssertionFailure() << fault << "; the screen shows:\n"
                                             << pictureOf(screen);
    }
    return ::testing::AssertionSuccess();
}

} // namespace giravo_test
