// Many requests at once through the handler: separate games in parallel, moves of one game one
// after the other, and every route mixed (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Game/Progress.h"
#include "Server/Pages.h"
#include "Server/Server.h"
#include "ServerTestSupport.h"

namespace kelvaro {
namespace {

using testing::AppTest;
using testing::parseAnswer;

// The real clock, so that log names differ and games started at once get their logs.
class ConcurrencyTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    EngineEnv realClock = systemEnv();
    realClock.logDirectory = scratch / "logy";
    app = std::make_shared<App>(State{testing::loadOrFail(testing::botBoard), OpponentSimple, 0, GameList{}},
                                std::move(realClock), mapDirectory());
  }
};

TEST_F(ConcurrencyTest, BotsPlaySeparateGamesAtOnce) {
  constexpr int bots = 32;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  std::vector<std::string> failures(bots);
  for (int bot = 0; bot < bots; ++bot) {
    threads.emplace_back([&, bot] {
      std::mt19937 random(static_cast<unsigned>(bot));
      const auto start = parseAnswer(text("start"));
      const std::string id = std::to_string(start->id);
      std::int64_t left = start->movesLeft;
      for (;;) {
        const std::string answer = move(id, std::string(1, "NDLP"[random() % 4]));
        const auto state = parseAnswer(answer);
        if (!state) {
          if (answer.rfind("Konec hry: ", 0) != 0 || left != 2) {
            failures[static_cast<std::size_t>(bot)] = answer;
          }
          ++finished;
          return;
        }
        if (state->id != start->id || state->movesLeft != left - 2) {
          failures[static_cast<std::size_t>(bot)] = answer;
          return;
        }
        left = state->movesLeft;
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(finished, bots);
  EXPECT_EQ(failures, std::vector<std::string>(bots));
  const State state = readState(app->stateLock);
  EXPECT_EQ(state.stateGames.size(), bots);
  state.stateGames.forEachNewestFirst(
      [](std::int64_t id, GameSlot& slot) { EXPECT_EQ(slot.read().game->rounds.size(), 101u) << id; });
}

TEST_F(ConcurrencyTest, MovesOfOneGameAreServedOneAfterTheOther) {
  text("start");
  constexpr int senders = 8;
  constexpr int movesEach = 5;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::int64_t>> seen(senders);
  for (int s = 0; s < senders; ++s) {
    threads.emplace_back([&, s] {
      for (int i = 0; i < movesEach; ++i) {
        seen[static_cast<std::size_t>(s)].push_back(parseAnswer(move("1", s % 2 ? "D" : "P"))->movesLeft);
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  // Every request played both moves on the game the one before it left: no move lost or doubled.
  std::set<std::int64_t> lefts;
  for (const auto& list : seen) {
    lefts.insert(list.begin(), list.end());
  }
  EXPECT_EQ(lefts.size(), static_cast<std::size_t>(senders * movesEach));
  EXPECT_EQ(*lefts.begin(), 100 - 2 * senders * movesEach);
  EXPECT_EQ(*lefts.rbegin(), 98);
  const Game game = *readState(app->stateLock).stateGames.find(1)->read().game;
  EXPECT_EQ(game.rounds.size(), static_cast<std::size_t>(2 * senders * movesEach + 1));
}

TEST_F(ConcurrencyTest, RecordReadersShareTheIndexOfAGameBeingPlayed) {
  // Readers index and measure the rounds that the moves add while they read older ones; every
  // page they send must be as long as it was measured.
  useBoard("5000\n" + testing::padRows("++..................\n"));
  text("start");
  std::atomic<bool> played{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int k = 0; k < 1500; ++k) {
      move("1", k % 2 == 0 ? "D" : "N");
    }
    played = true;
  });
  for (int reader = 0; reader < 4; ++reader) {
    threads.emplace_back([&] {
      for (bool last = false; !last;) {
        last = played;
        const std::optional<Reply> reply = request("hra", {{"id", "1"}});
        MemoryStream peer("");
        try {
          sendResponse(peer, http11, statusOk, reply->contentType, reply->body);
        } catch (const std::logic_error&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_NE(request("hra", {{"id", "1"}})->body.text().find(">Kolo 1501<"), std::string::npos);
}

TEST_F(ConcurrencyTest, EveryRouteAtOnce) {
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  const auto loop = [&](auto body) {
    threads.emplace_back([&, body] {
      for (int i = 0; i < 200 && !stop; ++i) {
        body(i);
      }
    });
  };
  for (int bot = 0; bot < 4; ++bot) {
    loop([&](int) {
      const auto start = parseAnswer(text("start"));
      if (!start || start->id < 1) {
        ++unexpected;
        return;
      }
      for (const char* pohyb : {"P", "D", "L", "N"}) {
        const std::string answer = move(std::to_string(start->id), pohyb);
        if (answer.rfind("Chyba: Nezname", 0) == 0) {
          return;  // dropped by a reset meanwhile and its id not yet taken again
        }
      }
    });
  }
  loop([&](int i) {
    const auto reply = request("nastav", {{"protihrac", i % 2 ? "simple" : "trivial"}, {"timeout", "0"}});
    if (!reply || reply->body != homeRedirectPage()) {
      ++unexpected;
    }
  });
  loop([&](int i) {
    if (i % 20 == 19) {
      request("reset");
    }
  });
  loop([&](int i) {
    if (i % 10 == 0) {
      indexPage(app->stateLock, app->mapDirectory);
    }
    request("hra", {{"id", std::to_string(i % 5 + 1)}});
  });
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(unexpected, 0);
  // The state is whole: its ids are still 1..n and each slot can be read.
  const State state = readState(app->stateLock);
  std::int64_t expectedId = state.stateGames.size();
  state.stateGames.forEachNewestFirst([&expectedId](std::int64_t id, GameSlot& slot) {
    EXPECT_EQ(id, expectedId--);
    EXPECT_FALSE(slot.read().game->rounds.empty());
  });
  EXPECT_EQ(expectedId, 0);
}

}  // namespace
}  // namespace kelvaro
