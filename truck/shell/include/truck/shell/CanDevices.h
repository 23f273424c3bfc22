// The CAN devices behind the vehicle manager: the device table of its truck
// data block, the presence rules, the reader identifiers, and the software
// library's names of the connected-devices dialog (file name to version text
// and back).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "truck/CanDeviceEntry.h"

class CMailboxCanopen;
class CSdoImageLoader;
class CFrameImageLoader;

// The version readers of the acquisition: the mailbox for type '8', the SDO
// loader for 'B', 'D' and 'E', the command-frame loader for the others.
struct DeviceVersionReaders {
  CMailboxCanopen& mailbox;
  CSdoImageLoader& sdo;
  CFrameImageLoader& frame;
};

// The first byte of the vehicle manager's truck data block: the layout of
// its device table (below 2 legacy, presence values from 5 on).
extern std::uint8_t g_truckDataVersion;

// The device table of the connected-devices dialog.
struct CanDeviceTable {
  std::uint8_t entryCount = 0;
  std::uint16_t tableWord = 0;  // address of the CAN-connection handshake byte
  std::vector<CanDeviceEntry> devices;
  std::uint16_t legacyPowerOnAddress = 0;
  std::uint8_t legacyPowerOnValue = 0;

  // Parses the table at cursor (which moves past it) with the layout of
  // g_truckDataVersion; the mailbox address goes to g_vmMailboxAddress.
  // Every read stays before end: a table that runs past it fails with the
  // cursor at end, and the table, the mailbox and its address stay as they
  // were. A count of 0 (or a legacy marker other than 1) keeps the previous
  // table and succeeds.
  bool ParseCanDeviceTable(const std::uint8_t*& cursor, const std::uint8_t* end, CMailboxCanopen& mailbox);
  bool ParseLegacyCanDeviceTable(const std::uint8_t*& cursor, const std::uint8_t* end, CMailboxCanopen& mailbox);

  // Checks which devices are fitted (presence word through g_pErgIf),
  // powers them on, reads the version of every device (refreshIndex -1) or
  // of the one at refreshIndex, and keeps the present ones in order: lines
  // gets one list line each. The progress window shows the steps. Returns
  // the collected "Unable to acquire ..." lines (empty when every read
  // worked). A presence word that cannot be read shows "Communications
  // error, Download aborted." and the device counts as present; other link
  // errors propagate. The mailbox's node list follows the devices kept.
  std::string AcquireDeviceVersions(DeviceVersionReaders& readers, int refreshIndex, std::vector<std::string>& lines);
};

namespace candevices {

// Whether a device is fitted, from the presence word read at its presence
// address (an address of 0 needs no read and is always present). Table
// versions 2 to 4: a bit of the mask is set. From 5 on: the masked word,
// shifted down to the mask's lowest bit, is one of the values; with a mask
// of 0 nothing is shifted, so the value is 0.
bool IsPresent(unsigned tableVersion, const CanDeviceEntry& entry, std::uint16_t word);

// The identifier the direct readers use for a device of type and node; 0
// for the types read through the mailbox or the SDO loader ('8', 'B', 'D',
// 'E').
std::uint32_t ReaderCanId(char type, std::uint8_t node);

// The device list's line: name + " (Version " + version + ")".
std::string ListLine(const CanDeviceEntry& entry);

// The version text's prefix of a device type ("RCM ", "PA ", ...; empty for
// a type without one).
std::string VersionPrefix(char type);

// The library file extension (without the full stop) of a load-file type;
// kind is the mailbox's probe result ('F' makes a package a zip).
std::string LibraryExtension(std::uint8_t extraByte, char kind);

// The version list's text of a library file name (4321B0123.s37 gives
// "RCM 0123"); false when the name is no version file.
bool VersionTextFromFileName(std::string& text, const std::string& fileName, char kind);

// The library file name of a version list entry (upper case) for a device
// of type t; modelCode is the four-digit model number.
std::string FileNameFromVersionText(const std::string& text, const std::string& modelCode, char t, char kind);

}  // namespace candevices
