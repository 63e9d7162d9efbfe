// The engine's fixed texts: cell tokens, messages, formats, the HTML view texts with their coloured
// glyph spans, and the internal failures raised when an invariant is found broken.
//
// Every text is UTF-8. Formats are printf-style and are filled with formatText (Format.h).
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvaro {

// Cell tokens of the board text.
inline constexpr std::string_view tokBase = "++";
inline constexpr std::string_view tokOpponentBase = "--";
inline constexpr std::string_view tokEmpty = "..";
inline constexpr std::string_view tokWall = "XX";

// Board loader messages.
inline constexpr std::string_view msgBadMoveCount = "Nelze načíst počet tahů";
inline constexpr std::string_view msgMissingLine = "Chybějící řádek při načítání herní plochy";
inline constexpr std::string_view fmtBadRowWidth =
    "Následující řádek herní plohy obsahuje špatný počet políček: '%s'";
inline constexpr std::string_view fmtBadField = "Neplatné políčko '%s'";
inline constexpr std::string_view fmtBadTreasure = "Nemohu načíst hodnotu pokladu z políčka '%s'";
inline constexpr std::string_view msgNoBase = "Na herní ploše chybí základna";
inline constexpr std::string_view msgManyBases = "Na herní ploše je více základen";
inline constexpr std::string_view msgManyOpponentBases = "Na herní ploše je více soupeřových základen";

// End messages.
inline constexpr std::string_view fmtUnknownMove = "Neznamy pohyb '%c'";
inline constexpr std::string_view fmtTooSlow = "Chyba: Tah trval moc dlouho (%dms > %ds).";
inline constexpr std::string_view fmtEndTwoPlayers = "Konec hry: %d %d";
inline constexpr std::string_view fmtEndOnePlayer = "Konec hry: %d";

// Game log.
inline constexpr std::string_view logDirectory = "logy";
inline constexpr std::string_view logFileFormat = "%H-%M-%S%Q.txt";
inline constexpr std::string_view fmtLogTimeout = "Timeout: %d\n";
inline constexpr std::string_view logMoveChosen = "Zvoleny pohyb: ";
inline constexpr std::string_view fmtLogMove = "%c po %dms\n";

// Board text and game-state text.
inline constexpr std::string_view fmtMovesLine = "%d\n";
inline constexpr std::string_view fmtPlayerLine = "%d %d %d %d\n";

// Texts of the HTML views of a game.
inline constexpr std::string_view msgGameRunning = "Hra probíhá:\n";
inline constexpr std::string_view msgGameEnded = "Hra skončila zprávou:<br>";
inline constexpr std::string_view msgStillRunning = "Hra stále probíhá";
inline constexpr std::string_view htmlBreak = "<br>";
inline constexpr std::string_view fmtMove = "%c";
inline constexpr std::string_view fmtMoveTime = "%c po %dms";
inline constexpr std::string_view fmtMovesLeft = "Zbývá %d tahů\n";
inline constexpr std::string_view fmtTreasure = "%02d";
inline constexpr std::array<int, 10> boardIndices = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// Coloured glyphs of the HTML board picture: fmtGlyphSpan filled with a colour and two characters.
inline constexpr std::string_view fmtGlyphSpan = "<span style='color:%s'>%s</span>";
inline constexpr std::string_view glyphPlayer1 = "<span style='color:blue'>□□</span>";
inline constexpr std::string_view glyphPlayer1Carrying = "<span style='color:blue'>■■</span>";
inline constexpr std::string_view glyphPlayer2 = "<span style='color:red'>○○</span>";
inline constexpr std::string_view glyphPlayer2Carrying = "<span style='color:red'>●●</span>";
inline constexpr std::string_view glyphBase = "<span style='color:blue'>++</span>";
inline constexpr std::string_view glyphOpponentBase = "<span style='color:red'>--</span>";

// An internal failure: a broken invariant that normal operation never meets. Raising it throws
// InternalError whose message is the location text up to its "|", ": ", "Non-exhaustive
// patterns in" (or, for a refuted pattern, "Irrefutable pattern failed for pattern"), a blank,
// the location text after the "|" and a newline. Nothing below a thread's edge catches it.
struct InternalFailure {
  std::string_view location;
  bool irrefutablePattern = false;

  std::string message() const;
  [[noreturn]] void raise() const;
};

class InternalError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline constexpr InternalFailure errOpponentUsingPolicy{
    "Kelvaro/Game:(351,1)-(358,70)|function opponentUsingPolicy"};
inline constexpr InternalFailure errOpponentTrivial{
    "Kelvaro/Game:(332,1)-(337,137)|function opponentTrivial"};
inline constexpr InternalFailure errOpponentSimple{"Kelvaro/Game:(340,1)-(348,34)|function opponentSimple"};
inline constexpr InternalFailure errTreasureScore{"Kelvaro/Game:343:79-129|case"};
inline constexpr InternalFailure errDistanceCase{"Kelvaro/Game:(365,24)-(370,33)|case"};
inline constexpr InternalFailure errReverseMove{"Kelvaro/Game:(384,8)-(387,28)|function reverseMove"};
inline constexpr InternalFailure errShowRounds{"Kelvaro/Game:(256,3)-(257,93)|function showRounds"};
inline constexpr InternalFailure errBoardPlayer1{"Kelvaro/Game:136:7-50|Data.Maybe.Just player1", true};
inline constexpr InternalFailure errSplitFields{"Kelvaro/Game:(160,8)-(161,52)|function splitFields"};
inline constexpr InternalFailure errPlayMoveCase{"Kelvaro/Game:(283,3)-(289,75)|case"};
inline constexpr InternalFailure errTimeOf{"Kelvaro/Game:293:3-69|function timeOf"};
inline constexpr InternalFailure errStore{"Kelvaro/Game:292:3-86|function store"};

}  // namespace kelvaro
