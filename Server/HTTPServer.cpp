// The HTTP server's request side: one request read from a connection stream and answered, the
// front-end files, the per-request failure report, and runServer.
#include "Server/HTTPServer.h"

#include <array>
#include <string>

#include "Game/Failure.h"
#include "Server/HTTPListener.h"
#include "Server/HTTPRequest.h"
#include "Server/HTTPResponse.h"
#include "assets/Assets.h"

namespace kelvaro {

namespace {

struct FrontEndFile {
  std::string_view path;
  std::string_view contentType;
  std::string wireBody;  // the text and "\n", as it goes on the wire
};

// The front-end files, in the order they are looked up; built once.
const std::array<FrontEndFile, 3>& frontEndFiles() {
  static const std::array<FrontEndFile, 3> files = {{
      {"bootstrap.min.css", "text/css", toWire(std::string(themeStylesheet) + "\n")},
      {"bootstrap.min.js", "text/javascript", toWire(std::string(bootstrapScript) + "\n")},
      {"jquery.min.js", "text/javascript", toWire(std::string(jqueryScript) + "\n")},
  }};
  return files;
}

const FrontEndFile* findFrontEndFile(std::string_view path) {
  for (const auto& file : frontEndFiles()) {
    if (file.path == path) {
      return &file;
    }
  }
  return nullptr;
}

// Reads and drops the header lines up to the empty line or the end of the input. A line past its
// bound, or header lines past theirs, get the 400 answer showing the request line.
void skipHeaders(ConnectionStream& stream, LineReader& reader, std::string_view requestLine,
                 const RequestLimits& limits) {
  std::size_t total = 0;
  while (!reader.atEnd()) {
    const ReceivedLine line = reader.readLine(limits.lineBytes);
    if (line.tooLong) {
      badRequest(stream, requestLine);
      throw RequestLimitError("header line longer than " + std::to_string(limits.lineBytes) + " bytes");
    }
    if (line.text.empty()) {
      return;
    }
    total += line.bytes;
    if (total > limits.headerBytes) {
      badRequest(stream, requestLine);
      throw RequestLimitError("header lines longer than " + std::to_string(limits.headerBytes) + " bytes");
    }
  }
}

}  // namespace

bool processRequest(ConnectionStream& stream, const std::shared_ptr<StopVar>& stopVar,
                    const RequestHandler& handler, const RequestLimits& limits) {
  LineReader reader(stream);
  try {
    if (reader.atEnd()) {
      return true;
    }
  } catch (const RequestLimitError&) {
    // Nothing arrived before the time-out: closed in silence, like a peer that closes at once.
    return true;
  }
  const ReceivedLine requestLine = reader.readLine(limits.lineBytes);
  if (requestLine.tooLong) {
    badRequest(stream, requestLine.text);
    throw RequestLimitError("request line longer than " + std::to_string(limits.lineBytes) + " bytes");
  }
  const auto words = splitWords(requestLine.text);
  const auto version = requestVersion(words);
  if (!version) {
    badRequest(stream, requestLine.text);
    return false;
  }
  const auto target = parseTarget(words[1]);
  if (!target) {
    badRequest(stream, requestLine.text);
    return false;
  }
  if (words[0] != "GET") {
    std::string body = "Method ";
    body += words[0];
    body += " not implemented.\n";
    sendResponse(stream, *version, statusNotImplemented, textContentType, body);
    return false;
  }
  // An HTTP/0.9 request ends with its request line, but a peer that sends more is not ruled out.
  const bool requestRead = *version != http09;
  if (requestRead) {
    skipHeaders(stream, reader, requestLine.text, limits);
  }
  if (const FrontEndFile* file = findFrontEndFile(target->path)) {
    sendWireResponse(stream, *version, statusOk, file->contentType, file->wireBody);
    return requestRead;
  }
  if (const auto reply = handler(target->path, target->params, stopVar)) {
    sendResponse(stream, *version, statusOk, reply->contentType, reply->body);
  } else {
    sendResponse(stream, *version, statusNotFound, textContentType,
                 "Document " + formatTarget(*target) + " not found.\n");
  }
  return requestRead;
}

void requestErrorHandler(const std::exception_ptr& failure) {
  logError(requestErrorMessage, failure);
}

void signalStop(StopVar& stopVar) {
  stopVar.put(Unit{});
}

void runServer(std::uint16_t port, RequestHandler handler) {
  runServer(port, std::move(handler), [](std::uint16_t) {});
}

}  // namespace kelvaro
