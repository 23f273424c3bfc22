// Fuzz entry of the boot loaders' file readers: BOOT_FUZZ_READER 0 the module
// hex reader, 1 the amplifier hex reader, 2 the amplifier backup reader. The
// first byte of the input picks the amplifier map.
#include <sstream>
#include <string>

#include "truck/brand/BootImages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const AmpMemoryMap* map = AmpMap(char('A' + data[0] % 12));
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
#if BOOT_FUZZ_READER == 0
  (void)map;
  ModuleProfile p;
  ModuleProfileOf(4 + 4 * (data[0] % 3), &p);
  std::vector<std::uint8_t> image;
  if (ReadModuleHex(in, p, &image) == LoadFileError::Ok && image.size() != ModuleImageSize(p)) __builtin_trap();
#else
  std::vector<AmpLoadRecord> records;
#if BOOT_FUZZ_READER == 1
  if (ReadAmpHex(in, *map, &records) == LoadFileError::Ok)
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].count > 35 || (i && records[i].address < records[i - 1].address + records[i - 1].count))
        __builtin_trap();
#else
  if (ReadAmpBackup(in, *map, &records) == LoadFileError::Ok && records.empty()) __builtin_trap();
#endif
  std::uint32_t blocks = 0;
  PackAmpBlocks(records, map->blockSize, [&](const std::uint8_t*, std::uint32_t) { return ++blocks < 100000; });
#endif
  return 0;
}
