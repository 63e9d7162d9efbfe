// Whole games on random boards: player 1 moves at random, player 2 by each computer opponent,
// both through the engine's playMove, as the move route plays them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "Game/EngineTestSupport.h"
#include "Game/Opponent.h"
#include "Game/Texts.h"

namespace kelvaro {
namespace {

// Board text with walls, treasures and both bases on random distinct cells; seeded by the caller
// so that every run draws the same boards.
std::string randomBoardText(std::mt19937& rng) {
  const int base = static_cast<int>(rng() % 100);
  int opponentBase = static_cast<int>(rng() % 99);
  if (opponentBase >= base) {
    ++opponentBase;
  }
  const int wallOdds = static_cast<int>(rng() % 30);
  const int treasureOdds = 5 + static_cast<int>(rng() % 30);
  const std::string moves = std::to_string(static_cast<int>(rng() % 90) - 5) + "\n";
  const auto positionOfCell = [](int i) { return Position{i / 10 + 1, i % 10 + 1}; };
  return moves +
         testing::randomRows(rng, wallOdds, treasureOdds, positionOfCell(base), positionOfCell(opponentBase));
}

TEST(OpponentPlay, RandomGamesRaiseNothingAndPlayOnlyMoves) {
  const testing::ScratchDir logs;
  testing::FakeWorld world;
  world.stepMicros = 1500;
  const EngineEnv env = world.env(logs / "logy");

  struct Opponent {
    const char* name;
    char32_t (*choose)(const GameState&);
  };
  const Opponent opponents[] = {{"trivial", opponentTrivial}, {"simple", opponentSimple}};
  constexpr std::u32string_view moveLetters = U"NDLP";

  std::mt19937 rng(20261221);
  int opponentMoves = 0;
  for (int round = 0; round < 300; ++round) {
    const std::string text = randomBoardText(rng);
    const Board board = testing::loadOrFail(text);
    for (const Opponent& opponent : opponents) {
      SCOPED_TRACE(std::string(opponent.name) + " on board " + std::to_string(round) + ":\n" + text);
      Game game = newGame(board, 0, env);
      while (isRunning(game)) {
        if (runningBoard(game.state)->onTurn == Player1) {
          game = playMove(game, moveLetters[rng() % 4], env);
          continue;
        }
        const GameState state = game.state;
        char32_t chosen = 0;
        try {
          game = playMove(
              game,
              [&] {
                chosen = opponent.choose(state);
                return chosen;
              },
              env);
        } catch (const InternalError& e) {
          FAIL() << "internal failure: " << e.what();
        }
        ASSERT_NE(moveLetters.find(chosen), std::u32string_view::npos) << static_cast<std::uint32_t>(chosen);
        ++opponentMoves;
      }
      const std::string* end = endMessage(game.state);
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(end->rfind("Konec hry: ", 0), 0u) << *end;
    }
  }
  EXPECT_GT(opponentMoves, 1000);  // the boards do give the opponents something to play
}

}  // namespace
}  // namespace kelvaro
