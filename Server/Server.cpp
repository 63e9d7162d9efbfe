// The application's state and its writers: the game list, start-up, dispatch, and the routes that
// start, reset, play and stop.
#include "Server/Server.h"

#include <unicode/uchar.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "Game/LoadBoard.h"
#include "Game/Opponent.h"
#include "Game/Render.h"
#include "Game/Utf8.h"
#include "Game/Util.h"
#include "Server/Pages.h"
#include "Server/Settings.h"
#include "assets/Assets.h"

namespace kelvaro {

// ---- The game list ----

std::shared_ptr<GameSlot> GameList::find(std::int64_t id) const {
  // Ids start at 1. The upper bound is this list's own size, not the store's, as a newer list may
  // share the store: a list of 2 whose store holds 3 slots gives null for id 3.
  if (id < 1 || id > size_) {
    return nullptr;
  }
  // Another list may append to the shared store at the same time and move the vector's memory, so
  // the pointer is copied under the lock.
  std::lock_guard lock(store_->mutex);
  return store_->slots[static_cast<std::size_t>(id - 1)];
}

// This list itself keeps its size and its games. If it covers its whole store, the slot is
// appended there and the store is shared; otherwise its own slots are copied into a new store. A
// list of 2 first gives a list of 3 in the same store; a second call on it finds 3 slots against
// size 2 and copies.
GameList GameList::with(std::shared_ptr<GameSlot> slot) const {
  GameList next;
  next.size_ = size_ + 1;
  if (store_) {
    std::lock_guard lock(store_->mutex);
    if (store_->slots.size() == static_cast<std::size_t>(size_)) {
      store_->slots.push_back(std::move(slot));
      next.store_ = store_;
      return next;
    }
  }
  // An older list (or none): start a store of our own from this list's prefix.
  next.store_ = std::make_shared<Store>();
  if (store_) {
    // The first lock was given up in between, but appends through other lists leave the first
    // size_ slots as they were, so the copied prefix is the same.
    std::lock_guard lock(store_->mutex);
    next.store_->slots.assign(store_->slots.begin(), store_->slots.begin() + size_);
  }
  next.store_->slots.push_back(std::move(slot));
  return next;
}

std::size_t GameList::copySlots(std::int64_t newest, SlotBatch& out) const {
  const std::size_t count = std::min(readBatch, static_cast<std::size_t>(newest));
  const auto newestAt = static_cast<std::size_t>(newest - 1);
  std::lock_guard lock(store_->mutex);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = store_->slots[newestAt - i].get();  // the store keeps the slot alive
  }
  return count;
}

// A game's id is its position in the list counted from 1, which find relies on: after 7 games the
// next id is 8, and after a reset it is 1 again.
std::int64_t nextGameId(const GameList& games) {
  return games.size() + 1;
}

// ---- State and start-up ----

State readState(StateLock& stateLock) {
  return stateLock.read();
}

const Board& board() {
  static const Board builtIn = [] {
    Either<Board> loaded = loadBoard(defaultMap);
    if (const std::string* message = std::get_if<std::string>(&loaded)) {
      throw std::logic_error("the built-in board does not load: " + *message);
    }
    return std::get<Board>(std::move(loaded));
  }();
  return builtIn;
}

Board startBoard(std::string_view mapDirectory, const std::optional<std::string>& mapFile) {
  if (!mapFile) {
    return board();
  }
  // The operator's name is used as given: an absolute name replaces the directory, ".." stays.
  const std::string path = mapFile->empty() ? std::string(mapDirectory)
                                            : (std::filesystem::path(mapDirectory) / *mapFile).string();
  Either<Board> loaded = loadBoard(readMapText(path));
  if (const std::string* message = std::get_if<std::string>(&loaded)) {
    throw std::runtime_error(*message);
  }
  return std::get<Board>(std::move(loaded));
}

RequestHandler initServer(const std::optional<std::string>& mapFile, std::int64_t timeout,
                          std::string_view mapDirectory) {
  // The board is loaded here, before runProgram calls runServer, so a bad map ends the start-up
  // before the server runs.
  State start{startBoard(mapDirectory, mapFile), OpponentTrivial, timeout, GameList{}};
  return makeHandler(std::make_shared<App>(std::move(start), systemEnv(), std::string(mapDirectory)));
}

RequestHandler makeHandler(std::shared_ptr<App> app) {
  return [app = std::move(app)](const std::string& path, const QueryParams& params,
                                const std::shared_ptr<StopVar>& stopVar) {
    return handleRequest(*app, path, params, stopVar);
  };
}

// ---- Dispatch ----

