// The rule book of one move: the step, what blocks it, picking up and delivering.
#include "Game/Rules.h"

#include "Game/Format.h"
#include "Game/Texts.h"

namespace kelvaro {

Either<MoveResult> applyMove(char32_t moveChar, const Grid& cells, const Player& mover, Field ownBase,
                             Field otherBase, const std::optional<Player>& otherPlayer) {
  // y counts rows, which are printed from low to high, so 'N' goes one row up and 'D' one row
  // down.
  int dx = 0;
  int dy = 0;
  switch (moveChar) {
    case U'N':
      dy = -1;
      break;
    case U'D':
      dy = 1;
      break;
    case U'L':
      dx = -1;
      break;
    case U'P':
      dx = 1;
      break;
    default:
      return failWith<MoveResult>(formatText(fmtUnknownMove, {moveChar}));
  }
  const Grid::Cells& grid = cells.cells();
  const int tx = mover.x + dx;
  const int ty = mover.y + dy;
  const Position target{ty, tx};
  // The edge test must come first: it keeps indexOf from being used for a target outside the grid.
  const bool blocked = !Grid::onBoard(target) || grid[Grid::indexOf(target)] == FieldWall ||
                       grid[Grid::indexOf(target)] == otherBase ||
                       (otherPlayer && otherPlayer->x == tx && otherPlayer->y == ty);

  Player moved = mover;
  if (!blocked) {
    moved.x = tx;
    moved.y = ty;
  }
  // A blocked mover stays put, but the cell under it is still processed below.
  const Position here = positionOf(moved);
  const Field cell = grid[Grid::indexOf(here)];
  // One load at a time: a player already carrying something leaves the treasure on the board.
  if (cell.isTreasure() && moved.carried == 0) {
    moved.carried = cell.treasureValue();
    return MoveResult{moved, cells.with(here, FieldEmpty)};
  }
  if (cell == ownBase) {
    // With 5 carried and a score of 12, the score becomes 17; with nothing carried, this adds 0.
    moved.score += moved.carried;
    moved.carried = 0;
  }
  return MoveResult{moved, cells};
}

}  // namespace kelvaro
