// Fuzz target: one settings pair on arbitrary bytes, split at the first "=" into key and value.
// Every pair parses to a change or to a non-empty error line, a known key's change agrees with the
// value read on its own, and no "soubor" value reads a file outside the maps directory. The maps
// directory is set up at start.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Game/LoadBoard.h"
#include "Game/Util.h"
#include "Server/Server.h"
#include "Server/Settings.h"

namespace {

constexpr std::string_view validMap =
    "10\n++05..............--\n....................\n....................\n....................\n"
    "....................\n....................\n....................\n....................\n"
    "....................\n....................\n";

}  // namespace

// The maps go into "mapy" of the working directory (a scratch directory under run-fuzz.sh): a
// valid map, an invalid one, and a valid map beside "mapy" that no value may reach.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::filesystem::create_directories("mapy");
  std::ofstream("mapy/fuzz-mapa.txt") << validMap;
  std::ofstream("mapy/fuzz-spatna.txt") << "sto\n";
  std::ofstream("fuzz-venku.txt") << validMap;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t equals = input.find('=');
  const std::string_view key = input.substr(0, equals);
  const std::string_view value =
      equals == std::string_view::npos ? std::string_view() : input.substr(equals + 1);

  const Either<Change> parsed = parseSetting(key, value, defaultMapDirectory);
  if (const std::string* message = std::get_if<std::string>(&parsed)) {
    if (message->empty()) {
      std::abort();
    }
    return 0;
  }
  const Change& change = std::get<Change>(parsed);
  if (key == "timeout") {
    if (std::get<SetTimeout>(change).timeout != readMaybe(value)) {
      std::abort();
    }
  } else if (key == "protihrac") {
    if (value != "trivial" && value != "simple") {
      std::abort();
    }
  } else if (key == "mapa") {
    if (!(std::get<SetBoard>(change).board == std::get<Board>(loadBoard(value)))) {
      std::abort();
    }
  } else if (key == "soubor") {
    // Only a plain name of a file directly inside "mapy" loads.
    if (value.empty() || value == "." || value == ".." || value.find('/') != std::string_view::npos ||
        value.find('\0') != std::string_view::npos ||
        !std::filesystem::is_regular_file(std::filesystem::path(defaultMapDirectory) / value)) {
      std::abort();
    }
  } else {
    std::abort();
  }
  return 0;
}
