// The pages: the main page (the settings form, the map list with its links, and the games newest
// first), the record page of a game and the fixed pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "HTML/GameView.h"
#include "HTML/Page.h"

#include "Server/Pages.h"
#include "Server/Server.h"
#include "ServerTestSupport.h"
#include "assets/Assets.h"

namespace kelvaro {
namespace {

using testing::AppTest;

using MainPageTest = AppTest;

std::string mainPage(App& app) {
  return testing::checkedText(indexPage(app.stateLock, app.mapDirectory).body, "the main page");
}

// The body that `reply` puts on the wire for `version`, sent now; with a status line, its
// Content-Length must be its size. Empty when sending it fails.
std::string sentBody(const Reply& reply, int version = http11) {
  MemoryStream stream("");
  try {
    sendResponse(stream, version, statusOk, reply.contentType, reply.body);
  } catch (const std::exception& failure) {
    ADD_FAILURE() << "version " << version << ": " << failure.what();
    return {};
  }
  if (version == http09) {
    return stream.output();
  }
  const std::string& out = stream.output();
  const std::size_t end = out.find("\r\n\r\n");
  std::string body = out.substr(end + 4);
  EXPECT_NE(out.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos)
      << out.substr(0, end);
  return body;
}

// Checks a page against `expected`, its text: it must be sent as that text's wire form in every
// HTTP form, with that length, and come in pieces exactly when it is at least `bigBytes`. Returns
// whether it came in pieces.
bool checkPage(const Reply& reply, const std::string& expected, const std::string& what,
               std::size_t bigBytes = bigAnswerBytes) {
  const std::string wire = toWire(expected);
  EXPECT_EQ(reply.body.wireLength(), wire.size()) << what;
  EXPECT_EQ(reply.body.whole(), wire.size() < bigBytes) << what;
  for (const int version : {http09, http10, http11}) {
    EXPECT_TRUE(sentBody(reply, version) == wire) << what << ", version " << version;
  }
  return !reply.body.whole();
}

// A page of one growing table, grown by `growTo` to each of `sizes` in turn and checked against
// `expected()` each time (checkPage); a whole page and one in pieces must both come up.
void checkGrowingPage(std::initializer_list<int> sizes, const std::function<void(int)>& growTo,
                      const std::function<Reply()>& page, const std::function<std::string()>& expected) {
  std::set<bool> forms;
  for (const int size : sizes) {
    growTo(size);
    forms.insert(checkPage(page(), expected(), "size " + std::to_string(size)));
  }
  EXPECT_EQ(forms.size(), 2u) << "both a whole page and one in pieces";
}

// Where `needle` stands in `page`; fails the test when it is not there.
std::size_t where(const std::string& page, const std::string& needle) {
  // EXPECT_NE only records a failure and lets the test run on, so a missing needle still returns
  // npos. That is the largest size_t: an order check on it passes, and the one after it then fails
  // as well.
  const std::size_t at = page.find(needle);
  EXPECT_NE(at, std::string::npos) << needle;
  return at;
}

// Each name goes through two encodings. In the target a space becomes '+' and reserved or
// non-ASCII bytes become lower-case %xx, so "č", the UTF-8 bytes c4 8d, gives %c4%8d. The visible
// text is only HTML-escaped. The apostrophe is written as &#39; in the target too, because a bare
// one would end the single-quoted href.
TEST(MapLinksTest, NamesAreEncodedInTheTargetAndEscapedEverywhere) {
  struct Case {
    const char* name;
    const char* link;
  } cases[] = {
      {"moje mapa.txt", "<a href='nastav?soubor=moje+mapa.txt'>moje mapa.txt</a><br>"},
      {"mapa č.1", "<a href='nastav?soubor=mapa+%c4%8d.1'>mapa č.1</a><br>"},
      {"a+b&c", "<a href='nastav?soubor=a%2bb%26c'>a+b&amp;c</a><br>"},
      {"it's", "<a href='nastav?soubor=it&#39;s'>it&#39;s</a><br>"},
      {"a?b=c#d", "<a href='nastav?soubor=a%3fb%3dc%23d'>a?b=c#d</a><br>"},
      {"100%.txt", "<a href='nastav?soubor=100%25.txt'>100%.txt</a><br>"},
      {"<b>", "<a href='nastav?soubor=%3cb%3e'>&lt;b&gt;</a><br>"},
  };
  std::vector<std::string> names;
  std::string all;
  for (const Case& c : cases) {
    EXPECT_EQ(mapLinks({c.name}), c.link);
    names.push_back(c.name);
    all += c.link;
  }
  // The list must be the plain concatenation of the single links, in the order given: mapLinks
  // neither sorts nor adds separators, and no names give an empty string.
  EXPECT_EQ(mapLinks(names), all);
  EXPECT_EQ(mapLinks({}), "");
}

TEST_F(MainPageTest, ListsPlainEntriesOfMapySortedByCodePoint) {
  EXPECT_TRUE(listMaps(mapDirectory()).empty());  // no maps directory at all
  for (const char* name : {"a.txt", "B.txt", "mapa2", "mapa10", "a", "zed", "čára", ".skryta"}) {
    testing::writeFile(mapPath(name), testing::onePlayerBoard);
  }
  // Of these five entries only "odkaz", a link to a regular file, may be listed. The directory,
  // the dangling link, the link to a directory and the name holding the byte ff, which never
  // occurs in UTF-8, must be left out.
  std::filesystem::create_directory(mapPath("adresar"));
  std::filesystem::create_symlink("a.txt", mapPath("odkaz"));
  std::filesystem::create_symlink("nikam", mapPath("mrtvy"));
  std::filesystem::create_directory_symlink("adresar", mapPath("odkaz-na-adresar"));
  testing::writeFile(mapPath("\xff.txt"), testing::onePlayerBoard);

  std::vector<std::string> listed = listMaps(mapDirectory());
  // Sorted here because the order listMaps returns is not part of this check. Strings compare as
  // unsigned bytes, which for UTF-8 is code point order: capitals come before small letters, and
  // "čára" after "zed".
  std::sort(listed.begin(), listed.end());
  const std::vector<std::string> expected = {".skryta", "B.txt", "a",   "a.txt", "mapa10",
                                             "mapa2",   "odkaz", "zed", "čára"};
  EXPECT_EQ(listed, expected);

  const std::string page = mainPage(*app);
  // The page itself must be sorted, so each name has to stand further on than the one before. The
  // leading '>' and the closing tag tie the needle to a whole name; a bare "a" would match almost
  // anywhere.
  std::size_t previous = 0;
  for (const std::string& name : expected) {
    const std::size_t at = where(page, ">" + escapeHtml(name) + "</a><br>");
    EXPECT_GT(at, previous) << name;
    previous = at;
  }
}

TEST_F(MainPageTest, SettingsFormShowsTheCurrentSettings) {
  // The board comes first because useBoard builds a new App, which would put the timeout back to
  // 0.
  useBoard(testing::opponentBoard);
  ASSERT_TRUE(request("nastav", {{"timeout", "-3"}}));
  std::string page = mainPage(*app);
  where(page, "<form action='nastav' method='get'>");
  where(page,
        "<textarea cols='21' rows='12' name='mapa' style='font-family: monospace' class='form-control'>" +
            std::string(testing::opponentBoard) + "</textarea>");
  where(page, "<input type='text' class='form-control' name='timeout' value='-3'>");
  where(page, "<input type='radio' name='protihrac' value='trivial' checked>Triviální</label>");
  where(page, "<input type='radio' name='protihrac' value='simple'>Jednoduchý</label>");
  where(page,
        "<form action='reset' method='get'>" + std::string(buttonOpenTag) + "Reset serveru</button></form>");
  where(page, "<form action='konec' method='get'>" + std::string(buttonOpenTag) +
                  "Zastavit server</button></form>");

  ASSERT_TRUE(request("nastav", {{"protihrac", "simple"}, {"timeout", "0"}}));
  page = mainPage(*app);
  where(page, "value='trivial'>Triviální");
  where(page, "value='simple' checked>Jednoduchý");
  where(page, "name='timeout' value='0'");
  // The handler must serve the very same page for the empty path and ignore parameters it does not
  // know.
  EXPECT_EQ(page, request("", {{"id", "5"}})->body);
}

TEST_F(MainPageTest, GamesNewestFirstUntilReset) {
  // The needle runs from the heading to the closing tag of the table, so it matches only when no
  // game is listed.
  const std::string emptyList =
      "Probíhající hry</div>\n<div class='panel-body'><table style='width: 100%'></table>";
  where(mainPage(*app), emptyList);
  // Twelve games reach two-digit ids, where sorting by text would put 9 ahead of 12. The "<br>"
  // after the number keeps "1" from matching "12".
  for (int i = 0; i < 12; ++i) {
    text("start");
  }
  move("3", "x");
  const std::string page = mainPage(*app);
  std::size_t previous = 0;
  for (int id = 12; id >= 1; --id) {
    const std::size_t at = where(page, "Hra číslo " + std::to_string(id) +
                                           "<br><a href='hra?id=" + std::to_string(id) + "'>Průběh hry</a>");
    EXPECT_GT(at, previous) << id;
    previous = at;
  }
  where(page, "Hra skončila zprávou:<br>Neznamy pohyb &#39;X&#39;");
  EXPECT_TRUE(request("reset"));
  where(mainPage(*app), emptyList);
  text("start");
  where(mainPage(*app), "Hra číslo 1<br>");
}

TEST_F(MainPageTest, LongListsComeInPiecesOfTheSamePage) {
  // The page of no games with each list's rows where its empty table stands.
  const std::string empty = mainPage(*app);
  const std::string tableStart =
      "Probíhající hry</div>\n<div class='panel-body'>" + std::string(tableOpenTag);
  const std::size_t rowsAt = where(empty, tableStart) + tableStart.size();
  int started = 0;
  checkGrowingPage(
      {1, 2, 1000, 1700, 6000},
      [&](int games) {
        for (; started < games; ++started) {
          text("start");
        }
        move("2", "x");  // an ended game among them
      },
      [&] { return indexPage(app->stateLock, app->mapDirectory); },
      [&] {
        const GameList games = readState(app->stateLock).stateGames;
        const auto count = static_cast<std::size_t>(games.size());
        std::string rows;
        for (std::size_t k = 0; k < count; ++k) {
          const std::int64_t id = games.size() - static_cast<std::int64_t>(k);
          gameRow(rows, rowSides(k, count), id, *games.find(id)->read().game);
        }
        std::string expected = empty;
        expected.insert(rowsAt, rows);
        return expected;
      });
}

TEST_F(MainPageTest, WaitsForAMoveInProgressAndShowsItsResult) {
  text("start");
  const std::shared_ptr<GameSlot> slot = readState(app->stateLock).stateGames.find(1);
  std::string page;
  std::atomic<bool> done{false};
  std::thread reader;
  {
    auto held = slot->hold();
    reader = std::thread([&] {
      page = mainPage(*app);
      done = true;
    });
    EXPECT_TRUE(testing::waitForWaiters(*slot, 1));  // the page waits for the slot
    EXPECT_FALSE(done);
    const SlotValue& current = held.value();
    held.replace(SlotValue{
        std::make_shared<const SlotGame>(playMove(*current.game, U'P', app->engine), 1, current.game->record),
        std::nullopt});
  }
  reader.join();
  where(page, "Zbývá 99 tahů");
}

TEST_F(MainPageTest, PagesThatFindTheSameGamesShareOneListing) {
  for (int i = 0; i < 3; ++i) {
    text("start");
  }
  const auto listNow = [&] { return listGames(readState(app->stateLock).stateGames); };
  // The game values a listing holds, and those the slots hold now, newest first.
  const auto listed = [](const GameListing& listing) {
    std::vector<const SlotGame*> games;
    for (const auto& game : listing.games) {
      games.push_back(game.get());
    }
    return games;
  };
  const auto inSlots = [&] {
    std::vector<const SlotGame*> games;
    readState(app->stateLock).stateGames.forEachNewestFirst([&](std::int64_t, GameSlot& slot) {
      games.push_back(slot.read().game.get());
    });
    return games;
  };
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"the newest game moved", [&] { move("3", "P"); }},
      {"the oldest game moved", [&] { move("1", "P"); }},
      {"a game started", [&] { text("start"); }},
      {"as many games started after a reset",
       [&] {
         request("reset");
         for (int i = 0; i < 4; ++i) {
           text("start");
         }
       }},
  };
  std::shared_ptr<const GameListing> held = listNow();
  EXPECT_EQ(listed(*held), inSlots());
  for (const auto& [what, change] : changes) {
    EXPECT_EQ(listNow(), held) << "before " << what;
    change();
    const std::shared_ptr<const GameListing> next = listNow();
    EXPECT_NE(next, held) << what;
    EXPECT_EQ(listed(*next), inSlots()) << what;
    held = next;
  }
}

