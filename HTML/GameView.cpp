// The HTML views of a game.
#include "HTML/GameView.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "Game/Format.h"
#include "Game/Texts.h"

namespace kelvaro {

namespace {

std::string_view playerGlyph(PlayerSide side, const Player& player) {
  const bool carrying = player.carried != 0;
  if (side == Player1) {
    return carrying ? glyphPlayer1Carrying : glyphPlayer1;
  }
  return carrying ? glyphPlayer2Carrying : glyphPlayer2;
}

void appendCell(std::string& out, const Board& board, Position at) {
  if (positionOf(board.player1) == at) {
    out += playerGlyph(Player1, board.player1);
    return;
  }
  if (board.player2 && positionOf(*board.player2) == at) {
    out += playerGlyph(Player2, *board.player2);
    return;
  }
  const Field field = board.cells.at(at);
  switch (field.kind()) {
    case Field::Kind::Empty:
      out += tokEmpty;
      return;
    case Field::Kind::Wall:
      out += tokWall;
      return;
    case Field::Kind::Base:
      out += glyphBase;
      return;
    case Field::Kind::OpponentBase:
      out += glyphOpponentBase;
      return;
    case Field::Kind::Treasure: {
      // Written by hand: filling the treasure format for every cell makes the picture a fifth slower.
      static_assert(fmtTreasure == "%02d", "treasures are written as two digits");
      const int value = field.treasureValue();  // 0..99
      out += static_cast<char>('0' + value / 10);
      out += static_cast<char>('0' + value % 10);
      return;
    }
  }
}

}  // namespace

void boardHtml(std::string& out, const Board& board) {
  monospaceBlock(out, [&board](std::string& picture) {
    appendFormat(picture, fmtMovesLeft, {board.movesLeft});
    for (const int row : boardIndices) {
      for (const int column : boardIndices) {
        appendCell(picture, board, Position{row, column});
      }
      picture += '\n';
    }
  });
}

void showState(std::string& out, const GameState& state) {
  if (const std::string* message = endMessage(state)) {
    out += msgGameEnded;
    appendEscapedHtml(out, *message);
    return;
  }
  out += msgGameRunning;
  boardHtml(out, *runningBoard(state));
}

void showGame(std::string& out, const Game& game) {
  showState(out, game.state);
}

TableRow roundRow(std::uint64_t number, std::int64_t roundTime, const Board& board,
                  std::optional<char32_t> playedMove, std::optional<std::int64_t> nextTime,
                  std::string extra) {
  std::string title = "Kolo ";
  appendDecimal(title, number);

  // The move character is the player's input, so the whole text is escaped.
  std::string moveCell;
  if (playedMove && nextTime) {
    appendEscapedHtml(moveCell,
                      formatText(fmtMoveTime, {*playedMove, FormatArg::difference(*nextTime, roundTime)}));
  } else if (playedMove) {
    appendEscapedHtml(moveCell, formatText(fmtMove, {*playedMove}));
  }
  if (moveCell.empty()) {
    moveCell = std::move(extra);
  } else if (!extra.empty()) {
    moveCell += htmlBreak;
    moveCell += extra;
  }

  TableRow row;
  row.reserve(3);
  row.push_back({TableAlignCenter, std::move(title)});
  row.push_back({TableAlignCenter, [board](std::string& out) { boardHtml(out, board); }});
  row.push_back({TableAlignLeft, std::move(moveCell)});
  return row;
}

GameRecord::GameRecord(const Game& game) : rounds_(game.rounds) {
  if (rounds_.empty()) {
    errShowRounds.raise();
  }
  for (const Round& round : rounds_) {
    oldestFirst_.push_back(&round);
  }
  std::reverse(oldestFirst_.begin(), oldestFirst_.end());
  const std::string* message = endMessage(game.state);
  closing_ = message ? escapeHtml(*message) : std::string(msgStillRunning);
}

void GameRecord::writeRow(std::string& out, std::size_t k) const {
  const Round& round = *oldestFirst_[k];
  const bool newest = k + 1 == oldestFirst_.size();
  const TableRow row =
      newest ? roundRow(k + 1, round.roundTime, round.roundBoard, round.playedMove, std::nullopt, closing_)
             : roundRow(k + 1, round.roundTime, round.roundBoard, round.playedMove,
                        oldestFirst_[k + 1]->roundTime, std::string());
  tableRow(out, k > 0, !newest, row);
}

void gameRecordTable(std::string& out, const Game& game) {
  const GameRecord record(game);
  out += tableOpenTag;
  for (std::size_t k = 0; k < record.rows(); ++k) {
    record.writeRow(out, k);
  }
  out += tableCloseTag;
}

}  // namespace kelvaro
