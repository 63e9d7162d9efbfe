// Running games: creation, the turn order, the time limit, the three ends and the log they write.
#include "Game/Progress.h"

#include <gtest/gtest.h>

#include "Game/EngineTestSupport.h"
#include "Game/Format.h"
#include "Game/GameLog.h"
#include "Game/Render.h"
#include "Game/Texts.h"
#include "Game/Utf8.h"

namespace kelvaro {
namespace {

using testing::FakeWorld;
using testing::filesIn;
using testing::loadOrFail;
using testing::readFile;
using testing::ScratchDir;
using testing::singlePlayerBoard;
using testing::twoPlayerBoard;

// The first line of a board text is its move count, so everything before the first newline is
// swapped for the given count and the newline with the rows is kept. A board text without a
// newline would make substr throw.
std::string withMoves(std::string_view board, std::string_view count) {
  return std::string(count) + std::string(board.substr(board.find('\n')));
}

// A world with a fake clock and a log directory "logy" in a scratch directory.
struct World {
  // Members are initialised in the order they are declared, and env is built from both tmp and
  // fake, so those two must stay above it.
  ScratchDir tmp;
  FakeWorld fake;
  EngineEnv env = fake.env(tmp / "logy");

  // Reads the log when the directory holds exactly one file. The size check uses EXPECT because
  // ASSERT needs a void function; with no file the text is empty, so the caller's own comparison
  // still runs and fails visibly.
  std::string onlyLogText() {
    const std::vector<std::string> names = filesIn(tmp / "logy");
    EXPECT_EQ(names.size(), 1u);
    return names.empty() ? "" : readFile(tmp / ("logy/" + names[0]));
  }
};

// The reference points into the game's state, so the game must outlive it and must not be
// reassigned while it is in use. A finished game is reported as a failure along with its end
// message.
const Board& boardOf(const Game& g) {
  const Board* b = runningBoard(g.state);
  if (b == nullptr) {
    ADD_FAILURE() << "finished: " << *endMessage(g.state);
    // Static, because the function returns a reference that has to stay valid after the return.
    static const Board none;
    return none;
  }
  return *b;
}

// A running game has no end message, so a placeholder is returned and a failed comparison then
// shows that the game had not ended.
std::string messageOf(const Game& g) {
  const std::string* m = endMessage(g.state);
  return m != nullptr ? *m : "(running)";
}

TEST(NewGame, OpensTheLogAndTheFirstRound) {
  World w;
  w.fake.micros = 1'798'207'407'250'000;  // 14:03:27.25 UTC
  w.fake.stepMicros = 1000;
  w.fake.offsetSeconds = 3600;
  const Board board = loadOrFail(twoPlayerBoard);
  const Game g = newGame(board, 5, w.env);

  EXPECT_EQ(w.fake.clockReads, 3);
  EXPECT_EQ(w.fake.zoneLookups, std::vector<std::int64_t>{1'798'207'407'250'000});
  EXPECT_EQ(filesIn(w.tmp / "logy"), std::vector<std::string>{"15-03-27.251.txt"});  // second reading
  EXPECT_EQ(w.onlyLogText(), boardTextPlayer1(board) + "Timeout: 5\nZvoleny pohyb: ");
  EXPECT_TRUE(isRunning(g));
  EXPECT_TRUE(hasSecondPlayer(g));
  ASSERT_EQ(g.rounds.size(), 1u);
  EXPECT_EQ(g.rounds.front(), (Round{1'798'207'407'252, board, std::nullopt}));  // third reading
  EXPECT_EQ(g.timeout, 5);
  EXPECT_NE(g.logFile, nullptr);
}

TEST(NewGame, NoMovesLeftEndsAtOnce) {
  const struct {
    std::string_view board;
    std::string_view count;
    std::string_view message;
  } cases[] = {{twoPlayerBoard, "0", "Konec hry: 0 0"},
               {singlePlayerBoard, "0", "Konec hry: 0"},
               {twoPlayerBoard, "-7", "Konec hry: 0 0"}};
  for (const auto& c : cases) {
    World w;
    const Board board = loadOrFail(withMoves(c.board, c.count));
    const Game g = newGame(board, -1, w.env);
    EXPECT_EQ(messageOf(g), c.message);
    EXPECT_FALSE(isRunning(g));
    EXPECT_FALSE(hasSecondPlayer(g));
    ASSERT_EQ(g.rounds.size(), 1u);
    EXPECT_EQ(g.rounds.front().roundBoard, board);
    EXPECT_EQ(g.rounds.front().playedMove, std::nullopt);
    ASSERT_NE(g.logFile, nullptr);  // the claim stays with the finished game
    EXPECT_FALSE(g.logFile->isOpen());
    EXPECT_EQ(w.onlyLogText(), boardTextPlayer1(board) + "Timeout: -1\n");
  }
}

TEST(PlayMove, TwoPlayersAlternateAndTheLastMoveEndsTheGame) {
  World w;
  w.fake.stepMicros = 0;
  Game g = newGame(loadOrFail(twoPlayerBoard), 0, w.env);
  const struct {
    char32_t move;
    std::int64_t afterMs;
    PlayerSide onTurnAfter;
  } moves[] = {{U'D', 12, Player2}, {U'D', 3, Player1}, {U'N', 0, Player2}};
  for (const auto& m : moves) {
    w.fake.advanceMillis(m.afterMs);
    g = playMove(g, m.move, w.env);
    EXPECT_EQ(boardOf(g).onTurn, m.onTurnAfter);
  }
  EXPECT_EQ(boardOf(g).movesLeft, 1);
  EXPECT_EQ(boardOf(g).player1, (Player{1, 1, 0, 7}));
  EXPECT_EQ(boardOf(g).player2, (Player{3, 2, 9, 0}));
  EXPECT_EQ(boardOf(g).cells.at({2, 1}), FieldEmpty);
  EXPECT_EQ(boardOf(g).cells.at({2, 3}), FieldEmpty);

  w.fake.advanceMillis(40);
  g = playMove(g, U'N', w.env);
  EXPECT_EQ(messageOf(g), "Konec hry: 7 9");
  ASSERT_NE(g.logFile, nullptr);  // the claim stays with the finished game
  EXPECT_FALSE(g.logFile->isOpen());
  ASSERT_EQ(g.rounds.size(), 5u);
  // Newest first: the final round without a move, holding the final board, then the played ones.
  std::vector<std::optional<char32_t>> played;
  for (const Round& r : g.rounds) {
    played.push_back(r.playedMove);
  }
  EXPECT_EQ(played, (std::vector<std::optional<char32_t>>{std::nullopt, U'N', U'N', U'D', U'D'}));
  EXPECT_EQ(g.rounds.front().roundBoard.player2, (Player{3, 1, 0, 9}));
  EXPECT_EQ(g.rounds.front().roundBoard.movesLeft, 0);
  EXPECT_EQ(g.rounds.front().roundTime - g.rounds.rest().front().roundTime, 40);

  const std::string log = w.onlyLogText();
  EXPECT_TRUE(
      log.ends_with("Timeout: 0\nZvoleny pohyb: D po 12ms\nZvoleny pohyb: D po 3ms\nZvoleny pohyb: N po 0ms\n"
                    "Zvoleny pohyb: N po 40ms\n"))
      << log;
}

TEST(PlayMove, OnePlayerMovesEveryTurnAndBlockedMovesCount) {
  World w;
  Game g = newGame(loadOrFail(withMoves(singlePlayerBoard, "3")), 0, w.env);
  g = playMove(g, U'P', w.env);  // into the wall: blocked, still counts
  EXPECT_EQ(boardOf(g).player1, (Player{1, 1, 0, 0}));
  EXPECT_EQ(boardOf(g).movesLeft, 2);
  EXPECT_EQ(boardOf(g).onTurn, Player1);
  g = playMove(g, U'D', w.env);
  EXPECT_EQ(boardOf(g).player1, (Player{1, 2, 5, 0}));
  EXPECT_FALSE(hasSecondPlayer(g));
  g = playMove(g, U'N', w.env);
  EXPECT_EQ(messageOf(g), "Konec hry: 5");
}

TEST(PlayMove, TheTimeLimitIsStrict) {
  const struct {
    std::int64_t timeout;
    std::int64_t afterMs;
    std::string message;  // empty: the move is accepted
  } cases[] = {
      {5, 5000, ""},
      {5, 5001, "Chyba: Tah trval moc dlouho (5001ms > 5s)."},
      {1, 1'000'000'000, "Chyba: Tah trval moc dlouho (1000000000ms > 1s)."},
      {0, 1'000'000'000'000, ""},
      {-1, 1'000'000'000'000, ""},
      {INT64_MAX, 9'000'000'000'000'000, ""},
      {INT64_MAX / 1000 + 1, 9'000'000'000'000'000, ""},
      {5, -100, ""},  // the clock went back
  };
  for (const auto& c : cases) {
    World w;
    const Game start = newGame(loadOrFail(singlePlayerBoard), c.timeout, w.env);
    w.fake.micros = start.rounds.front().roundTime * 1000 + c.afterMs * 1000;
    const Game g = playMove(start, U'D', w.env);
    const std::string line = "D po " + std::to_string(c.afterMs) + "ms\n";
    if (c.message.empty()) {
      EXPECT_TRUE(isRunning(g)) << c.timeout << " " << c.afterMs;
      EXPECT_TRUE(w.onlyLogText().ends_with(line + "Zvoleny pohyb: ")) << c.afterMs;
      continue;
    }
    EXPECT_EQ(messageOf(g), c.message);
    // The late move is stored and logged but not applied; no round is opened.
    ASSERT_EQ(g.rounds.size(), 1u);
    EXPECT_EQ(g.rounds.front().playedMove, U'D');
    EXPECT_EQ(g.rounds.front().roundBoard, boardOf(start));
    ASSERT_NE(g.logFile, nullptr);  // the claim stays with the finished game
    EXPECT_FALSE(g.logFile->isOpen());
    EXPECT_TRUE(w.onlyLogText().ends_with("Zvoleny pohyb: " + line + c.message + "\n"));
  }
}

TEST(PlayMove, AnUnknownMoveEndsTheGame) {
  for (char32_t c : {U'X', U'n', U'\n', U'\u017e'}) {
    World w;
    const Game start = newGame(loadOrFail(twoPlayerBoard), 0, w.env);
    const Game g = playMove(start, c, w.env);
    const std::string message = formatText(fmtUnknownMove, {c});
    EXPECT_EQ(messageOf(g), message);
    ASSERT_EQ(g.rounds.size(), 1u);
    EXPECT_EQ(g.rounds.front().playedMove, c);
    ASSERT_NE(g.logFile, nullptr);  // the claim stays with the finished game
    EXPECT_FALSE(g.logFile->isOpen());
    EXPECT_TRUE(w.onlyLogText().ends_with("Zvoleny pohyb: " + encodeUtf8(c) + " po 0ms\n" + message + "\n"));
  }
}

TEST(PlayMove, AFinishedGameIsLeftAlone) {
  World w;
  const Game done = playMove(newGame(loadOrFail(singlePlayerBoard), 0, w.env), U'Q', w.env);
  const std::string log = w.onlyLogText();
  const int reads = w.fake.clockReads;
  bool asked = false;
  const Game again = playMove(
      done,
      [&] {
        asked = true;
        return U'D';
      },
      w.env);
  EXPECT_FALSE(asked);
  EXPECT_EQ(w.fake.clockReads, reads);
  EXPECT_EQ(again.state, done.state);
  EXPECT_EQ(again.rounds.size(), done.rounds.size());
  EXPECT_EQ(w.onlyLogText(), log);
  EXPECT_EQ(gameStep(done, 123).rounds.size(), done.rounds.size());
}

TEST(PlayMove, TheMoveIsProducedAfterTheClockWasRead) {
  World w;
  Game g = newGame(loadOrFail(twoPlayerBoard), 1, w.env);
  w.fake.advanceMillis(700);
  g = playMove(g, U'D', w.env);
  int asked = 0;
  // The opponent thinks for three seconds: not its own time, but the next move's.
  g = playMove(
      g,
      [&] {
        ++asked;
        EXPECT_EQ(w.fake.clockReads, 5);  // three for the game, one per move
        w.fake.advanceMillis(3000);
        return U'D';
      },
      w.env);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(isRunning(g));
  EXPECT_EQ(boardOf(g).player2, (Player{3, 2, 9, 0}));
  g = playMove(g, U'N', w.env);
  EXPECT_EQ(messageOf(g), "Chyba: Tah trval moc dlouho (3000ms > 1s).");
  EXPECT_TRUE(
      w.onlyLogText().ends_with("D po 700ms\nZvoleny pohyb: D po 0ms\nZvoleny pohyb: N po 3000ms\n"
                                "Chyba: Tah trval moc dlouho (3000ms > 1s).\n"));
}

TEST(PlayMove, AProducerThatFailsLeavesTheGameAsItWas) {
  World w;
  const Game g = newGame(loadOrFail(twoPlayerBoard), 0, w.env);
  EXPECT_THROW((void)playMove(
                   g, []() -> char32_t { throw std::runtime_error("no move"); }, w.env),
               std::runtime_error);
  EXPECT_EQ(playMove(g, U'D', w.env).rounds.size(), 2u);
}

// The sequence of states and rounds a game goes through, for comparing two runs.
std::vector<std::string> replay(const EngineEnv& env, FakeWorld& fake, const std::shared_ptr<LogFile>& log) {
  Game g = newGame(loadOrFail(singlePlayerBoard), 10, env);
  if (log) {
    g.logFile = log;
  }
  std::vector<std::string> seen;
  for (char32_t m : std::u32string_view(U"DNPLDDQ")) {
    fake.advanceMillis(250);
    g = playMove(g, m, env);
    seen.push_back(stateText(Player1, 1, g.state));
  }
  for (const Round& r : g.rounds) {
    seen.push_back(std::to_string(r.roundTime) + boardTextPlayer1(r.roundBoard) +
                   (r.playedMove ? encodeUtf8(*r.playedMove) : "-"));
  }
  return seen;
}

TEST(PlayMove, LogTroublePlaysExactlyLikeAWorkingLog) {
  World working;
  const std::vector<std::string> expected = replay(working.env, working.fake, nullptr);

  World full;
  const std::vector<std::string> onFull = replay(full.env, full.fake, openLogFile("/dev/full"));
  EXPECT_EQ(onFull, expected);

  World fileNamedLogy;
  std::ofstream(fileNamedLogy.tmp / "logy") << "not a directory";
  EXPECT_EQ(replay(fileNamedLogy.env, fileNamedLogy.fake, nullptr), expected);
  EXPECT_EQ(readFile(fileNamedLogy.tmp / "logy"), "not a directory");

  World sameName;  // the first game of the same instant still holds the name
  const Game first = newGame(loadOrFail(singlePlayerBoard), 10, sameName.env);
  const std::string firstLog = sameName.onlyLogText();
  const Game second = newGame(loadOrFail(singlePlayerBoard), 10, sameName.env);
  EXPECT_EQ(second.logFile, nullptr);
  EXPECT_TRUE(isRunning(second));
  EXPECT_EQ(sameName.onlyLogText(), firstLog);
}

TEST(PlayMove, AWriteFailureInTheMiddleKeepsWhatWasWritten) {
  World w;
  Game g = newGame(loadOrFail(singlePlayerBoard), 0, w.env);
  g = playMove(g, U'D', w.env);
  const std::string before = w.onlyLogText();
  const std::shared_ptr<LogFile> log = g.logFile;
  log->close();  // the next write fails
  g = playMove(g, U'N', w.env);
  EXPECT_EQ(g.logFile, nullptr);
  EXPECT_TRUE(isRunning(g));
  g = playMove(g, U'Q', w.env);
  EXPECT_EQ(messageOf(g), "Neznamy pohyb 'Q'");
  EXPECT_EQ(w.onlyLogText(), before);
}

TEST(PlayMove, LongGamesAreDroppedWithoutDeepRecursion) {
  FakeWorld fake;
  const EngineEnv env = fake.env("/dev/null/no-logs");
  Game g = newGame(loadOrFail(withMoves(singlePlayerBoard, "100000")), 0, env);
  for (int i = 0; i < 100'000 && isRunning(g); ++i) {
    g = playMove(g, i % 2 == 0 ? U'D' : U'N', env);
  }
  EXPECT_EQ(messageOf(g), "Konec hry: 5");
  EXPECT_EQ(g.rounds.size(), 100'001u);
  g = Game{};  // dropping 100,000 rounds must not overflow the stack
}

TEST(StoreAndTimeOf, RaiseOnAnEmptyList) {
  EXPECT_THROW((void)store(RoundList{}, U'N'), InternalError);
  EXPECT_THROW((void)timeOf(RoundList{}), InternalError);
  const RoundList one = RoundList{}.push(Round{5, Board{}, std::nullopt});
  // Storing a move yields a new list and leaves the old one as it was, which is why one still has
  // no move below.
  const RoundList stored = store(one, U'N');
  EXPECT_EQ(stored.front().playedMove, U'N');
  EXPECT_EQ(one.front().playedMove, std::nullopt);
  EXPECT_EQ(timeOf(stored), 5);
}

}  // namespace
}  // namespace kelvaro
