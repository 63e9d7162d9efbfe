// The embedded texts: the front-end files as installed (with the removals), the page icon, the
// browser client's body and the built-in board.
#include "assets/Assets.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Game/EngineTestSupport.h"
#include "Game/LoadBoard.h"

namespace kelvaro {
namespace {

// Compares the texts built into the program with what they must hold: the scripts and stylesheet
// against the installed npm packages, the icon field by field after base64 decoding, the client
// page by required fragments, and the default board both as text and as loaded. The small
// functions beside the tests strip, count or decode text for them. Files are found relative to
// this source file, so the source tree and its node_modules must be present when the tests run.
// The last test starts python3 on a scratch tree to check the build's package check.
std::size_t countOf(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  // The search resumes behind the whole match, so overlapping occurrences count once: "aa" is
  // found once in "aaa". The text looked for must not be empty, or the position would not advance.
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) {
    ++n;
  }
  return n;
}

bool plainAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    // char may be signed, in which case a byte such as 0xC3 is negative and would pass the test
    // for being below 0x80.
    const auto byte = static_cast<unsigned char>(c);
    return byte != 0 && byte < 0x80;
  });
}

// The installed npm file `relative` (under node_modules of this source tree).
std::string installedFile(const std::string& relative) {
  // Three steps up: from the file to tests/HTML, to tests, to the root of the source tree.
  const auto root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
  // Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
  // which then shows as a difference in the caller's comparison.
  std::ifstream in(root / "node_modules" / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes the one occurrence of the text from `open` up to and including `close`.
std::string withoutRule(std::string text, std::string_view open, char close) {
  const auto start = text.find(open);
  // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
  // gives a string.
  EXPECT_NE(start, std::string::npos) << open;
  // A second occurrence is reported, since removing only the first would leave a rule behind.
  EXPECT_EQ(text.find(open, start + 1), std::string::npos) << open;
  // The rule ends at the first closing character, so it must not contain that character itself.
  // With "a{x}b", an opening "{" and a closing '}', start is 1 and end is 3, three characters go
  // and "ab" remains.
  const auto end = text.find(close, start);
  text.erase(start, end + 1 - start);
  return text;
}

TEST(FrontEndFiles, AreThePublishedFilesWithTheRemovalsOnly) {
  // Bootstrap's script is taken over unchanged; only the other two files have something removed.
  EXPECT_EQ(bootstrapScript, installedFile("bootstrap/dist/js/bootstrap.min.js"));

  std::string jquery = installedFile("jquery/dist/jquery.min.js");
  const auto mapLine = jquery.rfind("\n//# sourceMappingURL=");
  ASSERT_NE(mapLine, std::string::npos);
  // The + 1 keeps the line feed in front of the source map comment, so the shortened script still
  // ends with a complete line.
  jquery.erase(mapLine + 1);
  EXPECT_EQ(jqueryScript, jquery);

  std::string css = installedFile("bootswatch/darkly/bootstrap.min.css");
  css = withoutRule(withoutRule(css, "@import url(", ';'), "@font-face{", '}');
  // The line feed added in the next comparison is the embedded text's own. If the published file
  // already ended with one, that comparison would expect two.
  ASSERT_FALSE(css.ends_with('\n'));
  EXPECT_EQ(themeStylesheet, css + "\n");
}

TEST(FrontEndFiles, ScriptsCarryTheirBannersAndLines) {
  EXPECT_TRUE(jqueryScript.starts_with("/*! jQuery v2.1.4 "));
  // The fourth line feed is the one left in place when the source map line is cut off.
  EXPECT_EQ(countOf(jqueryScript, "\n"), 4u);
  EXPECT_TRUE(jqueryScript.ends_with("\n"));
  EXPECT_EQ(jqueryScript.find("sourceMappingURL"), std::string_view::npos);

  EXPECT_TRUE(bootstrapScript.starts_with("/*!\n * Bootstrap v3.3.5 "));
  EXPECT_EQ(countOf(bootstrapScript, "\n"), 6u);  // seven lines, the last without a line feed
  EXPECT_FALSE(bootstrapScript.ends_with("\n"));

  EXPECT_TRUE(plainAscii(jqueryScript));
  EXPECT_TRUE(plainAscii(bootstrapScript));
}

TEST(FrontEndFiles, StylesheetIsTheSelfContainedDarkTheme) {
  const std::string_view css = themeStylesheet;
  EXPECT_TRUE(css.starts_with("/*!\n * bootswatch v3.3.5\n"));
  EXPECT_NE(css.find(" * Bootstrap v3.3.5 (http://getbootstrap.com)\n"), std::string_view::npos);
  EXPECT_NE(css.find("/*! normalize.css v3.0.3 "), std::string_view::npos);
  EXPECT_TRUE(plainAscii(css));
  // Any of these would make the browser fetch something more. The check for "url(" also covers
  // images and fonts named inside ordinary rules.
  for (const auto outside : {"@import", "url(", "@font-face"}) {
    EXPECT_EQ(css.find(outside), std::string_view::npos) << outside;
  }
  EXPECT_EQ(countOf(css, "\n"), 11u);  // eleven lines, the last one ended
  EXPECT_TRUE(css.ends_with("}\n"));
  // The literals join into one unbroken text, so the whole rule must match. Lato stays first in
  // the list although its import is gone; a browser without that font uses the next name.
  EXPECT_NE(css.find("body{font-family:\"Lato\",\"Helvetica Neue\",Helvetica,Arial,sans-serif;font-size:15px;"
                     "line-height:1.42857143;color:#ffffff;background-color:#222222}"),
            std::string_view::npos);
  EXPECT_NE(css.find(".btn-primary{color:#ffffff;background-color:#375a7f;"), std::string_view::npos);
  EXPECT_NE(css.find(".panel{margin-bottom:21px;background-color:#303030;"), std::string_view::npos);
}

// Each character adds six bits, and as soon as eight are waiting the oldest eight leave as a byte.
// For "TW" the values 19 and 22 give 1238 in twelve bits; shifted right by 4 that is 77, the
// letter M, and four bits wait for the next character.
std::vector<std::uint8_t> decodeBase64(std::string_view text) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') {
      // Padding ends the data. The two or four bits still waiting are filler and are dropped.
      break;
    }
    const auto value = alphabet.find(c);
    EXPECT_NE(value, std::string_view::npos) << "not base64: " << c;
    // Bits already used are not cleared: they move out at the top, and the cast to a byte below
    // discards those still there.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  return bytes;
}

