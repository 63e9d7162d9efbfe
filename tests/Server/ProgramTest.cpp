// The command line.
#include "Server/Program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelvaro {
namespace {

// The port is reduced modulo 65536 instead of being refused: 70000 - 65536 = 4464, and -1 becomes
// 65535. Leading spaces, brackets and hexadecimal are accepted, and arguments after the third are
// ignored.
TEST(ReadArgumentsTest, ValidForms) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t port;
    std::optional<std::string> mapFile;
    std::int64_t timeout;
  } cases[] = {
      {{}, 8000, std::nullopt, 0},
      {{"8080"}, 8080, std::nullopt, 0},
      {{" 8080"}, 8080, std::nullopt, 0},
      {{"(8080)"}, 8080, std::nullopt, 0},
      {{"( 8080 )"}, 8080, std::nullopt, 0},
      {{"0x1F90"}, 8080, std::nullopt, 0},
      {{"-1"}, 65535, std::nullopt, 0},
      {{"- 1"}, 65535, std::nullopt, 0},
      {{"65536"}, 0, std::nullopt, 0},
      {{"70000"}, 4464, std::nullopt, 0},
      {{"8080", "mapa.txt"}, 8080, "mapa.txt", 0},
      {{"8080", "", "-5"}, 8080, "", -5},
      {{"8080", "mapa.txt", "3", "navic", "x"}, 8080, "mapa.txt", 3},
  };
  for (const Case& c : cases) {
    const ProgramArguments read = readArguments(c.args);
    EXPECT_EQ(read.port, c.port) << ::testing::PrintToString(c.args);
    // The comparison is between optionals, so a map file given as an empty string differs from
    // none given.
    EXPECT_EQ(read.mapFile, c.mapFile);
    EXPECT_EQ(read.timeout, c.timeout);
  }
}

// With both numbers bad, as in "x" and "1 ", the timeout is the one reported. A trailing space
// makes a number invalid, although a leading one does not.
TEST(ReadArgumentsTest, ErrorsInTheOrderTimeoutThenPort) {
  struct Case {
    std::vector<std::string> args;
    std::string_view error;
  } cases[] = {
      {{"8080 "}, msgBadPortArgument},
      {{"+8080"}, msgBadPortArgument},
      {{"8080x"}, msgBadPortArgument},
      {{""}, msgBadPortArgument},
      {{"x", "m", "1 "}, msgBadTimeoutArgument},
      {{"8080", "m", "1.5"}, msgBadTimeoutArgument},
      {{"8080", "m", ""}, msgBadTimeoutArgument},
  };
  for (const Case& c : cases) {
    try {
      (void)readArguments(c.args);
      // Reached only when readArguments returns normally; without it, wrongly accepted arguments
      // would pass unnoticed.
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.args);
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.error) << ::testing::PrintToString(c.args);
    }
  }
}

}  // namespace
}  // namespace kelvaro
