// The game server application: the shared state behind its lock, one locked slot per game, and
// the routes of the request handler (the main page, "hra", "jsklient", "konec", "nastav",
// "reset", "start" and "tah").
//
// Concurrency: every route runs in its connection's thread, any number at once. The one State
// lives in App::stateLock; each game lives in its own GameSlot. A route holds at most one of these
// boxes at a time (the start route alone also fills a new slot that nobody else can reach yet),
// copies values out and renders its answer after giving the box back.
#pragma once

#include <algorithm>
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
#include "Game/Progress.h"
#include "Game/Util.h"
#include "HTML/HTML.h"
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
inline constexpr std::string_view mapDirectory = "mapy";

// ---- Opponents and game slots ----

// The computer opponent that plays player 2.
enum class Opponent : std::uint8_t { Trivial, Simple };
inline constexpr Opponent OpponentTrivial = Opponent::Trivial;  // setting value "trivial"
inline constexpr Opponent OpponentSimple = Opponent::Simple;    // setting value "simple"

// Player 2's next move on a running board with player 2, as `opponent` chooses it.
char32_t opponentMove(Opponent opponent, const GameState& state);

// What a game's slot holds: the game, and the opponent that plays its player 2 (absent when nobody
// does: the game had ended or had no player 2 when it started).
struct SlotValue {
  Game game;
  std::optional<Opponent> opponent;
};

// A game's lock. Requests for one game take it in turn, in the order in which they began to wait.
using GameSlot = Box<SlotValue>;

// A game's id and its slot.
using GameEntry = std::pair<std::int64_t, std::shared_ptr<GameSlot>>;

// The games a State keeps, by id. Ids are always 1..size(): a new game gets size() + 1 and only
// reset drops games, all of them at once. A GameList is a value: copies of one line of lists share
// one append-only store, each seeing the prefix it was made with, so copying one is O(1); adding
// to the newest list of a store appends in place, adding to an older one copies its prefix first.
// The slots are held by shared_ptr, so a request that found a game keeps it alive after a reset.
class GameList {
 public:
  std::int64_t size() const { return size_; }
  // The slot of game `id`, or null when this list holds no such game.
  std::shared_ptr<GameSlot> find(std::int64_t id) const;
  // This list with `slot` added under the id size() + 1.
  GameList with(std::shared_ptr<GameSlot> slot) const;
  // Every (id, slot), the newest (largest) id first.
  std::vector<GameEntry> newestFirst() const;

 private:
  struct Store {
    std::mutex mutex;
    std::vector<std::shared_ptr<GameSlot>> slots;  // guarded by mutex; slots[i] is game i + 1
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

// What the routes work on: the one State behind its lock, and the engine's clock and log directory
// (the real ones, except in tests).
class App {
 public:
  explicit App(State start, EngineEnv engineEnv = systemEnv())
      : stateLock(std::move(start)), engine(std::move(engineEnv)) {}

  StateLock stateLock;
  const EngineEnv engine;
};

// The built-in start board, loaded from defaultMap on first use and shared for the whole run.
const Board& board();

// The start board for a map file named on the command line: "mapy" joined with the name (an
// absolute name is used as it is), or the built-in board when there is no name. Throws IOError
// when the file cannot be read and std::runtime_error with the loader's message when it is not a
// valid board.
Board startBoard(const std::optional<std::string>& mapFile);

// The request handler for a new App whose State holds the start board for `mapFile`, the trivial
// opponent, `timeout` and no games. Throws as startBoard does.
RequestHandler initServer(const std::optional<std::string>& mapFile, std::int64_t timeout);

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

// One valid setting: what it replaces in the State.
struct SetBoard {
  Board board;
};
struct SetOpponent {
  Opponent opponent;
};
struct SetTimeout {
  std::int64_t timeout;
};
using Change = std::variant<SetBoard, SetOpponent, SetTimeout>;

// A map file is read up to the end of this many lines, all the board loader looks at,
inline constexpr std::size_t mapTextLines = 11;
// and those lines may take this many bytes at most, line ends included.
inline constexpr std::size_t maxMapTextBytes = 1024 * 1024;

// The file at `path` as text, up to the end of its mapTextLines-th line (the whole file when it
// has fewer); what follows is not read. Throws IOError naming the path when it cannot be opened
// or read, is not a regular file, when those lines take more than maxMapTextBytes, or when they
// are not valid UTF-8.
std::string readMapText(const std::string& path);

// The change for one "nastav" pair, or the error line (without its newline). A "soubor" value must
// be a plain file name directly inside "mapy", whose file is then read. Takes no lock.
[[nodiscard]] Either<Change> parseSetting(std::string_view key, std::string_view value);
// `state` with the one field of `change` replaced.
[[nodiscard]] State applyChange(State state, const Change& change);
// Route "nastav": applies the pairs in query order, each under the lock only while its field is
// replaced; the first bad pair ends the request with its error line, keeping the changes before it.
Reply applySettings(StateLock& stateLock, const QueryParams& params);

// Route "konec": answers the goodbye page and fills `stopVar` a second later from a thread of its
// own.
Reply stopServer(const std::shared_ptr<StopVar>& stopVar);
// The stop thread: sleeps one second, then fills `stopVar`.
void delayedStop(const std::shared_ptr<StopVar>& stopVar);

// The fixed pages, each built once on first use; each ends with the newline of an answer body.
const std::string& goodbyePage();
const std::string& homeRedirectPage();
// An HTML reply whose body is `text` as it is.
Reply fixedPageReply(const std::string& text);
// Route "jsklient": the browser client page.
Reply clientPage();

// Route "start": a new game from the current settings under the next id; answers its state text.
Reply startGame(App& app);
// Route "reset": drops every game, keeps the settings; answers the page leading back to "/".
Reply resetServer(StateLock& stateLock);
// Route "tah" with the texts of "id" and "pohyb": player 1's move and, while the game runs and has
// one, the opponent's reply; answers the state text or one of the route's error lines.
Reply gameRound(App& app, const std::vector<std::string>& args);
// Route "hra" with the text of "id": the record page of a game.
Reply gamePage(StateLock& stateLock, const std::vector<std::string>& args);

// The main page: settings form, map files, every game newest first.
Reply indexPage(StateLock& stateLock);
// The names of the entries of "mapy" that exist and are not directories (links followed), in
// listing order; empty when the directory cannot be listed. Names that are not valid UTF-8 are
// left out: no request could name them.
std::vector<std::string> listMaps();
// One link loading each map through "nastav?soubor=", each followed by "<br>".
std::string mapLinks(const std::vector<std::string>& sortedNames);
// One row per game, in the given order: its number with a link to its record, and its status.
// Reads each game's slot in turn.
std::vector<TableRow> gameRows(const std::vector<GameEntry>& games);

// ---- Template definitions ----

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
