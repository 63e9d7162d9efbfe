// printf-style formatting of the program's texts: %d, %s, %c and %% with an optional width.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace kelvaro {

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
