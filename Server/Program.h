// The program around the server: its command line, the process set-up, its top-level failure
// report and the interrupt signal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Game/Build.h"

namespace kelvaro {

inline constexpr std::string_view serverErrorMessage = "Pri behu serveru doslo k chybe";
inline constexpr std::string_view msgBadTimeoutArgument = "Nelze nacist timeout.";
inline constexpr std::string_view msgBadPortArgument = "Nelze nacist cislo portu.";

// The three positional arguments: port, map file name in "mapy", time limit in seconds.
struct ProgramArguments {
  std::uint16_t port = 8000;
  std::optional<std::string> mapFile;  // absent: the built-in board
  std::int64_t timeout = 0;            // 0 or less: no limit
};

// Reads the arguments (without the program name) in the order time limit, map file, port; only
// the first three are looked at. Throws std::runtime_error with "Nelze nacist timeout." or
// "Nelze nacist cislo portu." for one that is not one integer literal. The port is taken modulo
// 65536.
ProgramArguments readArguments(const std::vector<std::string>& args);

// The process's descriptors shared out from its open-file limit, once at start: places for the
// game logs' descriptors, a reserve for everything else the server opens, and the rest for
// connections, which the listener never exceeds.
struct DescriptorBudget {
  std::size_t logPlaces = 0;
  std::size_t reserved = 0;
  std::size_t connections = 0;
};

// The descriptors a sanitizer's runtime takes for itself. They cannot be counted: UBSan's vptr check
// opens a pipe, two descriptors, for each check under way, and the leak check at exit reads /proc.
// This leaves room for 16 checks at once.
inline constexpr std::size_t sanitizerDescriptors = sanitizedBuild ? 32 : 0;

// The fewest connections a budget may leave; at a lower open-file limit the server does not start.
inline constexpr std::size_t minBudgetConnections = 8;

// The budget at `openFileLimit`, with `openAtStart` descriptors open before the server opens any
// (the standard streams, and whatever else the process was started with): logPlacesFor(limit)
// log places; reserved for those open at start, the listening socket, the mapDescriptorPlaces and,
// in a sanitized build, the runtime's own (sanitizerDescriptors); the rest for connections.
// Throws std::runtime_error, saying what the limit leaves, when that is fewer than
// minBudgetConnections.
DescriptorBudget descriptorBudget(std::uint64_t openFileLimit, std::size_t openAtStart);

// Tunes the process for serving: it may open as many files as its hard limit allows, and big
// allocations get pages of their own. Called once at start, before the server starts; a setting
// that the system refuses stays as it was.
void setUpProcess();

// Runs the server for these arguments, under the descriptor budget of its open-file limit, until it
// is stopped or interrupted; any failure of start-up (an open-file limit too low for the budget
// among them) or of the run, and SIGINT ("user interrupt"), ends in one report line "Pri behu
// serveru doslo k chybe: ..." on standard error. Must be called before any other thread is started, as it
// blocks SIGINT for every thread and waits for it in a thread of its own; it sets up the process first.
// Returns the exit status, 0.
int runProgram(const std::vector<std::string>& args);

}  // namespace kelvaro
