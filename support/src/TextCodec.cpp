/*
 * Converts between Windows-1252, UTF-8, UTF-16 and wide text by way of single code points. The
 * UTF-8, UTF-16 and wide decoders move the index on by at least one element even when they fail,
 * which is what lets the whole-string loops end. One template pairs a decoder with an appender and
 * puts U+FFFD where decoding fails; the Windows-1252 conversions run their own loops, as that
 * target has no byte for U+FFFD.
 */
#include "support/TextCodec.h"

namespace support {

namespace {

// Windows-1252 bytes 0x80-0x9F.
constexpr char32_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

char32_t cp1252_decode(unsigned char byte) { return (byte >= 0x80 && byte < 0xA0) ? kHigh[byte - 0x80] : byte; }

int cp1252_encode(char32_t c)
{
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    // The unassigned bytes stand in the table as themselves, so U+0081 finds its way back to 0x81
    // and every byte survives a round trip.
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return 0x80 + i;
    return -1;
}

// i must be below text.size(), since the first byte is read unchecked. out is written on success
// only.
bool utf8_decode(std::string_view text, std::size_t& i, char32_t& out)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    if (b < 0x80) {
        out = b;
        ++i;
        return true;
    }
    std::size_t extra;
    // min is the smallest code point that needs this length. It exposes overlong forms: C0 AF
    // yields 0x2F, which is below 0x80.
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0)
        extra = 1, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0)
        extra = 2, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0)
        extra = 3, cp = b & 0x07, min = 0x10000;
    else {
        ++i;
        return false;
    }
    // i + extra is the index of the last byte needed. Skipping just the lead byte lets a good
    // character behind a cut sequence still be read.
    if (i + extra >= text.size()) {
        ++i;
        return false;
    }
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    if (cp < min || !is_scalar_value(cp)) {
        ++i;
        return false;
    }
    i += extra + 1;
    out = cp;
    return true;
}

void utf8_append(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 splits into 0xC3 and 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool utf16_decode(std::u16string_view text, std::size_t& i, char32_t& out)
{
    const char16_t u = text[i++];
    if (u < 0xD800 || u > 0xDFFF) {
        out = u;
        return true;
    }
    // A high surrogate without a low one falls through with i just behind it, so the next unit is
    // decoded on its own.
    if (u <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        out = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i]} - 0xDC00);
        ++i;
        return true;
    }
    return false;
}

void utf16_append(char32_t c, std::u16string& out)
{
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
        return;
    }
    // What remains fits in 20 bits, ten for each surrogate.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
}

std::string cp1252_to_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    // The unsigned loop variable keeps bytes from 0x80 up from turning negative.
    for (unsigned char b : text)
        utf8_append(cp1252_decode(b), out);
    return out;
}

std::string utf8_to_cp1252(std::string_view text, char fallback)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const int b = utf8_decode(text, i, c) ? cp1252_encode(c) : -1;
        out += b < 0 ? fallback : static_cast<char>(b);
    }
    return out;
}

namespace {

// Wide text holds one code point per element; one that is no scalar value is
// malformed.
bool wide_decode(std::wstring_view text, std::size_t& i, char32_t& out)
{
    // A negative element becomes a value above 0x10FFFF and is refused.
    out = static_cast<char32_t>(text[i++]);
    return is_scalar_value(out);
}

void wide_append(char32_t c, std::wstring& out) { out += static_cast<wchar_t>(c); }

// Every code point of text, read by decode and written by append; a malformed
// sequence is written as U+FFFD.
template <class Out, class Text, class Decode, class Append> Out transcode(Text text, Decode decode, Append append)
{
    Out out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        // c is read only after a successful decode, as a failing decoder may leave it unset.
        append(decode(text, i, c) ? c : kReplacementCharacter, out);
    }
    return out;
}

} // namespace

std::u16string utf8_to_utf16(std::string_view text)
{
    return transcode<std::u16string>(text, utf8_decode, utf16_append);
}

std::string utf16_to_utf8(std::u16string_view text) { return transcode<std::string>(text, utf16_decode, utf8_append); }

std::string wide_to_utf8(std::wstring_view text) { return transcode<std::string>(text, wide_decode, utf8_append); }

std::wstring utf8_to_wide(std::string_view text) { return transcode<std::wstring>(text, utf8_decode, wide_append); }

std::u16string wide_to_utf16(std::wstring_view text)
{
    return transcode<std::u16string>(text, wide_decode, utf16_append);
}

std::wstring utf16_to_wide(std::u16string_view text)
{
    return transcode<std::wstring>(text, utf16_decode, wide_append);
}

} // namespace support
