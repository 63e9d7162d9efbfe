// The cost of one computer-opponent move: both opponents on a board with the bases in opposite
// corners, 30 treasures and a few walls, player 2 on its base carrying nothing (so both
// breadth-first searches run).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "Game/LoadBoard.h"
#include "Game/Opponent.h"
#include "Game/Util.h"

namespace kelvaro {
namespace {

constexpr std::string_view benchBoard =
    "60\n"
    "++ .. 12 .. .. 40 .. 03 07 ..\n"
    ".. 33 .. XX .. .. 25 .. .. 61\n"
    "05 .. .. XX 18 .. .. .. 44 ..\n"
    ".. .. 71 .. .. .. XX 09 .. ..\n"
    ".. 27 .. .. 56 .. XX .. .. 13\n"
    "38 .. .. .. .. 82 .. .. 20 ..\n"
    ".. .. 64 XX .. .. .. 31 .. 52\n"
    ".. 15 .. XX .. 49 .. .. .. 77\n"
    "90 .. .. .. 23 .. .. 58 .. ..\n"
    ".. 08 36 .. .. .. 11 .. .. --\n";

GameState benchState() {
  const Either<Board> loaded = loadBoard(benchBoard);
  if (!std::holds_alternative<Board>(loaded)) {
    std::cerr << "bench board not loaded: " << std::get<std::string>(loaded) << "\n";
    std::exit(1);
  }
  Board b = std::get<Board>(loaded);
  b.onTurn = Player2;
  return GameState(b);
}

void BM_OpponentTrivial(benchmark::State& st) {
  const GameState state = benchState();
  for (auto _ : st) {
    benchmark::DoNotOptimize(opponentTrivial(state));
  }
}
BENCHMARK(BM_OpponentTrivial);

void BM_OpponentSimple(benchmark::State& st) {
  const GameState state = benchState();
  for (auto _ : st) {
    benchmark::DoNotOptimize(opponentSimple(state));
  }
}
BENCHMARK(BM_OpponentSimple);

}  // namespace
}  // namespace kelvaro

BENCHMARK_MAIN();
