// The server's HTML pages: the fixed pages, the game record page "hra" and the main page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "HTML/HTML.h"
#include "Server/HTTPServer.h"
#include "Server/Server.h"

namespace kelvaro {

// The fixed pages, each built once on first use; each ends with the newline of an answer body.
const std::string& goodbyePage();
const std::string& homeRedirectPage();
// An HTML reply whose body is `text` as it is.
Reply fixedPageReply(const std::string& text);
// Route "jsklient": the browser client page.
Reply clientPage();

// Route "hra" with the text of "id": the record page of a game.
Reply gamePage(StateLock& stateLock, const std::vector<std::string>& args);

// The main page: settings form, the map files of `mapDirectory`, every game newest first.
Reply indexPage(StateLock& stateLock, std::string_view mapDirectory);
// The names of the entries of `mapDirectory` that exist and are not directories (links followed),
// in listing order; empty when the directory cannot be listed. Names that are not valid UTF-8 are
// left out: no request could name them. Holds a MapDescriptorPlace while the directory is open.
std::vector<std::string> listMaps(std::string_view mapDirectory);
// One link loading each map through "nastav?soubor=", each followed by "<br>".
std::string mapLinks(const std::vector<std::string>& sortedNames);
// The games the main page lists, as they were when it was asked for: newest first (so the game of
// id size() - k at k), a shared pointer each.
struct GameListing {
  std::vector<std::shared_ptr<const SlotGame>> games;
};
// Reads each game's slot in turn, newest first.
GameListing listGames(const GameList& games);
// The row of game `id` in the main page's list, a row of `sides`: its number with a link to its
// record, and its status.
void gameRow(std::string& out, RowSides sides, std::int64_t id, const Game& game);

}  // namespace kelvaro
