// Header lines, the Date form, byte counts and the wire form of answers, without sockets.
#include "Server/HTTPResponse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Server/HTTPRequest.h"
#include "Server/HTTPServer.h"

namespace kelvaro {
namespace {

// Checks the parts of an answer one by one, then whole answers written to a MemoryStream. Texts
// and header lines are built with bare newlines and gain their carriage returns on the way out, so
// the announced length has to count converted bytes, and several tests compare the two. The exact
// header tests pass in a fixed time, while the tests of whole answers look at the Date line no
// further than its name. splitAnswer separates headers from body and uses splitLines, which adds
// no empty line for a separator at the very end.
std::vector<std::string> splitLines(std::string_view text, std::string_view end) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t at = text.find(end);
    lines.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) {
      break;
    }
    text.remove_prefix(at + end.size());
  }
  return lines;
}

TEST(ContentLength, CountsBytesOnTheWire) {
  struct Case {
    std::string body;
    std::size_t length;
  };
  // A newline counts as two bytes, even after a "\r", and other characters count as their UTF-8
  // bytes. The second case has 31 characters before its newline, hence 33.
  const Case cases[] = {
      {"", 0},
      {"Chyba: Nebyl zadan zadny pohyb.\n", 33},
      {"Hra st\xC3\xA1le prob\xC3\xADh\xC3\xA1\n", 22},
      {"\xE2\x82\xAC", 3},      // U+20AC
      {"\xF0\x9F\x98\x80", 4},  // U+1F600
      {"a\rb", 3},
      {"\r\n", 3},
      {"\n\n", 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contentLength(c.body), c.length) << c.body;
    std::string wire;
    appendWire(wire, c.body);
    EXPECT_EQ(wire.size(), c.length) << c.body;
  }
}

TEST(AppendWire, EveryNewlineBecomesCrLf) {
  std::string wire;
  // A newline that already follows a "\r" still gets its own, so text must be converted only once:
  // a second pass would double the carriage returns.
  appendWire(wire, "a\nb\r\nc\rd\n\n");
  EXPECT_EQ(wire, "a\r\nb\r\r\nc\rd\r\n\r\n");
}

TEST(HttpDate, FixedEnglishFormInUtc) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(httpDate(1798761599), "Thu, 31 Dec 2026 23:59:59 GMT");
  EXPECT_EQ(httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
}

TEST(HeaderLines, LinesInOrderPerVersion) {
  const std::string body = "Hra st\xC3\xA1le prob\xC3\xADh\xC3\xA1\n";
  EXPECT_EQ(headerLines(http09, statusOk, textContentType, contentLength(body), 784111777), "");
  // The length is 22 although the body holds 21 bytes in memory, because its newline will take two
  // bytes on the wire.
  EXPECT_EQ(headerLines(http10, statusOk, textContentType, contentLength(body), 784111777),
            "HTTP/1.0 200 OK\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\n"
            "Server: Kelvaro server\n"
            "Content-Type: text/plain; charset=utf-8\n"
            "Content-Length: 22\n"
            "Pragma: no-cache\n"
            "Access-Control-Allow-Origin: *\n"
            "\n");
  EXPECT_EQ(headerLines(http11, statusNotFound, htmlContentType, contentLength("x\n"), 784111777),
            "HTTP/1.1 404 Not Found\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\n"
            "Server: Kelvaro server\n"
            "Content-Type: text/html; charset=utf-8\n"
            "Content-Length: 3\n"
            "Pragma: no-cache\n"
            "Access-Control-Allow-Origin: *\n"
            "Cache-Control: no-cache, max-age=0, must-revalidate\n"
            "Connection: close\n"
            "\n");
}

// An answer as it went on the wire: its lines before the empty line, and the body bytes.
struct WireAnswer {
  std::vector<std::string> headers;
  std::string body;
};

