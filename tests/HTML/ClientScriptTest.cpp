// The browser client's script, run under node with a stand-in for the few jQuery calls it makes:
// how it shows answers, the requests it sends and the keys it takes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Game/EngineTestSupport.h"
#include "assets/Assets.h"

namespace kelvaro {
namespace {

// A JavaScript string literal of `text` (which JSON.stringify also gives back for ASCII text).
std::string jsString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // These four cannot stand as they are in a literal. Everything else, the bytes of Czech
    // letters and board symbols included, is copied unchanged, which is also how JSON.stringify
    // prints them.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// The script of the client body, between its "<!--" and "-->" lines.
std::string clientScript() {
  const std::string_view body = clientBody;
  // The 5 steps over the opening marker and its line feed. The end is the line feed before the
  // closing marker, so the script comes without a final line feed and runClient adds one.
  const auto start = body.find("<!--\n") + 5;
  const auto end = body.find("\n-->\n");
  return std::string(body.substr(start, end - start));
}

// What the page offers the script: the elements it uses by id, jQuery's $(document).keydown
// and $.ajax (answering with `answer`, or failing when it is null), and alert. The board view's
// text is escaped as a browser serialises a text node.
constexpr std::string_view harness = R"js(
var log = [];
var answer = null;
var keyHandlers = [];
function element() {
  return {
    value: "", markup: "", shown: false,
    val: function () { return this.value; },
    text: function (t) { this.markup = t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;"); },
    html: function (h) { if (h === undefined) { return this.markup; } this.markup = h; },
    show: function () { this.shown = true; }
  };
}
var elements = {"#plocha": element(), "#hra": element(), "#address": element(), "#port": element()};
elements["#address"].value = "127.0.0.1";
elements["#port"].value = "8000";
var document = {};
function $(what) {
  if (what === document) {
    return {keydown: function (f) { keyHandlers.push(f); }};
  }
  return elements[what];
}
$.ajax = function (request) {
  log.push("GET " + request.url + " " + request.type + " " + request.dataType);
  return {
    done: function (f) { if (answer !== null) { f(answer); } return this; },
    fail: function (f) { if (answer === null) { f(); } return this; }
  };
};
function alert(text) { log.push("alert " + text); }
function key(code) {
  var prevented = false;
  var result = keyHandlers[0]({which: code, preventDefault: function () { prevented = true; },
                               stopPropagation: function () {}});
  log.push("key " + code + (prevented || result === false ? " stopped" : " passed"));
}
function show() {
  console.log(JSON.stringify([String(game_id), elements["#plocha"].markup, elements["#hra"].shown]));
}
)js";

// The status stays -1 when node could not be started; otherwise it is what pclose gives, 0 for a
// normal end. The lines are kept without their line feeds.
struct NodeRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs the client script with the harness, then `calls`; gives node's output lines.
NodeRun runClient(const std::string& calls) {
  testing::ScratchDir dir;
  const std::string file = dir / "client.js";
  // The order matters: the script uses $ and document while it loads, so the harness must come
  // first, and the calls need the script's functions. The log is printed last and is therefore the
  // last line of a successful run. The temporary stream closes the file before node opens it.
  std::ofstream(file) << harness << clientScript() << "\n"
                      << calls << "\nconsole.log(JSON.stringify(log));\n";
  NodeRun run;
  // With standard error joined in, a script error becomes the first lines of the result, and the
  // tests print the first of them when the status is not 0.
  FILE* node = ::popen(("node " + file + " 2>&1").c_str(), "r");
  if (node == nullptr) {
    // ADD_FAILURE records the failure without returning, so the function can still hand back a
    // result.
    ADD_FAILURE() << "cannot start node";
    return run;
  }
  std::string output;
  std::array<char, 4096> buffer;
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), node)) > 0;) {
    output.append(buffer.data(), n);
  }
  run.status = ::pclose(node);
  // Each line ends at a line feed, and text after the last one is dropped; console.log ends its
  // output with one. Line feeds inside markup arrive escaped, so one call to show() is one line.
  for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    run.lines.push_back(output.substr(start, end - start));
  }
  return run;
}

