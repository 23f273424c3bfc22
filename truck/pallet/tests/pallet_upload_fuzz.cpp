// Fuzz target: any bytes as a first-generation upload copy; the records it
// gives are written back to the same bytes but for the unused data bytes.
#include <cstring>

#include "pallet_fuzz_common.h"
#include "truck/WholeFile.h"
#include "truck/pallet/PalletRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  std::vector<pallet::ImageRecord> records;
  const bool read = pallet::ReadUploadRecords(bytes, records);
  // A copy of whole records is proven whole; one that is not is never taken.
  const bool wholeRecords = LoadEnd::WholeRecords(size, pallet::kImageRecordSize).has_value();
  palletfuzz::Check(!read || wholeRecords);
  if (!read) return 0;
  palletfuzz::Check(records.size() * pallet::kImageRecordSize == size);
  for (std::size_t i = 0; i < records.size(); ++i) {
    const pallet::ImageRecord& r = records[i];
    palletfuzz::Check(r.length <= pallet::kImageRecordData);
    std::uint8_t out[pallet::kImageRecordSize];
    pallet::WriteUploadRecord(r, out);
    const std::uint8_t* in = data + i * pallet::kImageRecordSize;
    palletfuzz::Check(std::memcmp(out, in, 5 + r.length) == 0);
  }
  return 0;
}
