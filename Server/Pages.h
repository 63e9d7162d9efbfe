// The server's HTML pages: the fixed pages, the game record page "hra" and the main page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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

// The two pages that grow without bound come whole when they are smaller than `bigBytes` on the
// wire and in pieces from it (measuredBody); tests give a smaller size than bigAnswerBytes.

// Route "hra" with the text of "id": the record page of a game.
Reply gamePage(StateLock& stateLock, const std::vector<std::string>& args,
               std::size_t bigBytes = bigAnswerBytes);

// The main page: settings form, the map files of `mapDirectory`, every game newest first.
Reply indexPage(StateLock& stateLock, std::string_view mapDirectory, std::size_t bigBytes = bigAnswerBytes);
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
// The games of `games` as their slots hold them now, each slot read in turn, newest first. Pages
// that find the same games share one listing: this is the newest one made, when a page still holds
// it and it lists the very values read now, else a new one.
std::shared_ptr<const GameListing> listGames(const GameList& games);
// The row of game `id` in the main page's list, a row of `sides`: its number with a link to its
// record, and its status.
void gameRow(std::string& out, RowSides sides, std::int64_t id, const Game& game);

}  // namespace kelvaro
