// The integer reader, floor division, the character classes and the small list and either helpers.
#include "Game/Util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Game/Failure.h"

namespace kelvaro {
namespace {

// Checks the helpers with literal inputs and literal results, mostly as tables walked by one loop
// whose failure output names the row. The integer reader is tested from both sides, accepted and
// refused text, and then for running time. The UTF-8 and formatting tests pin what happens to
// broken bytes and unfitting arguments as well as to good input. The tests for reported failures
// redirect or close descriptor 2, which the whole process shares, so each of them puts it back
// before it ends.
TEST(FloorDivision, RoundsTowardsMinusInfinityForEitherSign) {
  const struct {
    // Every row satisfies a = b * quotient + remainder in exact arithmetic, and a remainder other
    // than 0 has the sign of b: -7 = 2 * -4 + 1, but 7 = -2 * -4 - 1. Division that truncates
    // would give -3 for both.
    std::int64_t a, b, quotient, remainder;
  } cases[] = {
      {7, 2, 3, 1},
      {-7, 2, -4, 1},
      {7, -2, -4, -1},
      {-7, -2, 3, -1},
      {6, 3, 2, 0},
      {-6, 3, -2, 0},
      {6, -3, -2, 0},
      {0, -5, 0, 0},
      {-1, 1'000'000, -1, 999'999},  // the microsecond just before the epoch
      {INT64_MIN, 1, INT64_MIN, 0},
      {INT64_MIN, -2, INT64_MIN / -2, 0},
      {INT64_MIN, 1000, -9'223'372'036'854'776, 192},
      {INT64_MAX, -1, -INT64_MAX, 0},
      {INT64_MIN, -1'000'000'000'000'000'000, 9, -223'372'036'854'775'808},
      {5, INT64_MIN, -1, INT64_MIN + 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(floorDiv(c.a, c.b), c.quotient) << c.a << " / " << c.b;
    EXPECT_EQ(floorMod(c.a, c.b), c.remainder) << c.a << " mod " << c.b;
  }
  // Only the remainder is checked for this pair, because the quotient, 2^63, is one more than
  // INT64_MAX. The built-in % is undefined for these operands, so the 0 cannot come from simply
  // applying it.
  EXPECT_EQ(floorMod(INT64_MIN, -1), 0);
}

// White space may stand before the literal, after an opening parenthesis, between the minus and
// the digits, and before a closing parenthesis. Parentheses may nest to any balanced depth tried
// here, and the prefixes 0x and 0o work in either case.
TEST(ReadInteger, AcceptsTheLiteralSyntax) {
  const struct {
    std::string_view text;
    // Literals beyond 64 bits wrap modulo 2^64 instead of failing: 18446744073709551617 is 2^64 +
    // 1 and reads as 1. The sign follows the same arithmetic, so 0xFFFFFFFFFFFFFFFF is -1 and its
    // negation is 1.
    std::int64_t value;
  } cases[] = {
      {"42", 42},
      {" 42", 42},
      {"\t\n\v\f\r 42", 42},
      {"\u00a0\u1680\u180e\u2000\u200a\u202f\u205f\u300042", 42},
      {"007", 7},
      {"-7", -7},
      {"- 7", -7},
      {"-\u3000 7", -7},
      {"(-7)", -7},
      {"( - 7)", -7},
      {"((( 7 ) ) )", 7},
      {" ( ( 0x1F ))", 31},
      {"0X1f", 31},
      {"0xfF", 255},
      {"0o17", 15},
      {"0O17", 15},
      {"0", 0},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", INT64_MIN},
      {"18446744073709551617", 1},
      {"0xFFFFFFFFFFFFFFFF", -1},
      {"-0xFFFFFFFFFFFFFFFF", 1},
      {"123456789012345678901234567890", static_cast<std::int64_t>(0xC373E0EE4E3F0AD2ULL)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readMaybe(c.text), std::optional<std::int64_t>(c.value)) << '"' << c.text << '"';
  }
}

// White space after the whole literal is refused, though it is accepted before a closing
// parenthesis. The minus must belong to the digits: "(-7)" reads, "-(7)" and "--7" do not. U+FEFF,
// U+0085 and U+2028 do not count as leading white space.
TEST(ReadInteger, RejectsEverythingElse) {
  // The row with \xff is split into two literals because a hex escape takes every hex digit that
  // follows, so "\xff1" would be one oversized escape. In "(\xa0 7)" the lone byte A0 is broken
  // UTF-8, not the no-break space U+00A0.
  const std::string_view cases[] = {
      "",
      " ",
      "42 ",
      "42\n",
      "+42",
      "-(7)",
      "- (7)",
      "--7",
      "1.0",
      "1e2",
      "0x",
      "0o",
      "0x ",
      "0xg",
      "0o8",
      "08a",
      "(7",
      "7)",
      "(7) ",
      "((7)",
      "(7))",
      "()",
      "-",
      "- ",
      "abc",
      "\ufeff42",
      "\u008542",
      "\u202842",
      "4 2",
      "0b101",
      "1_000",
      "00x1",
      "\xff"
      "1",
      "1\xc3",
      "(\xa0 7)",
      "\xc2",
      "(- 7 )x",
      "0x1F\u00a0",
  };
  for (std::string_view text : cases) {
    EXPECT_EQ(readMaybe(text), std::nullopt) << '"' << text << '"';
  }
}

TEST(ReadInteger, DeepParenthesesAndLongLiteralsAreLinear) {
  // A reader that recursed once per parenthesis would need 100'000 nested calls for these inputs.
  constexpr std::size_t depth = 100'000;
  const std::string nested = std::string(depth, '(') + " -12 " + std::string(depth, ')');
  // One closing parenthesis is missing, so the mismatch shows only at the very end. A reader that
  // then went back and tried again from inner positions would become quadratic.
  const std::string unbalanced = std::string(depth, '(') + "12" + std::string(depth - 1, ')');
  const std::string digits = std::string(1'000'000, '9');
  const std::string spaced = std::string(500'000, ' ') + "(" + std::string(500'000, ' ') + "5)";

  // The steady clock is used because it does not jump when the system time is adjusted.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(readMaybe(nested), -12);
  EXPECT_EQ(readMaybe(unbalanced), std::nullopt);
  // Only success is checked, since a million nines are far outside 64 bits and the value is just
  // what remains after wrapping.
  EXPECT_TRUE(readMaybe(digits).has_value());
  EXPECT_EQ(readMaybe(spaced), 5);
  // A linear reader takes milliseconds here even unoptimised; a quadratic one takes minutes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ReadInteger, EitherAndOrErrorForms) {
  EXPECT_EQ(readEither("bad", "12"), (Either<std::int64_t>(12)));
  EXPECT_EQ(readEither("bad", "12 "), failWith<std::int64_t>("bad"));
  EXPECT_EQ(readOrError("bad", "0x10"), 16);
  try {
    (void)readOrError("Nelze nacist cislo portu.", "x");
    // Reached only if readOrError returns. FAIL leaves the test with a return, not an exception,
    // so the handler below does not see it.
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    // what() gives a char pointer, so the texts need EXPECT_STREQ; EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(e.what(), "Nelze nacist cislo portu.");
  }
}

TEST(WhiteSpace, IsExactlyTheListedSet) {
  std::u32string expected = U"\t\n\v\f\r \u00a0\u1680\u180e\u202f\u205f\u3000";
  for (char32_t c = 0x2000; c <= 0x200A; ++c) {
    expected.push_back(c);
  }
  // Every value up to U+10FFFF is tried, surrogates included, so an extra character in
  // isWhiteSpace fails the test just as a lost one does. The set has 23 members.
  std::u32string found;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (isWhiteSpace(c)) {
      found.push_back(c);
    }
  }
  // found grows in ascending order, while expected has U+2000 to U+200A appended after U+3000, so
  // it must be sorted before the two can be equal.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

TEST(AsciiDigit, OnlyTheTenAsciiDigits) {
  for (char32_t c : U"0123456789") {
    EXPECT_EQ(isAsciiDigit(c), c != 0) << static_cast<std::uint32_t>(c);
  }
  // Neighbours of the range, digits of other scripts that a Unicode-aware test would take, and a
  // character whose low byte is '0'.
  for (char32_t c :
       {U'/', U':', U'\u00b2', U'\u0660', U'\u0966', U'\uff10', static_cast<char32_t>(0x30 + 0x100)}) {
    EXPECT_FALSE(isAsciiDigit(c)) << static_cast<std::uint32_t>(c);
  }
}

TEST(Lists, SafeIndex) {
  const std::vector<std::string> three = {"a", "b", "c"};
  const struct {
    std::int64_t index;
    std::optional<std::string> element;
  } cases[] = {{0, "a"}, {2, "c"}, {3, std::nullopt}, {-1, std::nullopt}, {INT64_MIN, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(safeIndex(three, c.index), c.element) << c.index;
  }
  EXPECT_EQ(safeIndex(std::vector<int>{}, 0), std::nullopt);
  EXPECT_EQ(atIndex(1, three), "b");
}

TEST(SmallHelpers, PairsChecksAndDefaults) {
  EXPECT_EQ(mapFst([](int a) { return a + 1; }, std::pair(1, 'x')), std::pair(2, 'x'));
  EXPECT_EQ(mapSnd([](char c) { return c == 'x'; }, std::pair(1, 'x')), std::pair(1, true));
  EXPECT_EQ(check("m", true), Either<Unit>(Unit{}));
  EXPECT_EQ(check("m", false), failWith<Unit>("m"));
  // UserInterrupt is replaced by the default like other failures. The lambda needs its written
  // return type, because a body that only throws would be deduced as void.
  EXPECT_EQ(catchDefault([]() -> int { throw UserInterrupt(); }, 7), 7);
  EXPECT_EQ(catchDefault([] { return 3; }, 7), 3);
}

}  // namespace
}  // namespace kelvaro
