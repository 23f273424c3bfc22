// Text codecs: Windows-1252 (the ANSI code page), UTF-8, UTF-16 and wide
// text, one code point at a time and for whole strings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// A code point that UTF-8 and UTF-16 can carry: at most 0x10FFFF, no surrogate.
constexpr bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Windows-1252. The five unassigned bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) map
// to the C1 control of the same value, as Windows maps them.
char32_t cp1252_decode(unsigned char byte);
// The byte of a code point, or -1 when Windows-1252 has none.
int cp1252_encode(char32_t c);

// Decodes the UTF-8 sequence at text[i] and moves i past it. False for a
// malformed sequence (cut short, overlong, a surrogate, above 0x10FFFF); i then
// moves past its first byte alone.
bool utf8_decode(std::string_view text, std::size_t& i, char32_t& out);
// Appends the UTF-8 form of c as it is; the caller decides about surrogates.
void utf8_append(char32_t c, std::string& out);

// Decodes one code point (one unit or a surrogate pair) at text[i] and moves i
// past it. False for a lone surrogate; i then moves past that unit.
bool utf16_decode(std::u16string_view text, std::size_t& i, char32_t& out);
// Appends c as one unit or a surrogate pair; c is a scalar value.
void utf16_append(char32_t c, std::u16string& out);

// Whole strings. What a target cannot hold, or a malformed sequence, becomes
// the fallback byte (Windows-1252) or U+FFFD (UTF-8, UTF-16).
std::string cp1252_to_utf8(std::string_view text);
std::string utf8_to_cp1252(std::string_view text, char fallback = '?');
std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);

// Wide text (wchar_t, one code point per element here). A value that is not
// a scalar value, or a malformed sequence, becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide(std::string_view text);
std::u16string wide_to_utf16(std::wstring_view text);
std::wstring utf16_to_wide(std::u16string_view text);

} // namespace support
