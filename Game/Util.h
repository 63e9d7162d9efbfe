// Small shared helpers: safe list indexing, a message or a result, the integer reader, character classes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvaro {

// ---- Lists ----

// The element at a 0-based index, or nothing when the index is negative or past the end.
template <class T>
std::optional<T> safeIndex(const std::vector<T>& list, std::int64_t index) {
  if (index < 0 || static_cast<std::uint64_t>(index) >= list.size()) {
    return std::nullopt;
  }
  return list[static_cast<std::size_t>(index)];
}

// safeIndex with the index first.
template <class T>
std::optional<T> atIndex(std::int64_t index, const std::vector<T>& list) {
  return safeIndex(list, index);
}

// The pair with `f` applied to its first element.
template <class F, class A, class B>
auto mapFst(F f, const std::pair<A, B>& p) {
  return std::make_pair(f(p.first), p.second);
}

// The pair with `f` applied to its second element.
template <class F, class A, class B>
auto mapSnd(F f, const std::pair<A, B>& p) {
  return std::make_pair(p.first, f(p.second));
}

// ---- Either a message or a result ----

template <class T>
using Either = std::variant<std::string, T>;  // the message, or the result

// The result of an Either that carries nothing but its success.
struct Unit {
  friend bool operator==(Unit, Unit) = default;
};

// `message` as the error of an Either<T>.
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

// Whether `c` is one of the ASCII digits 0-9.
constexpr bool isAsciiDigit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

}  // namespace kelvaro
