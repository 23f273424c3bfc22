// The fault table "json_log.json" as the program folder may hold it: any
// bytes, read with the error log's parser, and every row's key and code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "truck/pallet/Pallet3710Files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<pallet3710::FaultRow> rows;
  if (!pallet3710::ParseFaultTable(std::string(reinterpret_cast<const char*>(data), size), rows)) return 0;
  const auto table = pallet3710::FlashCodeTable(rows);
  for (const auto& r : rows) (void)pallet3710::ChooseTypeCode(r.errorCode, int(size & 7));
  (void)table;
  return 0;
}
