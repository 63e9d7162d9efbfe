// Breadth-first distance maps over a board's grid, and reading moves off them.
#include "Game/Distance.h"

#include "Game/Texts.h"

namespace kelvaro {

namespace {
std::uint8_t indexByte(Position p) {
  return static_cast<std::uint8_t>(Grid::indexOf(p));
}
}  // namespace

DistanceMap::DistanceMap(Position start, Field field) {
  if (!Grid::onBoard(start)) {
    throw InternalError("computeDistances: the start lies off the board");
  }
  start_ = indexByte(start);
  entries_[start_] = DistanceEntry{field, 0, 0, 0, start_, true};
  size_ = 1;
}

void DistanceMap::insert(Position p, Field field, Position parent, char move) {
  const std::uint8_t parentIndex = indexByte(parent);
  const DistanceEntry& from = entries_[parentIndex];
  // The first move of the way is the parent's, unless the parent is the start.
  const char first = from.distance == 0 ? move : from.firstMove;
  entries_[Grid::indexOf(p)] =
      DistanceEntry{field, static_cast<std::uint8_t>(from.distance + 1), move, first, parentIndex, true};
  ++size_;
}

std::optional<DistanceInfo> DistanceMap::info(Position p) const {
  const DistanceEntry* e = find(p);
  if (e == nullptr) {
    return std::nullopt;
  }
  DistanceInfo out{e->field, e->distance, {}};
  out.path.reserve(e->distance);
  // Following the parent links from the cell back to the start yields the moves newest first.
  for (const DistanceEntry* step = e; step->distance != 0; step = &entries_[step->parent]) {
    out.path.push_back(step->move);
  }
  return out;
}

std::vector<std::pair<Position, DistanceInfo>> DistanceMap::infos() const {
  std::vector<std::pair<Position, DistanceInfo>> out;
  out.reserve(size_);
  forEach([&](Position p, const DistanceEntry&) { out.emplace_back(p, *info(p)); });
  return out;
}

DistanceSearch::DistanceSearch(const Grid::Cells& cells, Position start)
    : map_(start, Grid::onBoard(start) ? cells[Grid::indexOf(start)] : FieldEmpty) {
  queue_[tail_++] = indexByte(start);
}

std::vector<Position> DistanceSearch::queue() const {
  std::vector<Position> out;
  for (std::uint8_t i = head_; i != tail_; ++i) {
    out.push_back(Position{queue_[i] / 10 + 1, queue_[i] % 10 + 1});
  }
  return out;
}

Position DistanceSearch::pop() {
  const std::uint8_t index = queue_[head_++];
  return Position{index / 10 + 1, index % 10 + 1};
}

void DistanceSearch::reach(Position p, Field field, Position parent, char move) {
  if (map_.contains(p)) {
    return;
  }
  if (!map_.contains(parent)) {
    errDistanceCase.raise();
  }
  map_.insert(p, field, parent, move);
  // Each cell enters the map once and the queue at that moment, so at most 100 are ever queued.
  queue_[tail_++] = indexByte(p);
}

void visitNeighbour(const Grid::Cells& cells, const Neighbour& neighbour, Position parent,
                    DistanceSearch& search) {
  const Position p = neighbour.position;
  if (p.row < 1 || p.row > 10 || p.column < 1 || p.column > 10) {
    return;
  }
  const Field field = cells[Grid::indexOf(p)];
  if (field == FieldWall || field == FieldBase || search.map().contains(p)) {
    return;
  }
  search.reach(p, field, parent, neighbour.move);
}

void expandNeighbours(const Grid::Cells& cells, Position parent, const NeighbourList& neighbours,
                      DistanceSearch& search) {
  for (const Neighbour& n : neighbours) {
    visitNeighbour(cells, n, parent, search);
  }
}

DistanceMap computeDistances(const Grid::Cells& cells, Position start, bool expandTreasures) {
  // A plain breadth-first search: cells leave the queue in order of distance, and within one
  // distance in the order they were found, so the first way recorded for a cell is the first of
  // its shortest ways when ways are compared move by move with "N" < "D" < "L" < "P".
  DistanceSearch search(cells, start);
  while (!search.queueEmpty()) {
    const Position parent = search.pop();
    const DistanceEntry* entry = search.map().find(parent);
    if (entry == nullptr) {
      errDistanceCase.raise();
    }
    if (!expandTreasures && entry->field.isTreasure()) {
      continue;
    }
    expandNeighbours(cells, parent, neighbourList(parent), search);
  }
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
  const DistanceEntry* mover = map.find(from);
  if (mover == nullptr) {
    return U'N';
  }
  if (mover->distance != 0) {
    return reverseMove(static_cast<char32_t>(mover->move));
  }
  const DistanceEntry* target = map.find(to);
  if (target == nullptr || target->distance == 0) {
    throw InternalError("moveTowards: no way from the search start to the target");
  }
  return static_cast<char32_t>(target->firstMove);
}

}  // namespace kelvaro
