// The HTML builders, the tables and escapeHtml give exactly their texts.
#include "HTML/HTML.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaro {
namespace {

struct BuilderCase {
  const char* what;
  // Appends its text to the string it is given. render runs it and returns what was written.
  Builder build;
  std::string expected;
};

// The expected texts are compared character by character, so quotes, spaces and newlines all
// count. For instance, a form ends with a newline, while a button, a link and an input do not.
TEST(HTMLBuilders, YieldTheirExactTexts) {
  // A text area is written one larger than asked in both directions: 20 by 11 becomes 21 by 12,
  // and -1 rows become 0. At the largest int the result is 2147483648, so the addition has to
  // happen in a wider type. The smallest int is written as -2147483647 - 1 because 2147483648
  // alone does not fit an int. The last case fixes that names and values go in unescaped, which
  // leaves the escaping to the caller.
  const BuilderCase cases[] = {
      {"submit button", [](std::string& o) { submitButton(o, "Nastavit"); },
       "<button type='submit' class='btn btn-primary form-control'>Nastavit</button>"},
      {"form", [](std::string& o) { getForm(o, "nastav", "x"); },
       "<form action='nastav' method='get'>x</form>\n"},
      {"form with an empty body", [](std::string& o) { getForm(o, "nastav", ""); },
       "<form action='nastav' method='get'></form>\n"},
      {"link", [](std::string& o) { link(o, "/hra?id=3", "Hra 3"); }, "<a href='/hra?id=3'>Hra 3</a>"},
      {"text input with an empty value", [](std::string& o) { textInput(o, "timeout", ""); },
       "<input type='text' class='form-control' name='timeout' value=''>"},
      {"selected radio button",
       [](std::string& o) { radioInput(o, "protihrac", "simple", true, "Jednoduchý"); },
       "<label class='radio-inline'><input type='radio' name='protihrac' value='simple' "
       "checked>Jednoduchý</label>"},
      {"unselected radio button",
       [](std::string& o) { radioInput(o, "protihrac", "simple", false, "Jednoduchý"); },
       "<label class='radio-inline'><input type='radio' name='protihrac' value='simple'>Jednoduchý</label>"},
      {"text area one larger than asked", [](std::string& o) { textArea(o, "mapa", 20, 11, "100\n"); },
       "<textarea cols='21' rows='12' name='mapa' style='font-family: monospace' "
       "class='form-control'>100\n</textarea>"},
      {"text area of 0 and -1", [](std::string& o) { textArea(o, "m", 0, -1, ""); },
       "<textarea cols='1' rows='0' name='m' style='font-family: monospace' "
       "class='form-control'></textarea>"},
      {"text area at the int limits",
       [](std::string& o) { textArea(o, "m", 2147483647, -2147483647 - 1, ""); },
       "<textarea cols='2147483648' rows='-2147483647' name='m' style='font-family: monospace' "
       "class='form-control'></textarea>"},
      {"monospace block", [](std::string& o) { monospaceBlock(o, "a\nb\n"); },
       "<div style='font-family: monospace; white-space: pre'>a\nb\n</div>\n"},
      {"panel", [](std::string& o) { panel(o, "success", "Hlava", "Tělo"); },
       "<div class='panel panel-success'><div class='panel-heading'>Hlava</div>\n"
       "<div class='panel-body'>Tělo</div>\n</div>\n"},
      {"title panel with an empty body", [](std::string& o) { titlePanel(o, "Nashledanou", ""); },
       "<div class='panel panel-primary'><div class='panel-heading'><h1 "
       "class='text-center'>Nashledanou</h1>\n"
       "</div>\n<div class='panel-body'></div>\n</div>\n"},
      {"default panel", [](std::string& o) { defaultPanel(o, "H", "B"); },
       "<div class='panel panel-default'><div class='panel-heading'>H</div>\n<div "
       "class='panel-body'>B</div>\n</div>\n"},
      {"text arguments are not escaped", [](std::string& o) { textInput(o, "a'b", "<&>"); },
       "<input type='text' class='form-control' name='a'b' value='<&>'>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render(c.build), c.expected) << c.what;
  }
}

// The builders and the constants must stay interchangeable, so that code can write the fixed
// pieces around its own output without collecting a body first.
TEST(HTMLBuilders, FixedPiecesWrittenInPlaceGiveTheSameText) {
  std::string inPlace;
  inPlace += formOpenTag;
  // The action goes between the two form pieces: the first leaves its attribute open and the
  // second closes it, adds the method and ends the tag.
  inPlace += "nastav";
  inPlace += formMethodGet;
  inPlace += buttonOpenTag;
  inPlace += "OK";
  inPlace += buttonCloseTag;
  inPlace += formCloseTag;
  inPlace += panelOpenTag;
  // The style name completes the class attribute that panelOpenTag leaves open, so it has to come
  // before the heading piece.
  inPlace += defaultPanelStyle;
  inPlace += panelHeadingTag;
  inPlace += "H";
  inPlace += panelBodyTag;
  inPlace += "B";
  inPlace += panelCloseTag;

  std::string built;
  // The body may be plain text or a function that writes it, as with the button here. Both calls
  // append to the same string, in the order in which inPlace was put together.
  getForm(built, "nastav", [](std::string& o) { submitButton(o, "OK"); });
  defaultPanel(built, "H", "B");
  EXPECT_EQ(inPlace, built);
}

// Text already in the string must survive, so a builder may only append. Each body writes between
// the opening and closing pieces of the builder around it, which puts the input and the button
// inside the form, and the form inside the panel body.
TEST(HTMLBuilders, NestedBodiesWriteInPlaceAfterWhatCameBefore) {
  std::string out = "před|";
  titlePanel(out, "T", [](std::string& body) {
    getForm(body, "a", [](std::string& form) {
      textInput(form, "n", "v");
      submitButton(form, "S");
    });
  });
  EXPECT_EQ(
      out,
      "před|<div class='panel panel-primary'><div class='panel-heading'><h1 class='text-center'>T</h1>\n"
      "</div>\n<div class='panel-body'><form action='a' method='get'><input type='text' "
      "class='form-control' name='n' value='v'><button type='submit' class='btn btn-primary "
      "form-control'>S</button></form>\n</div>\n</div>\n");
}

// Each input character is replaced once, and the replacement is not scanned again: an apostrophe
// becomes &#39; and not &amp;#39;. Text that is already escaped is escaped again, so &amp; turns
// into &amp;amp; and a caller must escape exactly once. Multi-byte characters pass through
// unchanged. The length 3 is given for the text with a zero byte, since a string made from the
// bare literal would end after the "a".
TEST(EscapeHtml, ReplacesTheFiveCharactersOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"Konec hry: 12 7", "Konec hry: 12 7"},
      {"Neznamy pohyb '<'", "Neznamy pohyb &#39;&lt;&#39;"},
      {"a&b>c\"d", "a&amp;b&gt;c&quot;d"},
      {"&amp;", "&amp;amp;"},
      {"Chyba: Tah trval moc dlouho (1001ms > 1s).", "Chyba: Tah trval moc dlouho (1001ms &gt; 1s)."},
      {"žluťoučký ○●", "žluťoučký ○●"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escapeHtml(c.in), c.out) << c.in;
  }
}

