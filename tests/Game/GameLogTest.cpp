// The game log: file names, the exclusive claim, writes that fail, closing and the open-log bound.
#include "Game/GameLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "Game/EngineTestSupport.h"

namespace kelvaro {
namespace {

using testing::filesIn;
using testing::readFile;
using testing::ScratchDir;

// 2026-12-25 14:03:27 UTC, in microseconds.
constexpr std::int64_t instant = 1'798'207'407'000'000;

// How many descriptors of this process are open on files in `dir`.
int logDescriptorsIn(const std::filesystem::path& dir) {
  // The links under /proc/self/fd give resolved paths, so a directory reached through a symbolic
  // link has to be made canonical before prefixes can match. The closing slash keeps a sibling
  // whose name merely starts the same way from being counted.
  const std::string prefix = std::filesystem::canonical(dir).string() + "/";
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor can be gone between the listing and the reading of its link; such an entry
    // counts as nothing instead of throwing.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    count += !ec && target.string().starts_with(prefix) ? 1 : 0;
  }
  return count;
}

// Sets the bound of open logs for one scope and puts the previous one back.
class BoundFor {
 public:
  // The setter returns the bound it replaces, which is kept for the destructor. The bound is
  // shared by the whole process, so a test that left its own behind would change the ones after
  // it.
  explicit BoundFor(std::size_t bound) : previous_(setOpenLogBound(bound)) {}
  // Runs on an early return from a failed ASSERT as well.
  ~BoundFor() { setOpenLogBound(previous_); }
  BoundFor(const BoundFor&) = delete;
  BoundFor& operator=(const BoundFor&) = delete;

 private:
  std::size_t previous_;
};

// Leaves this process no descriptor to open for one scope: lowers its open-file limit to a little
// above the descriptors open now and takes the rest with duplicates. A descriptor closed meanwhile
// goes to the next open. Gives the duplicates and the old limit back when released or dropped.
class OutOfDescriptors {
 public:
  OutOfDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit tight = old_;
    tight.rlim_cur = static_cast<rlim_t>(highest + 16);
    lowered_ = tight.rlim_cur < old_.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    fillers_.reserve(16);
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (; fd >= 0; fd = ::dup(fd)) {
      fillers_.push_back(fd);
    }
    reached_ = errno == EMFILE;
  }
  ~OutOfDescriptors() { release(); }
  OutOfDescriptors(const OutOfDescriptors&) = delete;
  OutOfDescriptors& operator=(const OutOfDescriptors&) = delete;

  // Whether the last free descriptor was taken.
  bool reached() const { return reached_; }
  void release() {
    for (const int fd : fillers_) {
      ::close(fd);
    }
    fillers_.clear();
    if (std::exchange(lowered_, false)) {
      ::setrlimit(RLIMIT_NOFILE, &old_);
    }
  }

 private:
  rlimit old_{};
  bool lowered_ = false;
  bool reached_ = false;
  std::vector<int> fillers_;
};

