// Fuzz target: board text loading on arbitrary bytes. A board that loads must render back to text
// that loads to the same cells and move count, for both viewers' renderings to be well formed.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Game/LoadBoard.h"
#include "Game/Render.h"
#include "Game/Utf8.h"
#include "Game/Util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kelvaro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Either<Board> result = loadBoard(text);
  const Board* board = std::get_if<Board>(&result);
  if (board == nullptr) {
    if (std::get<std::string>(result).empty() || !isValidUtf8(std::get<std::string>(result))) {
      std::abort();  // every message is a non-empty UTF-8 text
    }
    return 0;
  }
  const std::string normal = boardTextPlayer1(*board);
  const Either<Board> again = loadBoard(normal);
  const Board* reloaded = std::get_if<Board>(&again);
  if (reloaded == nullptr || !(reloaded->cells == board->cells) || reloaded->movesLeft != board->movesLeft ||
      !(reloaded->player1 == board->player1) || reloaded->player2 != board->player2) {
    std::abort();
  }
  if (board->player2) {
    (void)stateText(Player2, 1, GameState(*board));
  }
  (void)stateText(Player1, 1, GameState(*board));
  return 0;
}
