// The settings route and map files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "Game/Failure.h"
#include "Game/Util.h"
#include "Server/Pages.h"
#include "Server/Server.h"
#include "Server/Settings.h"
#include "ServerTestSupport.h"

namespace kelvaro {
namespace {

using testing::AppTest;
using testing::parseAnswer;

// The error line of a setting, or "" when it parses; "soubor" names a file in `mapDirectory`.
std::string settingError(std::string_view key, std::string_view value,
                         std::string_view mapDirectory = defaultMapDirectory) {
  // The parse result holds either a Change or an error message. get_if gives null for a Change, so
  // a setting that parses yields "", which lets the tests compare both outcomes as plain strings.
  const Either<Change> parsed = parseSetting(key, value, mapDirectory);
  const auto* message = std::get_if<std::string>(&parsed);
  return message ? *message : "";
}

TEST(ParseSettingTest, ValidValues) {
  EXPECT_EQ(std::get<SetOpponent>(std::get<Change>(parseSetting("protihrac", "simple", defaultMapDirectory)))
                .opponent,
            OpponentSimple);
  EXPECT_EQ(std::get<SetOpponent>(std::get<Change>(parseSetting("protihrac", "trivial", defaultMapDirectory)))
                .opponent,
            OpponentTrivial);
  // The number may carry leading space, a minus sign apart from its digits, parentheses or a hex
  // prefix. A value past 64 bits wraps instead of failing: 18446744073709551621 is 2^64 + 5, so it
  // comes out as 5.
  struct Case {
    const char* text;
    std::int64_t timeout;
  } timeouts[] = {
      {"5", 5}, {" 5", 5}, {"-1", -1}, {"- 3", -3}, {"(0x10)", 16}, {"0", 0}, {"18446744073709551621", 5}};
  for (const Case& c : timeouts) {
    const Either<Change> parsed = parseSetting("timeout", c.text, defaultMapDirectory);
    // ASSERT rather than EXPECT, because std::get on the next line would throw if the parse had
    // given an error message.
    ASSERT_TRUE(std::holds_alternative<Change>(parsed)) << c.text;
    EXPECT_EQ(std::get<SetTimeout>(std::get<Change>(parsed)).timeout, c.timeout) << c.text;
  }
  // "mapa" takes the text of the board itself, while "soubor" takes the name of a file holding
  // such text.
  const Either<Change> board = parseSetting("mapa", testing::opponentBoard, defaultMapDirectory);
  ASSERT_TRUE(std::holds_alternative<Change>(board));
  EXPECT_EQ(std::get<SetBoard>(std::get<Change>(board)).board, testing::loadOrFail(testing::opponentBoard));
}

// Keys and values are matched case-sensitively, and an unknown one is echoed in the message, so an
// empty one leaves a gap there. A timeout accepts space before the number but not after it, and no
// plus sign. A bad "mapa" gives the loader's message without the "Chyba: " prefix.
TEST(ParseSettingTest, ErrorLines) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;
  } cases[] = {
      {"protihrac", "Simple", "Chyba: Neznamy popis protihrace Simple."},
      {"protihrac", "", "Chyba: Neznamy popis protihrace ."},
      {"timeout", "5 ", "Chyba: Timeout je ve spatnem formatu."},
      {"timeout", "", "Chyba: Timeout je ve spatnem formatu."},
      {"timeout", "pet", "Chyba: Timeout je ve spatnem formatu."},
      {"timeout", "+5", "Chyba: Timeout je ve spatnem formatu."},
      {"Timeout", "5", "Chyba: Neznamy parametr Timeout k nastaveni."},
      {"", "", "Chyba: Neznamy parametr  k nastaveni."},
      {"mapa", "sto\n", "Nelze načíst počet tahů"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settingError(c.key, c.value), c.error) << c.key << "=" << c.value;
  }
}

