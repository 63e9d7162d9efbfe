// The HTML views of a game: the board picture, the status of a game, the table of its rounds,
// and the record written a row at a time with the index of rounds that its pages share.
//
// The views are pure builders appending to `out`; they may run in any number of threads at once.
// RecordIndex is the one part with a state: one per game, filled under a lock of its own by the
// record's readers (see its contract).
// Move characters and end messages are HTML-escaped where they enter the page; everything else
// shown is the program's own text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Game/Board.h"
#include "HTML/HTML.h"

namespace kelvaro {

// The board as a monospace picture: "Zbývá N tahů", then the ten rows of two-character cells.
// The players are coloured squares (player 1) and circles (player 2), filled while carrying, and
// they hide the cell they stand on; player 1 is drawn when both share a cell. The bases are the
// coloured "++" and "--"; empty cells, walls and treasures read as in the board text.
void boardHtml(std::string& out, const Board& board);

// A finished game: "Hra skončila zprávou:<br>" and the escaped end message. A running game:
// "Hra probíhá:\n" and the picture of its board.
void showState(std::string& out, const GameState& state);
// showState of the game's state: its status cell in a list of games.
void showGame(std::string& out, const Game& game);

// One row of the record: "Kolo N", the picture of `board`, and the move cell. The move cell is
// empty without a move, the (escaped) move character without a next time, and the character,
// " po ", the milliseconds to `nextTime` and "ms" with one. `extra` (inserted unchanged) follows,
// after a "<br>" when the move cell is not empty.
TableRow roundRow(std::uint64_t number, std::int64_t roundTime, const Board& board,
                  std::optional<char32_t> playedMove, std::optional<std::int64_t> nextTime,
                  std::string extra);

// The record of a game: a table with one row per round, oldest first, numbered from 1. The newest
// row also carries the escaped end message, or "Hra stále probíhá" while the game runs. Raises
// errShowRounds (InternalError) for a game without rounds, which no game ever is.
void gameRecordTable(std::string& out, const Game& game);

// The rounds of one game oldest first, with the measured size (its size on the wire, say) of each
// finished row of its record: every row but the newest, the only one that a later move changes.
// One index serves every value of one game (a move makes a new Game whose rounds share the older
// ones), so that what the record's readers need of the rounds before the newest is found and
// measured once for them all, instead of once for each.
//
// Contract:
// - Written only by cover(), under mutex_: it appends the entries of rounds not yet indexed and
//   never changes an entry once written. Entries live in chunks that never move, chunk c holding
//   firstChunkEntries << c of them; the table of chunks and each chunk are made before any entry
//   in them is counted.
// - Read by round() and bytesBefore() for k below a count that cover() returned, without the
//   lock: those entries and their chunks were written before that count was published under
//   mutex_, and nothing writes them again.
// - An entry points into the rounds of the game; a caller of round() keeps them alive by holding
//   a list of that game's rounds as long as it reads (GameRecord does). Any value of the game
//   will do, an older one too: all of them share the rounds that are finished in it.
class RecordIndex {
 public:
  // How many bytes a row's text takes where it goes (on the wire, say).
  using Measure = std::size_t (*)(std::string_view text);
  // Rows measured by `measureRow`; by default the size of their text.
  explicit RecordIndex(Measure measureRow = textBytes) : measure_(measureRow) {}
  RecordIndex(const RecordIndex&) = delete;
  RecordIndex& operator=(const RecordIndex&) = delete;

  // Makes the index hold every round of `rounds` but the newest, oldest first, `rounds` being the
  // rounds of this index's game at any time; returns how many it holds of them, rounds.size() - 1
  // (0 for no rounds). Writes and measures only the rows not indexed before, each as row k of a
  // table with rows below it.
  std::size_t cover(const RoundList& rounds);
  // Round k, oldest first, for k below a count that cover() returned.
  const Round& round(std::size_t k) const { return *entry(k).round; }
  // The measure of finished rows 0..k-1 together, for k at most a count that cover() returned.
  std::size_t bytesBefore(std::size_t k) const { return k == 0 ? 0 : entry(k - 1).bytesEnd; }
  std::size_t measure(std::string_view text) const { return measure_(text); }

  static std::size_t textBytes(std::string_view text) { return text.size(); }

 private:
  struct Entry {
    const Round* round = nullptr;
    std::size_t bytesEnd = 0;  // the measure of finished rows 0..k together, this one's included
  };
  static constexpr std::size_t firstChunkEntries = 16;
  // The chunk that holds entry k.
  static std::size_t chunkOf(std::size_t k);
  // Entry k, in place; written only under mutex_ (see above).
  Entry& entry(std::size_t k) const;

  const Measure measure_;
  std::mutex mutex_;
  // Made with the first entry, so that an index nobody has read costs little.
  std::unique_ptr<std::array<std::unique_ptr<Entry[]>, 64>> chunks_;  // written under mutex_; see above
  std::size_t size_ = 0;                                              // guarded by mutex_
};

// The record of one game as it was when it was asked for, written a row at a time between
// tableOpenTag and tableCloseTag, for records too long to be held whole. It holds the game's
// rounds (shared with the game, never changed), its index and the newest row written out, so
// what it holds does not grow with the game; copies and writers in other threads are safe.
class GameRecord {
 public:
  // Raises errShowRounds (InternalError) for a game without rounds. `index` must be the index of
  // `game`'s line of values.
  GameRecord(const Game& game, std::shared_ptr<RecordIndex> index);
  std::size_t rows() const { return rows_; }
  // The index's measure of all the rows together.
  std::size_t bytes() const;
  // Row k, 0 <= k < rows().
  void writeRow(std::string& out, std::size_t k) const;

 private:
  RoundList rounds_;                    // keeps the rounds that the index points to alive
  std::shared_ptr<RecordIndex> index_;  // holds rounds 0..rows_ - 2
  std::size_t rows_ = 0;
  std::string newestRow_;  // row rows_ - 1, the only one that is not in the index
};

}  // namespace kelvaro
