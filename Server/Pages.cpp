// The server's HTML pages: the fixed pages, the game record page "hra" and the main page.
#include "Server/Pages.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "Game/Format.h"
#include "Game/Render.h"
#include "Game/Utf8.h"
#include "Game/Util.h"
#include "HTML/GameView.h"
#include "HTML/HTML.h"
#include "HTML/Page.h"
#include "Server/HTTPRequest.h"
#include "Server/Server.h"
#include "Server/Settings.h"
#include "assets/Assets.h"

namespace kelvaro {

// ---- Fixed pages ----

Reply fixedPageReply(const std::string& text) {
  // The text goes in unchanged because the fixed pages already end with "\n"; htmlResponse would
  // add a second one.
  return Reply{std::string(htmlContentType), text};
}

// The text is built by initialising a local static: when several connection threads make the first
// call together, one builds it and the others wait. Later calls return a reference to the same
// string.
const std::string& goodbyePage() {
  static const std::string text = [] {
    std::string out;
    page(out, [](std::string& body) { titlePanel(body, "Nashledanou", ""); });
    out += '\n';
    return out;
  }();
  return text;
}

const std::string& homeRedirectPage() {
  static const std::string text = [] {
    std::string out;
    redirectPage(out, "");
    out += '\n';
    return out;
  }();
  return text;
}

Reply clientPage() {
  static const std::string text = [] {
    std::string out;
    scriptPage(out, clientBody);
    out += '\n';
    return out;
  }();
  return fixedPageReply(text);
}

// ---- Pages of one growing table ----

namespace {

// Writes row k of a page's one growing table.
using RowWriter = std::function<void(std::string& out, std::size_t k)>;

// A page whose part that grows without bound is the rows of one table: `frame(out, table)` writes
// the page, with the writer `table` standing where the table goes; the `rowCount` rows written by
// `writeRow` take `rowBytes` on the wire together. Only the frame is written to learn the page's
// size: a page smaller than bigAnswerBytes is then written whole, a bigger one a row at a time as
// it is sent, so that a page of any size is never held whole.
template <class Frame>
Reply tablePage(const Frame& frame, std::size_t rowCount, std::size_t rowBytes, RowWriter writeRow) {
  std::string before;
  std::size_t rowsAt = 0;
  frame(before, [&rowsAt](std::string& out) {
    out += tableOpenTag;
    rowsAt = out.size();
    out += tableCloseTag;
  });
  std::string after = before.substr(rowsAt);
  after += '\n';
  before.resize(rowsAt);
  const std::size_t wireLength = contentLength(before) + rowBytes + contentLength(after);
  return Reply{std::string(htmlContentType),
               measuredBody(wireLength, rowCount + 2,
                            [before = std::move(before), after = std::move(after), rowCount,
                             writeRow = std::move(writeRow)](std::string& out, std::size_t k) {
                              if (k == 0) {
                                out += before;
                              } else if (k <= rowCount) {
                                writeRow(out, k - 1);
                              } else {
                                out += after;
                              }
                            })};
}

}  // namespace

// ---- Game record ----

Reply gamePage(StateLock& stateLock, const std::vector<std::string>& args) {
  const State state = readState(stateLock);
  const std::optional<std::int64_t> id = readMaybe(args.at(0));
  const std::shared_ptr<GameSlot> slot = id ? state.stateGames.find(*id) : nullptr;
  if (!slot) {
    return textResponse(std::string(msgUnknownGameId));
  }
  const std::shared_ptr<const SlotGame> game = slot->read().game;
  auto record = std::make_shared<const GameRecord>(*game, game->record);
  const std::string title = formatText("Hra číslo %d", {*id});
  return tablePage(
      [&](std::string& out, const auto& recordTable) {
        page(out, [&](std::string& body) { titlePanel(body, title, recordTable); });
      },
      record->rows(), record->bytes(),
      [record](std::string& out, std::size_t k) { record->writeRow(out, k); });
}

// ---- Main page ----

std::vector<std::string> listMaps(std::string_view mapDirectory) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code error;
  const MapDescriptorPlace place;  // given back after the directory is closed
  fs::directory_iterator entries(fs::path(mapDirectory), error);
  if (error) {
    return names;
  }
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) {
      return {};
    }
    std::string name = entries->path().filename().string();
    std::error_code statusError;
    const fs::file_status status = fs::status(entries->path(), statusError);
    if (!statusError && fs::exists(status) && !fs::is_directory(status) && isValidUtf8(name)) {
      names.push_back(std::move(name));
    }
  }
  if (error) {
    return {};
  }
  return names;
}

std::string mapLinks(const std::vector<std::string>& sortedNames) {
  std::string out;
  for (const std::string& name : sortedNames) {
    // In the address the name is encoded twice, first as a query value and then as HTML; the
    // visible text needs the HTML step alone.
    link(out, escapeHtml("nastav?soubor=" + encodeQueryValue(name)), escapeHtml(name));
    out += "<br>";
  }
  return out;
}

GameListing listGames(const GameList& games) {
  GameListing listing;
  listing.games.reserve(static_cast<std::size_t>(games.size()));
  for (const GameEntry& entry : games.newestFirst()) {
    listing.games.push_back(entry.second->read().game);  // each game knows its id
  }
  return listing;
}

