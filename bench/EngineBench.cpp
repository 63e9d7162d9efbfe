// Engine benchmarks: loading the built-in board, one move's rules, playing a move without a log,
// with one and with one reopened on every write, and the memory one finished game's rounds hold.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "Game/GameLog.h"
#include "Game/LoadBoard.h"
#include "Game/Progress.h"
#include "Game/Rules.h"
#include "Game/Util.h"
#include "assets/Assets.h"

// ---- Counting the bytes the program holds on the heap ----
//
// Every allocation through operator new carries a header with its size, so the bytes live at any
// moment are known exactly (the requested sizes, not the allocator's rounding).

namespace {
std::atomic<std::int64_t> liveBytes{0};
constexpr std::size_t headerBytes = alignof(std::max_align_t);

void* countedAlloc(std::size_t size) {
  void* block = std::malloc(size + headerBytes);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  *static_cast<std::size_t*>(block) = size;
  liveBytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
  return static_cast<char*>(block) + headerBytes;
}

void countedFree(void* p) noexcept {
  if (p == nullptr) {
    return;
  }
  void* block = static_cast<char*>(p) - headerBytes;
  liveBytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)),
                      std::memory_order_relaxed);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) {
  return countedAlloc(size);
}
void* operator new[](std::size_t size) {
  return countedAlloc(size);
}
void operator delete(void* p) noexcept {
  countedFree(p);
}
void operator delete[](void* p) noexcept {
  countedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  countedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  countedFree(p);
}

namespace kelvaro {
namespace {

// The built-in board of the server.
const std::string_view builtInMap = defaultMap;

// The same board with a second base at the end of row 2, so that both players move.
std::string twoPlayerMap() {
  std::string text(builtInMap);
  text.replace(text.find("....................") + 18, 2, "--");
  return text;
}

Board load(std::string_view text, std::int64_t movesLeft) {
  Board b = std::get<Board>(loadBoard(text));
  b.movesLeft = movesLeft;
  return b;
}

EngineEnv envWithLogsIn(std::string directory) {
  return EngineEnv{systemEnv().clockMicros, systemEnv().utcOffsetSeconds, std::move(directory)};
}

void BM_LoadBoard(benchmark::State& state) {
  for (auto _ : state) {
    Either<Board> b = loadBoard(builtInMap);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_LoadBoard);

// A step back and forth beside the base: no treasure, so the grid is shared.
void BM_ApplyMove(benchmark::State& state) {
  const Board b = load(builtInMap, 100);
  Player p = b.player1;
  char32_t move = U'P';
  for (auto _ : state) {
    Either<MoveResult> r = applyMove(move, b.cells, p, FieldBase, FieldOpponentBase, b.player2);
    p = std::get<MoveResult>(r).first;
    move = move == U'P' ? U'L' : U'P';
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ApplyMove);

// Plays back and forth in a game that never ends; every 1000 moves it starts over, so the cost of
// dropping the rounds again is part of the figure.
void playMoves(benchmark::State& state, const EngineEnv& env) {
  const Game start = newGame(load(builtInMap, 1'000'000'000'000), 0, env);
  if (env.logDirectory != "/dev/null/no-logs" && start.logFile == nullptr) {
    state.SkipWithError("no log could be opened");
    return;
  }
  Game g = start;
  std::int64_t played = 0;
  char32_t move = U'P';
  for (auto _ : state) {
    g = playMove(g, move, env);
    move = move == U'P' ? U'L' : U'P';
    if (++played % 1000 == 0) {
      g = start;
    }
  }
  if (!isRunning(g)) {
    state.SkipWithError("the game ended");
  }
}

void BM_PlayMoveWithoutLog(benchmark::State& state) {
  playMoves(state, envWithLogsIn("/dev/null/no-logs"));
}
BENCHMARK(BM_PlayMoveWithoutLog);

void BM_PlayMoveWithLog(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "kelvaro-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  playMoves(state, envWithLogsIn(dir));
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_PlayMoveWithLog);

// Two games played in turn with room for one open log: every write first reopens its file, the
// cost a game pays when more games than the bound of open logs are written.
void BM_PlayMoveWithParkedLog(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "kelvaro-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::size_t previous = setOpenLogBound(1);
  {
    const EngineEnv env = envWithLogsIn(dir);
    Game games[2];
    for (Game& g : games) {
      g = newGame(load(builtInMap, 1'000'000'000'000), 0, env);
    }
    if (games[0].logFile == nullptr || games[1].logFile == nullptr) {
      state.SkipWithError("no log could be opened");
    } else {
      std::int64_t played = 0;
      char32_t move = U'P';
      for (auto _ : state) {
        Game& g = games[played % 2];
        g = playMove(g, move, env);
        if (++played % 2 == 0) {
          move = move == U'P' ? U'L' : U'P';
        }
      }
      if (!isRunning(games[0]) || games[0].logFile == nullptr) {
        state.SkipWithError("the game ended or lost its log");
      }
    }
  }
  setOpenLogBound(previous);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}
BENCHMARK(BM_PlayMoveWithParkedLog);

// One finished 100-move game of two players walking at random (a fixed seed): the heap bytes its
// rounds hold, with the boards and the grids copied at pick-ups. The start board is held outside.
std::int64_t bytesOfFinishedGame() {
  const Board start = load(twoPlayerMap(), 100);
  const EngineEnv env = envWithLogsIn("/dev/null/no-logs");
  std::uint32_t seed = 12345;
  const std::int64_t before = liveBytes.load();
  std::int64_t held = 0;
  {
    Game g = newGame(start, 0, env);
    while (isRunning(g)) {
      seed = seed * 1'103'515'245u + 12'345u;
      g = playMove(g, U"NDLP"[(seed >> 16) % 4], env);
    }
    held = liveBytes.load() - before;
    if (g.rounds.size() != 101) {
      std::fprintf(stderr, "unexpected game: %zu rounds\n", g.rounds.size());
    }
  }
  return held;
}

void BM_FinishedGameMemory(benchmark::State& state) {
  std::int64_t bytes = 0;
  for (auto _ : state) {
    bytes = bytesOfFinishedGame();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["roundBytes"] = static_cast<double>(sizeof(RoundNode));
}
BENCHMARK(BM_FinishedGameMemory);

}  // namespace
}  // namespace kelvaro

int main(int argc, char** argv) {
  (void)kelvaro::bytesOfFinishedGame();  // once first, so one-time set-up (the time zone) is not counted
  std::printf("Heap bytes held by one finished 100-move two-player game: %lld (goal: at most 16384)\n",
              static_cast<long long>(kelvaro::bytesOfFinishedGame()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
