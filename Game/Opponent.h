// The computer opponents that move player 2: the frame both run through, the "trivial" policy
// (nearest treasure) and the "simple" policy (best value per move among the treasures that can
// still be brought home).
//
// Every function here is pure: it reads the board it is given, keeps nothing between calls and
// takes no lock, so calls for different games may run in parallel.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Game/Board.h"
#include "Game/Distance.h"

namespace kelvaro {

// ---- The frame ----

// A policy: given player 2's position, its base (`home`), the map searched from the position
// without going on from treasure cells (`fromMe`) and the map searched from `home` through
// treasure cells (`fromHome`), it gives player 2's move. It carries its own settings.
using OpponentPolicy = std::function<char32_t(Position position, Position home, const DistanceMap& fromMe,
                                              const DistanceMap& fromHome)>;

// A copy of `cells` with player 1's cell turned into a wall, so no way leads through player 1.
// Throws InternalError when player 1 stands off the board.
[[nodiscard]] Grid::Cells blockPlayer1(const Grid::Cells& cells, const Player& player1);

// The first FieldOpponentBase cell in row-major order. Throws InternalError when there is none.
[[nodiscard]] Position opponentHome(const Grid::Cells& cells);

// Player 2's move by `policy` (called once), both maps built on the grid with player 1 blocked.
// Raises errOpponentUsingPolicy, before building anything, for a finished game, a board with
// player 1 on turn or a board without player 2.
[[nodiscard]] char32_t opponentUsingPolicy(const GameState& state, const OpponentPolicy& policy);

// ---- The trivial policy ----

// A map entry with its position.
struct MapCell {
  Position position;
  DistanceEntry entry;
};

// The treasure cells of `map` (any value, 0 included; the start too), in position order.
[[nodiscard]] std::vector<MapCell> treasureCells(const DistanceMap& map);
// The first entry of smallest distance. Throws InternalError for an empty list.
[[nodiscard]] MapCell nearestTreasure(const std::vector<MapCell>& treasures);

// Carrying: the step home along `fromHome`. Otherwise the first step towards the nearest treasure
// of `fromMe`, or "N" when there is none.
[[nodiscard]] OpponentPolicy trivialPolicy(bool carrying);

// Player 2's move by the trivial policy. Raises errOpponentTrivial for a finished game or a board
// without player 2, and errOpponentUsingPolicy when player 1 is on turn.
[[nodiscard]] char32_t opponentTrivial(const GameState& state);

// ---- The simple policy ----

// The moves player 2 has left, counting the one it is about to make: (movesLeft + 1) / 2 rounded
// down (towards minus infinity), for any 64-bit value.
[[nodiscard]] constexpr std::int64_t opponentMovesLeft(std::int64_t movesLeft) {
  // floor((m + 1) / 2) = floor(m / 2) + (m odd), written so that the largest m does not overflow.
  return (movesLeft >> 1) + (movesLeft & 1);
}

// Whether the entry's cell is a treasure of any value; the position plays no part.
[[nodiscard]] bool isTreasureInfo(Position position, const DistanceEntry& entry);

// A treasure's value and the moves to fetch it and bring it home.
struct TreasureScore {
  std::int64_t value = 0;
  std::int64_t cost = 0;
  friend bool operator==(const TreasureScore&, const TreasureScore&) = default;
};
using ScoredTreasure = std::pair<Position, TreasureScore>;

// The value of the `fromHome` entry's treasure and the sum of both distances. Raises
// errTreasureScore when that entry is no treasure.
[[nodiscard]] TreasureScore treasureScore(Position position, const DistanceEntry& fromHome,
                                          const DistanceEntry& fromMe);
// The scored treasures whose cost is at most `budget`, in the given (position) order.
[[nodiscard]] std::vector<ScoredTreasure> affordableTreasures(const std::vector<ScoredTreasure>& scored,
                                                              std::int64_t budget);
// The candidate of the largest value per move, later candidates winning ties. Throws
// InternalError for an empty list.
[[nodiscard]] ScoredTreasure bestTreasure(const std::vector<ScoredTreasure>& candidates);

// Carrying: the step home along `fromHome`. Otherwise the first step towards the best treasure
// that fits into `budget` moves there and home, or "N" when none fits.
[[nodiscard]] OpponentPolicy simplePolicy(bool carrying, std::int64_t budget);

// Player 2's move by the simple policy. Raises errOpponentSimple for a finished game or a board
// without player 2, and errOpponentUsingPolicy when player 1 is on turn.
[[nodiscard]] char32_t opponentSimple(const GameState& state);

}  // namespace kelvaro
