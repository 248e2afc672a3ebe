// The state of a game and the rules of play: the boards, the falling piece,
// the shape table, and the operations that deal, move, turn and lock pieces.
#pragma once

#include <vector>

#include "randomiser/random.h"

// Cell codes held by the boards.
enum Cell : int {
    emptyCell = 0,
    pieceCell = 1,    // a cell of a piece, falling or landed
    overlapCell = 2,  // a new piece's cell on a landed cell: only in the spawn that ends the game
    wallCell = 9,     // the walls and the floor
};

// Both boards are 22 x 13; the playfield is rows 0..20 and columns 0..11, and
// row 21 and column 12 are a margin that only empty cells of the piece's box reach.
constexpr int boardRows = 22;
constexpr int boardColumns = 13;
constexpr int playfieldRows = 21;
constexpr int playfieldColumns = 12;
constexpr int floorRow = 20;
constexpr int rightWallColumn = 11;
constexpr int boxSize = 4;
constexpr int spawnColumn = 4;
constexpr int spawnRow = 0;
constexpr int shapeCount = 7;

using Matrix = std::vector<std::vector<int>>;

// Where a piece's 4 x 4 box stands on the boards: its left column and top row.
struct Position {
    int column;
    int row;

    // The neighbours a key moves the piece to.
    Position left() const { return {column - 1, row}; }
    Position right() const { return {column + 1, row}; }
    Position below() const { return {column, row + 1}; }

    bool operator==(const Position&) const = default;
};

// ---- Game state, built before main() in this order --------------------------
extern Position blockPosition;      // where the falling piece's box stands
// Passes of the game loop that only count between two gravity steps; the
// step itself comes on the pass after them.
extern const int idlePassesPerGravityStep;
extern Matrix stage;                // locked cells: walls, floor and landed pieces
extern Matrix block;                // the falling piece, 1 where it has a cell
extern Matrix field;                // stage plus the falling piece: the board that is drawn
extern bool gameover;               // set by the spawn that does not fit; never cleared
extern Random dealer;               // deals the shape indices 0..6
extern std::vector<Matrix> block_list;  // the seven shapes, in dealing order

// ---- Rules of play -----------------------------------------------------------
void initGame();                    // lay out the well, deal the first piece, draw
// Deals one new piece with its box at the top of the well and writes it into
// field, without drawing. Returns true when it overlaps the pile: gameover is
// then set and field holds the piece only up to the first overlapping cell.
bool dealBlock();
bool collides(Position at);         // would the piece overlap something with its box at `at`?
void moveBlock(Position to);        // move the piece's box to `to` and draw; no fit test
void lockBlock();                   // lock the falling piece into stage
void gravityStep();                 // fall one row, or lock the piece and deal the next
// Turns the piece clockwise; true when it turned, false when the turn is
// refused and the piece is left as it was.
bool rotateBlock();
