// Request line splitting, target parsing and the percent encodings.
#include "Server/HTTPRequest.h"

#include <array>
#include <cstdint>

#include "Game/Utf8.h"
#include "Game/Util.h"

namespace kelvaro {

namespace {

// Turns the text of a request line into words, a version code and a parsed target, and turns a
// target back into text. On the way in, parseTarget picks the form, cuts the rest at the
// separators and only then decodes each piece, so an escaped separator such as "%26" stays data.
// Decoding runs in two stages, percentDecode gathering raw bytes and decodeLenientUtf8 turning
// them into valid UTF-8. On the way out, formatTarget encodes through percentEncode, with one kept
// character set for paths and a narrower one for query text. The functions share no state.
constexpr char32_t replacementChar = 0xFFFD;

// Reads bytes as UTF-8 with the old 5- and 6-byte forms: every byte that cannot start a
// sequence, every sequence cut short (reading resumes at the byte that cut it), and every
// complete sequence whose value is overlong, a surrogate, above U+10FFFF, U+FFFE or U+FFFF gives
// one U+FFFD.
// More lenient than the engine's strict decoder (nextCodePoint and decodeUtf8 in Game/Utf8.h),
// which takes only the shortest forms of one to four bytes, gives one U+FFFD for each byte that
// does not start one where this gives one for a whole bad sequence, and takes U+FFFE and U+FFFF.
std::string decodeLenientUtf8(std::string_view bytes) {
  // The least value a sequence of each length may carry; below it the form is overlong.
  static constexpr std::array<char32_t, 7> leastValue = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // 0x80 to 0xBF only continue a sequence, and 0xFE and 0xFF start none. 0xC0 and 0xC1 pass here
    // and fail the least value test later, so C0 80 gives one U+FFFD, not two.
    if (lead < 0xC0 || lead >= 0xFE) {
      appendUtf8(out, replacementChar);
      ++i;
      continue;
    } else if (lead < 0xE0) {
      length = 2;
      value = lead & 0x1Fu;
    } else if (lead < 0xF0) {
      length = 3;
      value = lead & 0x0Fu;
    } else if (lead < 0xF8) {
      length = 4;
      value = lead & 0x07u;
    } else if (lead < 0xFC) {
      length = 5;
      value = lead & 0x03u;
    } else {
      length = 6;
      value = lead & 0x01u;
    }
    std::size_t j = i + 1;
    // Stops at the first byte that is not a continuation, leaving j on it. For E2 82 41 the two
    // bytes become one U+FFFD and 0x41 is then read afresh as "A".
    while (j < i + length && j < bytes.size() && (static_cast<unsigned char>(bytes[j]) & 0xC0u) == 0x80u) {
      value = (value << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3Fu);
      ++j;
    }
    const bool complete = j == i + length;
    i = j;
    if (!complete || value < leastValue[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
        value == 0xFFFE || value == 0xFFFF) {
      appendUtf8(out, replacementChar);
    } else {
      appendUtf8(out, value);
    }
  }
  return out;
}

// The bytes are collected first because one character may span several escapes: "%C3%A9" must
// reach the UTF-8 reader as a pair, as either byte alone would become U+FFFD.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank) {
  std::string bytes;
  bytes.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '%') {
      // Hex digits are ASCII, so checking the next two bytes checks the next two characters.
      if (text.size() - pos < 3) {
        return std::nullopt;
      }
      const std::optional<int> high = hexDigitValue(text[pos + 1]);
      const std::optional<int> low = hexDigitValue(text[pos + 2]);
      if (!high || !low) {
        return std::nullopt;
      }
      bytes += static_cast<char>(*high * 16 + *low);
      pos += 3;
    } else if (c == '+' && plusIsBlank) {
      bytes += ' ';
      ++pos;
    } else {
      // nextCodePoint moves pos past the whole character, so a character of several bytes adds a
      // single byte here.
      bytes += static_cast<char>(nextCodePoint(text, pos) & 0xFFu);
    }
  }
  return decodeLenientUtf8(bytes);
}

// The character sets nest: host within query within path. A character added here also widens what
// parseTarget accepts in a host and what both encoders leave unescaped.
bool isHostChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}

// "&", "=", "+" and "%" are left out because they have a meaning in a query; kept as they are,
// they would change how the encoded text parses.
bool isParamChar(char c) {
  return isHostChar(c) || std::string_view("~;:@$_!*'(),").find(c) != std::string_view::npos;
}

// "=" and "&" are plain characters in a path, but "?" and "#" must stay escaped, since parseTarget
// ends the path at either.
bool isPathChar(char c) {
  return isParamChar(c) || c == '/' || c == '=' || c == '&';
}

template <class Keep>
std::string percentEncode(std::string_view text, bool blankIsPlus, Keep keep) {
  static constexpr std::string_view hexDigits = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // Every byte of a non-ASCII character is outside the kept set, so encoding byte by byte writes
  // each such character as its UTF-8 bytes.
  for (const char c : text) {
    if (c == ' ' && blankIsPlus) {
      out += '+';
    } else if (keep(c)) {
      out += c;
    } else {
      // char may be signed, and a negative value shifted right would index outside hexDigits. Byte
      // 0xC5 gives "%c5".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hexDigits[byte >> 4];
      out += hexDigits[byte & 0x0Fu];
    }
  }
  return out;
}

}  // namespace

