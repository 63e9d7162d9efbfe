// The HTTP server: one IPv4 listening socket and one GET request per connection, each connection
// served in a thread that is parked and reused for a later one once it is done. It answers the
// three front-end files itself and hands every other path to the application's RequestHandler,
// which is all it knows of the application.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Game/Util.h"
#include "Server/Box.h"
#include "Server/HTTPRequest.h"
#include "Server/HTTPResponse.h"

namespace kelvaro {

// The one-shot stop signal: filling it makes runServer return. Shared, so that a thread that
// fills it late never outlives it.
using StopVar = Box<Unit>;

// The application: called in the connection's thread with the decoded request path (without
// its leading "/"), the query parameters and the stop signal. No reply means no such page (404).
using RequestHandler = std::function<std::optional<Reply>(const std::string& path, const QueryParams& params,
                                                          const std::shared_ptr<StopVar>& stopVar)>;

// Serves `handler` on `port` of every local IPv4 address until the stop signal is filled.
// Failures while the socket is set up are thrown (as IOError) before any thread is started.
void runServer(std::uint16_t port, RequestHandler handler);

inline constexpr std::string_view requestErrorMessage =
    "Pri zpracovani pozadavku doslo k chybe (ale server bude dal bezet)";

// Serves the one request of a connection: reads the request line (and, for HTTP/1.x, the header
// lines), answers 400, 501, a front-end file, the handler's reply or 404, and returns whether the
// request was read to its end (the input ended, or the header lines did). Returns without writing
// when the input ends, or the time-out passes, before any byte of the request arrived. Throws when
// reading or writing fails, when the request goes past `limits` (after answering 400 with the
// request line, cut at its bound when it is the line that is too long), when the handler
// throws, or when the reply's body does not write the length it gave (BodyLengthError, having
// sent less than that length); nothing is written after the throw.
bool processRequest(ConnectionStream& stream, const std::shared_ptr<StopVar>& stopVar,
                    const RequestHandler& handler, const RequestLimits& limits = {});

// Reports a failed request: requestErrorMessage, ": " and the failure's text, as one line on
// standard error.
void requestErrorHandler(const std::exception_ptr& failure);

// Fills the stop signal; waits while it is full.
void signalStop(StopVar& stopVar);

}  // namespace kelvaro
