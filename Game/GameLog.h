// The game log: one plain-text file per game in "logy", named after the local time of the game's
// creation ("%H-%M-%S%Q.txt"). Every failure is absorbed: the game then goes on without a log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Game/Board.h"
#include "Game/FileDescriptor.h"

namespace kelvaro {

// The most places the logs have for open descriptors: a log holds a descriptor only in a place.
// By default the places are this or a quarter of the process's open-file limit, whichever is
// smaller (at least 1); the program sets them from its descriptor budget.
inline constexpr std::size_t maxOpenLogs = 256;

// The default places at this open-file limit: a quarter of it, at least 1 and at most maxOpenLogs.
std::size_t logPlacesFor(std::uint64_t openFileLimit);

// A game's log file, with an exclusive claim on its file (device and inode) for as long as the
// LogFile exists: no other log of this process can open the same file meanwhile. Only a bounded
// set of logs, the most recently written, holds an open descriptor; a write to any other log
// first reopens its file for appending, and fails when that file is no longer the claimed one: not
// the same device and inode, or (a regular file whose inode number was given to a new file) not
// the size this log wrote or not the same birth time.
//
// The descriptors are held in a fixed number of places (setOpenLogBound), never more, not even
// while logs are written: an open, or a write to a log whose descriptor was given up, takes the
// place of the idle log written longest ago, and when every place is in use by a write, it waits
// until one of those writes ends. So a write never fails for want of a descriptor, given places
// that the process's other descriptors leave free; it fails only when the file does.
//
// Contract: one LogFile is written, closed and released by one thread at a time (the one holding
// its game); any thread may drop the last holder. The descriptors of all logs and their claims
// are shared behind one process-wide lock (OpenLogs in GameLog.cpp), under which an open or a
// write may take another game's idle descriptor to close it. That lock is a leaf: it is never held
// while waiting for another lock. A wait for a place lets it go and lasts until a write under way
// ends, and a write holds no lock of its own meanwhile; so a caller may hold its game's or any
// other lock while it opens or writes a log. A write to a regular file is short. A log that is not
// a regular file (a FIFO, a terminal) blocks its write for as long as its reader takes nothing,
// holding its place meanwhile; while every place is held so, opens and writes of other logs wait.
class LogFile {
 public:
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Writes all of `text` with write(2), so it is handed to the system when this returns. False
  // when the write or the reopening failed, or the log is closed or released; a failed log is
  // closed at once.
  bool write(std::string_view text);
  // Closes the file and gives up the claim; later writes fail. Failures are ignored.
  void close();
  // Closes the file but keeps the claim until the LogFile is dropped; later writes fail. For a
  // finished game, whose file no later game of this process may truncate while it exists.
  void release();
  // True until the log is closed, released or failed (its descriptor may be parked meanwhile).
  bool isOpen() const { return writable_; }

 private:
  friend class OpenLogs;
  friend std::shared_ptr<LogFile> openLogFile(const std::string& path);
  LogFile(std::string path, std::uint64_t device, std::uint64_t inode, bool regular);
  // Opens the claimed file again for appending; none when that fails or it is another file now.
  FileDescriptor reopen() const;

  // Fixed when the log is opened.
  std::string path_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  bool regular_ = false;          // a regular file, whose size and birth time are checked on a reopen
  std::int64_t birthNanos_ = -1;  // the birth time, where the file system records it; else -1
  // Touched only by the thread holding the game.
  bool writable_ = true;
  bool claimed_ = true;
  std::uint64_t written_ = 0;  // bytes written since the file was truncated
  // Guarded by the open-log set's lock (GameLog.cpp): the descriptor (-1 while parked), whether a
  // write is using it, and the log's position in the most-recently-written order.
  FileDescriptor fd_;
  bool busy_ = false;
  LogFile* newer_ = nullptr;
  LogFile* older_ = nullptr;
};

// Sets the places for the logs' descriptors (0 counts as 1) and returns the previous number. Set
// once at start; fewer places than descriptors held close the idle ones at once and the others as
// their writes end. A seam for tests too.
std::size_t setOpenLogBound(std::size_t bound);

// Opens `path` for writing as a log: creates it with permission bits 0666 less the umask, or
// truncates an existing regular file, but only after the claim on it was won, so a file that a
// log of this process holds is left untouched. Takes a place first, waiting for one as a write
// does. When the process is out of descriptors all the same (its other descriptors took more than
// they leave the places), closes those of a few idle logs to try again, as a write that reopens its
// file does. Null on any failure (nothing is reported). Never blocks on a FIFO. openGameLog uses it; tests
// use it to open a log on a device such as /dev/full.
std::shared_ptr<LogFile> openLogFile(const std::string& path);

// The file name for a creation instant (microseconds since the epoch) in a zone `utcOffsetSeconds`
// east of UTC, counted in whole minutes: "%H-%M-%S", the fraction of the second as "." and its
// digits without trailing zeros (nothing when the second is whole), then ".txt".
std::string logFileName(std::int64_t instantMicros, std::int64_t utcOffsetSeconds);

// Creates `directory` with permission bits 0777 less the umask, ignoring every failure.
void createLogDirectory(std::string_view directory);
// Opens (creating or truncating) the log for this instant in `directory`; null on any failure,
// including a file that a log of this process holds, which is then left untouched.
std::shared_ptr<LogFile> openGameLog(std::int64_t instantMicros, std::int64_t utcOffsetSeconds,
                                     std::string_view directory);

// Writes `text` to the game's log; the game with no log when the write fails. Without a log the
// game comes back as it is.
[[nodiscard]] Game appendLog(const Game& game, std::string_view text);
[[nodiscard]] Game appendLog(Game&& game, std::string_view text);
// Ends the game with an error message: logs the message and a newline, releases the log (its
// descriptor goes, its claim stays with the game); the game has `state` = the message and a log
// that takes no more writes.
[[nodiscard]] Game finishGame(const Game& game, std::string message);
[[nodiscard]] Game finishGame(Game&& game, std::string message);

}  // namespace kelvaro
