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

namespace {
// While the outermost ~RoundNode of this thread runs, its slot for the link it drops next; null
// otherwise. A plain pointer, so that a thread's end has nothing of it to destroy.
thread_local std::shared_ptr<const RoundNode>* linkToDrop = nullptr;
}  // namespace

RoundNode::~RoundNode() {
  if (linkToDrop != nullptr) {
    // Freed by a drop in the loop below, which drops this link next; the slot is empty here.
    *linkToDrop = std::move(next);
    return;
  }
  std::shared_ptr<const RoundNode> slot = std::move(next);
  linkToDrop = &slot;
  while (slot) {
    std::shared_ptr<const RoundNode> link = std::move(slot);
    link.reset();  // when this was the node's last holder, its destructor refills the slot
  }
  linkToDrop = nullptr;
}

RoundList RoundList::push(Round r) const {
  return RoundList(std::make_shared<RoundNode>(std::move(r), head_), size_ + 1);
}

bool isRunning(const Game& g) {
  return runningBoard(g.state) != nullptr;
}

bool hasSecondPlayer(const Game& g) {
  const Board* b = runningBoard(g.state);
  return b != nullptr && b->player2.has_value();
}

}  // namespace kelvaro
