// The HTTP server: one IPv4 listening socket, one thread per connection, one GET request per
// connection. It answers the three front-end files itself and hands every other path to the
// application's RequestHandler, which is all it knows of the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Game/Util.h"
#include "Server/Box.h"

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

// The query's (name, value) pairs in order, percent-decoded; duplicates and empty pieces stay.
using QueryParams = std::vector<std::pair<std::string, std::string>>;

// The one-shot stop signal: filling it makes runServer return. Shared, so that a thread that
// fills it late never outlives it.
using StopVar = Box<Unit>;

// The application: called in the connection's thread with the decoded request path (without
// its leading "/"), the query parameters and the stop signal. No reply means no such page (404).
using RequestHandler = std::function<std::optional<Reply>(const std::string& path, const QueryParams& params,
                                                          const std::shared_ptr<StopVar>& stopVar)>;

// The query encoding of a text: a blank becomes "+", ASCII letters, digits and ".-~;:@$_!*'(),"
// stay, every other character becomes its UTF-8 bytes as "%" and two lowercase hex digits.
std::string encodeQueryValue(std::string_view text);

// Serves `handler` on `port` of every local IPv4 address until the stop signal is filled.
// Failures while the socket is set up are thrown (as IOError) before any thread is started.
void runServer(std::uint16_t port, RequestHandler handler);

}  // namespace kelvaro
