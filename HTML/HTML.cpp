// The HTML building blocks, the tables and the escaping of outside text.
#include "HTML/HTML.h"

namespace kelvaro {

// For "a<b", the loop stops at index 1, appends "a" and "&lt;", and sets start to 2; the final
// append adds "b". The text must not view `out` itself, whose buffer may move while it grows.
void appendEscapedHtml(std::string& out, std::string_view text) {
  // Copy runs of ordinary bytes at once; only the five special characters are replaced.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view reference;
    switch (text[i]) {
      case '&':
        reference = "&amp;";
        break;
      case '<':
        reference = "&lt;";
        break;
      case '>':
        reference = "&gt;";
        break;
      case '"':
        reference = "&quot;";
        break;
      case '\'':
        reference = "&#39;";
        break;
      default:
        // Continues the for loop, not just the switch, so an ordinary byte stays in the pending
        // run and nothing is written yet.
        continue;
    }
    out.append(text, start, i - start);
    out += reference;
    start = i + 1;
  }
  // Adds the run after the last special character. When the text ends in one, start equals the
  // size and this appends nothing.
  out.append(text, start);
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  // Enough when nothing is replaced; the string grows by itself when references make the result
  // longer.
  out.reserve(text.size());
  appendEscapedHtml(out, text);
  return out;
}

void submitButton(std::string& out, std::string_view caption) {
  out += buttonOpenTag;
  out += caption;
  out += buttonCloseTag;
}

void link(std::string& out, std::string_view target, std::string_view text) {
  out += "<a href='";
  out += target;
  out += "'>";
  out += text;
  out += "</a>";
}

// Both attributes are in single quotes, so an unescaped apostrophe in the value would end it
// early.
void textInput(std::string& out, std::string_view name, std::string_view value) {
  out += "<input type='text' class='form-control' name='";
  out += name;
  out += "' value='";
  out += value;
  out += "'>";
}

void radioInput(std::string& out, std::string_view name, std::string_view value, bool selected,
                std::string_view label) {
  out += "<label class='radio-inline'><input type='radio' name='";
  out += name;
  out += "' value='";
  out += value;
  out += '\'';
  if (selected) {
    out += " checked";
  }
  out += '>';
  out += label;
  out += "</label>";
}

void textAreaOpenTag(std::string& out, std::string_view name, int columns, int rows) {
  out += "<textarea cols='";
  // Widening before the addition keeps the largest int from overflowing: 2147483647 becomes
  // 2147483648.
  appendDecimal(out, std::int64_t{columns} + 1);
  out += "' rows='";
  appendDecimal(out, std::int64_t{rows} + 1);
  out += "' name='";
  out += name;
  out += "' style='font-family: monospace' class='form-control'>";
}

std::string_view align(TableAlign alignment) {
  switch (alignment) {
    case TableAlign::Left:
      return "left";
    case TableAlign::Center:
      return "center";
    case TableAlign::Right:
      return "right";
  }
  // Reached only by a value outside the three enumerators.
  return "left";
}

void tableCellOpenTag(std::string& out, TableAlign alignment, CellSides sides) {
  // The style attribute stays open until the last append, so each padding brings its own leading
  // "; ".
  out += "<td style='text-align:";
  out += align(alignment);
  if (sides.top) {
    out += "; padding-top: 7.5px";
  }
  if (sides.bottom) {
    out += "; padding-bottom: 7.5px";
  }
  if (sides.left) {
    out += "; padding-left: 7.5px";
  }
  if (sides.right) {
    out += "; padding-right: 7.5px";
  }
  out += "'>";
}

void tableCells(std::string& out, RowSides sides, std::span<const TableCell> cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    tableCell(out, cells[i].alignment, {sides.top, sides.bottom, true, i + 1 < cells.size()},
              cells[i].content);
  }
}

void tableRow(std::string& out, RowSides sides, std::span<const TableCell> cells) {
  out += tableRowOpenTag;
  if (!cells.empty()) {
    tableCell(out, cells.front().alignment, {sides.top, sides.bottom, false, cells.size() > 1},
              cells.front().content);
    tableCells(out, sides, cells.subspan(1));
  }
  out += tableRowCloseTag;
}

void tableRows(std::string& out, bool rowsAbove, std::span<const TableRow> rows) {
  // The rows above count as one more row before these.
  const std::size_t above = rowsAbove ? 1 : 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    tableRow(out, rowSides(i + above, rows.size() + above), rows[i]);
  }
}

void table(std::string& out, std::span<const TableRow> rows) {
  out += tableOpenTag;
  tableRows(out, false, rows);
  out += tableCloseTag;
}

}  // namespace kelvaro
