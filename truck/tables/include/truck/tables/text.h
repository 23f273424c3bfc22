// Formatting of table values through the tables' printf formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace truck {

// printf(fmt, v) for a format that takes one double; an empty text when the
// format takes anything else (a format changed at run time is checked here).
std::string formatDouble(std::string_view fmt, double v);

// printf(fmt, v) for a format that takes one 32-bit integer (%d %i %u %x %X %o).
std::string formatInt(std::string_view fmt, std::uint32_t v);

// Lower-case hexadecimal without prefix.
std::string hexText(std::uint32_t v);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace truck
