// Filling printf-style formats, and the formats that do not fit their arguments.
#include "Game/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelvaro {
namespace {

TEST(Format, FillsDirectives) {
  EXPECT_EQ(formatText("%d %d %d %d\n", {3, 10, 7, 25}), "3 10 7 25\n");
  EXPECT_EQ(formatText("%d", {INT64_MIN}), "-9223372036854775808");
  EXPECT_EQ(formatText("%d", {UINT64_MAX}), "18446744073709551615");
  EXPECT_EQ(formatText("%02d|%02d|%02d|%03d", {0, 7, 99, -5}), "00|07|99|-05");
  EXPECT_EQ(formatText("Neznamy pohyb '%c'", {U'\u017e'}), "Neznamy pohyb '\u017e'");
  EXPECT_EQ(formatText("%c%c", {'N', U'P'}), "NP");
  EXPECT_EQ(formatText("'%s' %% %3s", {"ř", std::string("ab")}), "'ř' %  ab");
  // Differences beyond the 64-bit range keep their sign and every digit.
  EXPECT_EQ(
      formatText("%d|%d|%d", {FormatArg::difference(INT64_MAX, INT64_MIN),
                              FormatArg::difference(INT64_MIN, INT64_MAX), FormatArg::difference(5, 5)}),
      "18446744073709551615|-18446744073709551615|0");
  EXPECT_EQ(formatText("%04d", {FormatArg::difference(1, 8)}), "-007");
  std::string out = "x";
  appendFormat(out, "%d\n", {std::int64_t{-3}});
  EXPECT_EQ(out, "x-3\n");
}

TEST(Format, RejectsArgumentsThatDoNotFit) {
  EXPECT_THROW((void)formatText("%d", {}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%d", {"x"}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%s", {1}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%c", {1}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%d", {1, 2}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%q", {1}), std::invalid_argument);
  EXPECT_THROW((void)formatText("50%", {}), std::invalid_argument);
}

}  // namespace
}  // namespace kelvaro
