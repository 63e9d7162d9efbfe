// The game log: naming, opening with an exclusive claim, writing and closing.
#include "Game/GameLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

namespace kelvaro {

namespace {

// The (device, inode) of every open log of the process. The claim must be won before a file is
// truncated, so that opening a file that an open log holds leaves it untouched.
class Claims {
 public:
  bool take(std::uint64_t device, std::uint64_t inode) {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.emplace(device, inode).second;
  }
  void release(std::uint64_t device, std::uint64_t inode) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.erase({device, inode});
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<std::uint64_t, std::uint64_t>> held_;  // guarded by mutex_
};

// Never destroyed, so that a log dropped during the process's exit still finds it.
Claims& claims() {
  static Claims& c = *new Claims;
  return c;
}

// Division and remainder rounded towards minus infinity (b > 0), so instants before the epoch
// fall into the right second.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

void appendTwoDigits(std::string& out, std::int64_t v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

LogFile::LogFile(int fd, std::uint64_t device, std::uint64_t inode)
    : fd_(fd), device_(device), inode_(inode) {}

LogFile::~LogFile() {
  close();
}

bool LogFile::write(std::string_view text) {
  if (fd_ < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      close();  // the log is dropped; nothing will write to it again
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void LogFile::close() {
  if (fd_ < 0) {
    return;
  }
  ::close(fd_);  // a failure to close is ignored: the log is gone either way
  fd_ = -1;
  claims().release(device_, inode_);
}

std::string logFileName(std::int64_t instantMicros, std::int64_t utcOffsetSeconds) {
  // Whole seconds first, so that moving the instant into the zone cannot overflow.
  const std::int64_t offsetMinutes = utcOffsetSeconds / 60;
  const std::int64_t seconds = floorDiv(instantMicros, 1'000'000) + offsetMinutes * 60;
  const std::int64_t micros = floorMod(instantMicros, 1'000'000);
  const std::int64_t timeOfDay = floorMod(seconds, 86'400);

  std::string name;
  name.reserve(20);
  appendTwoDigits(name, timeOfDay / 3600);
  name.push_back('-');
  appendTwoDigits(name, timeOfDay / 60 % 60);
  name.push_back('-');
  appendTwoDigits(name, timeOfDay % 60);
  if (micros != 0) {
    std::string fraction(6, '0');
    std::int64_t rest = micros;
    for (std::size_t i = 6; i-- > 0; rest /= 10) {
      fraction[i] = static_cast<char>('0' + rest % 10);
    }
    fraction.erase(fraction.find_last_not_of('0') + 1);
    name.push_back('.');
    name += fraction;
  }
  name += ".txt";
  return name;
}

void createLogDirectory(std::string_view directory) {
  ::mkdir(std::string(directory).c_str(), 0777);  // exists already, no permission, ...: ignored
}

std::shared_ptr<LogFile> openLogFile(const std::string& path) {
  // No O_TRUNC: the file is truncated only once the claim is won. O_NONBLOCK keeps a FIFO
  // without a reader from blocking the game (the open then fails).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) {
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const auto device = static_cast<std::uint64_t>(st.st_dev);
  const auto inode = static_cast<std::uint64_t>(st.st_ino);
  // The LogFile owns the descriptor and the claim once it is made; dropping it gives both back.
  // Until then a failure (the claim is held, or memory runs out) gives them back here.
  std::shared_ptr<LogFile> log;
  bool claimed = false;
  try {
    claimed = claims().take(device, inode);
    if (claimed) {
      log.reset(new LogFile(fd, device, inode));
    }
  } catch (...) {
    log.reset();
  }
  if (!log) {
    if (claimed) {
      claims().release(device, inode);
    }
    ::close(fd);
    return nullptr;
  }
  if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return nullptr;
  }
  return log;
}

std::shared_ptr<LogFile> openGameLog(std::int64_t instantMicros, std::int64_t utcOffsetSeconds,
                                     std::string_view directory) {
  try {
    std::string path(directory);
    path += '/';
    path += logFileName(instantMicros, utcOffsetSeconds);
    return openLogFile(path);
  } catch (...) {  // only memory can run out here; the game then has no log
    return nullptr;
  }
}

Game appendLog(Game&& game, std::string_view text) {
  if (game.logFile && !game.logFile->write(text)) {
    game.logFile.reset();
  }
  return std::move(game);
}

Game appendLog(const Game& game, std::string_view text) {
  return appendLog(Game(game), text);
}

Game finishGame(Game&& game, std::string message) {
  if (game.logFile) {
    message.push_back('\n');
    (void)game.logFile->write(message);
    message.pop_back();
    game.logFile->close();
    game.logFile.reset();
  }
  game.state = std::move(message);
  return std::move(game);
}

Game finishGame(const Game& game, std::string message) {
  return finishGame(Game(game), std::move(message));
}

}  // namespace kelvaro
