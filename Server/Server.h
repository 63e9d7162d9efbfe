// The game server application: the shared state behind its lock, one locked slot per game, the
// request handler that picks every route, and the routes "konec", "reset", "start" and "tah" (the
// pages are in Pages.h, "nastav" in Settings.h).
//
// Concurrency: every route runs in its connection's thread, any number at once. The one State
// lives in App::stateLock; each game lives in its own GameSlot. A route holds at most one of these
// boxes at a time (the start route alone also fills a new slot that nobody else can reach yet),
// copies values out and renders its answer after giving the box back. Two further kinds of lock
// are taken, and neither while waiting for another: a GameList's store's, only briefly, inside the
// state box or alone (see GameList); and each game's RecordIndex's, which only a record page takes,
// holding nothing else, for as long as it measures the rows no page has measured yet: the first
// reader of a long game measures the whole game under it, and the game's other record readers wait
// for that. Moves and the main page never take it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Game/Board.h"
#include "Game/Format.h"
#include "Game/Progress.h"
#include "HTML/GameView.h"
#include "Server/Box.h"
#include "Server/HTTPServer.h"

namespace kelvaro {

// ---- The server's texts ----

inline constexpr std::string_view errorPrefix = "Chyba: ";
inline constexpr std::string_view fmtMissingArgument = "Chyba: Chybi HTTP argument %s.";
inline constexpr std::string_view msgUnknownGameId = "Chyba: Nezname identifikacni cislo hry.";
inline constexpr std::string_view msgGameOver = "Chyba: Hra s timto identifikacnim cislem uz skoncila.";
inline constexpr std::string_view msgNoMove = "Chyba: Nebyl zadan zadny pohyb.";
inline constexpr std::string_view msgManyMoves = "Chyba: Byl zadan vic nez jeden pohyb.";
inline constexpr std::string_view fmtUnknownOpponent = "Chyba: Neznamy popis protihrace %s.";
inline constexpr std::string_view msgBadTimeoutSetting = "Chyba: Timeout je ve spatnem formatu.";
inline constexpr std::string_view fmtUnknownSetting = "Chyba: Neznamy parametr %s k nastaveni.";
// Where map files are looked up unless the App is given another directory.
inline constexpr std::string_view defaultMapDirectory = "mapy";

// ---- Opponents and game slots ----

// The computer opponent that plays player 2.
enum class Opponent : std::uint8_t { Trivial, Simple };
inline constexpr Opponent OpponentTrivial = Opponent::Trivial;  // setting value "trivial"
inline constexpr Opponent OpponentSimple = Opponent::Simple;    // setting value "simple"

// Player 2's next move on a running board with player 2, as `opponent` chooses it.
char32_t opponentMove(Opponent opponent, const GameState& state);

// A game as its slot holds it and shares it with the pages: the game, never changed (a move puts a
// new one in its place), its id, and what the pages measured of it, for every later page to share.
//
// Contract of the measures:
// - `record` is made with the game's first value and handed on to each later one, never null and
//   never replaced; its contract is RecordIndex's (entries appended by any record page, under its
//   lock, never changed once written).
// - `innerRowBytes` is the wire size of the game's row on the main page where it has rows above
//   and below it, 0 until a main page has measured it there. Any main page may store it, relaxed,
//   and all store the same value, for neither the game nor its id changes; nothing else writes it.
//   The first and the last rows lack the padding of a side that the others have: they are
//   shorter, and are measured afresh on every page.
struct SlotGame : Game {
  SlotGame(Game game, std::int64_t gameId, std::shared_ptr<RecordIndex> index)
      : Game(std::move(game)), id(gameId), record(std::move(index)) {}

  std::int64_t id = 0;
  std::shared_ptr<RecordIndex> record;  // measures rows on the wire (contentLength)
  mutable std::atomic<std::size_t> innerRowBytes = 0;
};

// What a game's slot holds: the game, and the opponent that plays its player 2 (absent when nobody
// does: the game had ended or had no player 2 when it started). The game is never null. Readers
// share it instead of copying it, so a page that lists many games holds a pointer for each.
struct SlotValue {
  std::shared_ptr<const SlotGame> game;
  std::optional<Opponent> opponent;
};

// A game's lock. Requests for one game take it in turn, in the order in which they began to wait.
using GameSlot = Box<SlotValue>;

// The games a State keeps, by id. Ids are always 1..size(): a new game gets size() + 1 and only
// reset drops games, all of them at once. A GameList is a value: copies of one line of lists share
// one append-only store, each seeing the prefix it was made with, so copying one is O(1); adding
// to the newest list of a store appends in place, adding to an older one copies its prefix first.
// The slots are held by shared_ptr, so a request that found a game keeps it alive after a reset.
//
// Locking: because copies share their store, the store has a mutex of its own, which guards its
// slot vector. find, with and forEachNewestFirst take it only for the few steps of reading or
// appending there; while holding it they wait for nothing else, take no other lock and run no
// caller's code. They are called inside the state box (startGame appends while holding
// App::stateLock) and on copies taken out of it (gameRound, gamePage and the main page look games
// up after giving the box back), so the only order in which the two are ever held is state box ->
// store mutex. The store mutex is never held while a game's slot is taken: forEachNewestFirst
// copies a few slots' pointers out under it and reads their slots after giving it back.
class GameList {
 public:
  std::int64_t size() const { return size_; }
  // The slot of game `id`, or null when this list holds no such game.
  std::shared_ptr<GameSlot> find(std::int64_t id) const;
  // This list with `slot` added under the id size() + 1.
  GameList with(std::shared_ptr<GameSlot> slot) const;
  // Calls visit(id, slot) for every game of this list, the newest (largest) id first, with the
  // store's mutex free (see "Locking" above). A slot lives at least as long as this list.
  template <class Visit>
  void forEachNewestFirst(Visit visit) const;