// Makes a row whose cells hold fixed texts. The parameter is taken by value so that the texts can
// be moved into the cells.
TableRow cells(std::vector<std::pair<TableAlign, std::string>> contents) {
  TableRow row;
  // The reference must not be const, or std::move would quietly copy the text.
  for (auto& [alignment, text] : contents) {
    row.push_back({alignment, std::move(text)});
  }
  return row;
}

std::string tableText(const std::vector<TableRow>& rows) {
  std::string out;
  table(out, rows);
  return out;
}

// A cell is padded on a side only where another cell lies next to it. "a" in the top left corner
// gets bottom and right, and "d" in the bottom right corner gets top and left. The outer edge of
// the table stays without padding, and the sides are written in the order top, bottom, left,
// right.
TEST(Tables, TwoByTwoGetsPaddingOnInnerSidesOnly) {
  const std::vector<TableRow> rows = {cells({{TableAlignCenter, "a"}, {TableAlignLeft, "b"}}),
                                      cells({{TableAlignCenter, "c"}, {TableAlignRight, "d"}})};
  EXPECT_EQ(tableText(rows),
            "<table style='width: 100%'><tr style='vertical-align: middle'><td style='text-align:center; "
            "padding-bottom: 7.5px; padding-right: 7.5px'>a</td><td style='text-align:left; padding-bottom: "
            "7.5px; padding-left: 7.5px'>b</td></tr>\n"
            "<tr style='vertical-align: middle'><td style='text-align:center; padding-top: 7.5px; "
            "padding-right: 7.5px'>c</td><td style='text-align:right; padding-top: 7.5px; padding-left: "
            "7.5px'>d</td></tr>\n"
            "</table>\n");
}

