// Answers on the wire: bodies and the reply builders, header lines, the Date form, byte counts,
// the wire form and the writers.
#include "Server/HTTPResponse.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "Server/HTTPRequest.h"

namespace kelvaro {

Body Body::inPieces(std::size_t wireLength, std::size_t count, PieceWriter write) {
  Body body;
  body.wireLength_ = wireLength;
  body.pieces_ = std::make_shared<const Pieces>(Pieces{count, std::move(write)});
  return body;
}

Body Body::measured(std::string text, std::size_t wireLength) {
  Body body(std::move(text));
  body.wireLength_ = wireLength;
  return body;
}

std::size_t Body::wireLength() const {
  return wireLength_ ? *wireLength_ : contentLength(text_);
}

void Body::write(std::string& out, std::size_t piece) const {
  if (pieces_) {
    pieces_->write(out, piece);
  } else {
    out += text_;
  }
}

void Body::walk(const std::function<void(std::string_view)>& take) const {
  if (!pieces_) {
    take(text_);
    return;
  }
  std::string piece;
  for (std::size_t k = 0; k < pieces_->count; ++k) {
    piece.clear();
    pieces_->write(piece, k);
    take(piece);
  }
}

std::string Body::text() const {
  if (!pieces_) {
    return text_;
  }
  std::string text;
  walk([&text](std::string_view piece) { text += piece; });
  return text;
}

bool operator==(const Body& a, const Body& b) {
  if (a.pieces_ || b.pieces_) {
    return a.pieces_ == b.pieces_;
  }
  return a.text_ == b.text_ && a.wireLength() == b.wireLength();
}

Body measuredBody(std::size_t wireLength, std::size_t count, PieceWriter write, std::size_t bigBytes) {
  if (wireLength >= bigBytes) {
    return Body::inPieces(wireLength, count, std::move(write));
  }
  std::string text;
  text.reserve(wireLength);  // the text is no longer than its wire form
  for (std::size_t piece = 0; piece < count; ++piece) {
    write(text, piece);
  }
  return Body::measured(std::move(text), wireLength);
}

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

namespace {

// Appends the wire form of the start of `text` to `out` while `out` holds fewer than `limit`
// bytes, a "\n" only together with its "\r"; returns how many bytes of `text` it took.
std::size_t appendWireUpTo(std::string& out, std::string_view text, std::size_t limit) {
  std::size_t taken = 0;
  while (taken < text.size() && out.size() < limit) {
    const std::string_view rest = text.substr(taken);
    const auto* newline = static_cast<const char*>(std::memchr(rest.data(), '\n', rest.size()));
    const std::size_t run = newline ? static_cast<std::size_t>(newline - rest.data()) : rest.size();
    const std::size_t room = limit - out.size();
    if (run >= room) {
      out.append(rest.data(), room);
      return taken + room;
    }
    out.append(rest.data(), run);
    taken += run;
    if (newline) {
      if (limit - out.size() < 2) {
        break;
      }
      out += "\r\n";
      ++taken;
    }
  }
  return taken;
}

// The wire bytes of one answer, gathered and written a batch at a time: the header lines go with
// the first batch, and a batch holds at most answerBatchBytes of the body. No more than `limit`
// body bytes are sent, and never all of them when more are added: a batch that would end the body
// is sent only once nothing follows it.
class WireBatches {
 public:
  WireBatches(ConnectionStream& stream, std::string head, std::size_t limit)
      : stream_(stream), head_(std::move(head)), limit_(limit) {
    batch_.reserve(std::min(answerBatchBytes, limit));
  }
  void add(std::string_view text) {
    for (;;) {
      text.remove_prefix(appendWireUpTo(batch_, text, answerBatchBytes));
      if (text.empty()) {
        return;
      }
      flush(true);
    }
  }
  // Sends what is left; returns the body bytes sent in all.
  std::size_t finish() {
    flush(false);
    return sent_;
  }

 private:
  // Sends the batch; `more` when more of the body follows it.
  void flush(bool more) {
    const std::size_t room = limit_ - sent_;
    if (batch_.size() > room || (more && batch_.size() == room)) {
      throw BodyLengthError("an answer body wrote more bytes than its length");
    }
    if (!head_.empty() || !batch_.empty()) {
      stream_.write({head_, batch_});
    }
    sent_ += batch_.size();
    head_.clear();
    batch_.clear();
  }

  ConnectionStream& stream_;
  std::string head_;
  std::size_t limit_;
  std::string batch_;
  std::size_t sent_ = 0;
};

}  // namespace

void sendResponse(ConnectionStream& stream, int version, std::string_view status,
                  std::string_view contentType, const Body& body) {
  const std::size_t length = body.wireLength();
  std::string head;
  if (version != http09) {
    head = toWire(headerLines(version, status, contentType, length, std::time(nullptr)));
  }
  WireBatches out(stream, std::move(head), length);
  body.walk([&out](std::string_view piece) { out.add(piece); });
  if (out.finish() != length) {
    throw BodyLengthError("an answer body wrote fewer bytes than its length");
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
