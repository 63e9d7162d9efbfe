// Running a game: creation, moves under the time limit and the turn order, and the ends.
#include "Game/Progress.h"

#include <time.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "Game/Failure.h"
#include "Game/Format.h"
#include "Game/GameLog.h"
#include "Game/Render.h"
#include "Game/Rules.h"
#include "Game/Texts.h"
#include "Game/Util.h"

namespace kelvaro {

namespace {

__extension__ typedef __int128 Int128;

// Whole milliseconds of a clock reading, rounded down.
std::int64_t millisOf(std::int64_t micros) {
  return floorDiv(micros, 1000);
}

// Round times are milliseconds of 64-bit microsecond readings, so they lie within ±2^63/1000 and
// their differences fit in 64 bits; the saturation only guards against foreign values.
std::int64_t difference(std::int64_t later, std::int64_t earlier) {
  const Int128 d = static_cast<Int128>(later) - earlier;
  if (d > std::numeric_limits<std::int64_t>::max()) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (d < std::numeric_limits<std::int64_t>::min()) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(d);
}

// Whether a move at `now` in a round opened at `opened` exceeds `timeout` seconds (> 0). Formed
// in 128 bits, so even the largest timeout cannot overflow.
bool tooLate(std::int64_t now, std::int64_t opened, std::int64_t timeout) {
  return static_cast<Int128>(now) > static_cast<Int128>(opened) + static_cast<Int128>(timeout) * 1000;
}

std::int64_t systemClockMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

std::int64_t systemUtcOffsetSeconds(std::int64_t instantMicros) {
  const auto seconds = static_cast<time_t>(floorDiv(instantMicros, 1'000'000));
  tm local{};
  if (::localtime_r(&seconds, &local) == nullptr) {
    throw IOError(errno, "localtime");
  }
  return local.tm_gmtoff;
}

std::string endMessageOf(const Board& b) {
  if (b.player2) {
    return formatText(fmtEndTwoPlayers, {b.player1.score, b.player2->score});
  }
  return formatText(fmtEndOnePlayer, {b.player1.score});
}

template <class Produce>
Game playMoveWith(const Game& game, Produce&& produce, const EngineEnv& env) {
  const Board* board = runningBoard(game.state);
  if (board == nullptr) {
    return game;
  }
  const std::int64_t now = millisOf(env.clockMicros());
  const char32_t move = produce();
  const Board& b = *board;

  Game g;
  g.rounds = store(game.rounds, move);
  g.timeout = game.timeout;
  g.logFile = game.logFile;
  if (g.logFile) {  // without a log the line is not even formed
    g = appendLog(std::move(g), formatText(fmtLogMove, {move, difference(now, timeOf(game.rounds))}));
  }

  if (g.rounds.empty()) {
    errPlayMoveCase.raise();
  }
  const std::int64_t opened = g.rounds.front().roundTime;
  if (g.timeout > 0 && tooLate(now, opened, g.timeout)) {
    return finishGame(std::move(g), formatText(fmtTooSlow, {difference(now, opened), g.timeout}));
  }

  const PlayerSide side = b.player2 ? b.onTurn : Player1;
  Either<MoveResult> result =
      side == Player1 ? applyMove(move, b.cells, b.player1, FieldBase, FieldOpponentBase, b.player2)
                      : applyMove(move, b.cells, *b.player2, FieldOpponentBase, FieldBase, b.player1);
  if (std::string* message = std::get_if<std::string>(&result)) {
    return finishGame(std::move(g), std::move(*message));
  }
  MoveResult& moved = std::get<MoveResult>(result);

  Board next;
  next.cells = std::move(moved.second);
  if (side == Player1) {
    next.player1 = moved.first;
    next.player2 = b.player2;
    next.onTurn = b.player2 ? Player2 : Player1;
  } else {
    next.player1 = b.player1;
    next.player2 = moved.first;
    next.onTurn = Player1;
  }
  next.movesLeft = b.movesLeft - 1;  // a running game has at least one move left
  g.state = std::move(next);
  return gameStep(std::move(g), now);
}

}  // namespace

const EngineEnv& systemEnv() {
  static const EngineEnv env = [] {
    ::tzset();
    return EngineEnv{systemClockMicros, systemUtcOffsetSeconds, std::string(logDirectory)};
  }();
  return env;
}

RoundList store(const RoundList& rounds, char32_t move) {
  if (rounds.empty()) {
    errStore.raise();
  }
  Round newest = rounds.front();
  newest.playedMove = move;
  return rounds.rest().push(std::move(newest));
}

std::int64_t timeOf(const RoundList& rounds) {
  if (rounds.empty()) {
    errTimeOf.raise();
  }
  return rounds.front().roundTime;
}

Game gameStep(Game&& game, std::int64_t nowMs) {
  const Board* b = runningBoard(game.state);
  if (b == nullptr) {
    return std::move(game);
  }
  if (b->movesLeft > 0) {
    game = appendLog(std::move(game), logMoveChosen);
    game.rounds = game.rounds.push(Round{nowMs, *runningBoard(game.state), std::nullopt});
    return std::move(game);
  }
  game.rounds = game.rounds.push(Round{nowMs, *b, std::nullopt});
  game.state = endMessageOf(*b);
  // Nothing is written after a normal end, so the log's descriptor goes now rather than when the
  // last value of the game is dropped: a server holding many finished games keeps none. The claim
  // stays with the game, so no later game of the same name truncates this one's file.
  if (game.logFile) {
    game.logFile->release();
  }
  return std::move(game);
}

Game gameStep(const Game& game, std::int64_t nowMs) {
  return gameStep(Game(game), nowMs);
}

Game newGame(const Board& board, std::int64_t timeout, const EngineEnv& env) {
  createLogDirectory(env.logDirectory);
  const std::int64_t first = env.clockMicros();
  const std::int64_t offset = env.utcOffsetSeconds(first);
  const std::int64_t second = env.clockMicros();

  Game game;
  game.state = board;
  game.timeout = timeout;
  game.logFile = openGameLog(second, offset, env.logDirectory);
  if (game.logFile) {
    std::string head = boardText(Player1, board.cells, board.movesLeft);
    appendFormat(head, fmtLogTimeout, {timeout});
    game = appendLog(std::move(game), head);
  }
  const std::int64_t third = millisOf(env.clockMicros());
  return gameStep(std::move(game), third);
}

Game playMove(const Game& game, const std::function<char32_t()>& move, const EngineEnv& env) {
  return playMoveWith(game, move, env);
}

Game playMove(const Game& game, char32_t move, const EngineEnv& env) {
  return playMoveWith(
      game, [move] { return move; }, env);
}

}  // namespace kelvaro
