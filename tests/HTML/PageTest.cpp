// The page frame texts and the three page builders.
#include "HTML/Page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaro {
namespace {

// Splits at newlines and drops them. A newline at the end adds no empty line, while an empty line
// in the middle is kept: "a\n\nb" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // The last line has no newline after it, so the rest of the text is taken and the loop ends.
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(PageFrame, TextsAreTheirLines) {
  const std::string iconStart = "    <link href=\"data:image/x-icon;base64,";
  const std::string iconEnd = "\" rel=\"icon\" type=\"image/x-icon\" />";
  auto head = linesOf(pageHead);
  // Must stop the test if it fails, because head[7] is read next.
  ASSERT_EQ(head.size(), 8u);
  // The icon line is checked only at its two ends. It is then replaced by a short marker so that
  // the whole head can be compared as one list without the long encoded image.
  ASSERT_TRUE(head[7].starts_with(iconStart) && head[7].ends_with(iconEnd)) << head[7];
  head[7] = "(icon)";
  EXPECT_EQ(head, (std::vector<std::string>{
                      "<!DOCTYPE html>",
                      "<html>",
                      "  <head>",
                      "    <title>Kelvaro</title>",
                      "",
                      "    <meta charset=\"utf-8\">",
                      "    <link rel=\"stylesheet\" href=\"bootstrap.min.css\" type=\"text/css\" />",
                      "(icon)",
                  }));
  EXPECT_EQ(pageBodyStart,
            "  </head>\n  <body>\n    <div class=\"container-fluid\" style=\"margin-top: 15px\">\n");
  EXPECT_EQ(pageScripts,
            "    <script src=\"jquery.min.js\" type=\"text/javascript\"></script>\n"
            "    <script src=\"bootstrap.min.js\" type=\"text/javascript\"></script>\n");
  EXPECT_EQ(pageFooter, "    </div>\n  </body>\n</html>\n");
  // The pieces are joined without separators, so each has to end its own last line. Carriage
  // returns are ruled out as well.
  for (const auto text : {pageHead, pageBodyStart, pageScripts, pageFooter}) {
    EXPECT_TRUE(text.ends_with('\n'));
    EXPECT_EQ(text.find('\r'), std::string_view::npos);
  }
}

// The body goes in exactly as given, with no newline added on either side. With an empty body the
// footer therefore follows the frame directly.
TEST(PageFrame, PagePutsTheBodyBetweenFrameAndFooter) {
  std::string out;
  page(out, "<p>x</p>");
  EXPECT_EQ(out, std::string(pageHead) + std::string(pageBodyStart) + "<p>x</p>" + std::string(pageFooter));

  std::string empty;
  page(empty, "");
  EXPECT_NE(empty.find("margin-top: 15px\">\n    </div>\n  </body>\n</html>\n"), std::string::npos);
  EXPECT_TRUE(empty.ends_with(pageFooter));
}

TEST(PageFrame, ScriptPageDiffersOnlyByTheScriptLines) {
  std::string plain;
  std::string scripted;
  page(plain, [](std::string& o) { o += "tělo"; });
  scriptPage(scripted, [](std::string& o) { o += "tělo"; });
  std::string expected = plain;
  // The script lines belong right after pageHead. The head element is still open there, since
  // pageBodyStart is the piece that closes it.
  expected.insert(pageHead.size(), pageScripts);
  EXPECT_EQ(scripted, expected);
}

// The target is given without its leading slash and the page adds it, so an empty target leads to
// "/". The refresh line stands between pageHead and pageBodyStart, which keeps it inside the head
// element.
TEST(PageFrame, RedirectPageRefreshesAndLinksToTheSameAddress) {
  const struct {
    std::string target;
    std::string address;
  } cases[] = {{"", "/"}, {"hra?id=3", "/hra?id=3"}};
  for (const auto& c : cases) {
    std::string out;
    redirectPage(out, c.target);
    EXPECT_EQ(out, std::string(pageHead) + "    <meta http-equiv='refresh' content='0;url=" + c.address +
                       "'>\n" + std::string(pageBodyStart) +
                       "Pokud jste nebyli přesměrováni, pokračujte <a href='" + c.address + "'>zde</a>" +
                       std::string(pageFooter))
        << c.target;
  }
  std::string home;
  redirectPage(home, "");
  // Spelled out in full rather than joined from the constants, to show that the refresh tag has a
  // line of its own.
  EXPECT_NE(home.find("\n    <meta http-equiv='refresh' content='0;url=/'>\n"), std::string::npos);
  // The link text has no newline after it, so the indentation of the footer follows it on the same
  // line.
  EXPECT_NE(home.find("\nPokud jste nebyli přesměrováni, pokračujte <a href='/'>zde</a>    </div>\n"),
            std::string::npos);
}

}  // namespace
}  // namespace kelvaro