// Reads up to four bytes, lowest first, as icon files store their numbers. The loop goes from the
// last byte down: for 00 04 it takes 4, shifts it by 8 and adds 0, giving 1024.
std::uint32_t little(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  // The counter is signed so that it can reach -1 and end the loop; an unsigned one would wrap and
  // go on.
  for (int i = size - 1; i >= 0; --i) {
    value = (value << 8) | bytes.at(at + static_cast<std::size_t>(i));
  }
  return value;
}

TEST(PageIcon, IsOne32By32ImageOf256Colours) {
  const std::string_view head = pageHead;
  const std::string_view open = "    <link href=\"data:image/x-icon;base64,";
  const auto start = head.find(open);
  ASSERT_NE(start, std::string_view::npos);
  // The data runs up to the quote that closes the attribute, so the search starts behind the
  // opening text, which contains a quote of its own.
  const auto end = head.find('"', start + open.size());
  const auto icon = decodeBase64(head.substr(start + open.size(), end - start - open.size()));

  // The sum is 40 + 1024 + 1024 + 128 = 2216. The mask has one bit per pixel, so each row of 32
  // takes 4 bytes.
  const std::size_t imageSize = 40 + 256 * 4 + 32 * 32 + 32 * 4;  // header, palette, colours, mask
  // This stops the test on a wrong size, because the fixed positions and the pixel range below are
  // read on the assumption of 2238 bytes.
  ASSERT_EQ(icon.size(), 6 + 16 + imageSize);
  // ICONDIR: reserved, type 1 (icon), one image.
  EXPECT_EQ(little(icon, 0, 2), 0u);
  EXPECT_EQ(little(icon, 2, 2), 1u);
  EXPECT_EQ(little(icon, 4, 2), 1u);
  // ICONDIRENTRY: 32 x 32, 0 for 256 colours, reserved, one plane, 8 bits, size and offset.
  EXPECT_EQ(icon[6], 32);
  EXPECT_EQ(icon[7], 32);
  EXPECT_EQ(icon[8], 0);
  EXPECT_EQ(icon[9], 0);
  EXPECT_EQ(little(icon, 10, 2), 1u);
  EXPECT_EQ(little(icon, 12, 2), 8u);
  EXPECT_EQ(little(icon, 14, 4), imageSize);
  // The image starts right behind the 6-byte directory and its single 16-byte entry.
  EXPECT_EQ(little(icon, 18, 4), 22u);
  // BITMAPINFOHEADER: its size, width, doubled height (colours and mask), one plane, 8 bits,
  // uncompressed, the size of both bitmaps, a full palette.
  EXPECT_EQ(little(icon, 22, 4), 40u);
  EXPECT_EQ(little(icon, 26, 4), 32u);
  EXPECT_EQ(little(icon, 30, 4), 64u);
  EXPECT_EQ(little(icon, 34, 2), 1u);
  EXPECT_EQ(little(icon, 36, 2), 8u);
  EXPECT_EQ(little(icon, 38, 4), 0u);
  // The colours and the mask together, 1024 + 128 = 1152 bytes, without the header and palette.
  EXPECT_EQ(little(icon, 42, 4), 32u * 32 + 32 * 4);
  EXPECT_EQ(little(icon, 54, 4), 256u);
  // A picture, not a blank: the colour bitmap uses several palette entries.
  const auto pixels = icon.begin() + 22 + 40 + 256 * 4;
  // More than 100 of the 1024 pixels must differ from the first one.
  EXPECT_GT(std::count_if(pixels, pixels + 32 * 32, [&](std::uint8_t p) { return p != pixels[0]; }), 100);
}

