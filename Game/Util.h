// Small utilities shared by the whole program: the one-line failure report, safe list indexing,
// the integer reader, UTF-8 helpers and printf-style formatting of the program's texts.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kelvaro {

// ---- Failures and their report ----

// An operating-system error of a file or socket operation. Its text is the file name and ": "
// (or "{handle: NAME}: "), the operation and ": " when known, the kind of error in words
// ("does not exist", "permission denied", ...) and, when the system describes the error, a blank
// and that description in parentheses: "mapy/x: openFile: does not exist (No such file or directory)".
class IOError : public std::exception {
 public:
  // From an errno value; `path` and `handle` may be empty.
  IOError(int errnum, std::string operation, std::string path = {}, std::string handle = {});
  // With a kind and a description of our own (for errors that have no errno).
  static IOError withKind(std::string kind, std::string description, std::string operation,
                          std::string path = {});

  const char* what() const noexcept override { return text_.c_str(); }
  int errnum() const { return errnum_; }

 private:
  IOError() = default;
  int errnum_ = 0;
  std::string text_;
};

// The interrupt signal, raised in the main thread. Its text is "user interrupt".
class UserInterrupt : public std::exception {
 public:
  const char* what() const noexcept override { return "user interrupt"; }
};

// The kind of an errno value in words, e.g. ENOENT gives "does not exist".
std::string_view errorKindText(int errnum);

// The text of a caught failure: the message of an exception, or "unknown failure" for anything
// that is not a std::exception.
std::string failureText(const std::exception_ptr& failure);

// Writes `message`, ": ", the failure's text and "\n" to standard error, in one write so that
// reports of different threads stay apart. Throws if writing to standard error fails.
void logError(std::string_view message, const std::exception_ptr& failure);
void logError(std::string_view message, const std::exception& failure);

// ---- Lists ----

// The element at a 0-based index, or nothing when the index is negative or past the end.
template <class T>
std::optional<T> safeIndex(const std::vector<T>& list, std::int64_t index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= list.size()) {
    return std::nullopt;
  }
  return list[static_cast<std::size_t>(index)];
}

template <class T>
std::optional<T> atIndex(std::int64_t index, const std::vector<T>& list) {
  return safeIndex(list, index);
}

template <class F, class A, class B>
auto mapFst(F f, const std::pair<A, B>& p) {
  return std::make_pair(f(p.first), p.second);
}

template <class F, class A, class B>
auto mapSnd(F f, const std::pair<A, B>& p) {
  return std::make_pair(p.first, f(p.second));
}

// ---- Either a message or a result ----

template <class T>
using Either = std::variant<std::string, T>;  // the message, or the result

struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

template <class T>
Either<T> failWith(std::string message) {
  return Either<T>(std::in_place_index<0>, std::move(message));
}

// The message when `condition` is false, success otherwise.
Either<Unit> check(std::string message, bool condition);

// Runs `action`; on any failure gives `fallback` instead, reporting nothing.
template <class F, class T>
T catchDefault(F action, T fallback) {
  try {
    return action();
  } catch (...) {
    return fallback;
  }
}

// ---- Integers ----

// Reads a whole text as one integer literal: leading white space, an optional "-" (white space may
// follow it), decimal digits, 0x/0X hexadecimal or 0o/0O octal digits, the whole optionally in
// nested parentheses with white space inside them, and nothing after the literal. The value is
// taken modulo 2^64 into the signed 64-bit range. Gives nothing when the text is not accepted.
// Linear in the text's length; never recurses.
std::optional<std::int64_t> readMaybe(std::string_view text);
// The value, or `message` as the error.
Either<std::int64_t> readEither(std::string_view message, std::string_view text);
// The value; throws std::runtime_error(message) when the text is not accepted.
std::int64_t readOrError(std::string_view message, std::string_view text);

// a / b rounded towards minus infinity, for a divisor of either sign: floorDiv(-7, 2) is -4 and
// floorDiv(7, -2) is -4. Requires b != 0 and not (a == INT64_MIN and b == -1), whose quotient
// does not fit (checked in debug builds).
std::int64_t floorDiv(std::int64_t a, std::int64_t b);
// The remainder that goes with floorDiv, a - b * floorDiv(a, b): it has the sign of b (or is 0),
// so floorMod(-7, 2) is 1 and floorMod(7, -2) is -1. Requires b != 0.
std::int64_t floorMod(std::int64_t a, std::int64_t b);

