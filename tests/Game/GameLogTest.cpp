// The game log: file names, the exclusive claim, writes that fail, and closing.
#include "Game/GameLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Game/EngineTestSupport.h"

namespace kelvaro {
namespace {

using testing::filesIn;
using testing::readFile;
using testing::ScratchDir;

// 2026-12-25 14:03:27 UTC, in microseconds.
constexpr std::int64_t kAt = 1'798'207'407'000'000;

TEST(LogFileName, FormatsTheLocalTimeOfDay) {
  const struct {
    std::int64_t micros;
    std::int64_t offset;
    std::string_view name;
  } cases[] = {
      {kAt + 512'300, 0, "14-03-27.5123.txt"},
      {kAt + 500'000, 0, "14-03-27.5.txt"},
      {kAt, 0, "14-03-27.txt"},
      {kAt + 1, 0, "14-03-27.000001.txt"},
      {kAt + 999'999, 0, "14-03-27.999999.txt"},
      {kAt, 3600, "15-03-27.txt"},
      {kAt, -5 * 3600 - 1800, "08-33-27.txt"},
      {kAt, 10 * 3600 + 59, "00-03-27.txt"},  // whole minutes of the offset only
      {kAt, 3599, "15-02-27.txt"},
      {0, 0, "00-00-00.txt"},
      {-1, 0, "23-59-59.999999.txt"},
      {-1'500'000, 3600, "00-59-58.5.txt"},
      {INT64_MAX, 0, "04-00-54.775807.txt"},
      {INT64_MIN, 0, "19-59-05.224192.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logFileName(c.micros, c.offset), c.name) << c.micros << " " << c.offset;
  }
}

TEST(LogDirectory, CreatedOnceAndExistingIsFine) {
  ScratchDir tmp;
  const std::string dir = tmp / "logy";
  createLogDirectory(dir);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  createLogDirectory(dir);  // exists: ignored
  EXPECT_NE(openGameLog(kAt, 0, dir), nullptr);
  createLogDirectory(tmp / "missing/deeper");  // cannot be made: ignored
}

TEST(OpenGameLog, CreatesWritesAndCloses) {
  ScratchDir tmp;
  const mode_t oldMask = ::umask(022);
  std::shared_ptr<LogFile> log = openGameLog(kAt + 5, 0, tmp.path().string());
  ::umask(oldMask);
  ASSERT_NE(log, nullptr);
  const std::string path = tmp / "14-03-27.000005.txt";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(log->write("abc"));
  EXPECT_EQ(readFile(path), "abc");  // handed to the system at once
  EXPECT_TRUE(log->write("\u017e\n"));
  EXPECT_EQ(readFile(path), "abc\u017e\n");
  log->close();
  EXPECT_FALSE(log->isOpen());
  EXPECT_FALSE(log->write("more"));
  EXPECT_EQ(readFile(path), "abc\u017e\n");
}

TEST(OpenGameLog, AClaimedFileIsLeftUntouched) {
  ScratchDir tmp;
  std::shared_ptr<LogFile> first = openGameLog(kAt, 0, tmp.path().string());
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->write("first game\n"));
  EXPECT_EQ(openGameLog(kAt, 0, tmp.path().string()), nullptr);
  EXPECT_EQ(readFile(tmp / "14-03-27.txt"), "first game\n");
  // Another name for the same file is the same claim.
  std::filesystem::create_hard_link(tmp / "14-03-27.txt", tmp / "other.txt");
  EXPECT_EQ(openLogFile(tmp / "other.txt"), nullptr);
  EXPECT_TRUE(first->write("still mine\n"));
  EXPECT_EQ(readFile(tmp / "14-03-27.txt"), "first game\nstill mine\n");

  // Once the last holder drops it, the name is free again and an old file is truncated.
  first.reset();
  std::shared_ptr<LogFile> again = openGameLog(kAt, 0, tmp.path().string());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(readFile(tmp / "14-03-27.txt"), "");
}

TEST(OpenGameLog, FailuresGiveNoLog) {
  ScratchDir tmp;
  std::ofstream(tmp / "logy") << "a regular file";
  EXPECT_EQ(openGameLog(kAt, 0, tmp / "logy"), nullptr);
  EXPECT_EQ(openGameLog(kAt, 0, tmp / "missing"), nullptr);
  std::filesystem::create_directory(tmp / "14-03-27.txt");
  EXPECT_EQ(openGameLog(kAt, 0, tmp.path().string()), nullptr);
  EXPECT_EQ(readFile(tmp / "logy"), "a regular file");
}

TEST(OpenLogFile, AFifoWithoutReaderDoesNotBlock) {
  ScratchDir tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(openLogFile(fifo), nullptr);
}

TEST(OpenLogFile, ManyLogsDoNotLeakDescriptors) {
  ScratchDir tmp;
  // Every dropped log gives its descriptor back: the next one opened is a low number again.
  for (int i = 0; i < 300; ++i) {
    std::shared_ptr<LogFile> log = openGameLog(kAt + i, 0, tmp.path().string());
    ASSERT_NE(log, nullptr) << i;
    ASSERT_TRUE(log->write("x"));
  }
  const int fd = ::open("/dev/null", O_RDONLY);
  EXPECT_LT(fd, 100);
  ::close(fd);
}

TEST(OpenGameLog, ThreadsRacingForOneNameLeaveOneWinner) {
  ScratchDir tmp;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> winners{0};
    std::vector<std::shared_ptr<LogFile>> logs(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < logs.size(); ++t) {
      threads.emplace_back([&, t] {
        logs[t] = openGameLog(kAt + round, 0, tmp.path().string());
        if (logs[t]) {
          ++winners;
        }
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }
    EXPECT_EQ(winners.load(), 1) << round;
  }
}

TEST(AppendLog, AFailedWriteDropsTheLog) {
  Game game;
  game.state = std::string("x");
  game.logFile = openLogFile("/dev/full");
  ASSERT_NE(game.logFile, nullptr);
  const std::shared_ptr<LogFile> held = game.logFile;
  const Game after = appendLog(game, "Zvoleny pohyb: ");
  EXPECT_EQ(after.logFile, nullptr);
  EXPECT_EQ(after.state, game.state);
  EXPECT_FALSE(held->isOpen());  // closed at once
  EXPECT_EQ(appendLog(after, "more").logFile, nullptr);
}

TEST(FinishGame, WritesTheMessageAndCloses) {
  ScratchDir tmp;
  Game game;
  game.state = testing::loadOrFail(testing::kOnePlayerBoard);
  game.timeout = 3;
  game.logFile = openLogFile(tmp / "log.txt");
  ASSERT_NE(game.logFile, nullptr);
  const std::shared_ptr<LogFile> held = game.logFile;
  const Game done = finishGame(game, "Neznamy pohyb 'X'");
  EXPECT_EQ(done.state, GameState(std::string("Neznamy pohyb 'X'")));
  EXPECT_EQ(done.logFile, nullptr);
  EXPECT_EQ(done.timeout, 3);
  EXPECT_FALSE(held->isOpen());
  EXPECT_EQ(readFile(tmp / "log.txt"), "Neznamy pohyb 'X'\n");
  // Without a log it only sets the message.
  EXPECT_EQ(finishGame(done, "m").state, GameState(std::string("m")));
}

}  // namespace
}  // namespace kelvaro
