// The HTML views of a game: the board picture, the status of a game and the table of its rounds.
//
// All are pure builders appending to `out`; they may run in any number of threads at once.
// Move characters and end messages are HTML-escaped where they enter the page; everything else
// shown is the program's own text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// The rows of gameRecordTable, to be written one at a time between tableOpenTag and
// tableCloseTag, for a record too long to be held whole. It keeps the game's rounds (shared with
// the game, never changed) and a pointer to each, so it costs a pointer a round; copies and
// writers in other threads are safe.
class GameRecord {
 public:
  // Raises errShowRounds (InternalError) for a game without rounds.
  explicit GameRecord(const Game& game);
  std::size_t rows() const { return oldestFirst_.size(); }
  // Row k, 0 <= k < rows(), with the table sides of its place.
  void writeRow(std::string& out, std::size_t k) const;

 private:
  RoundList rounds_;                       // keeps the rounds pointed to alive
  std::vector<const Round*> oldestFirst_;  // into rounds_
  std::string closing_;                    // what the newest row carries
};

}  // namespace kelvaro
