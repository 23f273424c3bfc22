// Fuzz target: any bytes as the reader's buffer of a truck data block (the
// fields, then the end marker and the byte after it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "truck/LinkGlobals.h"
#include "truck/shell/TruckData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = (SetLinkMessageHandler([](const std::string&, unsigned) { return LINK_IDOK; }), true);
  (void)quiet;
  if (size < 2) return 0;
  std::vector<std::uint8_t> buffer(data, data + size);
  TruckBlockLink link;
  link.commType = 1 + (size & 1);
  link.readByte = [](std::uint16_t a) { return static_cast<std::uint8_t>(a); };
  link.readModel = [] { return std::uint16_t(0x5055); };
  TruckDataBlock block;
  if (block.Parse(buffer.data(), buffer.size(), 0x6000, link)) {
    block.options.LoadValues();
    for (OptionChoice& c : block.options.combos) {
      c.chosen = 0;
      block.options.ApplyChoice(c);
    }
    for (const OptionNumeric& n : block.options.numerics) block.options.ApplyNumeric(n);
    ConfigCheckSum(0x1038, 2020, 1, 1, 1, block.options.slots, block.options.byteCount);
  }
  return 0;
}
