// Filling printf-style formats.
#include "Game/Format.h"

#include <charconv>
#include <stdexcept>

#include "Game/Utf8.h"
#include "Game/Util.h"

namespace kelvaro {

namespace {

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
    if (i < format.size() && format[i] == '0') {
      zeros = true;
      ++i;
    }
    std::size_t width = 0;
    while (i < format.size() && isAsciiDigit(static_cast<unsigned char>(format[i]))) {
      width = width * 10 + static_cast<std::size_t>(format[i] - '0');
      ++i;
    }
    if (i >= format.size()) {
      badFormat(format, "directive cut off");
    }
    const char directive = format[i];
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
        char digits[24];
        std::to_chars_result r{};
        if (a.kind() == FormatArg::Kind::Integer) {
          r = std::to_chars(digits, digits + sizeof digits, a.integer());
        } else if (a.kind() == FormatArg::Kind::Unsigned) {
          char* start = digits;
          if (a.negative()) {
            *start++ = '-';
          }
          r = std::to_chars(start, digits + sizeof digits, a.unsignedInteger());
        } else {
          badFormat(format, "%d needs an integer");
        }
        std::string_view number(digits, static_cast<std::size_t>(r.ptr - digits));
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
