// Conversion between wide text and UTF-8 or UTF-16LE, under the names the
// converters use; the support library's codecs do the work. A malformed
// sequence, or a value no Unicode form can carry, becomes U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dux_formats {

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::vector<uint8_t> WideToUtf16LE(const std::wstring& text);
std::wstring Utf16LEToWide(const uint8_t* data, size_t bytes);

} // namespace dux_formats

// text with its letters A to Z in lower case (keywords of the command line,
// the platform table and the format table; other letters stay).
std::wstring LowerAscii(const std::wstring& text);
// a and b the same text but for the case of the letters A to Z (keywords,
// volume names, account names, a processor type); other letters must match.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
