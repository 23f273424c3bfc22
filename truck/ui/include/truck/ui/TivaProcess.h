// CTivaProcess: reads a module software package (a zip with a configuration
// entry and image entries) or one of its image entries into the plain byte
// image that a flashing routine downloads, and checks over CANopen SDO that
// the image suits the device it is meant for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "truck/DeviceContract.h"
#include "truck/LoadImage.h"
#include "truck/SdoRequestLink.h"

// One image of a package's configuration ("files" member).
struct ChipImageEntry {
  std::string fileName{};
  std::string softwareVersion{};
  std::string CCStarget{};
  std::string buildType{};
  std::int32_t buildTimestamp = 0;
  std::string compilerVersion{};
  std::int32_t maxBoardIdentity = 0;
  std::string deviceType{};
  std::string company{};
  std::string chipIdentity{};
};

struct PackageConfig {
  std::string schemeVersion;
  std::string minProgramVersion;
  std::vector<ChipImageEntry> files;
};

// The SDO exchange through the vehicle manager's CANopen mailbox
// (g_vmMailboxAddress, g_pErgIf): the request at M+1, the command at M, the
// reply polled at M+11 every 10 ms for up to 20 s. Without waiting for a
// reply the status is released after 100 ms.
class MailboxSdoLink : public SdoRequestLink {
 public:
  bool SdoRequest(std::uint8_t node, const sdo::Request& request, std::uint8_t (&reply)[8], bool waitReply) override;
  bool ConfirmationAnswered() const override { return false; }
  std::uint8_t mailboxReply[10] = {};
  std::function<std::uint64_t()> clock;  // the reply deadline's clock; empty: steady clock
};

class CTivaProcess {
 public:
  CTivaProcess();
  virtual ~CTivaProcess();

  bool LoadPackageFile(const std::string& packagePath, MemFile& image);
  bool LoadImageFile(const std::string& packagePath, const std::string& imageName, MemFile& image);
  ChipImageEntry FindImageEntry(std::uint32_t chipKey);
  // Direct CAN, through link.
  bool CheckDeviceImage(std::string& imageName, std::uint8_t node, bool plainFile);
  // Through the vehicle manager's mailbox; the device record's first byte is the node.
  bool CheckNodeImage(std::string& imageName, const std::uint8_t* deviceRecord, bool plainFile);

  // Inner steps of LoadPackageFile.
  bool ReadPackageConfig(const std::string& path, std::string& configText);
  bool ParseConfig(const std::string& configText);
  std::string SelectImageEntry();
  bool ReadPackageEntry(const std::string& path, const std::string& name, std::string& raw);
  bool ReadS3Records(const std::string& raw, MemFile& image);
  bool ReadHexRecords(const std::string& raw, MemFile& image);

  // The values written to object 0x2106 to confirm the chip family.
  static constexpr std::uint32_t kTivaConfirmation = pallet::kTivaUnlockValue;  // "TIVA"
  static constexpr std::uint32_t kNxpConfirmation = pallet::kNxpUnlockValue;    // "NXP0"
  // A package of several images none of which is for the loader's chip family.
  static const char* const kNoChipImage;
  // The largest entry read from a package.
  static constexpr std::size_t kMaxEntry = 64u << 20;
  // The configuration scheme and program version this program understands.
  static constexpr const char* kSchemeVersion = "1.1";
  static constexpr const char* kProgramVersion = "10.1";

  std::uint8_t mailboxReply[10] = {};
  std::function<std::uint64_t()> mailboxClock;  // for the mailbox checks; empty: steady clock
  SdoRequestLink* link = nullptr;               // not owned; set before a direct-CAN check
  PackageConfig config;
  bool tivaImage = true;
  bool s37Image = false;

 private:
  bool CheckImage(SdoRequestLink& sdo, std::string& imageName, std::uint8_t node, bool plainFile);
  std::uint32_t ReadChipKey(SdoRequestLink& sdo, std::uint8_t node, bool* answered);
  bool CheckBoardIdentity(SdoRequestLink& sdo, std::uint8_t node, std::int32_t limit);
  bool ConfirmChipFamily(SdoRequestLink& sdo, std::uint8_t node, const std::string& chipIdentity);
  bool ReadImage(const std::string& path, const std::string& name, MemFile& image);
};
