// Building and raising the internal failures.
#include "Game/Texts.h"

namespace kelvaro {

std::string InternalFailure::message() const {
  // "Kelvaro/Game:293:3-69|function timeOf" becomes "Kelvaro/Game:293:3-69: Non-exhaustive
  // patterns in function timeOf". Without a bar, the whole location comes before the colon.
  const auto bar = location.find('|');
  std::string text(location.substr(0, bar));
  text += ": ";
  text += irrefutablePattern ? "Irrefutable pattern failed for pattern" : "Non-exhaustive patterns in";
  text += ' ';
  if (bar != std::string_view::npos) {
    text += location.substr(bar + 1);
  }
  text += '\n';
  return text;
}

void InternalFailure::raise() const {
  throw InternalError(message());
}

}  // namespace kelvaro
