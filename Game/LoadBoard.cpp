// Reading board text: the count line, ten rows of tokens, the bases.
#include "Game/LoadBoard.h"

#include <array>
#include <cstddef>

#include "Game/Format.h"
#include "Game/Texts.h"
#include "Game/Utf8.h"

namespace kelvaro {

namespace {

// One line of the text and what follows its "\n"; a "\r" before the "\n" is dropped. A "\n" byte
// never occurs inside a UTF-8 sequence (and a broken sequence before it decodes to U+FFFD, then
// "\n"), so the split can work on bytes.
struct Line {
  std::string_view line;
  std::string_view rest;
};

std::optional<Line> readLine(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  return Line{line, text.substr(end + 1)};
}

// A row's characters with white space removed: exactly 20, or the row is rejected.
struct RowChars {
  std::array<char32_t, 20> chars{};
  bool fits = false;
};

RowChars rowCharacters(std::string_view row) {
  RowChars r;
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < row.size();) {
    // ASCII, the common case, without the general decoder.
    const auto byte = static_cast<unsigned char>(row[pos]);
    char32_t c = byte;
    if (byte < 0x80) {
      ++pos;
    } else {
      c = nextCodePoint(row, pos);
    }
    if (c == U' ' || (c >= U'\t' && c <= U'\r') || (c >= 0x80 && isWhiteSpace(c))) {
      continue;
    }
    if (n == r.chars.size()) {
      return r;  // too wide
    }
    r.chars[n++] = c;
  }
  r.fits = n == r.chars.size();
  return r;
}

bool tokenIs(char32_t a, char32_t b, std::string_view token) {
  return a == static_cast<unsigned char>(token[0]) && b == static_cast<unsigned char>(token[1]);
}

// The field of one two-character token, or nothing for an invalid one.
std::optional<Field> parseField(char32_t a, char32_t b) {
  if (tokenIs(a, b, tokBase)) {
    return FieldBase;
  }
  if (tokenIs(a, b, tokOpponentBase)) {
    return FieldOpponentBase;
  }
  if (tokenIs(a, b, tokEmpty)) {
    return FieldEmpty;
  }
  if (tokenIs(a, b, tokWall)) {
    return FieldWall;
  }
  if (isAsciiDigit(a) && isAsciiDigit(b)) {
    // Two decimal digits always read as a literal (so fmtBadTreasure never applies): 00 to 99.
    return FieldTreasure(static_cast<int>((a - U'0') * 10 + (b - U'0')));
  }
  return std::nullopt;
}

// The player standing on the first cell equal to `kind`, in row order.
std::optional<Player> findPlayer(Field kind, const Grid::Cells& cells) {
  for (std::size_t k = 0; k < cells.size(); ++k) {
    if (cells[k] == kind) {
      return Player{static_cast<std::int32_t>(k % 10 + 1), static_cast<std::int32_t>(k / 10 + 1), 0, 0};
    }
  }
  return std::nullopt;
}

}  // namespace

Either<Board> loadBoard(std::string_view text) {
  const std::optional<Line> first = readLine(text);
  if (!first) {
    return failWith<Board>(std::string(msgMissingLine));
  }
  const std::optional<std::int64_t> moves = readMaybe(first->line);
  if (!moves) {
    return failWith<Board>(std::string(msgBadMoveCount));
  }

  std::array<std::string_view, 10> rows;
  std::string_view rest = first->rest;
  for (std::string_view& row : rows) {
    const std::optional<Line> line = readLine(rest);
    if (!line) {
      return failWith<Board>(std::string(msgMissingLine));
    }
    row = line->line;
    rest = line->rest;
  }

  Grid::Cells cells;
  int bases = 0;
  int opponentBases = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const RowChars chars = rowCharacters(rows[r]);
    if (!chars.fits) {
      // The row is quoted as read, white space and all; broken UTF-8 in it is replaced.
      return failWith<Board>(formatText(fmtBadRowWidth, {encodeUtf8(decodeUtf8(rows[r]))}));
    }
    for (std::size_t c = 0; c < 10; ++c) {
      const char32_t left = chars.chars[2 * c];
      const char32_t right = chars.chars[2 * c + 1];
      const std::optional<Field> field = parseField(left, right);
      if (!field) {
        std::string token;
        appendUtf8(token, left);
        appendUtf8(token, right);
        return failWith<Board>(formatText(fmtBadField, {token}));
      }
      const Field f = *field;
      bases += f == FieldBase ? 1 : 0;
      opponentBases += f == FieldOpponentBase ? 1 : 0;
      cells[r * 10 + c] = f;
    }
  }
  if (bases == 0) {
    return failWith<Board>(std::string(msgNoBase));
  }
  if (bases > 1) {
    return failWith<Board>(std::string(msgManyBases));
  }
  if (opponentBases > 1) {
    return failWith<Board>(std::string(msgManyOpponentBases));
  }

  const std::optional<Player> player1 = findPlayer(FieldBase, cells);
  if (!player1) {
    errBoardPlayer1.raise();
  }
  return Board{Grid(cells), *player1, findPlayer(FieldOpponentBase, cells), Player1, *moves};
}

}  // namespace kelvaro
