// Running a game: creating it with its log, playing moves under the time limit and the turn
// order, and its three ends ("Konec hry", the time limit, an unknown move).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Game/Board.h"

namespace kelvaro {

// The engine's view of the outside world, replaceable in tests: the wall clock, the local time
// zone and the directory the game logs go to.
struct EngineEnv {
  // Microseconds since the Unix epoch.
  std::function<std::int64_t()> clockMicros;
  // The local time zone's offset from UTC, in seconds, in effect at an instant (microseconds).
  std::function<std::int64_t(std::int64_t)> utcOffsetSeconds;
  // Where the logs are written ("logy" relative to the working directory).
  std::string logDirectory;
};

// The real clock, the process's time zone and "logy".
const EngineEnv& systemEnv();

// A new game from `board` with `timeout` seconds per move (0 or less: no limit). Creates the log
// directory and the game's log (absent when it cannot be opened), writes the log head and opens
// the first round; a board without moves left gives a game that has already ended.
[[nodiscard]] Game newGame(const Board& board, std::int64_t timeout, const EngineEnv& env = systemEnv());

// Plays one move of the side on turn. A finished game comes back unchanged without the clock
// being read or the move being asked for. Otherwise the clock is read first, then `move` is asked
// for its character (once), the move is stored in the newest round and logged, the time limit
// is checked, the move is applied and the next round is opened (or the game ends). Every end
// closes the log; an error end first writes its message there. Log trouble never reaches the
// caller. A failure of `move` itself does, and the game is then as it was.
[[nodiscard]] Game playMove(const Game& game, const std::function<char32_t()>& move,
                            const EngineEnv& env = systemEnv());
[[nodiscard]] Game playMove(const Game& game, char32_t move, const EngineEnv& env = systemEnv());

// Opens the next round at `nowMs` (logging "Zvoleny pohyb: "), or ends the game normally when no
// moves are left: the final round is pushed, the end message set and the log closed. A finished
// game comes back unchanged.
[[nodiscard]] Game gameStep(const Game& game, std::int64_t nowMs);
[[nodiscard]] Game gameStep(Game&& game, std::int64_t nowMs);

// The rounds with the newest round's move set to `move`. Raises errStore on an empty list.
[[nodiscard]] RoundList store(const RoundList& rounds, char32_t move);
// The newest round's time. Raises errTimeOf on an empty list.
[[nodiscard]] std::int64_t timeOf(const RoundList& rounds);

}  // namespace kelvaro