TEST_F(MainPageTest, WaitingForAMoveInProgressLeavesTheOtherGamesFree) {
  text("start");
  text("start");
  const std::shared_ptr<GameSlot> slot = readState(app->stateLock).stateGames.find(1);
  std::thread reader;
  std::future<std::string> others;
  {
    auto held = slot->hold();
    reader = std::thread([&] { mainPage(*app); });
    EXPECT_TRUE(testing::waitForWaiters(*slot, 1));  // the page has read game 2 and waits for 1
    // Meanwhile a game is started and another one played, both through the game list.
    others = std::async(std::launch::async, [&] { return text("start") + move("2", "P"); });
    EXPECT_EQ(others.wait_for(std::chrono::seconds(5)), std::future_status::ready)
        << "starting and playing waited for the move in progress";
  }
  reader.join();
  EXPECT_EQ(others.get().substr(0, 2), "3\n");
}

using RecordTest = AppTest;

TEST_F(RecordTest, PageOfAGameByItsNumber) {
  text("start");
  text("start");
  move("2", "x");
  for (const char* id : {"2", "0x2", "(2)"}) {
    const auto reply = request("hra", {{"id", id}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->contentType, htmlContentType);
    const std::string body = reply->body.text();
    EXPECT_NE(body.find("<h1 class='text-center'>Hra číslo 2</h1>"), std::string::npos) << id;
    EXPECT_NE(body.find("Neznamy pohyb &#39;X&#39;"), std::string::npos);
    EXPECT_NE(body.find("Kolo 1<"), std::string::npos);
    EXPECT_EQ(body.find("Kolo 3<"), std::string::npos);
  }
  for (const char* id : {"3", "0", "-1", "", "2 "}) {
    EXPECT_EQ(text("hra", {{"id", id}}), "Chyba: Nezname identifikacni cislo hry.\n") << id;
  }
}

TEST_F(RecordTest, LongRecordsComeInPiecesOfTheSamePage) {
  useBoard("100000\n" + testing::padRows("++..................\n"));
  text("start");
  int played = 0;
  checkGrowingPage(
      {0, 3, 1000, 2000, 7000},
      [&](int moves) {
        for (; played < moves; ++played) {
          clock->advanceMillis(played % 5);
          move("1", played % 2 == 0 ? "P" : "L");
        }
      },
      [&] { return gamePage(app->stateLock, {"1"}); },
      [&] {
        const Game game = *readState(app->stateLock).stateGames.find(1)->read().game;
        std::string expected;
        page(expected, [&](std::string& body) {
          titlePanel(body, "Hra číslo 1", [&](std::string& record) { gameRecordTable(record, game); });
        });
        expected += '\n';
        return expected;
      });
}

TEST_F(RecordTest, OneIndexServesEveryValueOfAGame) {
  useBoard(testing::botBoard);
  ASSERT_TRUE(request("nastav", {{"protihrac", "simple"}}));
  text("start");
  text("start");
  const auto indexOf = [&](std::int64_t id) {
    return readState(app->stateLock).stateGames.find(id)->read().game->record;
  };
  const std::shared_ptr<RecordIndex> first = indexOf(1);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(indexOf(2), first);
  for (int k = 0; k < 120; ++k) {  // the opponent's moves too, and past the end of the game
    move("1", k % 2 == 0 ? "P" : "L");
    EXPECT_EQ(indexOf(1), first) << k;
  }
  EXPECT_EQ(move("1", "P"), std::string(msgGameOver) + "\n");
  EXPECT_EQ(indexOf(1), first);
  request("reset");
  text("start");
  EXPECT_NE(indexOf(1), first);
}

using SnapshotTest = AppTest;

TEST_F(SnapshotTest, BigPagesSendTheGamesAsTheyWereWhenAskedFor) {
  // A long two-player game whose record, and a list of games whose main page, come in pieces.
  std::string rows = "++" + std::string(18, '.') + "\n";
  for (int row = 2; row < 10; ++row) {
    rows += std::string(20, '.') + "\n";
  }
  useBoard("100000\n" + rows + std::string(18, '.') + "--\n");
  text("start");
  for (int k = 0; k < 800; ++k) {
    clock->advanceMillis(k % 3);
    move("1", k % 2 == 0 ? "P" : "L");
  }
  for (int k = 0; k < 2000; ++k) {
    text("start");
  }
  const Reply record = gamePage(app->stateLock, {"1"});
  const Reply games = indexPage(app->stateLock, app->mapDirectory);
  ASSERT_FALSE(record.body.whole());
  ASSERT_FALSE(games.body.whole());
  const std::string recordBefore = toWire(record.body.text());
  const std::string gamesBefore = toWire(games.body.text());

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const Change changes[] = {
      {"moves in the game and in the newest one",
       [&] {
         move("1", "D");
         move("2001", "D");
       }},
      {"a new game", [&] { text("start"); }},
      {"a reset", [&] { request("reset"); }},
      {"a new game after the reset", [&] { text("start"); }},
  };
  for (const Change& change : changes) {
    change.make();
    // Later pages read the changed games meanwhile, and measure what is new in them.
    const std::optional<Reply> laterRecord = request("hra", {{"id", "1"}});
    const std::optional<Reply> laterGames = request("");
    ASSERT_TRUE(laterRecord && laterGames);
    EXPECT_NE(laterGames->body.text(), games.body.text()) << change.what;
    EXPECT_TRUE(sentBody(record) == recordBefore) << change.what;
    EXPECT_TRUE(sentBody(games) == gamesBefore) << change.what;
    checkPage(*laterRecord, laterRecord->body.text(), change.what);
    checkPage(*laterGames, laterGames->body.text(), change.what);
  }
}

using FixedPagesTest = AppTest;

TEST_F(FixedPagesTest, PagesAreTheFrameAroundTheirBodies) {
  const auto client = request("jsklient");
  ASSERT_TRUE(client);
  EXPECT_EQ(client->body.text(), std::string(pageHead) + std::string(pageScripts) +
                                     std::string(pageBodyStart) + std::string(clientBody) +
                                     std::string(pageFooter) + "\n");
  EXPECT_NE(homeRedirectPage().find("<meta http-equiv='refresh' content='0;url=/'>"), std::string::npos);
  EXPECT_NE(homeRedirectPage().find("<a href='/'>zde</a>"), std::string::npos);
  EXPECT_NE(
      goodbyePage().find("<h1 class='text-center'>Nashledanou</h1>\n</div>\n<div class='panel-body'></div>"),
      std::string::npos);
  EXPECT_EQ(goodbyePage().substr(goodbyePage().size() - 9), "</html>\n\n");
}

}  // namespace
}  // namespace kelvaro
