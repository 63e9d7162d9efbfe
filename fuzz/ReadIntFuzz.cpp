// Fuzz target: the integer reader on arbitrary bytes. An accepted text's value, written in
// decimal, must read back to the same value, and so must the same literal in parentheses.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Game/Format.h"
#include "Game/Util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int64_t> value = readMaybe(text);
  if (!value) {
    return 0;
  }
  const std::string decimal = formatText("%d", {*value});
  if (readMaybe(decimal) != value) {
    std::abort();
  }
  if (readMaybe("( " + std::string(text) + " )") != value) {
    std::abort();
  }
  if (readMaybe(std::string(text) + " ").has_value()) {
    std::abort();  // nothing may follow a literal
  }
  return 0;
}
