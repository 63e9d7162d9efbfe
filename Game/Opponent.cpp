// The computer opponents that move player 2: the frame, the trivial and the simple policy.
#include "Game/Opponent.h"

#include <optional>

#include "Game/Texts.h"

namespace kelvaro {

// Turns a game state into one move for player 2. Each entry point reads what player 2 carries,
// builds a policy closure from it and hands that to the shared frame, which walls off player 1,
// runs two distance searches on that grid and passes both maps to the policy. The policy then
// heads home when carrying, or picks a treasure cell and takes the first step towards it,
// answering "N" when no treasure qualifies.
Grid::Cells blockPlayer1(const Grid::Cells& cells, const Player& player1) {
  if (player1.y < 1 || player1.y > 10 || player1.x < 1 || player1.x > 10) {
    throw InternalError("blockPlayer1: player 1 stands off the board");
  }
  Grid::Cells blocked = cells;
  blocked[Grid::indexOf(positionOf(player1))] = FieldWall;
  return blocked;
}

Position opponentHome(const Grid::Cells& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (cells[i] == FieldOpponentBase) {
      // Cells lie row by row, ten to a row, while positions count from 1 with the row first: index
      // 37 gives row 4, column 8.
      return Position{static_cast<int>(i / 10) + 1, static_cast<int>(i % 10) + 1};
    }
  }
  throw InternalError("opponentHome: the board has no base of player 2");
}

char32_t opponentUsingPolicy(const GameState& state, const OpponentPolicy& policy) {
  const Board* board = runningBoard(state);
  // The null test has to come first, since the other two read through the pointer; the player2
  // test covers the dereferences further down.
  if (board == nullptr || board->onTurn != Player2 || !board->player2) {
    errOpponentUsingPolicy.raise();
  }
  const Grid::Cells& cells = board->cells.cells();
  const Grid::Cells blocked = blockPlayer1(cells, board->player1);
  // Searched in the original cells, not in `blocked`: if player 1 stood on this base, the copy
  // would show a wall there and the lookup would throw.
  const Position home = opponentHome(cells);
  const Position position = positionOf(*board->player2);
  const DistanceMap fromMe = computeDistances(blocked, position, false);
  const DistanceMap fromHome = computeDistances(blocked, home, true);
  return policy(position, home, fromMe, fromHome);
}

// ---- The trivial policy ----

std::vector<MapCell> treasureCells(const DistanceMap& map) {
  std::vector<MapCell> out;
  map.forEach([&](Position p, const DistanceEntry& e) {
    if (e.field.isTreasure()) {
      out.push_back(MapCell{p, e});
    }
  });
  return out;
}

MapCell nearestTreasure(const std::vector<MapCell>& treasures) {
  if (treasures.empty()) {
    throw InternalError("nearestTreasure: no treasure to choose from");
  }
  const MapCell* best = &treasures.front();
  for (const MapCell& t : treasures) {
    // With distances 4, 2, 2 the second entry wins, because the third is not strictly smaller.
    if (t.entry.distance < best->entry.distance) {  // equal distances keep the earlier one
      best = &t;
    }
  }
  return *best;
}

OpponentPolicy trivialPolicy(bool carrying) {
  return [carrying](Position position, Position home, const DistanceMap& fromMe,
                    const DistanceMap& fromHome) -> char32_t {
    if (carrying) {
      // This map starts at the destination, whereas the treasure branch below passes one that
      // starts at player 2's own cell.
      return moveTowards(fromHome, position, home);
    }
    const std::vector<MapCell> treasures = treasureCells(fromMe);
    if (treasures.empty()) {
      return U'N';
    }
    return moveTowards(fromMe, position, nearestTreasure(treasures).position);
  };
}

char32_t opponentTrivial(const GameState& state) {
  const Board* board = runningBoard(state);
  // Checked here as well as in the frame because `carried` is read before the frame runs; whose
  // turn it is, is left to the frame.
  if (board == nullptr || !board->player2) {
    errOpponentTrivial.raise();
  }
  return opponentUsingPolicy(state, trivialPolicy(board->player2->carried > 0));
}

// ---- The simple policy ----

bool isTreasureInfo(Position, const DistanceEntry& entry) {
  return entry.field.isTreasure();
}

TreasureScore treasureScore(Position, const DistanceEntry& fromHome, const DistanceEntry& fromMe) {
  if (!fromHome.field.isTreasure()) {
    errTreasureScore.raise();
  }
  // Both distances are widened before the addition, so the sum is formed in 64 bits. A treasure 5
  // from home and 3 from player 2 costs 8.
  return TreasureScore{fromHome.field.treasureValue(),
                       std::int64_t{fromHome.distance} + std::int64_t{fromMe.distance}};
}

std::vector<ScoredTreasure> affordableTreasures(const std::vector<ScoredTreasure>& scored,
                                                std::int64_t budget) {
  std::vector<ScoredTreasure> out;
  for (const ScoredTreasure& s : scored) {
    if (s.second.cost <= budget) {
      out.push_back(s);
    }
  }
  return out;
}

ScoredTreasure bestTreasure(const std::vector<ScoredTreasure>& candidates) {
  if (candidates.empty()) {
    throw InternalError("bestTreasure: no candidate to choose from");
  }
  // value / cost compared by cross-multiplying, without division; "<=" hands ties to the later
  // candidate. Values are at most 99 and costs at most 198, so the products are small.
  const ScoredTreasure* best = &candidates.front();
  for (auto c = candidates.begin() + 1; c != candidates.end(); ++c) {
    // Value 30 at cost 6 against a later 20 at cost 4 compares 120 <= 120, so the later one takes
    // over; against a later 10 at cost 4 it is 120 <= 60, and the first stays.
    if (best->second.value * c->second.cost <= c->second.value * best->second.cost) {
      best = &*c;
    }
  }
  return *best;
}

OpponentPolicy simplePolicy(bool carrying, std::int64_t budget) {
  return [carrying, budget](Position position, Position home, const DistanceMap& fromMe,
                            const DistanceMap& fromHome) -> char32_t {
    if (carrying) {
      return moveTowards(fromHome, position, home);
    }
    // The treasures player 2 reaches (not across another treasure) that can also be brought home,
    // walked in position order.
    std::vector<ScoredTreasure> scored;
    fromMe.forEach([&](Position p, const DistanceEntry& mine) {
      if (!isTreasureInfo(p, mine)) {
        return;
      }
      // A treasure without an entry in the home map has no known way back, so it is dropped before
      // scoring.
      if (const std::optional<DistanceEntry> back = fromHome.find(p)) {
        scored.emplace_back(p, treasureScore(p, *back, mine));
      }
    });
    const std::vector<ScoredTreasure> candidates = affordableTreasures(scored, budget);
    if (candidates.empty()) {
      return U'N';
    }
    return moveTowards(fromMe, position, bestTreasure(candidates).first);
  };
}

char32_t opponentSimple(const GameState& state) {
  const Board* board = runningBoard(state);
  if (board == nullptr || !board->player2) {
    errOpponentSimple.raise();
  }
  // The budget is fixed when the policy is built: 7 moves left on the board give player 2 a budget
  // of 4, so a treasure costing 4 qualifies and one costing 5 does not.
  return opponentUsingPolicy(state,
                             simplePolicy(board->player2->carried > 0, opponentMovesLeft(board->movesLeft)));
}

}  // namespace kelvaro