// ---- Characters ----

// The value of a hexadecimal digit (0-9, a-f, A-F), or nothing for any other character.
std::optional<int> hexDigitValue(char c);

// The white space the program skips or removes: U+0009..U+000D, U+0020, U+00A0, U+1680, U+180E,
// U+2000..U+200A, U+202F, U+205F and U+3000.
bool isWhiteSpace(char32_t c);

// Appends the UTF-8 encoding of `c` (U+FFFD for a surrogate or a value above U+10FFFF).
void appendUtf8(std::string& out, char32_t c);
std::string encodeUtf8(char32_t c);
std::string encodeUtf8(std::u32string_view text);
// Decodes the character at `pos` of a UTF-8 text and moves `pos` past it. A byte that does not
// start a valid sequence decodes as U+FFFD and moves `pos` by one. Precondition: pos < size.
char32_t nextCodePoint(std::string_view bytes, std::size_t& pos);
// Decodes UTF-8; each byte that does not start a valid sequence becomes U+FFFD.
std::u32string decodeUtf8(std::string_view bytes);
// Whether `bytes` is valid UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// The number of characters of a UTF-8 text (as decodeUtf8 counts them).
std::size_t countCharacters(std::string_view utf8);

// ---- Formatting ----

// One argument of formatText: an integer (%d, %02d), a text (%s) or a character (%c). Character
// types (char, char32_t, ...) become characters, every other integral type an integer.
class FormatArg {
 public:
  enum class Kind : std::uint8_t { Integer, Unsigned, Text, Character };

  template <class T>
  requires std::is_integral_v<T>
  constexpr FormatArg(T value) {  // NOLINT(google-explicit-constructor): used in brace lists
    if constexpr (std::is_same_v<T, char> || std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> ||
                  std::is_same_v<T, char32_t> || std::is_same_v<T, wchar_t>) {
      kind_ = Kind::Character;
      char_ = static_cast<char32_t>(static_cast<std::make_unsigned_t<T>>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
      kind_ = Kind::Integer;
      int_ = value ? 1 : 0;
    } else if constexpr (std::is_unsigned_v<T>) {
      kind_ = Kind::Unsigned;
      unsigned_ = value;
    } else {
      kind_ = Kind::Integer;
      int_ = value;
    }
  }
  constexpr FormatArg(std::string_view text) : kind_(Kind::Text), text_(text) {}  // NOLINT
  constexpr FormatArg(const char* text) : kind_(Kind::Text), text_(text) {}       // NOLINT
  FormatArg(const std::string& text) : kind_(Kind::Text), text_(text) {}          // NOLINT

  // later - earlier, exact over the whole 64-bit range although it may not fit in 64 bits: an
  // Unsigned argument holding the magnitude, marked negative when earlier > later.
  static constexpr FormatArg difference(std::int64_t later, std::int64_t earlier) {
    const auto a = static_cast<std::uint64_t>(later);
    const auto b = static_cast<std::uint64_t>(earlier);
    FormatArg arg(later >= earlier ? a - b : b - a);
    arg.negative_ = later < earlier;
    return arg;
  }

  constexpr Kind kind() const { return kind_; }
  constexpr std::int64_t integer() const { return int_; }
  constexpr std::uint64_t unsignedInteger() const { return unsigned_; }
  // Whether an Unsigned argument stands for minus its value (see difference).
  constexpr bool negative() const { return negative_; }
  constexpr std::string_view text() const { return text_; }
  constexpr char32_t character() const { return char_; }

 private:
  Kind kind_ = Kind::Integer;
  std::int64_t int_ = 0;
  std::uint64_t unsigned_ = 0;
  std::string_view text_;
  char32_t char_ = 0;
  bool negative_ = false;
};

// Fills a printf-style format: %d takes an integer, %s a text, %c a character (written in UTF-8),
// %% is a percent sign. A width may stand after the "%" (a leading "0" pads %d with zeros, as
// in %02d; otherwise blanks pad on the left, counting characters). Throws std::invalid_argument
// when a directive is unknown or the arguments do not fit the format.
std::string formatText(std::string_view format, std::initializer_list<FormatArg> args);
// The same, appending to `out`.
void appendFormat(std::string& out, std::string_view format, std::initializer_list<FormatArg> args);

}  // namespace kelvaro