TEST(ClientBody, HoldsTheElementsTextsAndRequests) {
  const std::string_view body = clientBody;
  EXPECT_TRUE(body.starts_with("<script type=\"text/javascript\"><!--\n"));
  EXPECT_NE(body.find("\n-->\n</script>\n"), std::string_view::npos);
  EXPECT_TRUE(body.ends_with("\n"));
  // Each fragment must appear somewhere in the body. Neither order nor number is checked by this
  // list, so it can be extended freely; the checks after it cover those.
  const char* required[] = {
      // the functions the buttons call and the key handler
      "function process(text)",
      "function start()",
      "function move(letter)",
      "$(document).keydown(",
      "37: \"L\", 38: \"N\", 39: \"P\", 40: \"D\"",
      "event.preventDefault()",
      // the protocol
      "\"http://\" + $(\"#address\").val() + \":\" + $(\"#port\").val()",
      "\"/start\"",
      "\"/tah?id=\" + game_id + \"&pohyb=\" + letter",
      "split(/\\r?\\n/)",
      "/^(\\d+) (\\d+) (\\d+) (\\d+)$/",
      "\"<span style='color:blue'>$&</span>\"",
      "\"<span style='color:red'>$&</span>\"",
      // the alerts
      "alert(\"Při startu hry došlo k chybě!\")",
      "alert(\"Při zasílání tahu došlo k chybě!\")",
      // the panels and elements
      "<div class=\"panel panel-primary\">",
      "<div class=\"panel-heading text-center\"><h1>Klient hry Kelvaro</h1>",
      "<div class=\"panel panel-default\" id=\"hra\" style=\"display: none\">",
      "<div class=\"panel-heading\">Probíhající hra</div>",
      "<div class=\"panel-heading\">Nová hra</div>",
      "<label class=\"col-sm-2 control-label\">Plocha:</label>",
      "<span id=\"plocha\" style=\"font-family: monospace; white-space: pre\"></span>",
      "<label class=\"col-sm-2 control-label\">Pohyb:</label>",
      "<label class=\"col-sm-2 control-label\">Adresa:</label>",
      "<input type=\"text\" class=\"form-control\" id=\"address\" value=\"127.0.0.1\">",
      "<label class=\"col-sm-2 control-label\">Číslo portu:</label>",
      "<input type=\"text\" class=\"form-control\" id=\"port\" value=\"8000\">",
      "<div class=\"col-sm-offset-2 col-sm-10\">",
      "<button type=\"button\" class=\"btn btn-primary form-control\"",
      "onclick=\"start()\">Začít novou hru</button>",
  };
  for (const char* text : required) {
    EXPECT_NE(body.find(text), std::string_view::npos) << text;
  }
  // The four move buttons in their order: left, up, down, right.
  std::size_t at = 0;
  for (const auto* button :
       {"onclick=\"move('L')\">&larr;</button>", "onclick=\"move('N')\">&uarr;</button>",
        "onclick=\"move('D')\">&darr;</button>", "onclick=\"move('P')\">&rarr;</button>"}) {
    const std::string full = std::string(
                                 "<button type=\"button\" class=\"btn btn-primary\" style=\"width: 5em; "
                                 "margin-right: 1em\" ") +
                             button;
    // Starting from the previous button's position makes the order count: a button moved ahead of
    // its predecessor is not found. All four texts differ, so the search need not step past the
    // last match.
    const auto found = body.find(full, at);
    ASSERT_NE(found, std::string_view::npos) << button;
    at = found;
  }
  // The counts catch a group or panel that was added or lost, which the search for single
  // fragments would not notice.
  EXPECT_EQ(countOf(body, "class=\"form-group\""), 5u);
  EXPECT_EQ(countOf(body, "class=\"panel-body form-horizontal\""), 2u);
}

