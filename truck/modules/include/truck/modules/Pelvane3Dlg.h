// "PELVANE 3.0 - Standalone" (dialog 141, command 32876): the battery-state
// module of generation 3, CANopen node 0x42 on the CAN channel (mode 10). Its
// two programs (slot 1 the battery-state application, slot 2 the Wi-Fi chip
// software) with their versions and loads from the library \Model3BSM, the
// Wi-Fi client configuration with its certificates, and the two windows it
// gives the channel up for: the external display program and the Wi-Fi log.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "truck/LoadImage.h"
#include <truck/modules/ModuleChannelDlg.h>
#include "truck/modules/WpaConfig.h"
#include "truck/modules/resource.h"

class CTivaProcess;
class CProgressDlg;

class CPelvane3Dlg : public CModuleChannelDlg {
 public:
  explicit CPelvane3Dlg(CWnd* parent = nullptr);
  ~CPelvane3Dlg() override;

  static constexpr std::uint8_t kNode = 0x42;

  bool SdoExchange(const sdo::Request& request, DWORD timeoutMs);
  bool RequestBootMode(int slot);
  bool ClearProgram(int slot);
  bool StartModuleProgram();
  void ReadSoftwareVersion(int row);
  CString ReadSegmentedValue();
  void CheckWifiCompatibility();
  bool BlockDownload(MemFile& stream, std::uint16_t index, std::uint8_t sub);
  bool ReadHexTextFile(const std::string& path, MemFile& stream);
  bool ReadBinaryFile(const std::string& path, MemFile& stream);
  void LoadSelectedSoftware(const std::string& path);
  bool ReadWpaConfiguration(const std::string& path, MemFile& stream);
  bool FindCertificateFiles(const std::string& folder);
  bool ReadCertificateFile(const std::string& path, MemFile& stream);
  bool DownloadWifiConfiguration(MemFile& stream);
  void FillSoftwareTree();

  int m_channelMode = 10;
  int m_row = 0;  // 0 "BSM" (slot 1), 1 "Wifi" (slot 2)
  std::atomic<bool> m_booted{false};
  bool m_versionPending = true;
  std::uint8_t m_blockSize = 127;
  DWORD m_bootUpWaitMs = 1000;
  // The certificates the configuration names and the files found for them.
  pelvane3::CertificateNames m_certificateNames;
  pelvane3::CertificateNames m_certificatePaths;

  CListCtrl m_deviceList;
  CTreeCtrl m_tree;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnLoad();
  afx_msg void OnInstall();
  afx_msg void OnDelete();
  afx_msg void OnEditConfiguration();
  afx_msg void OnLogWifi();
  afx_msg void OnLoadWifiConfiguration();
  afx_msg void OnSelChangedTree(NMHDR* nm, LRESULT* result);
  afx_msg void OnDeviceItemChanged(NMHDR* nm, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  void WaitBootUp();
  void GiveChannelUp();
  void TakeChannelBack();
  std::string SelectedPath() const;

  CTivaProcess* m_loader;
  CImageList m_images;
  CProgressDlg* m_progress = nullptr;  // the configuration's, while it loads
  std::string m_folderName;
  std::vector<std::string> m_entryFiles;
  std::string m_selectedFile;
};
