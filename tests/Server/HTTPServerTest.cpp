// processRequest over an in-memory connection: what each request gets, and what the handler sees.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Game/Failure.h"
#include "Game/Util.h"
#include "Server/HTTPConnection.h"
#include "Server/HTTPServer.h"
#include "assets/Assets.h"

namespace kelvaro {
namespace {

// Feeds raw request bytes to processRequest and checks the whole answer, the calls that reached
// the handler, the number of bytes read and the exceptions that come out. serve does one run with
// a stub handler and blanks the Date value, so that its output can be compared with the text built
// by answer11 and answer10. Exceptions pass straight through serve, so tests that expect one set
// up their own stream, as expectOverLimit does for requests past the limits. Each run has its own
// stream and list of calls, so cases do not affect one another.
struct Call {
  std::string path;
  QueryParams params;
};

// A handler with a page "ok", a page "boom" that throws, and nothing else; it records its calls.
RequestHandler stubHandler(std::vector<Call>& calls) {
  // The handler keeps a reference to the caller's vector, which must outlive it.
  return [&calls](const std::string& path, const QueryParams& params,
                  const std::shared_ptr<StopVar>&) -> std::optional<Reply> {
    // Recorded before the path is looked at, so calls that throw or find nothing are counted as
    // well.
    calls.push_back({path, params});
    if (path == "ok") {
      return textResponse("ahoj \xC4\x8D");
    }
    if (path == "boom") {
      throw std::runtime_error("boom");
    }
    return std::nullopt;
  };
}

// The answer with its Date value blanked, which changes with the clock.
std::string withoutDate(const std::string& wire) {
  // The pattern demands the exact Date form. A value of any other shape is left in place and makes
  // the comparison fail.
  return std::regex_replace(
      wire, std::regex("Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"),
      "Date: *\r\n");
}

// Converts newlines on its own instead of calling appendWire or toWire, so a mistake in those
// cannot slip into the expected text as well.
std::string onWire(std::string_view text) {
  std::string wire;
  for (const char c : text) {
    wire += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return wire;
}

std::string answer11(std::string_view status, std::string_view type, std::string_view body) {
  // Converted first, because Content-Length counts wire bytes: "ahoj \xC4\x8D\n" is 8 bytes in
  // memory and 9 here.
  const std::string wireBody = onWire(body);
  return "HTTP/1.1 " + std::string(status) +
         "\r\nDate: *\r\nServer: Kelvaro server\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(wireBody.size()) +
         "\r\nPragma: no-cache\r\nAccess-Control-Allow-Origin: *\r\n"
         "Cache-Control: no-cache, max-age=0, must-revalidate\r\nConnection: close\r\n\r\n" +
         wireBody;
}

std::string answer10(std::string_view status, std::string_view type, std::string_view body) {
  std::string full = answer11(status, type, body);
  // Has to match the text in answer11 exactly. If only one of them changes, find returns npos and
  // replace throws std::out_of_range.
  const std::string extra = "Cache-Control: no-cache, max-age=0, must-revalidate\r\nConnection: close\r\n";
  full.replace(full.find(extra), extra.size(), "");
  full.replace(0, 8, "HTTP/1.0");
  return full;
}

struct Served {
  std::string output;  // with the Date value blanked
  std::vector<Call> calls;
  std::size_t consumed;
};

// The chunk is how many bytes arrive at a time. Tests that check consumed pass 1, so that the
// count shows where reading stopped and not where a chunk ended.
Served serve(std::string input, const RequestLimits& limits = {}, std::size_t chunk = 4096) {
  Served served;
  MemoryStream stream(std::move(input), chunk);
  processRequest(stream, std::make_shared<StopVar>(), stubHandler(served.calls), limits);
  served.output = withoutDate(stream.output());
  served.consumed = stream.consumed();
  return served;
}

// A request past `limits`: answered 400 showing `shown` (the request line, cut at the bound when
// it is the line that is too long), failed with RequestLimitError, and kept from the handler.
void expectOverLimit(const std::string& input, const std::string& shown, const RequestLimits& limits) {
  MemoryStream stream(input);
  std::vector<Call> calls;
  EXPECT_THROW(processRequest(stream, std::make_shared<StopVar>(), stubHandler(calls), limits),
               RequestLimitError)
      << input;
  // The output is examined after the throw because the 400 answer has to be written before the
  // error leaves processRequest. It has the HTTP/1.1 form whatever version the request names.
  EXPECT_EQ(withoutDate(stream.output()),
            answer11("400 Bad Request", "text/plain; charset=utf-8", "Bad request " + shown + ".\n"))
      << input;
  EXPECT_TRUE(calls.empty()) << input;
}

TEST(ProcessRequest, Answers) {
  const std::string text = "text/plain; charset=utf-8";
  struct Case {
    std::string input;
    std::string output;
  };
  // The cases fix the order of the checks. The words and version come first, then the target, then
  // the method, so "POST /%zz" gets 400 and not 501. Only after that can a missing document give
  // 404. A 400 answer has the HTTP/1.1 form even for a 1.0 or 0.9 line, while 501 and 404 follow
  // the version of the request. Input with no bytes gets no answer, but an empty line gets 400.
  const Case cases[] = {
      {"", ""},
      {"GET /ok HTTP/1.1\r\nHost: x\r\n\r\n", answer11("200 OK", text, "ahoj \xC4\x8D\n")},
      {"GET /ok HTTP/1.0\n\n", answer10("200 OK", text, "ahoj \xC4\x8D\n")},
      {"GET /ok\r\n", "ahoj \xC4\x8D\r\n"},
      {"GET /nic\r\nHost: x\r\n\r\n", "Document /nic not found.\r\n"},
      {"GET /nic HTTP/1.1\r\n\r\n", answer11("404 Not Found", text, "Document /nic not found.\n")},
      {"GET x://h:0081/tah?id=1 HTTP/1.0\r\n\r\n",
       answer10("404 Not Found", text, "Document x://h:81/tah?id=1 not found.\n")},
      {"GET /a%20b?x=%20&y HTTP/1.1\r\n\r\n",
       answer11("404 Not Found", text, "Document /a%20b?x=+&y not found.\n")},
      {"GET /%7e HTTP/1.1\r\n\r\n", answer11("404 Not Found", text, "Document /~ not found.\n")},
      {"GET /a%zz HTTP/1.1\r\n\r\n", answer11("400 Bad Request", text, "Bad request GET /a%zz HTTP/1.1.\n")},
      {"GET /a% HTTP/1.0\r\n\r\n", answer11("400 Bad Request", text, "Bad request GET /a% HTTP/1.0.\n")},
      {"GET x://h?y\r\n", answer11("400 Bad Request", text, "Bad request GET x://h?y.\n")},
      {"\r\n", answer11("400 Bad Request", text, "Bad request .\n")},
      {"   \r\n", answer11("400 Bad Request", text, "Bad request    .\n")},
      {"GET / HTTP/2\r\n\r\n", answer11("400 Bad Request", text, "Bad request GET / HTTP/2.\n")},
      {"GET / http/1.1\r\n\r\n", answer11("400 Bad Request", text, "Bad request GET / http/1.1.\n")},
      {"GET / HTTP/1.1 x\r\n\r\n", answer11("400 Bad Request", text, "Bad request GET / HTTP/1.1 x.\n")},
      {"GET\r\n", answer11("400 Bad Request", text, "Bad request GET.\n")},
      {"get / HTTP/1.1\r\n\r\n", answer11("501 Not Implemented", text, "Method get not implemented.\n")},
      {"POST / HTTP/1.0\r\n\r\n", answer10("501 Not Implemented", text, "Method POST not implemented.\n")},
      {"DELETE /x\r\n", "Method DELETE not implemented.\r\n"},
      {"POST /%zz HTTP/1.1\r\n\r\n", answer11("400 Bad Request", text, "Bad request POST /%zz HTTP/1.1.\n")},
      {"GET /ok HTTP/1.1\r\nHost: x\r\n",
       answer11("200 OK", text, "ahoj \xC4\x8D\n")},                      // input ends in the headers
      {"GET /ok HTTP/1.1", answer11("200 OK", text, "ahoj \xC4\x8D\n")},  // no line end at all
      {"GET\t/ok\xC2\xA0HTTP/1.1\r\n\r\n", answer11("200 OK", text, "ahoj \xC4\x8D\n")},  // Unicode blanks
      {"GET /ok HTTP/1.1\r\n \r\n\r\r\nno colon\r\n\r\n", answer11("200 OK", text, "ahoj \xC4\x8D\n")},
      {"GET /ok HTTP/1.1\r\r\n\r\n", answer11("200 OK", text, "ahoj \xC4\x8D\n")},  // "\r" is white space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve(c.input).output, c.output) << c.input;
    // The same request arriving one byte at a time gets the same answer.
    EXPECT_EQ(serve(c.input, {}, 1).output, c.output) << c.input;
  }
}

TEST(ProcessRequest, TellsWhetherTheRequestWasReadToItsEnd) {
  struct Case {
    std::string input;
    // True when the headers were read through or the input ended, whether or not a document was
    // found. False when the answer went out after the request line alone.
    bool read;
  };
  const Case cases[] = {
      {"", true},
      {"GET /ok HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {"GET /nic HTTP/1.0\r\nHost: x", true},  // the input ended
      {"GET /jquery.min.js HTTP/1.1\r\n\r\n", true},
      {"GET /nic\r\n", false},  // HTTP/0.9: whatever follows is not read
      {"PUT / HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/2\r\n\r\n", false},
  };
  for (const auto& c : cases) {
    std::vector<Call> calls;
    MemoryStream stream(c.input);
    EXPECT_EQ(processRequest(stream, std::make_shared<StopVar>(), stubHandler(calls)), c.read) << c.input;
  }
}

TEST(ProcessRequest, HandlerGetsPathAndParams) {
  const auto served = serve("GET /tah?id=1&pohyb=P HTTP/1.1\r\n\r\n");
  ASSERT_EQ(served.calls.size(), 1u);
  EXPECT_EQ(served.calls[0].path, "tah");
  EXPECT_EQ(served.calls[0].params, (QueryParams{{"id", "1"}, {"pohyb", "P"}}));

  // The root is passed on as an empty path, so the handler must deal with that value itself.
  const auto root = serve("GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(root.calls.size(), 1u);
  EXPECT_EQ(root.calls[0].path, "");
  EXPECT_TRUE(root.calls[0].params.empty());
}

TEST(ProcessRequest, RefusalsDoNotReachTheHandler) {
  for (const std::string input :
       {"get / HTTP/1.1\r\n\r\n", "GET /a%zz HTTP/1.1\r\n\r\n", "\r\n", "GET\r\n"}) {
    EXPECT_TRUE(serve(input).calls.empty()) << input;
  }
}

TEST(ProcessRequest, NotImplementedReadsNoHeaders) {
  const std::string requestLine = "PUT / HTTP/1.1\r\n";
  const auto served = serve(requestLine + "Host: x\r\n\r\nbody", {}, 1);
  // Reading stops after the 16 bytes of the request line, leaving headers and body untouched.
  EXPECT_EQ(served.consumed, requestLine.size());
}

TEST(ProcessRequest, Http09ReadsNoHeadersAndNothingAfterTheHeaders) {
  // Ten bytes are "GET /nic" and its line end. The Host line stays unread because HTTP/0.9 has no
  // headers.
  EXPECT_EQ(serve("GET /nic\r\nHost: x\r\n\r\n", {}, 1).consumed, 10u);
  const std::string head = "GET /nic HTTP/1.1\r\nHost: x\r\n\r\n";
  // The byte 0xFF is not valid UTF-8 and would fail the read if processRequest went past the empty
  // line.
  EXPECT_EQ(serve(head + "\xFF body", {}, 1).consumed, head.size());
}

TEST(ProcessRequest, FrontEndFilesBeforeTheHandler) {
  struct Case {
    std::string target;
    std::string_view type;
    std::string_view text;
  };
  // File names are matched against the decoded path, with query and host ignored: %62 is "b", so
  // the second target names the same file as the first.
  const Case cases[] = {
      {"/bootstrap.min.css?v=3", "text/css", themeStylesheet},
      {"/%62ootstrap.min.css", "text/css", themeStylesheet},
      {"/bootstrap.min.js", "text/javascript", bootstrapScript},
      {"x://h/jquery.min.js", "text/javascript", jqueryScript},
  };
  for (const auto& c : cases) {
    const auto served = serve("GET " + c.target + " HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(served.calls.empty()) << c.target;
    // Files get the same added newline as other replies, and it counts in Content-Length.
    EXPECT_EQ(served.output, answer11("200 OK", c.type, std::string(c.text) + "\n")) << c.target;
  }
  EXPECT_EQ(serve("GET /jquery.min.js?\r\n").output, onWire(std::string(jqueryScript) + "\n"));
}

TEST(ProcessRequest, InvalidUtf8FailsTheReadWithoutAnAnswer) {
  // Raw bytes are held to a stricter rule than escaped ones. The target /%ED%A0%80 is accepted
  // with a replacement character, but the same three bytes sent raw end the request with IOError.
  // This holds for header lines too, as the cut-off character after Host shows.
  for (const std::string input :
       {"GET /\xFF HTTP/1.1\r\n\r\n", "GET / HTTP/1.1\r\nHost: \xC3\r\n\r\n",
        "GET /\xED\xA0\x80 HTTP/1.1\r\n\r\n", "GET /\xC0\xAF HTTP/1.1\r\n\r\n", "\xF8\x88\x80\x80\x80\r\n"}) {
    std::vector<Call> calls;
    MemoryStream stream(input);
    EXPECT_THROW(processRequest(stream, std::make_shared<StopVar>(), stubHandler(calls)), IOError) << input;
    EXPECT_EQ(stream.output(), "") << input;
    EXPECT_TRUE(calls.empty());
  }
}

TEST(ProcessRequest, HandlerFailurePassesOnWithoutAnAnswer) {
  std::vector<Call> calls;
  MemoryStream stream("GET /boom HTTP/1.1\r\n\r\n");
  EXPECT_THROW(processRequest(stream, std::make_shared<StopVar>(), stubHandler(calls)), std::runtime_error);
  // No part of an answer, not even the status line, may be written before the handler has
  // returned.
  EXPECT_EQ(stream.output(), "");
}

TEST(ProcessRequest, StopVarReachesTheHandler) {
  const auto stopVar = std::make_shared<StopVar>();
  MemoryStream stream("GET /konec HTTP/1.1\r\n\r\n");
  processRequest(stream, stopVar,
                 [](const std::string&, const QueryParams&,
                    const std::shared_ptr<StopVar>& stop) -> std::optional<Reply> {
                   signalStop(*stop);
                   return textResponse("Sbohem");
                 });
  // The take runs aside, so that a handler given another box fails the test instead of hanging it.
  std::future<void> taken = std::async(std::launch::async, [&stopVar] { stopVar->take(); });
  // A future from std::async waits for its thread when destroyed, so returning through FAIL
  // without the put below would hang on a take that never ends.
  if (taken.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    stopVar->put(Unit{});  // lets the waiting take end
    FAIL() << "the handler's stop signal did not reach the box processRequest was given";
  }
}

TEST(ProcessRequest, TooLongRequestLineGetsBadRequestCutAtTheBound) {
  // The 16 bounds the bytes of one line without its line end, and the 64 bounds the header lines
  // together.
  const RequestLimits limits{std::chrono::milliseconds(1000), 16, 64};
  struct Case {
    std::string line;
    std::string shown;
  };
  // In the second case "GET /0123456789" takes 15 bytes and the next character two, so the cut at
  // 16 would fall inside it. In the third, the loop below adds "\r\n\r\n", and the case's own "\r"
  // then belongs to the line as its 17th byte.
  const Case cases[] = {
      {"GET /0123456789abcdef HTTP/1.1", "GET /0123456789a"},
      {"GET /0123456789\xC4\x8D"
       "cdef HTTP/1.1",
       "GET /0123456789"},                         // a character cut in two is left out
      {"GET /0123456789a\r", "GET /0123456789a"},  // seventeen bytes and no line end
  };
  for (const auto& c : cases) {
    expectOverLimit(c.line + "\r\n\r\n", c.shown, limits);
  }
  // Exactly at the bound is still fine, whatever the line end.
  EXPECT_EQ(serve("GET /ok HTTP/1.0"
                  "\r\n\r\n",
                  limits)
                .calls.size(),
            1u);
  EXPECT_EQ(serve("GET /ok HTTP/1.0"
                  "\n\n",
                  limits)
                .calls.size(),
            1u);
  EXPECT_EQ(serve("GET /ok HTTP/1.0", limits).calls.size(), 1u);
}

TEST(ProcessRequest, OverLimitHeadersGetBadRequestShowingTheRequestLine) {
  const RequestLimits limits{std::chrono::milliseconds(1000), 16, 64};
  std::string overBlock = "GET /ok HTTP/1.1\r\n";
  for (int i = 0; i < 6; ++i) {
    overBlock += "X-Header: 1234\r\n";  // 16 bytes each, 96 in all
  }
  struct Case {
    std::string input;
    std::string shown;
  };
  // X-Long breaks the line bound with its 18 bytes. The lines of overBlock have 14 bytes each and
  // pass that bound, so there it is their sum that is too big. substr(18) drops the first request
  // line with its line end, which puts the same headers after an HTTP/1.0 one.
  const Case cases[] = {
      {"GET /ok HTTP/1.1\r\nX-Long: 0123456789\r\n\r\n", "GET /ok HTTP/1.1"},  // a header line
      {overBlock + "\r\n", "GET /ok HTTP/1.1"},                                // the header lines
      {"GET /?b HTTP/1.0\r\n" + overBlock.substr(18) + "\r\n", "GET /?b HTTP/1.0"},
  };
  for (const auto& c : cases) {
    expectOverLimit(c.input, c.shown, limits);
  }
  std::string input = "GET /ok HTTP/1.1\r\n";
  for (int i = 0; i < 4; ++i) {
    input += "X-Header: 1234\r\n";  // 64 bytes: just within the bound
  }
  // The closing empty line does not count towards the 64 bytes, otherwise this request would be
  // over the bound.
  EXPECT_EQ(serve(input + "\r\n", limits).calls.size(), 1u);
}

}  // namespace
}  // namespace kelvaro
