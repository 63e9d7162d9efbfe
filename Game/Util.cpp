// The shared utilities: failure texts and their report, the integer reader, UTF-8 and formatting.
#include "Game/Util.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

namespace kelvaro {

// ---- Failures and their report ----

namespace {

// strerror_r comes in two flavours; both overloads below make either one give a text.
[[maybe_unused]] const char* errorDescription(int /*rc*/, const char* buffer) {
  // The flavour returning int has put its text into the buffer, so the return code is not needed.
  return buffer;
}
[[maybe_unused]] const char* errorDescription(const char* text, const char* /*buffer*/) {
  // The flavour returning a pointer may give a static string and leave the buffer untouched, so
  // just the returned pointer counts.
  return text;
}

std::string systemDescription(int errnum) {
  // Zeroed so that a call which writes nothing still leaves an empty, terminated text. The result
  // is copied into the returned string before this buffer goes away.
  char buffer[256] = {};
  return errorDescription(strerror_r(errnum, buffer, sizeof buffer), buffer);
}

// Joins the parts that are present. Path "a.txt", operation "openFile", kind "does not exist" and
// description "No such file or directory" give "a.txt: openFile: does not exist (No such file or
// directory)". The handle is used just when the path is empty.
std::string ioErrorText(std::string_view path, std::string_view handle, std::string_view operation,
                        std::string_view kind, std::string_view description) {
  std::string text;
  if (!path.empty()) {
    text.append(path).append(": ");
  } else if (!handle.empty()) {
    text.append("{handle: ").append(handle).append("}: ");
  }
  if (!operation.empty()) {
    text.append(operation).append(": ");
  }
  text.append(kind);
  if (!description.empty()) {
    text.append(" (").append(description).append(")");
  }
  return text;
}

}  // namespace

IOError::IOError(int errnum, std::string operation, std::string path, std::string handle)
    : errnum_(errnum),
      text_(ioErrorText(path, handle, operation, errorKindText(errnum), systemDescription(errnum))) {}

// Serves failures that have no errno value: the caller supplies the kind and description that the
// other constructor derives from the number.
IOError IOError::withKind(std::string kind, std::string description, std::string operation,
                          std::string path) {
  IOError e;
  e.text_ = ioErrorText(path, {}, operation, kind, description);
  return e;
}

// Folds many errno values into a few kinds, with "failed" for those not listed. The view points at
// string literals, so it stays valid after the call.
std::string_view errorKindText(int errnum) {
  switch (errnum) {
    case EEXIST:
      return "already exists";
    case ENOENT:
    case ENXIO:
    case ESRCH:
    case ECHILD:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "does not exist";
    case EBUSY:
    case ETXTBSY:
    case EADDRINUSE:
    case EDEADLK:
      return "resource busy";
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case ENOMEM:
    case EAGAIN:
    case ENOBUFS:
    case EMLINK:
    case EDQUOT:
    case EFBIG:
    case ERANGE:
      return "resource exhausted";
    case EACCES:
    case EPERM:
    case EROFS:
      return "permission denied";
    case EINVAL:
    case EBADF:
    case ENAMETOOLONG:
    case ELOOP:
    case EDOM:
    case EFAULT:
    case EADDRNOTAVAIL:
      return "invalid argument";
    case ENOTDIR:
    case EISDIR:
    case ENOTSOCK:
    case ENOTTY:
      return "inappropriate type";
    case ENOTEMPTY:
      return "unsatisified constraints";
    case EIO:
      return "hardware fault";
    case ENOSYS:
    case EOPNOTSUPP:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case ESPIPE:
    case EXDEV:
    case ENODEV:
      return "unsupported operation";
    case EPROTO:
    case EPROTOTYPE:
    case ENOPROTOOPT:
      return "protocol error";
    case ETIMEDOUT:
      return "timeout";
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
    case ENOTCONN:
      return "resource vanished";
    case EINTR:
      return "interrupted";
    default:
      return "failed";
  }
}

std::string failureText(const std::exception_ptr& failure) {
  // std::rethrow_exception requires a non-null pointer, so an empty one is answered here.
  if (!failure) {
    return "unknown failure";
  }
  try {
    // Rethrowing is the way to reach the object behind an exception_ptr; what() is then copied
    // into the result before the handler ends.
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

namespace {

void writeReport(std::string_view message, std::string_view text) {
  std::string line;
  // The 3 extra bytes are the ": " and the newline.
  line.reserve(message.size() + text.size() + 3);
  line.append(message).append(": ").append(text).push_back('\n');
  // One write(2) for the whole line keeps lines of different threads apart; the loop only
  // continues after a partial write.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0) {
      // A signal arrived before anything was written, so the same remainder is tried again. Other
      // errors leave the loop as an IOError, which reaches the caller of logError.
      if (errno == EINTR) {
        continue;
      }
      throw IOError(errno, "hPutStr", {}, "<stderr>");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void logError(std::string_view message, const std::exception_ptr& failure) {
  writeReport(message, failureText(failure));
}

void logError(std::string_view message, const std::exception& failure) {
  writeReport(message, failure.what());
}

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

// Decodes one character at `pos`, which must be less than the size, and moves `pos` past it. A
// malformed sequence gives U+FFFD and moves by one byte only, so callers' loops always advance and
// decoding resumes at the next byte. For example, E1 80 41 gives U+FFFD, U+FFFD and 'A'.
char32_t nextCodePoint(std::string_view bytes, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // The length of the sequence and the range its second byte must lie in (which rules out
  // overlong forms, surrogates and values above U+10FFFF).
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 could start only overlong forms, F5 and above would exceed U+10FFFF, and 80 to BF
  // are continuation bytes; as first bytes they all end in the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) {
      low = 0xA0;
    } else if (b0 == 0xED) {
      high = 0x9F;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) {
      low = 0x90;
    } else if (b0 == 0xF4) {
      high = 0x8F;
    }
  } else {
    ++pos;
    return 0xFFFD;
  }
  // The length test comes first so that the second byte is not read past the end of a truncated
  // sequence.
  if (bytes.size() - pos < length || byte(pos + 1) < low || byte(pos + 1) > high) {
    ++pos;
    return 0xFFFD;
  }
  // The shift leaves the payload bits of the first byte: 0x1F, 0x0F or 0x07 for two, three or four
  // bytes. E2 82 AC starts with 2, grows to 0x82 and ends as 0x20AC.
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  pos += length;
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so U+FFFD is written in their place.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    c = 0xFFFD;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+010D, for example, gives C4 8D: 4 from the upper bits and 0D from the lower six.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encodeUtf8(char32_t c) {
  std::string out;
  appendUtf8(out, c);
  return out;
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  // Exact for ASCII text; other characters need more bytes and let the string grow.
  out.reserve(text.size());
  for (char32_t c : text) {
    appendUtf8(out, c);
  }
  return out;
}

std::u32string decodeUtf8(std::string_view bytes) {
  std::u32string out;
  // An upper bound, since each decoded character uses up at least one byte, malformed ones
  // included.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    out.push_back(nextCodePoint(bytes, pos));
  }
  return out;
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    if (nextCodePoint(bytes, pos) == 0xFFFD && pos - start == 1) {
      return false;  // a lone byte decoded as U+FFFD: the real U+FFFD takes three bytes
    }
  }
  return true;
}

// Counts code points, not bytes, and each malformed byte counts as one. appendFormat relies on
// this to pad "%s".
std::size_t countCharacters(std::string_view utf8) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < utf8.size(); ++n) {
    nextCodePoint(utf8, pos);
  }
  return n;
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

// ---- Formatting ----

namespace {

// Only widens: content longer than the width is kept whole, never cut.
void pad(std::string& out, std::size_t width, std::size_t length, char filler) {
  if (width > length) {
    out.append(width - length, filler);
  }
}

[[noreturn]] void badFormat(std::string_view format, std::string_view why) {
  throw std::invalid_argument(std::string("formatText: ") + std::string(why) + " in \"" +
                              std::string(format) + "\"");
}

}  // namespace

// Copies plain characters and fills each directive with the next argument, checking kind and
// number at run time. A mismatch throws std::invalid_argument, and whatever was appended before
// that stays in `out`.
void appendFormat(std::string& out, std::string_view format, std::initializer_list<FormatArg> args) {
  const FormatArg* arg = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    ++i;
    bool zeros = false;
    // The zero flag has to be taken before the width digits: "%02d" means zero filling with width
    // 2.
    if (i < format.size() && format[i] == '0') {
      zeros = true;
      ++i;
    }
    std::size_t width = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      width = width * 10 + static_cast<std::size_t>(format[i] - '0');
      ++i;
    }
    if (i >= format.size()) {
      badFormat(format, "directive cut off");
    }
    const char directive = format[i];
    // Handled before the argument check because "%%" uses no argument.
    if (directive == '%') {
      out.push_back('%');
      continue;
    }
    if (arg == args.end()) {
      badFormat(format, "too few arguments");
    }
    const FormatArg& a = *arg++;
    switch (directive) {
      case 'd': {
        // Large enough for the longest case, a minus sign and the 20 digits of a 64-bit unsigned
        // number.
        char digits[24];
        std::to_chars_result r{};
        if (a.kind() == FormatArg::Kind::Integer) {
          r = std::to_chars(digits, digits + sizeof digits, a.integer());
        } else if (a.kind() == FormatArg::Kind::Unsigned) {
          // The sign is kept apart from the magnitude here, so it is written by hand and the
          // digits follow it.
          char* start = digits;
          if (a.negative()) {
            *start++ = '-';
          }
          r = std::to_chars(start, digits + sizeof digits, a.unsignedInteger());
        } else {
          badFormat(format, "%d needs an integer");
        }
        std::string_view number(digits, static_cast<std::size_t>(r.ptr - digits));
        // The sign must precede the zeros and uses up one place of the width: -5 under "%03d"
        // gives "-05". Testing for width 0 keeps the unsigned subtraction from wrapping to a huge
        // padding.
        if (zeros && !number.empty() && number[0] == '-') {
          out.push_back('-');
          number.remove_prefix(1);
          pad(out, width == 0 ? 0 : width - 1, number.size(), '0');
        } else {
          pad(out, width, number.size(), zeros ? '0' : ' ');
        }
        out.append(number);
        break;
      }
      case 's':
        if (a.kind() != FormatArg::Kind::Text) {
          badFormat(format, "%s needs a text");
        }
        // The width is measured in characters, so a two-byte letter such as "č" fills one column.
        pad(out, width, countCharacters(a.text()), ' ');
        out.append(a.text());
        break;
      case 'c':
        if (a.kind() != FormatArg::Kind::Character) {
          badFormat(format, "%c needs a character");
        }
        pad(out, width, 1, ' ');
        appendUtf8(out, a.character());
        break;
      default:
        badFormat(format, "unknown directive");
    }
  }
  // Leftover arguments are an error too, so a format and its argument list cannot drift apart
  // unnoticed.
  if (arg != args.end()) {
    badFormat(format, "too many arguments");
  }
}

std::string formatText(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  appendFormat(out, format, args);
  return out;
}

}  // namespace kelvaro