// Map files in the App's maps directory, loaded by "soubor" and from the command line.
class MapFileTest : public AppTest {
 protected:
  // The error line of "soubor" with `name`, or "" when it loads.
  std::string soubor(std::string_view name) const { return settingError("soubor", name, mapDirectory()); }
  Board startFrom(const std::optional<std::string>& name) const { return startBoard(mapDirectory(), name); }
};

TEST_F(MapFileTest, SouborReadsOnlyPlainFilesInsideMapy) {
  testing::writeFile(mapPath("souboj.txt"), testing::opponentBoard);
  testing::writeFile(mapPath("spatna.txt"), "sto\n");
  testing::writeFile(mapPath("neplatna.txt"), "\xff\n");
  testing::writeFile(mapPath("podadresar/mapa.txt"), testing::opponentBoard);
  // This board is valid but lies outside the maps directory, so refusing "../tajna.txt" below
  // can't be put down to a missing or broken file.
  testing::writeFile(scratch / "tajna.txt", testing::opponentBoard);
  // A plain blocking open of a FIFO for reading waits until a writer appears, and there is none
  // here. The loader has to report an error for it, otherwise this test would hang.
  ASSERT_EQ(mkfifo(mapPath("roura").c_str(), 0600), 0);

  EXPECT_EQ(soubor("souboj.txt"), "");
  EXPECT_EQ(soubor("spatna.txt"), "Nelze načíst počet tahů");
  EXPECT_EQ(soubor("nic.txt"),
            "Chyba: " + mapPath("nic.txt") + ": openFile: does not exist (No such file or directory)");
  // These names are acceptable but their content can't be read as a map. Only the start of the
  // message, up to the path, is pinned down.
  for (const char* name : {"neplatna.txt", "podadresar", "roura"}) {
    const std::string error = soubor(name);
    EXPECT_EQ(error.rfind("Chyba: " + mapPath(name) + ": ", 0), 0u) << error;
  }
  // These are refused for the name itself, before it matters what they point to:
  // "podadresar/mapa.txt" exists and holds a good board, yet it gets the same answer as "..".
  for (const char* name : {"../tajna.txt", "podadresar/mapa.txt", "/etc/passwd", ".", "..", ""}) {
    const std::string error = soubor(name);
    EXPECT_EQ(error.rfind("Chyba: ", 0), 0u) << name;
    EXPECT_NE(error.find("not a file name in " + mapDirectory()), std::string::npos) << error;
  }
  // The explicit length 3 keeps the NUL and the "b"; built from the literal alone, the string
  // would end after "a".
  const std::string withNul("a\0b", 3);
  EXPECT_NE(soubor(withNul).find("not a file name in " + mapDirectory()), std::string::npos);
}

// Nothing is written to the maps directory here, and the answer is the same as for a missing file
// in an existing directory.
TEST_F(MapFileTest, MapsDirectoryMissing) {
  EXPECT_EQ(soubor("x.txt"),
            "Chyba: " + mapPath("x.txt") + ": openFile: does not exist (No such file or directory)");
}

TEST_F(MapFileTest, StartBoardFromTheCommandLine) {
  testing::writeFile(mapPath("souboj.txt"), testing::opponentBoard);
  testing::writeFile(mapPath("spatna.txt"), "sto\n");
  testing::writeFile(scratch / "jinde/mapa.txt", testing::onePlayerBoard);
  // With no name given, the built-in board is used and no file is needed.
  EXPECT_EQ(startFrom(std::nullopt), board());
  EXPECT_EQ(startFrom("souboj.txt"), testing::loadOrFail(testing::opponentBoard));
  // The operator's name is used as given: ".." and absolute names reach outside the maps directory.
  EXPECT_EQ(startFrom("../jinde/mapa.txt"), testing::loadOrFail(testing::onePlayerBoard));
  EXPECT_EQ(startFrom(scratch / "jinde/mapa.txt"), testing::loadOrFail(testing::onePlayerBoard));
  // Returns the exception's message, or "" when the board loads, so an unexpected success fails
  // the comparisons below.
  const auto failure = [&](const std::optional<std::string>& name) -> std::string {
    try {
      (void)startFrom(name);
    } catch (const std::exception& error) {
      return error.what();
    }
    return "";
  };
  EXPECT_EQ(failure("spatna.txt"), "Nelze načíst počet tahů");
  EXPECT_EQ(failure("nic.txt"),
            mapPath("nic.txt") + ": openFile: does not exist (No such file or directory)");
  // An empty name leads to the directory itself, so the message starts with the directory's path.
  // The "soubor" setting refuses the same name earlier, as not being a file name.
  EXPECT_EQ(failure("").rfind(mapDirectory() + ": ", 0), 0u);
}

