// The pallet trucks' device loaders, each made for one operation on the
// dialog's CPalletLink: program-download nodes (CAN-direct), the CAN
// expanders, the kind F amplifier's packages, the power amplifier and the
// steer amplifier, and the vehicle manager of both generations; and the two
// dialogs they show while the truck is re-keyed.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "truck/LoadImage.h"
#include "truck/ui/TivaProcess.h"

#include "truck/pallet/PalletLink.h"
#include "truck/pallet/PalletRecords.h"

// What the caller does to the truck before a loader changes its device
// (the amplifiers' communication stopped, the traction amplifier set
// pre-operational): run once the load file is read whole and checked, right
// before the first change; false ends the load with nothing sent. A file
// that is refused never runs it.
using BeforeDeviceChange = std::function<bool()>;

// Dialog ids of the pallet loaders.
enum : UINT {
  IDD_PALLET_ABORT_BOOT = 241,
  IDD_PALLET_SEVCON_BOOT = 250,
  IDC_PALLET_ABORT_TEXT = 1450,
  IDC_PALLET_ABORT_NOTE = 1451,
  IDC_PALLET_SEVCON_TEXT = 1452,
  IDC_PALLET_SEVCON_WAIT = 1453,
};

// "Software Load/Erase": ends with 1 when the truck signals boot mode.
class CPalletAbortBoot : public CDialog {
 public:
  CPalletAbortBoot(CPalletLink* link, CWnd* parent = nullptr);
  CPalletLink* link;

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()
};

// "Load steer amplifier": the modeless notice while the truck is re-keyed.
class CPalletSevconBoot : public CDialog {
 public:
  CPalletSevconBoot() : CDialog(IDD_PALLET_SEVCON_BOOT, nullptr) {}

 protected:
  BOOL OnInitDialog() override;
};

class CPalletSoftwareCANDirect {
 public:
  explicit CPalletSoftwareCANDirect(CPalletLink* link) : link(link) {}
  void LoadSoftware(const std::string& fileName, std::uint8_t node);
  CPalletLink* link;
  bool deviceCheckNeeded = false;
  BeforeDeviceChange beforeChange;

 private:
  bool StopProgram(std::uint8_t node);
  void StartProgram(std::uint8_t node);
  bool DownloadProgram(MemFile& stream, std::uint8_t node);
  bool ReadTrkFile(const std::string& fileName, MemFile& stream);
  bool ReadSRecordFile(const std::string& fileName, MemFile& stream);
};

class CPalletSoftwareCANExpander {
 public:
  explicit CPalletSoftwareCANExpander(CPalletLink* link) : link(link) {}
  void LoadSoftware(const std::string& fileName, int deviceType);
  CPalletLink* link;
  bool loaded = false;
  BeforeDeviceChange beforeChange;
};

class CPalletSoftwareFAmp {
 public:
  explicit CPalletSoftwareFAmp(CPalletLink* link);
  void LoadPackage(const std::string& fileName, std::uint8_t node);
  CPalletLink* link;
  bool loaded = false;
  BeforeDeviceChange beforeChange;
  std::unique_ptr<CTivaProcess> packageReader;
  // The largest image a package may hold.
  static constexpr std::size_t kMaxImage = 64u << 20;

 private:
  bool ReadZipPackage(const std::string& fileName, MemFile& os, MemFile& app);
  bool DownloadImage(MemFile& image, std::uint8_t node, int k);
  bool ReadSwIdent(std::uint8_t node, int k);
  bool Control(std::uint8_t node, int k, std::uint8_t value, const char* name);
  bool VerifyStarted(std::uint8_t node, int k);
  bool StartImageAndVerify(std::uint8_t node, int k);
  bool CheckFlashStatus(std::uint8_t node, int k);
};

class CPalletSoftwarePamp {
 public:
  explicit CPalletSoftwarePamp(CPalletLink* link) : link(link) {}
  void LoadSoftware(const std::string& fileName);
  bool UploadSoftware(std::FILE* file);
  CPalletLink* link;
  bool loaded = false;
  BeforeDeviceChange beforeChange;

 private:
  bool EraseDevice(std::uint8_t node);
  bool BlockUploadInitiate(std::uint8_t node, std::uint8_t sub);
  bool UploadImage(std::FILE* file, std::uint8_t sub, std::uint32_t& size, int& progress);
};

class CPalletSoftwareSevcon {
 public:
  explicit CPalletSoftwareSevcon(CPalletLink* link);
  void LoadSoftwareWithStop(const std::string& fileName);
  void LoadSoftware(const std::string& fileName);
  CPalletLink* link;
  bool crcWanted = false;
  bool versionUnknown = false;
  BeforeDeviceChange beforeChange;
  std::unique_ptr<CTivaProcess> packageReader;
  // The start-up wait after the notice; tests shorten it.
  std::uint32_t startupWaitMs = 20000;

 private:
  void Load(const std::string& fileName, bool withStop);
  bool ResetSevcon();
  bool DownloadRecord(const std::vector<std::uint8_t>& record);
};

class CPalletSoftwareVM {
 public:
  explicit CPalletSoftwareVM(CPalletLink* link, CWnd* owner = nullptr);
  void LoadSoftware(std::string path);
  bool UploadSoftware(std::FILE* file);
  bool BootAndLoadRoutines();
  bool EraseSoftware();
  bool EraseProgram();

  CPalletLink* link;
  CWnd* owner;
  std::unique_ptr<CTivaProcess> packageLoader;
  bool loaded = false;
  std::uint8_t imageChecksum = 0;
  int lowAreaLength = 0;
  bool unlockNeeded = false;

 private:
  bool DownloadImage(std::vector<pallet::ImageRecord>& records);
  // The records and the proof that their file was read to its end.
  bool ReadS19File(const std::string& path, std::vector<pallet::ImageRecord>& records, std::optional<WholeFile>& whole);
  bool ReadUploadCopy(const std::string& path, std::vector<pallet::ImageRecord>& records,
                      std::optional<WholeFile>& whole);
  bool ReadS37File(const std::string& path, MemFile& stream);
  bool BootRequest();
  bool BlockDownload(MemFile& stream);
  bool BlockDownloadInitiate(std::uint8_t node, std::uint32_t size);
  bool BlockDownloadEnd(std::uint8_t node, std::uint8_t unused);
  bool BlockUploadToFile(std::FILE* file);
  bool BlockUploadInitiate(std::uint8_t node, std::uint32_t& size);
  void RestartProgram();
  bool CheckAndUnlock(std::string& chipName, std::uint8_t node, bool isS37);
  std::uint32_t ReadDeviceId(std::uint8_t node);
  bool CheckDeviceLevel(std::uint8_t node, int level);
  bool WriteUnlockValue(std::uint8_t node, const std::string& chipName);
  bool RunAbortBoot();
  bool UploadArea(std::vector<pallet::ImageRecord>& records, std::uint32_t from, std::uint32_t to, int& progress);
};