TEST(DefaultMap, IsTheBuiltInBoardText) {
  EXPECT_EQ(defaultMap,
            "100\n"
            "XXXXXXXXXXXXXXXXXXXX\n"
            "....................\n"
            "XX..XXXXXXXX........\n"
            "..........XX........\n"
            "XXXXXXXX..XX........\n"
            "..........XX......99\n"
            "XX..XXXXXXXXXXXXXXXX\n"
            "..............101010\n"
            "XXXXXXXX..XX..101010\n"
            "++........XX..101099\n");
  // The first line has 4 bytes and each of the ten rows 21, two characters for each of ten cells
  // and a line feed: 4 + 210 = 214.
  EXPECT_EQ(defaultMap.size(), 214u);
}

TEST(DefaultMap, LoadsToTheOnePlayerBoardWithTenTreasures) {
  const auto loaded = loadBoard(defaultMap);
  // The message is read from the result only when the assertion fails, which is when the variant
  // holds the text and not a board.
  ASSERT_TRUE(std::holds_alternative<Board>(loaded)) << std::get<std::string>(loaded);
  const Board& board = std::get<Board>(loaded);
  EXPECT_EQ(board.movesLeft, 100);
  // The player's numbers begin with column and row, while the cells are looked up by row and
  // column: the player at 1, 10 stands on the base at {10, 1}.
  EXPECT_EQ(board.player1, (Player{1, 10, 0, 0}));
  EXPECT_FALSE(board.player2.has_value());
  EXPECT_EQ(board.onTurn, Player1);
  EXPECT_EQ(board.cells.at({10, 1}), FieldBase);
  std::vector<std::pair<Position, int>> treasures;
  int total = 0;
  // Going through the rows and then the columns collects the treasures in the order in which the
  // expected list is written.
  for (int row = 1; row <= 10; ++row) {
    for (int column = 1; column <= 10; ++column) {
      const Field f = board.cells.at({row, column});
      EXPECT_NE(f, FieldOpponentBase);
      if (f.isTreasure()) {
        treasures.push_back({{row, column}, f.treasureValue()});
        total += f.treasureValue();
      }
    }
  }
  EXPECT_EQ(treasures, (std::vector<std::pair<Position, int>>{{{6, 10}, 99},
                                                              {{8, 8}, 10},
                                                              {{8, 9}, 10},
                                                              {{8, 10}, 10},
                                                              {{9, 8}, 10},
                                                              {{9, 9}, 10},
                                                              {{9, 10}, 10},
                                                              {{10, 8}, 10},
                                                              {{10, 9}, 10},
                                                              {{10, 10}, 99}}));
  // Two treasures of 99 and eight of 10 make 198 + 80 = 278.
  EXPECT_EQ(total, 278);
}

