// The game log: one plain-text file per game in "logy", named after the local time of the game's
// creation ("%H-%M-%S%Q.txt"). Every failure is absorbed: the game then goes on without a log.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Game/Board.h"

namespace kelvaro {

// An open log file, with an exclusive claim on its file for as long as it is open: no other log
// of this process can open the same file meanwhile. Closed when the last holder drops it.
class LogFile {
 public:
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes all of `text` and flushes it. False when the write failed.
  bool write(std::string_view text);
  // Closes the file and gives up the claim; later writes fail.
  void close();

 private:
  friend std::shared_ptr<LogFile> openGameLog(std::int64_t, std::int64_t, std::string_view);
  LogFile(int fd, std::uint64_t device, std::uint64_t inode);
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// The file name for a creation instant (microseconds since the epoch) in a zone `utcOffsetSeconds`
// east of UTC: "%H-%M-%S" and the fraction of the second without trailing zeros ("" when whole).
std::string logFileName(std::int64_t instantMicros, std::int64_t utcOffsetSeconds);

// Creates `directory` with permission bits 0777 less the umask, ignoring every failure.
void createLogDirectory(std::string_view directory);
// Opens (creating or truncating) the log for this instant in `directory`; null on any failure,
// including a file that an open log of this process holds, which is then left untouched.
std::shared_ptr<LogFile> openGameLog(std::int64_t instantMicros, std::int64_t utcOffsetSeconds,
                                     std::string_view directory);

// Writes `text` to the game's log; the game with no log when the write fails.
[[nodiscard]] Game appendLog(const Game& game, std::string_view text);
// Ends the game with an error message: logs the message and a newline, closes the log.
[[nodiscard]] Game finishGame(const Game& game, std::string message);

}  // namespace kelvaro
