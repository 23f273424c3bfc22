// Fuzz target: any bytes as the vehicle manager's device table, in every
// layout; the first byte picks the table version.
#include <cstddef>
#include <cstdint>

#include "truck/MailboxCanopen.h"
#include "truck/shell/CanDevices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  g_truckDataVersion = data[0] % 7;
  CanDeviceTable table;
  CMailboxCanopen mailbox;
  const std::uint8_t* cursor = data + 1;
  const std::uint8_t* end = data + size;
  while (cursor < end && table.ParseCanDeviceTable(cursor, end, mailbox)) {
    for (const CanDeviceEntry& e : table.devices) candevices::IsPresent(g_truckDataVersion, e, 0xFFFF);
  }
  return 0;
}
