/*
 * Converts steer parameters between SDO replies, typed text and file text. The functions keep no
 * state; SteerEntryText reports bad input by returning false.
 */
#include "truck/pallet/SteerParams.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include <truck/tables/pallet.h>

namespace pallet {

std::uint32_t SteerUploadValue(const truck::SteerParam& row, const std::uint8_t (&r)[8]) {
  // In an expedited reply, bits 2 and 3 count the unused bytes: 0x4B means two data bytes, 0x43
  // four.
  const bool two = (r[0] & 0x03) != 0 && ((r[0] >> 2) & 0x03) == 2;
  return truck::steerValueFromAnswer(row, ReplyWord32(r), two ? 2 : 4);
}

bool SteerEntryText(const std::string& text, bool hex, std::uint32_t& value, int size) {
  const int bits = size == 1 || size == 2 ? 8 * size : 32;
  if (hex) {
    std::string upper;
    for (char c : text) upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    // Two digits per byte: a two-byte parameter takes at most FFFF.
    if (upper.empty() || upper.size() > std::size_t(bits / 4) ||
        upper.find_first_not_of("0123456789ABCDEF") != std::string::npos)
      return false;
    value = std::uint32_t(std::strtoul(upper.c_str(), nullptr, 16));
    return true;
  }
  // The whole text is the number, and the parameter's width holds it: a
  // number it cannot hold is refused, never sent cut to its bytes.
  std::size_t i = text.find_first_not_of(' ');
  const std::size_t end = text.find_last_not_of(' ');
  if (i == std::string::npos) return false;
  const bool negative = text[i] == '-';
  if (negative || text[i] == '+') ++i;
  if (i > end) return false;
  long long v = 0;
  for (; i <= end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // Stopping here keeps a long digit string from overflowing v.
    if (v > (1ll << 32)) return false;
  }
  if (negative) v = -v;
  // Read as the parameter's signed or unsigned number, either way.
  if (v < -(1ll << (bits - 1)) || v > (1ll << bits) - 1) return false;
  value = std::uint32_t(v);
  return true;
}

std::string FormatSteerFile(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string out;
  for (const auto& [item, value] : rows) {
    std::string line = item;
    // Longer names are kept whole, with the value directly after them.
    if (line.size() < 50) line.resize(50, ' ');
    out += line + value + "\r\n";
  }
  out += "\r\n";
  return out;
}

std::string SteerFileName(std::uint32_t serial) {
  char buf[32];
  // Serial 42 gives STEERAMP00042.str; serials above 99999 lengthen the name.
  std::snprintf(buf, sizeof buf, "STEERAMP%05u.str", serial);
  return buf;
}

}  // namespace pallet
