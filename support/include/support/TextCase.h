// Comparisons that ignore the case of the ASCII letters: every other character
// compares as it is, whatever the locale (names, keywords and extensions of
// files and settings).
#pragma once

#include <string_view>

namespace support {

template <class Char> constexpr Char ascii_lower(Char c)
{
    return c >= Char('A') && c <= Char('Z') ? Char(c - Char('A') + Char('a')) : c;
}

template <class Char> constexpr bool equals_no_case(std::basic_string_view<Char> a, std::basic_string_view<Char> b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}
constexpr bool equals_no_case(std::string_view a, std::string_view b) { return equals_no_case<char>(a, b); }
constexpr bool equals_no_case(std::wstring_view a, std::wstring_view b) { return equals_no_case<wchar_t>(a, b); }

constexpr bool starts_with_no_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_no_case(text.substr(0, prefix.size()), prefix);
}
constexpr bool starts_with_no_case(std::wstring_view text, std::wstring_view prefix)
{
    return text.size() >= prefix.size() && equals_no_case(text.substr(0, prefix.size()), prefix);
}

constexpr bool ends_with_no_case(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && equals_no_case(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace support