void gameRow(std::string& out, RowSides sides, std::int64_t id, const Game& game) {
  std::string title = formatText("Hra číslo %d<br>", {id});
  link(title, formatText("hra?id=%d", {id}), "Průběh hry");
  const TableCell cells[] = {
      TableCell{TableAlignLeft, Builder(std::move(title))},
      TableCell{TableAlignLeft, Builder([&game](std::string& cell) { showGame(cell, game); })},
  };
  tableRow(out, sides, cells);
}

namespace {

// The wire bytes of the rows of `listing` together, as the main page lists them. A game's row
// below the first is measured once, for every page that lists that game later (listRowBytes).
std::size_t listingRowBytes(const GameListing& listing) {
  const std::size_t rows = listing.games.size();
  std::size_t bytes = 0;
  std::string row;
  for (std::size_t k = 0; k < rows; ++k) {
    const SlotGame& game = *listing.games[k];
    // The first row is the one row whose sides differ from the game's other places.
    std::size_t measured = k == 0 ? 0 : game.listRowBytes.load(std::memory_order_relaxed);
    if (measured == 0) {
      row.clear();
      gameRow(row, rowSides(k, rows), game.id, game);
      measured = contentLength(row);
      if (k > 0) {
        game.listRowBytes.store(measured, std::memory_order_relaxed);
      }
    }
    bytes += measured;
  }
  return bytes;
}

// The settings form: the board text, the time limit and the opponent kind of new games.
void settingsForm(std::string& out, const State& settings) {
  getForm(out, "nastav", [&](std::string& form) {
    const std::vector<TableRow> rows = {
        {TableCell{TableAlignRight, "Mapa:"},
         TableCell{TableAlignLeft,
                   [&](std::string& cell) {
                     textArea(cell, "mapa", 20, 11, [&](std::string& text) {
                       boardText(text, Player1, settings.stateBoard.cells, settings.stateBoard.movesLeft);
                     });
                   }}},
        {TableCell{TableAlignRight, "Timeout:"}, TableCell{TableAlignLeft,
                                                           [&](std::string& cell) {
                                                             textInput(cell, "timeout",
                                                                       std::to_string(settings.stateTimeout));
                                                           }}},
        {TableCell{TableAlignRight, "Protihráč:"},
         TableCell{TableAlignLeft,
                   [&](std::string& cell) {
                     // Both radio buttons carry the same name, so the browser sends one value; the
                     // comparison preselects the current kind.
                     radioInput(cell, "protihrac", "trivial", settings.stateOpponent == OpponentTrivial,
                                "Triviální");
                     radioInput(cell, "protihrac", "simple", settings.stateOpponent == OpponentSimple,
                                "Jednoduchý");
                   }}},
        {TableCell{TableAlignRight, ""},
         TableCell{TableAlignLeft, [](std::string& cell) { submitButton(cell, "Nastavit"); }}},
    };
    table(form, rows);
  });
}

// A form that only sends the browser to `action`, with one button.
Builder buttonForm(std::string_view action, std::string_view caption) {
  // The Builder outlives this call, so the two views are captured by value. The characters they
  // point to are not copied and must outlive the Builder; the callers pass literals.
  return Builder([action, caption](std::string& out) {
    getForm(out, action, [&](std::string& form) { submitButton(form, caption); });
  });
}

}  // namespace

Reply indexPage(StateLock& stateLock, std::string_view mapDirectory) {
  const State settings = readState(stateLock);
  std::vector<std::string> maps = listMaps(mapDirectory);
  const State games = readState(stateLock);
  auto listing = std::make_shared<const GameListing>(listGames(games.stateGames));
  const std::size_t rowBytes = listingRowBytes(*listing);
  // Byte order is code point order for UTF-8.
  std::sort(maps.begin(), maps.end());

  const auto frame = [&](std::string& out, const auto& gameTable) {
    page(out, [&](std::string& body) {
      titlePanel(body, "Kelvaro", [&](std::string& panels) {
        defaultPanel(panels, "Server", [&](std::string& server) {
          const std::vector<TableRow> buttons = {
              {TableCell{TableAlignCenter, buttonForm("reset", "Reset serveru")},
               TableCell{TableAlignCenter, buttonForm("konec", "Zastavit server")}}};
          table(server, buttons);
        });
        defaultPanel(panels, "Nová hra", [&](std::string& newGame) {
          const std::vector<TableRow> parts = {
              {TableCell{TableAlignCenter, [&](std::string& cell) { settingsForm(cell, settings); }},
               TableCell{TableAlignCenter,
                         [&](std::string& cell) { defaultPanel(cell, "Existující mapy", mapLinks(maps)); }}}};
          table(newGame, parts);
        });
        defaultPanel(panels, "Probíhající hry", gameTable);
      });
    });
  };
  const std::size_t rowCount = listing->games.size();
  return tablePage(frame, rowCount, rowBytes, [listing, rowCount](std::string& out, std::size_t k) {
    const SlotGame& game = *listing->games[k];
    gameRow(out, rowSides(k, rowCount), game.id, game);
  });
}

}  // namespace kelvaro
