// The game's values: cells, sides, positions, players, boards, rounds and games.
//
// Every value here is immutable once built and safe to share between threads. A move builds new
// values; big parts (the 100-cell grid, the list of rounds) are shared between old and new values
// through std::shared_ptr<const T>, so nobody can change what another holder sees.
#pragma once

#include <array>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelvaro {

// One board cell, stored in one byte: a treasure value 0..99, or one of the four other kinds.
// Two cells are equal when they are the same kind and, for treasures, hold the same value.
class Field {
 public:
  enum class Kind : std::uint8_t { Empty, Wall, Base, OpponentBase, Treasure };

  constexpr Field() = default;  // an empty cell

  // A treasure worth `value`, which must lie in 0..99 (checked in debug builds).
  static constexpr Field treasure(int value) {
    assert(value >= 0 && value < emptyCode && "a treasure is worth 0..99");
    return Field(static_cast<std::uint8_t>(value));
  }

  constexpr Kind kind() const {
    switch (code_) {
      case emptyCode:
        return Kind::Empty;
      case wallCode:
        return Kind::Wall;
      case baseCode:
        return Kind::Base;
      case opponentBaseCode:
        return Kind::OpponentBase;
      default:
        return Kind::Treasure;
    }
  }
  constexpr bool isTreasure() const { return code_ < emptyCode; }
  // The value of a treasure cell, which this must be (checked in debug builds).
  constexpr int treasureValue() const {
    assert(isTreasure() && "only a treasure cell has a value");
    return code_;
  }

  friend constexpr bool operator==(Field, Field) = default;

 private:
  friend struct FieldCodes;
  static constexpr std::uint8_t emptyCode = 100;
  static constexpr std::uint8_t wallCode = 101;
  static constexpr std::uint8_t baseCode = 102;
  static constexpr std::uint8_t opponentBaseCode = 103;
  constexpr explicit Field(std::uint8_t code) : code_(code) {}

  std::uint8_t code_ = emptyCode;
};

struct FieldCodes {
  static constexpr Field empty() { return Field(Field::emptyCode); }
  static constexpr Field wall() { return Field(Field::wallCode); }
  static constexpr Field base() { return Field(Field::baseCode); }
  static constexpr Field opponentBase() { return Field(Field::opponentBaseCode); }
};

inline constexpr Field FieldEmpty = FieldCodes::empty();
inline constexpr Field FieldWall = FieldCodes::wall();
inline constexpr Field FieldBase = FieldCodes::base();                  // player 1's base
inline constexpr Field FieldOpponentBase = FieldCodes::opponentBase();  // player 2's base
constexpr Field FieldTreasure(int value) {
  return Field::treasure(value);
}

// The two players. Player1 moves first and owns FieldBase; Player2 owns FieldOpponentBase.
enum class PlayerSide : std::uint8_t { Player1, Player2 };
inline constexpr PlayerSide Player1 = PlayerSide::Player1;
inline constexpr PlayerSide Player2 = PlayerSide::Player2;

// A cell coordinate, (row, column), each 1..10 on the board; row 1 is the top row.
// Positions are ordered by row, then column: the key order of every map keyed by position.
struct Position {
  int row = 0;
  int column = 0;
  friend constexpr auto operator<=>(const Position&, const Position&) = default;
};

// A player: its column `x`, row `y`, the value it carries (0 is nothing) and its score.
// The fields are 32-bit: the rules keep them within 1..10, 0..99 and 0..9900, and a finished
// game holds a hundred boards, so they are kept small.
struct Player {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t carried = 0;
  std::int32_t score = 0;
  friend constexpr bool operator==(const Player&, const Player&) = default;
};

// The player's position (y, x).
constexpr Position positionOf(const Player& p) {
  return Position{p.y, p.x};
}

// The 10 x 10 grid of cells, row by row: cell k is at row k / 10 + 1, column k % 10 + 1.
// The cells are shared between copies; `with` makes a new grid with one cell replaced.
class Grid {
 public:
  using Cells = std::array<Field, 100>;

  Grid();  // every cell empty
  explicit Grid(const Cells& cells);

  // The cell at `p`. Throws std::out_of_range for a position outside (1,1)..(10,10).
  Field at(Position p) const;
  // A copy of this grid in which the cell at `p` holds `f`. `p` must be on the board (checked in
  // debug builds).
  Grid with(Position p, Field f) const;

  const Cells& cells() const { return *cells_; }
  // Whether both grids use the same storage (a move that picked nothing up shares it).
  bool sharesStorageWith(const Grid& other) const { return cells_ == other.cells_; }

  static constexpr bool onBoard(Position p) {
    return p.row >= 1 && p.row <= 10 && p.column >= 1 && p.column <= 10;
  }
  // The index of a position on the board in cells() (checked in debug builds).
  static constexpr std::size_t indexOf(Position p) {
    assert(onBoard(p) && "a grid cell lies in (1,1)..(10,10)");
    return static_cast<std::size_t>((p.row - 1) * 10 + (p.column - 1));
  }

  friend bool operator==(const Grid& a, const Grid& b) {
    return a.cells_ == b.cells_ || *a.cells_ == *b.cells_;
  }

 private:
  std::shared_ptr<const Cells> cells_;
};

