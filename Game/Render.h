// Board text and game-state text: the plain text that clients, logs and the settings form read.
#pragma once

#include <cstdint>
#include <string>

#include "Game/Board.h"

namespace kelvaro {

// Appends the board text of `cells` and `movesLeft` for `viewer`: the count line, then ten rows
// of ten tokens, each line ending "\n". "++" is the viewer's own base, "--" the other's.
void boardText(std::string& out, PlayerSide viewer, const Grid& cells, std::int64_t movesLeft);
std::string boardText(PlayerSide viewer, const Grid& cells, std::int64_t movesLeft);
std::string boardTextFor(PlayerSide viewer, const Board& board);
std::string boardTextOnTurn(const Board& board);
std::string boardTextPlayer1(const Board& board);

// Appends the game-state text: a finished game's end message alone; for a running game the id,
// the board text for `viewer`, the viewer's player line and, with two players, the other's.
// Throws InternalError for viewer Player2 on a board without player 2.
void stateText(std::string& out, PlayerSide viewer, std::int64_t gameId, const GameState& state);
std::string stateText(PlayerSide viewer, std::int64_t gameId, const GameState& state);
std::string stateTextOnTurn(std::int64_t gameId, const GameState& state);
std::string stateTextOfRecord(std::int64_t gameId, const Game& game);
std::string stateTextPlayer1(std::int64_t gameId, const Game& game);

}  // namespace kelvaro