 private:
  // How many slots' pointers forEachNewestFirst copies out under one hold of the store's mutex.
  static constexpr std::size_t readBatch = 64;
  using SlotBatch = std::array<GameSlot*, readBatch>;
  // Copies the slots of the ids `newest`, newest - 1, ..., down to id 1 but at most readBatch of
  // them, into `out`; returns how many. 1 <= newest <= size().
  std::size_t copySlots(std::int64_t newest, SlotBatch& out) const;

  // Shared by every list copied from one another; see "Locking" above.
  struct Store {
    std::mutex mutex;
    // Guarded by mutex; slots[i] is game i + 1. Slots are only appended: one that a list holds
    // is never replaced or dropped while the store lives.
    std::vector<std::shared_ptr<GameSlot>> slots;
  };
  std::shared_ptr<Store> store_;
  std::int64_t size_ = 0;
};

// The id for a new game: the largest id plus 1, or 1 when there are no games.
std::int64_t nextGameId(const GameList& games);

// ---- The shared state ----

// The settings for new games and the games kept. Never changed while shared: a writer takes it
// out of its lock, builds the replacement and puts that back.
struct State {
  Board stateBoard;                          // the board new games start from
  Opponent stateOpponent = OpponentTrivial;  // attached to new games with player 2
  std::int64_t stateTimeout = 0;             // seconds per move in new games; 0 or less: no limit
  GameList stateGames;
};

using StateLock = Box<State>;

// A copy of the current State; the lock is held only while it is copied.
State readState(StateLock& stateLock);

// What the routes work on: the one State behind its lock, the engine's clock and log directory, and
// the directory of map files (the real ones, except in tests).
class App {
 public:
  explicit App(State start, EngineEnv engineEnv = systemEnv(),
               std::string mapDirectoryPath = std::string(defaultMapDirectory))
      : stateLock(std::move(start)),
        engine(std::move(engineEnv)),
        mapDirectory(std::move(mapDirectoryPath)) {}

  StateLock stateLock;
  const EngineEnv engine;
  // The maps that "nastav?soubor=" loads and the main page lists; relative to the working
  // directory unless absolute.
  const std::string mapDirectory;
};

// The built-in start board, loaded from defaultMap on first use and shared for the whole run.
const Board& board();

// The start board for a map file named on the command line: `mapDirectory` joined with the name
// (an absolute name is used as it is), or the built-in board when there is no name. Throws IOError
// when the file cannot be read and std::runtime_error with the loader's message when it is not a
// valid board.
Board startBoard(std::string_view mapDirectory, const std::optional<std::string>& mapFile);

// The request handler for a new App on `mapDirectory` whose State holds the start board for
// `mapFile`, the trivial opponent, `timeout` and no games. Throws as startBoard does.
RequestHandler initServer(const std::optional<std::string>& mapFile, std::int64_t timeout,
                          std::string_view mapDirectory = defaultMapDirectory);

// The request handler serving `app`.
RequestHandler makeHandler(std::shared_ptr<App> app);

// ---- Routes ----

// Picks the route by the exact path and runs it. No reply for an unknown path.
std::optional<Reply> handleRequest(App& app, const std::string& path, const QueryParams& params,
                                   const std::shared_ptr<StopVar>& stopVar);

// The values of the first pair of each name in `names`, in that order, given to `action`; or the
// missing-argument answer for the first name without a pair, in which case `action` is not run.
template <class Action>
Reply withArgs(const QueryParams& params, std::initializer_list<std::string_view> names, Action action);

// The route of every unknown path: no page.
std::optional<Reply> notFound();

// Route "konec": answers the goodbye page and fills `stopVar` a second later from a thread of its
// own.
Reply stopServer(const std::shared_ptr<StopVar>& stopVar);
// The stop thread: sleeps one second, then fills `stopVar`.
void delayedStop(const std::shared_ptr<StopVar>& stopVar);

// Route "start": a new game from the current settings under the next id; answers its state text.
Reply startGame(App& app);
// Route "reset": drops every game, keeps the settings; answers the page leading back to "/".
Reply resetServer(StateLock& stateLock);
// Route "tah" with the texts of "id" and "pohyb": player 1's move and, while the game runs and has
// one, the opponent's reply; answers the state text or one of the route's error lines.
Reply gameRound(App& app, const std::vector<std::string>& args);

// ---- Template definitions ----

template <class Visit>
void GameList::forEachNewestFirst(Visit visit) const {
  SlotBatch batch;
  for (std::int64_t id = size_; id >= 1;) {
    const std::size_t count = copySlots(id, batch);
    for (std::size_t i = 0; i < count; ++i, --id) {
      visit(id, *batch[i]);
    }
  }
}

template <class Action>
Reply withArgs(const QueryParams& params, std::initializer_list<std::string_view> names, Action action) {
  std::vector<std::string> values;
  values.reserve(names.size());
  for (std::string_view name : names) {
    const auto found =
        std::find_if(params.begin(), params.end(), [&](const auto& pair) { return pair.first == name; });
    if (found == params.end()) {
      return textResponse(formatText(fmtMissingArgument, {name}));
    }
    values.push_back(found->second);
  }
  return action(values);
}

}  // namespace kelvaro
