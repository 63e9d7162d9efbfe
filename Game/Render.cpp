// Board text and game-state text.
#include "Game/Render.h"

#include "Game/Format.h"
#include "Game/Texts.h"

namespace kelvaro {

namespace {

// Tokens depend on who is looking: both base kinds swap for player 2, so each side sees its own
// base as "++". Walls, empty cells and treasures look the same to both sides. fmtTreasure pads
// with a zero, so a treasure of 5 becomes "05" and keeps the two-character column width.
void appendToken(std::string& out, PlayerSide viewer, Field f) {
  switch (f.kind()) {
    case Field::Kind::Empty:
      out.append(tokEmpty);
      return;
    case Field::Kind::Wall:
      out.append(tokWall);
      return;
    case Field::Kind::Base:
      out.append(viewer == Player1 ? tokBase : tokOpponentBase);
      return;
    case Field::Kind::OpponentBase:
      out.append(viewer == Player1 ? tokOpponentBase : tokBase);
      return;
    case Field::Kind::Treasure:
      appendFormat(out, fmtTreasure, {f.treasureValue()});
      return;
  }
}

void appendPlayerLine(std::string& out, const Player& p) {
  appendFormat(out, fmtPlayerLine, {p.x, p.y, p.carried, p.score});
}

}  // namespace

void boardText(std::string& out, PlayerSide viewer, const Grid& cells, std::int64_t movesLeft) {
  appendFormat(out, fmtMovesLine, {movesLeft});
  // Rows are the outer loop because a text line is one row of the board; Position takes the row
  // first, then the column.
  for (int row : boardIndices) {
    for (int column : boardIndices) {
      appendToken(out, viewer, cells.at(Position{row, column}));
    }
    out.push_back('\n');
  }
}

std::string boardText(PlayerSide viewer, const Grid& cells, std::int64_t movesLeft) {
  std::string out;
  // Ten rows of ten two-character tokens plus their newlines take 210 characters, which leaves 30
  // for the count line.
  out.reserve(240);
  boardText(out, viewer, cells, movesLeft);
  return out;
}

std::string boardTextFor(PlayerSide viewer, const Board& board) {
  return boardText(viewer, board.cells, board.movesLeft);
}

std::string boardTextOnTurn(const Board& board) {
  return boardTextFor(board.onTurn, board);
}

std::string boardTextPlayer1(const Board& board) {
  return boardTextFor(Player1, board);
}

void stateText(std::string& out, PlayerSide viewer, std::int64_t gameId, const GameState& state) {
  // The end message replaces everything else, so the viewer has no influence on a finished game's
  // text.
  if (const std::string* message = endMessage(state)) {
    out.append(*message);
    return;
  }
  const Board& board = std::get<Board>(state);
  if (viewer == Player2 && !board.player2) {
    // Thrown before anything is appended, so `out` is unchanged when this fails.
    throw InternalError("stateText: viewer Player2 on a board without player 2\n");
  }
  // The id borrows the count line's format, so the text of a running game starts with two number
  // lines: the id, then the moves left.
  appendFormat(out, fmtMovesLine, {gameId});
  boardText(out, viewer, board.cells, board.movesLeft);
  if (viewer == Player1) {
    appendPlayerLine(out, board.player1);
    if (board.player2) {
      appendPlayerLine(out, *board.player2);
    }
  } else {
    // Player 2 exists here, since the check above has already rejected this viewer on a board
    // without one.
    appendPlayerLine(out, *board.player2);
    appendPlayerLine(out, board.player1);
  }
}

std::string stateText(PlayerSide viewer, std::int64_t gameId, const GameState& state) {
  std::string out;
  stateText(out, viewer, gameId, state);
  return out;
}

std::string stateTextOnTurn(std::int64_t gameId, const GameState& state) {
  const Board* board = runningBoard(state);
  // A finished game has no side on turn. Player1 merely fills the argument then, because stateText
  // returns the end message before it looks at the viewer.
  return stateText(board != nullptr ? board->onTurn : Player1, gameId, state);
}

std::string stateTextOfRecord(std::int64_t gameId, const Game& game) {
  return stateTextOnTurn(gameId, game.state);
}

std::string stateTextPlayer1(std::int64_t gameId, const Game& game) {
  return stateText(Player1, gameId, game.state);
}

}  // namespace kelvaro
