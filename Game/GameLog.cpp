// The game log: naming, exclusive claims, a pool of places for open descriptors, writing, closing.
#include "Game/GameLog.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "Game/Util.h"

namespace kelvaro {

namespace {

// One write(2) loop over all of `text`; false when a write fails or writes nothing.
bool writeAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Turns O_NONBLOCK off again once an open has got past a FIFO without a reader.
bool makeBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// What identifies an open file, from one statx(2).
struct FileFacts {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  mode_t mode = 0;
  std::uint64_t size = 0;
  std::int64_t birthNanos = -1;  // when the file was made, where the file system records it
};

std::optional<FileFacts> factsOf(int fd) {
  struct statx stx {};
  constexpr unsigned wanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME;
  if (::statx(fd, "", AT_EMPTY_PATH, wanted, &stx) != 0 ||
      (stx.stx_mask & (STATX_TYPE | STATX_INO)) != (STATX_TYPE | STATX_INO)) {
    return std::nullopt;
  }
  FileFacts f;
  f.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
  f.inode = stx.stx_ino;
  f.mode = stx.stx_mode;
  f.size = stx.stx_size;
  if ((stx.stx_mask & STATX_BTIME) != 0) {
    f.birthNanos = stx.stx_btime.tv_sec * 1'000'000'000LL + stx.stx_btime.tv_nsec;
  }
  return f;
}

// How many idle logs' descriptors an open or reopen that finds the process out of descriptors
// closes, one before each further try.
constexpr int openRetries = 8;

std::size_t defaultOpenLogBound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return maxOpenLogs;
  }
  return logPlacesFor(limit.rlim_cur);
}

}  // namespace

// The process-wide set of logs: the claims of all of them, and which ones hold an open descriptor,
// in the order they were last written (newest first), in a pool of places. A place is taken before
// each open and given back only once the descriptor is closed, so the logs never hold more
// descriptors than the places, not even while they are written: an open that finds every place
// taken closes the descriptor of the least recently written log that no write is using, and when
// every one is being written it waits until a write ends.
// Lock order: mutex_ is a leaf. Nothing waits for another lock, and no open or write of a file
// happens, while it is held; the only system call under it is the close of a descriptor. A wait
// for a place lets it go, and ends with a write under way, which takes no other lock.
class OpenLogs {
 public:
  OpenLogs() : bound_(defaultOpenLogBound()) {}

  bool claim(std::uint64_t device, std::uint64_t inode) {
    std::lock_guard<std::mutex> lock(mutex_);
    return claims_.emplace(device, inode).second;
  }
  void unclaim(std::uint64_t device, std::uint64_t inode) {
    std::lock_guard<std::mutex> lock(mutex_);
    claims_.erase({device, inode});
  }

