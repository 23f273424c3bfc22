#include "dux/texts/TextCodec.h"

#include "support/ByteOrder.h"

namespace dux_disk {

std::string WideToUtf8(const std::wstring& text)
{
    std::string out;
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring Utf8ToWide(const std::string& text)
{
    std::wstring out;
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<uint8_t>(text[i]);
        uint32_t c;
        size_t extra;
        if (b < 0x80) { c = b; extra = 0; }
        else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
        else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
        else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
        else { out += wchar_t(0xFFFD); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = c << 6 | (static_cast<uint8_t>(text[i + k]) & 0x3F);
        }
        if (!ok) {
            out += wchar_t(0xFFFD);
            ++i;
            continue;
        }
        out += wchar_t(c);
        i += extra + 1;
    }
    return out;
}

std::vector<uint8_t> WideToUtf16LE(const std::wstring& text)
{
    std::vector<uint8_t> out;
    auto put = [&](uint16_t u) {
        out.push_back(uint8_t(u));
        out.push_back(uint8_t(u >> 8));
    };
    for (wchar_t wc : text) {
        auto c = static_cast<uint32_t>(wc);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            put(uint16_t(0xD800 | c >> 10));
            put(uint16_t(0xDC00 | (c & 0x3FF)));
        } else {
            put(c > 0x10FFFF ? 0xFFFD : uint16_t(c));
        }
    }
    return out;
}

static std::wstring Utf16ToWide(const uint8_t* data, size_t bytes, bool bigEndian)
{
    std::wstring out;
    size_t units = bytes / 2;
    for (size_t i = 0; i < units; ++i) {
        uint16_t u = bigEndian ? support::load_be16(data + 2 * i) : support::load_le16(data + 2 * i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            uint16_t lo = bigEndian ? support::load_be16(data + 2 * i + 2) : support::load_le16(data + 2 * i + 2);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                out += wchar_t(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                ++i;
                continue;
            }
        }
        out += wchar_t(u);
    }
    return out;
}

std::wstring Utf16LEToWide(const uint8_t* data, size_t bytes) { return Utf16ToWide(data, bytes, false); }
std::wstring Utf16BEToWide(const uint8_t* data, size_t bytes) { return Utf16ToWide(data, bytes, true); }

}  // namespace dux_disk

std::wstring LowerAscii(const std::wstring& text)
{
    std::wstring lower = text;
    for (wchar_t& c : lower)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    return lower;
}
