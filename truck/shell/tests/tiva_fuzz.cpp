// Fuzz target: any bytes as a module software package; the same bytes as
// S-record and Intel-hex image entries.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "truck/LinkGlobals.h"

#include "truck/ui/TivaProcess.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = [] {
    SetLinkMessageHandler([](const std::string&, unsigned) { return LINK_IDOK; });
    return "/tmp/tiva-fuzz-" + std::to_string(getpid()) + ".fsp";
  }();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  CTivaProcess tiva;
  MemFile image;
  tiva.LoadPackageFile(path, image);
  std::remove(path.c_str());
  const std::string text(reinterpret_cast<const char*>(data), size);
  MemFile s3, hex;
  tiva.ReadS3Records(text, s3);
  tiva.ReadHexRecords(text, hex);
  tiva.ParseConfig(text);
  return 0;
}
