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

// An answer body at least this big is a big answer: it is written a slice at a time as it is
// sent instead of being held whole, and allocations of this size get pages of their own (see
// setUpProcess).
inline constexpr std::size_t bigAnswerBytes = 1024 * 1024;

// A body written a slice at a time, for answers whose size grows without bound (the main page
// with its games, the record of a long game). Writing slice k, 0 <= k < count, appends it to
// `out`, the same bytes every time, for the body is written twice: once to count its bytes for
// Content-Length and once to send them. `write` must therefore depend only on values that never
// change, which it holds itself; it may run in any thread, and in several at once.
struct SlicedBody {
  std::size_t count = 0;
  std::function<void(std::size_t slice, std::string& out)> write;
};

// An answer: its content type and its body, which ends with "\n". A big body comes as `slices`
// (and `body` is then empty), a body of any other size as `body`.
struct Reply {
  std::string contentType;
  std::string body;
  std::shared_ptr<const SlicedBody> slices = nullptr;
  friend bool operator==(const Reply&, const Reply&) = default;
};

// A reply of `contentType` whose body is `body` followed by "\n".
Reply typedResponse(std::string_view contentType, std::string body);
Reply htmlResponse(std::string body);
Reply textResponse(std::string body);

// A reply of `contentType` whose body is the slices of `body` followed by "\n": whole when it is
// smaller than bigAnswerBytes, otherwise in slices. Finding out writes the slices up to that size.
Reply slicedResponse(std::string_view contentType, SlicedBody body);

// The body of `reply`, whole (its slices written one after the other when it has them).
std::string wholeBody(const Reply& reply);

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
// current time) and the body. The wire form of the body is made in bounded batches, never as a
// whole copy. Throws when writing fails.
void sendResponse(ConnectionStream& stream, int version, std::string_view status,
                  std::string_view contentType, std::string_view body);
// The same with the body in slices: they are written once to count the bytes on the wire and
// again as they are sent, a batch at a time, so that no more than a batch and a slice are held
// whatever the body's size. Throws std::logic_error when the slices do not write the same bytes
// both times, having sent no more than the bytes counted.
void sendSlicedResponse(ConnectionStream& stream, int version, std::string_view status,
                        std::string_view contentType, const SlicedBody& body);
// The same with the body already in its wire form (toWire), for bodies sent many times.
void sendWireResponse(ConnectionStream& stream, int version, std::string_view status,
                      std::string_view contentType, std::string_view wireBody);

// Writes the 400 answer, always in the HTTP/1.1 form, with the body "Bad request %s." of the
// request line as read.
void badRequest(ConnectionStream& stream, std::string_view requestLine);

}  // namespace kelvaro
