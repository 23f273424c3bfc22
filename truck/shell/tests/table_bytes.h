// The vehicle manager's device table as bytes, for the tests of the
// connected-devices dialog and its table parser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TableBytes {
  std::vector<std::uint8_t> b;
  TableBytes& u8(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  TableBytes& u16(unsigned v) { return u8(v >> 8).u8(v); }  // high byte first
  TableBytes& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return u8(0);
  }
  // An entry without presence check or power-on (table version 2 on).
  TableBytes& device(char type, unsigned node, const std::string& name, char extra) {
    return u8(type).u8(node).text(name).u8(extra).u16(0).u16(0).u16(0).u16(0).u8(0).u8(0);
  }
};
