// Following the first piece of a game in a terminal, and playing a game there
// on to the top-out.
#include "support/screens/first_piece.h"

#include <algorithm>
#include <string>

#include "support/processes_and_terminals/child_process.h"
#include "support/screens/frames.h"

namespace giravo_test {

// ---- Following the first piece in a terminal -----------------------------------------------

::testing::AssertionResult FirstPiece::chooseToPlay()
{
    // The menu is awaited before anything is typed, so a missing prompt is reported as such and
    // not later as a missing board.
    if (!game_.waitForText(menuPrompt, within(promptly))) {
        return ::testing::AssertionFailure() << "no menu prompt; the terminal shows:\n"
                                             << visible(game_.screen());
    }
    game_.type("1\n");
    return waitForDeal();
}

::testing::AssertionResult FirstPiece::waitForDeal()
{
    // The title is screen 0; the first board is the next one.
    game_.waitUntil(
        [](std::string_view screen) {
            // A second screen counts only once boardIn() can read it whole, since it may arrive in
            // parts. A third screen ends the wait in any case: the second can no longer grow, so a
            // malformed one is reported below without waiting for the deadline.
            const std::vector<std::string> frames = framesOf(screen);
            return frames.size() > 2 || (frames.size() == 2 && boardIn(frames[1]));
        },
        within(promptly));
    // The outcome of the wait is not looked at. The screens are read afresh instead, so that each
    // way of failing gets its own message.
    const std::vector<std::string> frames = game_.frames();
    if (frames.size() < 2) {
        return ::testing::AssertionFailure() << "no board was drawn; the terminal shows:\n"
                                             << visible(game_.screen());
    }
    const std::optional<Board> board = boardIn(frames[1]);
    if (!board || !board->walledAndFloored()) {
        return ::testing::AssertionFailure() << "the first screen of play is not a walled board:\n"
                                             << visible(frames[1]);
    }
    const std::optional<std::size_t> shape = dealtShapeIn(board->blocks(), {});
    if (!shape) {
        return ::testing::AssertionFailure() << "the first board does not show a piece dealt "
                                                "at the top in column 4:\n"
                                             << board->picture();
    }
    shape_ = *shape;
    start_ = dealt(*shape);
    // The starting point for counting: no effects, no gravity steps, the piece as dealt. press()
    // and waitForGravity() measure from seen_, so the deal has to be found before either is
    // called.
    seen_ = {0, 0, start_, {}};
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FirstPiece::press(std::string_view keys,
                                             const std::vector<Move>& effects)
{
    // Expected moves pile up over the whole game and are never removed, because account() replays
    // all screens from the first board. After presses of two moves and then one, the wait below is
    // for effectsSeen to reach 3.
    expected_.insert(expected_.end(), effects.begin(), effects.end());
    const int gravityBefore = seen_.gravitySteps;
    game_.type(keys);
    game_.waitUntil(
        [&](std::string_view screen) {
            // Each look replaces seen_ with a complete new account, so nothing is counted twice
            // however often the screen is examined. A fault ends the wait early, as later output
            // cannot mend it.
            seen_ = account(screen);
            return !seen_.fault.empty() || seen_.effectsSeen == expected_.size();
        },
        within(promptly));
    gravityInLastPress_ = seen_.gravitySteps - gravityBefore;
    if (!seen_.fault.empty()) {
        return ::testing::AssertionFailure()
               << "after typing \"" << visible(keys) << "\": " << seen_.fault;
    }
    if (seen_.effectsSeen < expected_.size()) {
        return ::testing::AssertionFailure()
               << "after typing \"" << visible(keys) << "\" the boards show only "
               << seen_.effectsSeen << " of the " << expected_.size()
               << " moves expected so far; the terminal shows:\n"
               << visible(game_.screen());
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult FirstPiece::waitForGravity(int steps, Deadline deadline)
{
    // Counted from the steps already seen, including those during earlier presses: with 2 seen and
    // 3 asked for, the wait ends at 5 or more in all.
    const int wanted = seen_.gravitySteps + steps;
    game_.waitUntil(
        [&](std::string_view screen) {
            seen_ = account(screen);
            return !seen_.fault.empty() || seen_.gravitySteps >= wanted;
        },
        deadline);
    if (!seen_.fault.empty()) {
        return ::testing::AssertionFailure() << seen_.fault;
    }
    if (seen_.gravitySteps < wanted) {
        return ::testing::AssertionFailure()
               << "by the deadline gravity had moved the piece " << seen_.gravitySteps
               << " rows in all, not " << wanted;
    }
    return ::testing::AssertionSuccess();
}

// Tries the last piece accounted for one row lower at a time against an empty well, so the answer
// is as old as the latest press() or wait. A piece resting on the floor gives 0.
int FirstPiece::rowsAboveTheFloor() const
{
    int rows = 0;
    Piece lower = moved(seen_.piece, Move::down);
    while (fits(lower, {})) {
        ++rows;
        lower = moved(lower, Move::down);
    }
    return rows;
}

// Replays the game from the dealt piece, explaining each board in turn as an expected move, a
// gravity step or a permitted redraw. It changes no member, so it can run on every look at a
// growing screen. The first board that fits none of these sets the fault and ends the replay.
FirstPiece::Account FirstPiece::account(std::string_view screen) const
{
    const std::vector<std::string> frames = framesOf(screen);
    Account result{0, 0, start_, {}};
    // A blocked move draws no board, so it is counted as seen at once. Whether a move is blocked
    // depends on where the piece stands, hence the call at the start and after every change of
    // place: a pending move down becomes blocked when gravity brings the piece to the floor.
    const auto skipBlockedKeys = [&] {
        while (result.effectsSeen < expected_.size() &&
               !fits(moved(result.piece, expected_[result.effectsSeen]), {})) {
            ++result.effectsSeen;
        }
    };
    skipBlockedKeys();
    std::size_t nextResume = 0;
    // Each resume draws the board once more, as it stands then; a board cut
    // short by the stop may still be finished first.
    int redrawsAllowed = 0;
    std::size_t nextHold = 0;
    int messagesAllowed = 0;
    // The first board is looked at again too: the title is screen 0, and
    // nothing may have been added to the first board since it was seen.
    for (std::size_t k = 1; k < frames.size(); ++k) {
        // A resume noted when 5 screens existed (0 to 4) holds the value 5, so its extra redraw is
        // allowed from screen 5 on. An allowance not used at once stays for later boards.
        while (nextResume < resumes_.size() && resumes_[nextResume] <= k) {
            ++redrawsAllowed;
            ++nextResume;
        }
        while (nextHold < holds_.size() && holds_[nextHold] <= k) {
            ++messagesAllowed;
            ++nextHold;
        }
        const std::optional<Board> board = boardIn(frames[k]);
        if (!board && messagesAllowed > 0 && isTooSmallScreen(frames[k])) {
            --messagesAllowed;
            continue;
        }
        if (!board) {
            // Only a screen followed by another is surely finished, so only then is an unreadable
            // one a fault.
            if (k + 1 < frames.size()) {
                result.fault = "screen " + std::to_string(k) + " is not a board:\n" +
                               visible(frames[k]);
            }
            break;  // the last screen may still be on its way
        }
        const std::set<Cell> blocks = board->blocks();
        if (!board->walledAndFloored()) {
            result.fault = "board " + std::to_string(k) + " has broken walls:\n" +
                           board->picture();
            break;
        }
        // The first board is the starting point, neither a move nor a gravity step, so it is
        // compared with the deal and not counted.
        if (k == 1) {
            if (blocks != start_.cells()) {
                result.fault = "the first board has changed:\n" + board->picture();
                break;
            }
            continue;
        }
        // The expected move is tried before gravity, because a move down and a gravity step draw
        // the same board. When a down key is pending, such a board counts as the key's effect and
        // gravitySteps stays as it is.
        if (result.effectsSeen < expected_.size()) {
            const Piece next = moved(result.piece, expected_[result.effectsSeen]);
            if (blocks == next.cells()) {
                result.piece = next;
                ++result.effectsSeen;
                skipBlockedKeys();
                continue;
            }
        }
        const Piece fallen = moved(result.piece, Move::down);
        if (fits(fallen, {}) && blocks == fallen.cells()) {
            result.piece = fallen;
            ++result.gravitySteps;
            skipBlockedKeys();
            continue;
        }
        // Tried last, so the allowance is spent only on a board that nothing else explains.
        if (redrawsAllowed > 0 && blocks == result.piece.cells()) {
            --redrawsAllowed;
            continue;
        }
        result.fault = "board " + std::to_string(k) +
                       " is neither the next expected move nor a gravity step:\n" +
                       board->picture();
        break;
    }
    return result;
}

namespace {

template <class Session>
void playSessionToTheTopOut(Session& game)
{
    const std::string burst(20, 's');  // more than any piece can fall
    // One deadline covers the whole game and is not renewed for each piece.
    const Deadline gameOver = within(wholeGame);
    int heldSteps = 0;
    for (;;) {
        // Waiting in poll: every key read, nothing to do until the next gravity step.
        Activity now = game.waitForActivity({Activity::Kind::waiting, Activity::Kind::reading},
                                            gameOver);
        if (now.kind != Activity::Kind::waiting) {
            break;
        }
        // Held while the program is idle in poll, so that the next thing it draws, a gravity
        // step's board, blocks it in the write.
        game.holdOutput();
        now = game.waitForActivity({Activity::Kind::writing, Activity::Kind::reading}, gameOver);
        if (now.writingStandardOutput()) {
            ++heldSteps;
            // The whole burst must have arrived before output is released; otherwise the program
            // could go on and read only part of it.
            game.type(burst);
            ASSERT_TRUE(game.waitForUnreadInput(burst.size(), within(promptly)));
        }
        // Released on both paths, before the loop can end, so the caller gets back a terminal
        // whose output flows.
        game.releaseOutput();
        if (!now.writingStandardOutput()) {
            break;
        }
    }
    // Without this, a game that was never caught drawing would pass with no burst typed.
    EXPECT_GT(heldSteps, 0);
}

} // namespace

void playToTheTopOut(TerminalSession& game)
{
    playSessionToTheTopOut(game);
}

void playToTheTopOut(JobControlSession& game)
{
    playSessionToTheTopOut(game);
}

} // namespace giravo_test
