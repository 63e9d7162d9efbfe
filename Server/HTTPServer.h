// The HTTP server: one IPv4 listening socket, one thread per connection, one GET request per
// connection. It answers the three front-end files itself and hands every other path to the
// application's RequestHandler, which is all it knows of the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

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

}  // namespace kelvaro
