// The engine's UTF-8 codec: encoding characters, and strict decoding and checking of bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvaro {

// Appends the UTF-8 encoding of `c` (U+FFFD for a surrogate or a value above U+10FFFF).
void appendUtf8(std::string& out, char32_t c);
std::string encodeUtf8(char32_t c);
std::string encodeUtf8(std::u32string_view text);
// Decodes the character at `pos` of a UTF-8 text and moves `pos` past it. A byte that does not
// start a valid sequence decodes as U+FFFD and moves `pos` by one. Precondition: pos < size.
char32_t nextCodePoint(std::string_view bytes, std::size_t& pos);
// Decodes UTF-8; each byte that does not start a valid sequence becomes U+FFFD.
std::u32string decodeUtf8(std::string_view bytes);
// Whether `bytes` is valid UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// The number of characters of a UTF-8 text (as decodeUtf8 counts them).
std::size_t countCharacters(std::string_view utf8);

}  // namespace kelvaro
