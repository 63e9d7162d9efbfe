// The UTF-8 codec: strict decoding with its replacement of broken bytes, encoding and checking.
#include "Game/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kelvaro {
namespace {

TEST(Utf8, DecodesValidTextAndReplacesBrokenBytes) {
  EXPECT_EQ(decodeUtf8("a\u00e9\u20ac\U0001F600"), U"a\u00e9\u20ac\U0001F600");
  const struct {
    std::string_view bytes;
    std::u32string_view chars;
  } broken[] = {
      {"\xff", U"\ufffd"},
      {"\xc3", U"\ufffd"},                                // cut off at the end
      {"\xc3(", U"\ufffd("},                              // continuation missing
      {"\xc0\xaf", U"\ufffd\ufffd"},                      // overlong
      {"\xe0\x80\xaf", U"\ufffd\ufffd\ufffd"},            // overlong
      {"\xed\xa0\x80", U"\ufffd\ufffd\ufffd"},            // surrogate
      {"\xf4\x90\x80\x80", U"\ufffd\ufffd\ufffd\ufffd"},  // above U+10FFFF
      {"\xe2\x82\n", U"\ufffd\ufffd\n"},
  };
  for (const auto& c : broken) {
    EXPECT_EQ(decodeUtf8(c.bytes), c.chars) << c.bytes;
    EXPECT_FALSE(isValidUtf8(c.bytes));
    EXPECT_EQ(countCharacters(c.bytes), c.chars.size());
  }
  EXPECT_TRUE(isValidUtf8("Na herní ploše \ufffd"));
  EXPECT_EQ(countCharacters("příliš"), 6u);
}

TEST(Utf8, EncodesAndRoundTrips) {
  EXPECT_EQ(encodeUtf8(U'\u00e9'), "\u00e9");
  EXPECT_EQ(encodeUtf8(U'\U0010FFFF'), "\U0010FFFF");
  EXPECT_EQ(encodeUtf8(static_cast<char32_t>(0xD800)), "\ufffd");
  EXPECT_EQ(encodeUtf8(static_cast<char32_t>(0x110000)), "\ufffd");
  const std::string text = "Zbývá 5 tahů □■○●";
  EXPECT_EQ(encodeUtf8(decodeUtf8(text)), text);
}

}  // namespace
}  // namespace kelvaro
