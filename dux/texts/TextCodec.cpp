/*
 * Hands the UTF-8 conversions and the case-blind comparison to the support library, and builds the
 * UTF-16LE ones in two steps: wide text to or from 16-bit units, then units to or from
 * little-endian bytes.
 */
#include "dux/texts/TextCodec.h"

#include "support/ByteOrder.h"
#include "support/TextCase.h"
#include "support/TextCodec.h"

namespace dux_formats {

std::string WideToUtf8(const std::wstring& text) { return support::wide_to_utf8(text); }

std::wstring Utf8ToWide(const std::string& text) { return support::utf8_to_wide(text); }

std::vector<uint8_t> WideToUtf16LE(const std::wstring& text)
{
    const std::u16string units = support::wide_to_utf16(text);
    // Two bytes a unit, low byte first, with no terminator added: "A" becomes 41 00.
    std::vector<uint8_t> out(2 * units.size());
    for (size_t i = 0; i < units.size(); ++i)
        support::store_le16(out.data() + 2 * i, units[i]);
    return out;
}

std::wstring Utf16LEToWide(const uint8_t* data, size_t bytes)
{
    // An odd last byte is no unit and is left out.
    std::u16string units(bytes / 2, u'\0');
    // With 5 bytes, units holds 2 entries, so the reads stop at byte 3.
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(support::load_le16(data + 2 * i));
    return support::utf16_to_wide(units);
}

} // namespace dux_formats

std::wstring LowerAscii(const std::wstring& text)
{
    std::wstring lower = text;
    for (wchar_t& c : lower)
        c = support::ascii_lower(c);
    return lower;
}

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) { return support::equals_no_case(a, b); }
