// The program around the server: its command line, the process set-up, its top-level failure
// report and the interrupt signal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Tunes the process for serving: it may open as many files as its hard limit allows, and big
// allocations get pages of their own. Called once at start, before the server starts; a setting
// that the system refuses stays as it was.
void setUpProcess();

// Runs the server for these arguments until it is stopped or interrupted; any failure of start-up
// or of the run, and SIGINT ("user interrupt"), ends in one report line "Pri behu serveru doslo k
// chybe: ..." on standard error. Must be called before any other thread is started, as it blocks
// SIGINT for every thread and waits for it in a thread of its own; it sets up the process first.
// Returns the exit status, 0.
int runProgram(const std::vector<std::string>& args);

}  // namespace kelvaro
