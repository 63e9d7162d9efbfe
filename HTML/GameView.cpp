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

std::string_view playerGlyph(PlayerSide side, const Player& player) {
  // A carried value of 0 means empty hands; any other value selects the carrying glyph, whatever
  // the value is.
  const bool carrying = player.carried != 0;
  if (side == Player1) {
    return carrying ? glyphPlayer1Carrying : glyphPlayer1;
  }
  return carrying ? glyphPlayer2Carrying : glyphPlayer2;
}

// The first match returns, so a cell adds one piece to the picture. The order of the tests decides
// what is visible: moving the field lookup ahead of the players would draw the cell they should
// cover.
void appendCell(std::string& out, const Board& board, Position at) {
  if (positionOf(board.player1) == at) {
    out += playerGlyph(Player1, board.player1);
    return;
  }
  // The second player is optional, so its presence is tested before it is dereferenced.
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
      // The value 7 becomes "07" and 42 becomes "42". The arithmetic holds only up to 99: 100 / 10
      // is 10, and '0' + 10 is no longer a digit.
      const int value = field.treasureValue();  // 0..99
      out += static_cast<char>('0' + value / 10);
      out += static_cast<char>('0' + value % 10);
      return;
    }
  }
}

// The rows of the record, one per round given oldest first; `closing` goes into the last row.
std::vector<TableRow> showRounds(std::span<const Round* const> oldestFirst, const std::string& closing) {
  // This check must precede back() below, which is undefined on an empty span.
  if (oldestFirst.empty()) {
    errShowRounds.raise();
  }
  std::vector<TableRow> rows;
  rows.reserve(oldestFirst.size());
  // Stops one short of the end because each row also reads the time of the round after it. With
  // three rounds, k takes 0 and 1 and gives rows 1 and 2; row 3 is added after the loop.
  for (std::size_t k = 0; k + 1 < oldestFirst.size(); ++k) {
    const Round& round = *oldestFirst[k];
    rows.push_back(roundRow(k + 1, round.roundTime, round.roundBoard, round.playedMove,
                            oldestFirst[k + 1]->roundTime, std::string()));
  }
  // The newest round has no successor to take a time from, so it passes nullopt and shows its
  // move, if any, without a duration.
  const Round& last = *oldestFirst.back();
  rows.push_back(
      roundRow(oldestFirst.size(), last.roundTime, last.roundBoard, last.playedMove, std::nullopt, closing));
  return rows;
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
  // A null message means the game is running. The early return matters because runningBoard's
  // result is dereferenced below without a test.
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
  // The duration needs both values: a round at 1000 followed by one at 3500 shows 2500. A next
  // time without a move adds nothing.
  if (playedMove && nextTime) {
    appendEscapedHtml(moveCell,
                      formatText(fmtMoveTime, {*playedMove, FormatArg::difference(*nextTime, roundTime)}));
  } else if (playedMove) {
    appendEscapedHtml(moveCell, formatText(fmtMove, {*playedMove}));
  }
  // The break is written only between two non-empty parts, so a closing text alone starts at the
  // top of its cell.
  if (moveCell.empty()) {
    moveCell = std::move(extra);
  } else if (!extra.empty()) {
    moveCell += htmlBreak;
    moveCell += extra;
  }

  TableRow row;
  row.reserve(3);
  row.push_back({TableAlignCenter, std::move(title)});
  // The board is captured by copy because the row stores this writer and runs it only when the
  // table is written, when the caller's board may be gone.
  row.push_back({TableAlignCenter, [board](std::string& out) { boardHtml(out, board); }});
  row.push_back({TableAlignLeft, std::move(moveCell)});
  return row;
}

void gameRecordTable(std::string& out, const Game& game) {
  const std::string* message = endMessage(game.state);
  // Escaped here because roundRow inserts its extra text as it stands.
  const std::string closing = message ? escapeHtml(*message) : std::string(msgStillRunning);
  std::vector<const Round*> oldestFirst;
  // The loop variable must stay a reference: the stored pointers then lead into game.rounds, not
  // to a copy that ends with each pass.
  for (const Round& round : game.rounds) {
    oldestFirst.push_back(&round);
  }
  // The rounds are held newest first, while showRounds numbers them from the oldest.
  std::reverse(oldestFirst.begin(), oldestFirst.end());
  table(out, showRounds(oldestFirst, closing));
}

}  // namespace kelvaro
