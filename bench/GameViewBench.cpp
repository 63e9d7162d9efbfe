// HTML view benchmarks: one board picture and one round's row with a move and its time (the pages
// that show them are in PagesBench).
#include <benchmark/benchmark.h>

#include <string>

#include "Game/LoadBoard.h"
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

}  // namespace
}  // namespace kelvaro

BENCHMARK_MAIN();
