// The restore section of the UPM settings file on any text: whatever is
// restored is a value the module may hold, and a refused file changes
// nothing.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include <truck/tables/defs.h>

#include "truck/modules/UpmSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto rows = truck::defs::UpmChannels;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string error;
  const auto result = upm::RestoreSettings(in, rows, &error);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    const auto& before = truck::defs::UpmChannels[i];
    const bool same = r.function == before.function && r.polarity == before.polarity && r.range == before.range &&
                      r.offset == before.offset && r.threshold == before.threshold && r.changed == 0;
    if (result != upm::RestoreResult::Restored && !same) __builtin_trap();
    if (result == upm::RestoreResult::Restored && !same && !upm::Refusal(r).empty()) __builtin_trap();
    if (result == upm::RestoreResult::Refused && error.empty()) __builtin_trap();
  }
  return 0;
}
