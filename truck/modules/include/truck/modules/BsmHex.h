// The battery monitor's load files: Intel-hex data records of three
// program bytes and a pad byte per group, placed into flash pages of 512
// three-byte words. Plain C++, no window.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "truck/WholeFile.h"

class LoadFile;

namespace bsmload {

// One data record of a load file: its absolute address and its bytes.
struct HexRecord {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

enum class HexResult { kOk, kChecksum, kIncomplete };
// The data records of an Intel-hex text (types 0, 2 and 4; others skipped),
// sorted by address (equal addresses in file order). A record whose data do
// not fill whole groups of four (three program bytes and a pad byte) is
// refused as incomplete.
// Reads to the end record, which sets whole (left empty when the file ends
// without one).
HexResult ReadHexFile(LoadFile& file, std::vector<HexRecord>& records, std::optional<WholeFile>* whole = nullptr);

inline constexpr int kPageBytes = 1536;  // 512 words of three bytes
inline constexpr int kFirstPage = 1, kLastPage = 73;

}  // namespace bsmload
