// The HTML building blocks of the server's pages (buttons, forms, inputs, panels), the tables, and
// the escaping of outside text.
//
// Every builder appends its markup to the page being built (`std::string& out`), so a page is
// composed in one pass with no intermediate strings. A builder argument that is a body is
// `Content`: either plain text, inserted as it is, or a callable `void(std::string&)` that is run
// in place, so nested panels, forms and tables write straight into the same output:
//
//   std::string out;
//   defaultPanel(out, "Nastavení", [&](std::string& form) {
//     getForm(form, "nastav", [&](std::string& fields) {
//       textInput(fields, "timeout", "");
//       submitButton(fields, "Nastavit");
//     });
//   });
//
// The builders insert their text arguments unchanged: they neither escape nor check them. Text
// that comes from a request or a file name must go through escapeHtml first. All builders are
// pure and may run in any number of threads at once.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace kelvaro {

// ---- Content: the body argument of a builder ----

// Something that writes in place: a callable appending to the output.
template <class T>
concept Writer = std::invocable<T&, std::string&>;

// A body argument: a Writer, or text convertible to std::string_view.
template <class T>
concept Content = Writer<T> || std::convertible_to<const T&, std::string_view>;

// Appends `content`: runs a writer in place, or inserts text unchanged.
template <Content T>
void put(std::string& out, T&& content) {
  if constexpr (Writer<T>) {
    content(out);
  } else {
    out += std::string_view(content);
  }
}

// The text that `content` yields, for callers that need it as a value.
template <Content T>
std::string render(T&& content) {
  std::string out;
  put(out, std::forward<T>(content));
  return out;
}

// A stored piece of content, for table cells and other content kept in containers: a writer or a
// text (which it owns). The empty Builder writes nothing. Copyable; running it does not change it.
class Builder {
 public:
  Builder() = default;
  // Implicit, so that a lambda or a text stands wherever a Builder is wanted.
  template <Writer F>
  requires(!std::same_as<std::remove_cvref_t<F>, Builder>) Builder(F write) : write_(std::move(write)) {}
  Builder(std::string text) : write_([text = std::move(text)](std::string& out) { out += text; }) {}
  Builder(std::string_view text) : Builder(std::string(text)) {}
  Builder(const char* text) : Builder(std::string(text)) {}

  void operator()(std::string& out) const {
    if (write_) {
      write_(out);
    }
  }

 private:
  std::function<void(std::string&)> write_;
};

// ---- Numbers and escaping ----