TEST_F(MapFileTest, OnlyTheFirstElevenLinesAreReadAndThoseAreBounded) {
  const std::string board(testing::opponentBoard);
  // The last row padded with white space (which the loader drops) to `size` bytes in all.
  const auto padded = [&](std::size_t size) {
    std::string text = board;
    // The spaces go in before the last byte, so the text still ends as the board does. `size` must
    // not be below the board's own length, as the unsigned subtraction would wrap.
    text.insert(text.size() - 1, size - board.size(), ' ');
    return text;
  };
  std::string crlf;
  for (const char c : board) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  const std::string tooBig =
      mapPath("velka.txt") +
      ": readFile: resource exhausted (the first 11 lines take more than 1048576 bytes)";
  struct Case {
    const char* name;
    std::string content;
    std::string read;   // what readMapText gives, when it gives anything
    std::string error;  // the "soubor" error line otherwise ("" for a board that loads)
  };
  // The bound counts only the first eleven lines: "ocas.txt" is over 3 MiB yet loads, exactly
  // 1048576 bytes pass, and one byte more fails. A single endless line fails too. Cutting 21 bytes
  // off the board removes its last row, so "kratka.txt" is read without error and fails only when
  // the board is loaded.
  const Case cases[] = {
      // What follows the eleventh line is never read, invalid UTF-8 and all.
      {"ocas.txt", board + std::string(3 << 20, 'z') + "\xff\n", board, ""},
      {"crlf.txt", crlf + "zbytek\r\n", crlf, ""},
      {"presne.txt", padded(maxMapTextBytes), padded(maxMapTextBytes), ""},
      {"velka.txt", padded(maxMapTextBytes + 1), "", "Chyba: " + tooBig},
      {"velka.txt", std::string(5 << 20, 'x'), "", "Chyba: " + tooBig},
      // Fewer lines within the bound: the whole file, and the loader's own message as before.
      {"kratka.txt", board.substr(0, board.size() - 21), board.substr(0, board.size() - 21),
       "Chybějící řádek při načítání herní plochy"},
      {"neplatna.txt", "6\n\xff\n" + board, "",
       "Chyba: " + mapPath("neplatna.txt") + ": readFile: invalid argument (invalid byte sequence)"},
  };
  for (const auto& c : cases) {
    const std::string path = mapPath(c.name);
    // Written just before it is read, since "velka.txt" appears in two cases with different
    // content.
    testing::writeFile(path, c.content);
    if (c.read.empty()) {
      EXPECT_THROW((void)readMapText(path), IOError) << c.name;
    } else {
      // Comparing inside EXPECT_TRUE keeps a failure from printing texts of a megabyte.
      EXPECT_TRUE(readMapText(path) == c.read) << c.name;
    }
    EXPECT_EQ(soubor(c.name), c.error) << c.name;
  }
  // The command line's map gets the same error, without the prefix of the setting's answer.
  try {
    (void)startFrom("velka.txt");
    // Without this, a load that succeeds would skip the catch block and the test would pass.
    ADD_FAILURE() << "a map past the bound was loaded";
  } catch (const std::exception& error) {
    EXPECT_EQ(error.what(), tooBig);
  }
}

