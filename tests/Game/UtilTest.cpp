// The integer reader, the UTF-8 helpers, formatting, failure texts and the small list helpers.
#include "Game/Util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Game/Texts.h"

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

TEST(Utf8, DecodesValidTextAndReplacesBrokenBytes) {
  EXPECT_EQ(decodeUtf8("a\u00e9\u20ac\U0001F600"), U"a\u00e9\u20ac\U0001F600");
  // Each byte that cannot be part of a valid sequence gives its own U+FFFD, and decoding resumes
  // at the next byte. E2 82 followed by a line feed therefore gives two replacements and keeps the
  // line feed.
  const struct {
    std::string_view bytes;
    std::u32string_view chars;
  } broken[] = {
      {"\xff", U"\ufffd"},
      {"\xc3", U"\ufffd"},                                // cut off at the end
      {"\xc3(", U"\ufffd("},                              // continuation missing
      {"\xc0\xaf", U"\ufffd\ufffd"},                      // overlong
      {"\xe0\x80\xaf", U"\ufffd\ufffd\ufffd"},            // overlong
      {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},            // surrogate
      {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xe2\x82\n", U"\ufffd\ufffd\n"},
  };
  for (const auto& c : broken) {
    EXPECT_EQ(decodeUtf8(c.bytes), c.chars) << c.bytes;
    EXPECT_FALSE(isValidUtf8(c.bytes));
    // The count agrees with the decoded text, with each replacement counted as one character.
    EXPECT_EQ(countCharacters(c.bytes), c.chars.size());
  }
  // A U+FFFD that is properly encoded in the input is valid, so validity cannot be judged by
  // looking for replacements in the decoded text.
  EXPECT_TRUE(isValidUtf8("Na herní ploše \ufffd"));
  // Six characters in nine bytes: the three accented letters take two bytes each.
  EXPECT_EQ(countCharacters("příliš"), 6u);
}

TEST(Utf8, EncodesAndRoundTrips) {
  EXPECT_EQ(encodeUtf8(U'\u00e9'), "\u00e9");
  EXPECT_EQ(encodeUtf8(U'\U0010FFFF'), "\U0010FFFF");
  // Surrogates and values above U+10FFFF have no UTF-8 form and become U+FFFD. They are written as
  // casts because the language does not allow them as character escapes.
  EXPECT_EQ(encodeUtf8(static_cast<char32_t>(0xD800)), "\ufffd");
  EXPECT_EQ(encodeUtf8(static_cast<char32_t>(0x110000)), "\ufffd");
  const std::string text = "Zbývá 5 tahů □■○●";
  // The round trip gives the same bytes only because the text is valid; broken bytes would come
  // back as encoded U+FFFD.
  EXPECT_EQ(encodeUtf8(decodeUtf8(text)), text);
}

TEST(Format, FillsDirectives) {
  EXPECT_EQ(formatText("%d %d %d %d\n", {3, 10, 7, 25}), "3 10 7 25\n");
  EXPECT_EQ(formatText("%d", {INT64_MIN}), "-9223372036854775808");
  // Unsigned arguments keep their full range and do not turn into -1.
  EXPECT_EQ(formatText("%d", {UINT64_MAX}), "18446744073709551615");
  // The width is a minimum and includes the sign: -5 under %03d is "-05", and 99 under %02d is not
  // padded.
  EXPECT_EQ(formatText("%02d|%02d|%02d|%03d", {0, 7, 99, -5}), "00|07|99|-05");
  EXPECT_EQ(formatText("Neznamy pohyb '%c'", {U'\u017e'}), "Neznamy pohyb '\u017e'");
  EXPECT_EQ(formatText("%c%c", {'N', U'P'}), "NP");
  // %% writes one percent sign and takes no argument, so two arguments fill this text. Without a 0
  // the padding is spaces on the left.
  EXPECT_EQ(formatText("'%s' %% %3s", {"ř", std::string("ab")}), "'ř' %  ab");
  // Differences beyond the 64-bit range keep their sign and every digit.
  EXPECT_EQ(
      formatText("%d|%d|%d", {FormatArg::difference(INT64_MAX, INT64_MIN),
                              FormatArg::difference(INT64_MIN, INT64_MAX), FormatArg::difference(5, 5)}),
      "18446744073709551615|-18446744073709551615|0");
  EXPECT_EQ(formatText("%04d", {FormatArg::difference(1, 8)}), "-007");
  std::string out = "x";
  // appendFormat adds to the text already there, so the leading x must survive.
  appendFormat(out, "%d\n", {std::int64_t{-3}});
  EXPECT_EQ(out, "x-3\n");
}

// The number and kinds of the arguments must match the directives exactly: too few, too many, a
// wrong kind, an unknown directive and a lone % at the end all throw.
TEST(Format, RejectsArgumentsThatDoNotFit) {
  EXPECT_THROW((void)formatText("%d", {}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%d", {"x"}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%s", {1}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%c", {1}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%d", {1, 2}), std::invalid_argument);
  EXPECT_THROW((void)formatText("%q", {1}), std::invalid_argument);
  EXPECT_THROW((void)formatText("50%", {}), std::invalid_argument);
}

TEST(FailureText, OperatingSystemErrors) {
  // The parts run from file or handle to operation, kind of failure and system text in
  // parentheses. The handle form appears in braces, and with neither given the text starts at the
  // operation.
  EXPECT_STREQ(IOError(ENOENT, "openFile", "mapy/x").what(),
               "mapy/x: openFile: does not exist (No such file or directory)");
  EXPECT_STREQ(IOError(EBADF, "hGetLine", {}, "socket: 5").what(),
               "{handle: socket: 5}: hGetLine: invalid argument (Bad file descriptor)");
  EXPECT_STREQ(IOError(EADDRINUSE, "bind").what(), "bind: resource busy (Address already in use)");
  // withKind takes the kind as words instead of an errno value, so no system text follows.
  EXPECT_STREQ(IOError::withKind("end of file", "", "hGetLine", "x").what(), "x: hGetLine: end of file");
  // Several numbers may share a kind, as EMFILE and ENOSPC do, and a number outside the known
  // ones, here 12345, falls back to "failed".
  const struct {
    int errnum;
    std::string_view kind;
  } kinds[] = {{ENOENT, "does not exist"},
               {EEXIST, "already exists"},
               {EACCES, "permission denied"},
               {EPERM, "permission denied"},
               {EBUSY, "resource busy"},
               {EMFILE, "resource exhausted"},
               {ENFILE, "resource exhausted"},
               {ENOSPC, "resource exhausted"},
               {ENOMEM, "resource exhausted"},
               {EINVAL, "invalid argument"},
               {EPIPE, "resource vanished"},
               {ECONNRESET, "resource vanished"},
               {EINTR, "interrupted"},
               {ETIMEDOUT, "timeout"},
               {EISDIR, "inappropriate type"},
               {EIO, "hardware fault"},
               {12345, "failed"}};
  for (const auto& k : kinds) {
    EXPECT_EQ(errorKindText(k.errnum), k.kind) << k.errnum;
  }
}

TEST(FailureText, OfCaughtFailures) {
  EXPECT_EQ(failureText(std::make_exception_ptr(UserInterrupt())), "user interrupt");
  EXPECT_EQ(failureText(std::make_exception_ptr(std::runtime_error("Nelze nacist timeout."))),
            "Nelze nacist timeout.");
  // An int carries no message and does not derive from std::exception, so a fixed text stands for
  // it.
  EXPECT_EQ(failureText(std::make_exception_ptr(42)), "unknown failure");
  try {
    errReverseMove.raise();
  } catch (...) {
    // std::current_exception gives the exception only while its handler is running, so the call
    // must stay inside the catch block.
    EXPECT_EQ(failureText(std::current_exception()),
              "Kelvaro/Game:(384,8)-(387,28): Non-exhaustive patterns in function reverseMove\n");
  }
}

// Runs `report` with standard error sent to a temporary file and gives what was written.
template <class F>
std::string captureStderr(F report) {
  // mkstemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/kelvaro-stderr-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // The duplicate keeps the real standard error reachable while descriptor 2 points at the file.
  // Redirecting the descriptor catches output however it is written, by stream or by system call.
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  report();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  // The file is opened afresh by name, so reading starts at its beginning and not at the position
  // where the writing stopped.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

TEST(LogError, WritesOneLine) {
  EXPECT_EQ(captureStderr(
                [] { logError("Pri behu serveru doslo k chybe", std::make_exception_ptr(UserInterrupt())); }),
            "Pri behu serveru doslo k chybe: user interrupt\n");
  EXPECT_EQ(captureStderr([] {
              logError("Pri zpracovani pozadavku doslo k chybe (ale server bude dal bezet)",
                       IOError(ENOENT, "openFile", "mapy/x"));
            }),
            "Pri zpracovani pozadavku doslo k chybe (ale server bude dal bezet): mapy/x: openFile: does not "
            "exist (No such file or directory)\n");
  // An internal failure's message ends with its own newline: an empty line follows the report.
  EXPECT_EQ(captureStderr([] {
              try {
                errShowRounds.raise();
              } catch (...) {
                logError("E", std::current_exception());
              }
            }),
            "E: Kelvaro/Game:(256,3)-(257,93): Non-exhaustive patterns in function showRounds\n\n");
}

TEST(LogError, FailsWhenStandardErrorIsClosed) {
  const int saved = dup(STDERR_FILENO);
  // With descriptor 2 closed the write cannot succeed, and logError must report that as an IOError
  // and not lose the message silently.
  close(STDERR_FILENO);
  EXPECT_THROW(logError("x", std::runtime_error("y")), IOError);
  // Without this, later tests would have no standard error, and the next file opened could be
  // given number 2 and receive their messages.
  dup2(saved, STDERR_FILENO);
  close(saved);
}

TEST(Lists, SafeIndex) {
  const std::vector<std::string> three = {"a", "b", "c"};
  EXPECT_EQ(safeIndex(three, 0), "a");
  EXPECT_EQ(safeIndex(three, 2), "c");
  EXPECT_EQ(safeIndex(three, 3), std::nullopt);
  // The index is signed, so negative values down to INT64_MIN must be refused and not wrap into a
  // large unsigned position.
  EXPECT_EQ(safeIndex(three, -1), std::nullopt);
  EXPECT_EQ(safeIndex(three, INT64_MIN), std::nullopt);
  EXPECT_EQ(safeIndex(std::vector<int>{}, 0), std::nullopt);
  // atIndex takes the index first, the reverse of safeIndex, and gives the element itself.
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
