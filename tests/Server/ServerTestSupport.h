// Helpers of the application's tests: a private scratch directory (holding the test's own "mapy"
// and "logy"), boards drawn as text, a clock the test sets, and requests sent straight to the
// handler.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Game/EngineTestSupport.h"
#include "Game/LoadBoard.h"
#include "Game/Progress.h"
#include "Server/HTTPServer.h"
#include "Server/Server.h"

namespace kelvaro::testing {

// One player on its base at (1, 1) beside a treasure of 5; 10 moves.
inline const std::string onePlayerBoard = "10\n" + padRows("++05................\n");

// Player 1 walled in at (1, 1); player 2 at (1, 10) with a 50 just below its base. Either opponent
// fetches the 50 and brings it home; 6 moves.
inline const std::string opponentBoard = "6\n" + padRows(
                                                     "++XX..............--\n"
                                                     "XX..............XX50\n");

// Two players and treasures spread out, for long games; 100 moves.
inline const std::string botBoard = "100\n" + padRows(
                                                  "++....10......20..--\n"
                                                  "..XX..XX..XX..XX....\n"
                                                  "..05....30......07..\n"
                                                  "......XX....XX......\n"
                                                  "99................15\n");

// A wall clock that moves only when the test moves it.
struct FakeClock {
  std::atomic<std::int64_t> micros{1'700'000'000'000'000};
  void advanceMillis(std::int64_t ms) { micros += ms * 1000; }
};

// The engine on `clock` in UTC, writing its logs to `logDirectory`.
inline EngineEnv fakeEnv(const std::shared_ptr<FakeClock>& clock, std::string logDirectory) {
  EngineEnv env;
  env.clockMicros = [clock] { return clock->micros.load(); };
  env.utcOffsetSeconds = [](std::int64_t) { return std::int64_t{0}; };
  env.logDirectory = std::move(logDirectory);
  return env;
}

// Writes `text` to `path`, creating its directory.
inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream(path, std::ios::binary) << text;
}

// The number of file descriptors this process has open.
inline std::size_t openDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// Waits (up to a few seconds) until `count` threads wait to take or read `box`.
template <class T>
bool waitForWaiters(Box<T>& box, std::size_t count) {
  for (int i = 0; i < 500 && box.waitingTakers() != count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return box.waitingTakers() == count;
}

// The text of `body`, whose length must be what its pieces write (`what` names it when not).
inline std::string checkedText(const Body& body, std::string_view what = "") {
  std::string text = body.text();
  EXPECT_EQ(body.wireLength(), contentLength(text)) << what;
  return text;
}

// Runs each test with an App serving `board` (the built-in board unless the test chooses another
// with useBoard), whose maps and logs are the "mapy" and "logy" of a fresh scratch directory.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { useBoard(board()); }

  void TearDown() override { app.reset(); }

  // A new App whose State starts from `start`, the trivial opponent, no time limit, no games.
  void useBoard(const Board& start) {
    app = std::make_shared<App>(State{start, OpponentTrivial, 0, GameList{}},
                                fakeEnv(clock, scratch / "logy"), mapDirectory());
  }
  void useBoard(std::string_view text) { useBoard(loadOrFail(text)); }

  // The handler's answer to a request for `path` with `params`, its length checked (checkedText).
  std::optional<Reply> request(const std::string& path, const QueryParams& params = {}) {
    std::optional<Reply> reply = handleRequest(*app, path, params, stopVar);
    if (reply) {
      checkedText(reply->body, path);
    }
    return reply;
  }
  // The body of the answer, which must exist and be plain text.
  std::string text(const std::string& path, const QueryParams& params = {}) {
    const std::optional<Reply> reply = request(path, params);
    if (!reply) {
      ADD_FAILURE() << "no page for " << path;
      return {};
    }
    EXPECT_EQ(reply->contentType, textContentType) << path;
    return reply->body.text();
  }
  std::string move(std::string_view id, std::string_view pohyb) {
    return text("tah", {{"id", std::string(id)}, {"pohyb", std::string(pohyb)}});
  }

  // The App's maps directory (which the test creates when it needs one).
  std::string mapDirectory() const { return scratch / "mapy"; }
  // The path of `name` inside the maps directory.
  std::string mapPath(std::string_view name) const { return mapDirectory() + "/" + std::string(name); }

  // Declared first, so that it outlives the App whose logs it holds.
  ScratchDir scratch;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<App> app;
  std::shared_ptr<StopVar> stopVar = std::make_shared<StopVar>();
};

// A running game's answer split up: id, moves left and the player lines "x y carried score".
struct StateAnswer {
  std::int64_t id = 0;
  std::int64_t movesLeft = 0;
  std::vector<std::string> players;
};

// The parts of a running game's answer; nothing for a one-line answer.
inline std::optional<StateAnswer> parseAnswer(const std::string& body) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(body.substr(start, end - start));
  }
  if (lines.size() < 14) {
    return std::nullopt;
  }
  EXPECT_EQ(lines.back(), "") << body;
  StateAnswer answer;
  answer.id = std::stoll(lines[0]);
  answer.movesLeft = std::stoll(lines[1]);
  answer.players.assign(lines.begin() + 12, lines.end() - 1);
  return answer;
}

}  // namespace kelvaro::testing
