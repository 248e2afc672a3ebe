// Plays the rules through any sequence of moves, turns and gravity steps, and
// stops at the first moment the boards and the piece disagree with each other.
//
// An input is a dealer seed (its first four bytes) and then one operation a
// byte: left, right, down, turn, gravity. Every input starts a fresh game on
// the same globals, as the one game of a run starts on them. After every
// operation, up to the spawn that ends the game:
// - field is stage plus the piece at blockPosition, the piece lies on empty
//   stage cells inside the playfield, and the margin row and column read 0;
// - the piece's box stays within columns -1..9 and rows 0..18;
// - the boards keep their size, and stage holds walls and floor where they
//   were laid, and nothing but empty or landed cells inside the well;
// - a move or turn that fits is drawn once and one that does not fit leaves
//   everything as it was and draws nothing; every gravity step draws once.
// A read or write off the boards stops the program on its own: containers are
// bounds-checked in every build, and this one runs under AddressSanitizer.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "playfield/playfield.h"
#include "support/console_stand_ins/recording_display.h"

namespace {

enum class Operation { left, right, down, turn, gravity };
constexpr std::size_t operationCount = 5;
constexpr std::size_t seedBytes = 4;

// A copy of a board or the piece that costs no allocation: the fuzzer takes
// one before every operation.
template <std::size_t rows, std::size_t columns>
struct Snapshot {
    std::array<std::array<int, columns>, rows> cells{};

    explicit Snapshot(const Matrix& matrix)
    {
        for (std::size_t i = 0; i < rows; ++i) {
            for (std::size_t j = 0; j < columns; ++j) {
                cells[i][j] = matrix[i][j];
            }
        }
    }
    bool operator==(const Snapshot&) const = default;
};
using BoardSnapshot = Snapshot<boardRows, boardColumns>;
using PieceSnapshot = Snapshot<boxSize, boxSize>;

const char* nameOf(Operation operation)
{
    switch (operation) {
    case Operation::left:
        return "left";
    case Operation::right:
        return "right";
    case Operation::down:
        return "down";
    case Operation::turn:
        return "turn";
    case Operation::gravity:
        return "gravity";
    }
    return "?";
}

// What led to the fault, for the report: libFuzzer keeps the input itself.
struct Trail {
    std::uint32_t seed = 0;
    std::string operations;
};

Trail trail;

[[noreturn]] void fault(const std::string& what)
{
    std::fprintf(stderr, "after seed %u and operations [%s]: %s\n", trail.seed,
                 trail.operations.c_str(), what.c_str());
    std::abort();
}

std::string boardsPicture()
{
    std::ostringstream text;
    text << "field:\n";
    for (const std::string& row : pictureOf(field)) {
        text << row << '\n';
    }
    text << "piece's box at column " << blockPosition.column << ", row " << blockPosition.row;
    return text.str();
}

bool wallOrFloor(int row, int column)
{
    return column == 0 || column == rightWallColumn || row == floorRow;
}

void checkLayout()
{
    if (stage.size() != boardRows || field.size() != boardRows || block.size() != boxSize) {
        fault("a board changed its size");
    }
    for (int row = 0; row < boardRows; ++row) {
        if (stage[row].size() != boardColumns || field[row].size() != boardColumns) {
            fault("a row changed its size");
        }
    }
    for (int row = 0; row < playfieldRows; ++row) {
        for (int column = 0; column < playfieldColumns; ++column) {
            const int cell = stage[row][column];
            const bool fits = wallOrFloor(row, column) ? cell == wallCell
                                                       : cell == emptyCell || cell == pieceCell;
            if (!fits) {
                fault("stage (" + std::to_string(row) + ", " + std::to_string(column) +
                      ") holds " + std::to_string(cell));
            }
        }
    }
}

void checkInvariants()
{
    checkLayout();
    const auto [column, row] = blockPosition;
    if (column < -1 || column > 9 || row < 0 || row > 18) {
        fault("the piece's box is off its range\n" + boardsPicture());
    }
    const ::testing::AssertionResult consistent = boardsConsistent();
    if (!consistent) {
        fault(std::string(consistent.message()) + "\n" + boardsPicture());
    }
}

// A key's move, as the game loop makes it: tested first, made only if it fits.
void tryMove(Position to)
{
    const bool blocked = collides(to);
    const BoardSnapshot fieldBefore(field);
    const Position before = blockPosition;
    const std::size_t drawnBefore = screens.boards.size();
    if (!blocked) {
        moveBlock(to);
    }
    const std::size_t drawn = screens.boards.size() - drawnBefore;
    const bool unchanged = BoardSnapshot(field) == fieldBefore && blockPosition == before;
    if (blocked && (drawn != 0 || !unchanged)) {
        fault("a blocked move changed the board or drew it\n" + boardsPicture());
    }
    if (!blocked && (drawn != 1 || blockPosition != to)) {
        fault("a move that fits was not made and drawn once\n" + boardsPicture());
    }
}

void tryTurn()
{
    const PieceSnapshot blockBefore(block);
    const BoardSnapshot fieldBefore(field);
    const std::size_t drawnBefore = screens.boards.size();
    const bool turned = rotateBlock();
    const std::size_t drawn = screens.boards.size() - drawnBefore;
    if (!turned && (drawn != 0 || PieceSnapshot(block) != blockBefore ||
                    BoardSnapshot(field) != fieldBefore)) {
        fault("a refused turn changed the piece or the board, or drew it\n" + boardsPicture());
    }
    if (turned) {
        for (int i = 0; i < boxSize; ++i) {
            for (int j = 0; j < boxSize; ++j) {
                if (block[i][j] != blockBefore.cells[boxSize - 1 - j][i]) {
                    fault("a turn did not turn the piece clockwise\n" + boardsPicture());
                }
            }
        }
        if (drawn != 1) {
            fault("a turn was drawn " + std::to_string(drawn) + " times");
        }
    }
}

void tryGravityStep()
{
    const std::size_t drawnBefore = screens.boards.size();
    gravityStep();
    const std::size_t drawn = screens.boards.size() - drawnBefore;
    if (drawn != 1) {
        fault("a gravity step was drawn " + std::to_string(drawn) + " times");
    }
}

void perform(Operation operation)
{
    switch (operation) {
    case Operation::left:
        tryMove(blockPosition.left());
        break;
    case Operation::right:
        tryMove(blockPosition.right());
        break;
    case Operation::down:
        tryMove(blockPosition.below());
        break;
    case Operation::turn:
        tryTurn();
        break;
    case Operation::gravity:
        tryGravityStep();
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < seedBytes) {
        return -1;  // not kept in the corpus: there is no seed to deal from
    }
    trail = Trail{};
    for (std::size_t i = 0; i < seedBytes; ++i) {
        trail.seed = trail.seed << 8U | data[i];
    }
    dealer = Random(0, shapeCount - 1, trail.seed);
    gameover = false;
    screens = RecordedScreens{};
    initGame();
    if (screens.boards.size() != 1) {
        fault("a new game was not drawn once");
    }
    checkInvariants();
    for (std::size_t i = seedBytes; i < size && !gameover; ++i) {
        const auto operation = static_cast<Operation>(data[i] % operationCount);
        trail.operations += trail.operations.empty() ? "" : " ";
        trail.operations += nameOf(operation);
        perform(operation);
        if (gameover && operation != Operation::gravity) {
            fault("the game ended without a gravity step");
        }
        if (!gameover) {
            checkInvariants();
        }
    }
    if (gameover && screens.gameOverScreens != 1) {
        fault("the end of the game was shown " + std::to_string(screens.gameOverScreens) +
              " times");
    }
    return 0;
}
