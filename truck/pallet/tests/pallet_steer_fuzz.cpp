// Fuzz target: any text as the steer amplifier's load file: every line that
// is a record becomes one record as sent (the type, then the line's bytes,
// at most 255), and its CRC is taken over exactly those bytes.
#include "pallet_fuzz_common.h"
#include "truck/pallet/PalletRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const std::string& line : palletfuzz::Lines(data, size)) {
    std::vector<std::uint8_t> record;
    if (!pallet::SteerRecord(line, record)) continue;
    palletfuzz::Check(record.size() >= 2 && record.size() <= 255 && record[0] <= 9);
    palletfuzz::Check(std::size_t(record[1]) + 2 == record.size());
    (void)pallet::Crc16Sevcon(record.data(), record.size());
  }
  return 0;
}
