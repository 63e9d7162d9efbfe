// Request line splitting, target parsing and the percent encodings, without sockets.
#include "Server/HTTPRequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaro {
namespace {

// Runs tables of inputs and expected results through the steps of handling a request line: cutting
// it into words, finding the version, parsing the target with its escapes, and building the shown
// form again. Some tests chain the steps, feeding requestVersion from splitWords and formatTarget
// from parseTarget. Text is compared as UTF-8 bytes, and the replacement below is what ill-formed
// bytes decode to.
const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(SplitWords, SplitsAtEveryUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string_view> words;
  };
  // A literal is cut after a hex escape when the next character is itself a hex digit: "\x0b" "b"
  // is two characters, while "\x0bb" would be read as one escape.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"GET / HTTP/1.1", {"GET", "/", "HTTP/1.1"}},
      {"  GET\t\t/x  ", {"GET", "/x"}},
      {"a\x0b"
       "b\x0c"
       "c\rd",
       {"a", "b", "c", "d"}},
      {"a\xC2\xA0"
       "b",
       {"a", "b"}},  // U+00A0
      {"a\xE1\x9A\x80"
       "b",
       {"a", "b"}},  // U+1680
      {"a\xE1\xA0\x8E"
       "b",
       {"a", "b"}},  // U+180E
      {"a\xE2\x80\x80"
       "b\xE2\x80\x8A"
       "c",
       {"a", "b", "c"}},  // U+2000, U+200A
      {"a\xE2\x80\xAF"
       "b\xE2\x81\x9F"
       "c\xE3\x80\x80"
       "d",
       {"a", "b", "c", "d"}},  // U+202F, U+205F, U+3000
      {"a\xE2\x80\x8B"
       "b",
       {"a\xE2\x80\x8B"
        "b"}},  // U+200B is not white space
      {"\xC3\xA1 \xC3\xA9", {"\xC3\xA1", "\xC3\xA9"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(splitWords(c.text), c.words) << c.text;
  }
}

TEST(RequestVersion, TwoWordsOrThreeWithAKnownVersion) {
  struct Case {
    std::string line;
    // Two words mean HTTP/0.9 and give 9. A third word has to be exactly HTTP/1.0 or HTTP/1.1,
    // capitals included.
    std::optional<int> version;
  };
  const Case cases[] = {
      {"GET /nic", 9},
      {"GET / HTTP/1.0", 10},
      {"GET / HTTP/1.1", 11},
      {"", std::nullopt},
      {"GET", std::nullopt},
      {"GET / HTTP/2", std::nullopt},
      {"GET / http/1.1", std::nullopt},
      {"GET / HTTP/1.1 x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(requestVersion(splitWords(c.line)), c.version) << c.line;
  }
}

// The expected path is decoded and lacks its leading slash, so "/" becomes an empty path and "//x"
// becomes "/x".
RequestTarget hostRelative(std::string path, QueryParams params = {}) {
  return RequestTarget{TargetHostRelative{}, std::move(path), std::move(params)};
}

TEST(ParseTarget, AcceptedTargets) {
  struct Case {
    std::string text;
    RequestTarget target;
  };
  // The port is kept as text without leading zeros: 0081 gives 81, 000 gives 0, and a run of nines
  // too long for a 64-bit integer passes unchanged. Empty pairs and repeated names are kept, so
  // "/?&" gives two empty pairs, though "/?" gives none. A "#" in the path drops the rest of the
  // target, but after "?" it is an ordinary character.
  const Case cases[] = {
      {"/", hostRelative("")},
      {"/tah?id=1&pohyb=P", hostRelative("tah", {{"id", "1"}, {"pohyb", "P"}})},
      {"x://h:0081/tah?id=1", {TargetAbsolute{"x", "h", "81"}, "tah", {{"id", "1"}}}},
      {"x://h", {TargetAbsolute{"x", "h", std::nullopt}, "", {}}},
      {"x://h:000", {TargetAbsolute{"x", "h", "0"}, "", {}}},
      {"http://:8000/a", {TargetAbsolute{"http", "", "8000"}, "a", {}}},
      {"x://h:99999999999999999999999/", {TargetAbsolute{"x", "h", "99999999999999999999999"}, "", {}}},
      {"tah?id=1", {TargetPathRelative{}, "tah", {{"id", "1"}}}},
      {"://h/a", {TargetPathRelative{}, "://h/a", {}}},
      {"a:b/c", {TargetPathRelative{}, "a:b/c", {}}},
      {"//x", hostRelative("/x")},
      {"/?a&&b=", hostRelative("", {{"a", ""}, {"", ""}, {"b", ""}})},
      {"/?", hostRelative("")},
      {"/?&", hostRelative("", {{"", ""}, {"", ""}})},
      {"/x?y#z", hostRelative("x", {{"y#z", ""}})},
      {"/x#y?z", hostRelative("x")},
      {"/a?b=c=d", hostRelative("a", {{"b", "c=d"}})},
      {"/a+b?c=d+e", hostRelative("a+b", {{"c", "d e"}})},
      {"/a?x=1&x=2", hostRelative("a", {{"x", "1"}, {"x", "2"}})},
      {"/%C3%A1", hostRelative("\xC3\xA1")},
      {"/%62ootstrap.min.css?v=3", hostRelative("bootstrap.min.css", {{"v", "3"}})},
      {"/%C3", hostRelative(replacement)},
      {"/%ED%A0%80", hostRelative(replacement)},
      {"/\xC3\xA1", hostRelative(replacement)},  // a raw U+00E1 gives the byte 0xE1
      {"/?%c5%a1=%2b", hostRelative("", {{"\xC5\xA1", "+"}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseTarget(c.text), c.target) << c.text;
  }
}

TEST(ParseTarget, RefusedTargets) {
  for (const std::string text :
       {"x://h?y", "x://h#y", "x://h:/y", "x://h:", "x://h:12a", "x://h:12?q", "x://h_/", "/a%zz", "/a%",
        "/a%4", "/a%\xC3\xA1", "/?a=%", "/?%zz=1", "x://h/%g0", "tah%"}) {
    EXPECT_EQ(parseTarget(text), std::nullopt) << text;
  }
}

TEST(Decode, PercentAndPlusRules) {
  EXPECT_EQ(decodePath("a+b%20c"), "a+b c");
  EXPECT_EQ(decodeQueryValue("a+b%20c"), "a b c");
  EXPECT_EQ(decodeQueryValue("%2B%2b"), "++");
  EXPECT_EQ(decodePath("%"), std::nullopt);
  EXPECT_EQ(decodePath("%a"), std::nullopt);
  EXPECT_EQ(decodePath("%ag"), std::nullopt);
  // A raw character gives the low eight bits of its code point: U+20AC gives 0xAC, a lone
  // continuation byte.
  EXPECT_EQ(decodePath("\xE2\x82\xAC"), replacement);
  EXPECT_EQ(decodePath("\xC3\xA1\xC2\xA1"), replacement);             // 0xE1 0xA1, cut short
  EXPECT_EQ(decodePath("\xC3\xA1\xC2\xA1\xC2\xA1"), "\xE1\xA1\xA1");  // 0xE1 0xA1 0xA1 is U+1861
}

TEST(Decode, BytesReadAsUtf8WithReplacements) {
  struct Case {
    std::string escaped;
    std::string text;
  };
  const std::string r = replacement;
  // One replacement stands for a whole ill-formed sequence: %F0%80%80%80 gives one, while %FE%FF
  // gives two because neither byte can start a sequence. A decoder that puts out one replacement
  // per bad byte would fail here. U+FFFE and U+FFFF are replaced too, although their bytes are
  // well formed.
  const Case cases[] = {
      {"%00%7F", std::string("\0\x7F", 2)},
      {"%80", r},
      {"%BF%41", r + "A"},
      {"%FE%FF", r + r},
      {"%C3%A1%C3", "\xC3\xA1" + r},
      {"%C3A", r + "A"},  // cut short: reading goes on at the byte that cut it
      {"%C3%C3%A1", r + "\xC3\xA1"},
      {"%C0%80", r},        // overlong 2-byte form of U+0000
      {"%E0%80%80", r},     // overlong 3-byte form
      {"%F0%80%80%80", r},  // overlong 4-byte form
      {"%ED%A0%80", r},     // a surrogate
      {"%EF%BF%BE%EF%BF%BF", r + r},
      {"%EF%BF%BD", r},
      {"%F4%8F%BF%BF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"%F4%90%80%80", r},                   // above U+10FFFF
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"%F8%88%80%80%80", r},                // a 5-byte form, one replacement
      {"%F8%80%80%80%80", r},                // an overlong 5-byte form
      {"%FC%84%80%80%80%80", r},             // a 6-byte form
      {"%FC%84%80%80%80", r},                // a 6-byte form cut short at the end
      {"%FB%BF%BF%BF%BFA", r + "A"},
      {"%F0%9F%98A", r + "A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodePath(c.escaped), c.text) << c.escaped;
  }
}

TEST(Encode, PathAndQueryEncodings) {
  EXPECT_EQ(encodePath("a b+c/=&~;:@$_!*'(),.-Zz09"), "a%20b%2bc/=&~;:@$_!*'(),.-Zz09");
  // The slash, "=" and "&" would split a query value when it is parsed again, so they are escaped
  // here but kept in a path.
  EXPECT_EQ(encodeQueryValue("a b+c/=&~;:@$_!*'(),.-Zz09"), "a+b%2bc%2f%3d%26~;:@$_!*'(),.-Zz09");
  EXPECT_EQ(encodePath("\xC3\xA1?#%"), "%c3%a1%3f%23%25");
  EXPECT_EQ(encodeQueryValue("\xE2\x82\xAC\n"), "%e2%82%ac%0a");
}

TEST(FormatTarget, ShownAsIn404Answers) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The shown form is rebuilt from the parsed parts, not copied from the input, so it can differ:
  // %7e comes back as "~", "x=" loses its equals sign, and a bare host gains a slash.
  const Case cases[] = {
      {"x://h:0081/tah?id=1", "x://h:81/tah?id=1"},
      {"x://h", "x://h/"},
      {"/nic", "/nic"},
      {"nic", "nic"},
      {"/a%20b", "/a%20b"},
      {"/%7e", "/~"},
      {"/a?x=%20", "/a?x=+"},
      {"/a?x=&y", "/a?x&y"},
      {"/?", "/"},
      {"/?&", "/?&"},
      {"/x#frag", "/x"},
      {"/%C3%A1?%C3%A1=%2B", "/%c3%a1?%c3%a1=%2b"},
  };
  for (const auto& c : cases) {
    const auto target = parseTarget(c.text);
    // Ends the test when parsing fails, because dereferencing an empty optional below is
    // undefined.
    ASSERT_TRUE(target) << c.text;
    EXPECT_EQ(formatTarget(*target), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace kelvaro