// Cuts at the first empty line, so empty lines inside the body stay there. EXPECT_NE is used
// because the ASSERT macros work only in functions that return void.
WireAnswer splitAnswer(const std::string& wire) {
  const std::size_t end = wire.find("\r\n\r\n");
  EXPECT_NE(end, std::string::npos) << wire;
  return {splitLines(wire.substr(0, end), "\r\n"), wire.substr(end + 4)};
}

TEST(SendResponse, HeadersAndBodyWithCrLfAndTheirByteCount) {
  for (const int version : {http10, http11}) {
    MemoryStream stream("");
    sendResponse(stream, version, statusOk, textContentType, "a\nb\xC3\xA1\n\n");
    const auto answer = splitAnswer(stream.output());
    // HTTP/1.1 adds Cache-Control and Connection to the seven lines of HTTP/1.0. A wrong count
    // ends the test here, before the fixed indexes below could run past the end.
    ASSERT_EQ(answer.headers.size(), version == http11 ? 9u : 7u);
    EXPECT_EQ(answer.headers[0], version == http11 ? "HTTP/1.1 200 OK" : "HTTP/1.0 200 OK");
    EXPECT_EQ(answer.headers[1].substr(0, 6), "Date: ");
    EXPECT_EQ(answer.headers[4], "Content-Length: " + std::to_string(answer.body.size()));
    EXPECT_EQ(answer.body, "a\r\nb\xC3\xA1\r\n\r\n");
  }
}

