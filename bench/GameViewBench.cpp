// HTML view benchmarks: one board picture, one round's row with a move and its time, and the
// record table of a finished 100-round game.
#include <benchmark/benchmark.h>

#include <string>

#include "Game/LoadBoard.h"
#include "Game/Progress.h"
#include "HTML/GameView.h"
#include "assets/Assets.h"

namespace kelvaro {
namespace {

Board builtInBoard() {
  return std::get<Board>(loadBoard(defaultMap));
}

void BM_BoardHtml(benchmark::State& state) {
  const Board board = builtInBoard();
  std::string out;
  for (auto _ : state) {
    out.clear();
    boardHtml(out, board);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_BoardHtml);

// The row without its board cell's picture (drawn only when the table is written): the title,
// the move text and the cell values.
void BM_RoundRowWithMoveTime(benchmark::State& state) {
  const Board board = builtInBoard();
  for (auto _ : state) {
    TableRow row = roundRow(42, 1'000, board, U'P', 1'250, std::string());
    benchmark::DoNotOptimize(row);
  }
}
BENCHMARK(BM_RoundRowWithMoveTime);

// A finished game of 100 rounds, as the record page draws it.
void BM_GameRecordTable(benchmark::State& state) {
  std::int64_t now = 0;
  const EngineEnv env{[&now] { return now += 1'000; }, [](std::int64_t) { return std::int64_t{0}; },
                      "/dev/null/no-logs"};
  Game game = newGame(builtInBoard(), 0, env);
  while (isRunning(game)) {
    game = playMove(game, now % 2'000 == 0 ? U'P' : U'L', env);
  }
  std::string out;
  for (auto _ : state) {
    out.clear();
    gameRecordTable(out, game);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_GameRecordTable);

}  // namespace
}  // namespace kelvaro

BENCHMARK_MAIN();
