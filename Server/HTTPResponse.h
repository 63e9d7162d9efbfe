// Writing answers: the reply value and its builders, the status texts, the header lines, the Date
// form, the byte count of a body, the line-end translation for the wire and the writers themselves.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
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
// text, and takes contentLength of it unless it was made with a measured length. A body in pieces
// is written a piece at a time as it is sent, so that a body of any size is never held whole; its
// pieces must write exactly the `wireLength` bytes it was made with, from values that never
// change, which the writer holds itself: it may run in any thread, and in several at once.
//
// The sender trusts the length it is given only as far as it checks it: an answer whose body
// writes more or fewer bytes than its length fails with BodyLengthError, whatever the form.
class Body {
 public:
  Body() = default;
  // A whole body: a text converts to one.
  Body(std::string text) : text_(std::move(text)) {}
  Body(const char* text) : text_(text) {}
  // A body of `count` pieces written by `write`, `wireLength` bytes on the wire in all.
  static Body inPieces(std::size_t wireLength, std::size_t count, PieceWriter write);
  // A whole body of `text` whose size on the wire was measured, not counted, as `wireLength`; it
  // is sent with that length, so that a measure that is wrong fails every send of it.
  static Body measured(std::string text, std::size_t wireLength);

  // Whether the body is its text, rather than pieces written as it is sent.
  bool whole() const { return !pieces_; }
  // The bytes the body takes on the wire: the length it was made with, or contentLength of its
  // text.
  std::size_t wireLength() const;
  // The pieces: a whole body is one, its text.
  std::size_t count() const { return pieces_ ? pieces_->count : 1; }
  void write(std::string& out, std::size_t piece) const;
  // Hands the body's text to `take` a piece at a time, in order: a whole body's text in one, a
  // body in pieces each piece as it is written. A view lives until `take` returns.
  void walk(const std::function<void(std::string_view)>& take) const;
  // The whole text: every piece, one after the other.
  std::string text() const;

  // Bodies are equal when both are whole with equal texts and lengths, or are the same pieces.
  friend bool operator==(const Body& a, const Body& b);

 private:
  struct Pieces {
    std::size_t count = 0;
    PieceWriter write;
  };
  std::string text_;
  std::optional<std::size_t> wireLength_;  // counted from text_ when absent
  std::shared_ptr<const Pieces> pieces_;
};

// A body of `count` pieces written by `write` that takes `wireLength` bytes on the wire: whole
// (Body::measured), the pieces written now one after the other, when it is smaller than
// `bigBytes`, otherwise in pieces. Tests give a smaller `bigBytes`, to have big answers' form
// without big answers.
Body measuredBody(std::size_t wireLength, std::size_t count, PieceWriter write,
                  std::size_t bigBytes = bigAnswerBytes);

// Thrown by the sender when the pieces of a body write more or fewer bytes than its wireLength:
// what went on the wire is not the answer its header lines announced, and its connection must end
// in a way that shows it failed.
class BodyLengthError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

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
// size. Throws when writing fails, and BodyLengthError when the body writes more or fewer bytes
// than its wireLength (in every version, though 0.9 sends no length), having sent fewer than that
// when it writes more.
void sendResponse(ConnectionStream& stream, int version, std::string_view status,
                  std::string_view contentType, const Body& body);
// The same with the body already in its wire form (toWire): for the front-end files, which are
// kept in that form and sent many times. A Body holds text and makes its wire form as it is sent,
// which for a file of a hundred kilobytes is a pass over it and a copy on every answer; this
// sends the stored bytes as they are, with their size as the length.
void sendWireResponse(ConnectionStream& stream, int version, std::string_view status,
                      std::string_view contentType, std::string_view wireBody);

// Writes the 400 answer, always in the HTTP/1.1 form, with the body "Bad request %s." of the
// request line as read.
void badRequest(ConnectionStream& stream, std::string_view requestLine);

}  // namespace kelvaro
