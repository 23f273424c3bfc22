// CCanConnections (dialog 189, "Software on CAN connection"): the software of
// the CAN devices behind the vehicle manager. It lists the devices of the
// vehicle manager's device table with their versions, the library's versions
// of the checked device, installs files into the library, and loads,
// uploads and deletes the checked device's software.
//
// Its owner, the truck setup dialog, keeps it for its whole life: it parses
// the device table into it when it reads the truck data, gives it the
// truck's model number and runs it modally.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <functional>
#include <string>

#include "truck/FrameImageLoader.h"
#include "truck/LoadImage.h"
#include "truck/MailboxCanopen.h"
#include "truck/SdoImageLoader.h"

#include "truck/shell/CanDevices.h"

class CTivaProcess;

class CCanConnections : public CDialog {
 public:
  explicit CCanConnections(CWnd* pParent = nullptr);
  ~CCanConnections() override;

  // What the owner gives before the dialog opens: the truck's model number
  // (the library's file prefix "%04X", its folder "Model%4X") and the device
  // table of the truck data block (CanDeviceTable::ParseCanDeviceTable with
  // this dialog's mailbox).
  void SetTruckModel(unsigned modelNumber) { m_modelNumber = modelNumber; }
  bool ParseCanDeviceTable(const std::uint8_t*& cursor, const std::uint8_t* end);
  // The millisecond clock of the handshake and of the loaders' reply
  // deadlines (a steady clock when empty).
  void SetClock(std::function<std::uint64_t()> clock);

  // Start-up: the handshake with the vehicle manager, retried while the
  // user asks for it; Cancel ends the dialog.
  bool SynchronizeWithVm();
  bool HandshakeWithVm();
  // The device versions (all, or the checked device's) and the device list.
  void AcquireDeviceVersions();
  // The version list from the library for a pattern ("4321B*.s37").
  void FillVersionList(const std::string& pattern);
  // The model folder's name below the library root ("Model4321").
  std::string ModelFolderName() const;

  bool LoadAmplifierFile(const std::string& path, const CanDeviceEntry& entry);
  // The version part of a library path: from the sixth character of its
  // file name to its last full stop.
  static std::string VersionFromPath(const std::string& path);
  // Writes the image to the library file at path: to a new file that
  // replaces the old one only when it is whole.
  bool SaveToLibrary(MemFile& image, const std::string& path);

  std::string selectedVersion;
  int refreshIndex = -1;
  std::string modelCode;
  CanDeviceTable table;
  CMailboxCanopen mailbox;
  CFrameImageLoader frameLoader;
  CSdoImageLoader sdoLoader;
  std::string modelFolder;
  std::string fileName;
  CCheckListBox deviceList;
  CComboBox versionList;

  // How long the handshake waits for the mailbox's answer after the restart.
  static constexpr unsigned kReadyTimeoutMs = 8000;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg void OnDeviceListSelChange();
  afx_msg void OnInstall();
  afx_msg void OnLoad();
  afx_msg void OnUpload();
  afx_msg void OnDelete();
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  afx_msg void OnHelpButton();
  DECLARE_MESSAGE_MAP()

 private:
  // The pattern of the checked device's released files; a load-file type
  // 'B' probes the device's kind first.
  std::string SelectionPattern(const CanDeviceEntry& entry);
  void ShowUpload(bool shown);
  // The checked device, or null after the refusal's message box.
  const CanDeviceEntry* CheckedDevice(const wchar_t* refusal);
  // selectedVersion := the version list's text; false when it is empty.
  bool TakeSelectedVersion();
  void DownloadImage(MemFile& image, const CanDeviceEntry& entry, CTivaProcess& tiva, bool plain,
                     const std::string& path);

  unsigned m_modelNumber = 0;
  std::function<std::uint64_t()> m_clock;
};
