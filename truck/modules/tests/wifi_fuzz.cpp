// The Wi-Fi log stream and the configuration converter on any bytes: the
// first byte chooses, the rest is the stream or the configuration text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "truck/modules/WiFiLogStream.h"
#include "truck/modules/WpaConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] & 1) {
    pelvane3::LogFramer framer([] { return pelvane3::TimeOfDay{23, 59, 59, 999}; });
    // In frames of up to eight bytes, as the module sends them.
    for (std::size_t at = 1; at < size; at += 8)
      framer.Add(data + at, std::min<std::size_t>(8, size - at),
                 [](const std::string& record) { (void)pelvane3::IsRecordShown(record); });
  } else {
    pelvane3::CertificateNames names;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    (void)pelvane3::ConvertConfiguration(text, &names);
    for (const std::string* name : {&names.ca, &names.client, &names.key})
      if (!name->empty() && name->find('\0') == std::string::npos && (*name)[0] != '/' && (*name)[0] != '\\' &&
          name->find(':') == std::string::npos)
        __builtin_trap();
  }
  return 0;
}
