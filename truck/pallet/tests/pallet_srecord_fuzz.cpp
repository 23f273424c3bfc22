// Fuzz target: any text as an S3 stream and as a first-generation S1 image.
// A record's bytes are used only when the line holds them: a stream gets at
// most the line's data bytes, an image record at most 35 bytes.
#include "pallet_fuzz_common.h"
#include "truck/pallet/PalletRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines = palletfuzz::Lines(data, size);
  std::vector<std::uint8_t> stream;
  std::optional<WholeFile> whole;
  // A stream is taken only with its end record.
  if (pallet::ReadS3Stream(lines, stream, whole) == pallet::ReadResult::kOk)
    palletfuzz::Check(stream.size() * 2 <= size && whole.has_value());
  std::vector<pallet::ImageRecord> records;
  std::uint8_t checksum = 0;
  int lowAreaLength = 0;
  if (pallet::ReadS19Image(lines, records, checksum, lowAreaLength, whole) == pallet::ReadResult::kOk) {
    palletfuzz::Check(whole.has_value());
    for (std::size_t i = 0; i < records.size(); ++i) {
      palletfuzz::Check(records[i].length >= 1 && records[i].length <= pallet::kImageRecordData);
      if (i > 0) palletfuzz::Check(records[i - 1].address <= records[i].address);
    }
  }
  for (const std::string& line : lines) {
    int type = -1;
    std::vector<std::uint8_t> bytes;
    if (pallet::ParseSRecord(line, type, bytes)) {
      palletfuzz::Check(type >= 0 && type <= 9 && bytes.size() == std::size_t(bytes[0]) + 1);
      (void)pallet::SRecordChecksumOk(bytes);
    }
  }
  return 0;
}
