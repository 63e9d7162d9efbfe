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

// One reached cell of a distance map, as the map gives it out: the cell's field, the number of
// moves from the start and the move that entered the cell (the newest move of its way; 0 for the
// start).
struct DistanceEntry {
  Field field;
  int distance = 0;
  char move = 0;
  friend bool operator==(const DistanceEntry&, const DistanceEntry&) = default;
};

// The result of one search: an ordered map from Position to DistanceEntry, walked in position
// order (row, then column). The ways are kept as parent links (each cell's entering move and the
// cell it was entered from) rather than as strings, and the map is a set of fixed arrays indexed
// by slot: one slot per cell of the board with a frame of one cell around it (12 x 12,
// row-major), so that every neighbour of a board cell has a slot.
class DistanceMap {
 public:
  static constexpr int stride = 12;
  // The slot of a cell with row and column in 0..11.
  static constexpr std::size_t slotOf(Position p) {
    return static_cast<std::size_t>(p.row * stride + p.column);
  }
  static constexpr Position positionOfSlot(std::size_t slot) {
    return Position{static_cast<int>(slot) / stride, static_cast<int>(slot) % stride};
  }

  Position start() const { return positionOfSlot(start_); }
  std::size_t size() const { return size_; }
  bool contains(Position p) const { return Grid::onBoard(p) && distance_[slotOf(p)] != unreached; }
  // The entry of `p`, or nothing when the search did not reach it (always nothing off the board).
  std::optional<DistanceEntry> find(Position p) const {
    if (!contains(p)) {
      return std::nullopt;
    }
    const std::size_t slot = slotOf(p);
    return DistanceEntry{fields_[slot], distance_[slot], move_[slot]};
  }
  // The first move of the recorded way from the start to `p`; 0 for the start or a cell not
  // reached.
  char firstMove(Position p) const;

  // The entry of `p` as a DistanceInfo, its path (newest move first) rebuilt from the parent
  // links; nothing when `p` was not reached.
  std::optional<DistanceInfo> info(Position p) const;
  // Every entry as a DistanceInfo, in position order.
  std::vector<std::pair<Position, DistanceInfo>> infos() const;

  // Calls f(Position, const DistanceEntry&) for every entry, in position order.
  template <class F>
  void forEach(F&& f) const {
    for (int row = 1; row <= 10; ++row) {
      for (int column = 1; column <= 10; ++column) {
        const std::size_t slot = slotOf({row, column});
        if (distance_[slot] != unreached) {
          f(Position{row, column}, DistanceEntry{fields_[slot], distance_[slot], move_[slot]});
        }
      }
    }
  }

 private:
  friend class DistanceSearch;
  static constexpr std::uint8_t unreached = 0xFF;
  // Past the 144 cell slots: where the search writes what it would record for a neighbour it does
  // not enter, so that entering needs no branch. Never read.
  static constexpr std::size_t scratchSlot = stride * stride;
  static constexpr std::size_t slotCount = scratchSlot + 1;

  DistanceMap() { distance_.fill(unreached); }

  std::array<Field, slotCount> fields_{};  // the searched grid's cells
  std::array<std::uint8_t, slotCount> distance_{};
  std::array<char, slotCount> move_{};
  std::array<std::uint8_t, slotCount> parent_{};
  std::uint8_t start_ = 0;
  std::uint8_t size_ = 0;
};

// One breadth-first search over a grid: the map found so far, the first-in first-out queue of
// found cells not yet searched from, and which cells may still be entered. A cell joins the map
// and the back of the queue at the same moment, so every queued cell has an entry, no cell is
// queued twice and at most 100 are ever queued. One search uses one grid throughout.
class DistanceSearch {
 public:
  // The search's start over `cells`: a map holding `start` alone (with its own cell's field,
  // whatever that is, distance 0 and an empty way) and a queue holding `start` alone. Throws
  // InternalError when `start` is off the board.
  DistanceSearch(const Grid::Cells& cells, Position start);

  const DistanceMap& map() const { return map_; }
  DistanceMap takeMap() { return std::move(map_); }

  // The queued cells, front first.
  std::vector<Position> queue() const;
  // Takes the cell at the front of the queue off it. Precondition: the queue is not empty.
  Position pop() { return DistanceMap::positionOfSlot(queue_[head_++]); }

  // Examines the neighbour of `parent` (a cell in the map) that `move` ("N", "D", "L" or "P")
  // leads to. It is passed over when it lies off the board, is a wall, is player 1's base or is
  // already in the map. Otherwise it enters the map with its cell's field, the parent's distance
  // + 1 and the parent's way extended by `move`, and joins the back of the queue. Raises
  // errDistanceCase when `parent` is not in the map; throws InternalError for another character.
  void visitNeighbour(Position parent, char move);
  // Visits the four neighbours of `parent` in the order "N", "D", "L", "P", each seeing what the
  // earlier ones entered. Raises errDistanceCase when `parent` is not in the map.
  void expandNeighbours(Position parent);

  // Runs the search to its end: takes cells off the queue until it is empty and expands each,
  // except, with `expandTreasures` false, a treasure cell.
  void run(bool expandTreasures);

 private:
  std::uint8_t nextDistance(std::size_t parent) const;
  void visitSlot(std::size_t parent, std::uint8_t distance, int direction, std::size_t& tail);
  std::size_t parentSlot(Position parent) const;

  DistanceMap map_;
  // By slot: 1 while the cell is on the board, neither a wall nor player 1's base, and not yet in
  // the map; 0 otherwise (the frame around the board included).
  std::array<std::uint8_t, DistanceMap::scratchSlot> open_{};
  // Slots. One more than the 100 cells: a neighbour not entered is written just past the tail.
  std::array<std::uint8_t, 101> queue_{};
  std::uint8_t head_ = 0;
  std::uint8_t tail_ = 0;
};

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