// The words are views into `text`, so its storage must outlive them. wordStart is npos while the
// scan is between words.
std::vector<std::string_view> splitWords(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t wordStart = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t charStart = pos;
    const bool blank = isWhiteSpace(nextCodePoint(text, pos));
    if (blank && wordStart != std::string_view::npos) {
      words.push_back(text.substr(wordStart, charStart - wordStart));
      wordStart = std::string_view::npos;
    } else if (!blank && wordStart == std::string_view::npos) {
      wordStart = charStart;
    }
  }
  // A word that runs to the end of the text has no blank after it to close it in the loop.
  if (wordStart != std::string_view::npos) {
    words.push_back(text.substr(wordStart));
  }
  return words;
}

std::optional<int> requestVersion(const std::vector<std::string_view>& words) {
  if (words.size() == 2) {
    return http09;
  }
  if (words.size() == 3 && words[2] == "HTTP/1.0") {
    return http10;
  }
  if (words.size() == 3 && words[2] == "HTTP/1.1") {
    return http11;
  }
  return std::nullopt;
}

std::optional<RequestTarget> parseTarget(std::string_view text) {
  RequestTarget target;
  std::string_view rest;
  const std::size_t colon = text.find(':');
  if (!text.empty() && text.front() == '/') {
    target.form = TargetHostRelative{};
    rest = text.substr(1);
  } else if (colon != std::string_view::npos && colon > 0 && text.substr(colon + 1, 2) == "//") {
    TargetAbsolute absolute;
    absolute.scheme = std::string(text.substr(0, colon));
    std::size_t pos = colon + 3;
    const std::size_t hostStart = pos;
    while (pos < text.size() && isHostChar(text[pos])) {
      ++pos;
    }
    absolute.host = std::string(text.substr(hostStart, pos - hostStart));
    if (pos < text.size() && text[pos] == ':') {
      const std::size_t digitsStart = ++pos;
      while (pos < text.size() && isAsciiDigit(static_cast<unsigned char>(text[pos]))) {
        ++pos;
      }
      if (pos == digitsStart) {
        return std::nullopt;
      }
      std::string_view digits = text.substr(digitsStart, pos - digitsStart);
      while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
      }
      absolute.port = std::string(digits);
    }
    if (pos == text.size()) {
      rest = {};
    } else if (text[pos] == '/') {
      rest = text.substr(pos + 1);
    } else {
      return std::nullopt;
    }
    target.form = std::move(absolute);
  } else {
    target.form = TargetPathRelative{};
    rest = text;
  }

  const std::size_t pathEnd = rest.find_first_of("?#");
  auto path = decodePath(rest.substr(0, pathEnd));
  if (!path) {
    return std::nullopt;
  }
  target.path = std::move(*path);

  if (pathEnd != std::string_view::npos && rest[pathEnd] == '?') {
    std::string_view query = rest.substr(pathEnd + 1);
    if (query.empty()) {
      return target;
    }
    while (true) {
      const std::size_t amp = query.find('&');
      const std::string_view piece = query.substr(0, amp);
      const std::size_t eq = piece.find('=');
      auto name = decodeQueryValue(piece.substr(0, eq));
      auto value = eq == std::string_view::npos ? std::optional<std::string>("")
                                                : decodeQueryValue(piece.substr(eq + 1));
      if (!name || !value) {
        return std::nullopt;
      }
      target.params.emplace_back(std::move(*name), std::move(*value));
      if (amp == std::string_view::npos) {
        break;
      }
      query.remove_prefix(amp + 1);
    }
  }
  return target;
}

std::optional<std::string> decodePath(std::string_view text) {
  return percentDecode(text, false);
}

std::optional<std::string> decodeQueryValue(std::string_view text) {
  return percentDecode(text, true);
}

// A blank becomes "%20" here, because decodePath reads "+" as a plus sign.
std::string encodePath(std::string_view text) {
  return percentEncode(text, false, isPathChar);
}

std::string encodeQueryValue(std::string_view text) {
  return percentEncode(text, true, isParamChar);
}

std::string formatTarget(const RequestTarget& target) {
  std::string out;
  if (const auto* absolute = std::get_if<TargetAbsolute>(&target.form)) {
    out += absolute->scheme;
    out += "://";
    out += absolute->host;
    if (absolute->port) {
      out += ':';
      out += *absolute->port;
    }
    out += '/';
  } else if (std::holds_alternative<TargetHostRelative>(target.form)) {
    out += '/';
  }
  out += encodePath(target.path);
  for (std::size_t i = 0; i < target.params.size(); ++i) {
    const auto& [name, value] = target.params[i];
    out += i == 0 ? '?' : '&';
    out += encodeQueryValue(name);
    if (!value.empty()) {
      out += '=';
      out += encodeQueryValue(value);
    }
  }
  return out;
}

}  // namespace kelvaro
