/*
 * Compares, splits and trims 8-bit strings byte by byte without using the locale. Only the letters
 * A to Z are folded, so other bytes compare by their value.
 */
#include "Text.h"

namespace confeditor
{
namespace
{
unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
} // namespace

int compareNoCase(const std::string& a, const std::string& b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned values keep bytes above 127 after the ASCII ones, whether or not char is
        // signed.
        const unsigned char x = fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = fold(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // With an equal start the shorter text comes first: "CHAN" sorts before "chan00".
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    for (const std::string& piece : splitAt(text, '\n'))
        if (!piece.empty())
            lines.push_back(piece);
    return lines;
}

std::vector<std::string> splitAt(const std::string& text, char sep)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        // A separator at the end leaves an empty last piece, and empty text gives one empty piece,
        // so the result is not empty.
        pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return pieces;
        start = at + 1;
    }
}

std::string strip(const std::string& text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && isSpace(text[b]))
        ++b;
    while (e > b && isSpace(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

std::string stripTrailing(const std::string& text)
{
    // Cuts spaces only, so in contrast to strip() a tab or line break at the end stays.
    std::size_t e = text.size();
    while (e > 0 && text[e - 1] == ' ')
        --e;
    return text.substr(0, e);
}

} // namespace confeditor