// Runs the build's package check on a source tree whose lock file pins `pinned` and whose
// node_modules holds `installed` (package name and version; an empty version: not installed).
std::pair<int, std::string> packageCheck(const std::vector<std::pair<std::string, std::string>>& installed) {
  testing::ScratchDir root;
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the script reads it.
  std::ofstream(root / "package-lock.json") << R"({"packages": {
      "node_modules/jquery": {"version": "2.1.4"},
      "node_modules/bootstrap": {"version": "3.3.5"},
      "node_modules/bootswatch": {"version": "3.3.5"}}})";
  // A package left out of the list gets no directory at all, which is how the test describes one
  // that is not installed.
  for (const auto& [name, version] : installed) {
    std::filesystem::create_directories(root / ("node_modules/" + name));
    std::ofstream(root / ("node_modules/" + name + "/package.json"))
        << R"({"version": ")" << version << "\"}";
  }
  const auto script =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "assets" / "EmbedAssets.py";
  // Standard error is joined to the output so that the script's message is captured along with
  // anything it prints.
  FILE* run =
      ::popen(("python3 " + script.string() + " check " + root.path().string() + " 2>&1").c_str(), "r");
  std::string output;
  char buffer[512];
  for (std::size_t n; run != nullptr && (n = std::fread(buffer, 1, sizeof buffer, run)) > 0;) {
    output.append(buffer, n);
  }
  // pclose gives the wait status and not the plain exit code, so callers may only tell zero from
  // the rest. A script that could not be started counts as -1.
  const int status = run != nullptr ? ::pclose(run) : -1;
  return {status, output};
}

TEST(EmbedAssets, TheBuildStopsUnlessThePinnedPackagesAreInstalled) {
  const std::vector<std::pair<std::string, std::string>> all = {
      {"jquery", "2.1.4"}, {"bootstrap", "3.3.5"}, {"bootswatch", "3.3.5"}};
  // Success must also be silent: any output, even a warning, would fail this comparison.
  EXPECT_EQ(packageCheck(all), (std::pair<int, std::string>{0, ""}));

  const auto [missingStatus, missing] = packageCheck({{"jquery", "2.1.4"}, {"bootstrap", "3.3.5"}});
  EXPECT_NE(missingStatus, 0);
  EXPECT_NE(missing.find("the npm package bootswatch 3.3.5 is not installed; run `npm ci`"),
            std::string::npos)
      << missing;

  // The installed version is higher than the pinned one and still refused, so the check asks for
  // the exact version and not for a minimum.
  const auto [otherStatus, other] =
      packageCheck({{"jquery", "3.0.0"}, {"bootstrap", "3.3.5"}, {"bootswatch", "3.3.5"}});
  EXPECT_NE(otherStatus, 0);
  EXPECT_NE(other.find("the npm package jquery is at 3.0.0, but package-lock.json pins 2.1.4; run `npm ci`"),
            std::string::npos)
      << other;
}

}  // namespace
}  // namespace kelvaro