// "[game_id, board view markup, game panel shown]" as show() prints it.
std::string shown(std::string_view gameId, std::string_view markup, bool panel = false) {
  return "[" + jsString(gameId) + "," + jsString(markup) + "," + (panel ? "true" : "false") + "]";
}

// The script colours character by character, so a cell, two characters wide, shows as two of these
// spans. Player 1 and the plus signs are blue, player 2 and the minus signs red; the filled symbol
// marks a player who carries something.
const std::string blue1 = "<span style='color:blue'>□</span>";
const std::string blueFilled = "<span style='color:blue'>■</span>";
const std::string red1 = "<span style='color:red'>○</span>";
const std::string redFilled = "<span style='color:red'>●</span>";
const std::string plus = "<span style='color:blue'>+</span>";
const std::string minus = "<span style='color:red'>-</span>";

// The game-state answer of game 7 on a board whose only marks are the players' and bases' cells.
std::string answer(std::string_view lineEnd, std::string_view player1, std::string_view player2) {
  std::string rows[10];
  for (auto& row : rows) {
    row = "....................";
  }
  // The first row has the base of player 1 in cell 1 and that of player 2 in cell 5, which starts
  // at character 8.
  rows[0] = "++......--..........";
  // The answer is the game number 7, 12 moves left, ten rows, one line for each player and an
  // empty line. The line end is a parameter so that the same answer can be built with LF and CRLF.
  std::string text = "7" + std::string(lineEnd) + "12" + std::string(lineEnd);
  for (const auto& row : rows) {
    text += row + std::string(lineEnd);
  }
  text += std::string(player1) + std::string(lineEnd);
  if (!player2.empty()) {
    text += std::string(player2) + std::string(lineEnd);
  }
  return text + std::string(lineEnd);
}

// Builds what the board view should hold for such an answer: the number and the closing empty line
// are gone, and line ends are plain line feeds. Rows 2 to 9 are fixed because the cases put
// players in row 10 only.
std::string view(const std::string& row1, const std::string& row10, std::string_view player1,
                 std::string_view player2) {
  std::string text = "12\n" + row1 + "\n";
  for (int i = 2; i <= 9; ++i) {
    text += "....................\n";
  }
  text += row10 + "\n" + std::string(player1) + "\n";
  return text + (player2.empty() ? "" : std::string(player2) + "\n");
}

TEST(ClientScript, ShowsAnswers) {
  // The bases are coloured the same way in every case, so this row is shared. A player in column c
  // starts at character 2 * (c - 1): column 4 leaves six dots in front, column 10 takes the last
  // two characters.
  const std::string row1 = plus + plus + "......" + minus + minus + "..........";
  const struct {
    const char* what;
    std::string answer;
    std::string gameId;  // after the answer, starting from "5"
    std::string markup;
  } cases[] = {
      {"an end message keeps the id", "Konec hry: 12 7\n", "5", "Konec hry: 12 7\n"},
      {"an error line is shown escaped", "Chyba: <id>\r\n", "5", "Chyba: &lt;id&gt;\r\n"},
      {"a one-player game, player 1 carrying nothing", answer("\n", "1 10 0 0", ""), "7",
       view(row1, blue1 + blue1 + "..................", "1 10 0 0", "")},
      {"CRLF line ends give the same pieces", answer("\r\n", "1 10 0 0", ""), "7",
       view(row1, blue1 + blue1 + "..................", "1 10 0 0", "")},
      {"player 1 carrying", answer("\n", "1 10 35 0", ""), "7",
       view(row1, blueFilled + blueFilled + "..................", "1 10 35 0", "")},
      {"carrying 00 is carrying nothing", answer("\n", "2 10 00 0", ""), "7",
       view(row1, ".." + blue1 + blue1 + "................", "2 10 00 0", "")},
      {"two players, player 2 carrying", answer("\n", "1 10 0 3", "10 10 9 0"), "7",
       view(row1, blue1 + blue1 + "................" + redFilled + redFilled, "1 10 0 3", "10 10 9 0")},
      {"player 2 is drawn over player 1 on a shared cell", answer("\n", "4 10 0 0", "4 10 0 0"), "7",
       view(row1, "......" + red1 + red1 + "............", "4 10 0 0", "4 10 0 0")},
      {"a player line that is not four numbers marks nothing", answer("\n", "1 10 0 x", "2  10 0 0"), "7",
       view(row1, "....................", "1 10 0 x", "2  10 0 0")},
  };
  for (const auto& c : cases) {
    // The number is set to 5 beforehand so that a kept number can be told from the 7 that a game
    // answer brings.
    const NodeRun run = runClient("game_id = \"5\"; process(" + jsString(c.answer) + "); show();");
    ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines[0]);
    ASSERT_GE(run.lines.size(), 1u) << c.what;
    // The panel is expected to stay hidden, because process() only fills in the view; showing the
    // panel belongs to start().
    EXPECT_EQ(run.lines[0], shown(c.gameId, c.markup)) << c.what;
  }
}

