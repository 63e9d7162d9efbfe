// The game's values: the grid's storage, the round list and the questions about a game.
#include "Game/Board.h"

#include <stdexcept>

namespace kelvaro {

namespace {
std::shared_ptr<const Grid::Cells> emptyCells() {
  static const auto cells = [] {
    Grid::Cells c;
    c.fill(FieldEmpty);
    return std::make_shared<const Grid::Cells>(c);
  }();
  return cells;
}
}  // namespace

Grid::Grid() : cells_(emptyCells()) {}

Grid::Grid(const Cells& cells) : cells_(std::make_shared<const Cells>(cells)) {}

Field Grid::at(Position p) const {
  if (!onBoard(p)) {
    throw std::out_of_range("Error in array index");
  }
  return (*cells_)[indexOf(p)];
}

Grid Grid::with(Position p, Field f) const {
  Cells copy = *cells_;
  copy.at(indexOf(p)) = f;
  return Grid(copy);
}

void RoundList::releaseNodes() noexcept {
  // Unlink the nodes this list alone holds one by one, so that dropping a long list does not
  // recurse through the shared_ptr destructors. Nodes are made non-const (see push), so taking
  // the link out of a node nobody else holds is allowed.
  std::shared_ptr<const RoundNode> node = std::move(head_);
  while (node && node.use_count() == 1) {
    std::shared_ptr<const RoundNode> next = std::move(const_cast<RoundNode&>(*node).next);
    node = std::move(next);
  }
}

RoundList& RoundList::operator=(const RoundList& other) {
  std::shared_ptr<const RoundNode> kept = other.head_;  // first, in case other is *this
  const std::size_t keptSize = other.size_;
  release();
  head_ = std::move(kept);
  size_ = keptSize;
  return *this;
}

RoundList RoundList::push(Round r) const {
  return RoundList(std::make_shared<RoundNode>(RoundNode{std::move(r), head_}), size_ + 1);
}

bool isRunning(const Game& g) {
  return runningBoard(g.state) != nullptr;
}

bool hasSecondPlayer(const Game& g) {
  const Board* b = runningBoard(g.state);
  return b != nullptr && b->player2.has_value();
}

}  // namespace kelvaro
