// The HTML views of a game.
#include "HTML/GameView.h"

#include <bit>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "Game/Format.h"
#include "Game/Texts.h"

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

namespace {

// Row k of a record of `rows` rows: round k, the time of the round after it when there is one,
// and `extra` for the move cell.
void recordRow(std::string& out, std::size_t k, std::size_t rows, const Round& round,
               std::optional<std::int64_t> nextTime, std::string extra) {
  tableRow(out, rowSides(k, rows),
           roundRow(k + 1, round.roundTime, round.roundBoard, round.playedMove, nextTime, std::move(extra)));
}

}  // namespace

std::size_t RecordIndex::chunkOf(std::size_t k) {
  // Chunk c starts at entry firstChunkEntries * (2^c - 1).
  return static_cast<std::size_t>(std::bit_width(k / firstChunkEntries + 1) - 1);
}

RecordIndex::Entry& RecordIndex::entry(std::size_t k) const {
  const std::size_t chunk = chunkOf(k);
  return (*chunks_)[chunk][k - firstChunkEntries * ((std::size_t{1} << chunk) - 1)];
}

std::size_t RecordIndex::cover(const RoundList& rounds) {
  const std::size_t finished = rounds.empty() ? 0 : rounds.size() - 1;
  std::lock_guard lock(mutex_);
  if (size_ >= finished) {
    return finished;
  }
  // The rounds not indexed yet are the first ones after the newest: gather them newest first.
  std::vector<const Round*> added;
  added.reserve(finished - size_);
  auto at = std::next(rounds.begin());
  for (std::size_t k = finished; k > size_; --k, ++at) {
    added.push_back(&*at);
  }
  std::string row;
  std::size_t bytes = bytesBefore(size_);
  for (auto next = added.rbegin(); next != added.rend();) {
    const Round& round = **next++;
    const std::int64_t nextTime = next != added.rend() ? (*next)->roundTime : rounds.front().roundTime;
    row.clear();
    recordRow(row, size_, finished + 1, round, nextTime, std::string());
    bytes += measure_(row);
    if (!chunks_) {
      chunks_ = std::make_unique<std::array<std::unique_ptr<Entry[]>, 64>>();
    }
    const std::size_t chunk = chunkOf(size_);
    if (!(*chunks_)[chunk]) {
      (*chunks_)[chunk] = std::make_unique<Entry[]>(firstChunkEntries << chunk);
    }
    entry(size_) = Entry{&round, bytes};
    ++size_;
  }
  return finished;
}

GameRecord::GameRecord(const Game& game, std::shared_ptr<RecordIndex> index)
    : rounds_(game.rounds), index_(std::move(index)) {
  if (rounds_.empty()) {
    errShowRounds.raise();
  }
  rows_ = index_->cover(rounds_) + 1;
  const std::string* message = endMessage(game.state);
  recordRow(newestRow_, rows_ - 1, rows_, rounds_.front(), std::nullopt,
            message ? escapeHtml(*message) : std::string(msgStillRunning));
}

std::size_t GameRecord::bytes() const {
  return index_->bytesBefore(rows_ - 1) + index_->measure(newestRow_);
}

void GameRecord::writeRow(std::string& out, std::size_t k) const {
  if (k + 1 == rows_) {
    out += newestRow_;
    return;
  }
  const std::int64_t nextTime = k + 2 == rows_ ? rounds_.front().roundTime : index_->round(k + 1).roundTime;
  recordRow(out, k, rows_, index_->round(k), nextTime, std::string());
}

void gameRecordTable(std::string& out, const Game& game) {
  const GameRecord record(game, std::make_shared<RecordIndex>());
  out += tableOpenTag;
  for (std::size_t k = 0; k < record.rows(); ++k) {
    record.writeRow(out, k);
  }
  out += tableCloseTag;
}

}  // namespace kelvaro
