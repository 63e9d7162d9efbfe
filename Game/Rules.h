// The rule book of one move of one player.
#pragma once

#include <optional>
#include <utility>

#include "Game/Board.h"
#include "Game/Util.h"

namespace kelvaro {

// The moving player after the move, and the grid after it (the very grid passed in unless a
// treasure was picked up).
using MoveResult = std::pair<Player, Grid>;

// Applies `moveChar` for `mover`: a step "N", "D", "L" or "P" unless blocked by the edge, a wall,
// `otherBase` or `otherPlayer`; then picking up a treasure or delivering at `ownBase`.
// Gives "Neznamy pohyb '%c'" for any other character.
[[nodiscard]] Either<MoveResult> applyMove(char32_t moveChar, const Grid& cells, const Player& mover,
                                           Field ownBase, Field otherBase,
                                           const std::optional<Player>& otherPlayer);

}  // namespace kelvaro
