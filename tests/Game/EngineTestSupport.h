// Helpers for the engine's tests: boards from text, random boards, a scratch directory and a fake
// clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Game/LoadBoard.h"
#include "Game/Progress.h"
#include "Game/Util.h"

namespace kelvaro::testing {

// Board rows drawn in a test: `rows` (each ending in a line end) and empty rows after them up to
// the board's ten.
inline std::string padRows(std::string_view rows) {
  std::string out(rows);
  for (auto drawn = std::count(rows.begin(), rows.end(), '\n'); drawn < 10; ++drawn) {
    out += "....................\n";
  }
  return out;
}

// A one-player board with 100 moves: the base at (1,1), a wall at (1,2), treasures 5 at (2,1) and
// 0 at (3,1).
inline const std::string singlePlayerBoard = "100\n" + padRows(
                                                           "++XX................\n"
                                                           "05..................\n"
                                                           "00..................\n");

// A two-player board with 4 moves: player 1's base at (1,1), player 2's at (1,3), a treasure 7
// at (2,1) and 9 at (2,3).
inline const std::string twoPlayerBoard = "4\n" + padRows(
                                                      "++..--..............\n"
                                                      "07..09..............\n");

// The ten rows of a random board: `base` (and `opponentBase` when given) on their cells, and each
// other cell a wall with `wallOdds` percent, a treasure of random value with `treasureOdds`
// percent, empty otherwise. Cells are written as two characters and a blank. Drawn from `rng`, so
// that a seed gives the same board on every run.
inline std::string randomRows(std::mt19937& rng, int wallOdds, int treasureOdds, Position base,
                              std::optional<Position> opponentBase) {
  std::string rows;
  for (int r = 1; r <= 10; ++r) {
    for (int c = 1; c <= 10; ++c) {
      const Position p{r, c};
      const int roll = static_cast<int>(rng() % 100);
      if (p == base) {
        rows += "++";
      } else if (opponentBase && p == *opponentBase) {
        rows += "--";
      } else if (roll < wallOdds) {
        rows += "XX";
      } else if (roll < wallOdds + treasureOdds) {
        const int value = static_cast<int>(rng() % 100);
        rows += static_cast<char>('0' + value / 10);
        rows += static_cast<char>('0' + value % 10);
      } else {
        rows += "..";
      }
      rows += c < 10 ? " " : "\n";
    }
  }
  return rows;
}

inline Board loadOrFail(std::string_view text) {
  Either<Board> b = loadBoard(text);
  if (const std::string* message = std::get_if<std::string>(&b)) {
    ADD_FAILURE() << "board does not load: " << *message;
    return {};
  }
  return std::get<Board>(b);
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvaro-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> filesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A clock the test sets by hand; it counts its readings and the zone look-ups.
struct FakeWorld {
  std::int64_t micros = 1'700'000'000'000'000;  // 2023-11-14 22:13:20 UTC
  std::int64_t stepMicros = 0;                  // added after every reading
  std::int64_t offsetSeconds = 0;
  int clockReads = 0;
  std::vector<std::int64_t> zoneLookups;

  EngineEnv env(std::string logDirectory) {
    return EngineEnv{[this] {
                       ++clockReads;
                       const std::int64_t now = micros;
                       micros += stepMicros;
                       return now;
                     },
                     [this](std::int64_t at) {
                       zoneLookups.push_back(at);
                       return offsetSeconds;
                     },
                     std::move(logDirectory)};
  }
  void advanceMillis(std::int64_t ms) { micros += ms * 1000; }
};

}  // namespace kelvaro::testing