  // The descriptor of `log`, marked busy and made the newest, so that no other thread closes it
  // until checkIn; -1 when the log holds none just now.
  int checkOut(LogFile& log) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log.fd_) {
      log.busy_ = true;
      unlink(log);
      linkNewest(log);
    }
    return log.fd_.get();
  }
  // Takes a place for a descriptor before it is opened. When every place is taken, first closes
  // the descriptor of the least recently written log that no write is using; when every one is
  // being written, waits for a write to end.
  void reserve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (open_ >= bound_ && !closeOldestIdleLocked()) {
      ++waiting_;
      placeFreed_.wait(lock);
      --waiting_;
    }
    ++open_;
  }
  // Gives a reserved place back when the open failed.
  void unreserve() {
    std::lock_guard<std::mutex> lock(mutex_);
    --open_;
    wakeOne();
  }
  // Gives `log` the descriptor `fd` opened in a reserved place, busy and newest, as checkOut
  // leaves it.
  void install(LogFile& log, FileDescriptor fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    log.fd_ = std::move(fd);
    log.busy_ = true;
    linkNewest(log);
  }
  // Ends the write that checkOut or install began, and closes descriptors over the bound that
  // could not be closed while their logs were being written.
  void checkIn(LogFile& log) {
    std::lock_guard<std::mutex> lock(mutex_);
    log.busy_ = false;
    trim();
    wakeOne();  // its descriptor may be closed for a place now
  }
  // Closes the descriptor of `log`, if it holds one.
  void remove(LogFile& log) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (log.fd_) {
      unlink(log);
      closeDescriptor(log);
      wakeOne();
    }
  }
  // Closes the descriptor of the least recently written log that no write is using, whatever the
  // places; false when there is none.
  bool closeOldestIdle() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closeOldestIdleLocked()) {
      return false;
    }
    wakeOne();
    return true;
  }
  std::size_t setBound(std::size_t bound) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t previous = std::exchange(bound_, std::max<std::size_t>(bound, 1));
    trim();
    if (waiting_ > 0) {
      placeFreed_.notify_all();
    }
    return previous;
  }

 private:
  bool closeOldestIdleLocked() {
    for (LogFile* victim = oldest_; victim != nullptr; victim = victim->newer_) {
      if (!victim->busy_) {
        unlink(*victim);
        closeDescriptor(*victim);
        return true;
      }
    }
    return false;
  }
  // Wakes a wait for a place, if there is one, after a place was freed or a log became idle.
  void wakeOne() {
    if (waiting_ > 0) {
      placeFreed_.notify_one();
    }
  }
  // While more descriptors than the places are counted (after the places were cut down), closes
  // the least recently written ones that no write is using; the others are closed as their
  // writes end.
  void trim() {
    for (LogFile* victim = oldest_; open_ > bound_ && victim != nullptr;) {
      LogFile* const newer = victim->newer_;
      if (!victim->busy_) {
        unlink(*victim);
        closeDescriptor(*victim);
      }
      victim = newer;
    }
  }
  void closeDescriptor(LogFile& log) {
    log.fd_.reset();
    --open_;
  }
  void linkNewest(LogFile& log) {
    log.older_ = newest_;
    log.newer_ = nullptr;
    (newest_ != nullptr ? newest_->newer_ : oldest_) = &log;
    newest_ = &log;
  }
  void unlink(LogFile& log) {
    (log.newer_ != nullptr ? log.newer_->older_ : newest_) = log.older_;
    (log.older_ != nullptr ? log.older_->newer_ : oldest_) = log.newer_;
    log.newer_ = log.older_ = nullptr;
  }

  std::mutex mutex_;
  // State below is guarded by mutex_, and so are fd_, busy_, newer_ and older_ of every LogFile.
  std::set<std::pair<std::uint64_t, std::uint64_t>> claims_;  // (device, inode) of every log
  LogFile* newest_ = nullptr;  // the logs holding a descriptor, linked newest to oldest
  LogFile* oldest_ = nullptr;
  std::size_t open_ = 0;     // descriptors held by logs, and places reserved for ones being opened
  std::size_t bound_;        // the places
  std::size_t waiting_ = 0;  // the threads waiting for a place
  std::condition_variable placeFreed_;
};

