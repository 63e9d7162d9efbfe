// The small shared helpers: the integer reader, floor division and the character classes.
#include "Game/Util.h"

#include <cassert>
#include <limits>
#include <stdexcept>

#include "Game/Utf8.h"

namespace kelvaro {

// Turns a condition into an Either, so that a validation step can fail with `message` like other
// steps; success carries no data.
Either<Unit> check(std::string message, bool condition) {
  if (!condition) {
    return failWith<Unit>(std::move(message));
  }
  return Unit{};
}

// ---- Characters ----

bool isWhiteSpace(char32_t c) {
  // U+0085, U+2028 and U+2029 are not in this set, while U+180E is. IntReader skips exactly these
  // characters.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::optional<int> hexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return std::nullopt;
}

// ---- Integers ----

namespace {

// The integer syntax, read in one left-to-right pass with a counter for the parentheses instead
// of recursion:  ws* ( "(" ws* )^k [ "-" ws* ] literal ( ws* ")" )^k  and then the end of the text.
class IntReader {
 public:
  explicit IntReader(std::string_view text) : text_(text) {}

  // Reads "( -0x1F )" as -31. The sign belongs directly before the literal, inside the
  // parentheses, so "-(5)" gives nothing.
  std::optional<std::int64_t> read() {
    skipWhiteSpace();
    std::size_t open = 0;
    while (peekAscii() == '(') {
      ++pos_;
      ++open;
      skipWhiteSpace();
    }
    bool negative = false;
    if (peekAscii() == '-') {
      ++pos_;
      negative = true;
      skipWhiteSpace();
    }
    std::optional<std::uint64_t> magnitude = literal();
    if (!magnitude) {
      return std::nullopt;
    }
    // Each opened parenthesis needs its own closing one, with white space allowed before it.
    for (; open > 0; --open) {
      skipWhiteSpace();
      if (peekAscii() != ')') {
        return std::nullopt;
      }
      ++pos_;
    }
    // The whole text must be used up. White space is skipped at the front but not after the last
    // token, so " 5" is read and "5 " is not.
    if (pos_ != text_.size()) {
      return std::nullopt;
    }
    // Wrapping modulo 2^64 is the unsigned arithmetic; the conversion to the signed range is
    // modular as well.
    const std::uint64_t value = negative ? 0 - *magnitude : *magnitude;
    // The literal 18446744073709551615 therefore comes out as -1 instead of being refused.
    return static_cast<std::int64_t>(value);
  }

 private:
  // The next byte when it is ASCII, or 0 (which no rule looks for) at the end or before a
  // non-ASCII character.
  char peekAscii() const {
    if (pos_ >= text_.size()) {
      return 0;
    }
    const char c = text_[pos_];
    return static_cast<unsigned char>(c) < 0x80 ? c : 0;
  }

  void skipWhiteSpace() {
    while (pos_ < text_.size()) {
      // Decodes on a copy of the position, so that the first character which is not white space
      // stays unread.
      std::size_t next = pos_;
      if (!isWhiteSpace(nextCodePoint(text_, next))) {
        return;
      }
      pos_ = next;
    }
  }

  std::optional<std::uint64_t> literal() {
    unsigned base = 10;
    // A leading zero alone does not change the base: "010" is ten. Only 0x and 0o, in either
    // letter case, select another one.
    if (peekAscii() == '0' && pos_ + 1 < text_.size()) {
      const char prefix = text_[pos_ + 1];
      if (prefix == 'x' || prefix == 'X') {
        base = 16;
      } else if (prefix == 'o' || prefix == 'O') {
        base = 8;
      }
      if (base != 10) {
        pos_ += 2;
      }
    }
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    for (; pos_ < text_.size(); ++pos_) {
      const std::optional<int> d = hexDigitValue(text_[pos_]);
      // A digit too large for the base ends the literal without failing here; in "12a" the 'a' is
      // left over and read() rejects it at its end check.
      if (!d || *d >= static_cast<int>(base)) {
        break;
      }
      // Unsigned arithmetic wraps modulo 2^64, so an overlong literal has a defined result.
      value = value * base + static_cast<unsigned>(*d);
    }
    if (pos_ == start) {
      return std::nullopt;  // no digits, or a prefix with none after it
    }
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::int64_t> readMaybe(std::string_view text) {
  return IntReader(text).read();
}

// The failure carries `message` as given; the offending text is not added to it.
Either<std::int64_t> readEither(std::string_view message, std::string_view text) {
  if (auto value = readMaybe(text)) {
    return *value;
  }
  return failWith<std::int64_t>(std::string(message));
}

std::int64_t readOrError(std::string_view message, std::string_view text) {
  if (auto value = readMaybe(text)) {
    return *value;
  }
  throw std::runtime_error(std::string(message));
}

// Rounds towards minus infinity, whereas C++ division truncates towards zero. For -7 and 2, `/`
// gives -3 with remainder -1; the signs differ, so the result is -4. The divisor must not be 0,
// and the asserts check this only in builds that keep them.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
  assert(b != 0 && "division by zero");
  assert(!(a == std::numeric_limits<std::int64_t>::min() && b == -1) && "the quotient does not fit");
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The result takes the sign of the divisor and matches floorDiv, so that a == b * floorDiv(a, b) +
// floorMod(a, b). For -7 and 2 the remainder -1 becomes 1; for 7 and -2 the remainder 1 becomes
// -1.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
  assert(b != 0 && "division by zero");
  if (b == -1) {
    return 0;  // a % -1 is 0, but INT64_MIN % -1 overflows
  }
  const std::int64_t r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

}  // namespace kelvaro
