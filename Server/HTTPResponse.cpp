// Answers on the wire: the reply builders, header lines, the Date form and byte counts.
#include "Server/HTTPResponse.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "Server/HTTPRequest.h"

namespace kelvaro {

Reply typedResponse(std::string_view contentType, std::string body) {
  body += '\n';
  return Reply{std::string(contentType), std::move(body)};
}

Reply htmlResponse(std::string body) {
  return typedResponse(htmlContentType, std::move(body));
}

Reply textResponse(std::string body) {
  return typedResponse(textContentType, std::move(body));
}

Reply slicedResponse(std::string_view contentType, SlicedBody body) {
  std::string whole;
  for (std::size_t slice = 0; slice < body.count; ++slice) {
    body.write(slice, whole);
    if (whole.size() + 1 >= bigAnswerBytes) {  // with the closing "\n"
      // A big one: what was written goes before the answer is sent, which may take long.
      whole = std::string();
      const std::size_t count = body.count;
      auto write = [count, write = std::move(body.write)](std::size_t k, std::string& out) {
        if (k < count) {
          write(k, out);
        } else {
          out += '\n';
        }
      };
      return Reply{std::string(contentType),
                   {},
                   std::make_shared<const SlicedBody>(SlicedBody{count + 1, std::move(write)})};
    }
  }
  return typedResponse(contentType, std::move(whole));
}

std::string wholeBody(const Reply& reply) {
  if (!reply.slices) {
    return reply.body;
  }
  std::string whole;
  for (std::size_t slice = 0; slice < reply.slices->count; ++slice) {
    reply.slices->write(slice, whole);
  }
  return whole;
}

std::string httpDate(std::time_t time) {
  static constexpr std::array<const char*, 7> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&time, &utc);
  std::array<char, 64> text{};
  const int length = std::snprintf(text.data(), text.size(), "%s, %02d %s %d %02d:%02d:%02d GMT",
                                   days[static_cast<std::size_t>(utc.tm_wday)], utc.tm_mday,
                                   months[static_cast<std::size_t>(utc.tm_mon)], utc.tm_year + 1900,
                                   utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(text.data(), static_cast<std::size_t>(std::max(length, 0)));
}

std::size_t contentLength(std::string_view body) {
  // A UTF-8 character takes as many bytes as its encoding, so the byte count is the text's
  // size plus the "\r" that goes before each "\n".
  return body.size() + static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
}

namespace {

// The most bytes of a body turned into wire form at a time (twice as many on the wire at most).
constexpr std::size_t wireBatchBytes = 64 * 1024;
// The most wire bytes of a sliced body gathered before they are sent, unless one slice alone takes
// more.
constexpr std::size_t sliceBatchBytes = 32 * 1024;

}  // namespace

std::string headerLines(int version, std::string_view status, std::string_view contentType,
                        std::size_t wireLength, std::time_t now) {
  if (version == http09) {
    return {};
  }
  std::string out;
  out.reserve(320);
  out += version == http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += status;
  out += "\nDate: ";
  out += httpDate(now);
  out += '\n';
  out += serverHeader;
  out += "\nContent-Type: ";
  out += contentType;
  out += "\nContent-Length: ";
  out += std::to_string(wireLength);
  out += "\nPragma: no-cache\nAccess-Control-Allow-Origin: *\n";
  if (version == http11) {
    out += "Cache-Control: no-cache, max-age=0, must-revalidate\nConnection: close\n";
  }
  out += '\n';
  return out;
}

void appendWire(std::string& out, std::string_view text) {
  out.reserve(out.size() + contentLength(text));
  while (!text.empty()) {
    const auto* newline = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    if (!newline) {
      out += text;
      break;
    }
    const auto length = static_cast<std::size_t>(newline - text.data());
    out.append(text.data(), length);
    out += "\r\n";
    text.remove_prefix(length + 1);
  }
}

std::string toWire(std::string_view text) {
  std::string wire;
  appendWire(wire, text);
  return wire;
}

void sendResponse(ConnectionStream& stream, int version, std::string_view status,
                  std::string_view contentType, std::string_view body) {
  const std::size_t wireLength = contentLength(body);
  const std::string headers =
      toWire(headerLines(version, status, contentType, wireLength, std::time(nullptr)));
  // The body goes out in wire form a batch at a time, so a big answer is not copied whole; the
  // header lines go with the first batch.
  std::string batch;
  std::string_view head = headers;
  do {
    const std::string_view piece = body.substr(0, wireBatchBytes);
    batch.clear();
    appendWire(batch, piece);
    body.remove_prefix(piece.size());
    stream.write({head, batch});
    head = {};
  } while (!body.empty());
}

void sendSlicedResponse(ConnectionStream& stream, int version, std::string_view status,
                        std::string_view contentType, const SlicedBody& body) {
  std::string text;
  std::size_t wireLength = 0;
  for (std::size_t slice = 0; slice < body.count; ++slice) {
    text.clear();
    body.write(slice, text);
    wireLength += contentLength(text);
  }
  const std::string headers =
      toWire(headerLines(version, status, contentType, wireLength, std::time(nullptr)));
  std::string batch;
  batch.reserve(sliceBatchBytes);
  std::string_view head = headers;
  std::size_t left = wireLength;  // the bytes still to send
  const auto send = [&] {
    if (batch.size() > left) {
      throw std::logic_error("a sliced answer body wrote more bytes than were counted");
    }
    left -= batch.size();
    stream.write({head, batch});
    head = {};
    batch.clear();
  };
  for (std::size_t slice = 0; slice < body.count; ++slice) {
    text.clear();
    body.write(slice, text);
    if (!batch.empty() && batch.size() + contentLength(text) > sliceBatchBytes) {
      send();
    }
    appendWire(batch, text);
  }
  send();
  if (left != 0) {
    throw std::logic_error("a sliced answer body wrote fewer bytes than were counted");
  }
}

void sendWireResponse(ConnectionStream& stream, int version, std::string_view status,
                      std::string_view contentType, std::string_view wireBody) {
  if (version == http09) {
    stream.write({wireBody});
    return;
  }
  // A body in its wire form takes its own size on the wire: that is its Content-Length.
  const std::string headers =
      toWire(headerLines(version, status, contentType, wireBody.size(), std::time(nullptr)));
  stream.write({headers, wireBody});
}

void badRequest(ConnectionStream& stream, std::string_view requestLine) {
  std::string body = "Bad request ";
  body += requestLine;
  body += ".\n";
  sendResponse(stream, http11, statusBadRequest, textContentType, body);
}

}  // namespace kelvaro
