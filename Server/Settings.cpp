// The settings route "nastav" and the reading of map files.
#include "Server/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <semaphore>
#include <string>

#include "Game/Failure.h"
#include "Game/FileDescriptor.h"
#include "Game/Format.h"
#include "Game/LoadBoard.h"
#include "Game/Utf8.h"
#include "Server/Pages.h"
#include "Server/Server.h"

namespace kelvaro {

namespace {

// A map file read as text: the board, or the loader's message unchanged.
Either<Change> boardSetting(std::string_view text) {
  Either<Board> loaded = loadBoard(text);
  if (std::string* message = std::get_if<std::string>(&loaded)) {
    return failWith<Change>(std::move(*message));
  }
  return Change(SetBoard{std::get<Board>(std::move(loaded))});
}

// Whether `name` names an entry directly inside a directory: no path of its own, not "." or "..".
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::counting_semaphore<>& mapDescriptors() {
  static std::counting_semaphore<> places(static_cast<std::ptrdiff_t>(mapDescriptorPlaces));
  return places;
}

}  // namespace

MapDescriptorPlace::MapDescriptorPlace() {
  mapDescriptors().acquire();
}

MapDescriptorPlace::~MapDescriptorPlace() {
  mapDescriptors().release();
}

std::string readMapText(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    throw IOError::withKind("invalid argument", "file name holds a NUL character", "openFile", path);
  }
  const MapDescriptorPlace place;  // given back after the file is closed
  // Non-blocking, so that a FIFO in the maps directory cannot hold the request: it is refused
  // below as not a regular file.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) {
    throw IOError(errno, "openFile", path);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) {
    throw IOError(errno, "openFile", path);
  }
  if (S_ISDIR(info.st_mode)) {
    throw IOError(EISDIR, "openFile", path);
  }
  if (!S_ISREG(info.st_mode)) {
    throw IOError::withKind("inappropriate type", "not a regular file", "openFile", path);
  }
  // Only the lines the loader looks at are read, and never more than maxMapTextBytes of them,
  // whatever the size of the file.
  std::string text;
  std::size_t lines = 0;
  std::size_t scanned = 0;  // the bytes of `text` searched for line ends
  char buffer[16384];
  while (lines < mapTextLines && text.size() <= maxMapTextBytes) {
    const std::size_t want = std::min(sizeof buffer, maxMapTextBytes + 1 - text.size());
    const ssize_t n = ::read(file.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw IOError(errno, "readFile", path);
    }
    if (n == 0) {
      break;
    }
    text.append(buffer, static_cast<std::size_t>(n));
    for (; scanned < text.size(); ++scanned) {
      if (text[scanned] == '\n' && ++lines == mapTextLines) {
        text.resize(scanned + 1);
        break;
      }
    }
  }
  if (text.size() > maxMapTextBytes) {
    throw IOError::withKind(std::string(errorKindText(EFBIG)),
                            "the first " + std::to_string(mapTextLines) + " lines take more than " +
                                std::to_string(maxMapTextBytes) + " bytes",
                            "readFile", path);
  }
  if (!isValidUtf8(text)) {
    throw IOError::withKind("invalid argument", "invalid byte sequence", "readFile", path);
  }
  return text;
}

Either<Change> parseSetting(std::string_view key, std::string_view value, std::string_view mapDirectory) {
  if (key == "mapa") {
    return boardSetting(value);
  }
  if (key == "protihrac") {
    if (value == "trivial") {
      return Change(SetOpponent{OpponentTrivial});
    }
    if (value == "simple") {
      return Change(SetOpponent{OpponentSimple});
    }
    return failWith<Change>(formatText(fmtUnknownOpponent, {value}));
  }
  if (key == "soubor") {
    if (!isPlainFileName(value)) {
      const IOError error = IOError::withKind("invalid argument",
                                              "not a file name in " + std::string(mapDirectory), "openFile");
      return failWith<Change>(std::string(errorPrefix) + error.what());
    }
    std::string text;
    try {
      text = readMapText(std::string(mapDirectory) + "/" + std::string(value));
    } catch (const IOError& error) {
      return failWith<Change>(std::string(errorPrefix) + error.what());
    }
    return boardSetting(text);
  }
  if (key == "timeout") {
    if (const std::optional<std::int64_t> timeout = readMaybe(value)) {
      return Change(SetTimeout{*timeout});
    }
    return failWith<Change>(std::string(msgBadTimeoutSetting));
  }
  return failWith<Change>(formatText(fmtUnknownSetting, {key}));
}

State applyChange(State state, const Change& change) {
  if (const auto* set = std::get_if<SetBoard>(&change)) {
    state.stateBoard = set->board;
  } else if (const auto* opponent = std::get_if<SetOpponent>(&change)) {
    state.stateOpponent = opponent->opponent;
  } else {
    state.stateTimeout = std::get<SetTimeout>(change).timeout;
  }
  return state;
}

Reply applySettings(StateLock& stateLock, std::string_view mapDirectory, const QueryParams& params) {
  for (const auto& [key, value] : params) {
    Either<Change> parsed = parseSetting(key, value, mapDirectory);
    if (const std::string* message = std::get_if<std::string>(&parsed)) {
      return textResponse(*message);
    }
    auto held = stateLock.hold();
    held.replace(applyChange(held.value(), std::get<Change>(parsed)));
  }
  return fixedPageReply(homeRedirectPage());
}

}  // namespace kelvaro