std::optional<Reply> handleRequest(App& app, const std::string& path, const QueryParams& params,
                                   const std::shared_ptr<StopVar>& stopVar) {
  if (path.empty()) {
    return indexPage(app.stateLock, app.mapDirectory);
  }
  if (path == "hra") {
    return withArgs(params, {"id"}, [&](const auto& args) { return gamePage(app.stateLock, args); });
  }
  if (path == "jsklient") {
    return clientPage();
  }
  if (path == "konec") {
    return stopServer(stopVar);
  }
  if (path == "nastav") {
    return applySettings(app.stateLock, app.mapDirectory, params);
  }
  if (path == "reset") {
    return resetServer(app.stateLock);
  }
  if (path == "start") {
    return startGame(app);
  }
  if (path == "tah") {
    return withArgs(params, {"id", "pohyb"}, [&](const auto& args) { return gameRound(app, args); });
  }
  return notFound();
}

std::optional<Reply> notFound() {
  return std::nullopt;
}

// ---- Stop ----

namespace {
constexpr std::chrono::microseconds microsPerSecond{1000000};
}  // namespace

Reply stopServer(const std::shared_ptr<StopVar>& stopVar) {
  // The stop is delayed in a thread of its own so that this reply can go out first. The thread
  // stores its own copy of the shared pointer, which keeps the signal alive during the sleep of
  // 1,000,000 microseconds, one second.
  std::thread(delayedStop, stopVar).detach();
  return fixedPageReply(goodbyePage());
}

void delayedStop(const std::shared_ptr<StopVar>& stopVar) {
  std::this_thread::sleep_for(microsPerSecond);
  stopVar->put(Unit{});
}

// ---- Games ----

char32_t opponentMove(Opponent opponent, const GameState& state) {
  switch (opponent) {
    case Opponent::Trivial:
      return opponentTrivial(state);
    case Opponent::Simple:
      return opponentSimple(state);
  }
  throw std::logic_error("unknown opponent");
}

namespace {

// The Unicode simple upper-case mapping; characters without one stay as they are.
char32_t upperCase(char32_t c) {
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c)));
}

}  // namespace

Reply startGame(App& app) {
  std::int64_t id = 0;
  GameState started;
  {
    auto held = app.stateLock.hold();
    State& state = held.value();
    Game game = newGame(state.stateBoard, state.stateTimeout, app.engine);
    std::optional<Opponent> opponent;
    if (hasSecondPlayer(game)) {
      opponent = state.stateOpponent;
    }
    started = game.state;
    id = nextGameId(state.stateGames);
    auto index = std::make_shared<RecordIndex>(contentLength);
    auto slot = std::make_shared<GameSlot>(
        SlotValue{std::make_shared<const SlotGame>(std::move(game), id, std::move(index)), opponent});
    state.stateGames = state.stateGames.with(std::move(slot));
  }
  return textResponse(stateText(Player1, id, started));
}

Reply resetServer(StateLock& stateLock) {
  // The dropped games are released after the lock is given back (declared before the guard).
  GameList dropped;
  {
    auto held = stateLock.hold();
    // A request that already copied the old list or holds one of its slots can still finish on it.
    dropped = std::exchange(held.value().stateGames, GameList{});
  }
  return fixedPageReply(homeRedirectPage());
}

Reply gameRound(App& app, const std::vector<std::string>& args) {
  const std::string& idText = args.at(0);
  const std::string& moveText = args.at(1);

  const GameList games = readState(app.stateLock).stateGames;
  const std::optional<std::int64_t> id = readMaybe(idText);
  const std::shared_ptr<GameSlot> slot = id ? games.find(*id) : nullptr;
  if (!slot) {
    return textResponse(std::string(msgUnknownGameId));
  }

  GameState after;
  {
    auto held = slot->hold();
    const SlotValue& current = held.value();
    if (!isRunning(*current.game)) {
      return textResponse(std::string(msgGameOver));
    }
    const std::u32string move = decodeUtf8(moveText);
    if (move.empty()) {
      return textResponse(std::string(msgNoMove));
    }
    if (move.size() > 1) {
      return textResponse(std::string(msgManyMoves));
    }
    Game game = playMove(*current.game, upperCase(move[0]), app.engine);
    if (isRunning(game) && current.opponent) {
      // The opponent's choice runs after playMove has read the clock, so its thinking time is
      // charged to player 1's next move, not to the opponent's.
      const Opponent opponent = *current.opponent;
      const GameState& position = game.state;
      game = playMove(
          game, [&] { return opponentMove(opponent, position); }, app.engine);
    }
    after = game.state;
    held.replace(SlotValue{std::make_shared<const SlotGame>(std::move(game), *id, current.game->record),
                           current.opponent});
  }
  return textResponse(stateText(Player1, *id, after));
}

}  // namespace kelvaro
