// Compile-time checks that the table sources run over their own rows: every
// printf format is checked against the argument the helpers give it.
#pragma once

#include <cstddef>
#include <string_view>

#include "truck/tables/format_check.h"
#include <truck/tables/records.h>

namespace truck::checks {

constexpr bool isKeyword(const char* f) {
  const std::string_view s = f;
  return s == "List" || s == "TAlarm" || s == "LAlarm" || s == "PBAlarm" || s == "Lights";
}

// TruckParam: a keyword, or a format for value / scale (a double).
template <typename Table>
constexpr bool truckParamFormatsOk(const Table& t) {
  for (const auto& r : t)
    if (!isKeyword(r.format) && !formatTakes(r.format, FormatArg::Double)) return false;
  return true;
}

template <typename Table>
constexpr bool lphFormatsOk(const Table& t) {
  for (const auto& r : t)
    if (!formatTakes(r.format, FormatArg::Double)) return false;
  return true;
}

constexpr std::size_t countOptions(const char* help) {
  std::size_t n = 1;
  for (const char* p = help; *p; ++p) n += *p == ',';
  return n;
}

// Every "List" row holds exactly max - min + 1 options.
template <typename Table>
constexpr bool listOptionCountsExact(const Table& t) {
  for (const auto& r : t)
    if (std::string_view(r.format) == "List" && countOptions(r.help) != static_cast<std::size_t>(r.max - r.min + 1))
      return false;
  return true;
}

// Pallet rows show printf(format + unit, value); a "bit" row shows the
// format alone.
template <typename Table>
constexpr bool palletFormatsOk(const Table& t) {
  for (const auto& r : t) {
    if (std::string_view(r.unit) == "bit") {
      if (!formatTakes(r.format, FormatArg::Double)) return false;
    } else if (!formatPairTakesDouble(r.format, r.unit)) {
      return false;
    }
  }
  return true;
}

template <typename Table>
constexpr bool steerFormatsOk(const Table& t) {
  for (const auto& r : t) {
    if (r.index == 0) {
      if (!formatTakes(r.format, FormatArg::None)) return false;
    } else if (!formatTakesInt(r.format) || (r.size != 1 && r.size != 2 && r.size != 4)) {
      return false;
    }
  }
  return true;
}

// Status rows: bit rows' formats are not read; a top-level row's format is
// empty, "%x", "%d", "%s" (mode text) or a format for one double.
template <typename Table>
constexpr bool statusFormatsOk(const Table& t) {
  std::size_t bitRowsLeft = 0;
  for (const auto& r : t) {
    if (bitRowsLeft > 0) {
      --bitRowsLeft;
      continue;
    }
    bitRowsLeft = r.childCount;
    const std::string_view f = r.format;
    if (f.empty() || f == "%x" || f == "%d" || f == "%s") continue;
    if (!formatTakes(r.format, FormatArg::Double)) return false;
    if (r.scale == 0) return false;
  }
  return bitRowsLeft == 0;
}

}  // namespace truck::checks
