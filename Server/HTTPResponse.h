// Writing answers: the reply value and its builders, the status texts, the header lines, the Date
// form, the byte count of a body, the line-end translation for the wire and the writers themselves.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Server/HTTPConnection.h"

namespace kelvaro {

inline constexpr std::string_view htmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view textContentType = "text/plain; charset=utf-8";

// An answer body at least this big on the wire is a big answer: it is written a piece at a time
// as it is sent instead of being held whole.
inline constexpr std::size_t bigAnswerBytes = 1024 * 1024;

// The most bytes of a body's wire form that one write carries (the first also carries the header
// lines).
inline constexpr std::size_t answerBatchBytes = 32 * 1024;

// Writes piece k of a body, 0 <= k < its count, by appending it to `out`.
using PieceWriter = std::function<void(std::string& out, std::size_t piece)>;

// An answer body, which knows its size on the wire before any of it is sent. A whole body is its
// text. A body in pieces is written a piece at a time as it is sent, so that a body of any size is
// never held whole; its pieces must write exactly the `wireLength` bytes it was made with, from
// values that never change, which the writer holds itself: it may run in any thread, and in
// several at once.
class Body {
 public:
  Body() = default;
  // A whole body: a text converts to one.
  Body(std::string text) : text_(std::move(text)) {}
  Body(const char* text) : text_(text) {}
  // A body of `count` pieces written by `write`, `wireLength` bytes on the wire in all.
  static Body inPieces(std::size_t wireLength, std::size_t count, PieceWriter write);

  // The text of a whole body; null for a body in pieces.
  const std::string* text() const { return pieces_ ? nullptr : &text_; }
  // The bytes the body takes on the wire (contentLength of a whole body's text).
  std::size_t wireLength() const;
  // The pieces: a whole body is one, its text.
  std::size_t count() const { return pieces_ ? pieces_->count : 1; }
  void write(std::string& out, std::size_t piece) const;

  // Whole bodies are equal when their texts are; bodies in pieces when they are the same pieces.
  friend bool operator==(const Body&, const Body&) = default;

 private:
  struct Pieces {
    std::size_t wireLength = 0;
    std::size_t count = 0;
    PieceWriter write;
  };
  std::string text_;
  std::shared_ptr<const Pieces> pieces_;
};

// A body of `count` pieces written by `write` that takes `wireLength` bytes on the wire: whole,
// the pieces written now one after the other, when it is smaller than bigAnswerBytes, otherwise
// in pieces.
Body measuredBody(std::size_t wireLength, std::size_t count, PieceWriter write);

// The text of `body`, whole (its pieces written one after the other when it has them).
std::string bodyText(const Body& body);

// An answer: its content type and its body, which ends with "\n".
struct Reply {
  std::string contentType;
  Body body;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// A reply of `contentType` whose body is `body` followed by "\n".
Reply typedResponse(std::string_view contentType, std::string body);
Reply htmlResponse(std::string body);
Reply textResponse(std::string body);

inline constexpr std::string_view statusOk = "200 OK";
inline constexpr std::string_view statusBadRequest = "400 Bad Request";
inline constexpr std::string_view statusNotFound = "404 Not Found";
inline constexpr std::string_view statusNotImplemented = "501 Not Implemented";

inline constexpr std::string_view serverHeader = "Server: Kelvaro server";

// `time` as the Date header gives it: always in UTC with English names, in strftime's
// "%a, %d %b %Y %H:%M:%S GMT", e.g. "Sun, 06 Nov 1994 08:49:37 GMT". Independent of the locale.
std::string httpDate(std::time_t time);

// The bytes a UTF-8 body takes on the wire: each character its UTF-8 length, "\n" two because
// it goes out as "\r\n".
std::size_t contentLength(std::string_view body);

// The lines before the body, each ending with "\n", the empty line included, for version code
// 10 or 11 (none for 9): the status line, Date (of `now`), Server, Content-Type, Content-Length,
// Pragma, Access-Control-Allow-Origin and, for 11, Cache-Control and Connection. `wireLength` is
// the body's size on the wire (contentLength of the body, or the size of its wire form).
std::string headerLines(int version, std::string_view status, std::string_view contentType,
                        std::size_t wireLength, std::time_t now);

// Appends `text` as it goes on the wire: every "\n" as "\r\n", everything else unchanged.
void appendWire(std::string& out, std::string_view text);
std::string toWire(std::string_view text);

// Writes one answer: the body alone for version code 9; otherwise the header lines (with the
// current time and the body's wireLength) and the body. The body goes out in its wire form, at
// most answerBatchBytes of it a write, so no more than a batch and a piece are held whatever its
// size. Throws when writing fails, and std::logic_error when the pieces of a body write more or
// fewer bytes than its wireLength, having sent no more than that.
void sendResponse(ConnectionStream& stream, int version, std::string_view status,
                  std::string_view contentType, const Body& body);
// The same with the body already in its wire form (toWire), for bodies sent many times.
void sendWireResponse(ConnectionStream& stream, int version, std::string_view status,
                      std::string_view contentType, std::string_view wireBody);

// Writes the 400 answer, always in the HTTP/1.1 form, with the body "Bad request %s." of the
// request line as read.
void badRequest(ConnectionStream& stream, std::string_view requestLine);

}  // namespace kelvaro
