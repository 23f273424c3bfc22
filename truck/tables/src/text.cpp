/*
 * Turns numbers into text through printf formats and compares texts without regard to case. A
 * format from a caller is checked against the argument's type before it reaches snprintf, because
 * a mismatch there is undefined behaviour; an unfit format gives an empty text.
 */
#include <truck/tables/text.h>

#include <cctype>
#include <cstdio>

#include "truck/tables/format_check.h"

namespace truck {

namespace {
template <typename T>
std::string printOne(const std::string& fmt, T v) {
  char buf[128];
  const int n = std::snprintf(buf, sizeof buf, fmt.c_str(), v);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
  // The returned length leaves out the terminator, so a text of 200 characters needs 201 bytes for
  // the second print, and resize then drops the null.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt.c_str(), v);
  out.resize(static_cast<std::size_t>(n));
  return out;
}
}  // namespace

std::string formatDouble(std::string_view fmt, double v) {
  const std::string f(fmt);
  if (!formatTakes(f.c_str(), FormatArg::Double)) return {};
  return printOne(f, v);
}

std::string formatInt(std::string_view fmt, std::uint32_t v) {
  const std::string f(fmt);
  // The format decides the sign: 0xFFFFFFFF prints as -1 with %d and as 4294967295 with %u.
  if (formatTakes(f.c_str(), FormatArg::Int32)) return printOne(f, static_cast<int>(v));
  if (formatTakes(f.c_str(), FormatArg::Unsigned32)) return printOne(f, static_cast<unsigned>(v));
  return {};
}

std::string hexText(std::uint32_t v) { return printOne(std::string("%x"), static_cast<unsigned>(v)); }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter because tolower is undefined for a negative char other than EOF.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace truck
