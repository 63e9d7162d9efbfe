// Reading board text into a Board, or rejecting it with the loader's Czech message.
#pragma once

#include <string_view>

#include "Game/Board.h"
#include "Game/Util.h"

namespace kelvaro {

// Reads board text (UTF-8): the move count line, then ten rows of ten two-character tokens.
// Gives the first message that applies, or the board with both players on their bases and
// Player1 on turn. Accepts any input without failing otherwise; looks at most at eleven lines.
[[nodiscard]] Either<Board> loadBoard(std::string_view text);

}  // namespace kelvaro
