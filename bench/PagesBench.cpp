// Page benchmarks on the program's own path: a request for a game's record or the main page
// through the request handler, and its answer sent to a peer that takes every byte at once. The
// record of a long game and a long list of games come in pieces; building them measures only
// what is new since the last page of the same games.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Game/LoadBoard.h"
#include "Server/HTTPConnection.h"
#include "Server/HTTPRequest.h"
#include "Server/HTTPResponse.h"
#include "Server/Server.h"

namespace kelvaro {
namespace {

// A peer that takes everything: what is sent is only counted.
class DiscardingStream final : public ConnectionStream {
 public:
  std::size_t read(char*, std::size_t) override { return 0; }
  using ConnectionStream::write;
  void write(std::span<const std::string_view> pieces) override {
    for (const auto piece : pieces) {
      sent += piece.size();
    }
  }
  std::size_t sent = 0;
};

// An App on a board of `moves` moves for one player (two with `opponent`), with a clock that
// goes on by a millisecond at every reading and no logs.
std::shared_ptr<App> newApp(std::int64_t moves, bool opponent) {
  std::string text = std::to_string(moves) + "\n++......10..........\n";
  for (int row = 2; row < 10; ++row) {
    text += row % 3 == 0 ? "....XX....45........\n" : "....................\n";
  }
  text += opponent ? "..................--\n" : "....................\n";
  auto micros = std::make_shared<std::int64_t>(1'700'000'000'000'000);
  EngineEnv env{[micros] { return *micros += 1'000; }, [](std::int64_t) { return std::int64_t{0}; },
                "/dev/null/no-logs"};
  return std::make_shared<App>(State{std::get<Board>(loadBoard(text)), OpponentTrivial, 0, GameList{}},
                               std::move(env), "/dev/null");
}

std::optional<Reply> get(App& app, const std::string& path, const QueryParams& params = {}) {
  static const auto stopVar = std::make_shared<StopVar>();
  return handleRequest(app, path, params, stopVar);
}

// Game 1 of `app` played `moves` moves, alternately right and left.
void playGame(App& app, std::int64_t moves) {
  get(app, "start");
  for (std::int64_t k = 0; k < moves; ++k) {
    get(app, "tah", {{"id", "1"}, {"pohyb", k % 2 == 0 ? "P" : "L"}});
  }
}

// The record page of a finished game of range(0) moves against the opponent, built and sent.
void BM_RecordPage(benchmark::State& state) {
  const std::shared_ptr<App> app = newApp(state.range(0), true);
  playGame(*app, state.range(0));
  DiscardingStream peer;
  for (auto _ : state) {
    const std::optional<Reply> reply = get(*app, "hra", {{"id", "1"}});
    sendResponse(peer, http11, statusOk, reply->contentType, reply->body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(peer.sent));
}
BENCHMARK(BM_RecordPage)->Arg(100)->Arg(20'000);

// The same page only built, as for a peer that goes away before taking a byte: the cost every
// request pays whatever its peer takes.
void BM_RecordPageBuilt(benchmark::State& state) {
  const std::shared_ptr<App> app = newApp(state.range(0), false);
  playGame(*app, state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(get(*app, "hra", {{"id", "1"}}));
  }
}
BENCHMARK(BM_RecordPageBuilt)->Arg(100)->Arg(60'000);

// The main page of range(0) running games, built and sent, and only built.
void BM_MainPage(benchmark::State& state) {
  const std::shared_ptr<App> app = newApp(100, true);
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    get(*app, "start");
  }
  DiscardingStream peer;
  for (auto _ : state) {
    const std::optional<Reply> reply = get(*app, "");
    sendResponse(peer, http11, statusOk, reply->contentType, reply->body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(peer.sent));
}
BENCHMARK(BM_MainPage)->Arg(1'000)->Arg(20'000);

void BM_MainPageBuilt(benchmark::State& state) {
  const std::shared_ptr<App> app = newApp(100, true);
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    get(*app, "start");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(get(*app, ""));
  }
}
BENCHMARK(BM_MainPageBuilt)->Arg(1'000)->Arg(20'000);

}  // namespace
}  // namespace kelvaro

BENCHMARK_MAIN();
