// The battery monitor's hex reader on any text: it reads within each line,
// and every record it keeps holds whole groups of four.
#include <cstddef>
#include <cstdint>
#include <string>

#include "truck/LoadImage.h"
#include "truck/modules/BsmHex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  LoadFile file(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<bsmload::HexRecord> records;
  if (bsmload::ReadHexFile(file, records) == bsmload::HexResult::kOk)
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (records[i].data.size() % 4 != 0) __builtin_trap();
      if (i > 0 && records[i - 1].address > records[i].address) __builtin_trap();
    }
  return 0;
}
