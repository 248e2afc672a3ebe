// Stands in for the screen in tests of the rules: each call of display()
// records the board it would have drawn, as text, instead of drawing it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "playfield/playfield.h"

// The playfield rows 0..20 as the screen shows them: "@" wall or floor,
// "#" any piece cell, " " empty.
using Picture = std::vector<std::string>;

struct RecordedScreens {
    std::vector<Picture> boards;  // one per display() call, in order
    int gameOverScreens = 0;      // boards drawn with the game over, the banner with them
    std::function<void()> onDisplay;  // called at every display(), if set
};

extern RecordedScreens screens;

Picture pictureOf(const Matrix& board);

// Sets up a well from a picture: "@" wall, "#" landed cell, " " empty. Both
// boards get it; the margin row and column are set to 0.
void loadWell(const Picture& picture);

// Makes `piece` the falling piece, with its box at (top, left), over the
// current stage, without drawing; or the shape with index `shape`, as dealt.
void placePiece(const Matrix& piece, int left, int top);
void placePiece(int shape, int left, int top);

// A dealer whose first draw is `shape`, so a test can choose the first piece.
Random dealerStartingWith(int shape);

// Starts a fresh game whose first piece is `shape`, recording from scratch.
void startGameWith(int shape);

// field == stage + block at blockPosition, cell by cell, over the whole board,
// with the margin at 0 and the piece on empty stage cells inside the playfield.
::testing::AssertionResult boardsConsistent();