TEST(ClientScript, StartsMovesAndTakesTheArrowKeys) {
  const std::string started = answer("\n", "1 10 0 0", "");
  // The harness answers each request at once with the current answer, so the moves get the same
  // board back as the start. Setting the answer to null makes the later requests fail. The address
  // and port are changed after the first start to show that they are read again for each request.
  const NodeRun run = runClient("answer = " + jsString(started) +
                                "; start(); show();"
                                "elements['#address'].value = 'localhost'; elements['#port'].value = '8123';"
                                "move('P'); key(37); key(38); key(39); key(40); key(65); key(13);"
                                "answer = null; move('N'); start(); show();");
  ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines[0]);
  // Two calls to show() and the log.
  ASSERT_EQ(run.lines.size(), 3u);
  const std::string row1 = plus + plus + "......" + minus + minus + "..........";
  const std::string board = view(row1, blue1 + blue1 + "..................", "1 10 0 0", "");
  EXPECT_EQ(run.lines[0], shown("7", board, true));
  // Neither the failed move nor the failed start changes the number, the board or the panel.
  EXPECT_EQ(run.lines[1], shown("7", board, true));
  // A key's request is logged before its "stopped" entry because the handler sends it while it
  // runs. Keys 65 and 13 send nothing and are left to the browser. Each failed request is followed
  // by the alert for its own kind.
  EXPECT_EQ(
      run.lines[2],
      "[" + jsString("GET http://127.0.0.1:8000/start GET text") + "," +
          jsString("GET http://localhost:8123/tah?id=7&pohyb=P GET text") + "," +
          jsString("GET http://localhost:8123/tah?id=7&pohyb=L GET text") + "," + jsString("key 37 stopped") +
          "," + jsString("GET http://localhost:8123/tah?id=7&pohyb=N GET text") + "," +
          jsString("key 38 stopped") + "," + jsString("GET http://localhost:8123/tah?id=7&pohyb=P GET text") +
          "," + jsString("key 39 stopped") + "," +
          jsString("GET http://localhost:8123/tah?id=7&pohyb=D GET text") + "," + jsString("key 40 stopped") +
          "," + jsString("key 65 passed") + "," + jsString("key 13 passed") + "," +
          jsString("GET http://localhost:8123/tah?id=7&pohyb=N GET text") + "," +
          jsString("alert Při zasílání tahu došlo k chybě!") + "," +
          jsString("GET http://localhost:8123/start GET text") + "," +
          jsString("alert Při startu hry došlo k chybě!") + "]");
}

TEST(ClientScript, AMoveBeforeAnyGameCarriesNoNumber) {
  // No number has been set yet, so joining it into the address gives the word "undefined", and the
  // request is sent all the same. The doubled backslash leaves the escape for JavaScript to read,
  // since a real line feed would break its literal.
  const NodeRun run = runClient("answer = 'Chyba: Nelze nacist id hry.\\n'; move('L'); show();");
  ASSERT_EQ(run.status, 0) << (run.lines.empty() ? "" : run.lines[0]);
  ASSERT_EQ(run.lines.size(), 2u);
  // The error text is displayed, the number stays unset and the panel stays hidden.
  EXPECT_EQ(run.lines[0], shown("undefined", "Chyba: Nelze nacist id hry.\n"));
  EXPECT_EQ(run.lines[1],
            "[" + jsString("GET http://127.0.0.1:8000/tah?id=undefined&pohyb=L GET text") + "]");
}

}  // namespace
}  // namespace kelvaro
