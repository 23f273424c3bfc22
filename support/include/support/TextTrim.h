// A text without the line ends and blanks that close it (a system message, a
// peer's error text shown on one line).
#pragma once

#include <string_view>

namespace support {

template <class Char> constexpr std::basic_string_view<Char> trim_line_end(std::basic_string_view<Char> text)
{
    while (!text.empty() && (text.back() == Char('\r') || text.back() == Char('\n') || text.back() == Char(' ')))
        text.remove_suffix(1);
    return text;
}
constexpr std::string_view trim_line_end(std::string_view text) { return trim_line_end<char>(text); }
constexpr std::wstring_view trim_line_end(std::wstring_view text) { return trim_line_end<wchar_t>(text); }

} // namespace support
