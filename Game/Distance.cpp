// Breadth-first distance maps over a board's grid, and reading moves off them.
#include "Game/Distance.h"

#include "Game/Texts.h"

namespace kelvaro {

namespace {
constexpr char moveLetters[4] = {'N', 'D', 'L', 'P'};
constexpr int slotOffsets[4] = {-DistanceMap::stride, DistanceMap::stride, -1, 1};
}  // namespace

char DistanceMap::firstMove(Position p) const {
  if (!contains(p)) {
    return 0;
  }
  std::size_t slot = slotOf(p);
  while (distance_[slot] > 1) {
    slot = parent_[slot];
  }
  return move_[slot];
}

std::optional<DistanceInfo> DistanceMap::info(Position p) const {
  if (!contains(p)) {
    return std::nullopt;
  }
  std::size_t slot = slotOf(p);
  DistanceInfo out{fields_[slot], distance_[slot], {}};
  out.path.reserve(distance_[slot]);
  // Following the parent links from the cell back to the start yields the moves newest first.
  for (; distance_[slot] != 0; slot = parent_[slot]) {
    out.path.push_back(move_[slot]);
  }
  return out;
}

std::vector<std::pair<Position, DistanceInfo>> DistanceMap::infos() const {
  std::vector<std::pair<Position, DistanceInfo>> out;
  out.reserve(size_);
  forEach([&](Position p, const DistanceEntry&) { out.emplace_back(p, *info(p)); });
  return out;
}

DistanceSearch::DistanceSearch(const Grid::Cells& cells, Position start) {
  if (!Grid::onBoard(start)) {
    throw InternalError("computeDistances: the start lies off the board");
  }
  // The grid is read once, here, and only inside its bounds; the frame stays closed.
  for (int row = 1; row <= 10; ++row) {
    for (int column = 1; column <= 10; ++column) {
      const Field f = cells[Grid::indexOf({row, column})];
      const std::size_t slot = DistanceMap::slotOf({row, column});
      map_.fields_[slot] = f;
      open_[slot] = f == FieldWall || f == FieldBase ? 0 : 1;
    }
  }
  const auto startSlot = static_cast<std::uint8_t>(DistanceMap::slotOf(start));
  map_.start_ = startSlot;
  map_.distance_[startSlot] = 0;
  map_.parent_[startSlot] = startSlot;
  map_.size_ = 1;
  open_[startSlot] = 0;
  queue_[tail_++] = startSlot;
}

std::vector<Position> DistanceSearch::queue() const {
  std::vector<Position> out;
  for (std::size_t i = head_; i != tail_; ++i) {
    out.push_back(DistanceMap::positionOfSlot(queue_[i]));
  }
  return out;
}

std::size_t DistanceSearch::parentSlot(Position parent) const {
  if (!map_.contains(parent)) {
    errDistanceCase.raise();
  }
  return DistanceMap::slotOf(parent);
}

inline std::uint8_t DistanceSearch::nextDistance(std::size_t parent) const {
  return static_cast<std::uint8_t>(map_.distance_[parent] + 1);
}

inline void DistanceSearch::visitSlot(std::size_t parent, std::uint8_t distance, int direction,
                                      std::size_t& tail) {
  // Whether the neighbour may be entered decides only where its record and its queue place are
  // written: one passed over is written to the scratch slot and just past the queue's tail, which
  // the increment leaves alone. That keeps the hard-to-predict tests (edge, wall, base, found)
  // out of the branch predictor's way; they are all answered by `open_`.
  const auto slot = static_cast<std::size_t>(static_cast<int>(parent) + slotOffsets[direction]);
  const std::uint8_t enter = open_[slot];
  const std::size_t target = enter != 0 ? slot : DistanceMap::scratchSlot;
  map_.distance_[target] = distance;
  map_.move_[target] = moveLetters[direction];
  map_.parent_[target] = static_cast<std::uint8_t>(parent);
  open_[slot] = 0;
  queue_[tail] = static_cast<std::uint8_t>(slot);
  tail += enter;
}

void DistanceSearch::visitNeighbour(Position parent, char move) {
  const std::size_t from = parentSlot(parent);
  for (int direction = 0; direction < 4; ++direction) {
    if (moveLetters[direction] == move) {
      std::size_t tail = tail_;
      visitSlot(from, nextDistance(from), direction, tail);
      tail_ = static_cast<std::uint8_t>(tail);
      map_.size_ = tail_;
      return;
    }
  }
  throw InternalError("visitNeighbour: no such move");
}

void DistanceSearch::expandNeighbours(Position parent) {
  const std::size_t from = parentSlot(parent);
  const std::uint8_t next = nextDistance(from);
  std::size_t tail = tail_;
  for (int direction = 0; direction < 4; ++direction) {
    visitSlot(from, next, direction, tail);
  }
  tail_ = static_cast<std::uint8_t>(tail);
  map_.size_ = tail_;
}

void DistanceSearch::run(bool expandTreasures) {
  // A plain breadth-first search: cells leave the queue in order of distance, and within one
  // distance in the order they were found, so the first way recorded for a cell is the first of
  // its shortest ways when ways are compared move by move with "N" < "D" < "L" < "P".
  // The queue's ends stay in locals here; every cell ever queued is in the map, so the map's
  // size is the queue's tail.
  std::size_t head = head_;
  std::size_t tail = tail_;
  while (head != tail) {
    const std::size_t parent = queue_[head++];
    if (map_.distance_[parent] == DistanceMap::unreached) {
      errDistanceCase.raise();
    }
    if (!expandTreasures && map_.fields_[parent].isTreasure()) {
      continue;
    }
    // Written out so that each offset and move is a constant. The distance is read once: the
    // byte stores of a visit could alias it as far as the compiler knows.
    const std::uint8_t next = nextDistance(parent);
    visitSlot(parent, next, 0, tail);
    visitSlot(parent, next, 1, tail);
    visitSlot(parent, next, 2, tail);
    visitSlot(parent, next, 3, tail);
  }
  head_ = static_cast<std::uint8_t>(head);
  tail_ = static_cast<std::uint8_t>(tail);
  map_.size_ = tail_;
}

DistanceMap computeDistances(const Grid::Cells& cells, Position start, bool expandTreasures) {
  DistanceSearch search(cells, start);
  search.run(expandTreasures);
  return search.takeMap();
}

char32_t reverseMove(char32_t move) {
  switch (move) {
    case U'N':
      return U'D';
    case U'D':
      return U'N';
    case U'L':
      return U'P';
    case U'P':
      return U'L';
    default:
      errReverseMove.raise();
  }
}

char32_t moveTowards(const DistanceMap& map, Position from, Position to) {
  const std::optional<DistanceEntry> mover = map.find(from);
  if (!mover) {
    return U'N';
  }
  if (mover->distance != 0) {
    return reverseMove(static_cast<char32_t>(mover->move));
  }
  const std::optional<DistanceEntry> target = map.find(to);
  if (!target || target->distance == 0) {
    throw InternalError("moveTowards: no way from the search start to the target");
  }
  return static_cast<char32_t>(map.firstMove(to));
}

}  // namespace kelvaro
