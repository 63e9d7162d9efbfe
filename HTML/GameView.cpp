// The HTML views of a game.
#include "HTML/GameView.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "Game/Texts.h"
#include "Game/Util.h"

namespace kelvaro {

namespace {

// The texts around the first `spec` of a printf-style format, so that the formats are filled
// without being parsed for every cell.
struct Around {
  std::string_view before;
  std::string_view after;
};

constexpr Around around(std::string_view format, std::string_view spec) {
  const auto at = format.find(spec);
  return {format.substr(0, at), format.substr(at + spec.size())};
}

constexpr Around movesLeftText = around(fmtMovesLeft, "%d");
constexpr Around moveText = around(fmtMove, "%c");
constexpr Around moveTimeText = around(fmtMoveTime, "%c");
constexpr Around moveTimeTail = around(moveTimeText.after, "%d");
static_assert(fmtTreasure == "%02d", "treasures are written as two digits below");

// later - earlier in decimal, exact over the whole 64-bit range (the difference may not fit).
void appendDifference(std::string& out, std::int64_t later, std::int64_t earlier) {
  const auto a = static_cast<std::uint64_t>(later);
  const auto b = static_cast<std::uint64_t>(earlier);
  if (later >= earlier) {
    appendDecimal(out, a - b);
  } else {
    out += '-';
    appendDecimal(out, b - a);
  }
}

void appendEscapedMove(std::string& out, char32_t move) {
  std::string encoded;
  appendUtf8(encoded, move);
  appendEscapedHtml(out, encoded);
}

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
      const int value = field.treasureValue();  // 0..99
      out += static_cast<char>('0' + value / 10);
      out += static_cast<char>('0' + value % 10);
      return;
    }
  }
}

// The rows of the record, one per round given oldest first; `closing` goes into the last row.
std::vector<TableRow> showRounds(std::span<const Round* const> oldestFirst, const std::string& closing) {
  if (oldestFirst.empty()) {
    errShowRounds.raise();
  }
  std::vector<TableRow> rows;
  rows.reserve(oldestFirst.size());
  for (std::size_t k = 0; k + 1 < oldestFirst.size(); ++k) {
    const Round& round = *oldestFirst[k];
    rows.push_back(roundRow(k + 1, round.roundTime, round.roundBoard, round.playedMove,
                            oldestFirst[k + 1]->roundTime, std::string()));
  }
  const Round& last = *oldestFirst.back();
  rows.push_back(
      roundRow(oldestFirst.size(), last.roundTime, last.roundBoard, last.playedMove, std::nullopt, closing));
  return rows;
}

}  // namespace

void boardHtml(std::string& out, const Board& board) {
  monospaceBlock(out, [&board](std::string& picture) {
    picture += movesLeftText.before;
    appendDecimal(picture, board.movesLeft);
    picture += movesLeftText.after;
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

  std::string moveCell;
  if (playedMove && nextTime) {
    moveCell += moveTimeText.before;
    appendEscapedMove(moveCell, *playedMove);
    moveCell += moveTimeTail.before;
    appendDifference(moveCell, *nextTime, roundTime);
    moveCell += moveTimeTail.after;
  } else if (playedMove) {
    moveCell += moveText.before;
    appendEscapedMove(moveCell, *playedMove);
    moveCell += moveText.after;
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

void gameRecordTable(std::string& out, const Game& game) {
  const std::string* message = endMessage(game.state);
  const std::string closing = message ? escapeHtml(*message) : std::string(msgStillRunning);
  std::vector<const Round*> oldestFirst;
  for (const Round& round : game.rounds) {
    oldestFirst.push_back(&round);
  }
  std::reverse(oldestFirst.begin(), oldestFirst.end());
  table(out, showRounds(oldestFirst, closing));
}

}  // namespace kelvaro