TEST(SendResponse, BigBodiesGoOutExactlyAsTheirWireForm) {
  // Bodies far past one conversion batch, with line ends on and around every batch edge, long
  // lines, runs of empty lines and multi-byte characters.
  std::string edges;
  // Newlines fall at 0 and at four multiples of each divisor, such as 131,070, 131,072 and
  // 131,074. That makes 13 in all, so the wire form has 300,013 bytes.
  for (std::size_t i = 0; i < 300'000; ++i) {
    edges += (i % 65'535 == 0 || i % 65'536 == 0 || i % 65'537 == 0) ? '\n' : 'a';
  }
  std::string mixed;
  for (int i = 0; i < 40'000; ++i) {
    // Three pieces repeat, 17 bytes in memory and 19 on the wire, so batch edges can fall inside a
    // character or between "\r" and "\n".
    mixed += i % 3 == 0 ? "\n" : i % 3 == 1 ? "ř\r\n" : "<td>123</td>";
  }
  const std::string bodies[] = {edges, std::string(200'000, '\n'), std::string(150'000, 'x'), mixed};
  for (const auto& body : bodies) {
    const std::string wire = toWire(body);
    MemoryStream plain("");
    sendResponse(plain, http11, statusOk, htmlContentType, body);
    const auto answer = splitAnswer(plain.output());
    // Compared inside EXPECT_TRUE so that a failure prints the body size instead of hundreds of
    // thousands of bytes.
    EXPECT_TRUE(answer.body == wire) << body.size();
    EXPECT_EQ(answer.headers[4], "Content-Length: " + std::to_string(wire.size()));
    MemoryStream old("");
    sendResponse(old, http09, statusOk, htmlContentType, body);
    EXPECT_TRUE(old.output() == wire) << body.size();
  }
}

std::string joined(const std::vector<std::string>& texts) {
  std::string whole;
  for (const auto& text : texts) {
    whole += text;
  }
  return whole;
}

// Writes the given texts as the pieces of a body.
PieceWriter piecesOf(std::vector<std::string> texts) {
  return [texts = std::move(texts)](std::string& out, std::size_t k) { out += texts[k]; };
}

// A body in pieces of the given texts.
Body inPieces(const std::vector<std::string>& texts) {
  return Body::inPieces(contentLength(joined(texts)), texts.size(), piecesOf(texts));
}

// An answer without its Date line, which depends on the second it was sent in.
std::string withoutDate(const std::string& wire) {
  const std::size_t date = wire.find("\r\nDate: ");
  return date == std::string::npos ? wire : wire.substr(0, date) + wire.substr(wire.find("\r\n", date + 2));
}

// A stream that keeps what is written and the size of the largest write.
class RecordingStream final : public ConnectionStream {
 public:
  std::size_t read(char*, std::size_t) override { return 0; }
  using ConnectionStream::write;
  void write(std::span<const std::string_view> pieces) override {
    std::size_t size = 0;
    for (const auto piece : pieces) {
      output += piece;
      size += piece.size();
    }
    largestWrite = std::max(largestWrite, size);
  }
  std::string output;
  std::size_t largestWrite = 0;
};

// Slices of about `sliceBytes` each, `totalBytes` in all, with line ends on and next to the slice
// edges, multi-byte characters and empty slices among them.
std::vector<std::string> sliceTexts(std::size_t totalBytes, std::size_t sliceBytes) {
  std::vector<std::string> texts;
  std::size_t total = 0;
  for (std::size_t k = 0; total < totalBytes; ++k) {
    std::string text;
    if (k % 7 == 3) {
      texts.push_back(text);
      continue;
    }
    text += k % 2 == 0 ? "\n" : "ř";
    while (text.size() + 2 < sliceBytes) {
      text += text.size() % 61 == 0 ? "\n" : "<td>";
    }
    text += k % 3 == 0 ? "\n" : "x";
    total += text.size();
    texts.push_back(std::move(text));
  }
  return texts;
}

TEST(MeasuredBody, WholeBelowTheBigAnswerSizeAndInPiecesFromIt) {
  struct Case {
    std::vector<std::string> texts;
    bool inPieces;
  } cases[] = {
      {{}, false},
      {{"<p>", "", "\n</p>\n"}, false},
      {{std::string(bigAnswerBytes - 3, 'a'), "\n"}, false},
      {{std::string(bigAnswerBytes - 2, 'a'), "\n"}, true},
      {{std::string(bigAnswerBytes / 2, 'a'), std::string(bigAnswerBytes / 4, '\n')}, true},
      {sliceTexts(5 * bigAnswerBytes, 900), true},
  };
  for (const Case& c : cases) {
    const std::string whole = joined(c.texts);
    const Body body = measuredBody(contentLength(whole), c.texts.size(), piecesOf(c.texts));
    EXPECT_EQ(body.whole(), !c.inPieces) << whole.size();
    EXPECT_EQ(body.wireLength(), contentLength(whole)) << whole.size();
    EXPECT_TRUE(body.text() == whole) << whole.size();
  }
  // A smaller size for big answers, as tests give it.
  EXPECT_FALSE(measuredBody(100, 1, piecesOf({std::string(100, 'a')}), 100).whole());
  EXPECT_TRUE(measuredBody(99, 1, piecesOf({std::string(99, 'a')}), 100).whole());
}

TEST(SendResponse, PiecesGiveTheBytesOfTheWholeBodyABatchAtATime) {
  const std::vector<std::string> bodies[] = {
      {},
      {"\n"},
      {"", "a\n", "", "\nb\xC3\xA1\n"},
      sliceTexts(100'000, 1),
      sliceTexts(3 * bigAnswerBytes, 700),
      sliceTexts(3 * bigAnswerBytes, 40'000),
      {std::string(answerBatchBytes - 1, 'a') + "\n\n" + std::string(3 * answerBatchBytes, '\n')},
  };
  for (const auto& texts : bodies) {
    const std::string whole = joined(texts);
    for (const int version : {http09, http10, http11}) {
      MemoryStream plain("");
      sendResponse(plain, version, statusOk, htmlContentType, whole);
      if (version == http09) {
        EXPECT_TRUE(plain.output() == toWire(whole)) << whole.size();
      } else {
        const auto answer = splitAnswer(plain.output());
        EXPECT_EQ(answer.headers[4], "Content-Length: " + std::to_string(contentLength(whole)));
        EXPECT_TRUE(answer.body == toWire(whole)) << whole.size();
      }
      for (const Body& body : {Body(whole), inPieces(texts)}) {
        RecordingStream sent;
        sendResponse(sent, version, statusOk, htmlContentType, body);
        EXPECT_TRUE(withoutDate(sent.output) == withoutDate(plain.output()))
            << whole.size() << " bytes, version " << version << ", whole " << body.whole();
        // A write carries at most a batch of the body, and the first also the header lines.
        EXPECT_LE(sent.largestWrite, answerBatchBytes + 400) << whole.size();
      }
    }
  }
}

TEST(SendResponse, BodiesThatMissTheirLengthFailWithoutSendingItAll) {
  struct Case {
    std::size_t length;
    std::size_t written;
  } cases[] = {
      {40'000, 30'000},
      {40'000, 39'999},
      {40'000, 40'001},
      {40'000, 100'000},
      // Lengths that end on a batch edge: a body that writes more fills the batches up to them.
      {answerBatchBytes, answerBatchBytes + 1},
      {2 * answerBatchBytes, 2 * answerBatchBytes + 1},
      {2 * answerBatchBytes, 2 * answerBatchBytes - 1},
  };
  for (const Case& c : cases) {
    const PieceWriter write = [written = c.written](std::string& out, std::size_t k) {
      out += std::string(k == 0 ? written / 2 : written - written / 2, 'a');
    };
    // In pieces, and whole with the same wrong measure.
    for (const Body& body : {Body::inPieces(c.length, 2, write), measuredBody(c.length, 2, write)}) {
      for (const int version : {http09, http10, http11}) {
        MemoryStream stream("");
        EXPECT_THROW(sendResponse(stream, version, statusOk, htmlContentType, body), BodyLengthError)
            << c.written << " for " << c.length << ", version " << version;
        std::string sent = stream.output();
        if (version != http09 && !sent.empty()) {
          const auto answer = splitAnswer(sent);
          EXPECT_EQ(answer.headers[4], "Content-Length: " + std::to_string(c.length));
          sent = answer.body;
        }
        // Never as many bytes as the length promises when the body writes more.
        EXPECT_LE(sent.size(), c.written > c.length ? c.length - 1 : c.written)
            << c.written << " for " << c.length << ", version " << version << ", whole " << body.whole();
      }
    }
  }
}

TEST(SendResponse, Http09GetsTheBodyAlone) {
  MemoryStream stream("");
  sendResponse(stream, http09, statusNotFound, textContentType, "Document /nic not found.\n");
  EXPECT_EQ(stream.output(), "Document /nic not found.\r\n");
}

TEST(BadRequest, AlwaysTheHttp11Form) {
  MemoryStream stream("");
  // badRequest is given the line but no version, so even a line that names HTTP/1.0 gets the 1.1
  // status line and headers.
  badRequest(stream, "GET /a%zz HTTP/1.0");
  const auto answer = splitAnswer(stream.output());
  ASSERT_EQ(answer.headers.size(), 9u);
  EXPECT_EQ(answer.headers[0], "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(answer.headers[3], "Content-Type: text/plain; charset=utf-8");
  EXPECT_EQ(answer.headers[7], "Cache-Control: no-cache, max-age=0, must-revalidate");
  EXPECT_EQ(answer.headers[8], "Connection: close");
  EXPECT_EQ(answer.body, "Bad request GET /a%zz HTTP/1.0.\r\n");
  EXPECT_EQ(answer.headers[4], "Content-Length: " + std::to_string(answer.body.size()));
}

TEST(Replies, BuildersAddTheNewline) {
  EXPECT_EQ(textResponse("Chyba: Timeout je ve spatnem formatu."),
            (Reply{"text/plain; charset=utf-8", "Chyba: Timeout je ve spatnem formatu.\n"}));
  EXPECT_EQ(htmlResponse("<p>"), (Reply{"text/html; charset=utf-8", "<p>\n"}));
  EXPECT_EQ(typedResponse("text/css", ""), (Reply{"text/css", "\n"}));
}

}  // namespace
}  // namespace kelvaro