TEST(LogFileName, FormatsTheLocalTimeOfDay) {
  const struct {
    std::int64_t micros;
    std::int64_t offset;
    std::string_view name;
  } cases[] = {
      {instant + 512'300, 0, "14-03-27.5123.txt"},
      {instant + 500'000, 0, "14-03-27.5.txt"},
      {instant, 0, "14-03-27.txt"},
      {instant + 1, 0, "14-03-27.000001.txt"},
      {instant + 999'999, 0, "14-03-27.999999.txt"},
      {instant, 3600, "15-03-27.txt"},
      {instant, -5 * 3600 - 1800, "08-33-27.txt"},
      {instant, 10 * 3600 + 59, "00-03-27.txt"},  // whole minutes of the offset only
      {instant, 3599, "15-02-27.txt"},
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
  EXPECT_NE(openGameLog(instant, 0, dir), nullptr);
  createLogDirectory(tmp / "missing/deeper");  // cannot be made: ignored
}

TEST(OpenGameLog, CreatesWritesAndCloses) {
  ScratchDir tmp;
  const mode_t oldMask = ::umask(022);
  std::shared_ptr<LogFile> log = openGameLog(instant + 5, 0, tmp.path().string());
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
  std::shared_ptr<LogFile> first = openGameLog(instant, 0, tmp.path().string());
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->write("first game\n"));
  EXPECT_EQ(openGameLog(instant, 0, tmp.path().string()), nullptr);
  EXPECT_EQ(readFile(tmp / "14-03-27.txt"), "first game\n");
  // Another name for the same file is the same claim.
  std::filesystem::create_hard_link(tmp / "14-03-27.txt", tmp / "other.txt");
  EXPECT_EQ(openLogFile(tmp / "other.txt"), nullptr);
  EXPECT_TRUE(first->write("still mine\n"));
  EXPECT_EQ(readFile(tmp / "14-03-27.txt"), "first game\nstill mine\n");

  // Once the last holder drops it, the name is free again and an old file is truncated.
  first.reset();
  std::shared_ptr<LogFile> again = openGameLog(instant, 0, tmp.path().string());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(readFile(tmp / "14-03-27.txt"), "");
}

TEST(OpenGameLog, FailuresGiveNoLog) {
  ScratchDir tmp;
  std::ofstream(tmp / "logy") << "a regular file";
  EXPECT_EQ(openGameLog(instant, 0, tmp / "logy"), nullptr);
  EXPECT_EQ(openGameLog(instant, 0, tmp / "missing"), nullptr);
  std::filesystem::create_directory(tmp / "14-03-27.txt");
  EXPECT_EQ(openGameLog(instant, 0, tmp.path().string()), nullptr);
  EXPECT_EQ(readFile(tmp / "logy"), "a regular file");
}

TEST(OpenLogFile, AFifoWithoutReaderDoesNotBlock) {
  ScratchDir tmp;
  const std::string fifo = tmp / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing normally waits until somebody reads from it, which would hang the
  // game here. A non-blocking open fails at once instead.
  EXPECT_EQ(openLogFile(fifo), nullptr);
}

TEST(OpenLogFile, ManyLogsDoNotLeakDescriptors) {
  ScratchDir tmp;
  // Every dropped log gives its descriptor back: the next one opened is a low number again.
  for (int i = 0; i < 300; ++i) {
    std::shared_ptr<LogFile> log = openGameLog(instant + i, 0, tmp.path().string());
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
        logs[t] = openGameLog(instant + round, 0, tmp.path().string());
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
  // /dev/full opens normally but fails every write for lack of space, which separates a failing
  // write from a failing open.
  game.logFile = openLogFile("/dev/full");
  ASSERT_NE(game.logFile, nullptr);
  // A second owner keeps the LogFile alive after the game lets go of it, so the test can see that
  // it was closed and not merely forgotten.
  const std::shared_ptr<LogFile> held = game.logFile;
  const Game after = appendLog(game, "Zvoleny pohyb: ");
  EXPECT_EQ(after.logFile, nullptr);
  EXPECT_EQ(after.state, game.state);
  EXPECT_FALSE(held->isOpen());  // closed at once
  // Appending to a game without a log is allowed and changes nothing.
  EXPECT_EQ(appendLog(after, "more").logFile, nullptr);
}

TEST(FinishGame, WritesTheMessageAndReleases) {
  ScratchDir tmp;
  Game game;
  game.state = testing::loadOrFail(testing::singlePlayerBoard);
  game.timeout = 3;
  game.logFile = openLogFile(tmp / "log.txt");
  ASSERT_NE(game.logFile, nullptr);
  const Game done = finishGame(game, "Neznamy pohyb 'X'");
  EXPECT_EQ(done.state, GameState(std::string("Neznamy pohyb 'X'")));
  ASSERT_EQ(done.logFile, game.logFile);  // the claim stays with the game
  EXPECT_FALSE(done.logFile->isOpen());
  EXPECT_EQ(done.timeout, 3);
  EXPECT_EQ(readFile(tmp / "log.txt"), "Neznamy pohyb 'X'\n");
  EXPECT_EQ(logDescriptorsIn(tmp.path()), 0);
  // Without a log it only sets the message.
  EXPECT_EQ(finishGame(Game{}, "m").state, GameState(std::string("m")));
  // A message that cannot be written drops the log.
  game.logFile = openLogFile("/dev/full");
  EXPECT_EQ(finishGame(game, "m").logFile, nullptr);
}

TEST(LogBound, MoreGamesThanTheBoundWriteWhatOneDescriptorEachWould) {
  // The same games played in the same interleaved order, with room for every log and with room
  // for only a few: the files must be byte for byte the same, and the descriptors within bound.
  const auto play = [](std::size_t bound, const ScratchDir& tmp) {
    const BoundFor scope(bound);
    testing::FakeWorld fake;
    fake.stepMicros = 1;  // every game its own file name
    const EngineEnv env = fake.env(tmp.path().string());
    std::vector<Game> games;
    for (int i = 0; i < 12; ++i) {
      games.push_back(newGame(testing::loadOrFail(testing::singlePlayerBoard), 0, env));
      EXPECT_NE(games.back().logFile, nullptr) << i;
    }
    std::size_t most = 0;
    for (int round = 0; round < 5; ++round) {
      for (std::size_t i = 0; i < games.size(); i += 1 + static_cast<std::size_t>(round % 3)) {
        fake.advanceMillis(static_cast<std::int64_t>(i));
        games[i] = playMove(games[i], U"DNPL"[(i + static_cast<std::size_t>(round)) % 4], env);
        most = std::max(most, static_cast<std::size_t>(logDescriptorsIn(tmp.path())));
      }
    }
    games[3] = playMove(games[3], U'Q', env);  // an error end among them
    std::map<std::string, std::string> logs;
    for (const std::string& name : filesIn(tmp.path())) {
      logs[name] = readFile(tmp / name);
    }
    return std::pair(logs, most);
  };
  ScratchDir roomy;
  ScratchDir tight;
  const auto [expected, mostRoomy] = play(1000, roomy);
  ASSERT_EQ(expected.size(), 12u);
  EXPECT_EQ(mostRoomy, 12u);
  for (std::size_t bound : {1u, 3u}) {
    ScratchDir dir;
    const auto [logs, most] = play(bound, dir);
    EXPECT_EQ(logs, expected) << bound;
    EXPECT_LE(most, bound);
  }
}

TEST(LogBound, AReopenThatFailsDropsTheLog) {
  // The first log's descriptor is parked by a write to a second; then its file is changed.
  const struct {
    std::string_view what;
    void (*change)(const std::string& path);
  } cases[] = {
      {"removed", [](const std::string& path) { std::filesystem::remove(path); }},
      {"replaced by another file",
       [](const std::string& path) {
         std::filesystem::remove(path);
         std::ofstream(path) << "someone else's";
       }},
      {"replaced by a FIFO",
       [](const std::string& path) {
         std::filesystem::remove(path);
         ::mkfifo(path.c_str(), 0600);
       }},
  };
  for (const auto& c : cases) {
    const BoundFor scope(1);
    ScratchDir tmp;
    Game game;
    game.state = testing::loadOrFail(testing::singlePlayerBoard);
    game.logFile = openLogFile(tmp / "first.txt");
    ASSERT_NE(game.logFile, nullptr);
    game = appendLog(game, "one\n");
    const std::shared_ptr<LogFile> other = openLogFile(tmp / "other.txt");
    ASSERT_TRUE(other && other->write("x"));
    c.change(tmp / "first.txt");
    const std::shared_ptr<LogFile> held = game.logFile;
    game = appendLog(game, "two\n");
    EXPECT_EQ(game.logFile, nullptr) << c.what;
    EXPECT_FALSE(held->isOpen()) << c.what;
    std::error_code ec;
    if (std::filesystem::is_regular_file(tmp / "first.txt", ec)) {
      EXPECT_EQ(readFile(tmp / "first.txt").find("two"), std::string::npos) << c.what;
    }
    EXPECT_TRUE(other->write("y")) << c.what;  // the others go on
    EXPECT_EQ(readFile(tmp / "other.txt"), "xy") << c.what;
  }
}

TEST(LogBound, AParkedLogReopensTheSameFileUnderAnotherName) {
  // Reopening goes by name but checks the file: a rename away and back is still the same file.
  const BoundFor scope(1);
  ScratchDir tmp;
  const std::shared_ptr<LogFile> first = openLogFile(tmp / "a.txt");
  const std::shared_ptr<LogFile> second = openLogFile(tmp / "b.txt");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->write("1"));
  ASSERT_TRUE(second->write("2"));
  // A rename keeps the inode, so after both steps the path leads to the file that was claimed.
  std::filesystem::rename(tmp / "a.txt", tmp / "c.txt");
  std::filesystem::rename(tmp / "c.txt", tmp / "a.txt");
  EXPECT_TRUE(first->write("3"));
  // Reopening continues at the end of the file. Truncating as on a first open would leave "3"
  // alone.
  EXPECT_EQ(readFile(tmp / "a.txt"), "13");
  // The write to `first` parked `second` in turn, so the bound of one still holds.
  EXPECT_EQ(logDescriptorsIn(tmp.path()), 1);
}

TEST(LogBound, OutOfDescriptorsAnOpenOrAReopenTakesTheOldestIdleLogsPlace) {
  ScratchDir tmp;
  std::vector<std::shared_ptr<LogFile>> logs;
  {
    const BoundFor scope(2);  // a's descriptor is parked, b and c hold theirs
    for (const char* name : {"a", "b", "c"}) {
      logs.push_back(openLogFile(tmp / name));
      ASSERT_TRUE(logs.back() && logs.back()->write(std::string(name) + "1"));
    }
  }
  const BoundFor roomy(16);  // the bound is not what closes descriptors below
  const std::shared_ptr<LogFile>& a = logs[0];
  OutOfDescriptors full;
  ASSERT_TRUE(full.reached());
  // No assertion until the descriptors are back: a failing one needs descriptors of its own.
  const std::shared_ptr<LogFile> d = openLogFile(tmp / "d");  // takes b's place
  const bool dWritten = d && d->write("d1");
  const bool aWritten = a->write("a2");  // reopens in c's place
  full.release();

  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(dWritten);
  EXPECT_TRUE(aWritten);
  EXPECT_EQ(logDescriptorsIn(tmp.path()), 2);  // a and d; the others reopen when written
  EXPECT_TRUE(logs[1]->write("b2"));
  EXPECT_TRUE(logs[2]->write("c2"));
  const std::pair<std::string, std::string> expected[] = {
      {"a", "a1a2"}, {"b", "b1b2"}, {"c", "c1c2"}, {"d", "d1"}};
  for (const auto& [name, text] : expected) {
    EXPECT_EQ(readFile(tmp / name), text) << name;
  }
}

TEST(LogBound, OutOfDescriptorsWithNoIdleLogAnOpenFailsAndGivesItsPlaceBack) {
  ScratchDir tmp;
  const BoundFor scope(1);
  OutOfDescriptors full;
  ASSERT_TRUE(full.reached());
  const std::shared_ptr<LogFile> none = openLogFile(tmp / "x");
  full.release();
  EXPECT_EQ(none, nullptr);
  EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
  // The place reserved for it is free again: a log under the bound of 1 keeps its descriptor.
  const std::shared_ptr<LogFile> log = openLogFile(tmp / "x");
  ASSERT_TRUE(log && log->write("x"));
  EXPECT_EQ(logDescriptorsIn(tmp.path()), 1);
}

TEST(LogBound, WhenEveryPlaceIsInUseByAWriteAnOpenAndAReopenWaitForIt) {
  // The one place is taken by a write to a FIFO whose reader takes nothing yet, which blocks as a
  // slow device's would. An open, and a write to a log whose descriptor was given up, wait for
  // that write to end instead of holding a second descriptor.
  const BoundFor scope(1);
  ScratchDir fifoDir;
  ScratchDir tmp;
  const std::string fifo = fifoDir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const FileDescriptor reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  const std::shared_ptr<LogFile> slow = openLogFile(fifo);
  const std::shared_ptr<LogFile> parked = openLogFile(tmp / "parked");  // takes slow's place
  ASSERT_TRUE(slow && parked && parked->write("1"));
  const std::string bytes(static_cast<std::size_t>(::fcntl(reader.get(), F_GETPIPE_SZ)) + 4096, 'x');

  std::atomic<int> done{0};
  std::thread slowWrite([&] { EXPECT_TRUE(slow->write(bytes)); });  // takes parked's place
  const auto waiting = [&] {
    int pending = 0;
    return ::ioctl(reader.get(), FIONREAD, &pending) == 0 && pending > 0;
  };
  while (!waiting()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::shared_ptr<LogFile> opened;
  bool written = false;
  std::thread open([&] {
    opened = openLogFile(tmp / "opened");
    ++done;
  });
  std::thread reopen([&] {
    written = parked->write("2");
    ++done;
  });
  // A span of the writers' time, not a wait for an event: neither may get anywhere meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int doneWhileFull = done.load();
  const int heldWhileFull = logDescriptorsIn(tmp.path());
  std::string got;
  char buffer[65536];
  while (got.size() < bytes.size()) {
    const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (std::thread* t : {&slowWrite, &open, &reopen}) {
    t->join();
  }
  EXPECT_EQ(doneWhileFull, 0);
  EXPECT_EQ(heldWhileFull, 0);
  EXPECT_EQ(got, bytes);
  EXPECT_NE(opened, nullptr);
  EXPECT_TRUE(written);
  EXPECT_EQ(readFile(tmp / "parked"), "12");
  EXPECT_LE(logDescriptorsIn(tmp.path()), 1);
}

TEST(LogClaim, AFinishedGameKeepsItsFileFromALaterGameOfTheSameName) {
  const struct {
    std::string_view what;
    std::string_view moveCount;
    std::u32string_view moves;
  } cases[] = {
      {"normal end", "4", U"DDNN"},
      {"error end", "4", U"DQ"},
      {"no moves at all", "0", U""},
  };
  for (const auto& c : cases) {
    ScratchDir tmp;
    testing::FakeWorld fake;
    const EngineEnv env = fake.env(tmp.path().string());
    const std::int64_t created = fake.micros;
    const std::string board = std::string(c.moveCount) + std::string(testing::twoPlayerBoard.substr(1));
    Game first = newGame(testing::loadOrFail(board), 0, env);
    for (char32_t m : c.moves) {
      first = playMove(first, m, env);
    }
    ASSERT_FALSE(isRunning(first)) << c.what;
    const std::vector<std::string> names = filesIn(tmp.path());
    ASSERT_EQ(names.size(), 1u) << c.what;
    const std::string firstLog = readFile(tmp / names[0]);
    EXPECT_EQ(logDescriptorsIn(tmp.path()), 0) << c.what;

    fake.micros = created;  // a later game at the same time of day
    const Game second = newGame(testing::loadOrFail(testing::singlePlayerBoard), 0, env);
    EXPECT_EQ(second.logFile, nullptr) << c.what;
    EXPECT_TRUE(isRunning(second)) << c.what;
    EXPECT_EQ(readFile(tmp / names[0]), firstLog) << c.what;

    first = Game{};  // the first game is gone: its name is free again
    fake.micros = created;
    const Game third = newGame(testing::loadOrFail(testing::singlePlayerBoard), 0, env);
    EXPECT_NE(third.logFile, nullptr) << c.what;
    EXPECT_NE(readFile(tmp / names[0]), firstLog) << c.what;
  }
}

TEST(LogBound, ThreadsWritingManyLogsKeepEveryLineInOrder) {
  const BoundFor scope(4);
  ScratchDir tmp;
  constexpr int writers = 8;
  constexpr int logsEach = 3;
  constexpr int lineCount = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&tmp, t] {
      std::vector<std::shared_ptr<LogFile>> logs;
      for (int i = 0; i < logsEach; ++i) {
        logs.push_back(openLogFile(tmp / (std::to_string(t) + "-" + std::to_string(i))));
      }
      for (int line = 0; line < lineCount; ++line) {
        for (const auto& log : logs) {
          EXPECT_TRUE(log && log->write(std::to_string(line) + "\n"));
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  std::string expected;
  for (int line = 0; line < lineCount; ++line) {
    expected += std::to_string(line) + "\n";
  }
  for (const std::string& name : filesIn(tmp.path())) {
    EXPECT_EQ(readFile(tmp / name), expected) << name;
  }
  EXPECT_EQ(filesIn(tmp.path()).size(), static_cast<std::size_t>(writers * logsEach));
}

}  // namespace
}  // namespace kelvaro
