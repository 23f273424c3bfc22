// The truck information block and its label section as a truck may hold
// them: any bytes, parsed with the setup dialog's parser and model list.
#include <cstddef>
#include <cstdint>

#include "truck/pallet/PalletTruckInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pallet::InfoCursor cursor(data, size);
  pallet::TruckInfo info;
  if (pallet::ParseInfoHeader(cursor, info)) {
    bool list = false;
    for (const auto& e : pallet::ModelEntries(info.vehicleText, list)) (void)pallet::ModelCodeOf(e);
    (void)pallet::ParseTruckInfo(cursor, info, size & 1, size & 2);
  }
  pallet::InfoCursor labels(data, size);
  std::vector<pallet::DiagLabel> out;
  (void)pallet::ParseDiagLabels(labels, out);
  return 0;
}
