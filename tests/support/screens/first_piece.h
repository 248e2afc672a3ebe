// Following the first piece of a game in a terminal, board by board, and
// playing a game there on to the top-out: what most program tests that play
// build on.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/processes_and_terminals/deadlines.h"
#include "support/processes_and_terminals/job_control_session.h"
#include "support/processes_and_terminals/pseudo_terminal.h"
#include "support/processes_and_terminals/terminal_session.h"
#include "support/screens/program_screens.h"

namespace giravo_test {

// ---- Following the first piece in a terminal -----------------------------------------------

// Watches the boards drawn while the first piece of a game falls. Every board
// after the first must show either the effect of the next key the test expects
// or a gravity step (the piece one row lower): a board that is neither, a key
// that draws nothing it should, or one that draws when it should not, shows up
// as a board that cannot be accounted for. A move that would not fit in the
// empty well is blocked, and a blocked key draws nothing. Only after the
// program has been stopped and continued may a board show the piece just
// where it was: the whole board drawn again.
class FirstPiece {
public:
    explicit FirstPiece(PseudoTerminal& game) : game_(game) {}

    // Answers the menu with "1" typed at the terminal, as a player does, and
    // waits for the first board.
    ::testing::AssertionResult chooseToPlay();

    // Waits for the first board, which must show an empty well and a piece
    // dealt at the top.
    ::testing::AssertionResult waitForDeal();

    // Types `keys` and waits until the boards show `effects`, in order, each
    // on a board of its own, with nothing but gravity steps between them.
    ::testing::AssertionResult press(std::string_view keys, const std::vector<Move>& effects);

    // Waits until gravity has moved the piece `steps` more rows.
    ::testing::AssertionResult waitForGravity(int steps, Deadline deadline);

    // How many rows the piece can still fall in the empty well.
    int rowsAboveTheFloor() const;

    // To be called just before the program is continued after a stop, or
    // the terminal is resized: from here on, one board may show the piece
    // where it stands: the whole board drawn again.
    void resuming() { resumes_.push_back(game_.frames().size()); }
    // To be called just before the terminal is made too small for the board:
    // from here on, one screen may be the message in the board's place.
    void holding() { holds_.push_back(game_.frames().size()); }

    std::size_t shape() const { return shape_; }
    // Gravity steps seen while the last press() waited.
    int gravityInLastPress() const { return gravityInLastPress_; }

private:
    struct Account {
        std::size_t effectsSeen;
        int gravitySteps;
        Piece piece;
        std::string fault;
    };

    Account account(std::string_view screen) const;

    PseudoTerminal& game_;
    std::size_t shape_ = 0;
    Piece start_{};
    std::vector<Move> expected_;
    std::vector<std::size_t> resumes_;  // the first screen that may follow each resume
    std::vector<std::size_t> holds_;    // the first screen that may be each message
    Account seen_{0, 0, {}, {}};
    int gravityInLastPress_ = 0;
};

// ---- Play in a terminal --------------------------------------------------------------------------

class ProgramInATerminal : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(piece.chooseToPlay());
    }

    TerminalSession game;
    FirstPiece piece{game};
};

// Plays a game in a terminal on to the top-out. Each piece is pushed down
// with a burst of 's' keys and left for gravity to lock. The bursts are typed
// while the terminal holds back the program's output, so the program is stuck
// drawing the board of a gravity step and cannot read them yet; at the top-out
// that is the final board, and the keys are still unread when the game-over
// screen comes. Returns once play is over: the program asks for the answer,
// or has ended.
void playToTheTopOut(TerminalSession& game);
void playToTheTopOut(JobControlSession& game);

} // namespace giravo_test
