// The command line and the descriptor budget.
#include "Server/Program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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

TEST(DescriptorBudgetTest, LogsAQuarterAtMost256TheReserveCountedConnectionsTheRest) {
  // Reserved besides those open at start: the listening socket and the map directory's places.
  constexpr std::size_t others = 1 + 4 + sanitizerDescriptors;
  constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t limit;
    std::size_t openAtStart;
    std::size_t logPlaces;
  } cases[] = {
      {1024, 3, 256}, {4096, 3, 256}, {1'048'576, 3, 256}, {256, 3, 64},
      {256, 10, 64},  {128, 3, 32},   {64, 3, 16},         {unlimited, 3, 256},
  };
  for (const Case& c : cases) {
    const DescriptorBudget budget = descriptorBudget(c.limit, c.openAtStart);
    EXPECT_EQ(budget.logPlaces, c.logPlaces) << c.limit;
    EXPECT_EQ(budget.reserved, c.openAtStart + others) << c.limit;
    EXPECT_EQ(budget.logPlaces + budget.reserved + budget.connections,
              std::min<std::uint64_t>(c.limit, std::numeric_limits<std::size_t>::max()))
        << c.limit;
  }
  if (!sanitizedBuild) {
    EXPECT_EQ(descriptorBudget(1024, 3).connections, 760u);
    EXPECT_EQ(descriptorBudget(256, 3).connections, 184u);
  }
}

TEST(DescriptorBudgetTest, ALimitThatLeavesFewerThanEightConnectionsIsRefused) {
  // The lowest limit that leaves eight: a quarter of it for logs, 3 + others for the reserve.
  const std::uint64_t lowest = sanitizedBuild ? 63 : 21;
  EXPECT_EQ(descriptorBudget(lowest, 3).connections, minBudgetConnections);
  for (const std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{16}, lowest - 1}) {
    EXPECT_THROW((void)descriptorBudget(limit, 3), std::runtime_error) << limit;
  }
  EXPECT_THROW((void)descriptorBudget(lowest, 4), std::runtime_error);  // one more open at start
  try {
    (void)descriptorBudget(20, 3);
    ADD_FAILURE() << "a limit of 20 was taken";
  } catch (const std::runtime_error& error) {
    const std::string expected =
        sanitizedBuild ? "the open-file limit of 20 leaves room for 0 connections, at least 8 are needed "
                         "(5 descriptors go to game logs, 40 to other files)"
                       : "the open-file limit of 20 leaves room for 7 connections, at least 8 are needed "
                         "(5 descriptors go to game logs, 8 to other files)";
    EXPECT_EQ(error.what(), expected);
  }
}

}  // namespace
}  // namespace kelvaro
