// The settings route "nastav": the changes a pair makes to the State, and the reading of map files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "Game/Board.h"
#include "Game/Util.h"
#include "Server/HTTPServer.h"
#include "Server/Server.h"

namespace kelvaro {

// One valid setting: what it replaces in the State.
struct SetBoard {
  Board board;
};
struct SetOpponent {
  Opponent opponent;
};
struct SetTimeout {
  std::int64_t timeout;
};
using Change = std::variant<SetBoard, SetOpponent, SetTimeout>;

// A map file is read up to the end of this many lines, all the board loader looks at,
inline constexpr std::size_t mapTextLines = 11;
// and those lines may take this many bytes at most, line ends included.
inline constexpr std::size_t maxMapTextBytes = 1024 * 1024;

// How many descriptors on the map directory and the files in it are open at once, at most: a
// listing of the directory or a map file being read holds one of these places, and waits for one
// while all are taken. Counted in the process's descriptor budget.
inline constexpr std::size_t mapDescriptorPlaces = 4;

// One of the mapDescriptorPlaces, held for the lifetime of this value; the constructor waits for
// one. Any thread may take one, but never a second while it holds one.
class MapDescriptorPlace {
 public:
  MapDescriptorPlace();
  ~MapDescriptorPlace();
  MapDescriptorPlace(const MapDescriptorPlace&) = delete;
  MapDescriptorPlace& operator=(const MapDescriptorPlace&) = delete;
};

// The file at `path` as text, up to the end of its mapTextLines-th line (the whole file when it
// has fewer); what follows is not read. Throws IOError naming the path when it cannot be opened
// or read, is not a regular file, when those lines take more than maxMapTextBytes, or when they
// are not valid UTF-8. Holds a MapDescriptorPlace while the file is open.
std::string readMapText(const std::string& path);

// The change for one "nastav" pair, or the error line (without its newline). A "soubor" value must
// be a plain file name directly inside `mapDirectory`, whose file is then read. Takes no lock.
[[nodiscard]] Either<Change> parseSetting(std::string_view key, std::string_view value,
                                          std::string_view mapDirectory);
// `state` with the one field of `change` replaced.
[[nodiscard]] State applyChange(State state, const Change& change);
// Route "nastav": applies the pairs in query order, each under the lock only while its field is
// replaced; the first bad pair ends the request with its error line, keeping the changes before it.
// "soubor" names a file in `mapDirectory`.
Reply applySettings(StateLock& stateLock, std::string_view mapDirectory, const QueryParams& params);

}  // namespace kelvaro
