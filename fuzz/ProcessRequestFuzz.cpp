// Feeds arbitrary bytes as a connection's input to processRequest, in memory. Whatever comes in,
// the request must end (by an answer or a failure), the answer must be one well-formed HTTP
// answer whose Content-Length matches its body, and its size must stay bounded.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "Game/Utf8.h"
#include "Server/HTTPConnection.h"
#include "Server/HTTPRequest.h"
#include "Server/HTTPServer.h"
#include "assets/Assets.h"

namespace {

using namespace kelvaro;

// A page "ok" that shows what it got, a page "boom" that throws, and nothing else.
std::optional<Reply> handler(const std::string& path, const QueryParams& params,
                             const std::shared_ptr<StopVar>&) {
  if (path == "boom") {
    throw std::runtime_error("boom");
  }
  if (path != "ok") {
    return std::nullopt;
  }
  std::string body = path;
  for (const auto& [name, value] : params) {
    body += "\n" + name + "=" + value;
  }
  return textResponse(body);
}

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// The answer, if it has a status line, carries headers ending with an empty line and exactly
// Content-Length bytes after them.
void checkAnswer(const std::string& output) {
  if (output.rfind("HTTP/1.", 0) != 0) {
    return;  // an HTTP/0.9 answer is the body alone
  }
  const std::size_t end = output.find("\r\n\r\n");
  check(end != std::string::npos);
  const std::string key = "\r\nContent-Length: ";
  const std::size_t at = output.find(key);
  check(at != std::string::npos && at < end);
  const std::size_t length = std::stoul(output.substr(at + key.size()));
  check(length == output.size() - end - 4);
}

// A formatted target parses back to the same path, unless it had no "/" to anchor it.
void checkTarget(std::string_view text) {
  if (!isValidUtf8(text)) {
    return;
  }
  const auto target = parseTarget(text);
  if (!target || std::holds_alternative<TargetPathRelative>(target->form)) {
    return;
  }
  const auto again = parseTarget(formatTarget(*target));
  check(again && again->path == target->path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  // The first byte picks how many bytes each read gives, so that lines split across reads and
  // line ends split between "\r" and "\n" are covered.
  const std::size_t chunk = data[0] % 16 + 1;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  checkTarget(input);

  // Small bounds, so that inputs of fuzzing size reach them.
  const RequestLimits limits{std::chrono::milliseconds(1000), 256, 1024};
  MemoryStream stream(input, chunk);
  try {
    processRequest(stream, std::make_shared<StopVar>(), handler, limits);
  } catch (const std::exception&) {
    // A failed request: what was written before stays, and it must still be well-formed.
  }
  checkAnswer(stream.output());
  const std::size_t largestFile =
      std::max({jqueryScript.size(), bootstrapScript.size(), themeStylesheet.size()});
  check(stream.output().size() <= 2 * (largestFile + input.size()) + 1024);
  return 0;
}