// Appends `value` in decimal, with a "-" before a negative value.
template <std::integral T>
void appendDecimal(std::string& out, T value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Appends `text` with "&", "<", ">", '"' and "'" replaced by "&amp;", "&lt;", "&gt;", "&quot;" and
// "&#39;"; every other byte is copied unchanged.
void appendEscapedHtml(std::string& out, std::string_view text);
// `text` escaped as appendEscapedHtml does.
std::string escapeHtml(std::string_view text);

// ---- The fixed pieces of the builders, for pages that write a form, button or panel in place ----

inline constexpr std::string_view buttonOpenTag =
    "<button type='submit' class='btn btn-primary form-control'>";
inline constexpr std::string_view buttonCloseTag = "</button>";
inline constexpr std::string_view formOpenTag = "<form action='";
inline constexpr std::string_view formMethodGet = "' method='get'>";
inline constexpr std::string_view formCloseTag = "</form>\n";
inline constexpr std::string_view panelOpenTag = "<div class='panel panel-";
inline constexpr std::string_view panelHeadingTag = "'><div class='panel-heading'>";
inline constexpr std::string_view panelBodyTag = "</div>\n<div class='panel-body'>";
inline constexpr std::string_view panelCloseTag = "</div>\n</div>\n";
inline constexpr std::string_view defaultPanelStyle = "default";
inline constexpr std::string_view monospaceOpenTag = "<div style='font-family: monospace; white-space: pre'>";
inline constexpr std::string_view monospaceCloseTag = "</div>\n";

// ---- Inline elements (they end without a line feed) ----

// A Bootstrap primary submit button filling its form's width.
void submitButton(std::string& out, std::string_view caption);
// A link to `target` reading `text`.
void link(std::string& out, std::string_view target, std::string_view text);
// A text input named `name` holding `value`.
void textInput(std::string& out, std::string_view name, std::string_view value);
// An inline radio button named `name` with `value`, checked when `selected`, followed by `label`.
void radioInput(std::string& out, std::string_view name, std::string_view value, bool selected,
                std::string_view label);

// The opening tag of textArea, up to and including its ">". Its "cols" and "rows" are one more
// than `columns` and `rows`, so that a text of that size fits without scrolling.
void textAreaOpenTag(std::string& out, std::string_view name, int columns, int rows);
inline constexpr std::string_view textAreaCloseTag = "</textarea>";

// A monospace text area named `name` holding `content`, sized as textAreaOpenTag says.
template <Content C>
void textArea(std::string& out, std::string_view name, int columns, int rows, C&& content) {
  textAreaOpenTag(out, name, columns, rows);
  put(out, std::forward<C>(content));
  out += textAreaCloseTag;
}

// ---- Blocks (they end with a line feed) ----

// A GET form sent to `action`.
template <Content C>
void getForm(std::string& out, std::string_view action, C&& body) {
  out += formOpenTag;
  out += action;
  out += formMethodGet;
  put(out, std::forward<C>(body));
  out += formCloseTag;
}

// A block of preformatted monospace text.
template <Content C>
void monospaceBlock(std::string& out, C&& body) {
  out += monospaceOpenTag;
  put(out, std::forward<C>(body));
  out += monospaceCloseTag;
}

// A Bootstrap panel of the contextual `style` ("default", "primary", ...).
template <Content H, Content C>
void panel(std::string& out, std::string_view style, H&& heading, C&& body) {
  out += panelOpenTag;
  out += style;
  out += panelHeadingTag;
  put(out, std::forward<H>(heading));
  out += panelBodyTag;
  put(out, std::forward<C>(body));
  out += panelCloseTag;
}

// A primary panel whose heading is `title`, centred as a first-level heading.
template <Content C>
void titlePanel(std::string& out, std::string_view title, C&& body) {
  panel(
      out, "primary",
      [title](std::string& heading) {
        heading += "<h1 class='text-center'>";
        heading += title;
        heading += "</h1>\n";
      },
      std::forward<C>(body));
}

// A panel of the default style.
template <Content H, Content C>
void defaultPanel(std::string& out, H&& heading, C&& body) {
  panel(out, defaultPanelStyle, std::forward<H>(heading), std::forward<C>(body));
}

// ---- Tables ----
//
// A full-width table whose rows are centred vertically. Each cell has its own horizontal
// alignment; cell sides that face another cell get 7.5px of padding, outer sides none, so
// neighbouring cells and rows stand 15px apart. Everything is written as inline styles.

enum class TableAlign : std::uint8_t { Left, Center, Right };
inline constexpr TableAlign TableAlignLeft = TableAlign::Left;
inline constexpr TableAlign TableAlignCenter = TableAlign::Center;
inline constexpr TableAlign TableAlignRight = TableAlign::Right;

// "left", "center" or "right".
std::string_view align(TableAlign alignment);

struct TableCell {
  TableAlign alignment = TableAlignLeft;
  Builder content;
};
using TableRow = std::vector<TableCell>;

inline constexpr std::string_view tableOpenTag = "<table style='width: 100%'>";
inline constexpr std::string_view tableCloseTag = "</table>\n";
inline constexpr std::string_view tableRowOpenTag = "<tr style='vertical-align: middle'>";
inline constexpr std::string_view tableRowCloseTag = "</tr>\n";

// Where a cell stands: whether its row has a row above (`top`) and below (`bottom`) it, and
// whether the cell has a neighbour on its left (`left`) and right (`right`) in its row.
struct CellSides {
  bool top = false;
  bool bottom = false;
  bool left = false;
  bool right = false;
};

// The opening tag of a cell: its alignment, then the paddings of the sides that face other cells.
void tableCellOpenTag(std::string& out, TableAlign alignment, CellSides sides);
inline constexpr std::string_view tableCellCloseTag = "</td>";

// One cell written in place, for pages that stream their rows instead of storing them.
template <Content C>
void tableCell(std::string& out, TableAlign alignment, CellSides sides, C&& content) {
  tableCellOpenTag(out, alignment, sides);
  put(out, std::forward<C>(content));
  out += tableCellCloseTag;
}

// Whether a row has a row above it (`top`) and below it (`bottom`): the sides of its cells that
// face another row.
struct RowSides {
  bool top = false;
  bool bottom = false;
};
// The sides of row k of a table of `rows` rows: the one place that says which rows face others.
constexpr RowSides rowSides(std::size_t k, std::size_t rows) {
  return RowSides{k > 0, k + 1 < rows};
}

// The cells of one row that follow its first cell, for a row of `sides`.
void tableCells(std::string& out, RowSides sides, std::span<const TableCell> cells);
// One whole row of `sides`: for pages that write their rows one at a time between tableOpenTag
// and tableCloseTag.
void tableRow(std::string& out, RowSides sides, std::span<const TableCell> cells);
// The rows in order. `rowsAbove` tells whether the table already has rows above the first one.
void tableRows(std::string& out, bool rowsAbove, std::span<const TableRow> rows);
// A whole table: tableOpenTag, the rows, tableCloseTag.
void table(std::string& out, std::span<const TableRow> rows);

}  // namespace kelvaro