TEST(BuiltInBoardTest, OnePlayerAndAHundredMoves) {
  EXPECT_EQ(board().movesLeft, 100);
  EXPECT_FALSE(board().player2.has_value());
  // The parentheses around Position keep the macro from splitting its arguments at the comma
  // inside the braces.
  EXPECT_EQ(positionOf(board().player1), (Position{10, 1}));
  // Both calls must return a reference to the same object, not a fresh board each time.
  EXPECT_EQ(&board(), &board());
}

using ApplySettingsTest = AppTest;

TEST_F(ApplySettingsTest, PairsAreAppliedInOrderUntilTheFirstError) {
  // Reads the state anew at each call, so every check sees the result of the request just before
  // it.
  const auto settings = [&] { return readState(app->stateLock); };
  const auto reply = request("nastav", {{"timeout", "5"}, {"protihrac", "simple"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, homeRedirectPage());
  EXPECT_EQ(settings().stateTimeout, 5);
  EXPECT_EQ(settings().stateOpponent, OpponentSimple);

  // The bad timeout comes first, so the opponent after it is never applied and stays simple.
  EXPECT_EQ(text("nastav", {{"timeout", "x"}, {"protihrac", "trivial"}}),
            "Chyba: Timeout je ve spatnem formatu.\n");
  EXPECT_EQ(settings().stateOpponent, OpponentSimple);

  // The opponent precedes the error and stays changed, with no rollback. The timeout of 9 follows
  // the error and is ignored, leaving 5.
  EXPECT_EQ(text("nastav", {{"protihrac", "trivial"}, {"timeout", "x"}, {"timeout", "9"}}),
            "Chyba: Timeout je ve spatnem formatu.\n");
  EXPECT_EQ(settings().stateOpponent, OpponentTrivial);
  EXPECT_EQ(settings().stateTimeout, 5);

  // A repeated key is no error; the pairs are applied in turn and the last one wins.
  EXPECT_TRUE(request("nastav", {{"timeout", "5"}, {"timeout", "7"}}));
  EXPECT_EQ(settings().stateTimeout, 7);

  EXPECT_EQ(text("nastav", {{"mapa", "sto\n"}}), "Nelze načíst počet tahů\n");
  EXPECT_EQ(settings().stateBoard, board());
}

// Game 1 starts before the settings change and game 2 after it, so each should keep the board and
// timeout in force at its own start.
TEST_F(ApplySettingsTest, NewSettingsReachOnlyNewGames) {
  text("start");
  ASSERT_TRUE(request("nastav", {{"mapa", std::string(testing::opponentBoard)}, {"timeout", "1"}}));
  // Counting down from the built-in board's 100 moves shows that the new map didn't replace the
  // board of the running game.
  EXPECT_EQ(parseAnswer(move("1", "P"))->movesLeft, 99);
  clock->advanceMillis(5000);
  EXPECT_EQ(parseAnswer(move("1", "P"))->movesLeft, 98);  // no limit for the old game
  // The 6 moves left are those of the map just set, so this game was built from the new settings.
  EXPECT_EQ(parseAnswer(text("start"))->movesLeft, 6);
  // One millisecond past the 1 s limit, counted from the start of game 2, which has not moved yet.
  clock->advanceMillis(1001);
  EXPECT_EQ(move("2", "P"), "Chyba: Tah trval moc dlouho (1001ms > 1s).\n");
  EXPECT_TRUE(request("reset"));
  // A reset leaves the settings alone: the timeout is still 1, and the next game again begins with
  // 6 moves.
  EXPECT_EQ(readState(app->stateLock).stateTimeout, 1);
  EXPECT_EQ(parseAnswer(text("start"))->movesLeft, 6);
}

}  // namespace
}  // namespace kelvaro
