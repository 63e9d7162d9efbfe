// Builds big pages (a game's record, the main page) from games played as the input says, changes
// the games, then sends the pages. Every page must put on the wire exactly its Content-Length of
// bytes, the same bytes as its body read before the change, and come in pieces once it is big.
// Pages are big here from a size the input picks, 1 to 32 KiB, so that games of a few hundred
// rounds give them and an input takes milliseconds: the measures and the pieces are the same at
// any size, and the real size's edge has unit tests of its own.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Game/LoadBoard.h"
#include "Server/HTTPConnection.h"
#include "Server/HTTPRequest.h"
#include "Server/HTTPResponse.h"
#include "Server/HTTPServer.h"
#include "Server/Pages.h"
#include "Server/Server.h"

namespace {

using namespace kelvaro;

void check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// A board of many moves with treasures, for one player or two.
Board longBoard(bool twoPlayers) {
  std::string text = "100000\n++..07............12\n";
  for (int row = 2; row < 10; ++row) {
    text += row % 3 == 0 ? "....XX....45........\n" : "....................\n";
  }
  text += twoPlayers ? "..................--\n" : "....................\n";
  const Either<Board> board = loadBoard(text);
  check(std::holds_alternative<Board>(board));
  return std::get<Board>(board);
}

// The input, read a byte at a time and again from its start when it runs out.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t next() { return data_[at_++ % size_]; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Play {
  std::shared_ptr<std::int64_t> micros = std::make_shared<std::int64_t>(1'700'000'000'000'000);
  std::shared_ptr<App> app;
  std::shared_ptr<StopVar> stopVar = std::make_shared<StopVar>();

  explicit Play(const Board& board) {
    EngineEnv env;
    env.clockMicros = [micros = micros] { return *micros; };
    env.utcOffsetSeconds = [](std::int64_t) { return std::int64_t{0}; };
    env.logDirectory = "/dev/null/logy";  // no logs: they cannot be created there
    app = std::make_shared<App>(State{board, OpponentTrivial, 0, GameList{}}, std::move(env), "/dev/null");
  }
  std::optional<Reply> request(const std::string& path, const QueryParams& params = {}) {
    return handleRequest(*app, path, params, stopVar);
  }
  // A move in game `id` as the byte says: one of the four moves mostly, an unknown one that ends
  // the game now and then; the clock goes on by up to 31 ms first.
  void move(std::int64_t id, std::uint8_t byte) {
    *micros += (byte >> 3) * 1000;
    const std::string pohyb(1, byte == 0xFF ? 'x' : "NDLPndlp"[byte & 7]);
    request("tah", {{"id", std::to_string(id)}, {"pohyb", pohyb}});
  }
};

// What `reply` puts on the wire for `version`, which must be as long as its wireLength (and its
// Content-Length, with a status line), and `text` when there is one; it comes in pieces exactly
// when it is at least `bigBytes`.
void checkSent(const Reply& reply, int version, const std::optional<std::string>& text,
               std::size_t bigBytes) {
  MemoryStream stream("");
  sendResponse(stream, version, statusOk, reply.contentType, reply.body);
  const std::string& out = stream.output();
  std::string_view body = out;
  if (version != http09) {
    const std::size_t end = out.find("\r\n\r\n");
    check(end != std::string::npos);
    const std::string key = "\r\nContent-Length: ";
    const std::size_t at = out.find(key);
    check(at != std::string::npos && at < end);
    body.remove_prefix(end + 4);
    check(std::stoul(out.substr(at + key.size())) == body.size());
  }
  check(!text || body == toWire(*text));
  check(reply.body.wireLength() == body.size());
  check(reply.body.whole() == (body.size() < bigBytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) {
    return 0;
  }
  Bytes bytes(data, size);
  const std::uint8_t mode = bytes.next();
  const int version = mode % 3 == 0 ? http09 : mode % 3 == 1 ? http10 : http11;
  // The shape of the games: one player or two; the record of a game of up to 31 rounds, past its
  // index's first chunk, or now and then of 41 to 296, past three more; a main page of up to 11
  // games, or now and then of 96 to 103, past ids of three digits.
  const std::uint8_t shape = bytes.next();
  const std::size_t bigBytes = std::size_t{1024} << shape % 6;
  Play play(longBoard(shape & 4));
  play.request("start");
  const int moves = (shape & 0xE0) == 0xE0 ? 40 + bytes.next() : bytes.next() % 32;
  for (int k = 0; k < moves; ++k) {
    play.move(1, bytes.next());
  }
  const int games = (shape & 0x38) == 0x38 ? 96 + bytes.next() % 8 : bytes.next() % 12;
  for (int k = 0; k < games; ++k) {
    play.request("start");
    if (bytes.next() % 4 == 0) {
      play.move(k + 2, bytes.next());
    }
  }
  const auto record = [&] { return gamePage(play.app->stateLock, {"1"}, bigBytes); };
  const auto main = [&] { return indexPage(play.app->stateLock, "/dev/null", bigBytes); };
  const Reply firstRecord = record();
  const Reply firstMain = main();
  const std::string recordText = firstRecord.body.text();
  const std::string mainText = firstMain.body.text();

  // The games change before the pages are sent: moves, a new game, maybe a reset; later pages
  // read and measure the changed games meanwhile.
  for (int k = bytes.next() % 16; k > 0; --k) {
    play.move(1 + bytes.next() % (games + 1), bytes.next());
  }
  play.request("start");
  if (bytes.next() % 2 == 0) {
    play.request("reset");
    play.request("start");
  }
  const Reply laterRecord = record();
  const Reply laterMain = main();
  checkSent(firstRecord, version, recordText, bigBytes);
  checkSent(firstMain, version, mainText, bigBytes);
  checkSent(laterRecord, version, std::nullopt, bigBytes);
  checkSent(laterMain, version, std::nullopt, bigBytes);
  return 0;
}
