#include "truck/modules/BsmHex.h"
#include "support/ByteOrder.h"

#include <algorithm>

#include "truck/LoadImage.h"

namespace bsmload {

namespace {
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool Byte(const std::string& line, std::size_t at, unsigned& value) {
  // Lets a line that is too short fail here instead of being read past its end.
  if (line.size() < at + 2) return false;
  const int hi = Hex(line[at]), lo = Hex(line[at + 1]);
  if (hi < 0 || lo < 0) return false;
  value = unsigned(hi << 4 | lo);
  return true;
}
}  // namespace

HexResult ReadHexFile(LoadFile& file, std::vector<HexRecord>& records, std::optional<WholeFile>* whole) {
  std::string line;
  std::uint32_t base = 0;
  // Stays empty if no end record turns up; the result is still kOk then, so the caller has to look
  // at this.
  if (whole) whole->reset();
  while (file.ReadString(line)) {
    unsigned type = 0, count = 0, hi = 0, lo = 0;
    if (!Byte(line, 7, type)) continue;
    // The end record ends the file; without it the file was cut.
    if (type == 1) {
      const std::optional<WholeFile> end = LoadEnd::EndRecord(line, LoadEnd::Format::kIntelHex);
      if (!end) return HexResult::kChecksum;
      if (whole) *whole = end;
      break;
    }
    // Other record types are skipped before their checksum is tested.
    if (type != 0 && type != 2 && type != 4) continue;
    if (!Byte(line, 1, count) || !Byte(line, 3, hi) || !Byte(line, 5, lo)) return HexResult::kChecksum;
    unsigned sum = count + hi + lo + type;
    std::vector<std::uint8_t> data(count);
    for (unsigned i = 0; i < count; ++i) {
      unsigned b = 0;
      if (!Byte(line, 9 + 2 * i, b)) return HexResult::kChecksum;
      data[i] = std::uint8_t(b);
      sum += b;
    }
    unsigned check = 0;
    // The check byte brings the sum to a multiple of 256: a sum of 0x0A needs 0xF6. The outer mask
    // turns 0x100 into 0 when the sum's low byte is 0.
    if (!Byte(line, 9 + 2 * count, check) || ((0x100 - (sum & 0xFF)) & 0xFF) != check) return HexResult::kChecksum;
    const std::uint32_t value = hi << 8 | lo;
    if (type == 2) {
      if (count < 2) return HexResult::kIncomplete;
      // 0x1000 here and 0x0001 in a type 4 record both give base 0x10000.
      base = std::uint32_t{support::load_be16(data.data())} << 4;
    } else if (type == 4) {
      if (count < 2) return HexResult::kIncomplete;
      base = std::uint32_t{support::load_be16(data.data())} << 16;
    } else {
      // Each group of four is three program bytes and a pad byte: a
      // record that ends inside a group would be read past its end.
      if (count % 4 != 0) return HexResult::kIncomplete;
      records.push_back({base + value, std::move(data)});
    }
  }
  // LoadBsm fills its pages in address order; records with equal addresses keep their file order.
  std::stable_sort(records.begin(), records.end(),
                   [](const HexRecord& a, const HexRecord& b) { return a.address < b.address; });
  return HexResult::kOk;
}

}  // namespace bsmload
