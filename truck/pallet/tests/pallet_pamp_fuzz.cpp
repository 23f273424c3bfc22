// Fuzz target: any bytes as the power amplifier's file: a header that passes
// names two images that fill the file exactly, so both lie inside it.
#include "pallet_fuzz_common.h"
#include "truck/pallet/PalletRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  std::uint32_t size1 = 0, size2 = 0;
  if (!pallet::ParsePampHeader(file, size1, size2)) return 0;
  palletfuzz::Check(size >= 8 && size1 <= size - 8 && size2 <= size - 8 - size1);
  return 0;
}
