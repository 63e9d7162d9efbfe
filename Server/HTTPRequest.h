// The pure side of reading a request: splitting the request line, recognising the version, and
// parsing, decoding and re-encoding the request target. No sockets here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvaro {

// The query's (name, value) pairs in order, percent-decoded; duplicates and empty pieces stay.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The version codes of the request forms served: HTTP/0.9, HTTP/1.0 and HTTP/1.1.
inline constexpr int http09 = 9;
inline constexpr int http10 = 10;
inline constexpr int http11 = 11;

// The words of a UTF-8 text: the maximal runs of characters that are not white space
// (isWhiteSpace), in order.
std::vector<std::string_view> splitWords(std::string_view text);

// The version code of a split request line: two words are HTTP/0.9; three words need
// "HTTP/1.0" or "HTTP/1.1" as the third. Nothing for any other line.
std::optional<int> requestVersion(const std::vector<std::string_view>& words);

// An absolute target: "scheme://host[:port]/...".
struct TargetAbsolute {
  std::string scheme;  // as written, anything before the first ":"
  std::string host;    // ASCII letters, digits, "." and "-"; may be empty
  // The port's decimal digits without leading zeros ("0" for zero), when one was given. Kept
  // as digits because the target puts no bound on the number.
  std::optional<std::string> port;
  friend bool operator==(const TargetAbsolute&, const TargetAbsolute&) = default;
};
// A target that began with "/".
struct TargetHostRelative {
  friend bool operator==(TargetHostRelative, TargetHostRelative) = default;
};
// Any other target.
struct TargetPathRelative {
  friend bool operator==(TargetPathRelative, TargetPathRelative) = default;
};
using TargetForm = std::variant<TargetAbsolute, TargetHostRelative, TargetPathRelative>;

// A parsed request target.
struct RequestTarget {
  TargetForm form;
  std::string path;  // decoded, without the leading "/" (or scheme and host)
  QueryParams params;
  friend bool operator==(const RequestTarget&, const RequestTarget&) = default;
};

// Parses a request target (valid UTF-8). Nothing when the target is refused: a bad percent
// escape in the path or the query, or an absolute target whose host is followed by anything
// but the end, "/" or ":" with digits and then the end or "/".
std::optional<RequestTarget> parseTarget(std::string_view text);

// Percent-decodes a path or a query name or value (valid UTF-8): "%" and two hex digits give
// that byte, every other character the low eight bits of its code point (and, in a query, "+"
// a blank). The bytes are then read as UTF-8, each malformed, overlong, surrogate or
// out-of-range sequence (the old 5- and 6-byte forms included) and U+FFFE/U+FFFF becoming one
// U+FFFD. Nothing when a "%" is not followed by two hex digits.
std::optional<std::string> decodePath(std::string_view text);
std::optional<std::string> decodeQueryValue(std::string_view text);

// The text shown for a target in a 404 answer: the prefix of its form, the encoded path and,
// when there are pairs, "?" and the encoded pairs joined with "&" ("=value" only when the
// value is not empty).
std::string formatTarget(const RequestTarget& target);

// The path encoding of a text: ASCII letters, digits and ".-~;:@$_!*'(),/=&" stay, every other
// character becomes its UTF-8 bytes as "%" and two lowercase hex digits.
std::string encodePath(std::string_view text);

// The query encoding of a text: a blank becomes "+", ASCII letters, digits and ".-~;:@$_!*'(),"
// stay, every other character becomes its UTF-8 bytes as "%" and two lowercase hex digits.
std::string encodeQueryValue(std::string_view text);

}  // namespace kelvaro