// A position in play. `movesLeft` counts the moves both players still have together; it may be
// 0 or negative on a loaded board (such a game ends as soon as it starts).
struct Board {
  Grid cells;
  Player player1;
  std::optional<Player> player2;  // present exactly when the board has a FieldOpponentBase
  PlayerSide onTurn = Player1;
  std::int64_t movesLeft = 0;
  friend bool operator==(const Board&, const Board&) = default;
};

// One turn: when it opened (ms since the Unix epoch), the board its move is played from, and the
// move once it has arrived.
struct Round {
  std::int64_t roundTime = 0;
  Board roundBoard;
  std::optional<char32_t> playedMove;
  friend bool operator==(const Round&, const Round&) = default;
};

struct RoundNode;

// An immutable list of rounds, newest first. Pushing shares the older rounds with the list it
// was pushed on. Lists and their copies may be used and dropped in any threads.
//
// Freeing. A node goes when the last shared_ptr to it does, in whichever thread lets go last, and
// its link to the next node goes with it. Left to itself that would free a list through one
// nested destructor per round, and a long game's rounds would overflow a connection thread's
// stack. So ~RoundNode never lets go of its link beneath another ~RoundNode of the same thread:
// the outermost one in a thread keeps the link to be dropped next in a slot of its own and drops
// links from there in a loop; a node freed by such a drop only moves its own link into the slot.
// Whether a thread frees a node is decided by the shared_ptr count alone (no separate look at
// use_count() that another holder could overtake), so the holders may let go in any order and at
// the same moment: any run of nodes a thread comes to free, it frees one at a time, two frames deep.
class RoundList {
 public:
  RoundList() = default;  // no rounds
  RoundList(const RoundList&) = default;
  RoundList& operator=(const RoundList&) = default;
  // A list moved from has no rounds.
  RoundList(RoundList&& other) noexcept
      : head_(std::move(other.head_)), size_(std::exchange(other.size_, 0)) {}
  RoundList& operator=(RoundList&& other) noexcept {
    head_ = std::move(other.head_);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  bool empty() const { return head_ == nullptr; }
  // The number of rounds, known without walking the list.
  std::size_t size() const { return size_; }
  // The newest round. Precondition: not empty.
  const Round& front() const;
  // The list without its newest round. Precondition: not empty.
  RoundList rest() const;
  // A list with `r` in front of this one.
  RoundList push(Round r) const;

  // Walks the rounds newest first.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Round;
    using difference_type = std::ptrdiff_t;
    using pointer = const Round*;
    using reference = const Round&;
    const_iterator() = default;
    reference operator*() const;
    pointer operator->() const { return &**this; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      auto old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;

   private:
    friend class RoundList;
    explicit const_iterator(const RoundNode* node) : node_(node) {}
    const RoundNode* node_ = nullptr;
  };
  const_iterator begin() const { return const_iterator(head_.get()); }
  const_iterator end() const { return const_iterator(); }

 private:
  RoundList(std::shared_ptr<const RoundNode> head, std::size_t size) : head_(std::move(head)), size_(size) {}
  std::shared_ptr<const RoundNode> head_;
  std::size_t size_ = 0;  // the nodes from head_ on
};

// A round of a RoundList and the link to the rounds before it, which its destructor lets go of
// without recursing (see RoundList).
struct RoundNode {
  RoundNode(Round r, std::shared_ptr<const RoundNode> older) : round(std::move(r)), next(std::move(older)) {}
  RoundNode(const RoundNode&) = delete;
  RoundNode& operator=(const RoundNode&) = delete;
  ~RoundNode();

  Round round;
  std::shared_ptr<const RoundNode> next;
};

inline const Round& RoundList::front() const {
  return head_->round;
}
inline RoundList RoundList::rest() const {
  return RoundList(head_->next, size_ - 1);
}
inline const Round& RoundList::const_iterator::operator*() const {
  return node_->round;
}
inline RoundList::const_iterator& RoundList::const_iterator::operator++() {
  node_ = node_->next.get();
  return *this;
}

class LogFile;  // an open game log (GameLog.h)

// A game's state: the end message of a finished game, or the current board of a running one.
using GameState = std::variant<std::string, Board>;

// A whole game. `timeout` is the seconds allowed per move (0 or less: no limit); `logFile` is the
// open log, shared by the successive values of one game, null when there is none.
struct Game {
  GameState state;
  RoundList rounds;
  std::int64_t timeout = 0;
  std::shared_ptr<LogFile> logFile;
};

// The board of a running game's state, or null for a finished game.
inline const Board* runningBoard(const GameState& s) {
  return std::get_if<Board>(&s);
}
// The end message of a finished game's state, or null for a running game.
inline const std::string* endMessage(const GameState& s) {
  return std::get_if<std::string>(&s);
}

// True while the game's state holds a board.
bool isRunning(const Game& g);
// True when the game is running and its board has player 2.
bool hasSecondPlayer(const Game& g);

// What the opponents' breadth-first search records for a reached cell: its field, the number of
// moves from the start and the moves that lead there, most recent first.
struct DistanceInfo {
  Field field;
  std::int64_t distance = 0;
  std::string path;  // move characters "N", "D", "L", "P"; path[0] is the newest move
  friend bool operator==(const DistanceInfo&, const DistanceInfo&) = default;
};

}  // namespace kelvaro