// A row without cells still counts as a row, so the one below it gets top padding. The horizontal
// padding follows the length of each cell's own row: "z" has a right neighbour and is padded
// there, while the single cells above it are not. The content <br> is written as markup, not
// escaped.
TEST(Tables, EdgeShapes) {
  const struct {
    const char* what;
    std::vector<TableRow> rows;
    std::string expected;
  } cases[] = {
      {"no rows", {}, "<table style='width: 100%'></table>\n"},
      {"one cell",
       {cells({{TableAlignLeft, "x"}})},
       "<table style='width: 100%'><tr style='vertical-align: middle'><td "
       "style='text-align:left'>x</td></tr>\n</table>\n"},
      {"empty row above a row",
       {TableRow{}, cells({{TableAlignLeft, "y"}})},
       "<table style='width: 100%'><tr style='vertical-align: middle'></tr>\n<tr style='vertical-align: "
       "middle'><td style='text-align:left; padding-top: 7.5px'>y</td></tr>\n</table>\n"},
      {"three cells in a row",
       {cells({{TableAlignLeft, "1"}, {TableAlignCenter, "2"}, {TableAlignRight, "3"}})},
       "<table style='width: 100%'><tr style='vertical-align: middle'><td style='text-align:left; "
       "padding-right: 7.5px'>1</td><td style='text-align:center; padding-left: 7.5px; padding-right: "
       "7.5px'>2</td><td style='text-align:right; padding-left: 7.5px'>3</td></tr>\n</table>\n"},
      {"one column of three rows, rows of different lengths and markup content",
       {cells({{TableAlignLeft, "<br>"}}), cells({{TableAlignLeft, "m"}}),
        cells({{TableAlignLeft, "z"}, {TableAlignLeft, "w"}})},
       "<table style='width: 100%'><tr style='vertical-align: middle'><td style='text-align:left; "
       "padding-bottom: 7.5px'><br></td></tr>\n<tr style='vertical-align: middle'><td "
       "style='text-align:left; padding-top: 7.5px; padding-bottom: 7.5px'>m</td></tr>\n<tr "
       "style='vertical-align: middle'><td style='text-align:left; padding-top: 7.5px; padding-right: "
       "7.5px'>z</td><td style='text-align:left; padding-top: 7.5px; padding-left: "
       "7.5px'>w</td></tr>\n</table>\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tableText(c.rows), c.expected) << c.what;
  }
}

TEST(Tables, PiecesComposeLikeTheWholeTable) {
  const std::vector<TableRow> rows = {cells({{TableAlignCenter, "a"}, {TableAlignLeft, "b"}}),
                                      cells({{TableAlignRight, "c"}})};
  std::string pieces;
  pieces += tableOpenTag;
  tableRows(pieces, false, rows);
  pieces += tableCloseTag;
  EXPECT_EQ(pieces, tableText(rows));

  // Rows written after rows already in the table get the top padding on their first row.
  std::string later;
  tableRows(later, true, std::span(rows).subspan(1));
  EXPECT_EQ(later,
            "<tr style='vertical-align: middle'><td style='text-align:right; padding-top: "
            "7.5px'>c</td></tr>\n");

  std::string streamed;
  streamed += tableRowOpenTag;
  tableCell(streamed, TableAlignRight, {.top = true}, "c");
  streamed += tableRowCloseTag;
  EXPECT_EQ(streamed, later);

  std::string rest;
  tableCells(rest, {.top = false, .bottom = true}, rows[0]);
  EXPECT_EQ(rest,
            "<td style='text-align:center; padding-bottom: 7.5px; padding-left: 7.5px; padding-right: "
            "7.5px'>a</td><td style='text-align:left; padding-bottom: 7.5px; padding-left: 7.5px'>b</td>");
}

TEST(Tables, AlignNames) {
  // These names go straight into the text-align style of a cell, so they have to be valid CSS
  // values.
  EXPECT_EQ(align(TableAlignLeft), "left");
  EXPECT_EQ(align(TableAlignCenter), "center");
  EXPECT_EQ(align(TableAlignRight), "right");
}

TEST(Tables, AThousandRowsAreBuiltInOnePass) {
  std::vector<TableRow> rows;
  for (int i = 0; i < 1000; ++i) {
    // The number is captured by value because the cells are written only when the table is built,
    // after the loop variable is gone.
    rows.push_back({{TableAlignLeft, [i](std::string& o) { o += std::to_string(i); }}});
  }
  const std::string out = tableText(rows);
  // The last closing tag must end exactly at the end of the text, so nothing may follow it.
  EXPECT_EQ(out.rfind(tableCloseTag), out.size() - tableCloseTag.size());
  EXPECT_NE(out.find(">999</td></tr>\n</table>\n"), std::string::npos);
  // A row in the middle has neighbours above and below but, in a single column, none at its sides.
  EXPECT_NE(out.find("padding-top: 7.5px; padding-bottom: 7.5px'>500<"), std::string::npos);
}

}  // namespace
}  // namespace kelvaro