namespace {

// Never destroyed, so that a log dropped during the process's exit still finds it.
OpenLogs& openLogs() {
  static OpenLogs& logs = *new OpenLogs;
  return logs;
}

// Runs `open`, which returns a descriptor or none with errno set. While that fails because the
// process or the system is out of descriptors, closes the descriptor of the idle log written
// longest ago and runs `open` again, at most openRetries times: the log being opened is worth more
// than that one's place, and it reopens its file when it is written next. Returns what the last
// run returned, with its errno.
template <typename Open>
FileDescriptor openMakingRoom(Open open) {
  FileDescriptor fd = open();
  for (int tries = 0;
       !fd && (errno == EMFILE || errno == ENFILE) && tries < openRetries && openLogs().closeOldestIdle();
       ++tries) {
    fd = open();
  }
  return fd;
}

void appendTwoDigits(std::string& out, std::int64_t v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

LogFile::LogFile(std::string path, std::uint64_t device, std::uint64_t inode, bool regular)
    : path_(std::move(path)), device_(device), inode_(inode), regular_(regular) {}

LogFile::~LogFile() {
  close();
}

FileDescriptor LogFile::reopen() const {
  // No O_CREAT: a file that is gone is not made anew; the claim is on the old one.
  FileDescriptor fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    return fd;
  }
  const std::optional<FileFacts> f = factsOf(fd.get());
  const bool same = f && f->device == device_ && f->inode == inode_ &&
                    (regular_ ? S_ISREG(f->mode) && f->size == written_ && f->birthNanos == birthNanos_
                              : !S_ISREG(f->mode));
  // O_NONBLOCK means nothing for a regular file; other files get blocking writes, as at the open.
  if (!same || (!regular_ && !makeBlocking(fd.get()))) {
    fd.reset();
    errno = ESTALE;
  }
  return fd;
}

bool LogFile::write(std::string_view text) {
  if (!writable_) {
    return false;
  }
  int fd = openLogs().checkOut(*this);
  if (fd < 0) {
    openLogs().reserve();
    FileDescriptor reopened = openMakingRoom([this] { return reopen(); });
    if (!reopened) {
      openLogs().unreserve();
      close();  // the log is dropped; nothing will write to it again
      return false;
    }
    fd = reopened.get();
    openLogs().install(*this, std::move(reopened));
  }
  const bool written = writeAll(fd, text);
  written_ += text.size();  // only checked while every write succeeded
  openLogs().checkIn(*this);
  if (!written) {
    close();
  }
  return written;
}

void LogFile::release() {
  writable_ = false;
  openLogs().remove(*this);
}

void LogFile::close() {
  release();
  if (claimed_) {
    claimed_ = false;
    openLogs().unclaim(device_, inode_);
  }
}

std::size_t logPlacesFor(std::uint64_t openFileLimit) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(openFileLimit / 4, 1, maxOpenLogs));
}

std::size_t setOpenLogBound(std::size_t bound) {
  return openLogs().setBound(bound);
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
  // without a reader from blocking the game (the open then fails). O_APPEND as on every reopen,
  // so a log writes the same bytes whether its descriptor was parked in between or not.
  openLogs().reserve();
  FileDescriptor fd = openMakingRoom([&path] {
    return FileDescriptor(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666));
  });
  const std::optional<FileFacts> f = fd ? factsOf(fd.get()) : std::nullopt;
  if (!f || S_ISDIR(f->mode)) {
    fd.reset();
    openLogs().unreserve();
    return nullptr;
  }
  const std::uint64_t device = f->device;
  const std::uint64_t inode = f->inode;
  // The LogFile owns the claim and the descriptor once it is made; dropping it gives both back.
  // Until then a failure (the claim is held, or memory runs out) gives them back here.
  std::shared_ptr<LogFile> log;
  bool claimed = false;
  try {
    claimed = openLogs().claim(device, inode);
    if (claimed) {
      log.reset(new LogFile(path, device, inode, S_ISREG(f->mode)));
    }
  } catch (...) {
    log.reset();
  }
  if (!log) {
    if (claimed) {
      openLogs().unclaim(device, inode);
    }
    fd.reset();
    openLogs().unreserve();
    return nullptr;
  }
  const int raw = fd.get();
  openLogs().install(*log, std::move(fd));  // busy: no other thread closes it before it is ready
  const bool ready = (!log->regular_ || ::ftruncate(raw, 0) == 0) && makeBlocking(raw);
  log->birthNanos_ = f->birthNanos;
  openLogs().checkIn(*log);
  return ready ? log : nullptr;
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
    if (game.logFile->write(message)) {
      game.logFile->release();  // the claim stays as long as the game exists
    } else {
      game.logFile.reset();
    }
    message.pop_back();
  }
  game.state = std::move(message);
  return std::move(game);
}

Game finishGame(const Game& game, std::string message) {
  return finishGame(Game(game), std::move(message));
}

}  // namespace kelvaro
