// Breadth-first distance maps over a board's grid, and reading moves off them.
//
// The computer opponents plan with these maps: for every cell a search from one start cell
// reaches, the map holds the cell's field, the number of moves to it and one shortest way there.
// All functions here are pure or work only on state owned by one search; nothing is shared
// between calls, so any number of threads may search at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "Game/Board.h"

namespace kelvaro {

// One reached cell of a distance map. The way to the cell is kept as a parent link rather than a
// string: `move` is the move that entered the cell (the newest move of its path), `firstMove` the
// first move made from the start (the oldest), and `parent` the grid index of the cell it was
// entered from. For the start both moves are 0 and `parent` is the start itself.
struct DistanceEntry {
  Field field;
  std::uint8_t distance = 0;
  char move = 0;
  char firstMove = 0;
  std::uint8_t parent = 0;
  bool reached = false;
};

// The result of one search: an ordered map from Position to DistanceEntry, walked in position
// order (row, then column). It is a fixed array of the 100 cells indexed by Grid::indexOf, which
// is exactly that order.
class DistanceMap {
 public:
  // A map holding only `start`, recorded with `field`. Throws InternalError when `start` is off
  // the board.
  DistanceMap(Position start, Field field);

  Position start() const { return positionAt(start_); }
  std::size_t size() const { return size_; }
  // The entry of `p`, or null when the search did not reach it (always null off the board).
  const DistanceEntry* find(Position p) const {
    if (!Grid::onBoard(p)) {
      return nullptr;
    }
    const DistanceEntry& e = entries_[Grid::indexOf(p)];
    return e.reached ? &e : nullptr;
  }
  bool contains(Position p) const { return find(p) != nullptr; }

  // The entry of `p` as a DistanceInfo, its path (newest move first) rebuilt from the parent
  // links; nothing when `p` was not reached.
  std::optional<DistanceInfo> info(Position p) const;
  // Every entry as a DistanceInfo, in position order.
  std::vector<std::pair<Position, DistanceInfo>> infos() const;

  // Calls f(Position, const DistanceEntry&) for every entry, in position order.
  template <class F>
  void forEach(F&& f) const {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].reached) {
        f(positionAt(i), entries_[i]);
      }
    }
  }

 private:
  friend class DistanceSearch;

  // Records `p`, found from `parent` by `move`. Preconditions: `p` is on the board and not yet
  // in the map, `parent` is in the map.
  void insert(Position p, Field field, Position parent, char move);

  static constexpr Position positionAt(std::size_t index) {
    return Position{static_cast<int>(index / 10) + 1, static_cast<int>(index % 10) + 1};
  }

  std::array<DistanceEntry, 100> entries_{};
  std::uint8_t start_ = 0;
  std::uint8_t size_ = 0;
};

// The working state of one breadth-first search: the map found so far and the first-in first-out
// queue of found cells not yet searched from. A cell joins the map and the back of the queue at
// the same moment, so every queued cell has an entry and no cell is queued twice; that bounds the
// queue by the 100 cells of the board.
class DistanceSearch {
 public:
  // The search's start: a map holding `start` alone (with its own cell's field) and a queue
  // holding `start` alone.
  DistanceSearch(const Grid::Cells& cells, Position start);

  const DistanceMap& map() const { return map_; }
  DistanceMap takeMap() { return std::move(map_); }

  bool queueEmpty() const { return head_ == tail_; }
  // The queued cells, front first.
  std::vector<Position> queue() const;
  // Takes the cell at the front of the queue off it. Precondition: the queue is not empty.
  Position pop();

  // Enters `p` into the map as found from `parent` by `move` and appends it to the queue, unless
  // `p` is already in the map. Preconditions: `p` is on the board and `parent` is in the map.
  void reach(Position p, Field field, Position parent, char move);

 private:
  DistanceMap map_;
  std::array<std::uint8_t, 100> queue_{};  // grid indices
  std::uint8_t head_ = 0;
  std::uint8_t tail_ = 0;
};

// A neighbour of a cell: the move that goes there and the cell it reaches, which lies off the
// board (row or column 0 or 11) for the outer neighbours of an edge cell.
struct Neighbour {
  char move = 0;
  Position position;
};
using NeighbourList = std::array<Neighbour, 4>;

// The four neighbours of `p`, in the order the search examines them: "N", "D", "L", "P".
constexpr NeighbourList neighbourList(Position p) {
  return {{{'N', {p.row - 1, p.column}},
           {'D', {p.row + 1, p.column}},
           {'L', {p.row, p.column - 1}},
           {'P', {p.row, p.column + 1}}}};
}

// Examines one neighbour of `parent` (a cell in the search's map): it is passed over when it lies
// off the board (rows, then columns, tested against 1..10 before the grid is read), is a wall, is
// player 1's base or is already in the map. Otherwise it enters the map with its cell's field,
// the parent's distance + 1 and the way to the parent extended by the neighbour's move, and joins
// the back of the queue. Never fails.
void visitNeighbour(const Grid::Cells& cells, const Neighbour& neighbour, Position parent,
                    DistanceSearch& search);
// Visits the neighbours of `parent` in list order, each seeing what the earlier ones entered.
void expandNeighbours(const Grid::Cells& cells, Position parent, const NeighbourList& neighbours,
                      DistanceSearch& search);

// The breadth-first search from `start` (on the board) over `cells`: every reachable cell with its
// distance and the first shortest way found, moves tried in the order "N", "D", "L", "P" and cells
// searched from in the order they were found. With `expandTreasures` false a treasure cell (the
// start included) is recorded but not searched from, so no way passes through one.
// Raises errDistanceCase if a queued cell has no entry, which the search never lets happen.
[[nodiscard]] DistanceMap computeDistances(const Grid::Cells& cells, Position start, bool expandTreasures);

// The opposite move: "N" <-> "D", "L" <-> "P". Raises errReverseMove for any other character.
char32_t reverseMove(char32_t move);

// A move read off `map` for a mover at `from`:
// - `from` not reached: "N";
// - `from` reached but not the start: the step back towards the start along the recorded way;
// - `from` is the start: the first move of the recorded way to `to`. `to` must then be reached
//   and not the start itself; otherwise InternalError is thrown (no caller asks for that).
char32_t moveTowards(const DistanceMap& map, Position from, Position to);

}  // namespace kelvaro
