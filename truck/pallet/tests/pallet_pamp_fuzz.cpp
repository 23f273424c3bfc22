// Fuzz target: any bytes as the power amplifier's file: a header that passes
// names two images that fill the file exactly, so both lie inside it; each
// part is then checked as the loader checks it before the amplifier is
// erased (whole, holding data, within the bound).
#include "pallet_fuzz_common.h"
#include "truck/DeviceImage.h"
#include "truck/pallet/PalletRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  std::uint32_t size1 = 0, size2 = 0;
  if (!pallet::ParsePampHeader(file, size1, size2)) return 0;
  palletfuzz::Check(size >= 8 && size1 <= size - 8 && size2 <= size - 8 - size1);
  // The file was read whole: a proof of whole one-byte records.
  const std::optional<WholeFile> whole = LoadEnd::WholeRecords(size, 1);
  constexpr std::uint64_t kBound = 1024;  // small, so that the bound is reached
  for (std::uint32_t part : {size1, size2}) {
    DeviceImage image = DeviceImage::Plain(kBound);
    image.Append(part);
    const DeviceImage::Fault fault = image.Check(whole);
    palletfuzz::Check(fault == (part == 0       ? DeviceImage::Fault::kNoData
                                : part > kBound ? DeviceImage::Fault::kTooLarge
                                                : DeviceImage::Fault::kNone));
    palletfuzz::Check(image.Check(std::nullopt) != DeviceImage::Fault::kNone);
  }
  return 0;
}
