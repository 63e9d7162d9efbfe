// The engine's UTF-8 codec: encoding characters, and strict decoding and checking of bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvaro {

// Decoding is strict: a sequence is taken only in its shortest form of one to four bytes, with a
// value up to U+10FFFF that is not a surrogate (U+FFFE and U+FFFF are taken), and every byte that
// does not start such a sequence stands for one U+FFFD on its own: a surrogate's three bytes give
// three. The HTTP layer reads percent-decoded request bytes by other, lenient rules
// (decodeLenientUtf8 in Server/HTTPRequest.cpp): it reads any lead byte from C0 to FD as the start
// of a sequence, the old 5- and 6-byte forms included, gives one U+FFFD for each whole sequence
// that is cut short or carries a value not allowed, and refuses U+FFFE and U+FFFF as well.

// Appends the UTF-8 encoding of `c` (U+FFFD for a surrogate or a value above U+10FFFF).
void appendUtf8(std::string& out, char32_t c);
// The UTF-8 encoding of one character, or of a whole text, as appendUtf8 writes it.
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
