// The game log: one plain-text file per game in "logy", named after the local time of the game's
// creation ("%H-%M-%S%Q.txt"). Every failure is absorbed: the game then goes on without a log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Game/Board.h"

namespace kelvaro {

// An open log file, with an exclusive claim on its file (device and inode) for as long as it is
// open: no other log of this process can open the same file meanwhile. Closed, and the claim
// given up, by close() or when the last holder drops it.
//
// One LogFile is written by one thread at a time (the one holding its game); the claims of all
// logs are kept behind a process-wide lock.
class LogFile {
 public:
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes all of `text` with write(2), so it is handed to the system when this returns. False
  // when the write failed or the file is closed; a failed file is closed at once.
  bool write(std::string_view text);
  // Closes the file and gives up the claim; later writes fail. Failures are ignored.
  void close();
  bool isOpen() const { return fd_ >= 0; }

 private:
  friend std::shared_ptr<LogFile> openLogFile(const std::string& path);
  LogFile(int fd, std::uint64_t device, std::uint64_t inode);
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// Opens `path` for writing as a log: creates it with permission bits 0666 less the umask, or
// truncates an existing regular file, but only after the claim on it was won, so a file that an
// open log holds is left untouched. Null on any failure (nothing is reported). Never blocks on a
// FIFO. openGameLog uses it; tests use it to open a log on a device such as /dev/full.
std::shared_ptr<LogFile> openLogFile(const std::string& path);

// The file name for a creation instant (microseconds since the epoch) in a zone `utcOffsetSeconds`
// east of UTC, counted in whole minutes: "%H-%M-%S", the fraction of the second as "." and its
// digits without trailing zeros (nothing when the second is whole), then ".txt".
std::string logFileName(std::int64_t instantMicros, std::int64_t utcOffsetSeconds);

// Creates `directory` with permission bits 0777 less the umask, ignoring every failure.
void createLogDirectory(std::string_view directory);
// Opens (creating or truncating) the log for this instant in `directory`; null on any failure,
// including a file that an open log of this process holds, which is then left untouched.
std::shared_ptr<LogFile> openGameLog(std::int64_t instantMicros, std::int64_t utcOffsetSeconds,
                                     std::string_view directory);

// Writes `text` to the game's log; the game with no log when the write fails. Without a log the
// game comes back as it is.
[[nodiscard]] Game appendLog(const Game& game, std::string_view text);
[[nodiscard]] Game appendLog(Game&& game, std::string_view text);
// Ends the game with an error message: logs the message and a newline, closes the log; the game
// has `state` = the message and no log.
[[nodiscard]] Game finishGame(const Game& game, std::string message);
[[nodiscard]] Game finishGame(Game&& game, std::string message);

}  // namespace kelvaro
