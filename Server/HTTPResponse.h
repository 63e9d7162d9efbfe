// Writing answers: the reply value and its builders, the status texts, the header lines, the Date
// form, the byte count of a body, the line-end translation for the wire and the writers themselves.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "Server/HTTPConnection.h"

namespace kelvaro {

inline constexpr std::string_view htmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view textContentType = "text/plain; charset=utf-8";

// An answer: its content type and its body, which ends with "\n".
struct Reply {
  std::string contentType;
  std::string body;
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
// current time) and the body. The wire form of the body is made in bounded batches, never as a
// whole copy. Throws when writing fails.
void sendResponse(ConnectionStream& stream, int version, std::string_view status,
                  std::string_view contentType, std::string_view body);
// The same with the body already in its wire form (toWire), for bodies sent many times.
void sendWireResponse(ConnectionStream& stream, int version, std::string_view status,
                      std::string_view contentType, std::string_view wireBody);

// Writes the 400 answer, always in the HTTP/1.1 form, with the body "Bad request %s." of the
// request line as read.
void badRequest(ConnectionStream& stream, std::string_view requestLine);

}  // namespace kelvaro
