// The software load dialog of the brand family: the nodes of the setup
// dialog's device list, the library's versions of the chosen node, adding and
// deleting versions, a node that is not listed, putting a module into its
// boot loader, and the load and upload procedures through the module and
// amplifier boot loaders.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <string>
#include <vector>

#include "truck/brand/BootLink.h"
#include "truck/brand/Durnak.h"

class CDurnakCB;

// The version entries a model folder offers for a file mask ("8039VM*.hex"):
// plain read-write files only, names ascending, each entry "Version " and the
// version digits (a "." after the first two of three), backups ending in
// "Upload"; for the vehicle manager the generation filter (1: below "100",
// 2: "100" and above, 0: all). In list order: descending, the highest first.
std::vector<std::string> SoftwareVersionEntries(const std::string& folder, const std::string& fileMask,
                                                int versionDigits, bool vehicleManager, int generation);

// A text from the truck made fit for a file name: letters, digits, '.', '_'
// and '-' only (any other character is left out).
std::string SafeTruckText(const std::string& text);

class CDurnakSoftware : public CDialog {
 public:
  explicit CDurnakSoftware(CDurnakCB* parent);

  CListCtrl deviceList;
  CComboBox versionCombo;
  CDurnak* client;
  int nodeId = -1;
  int bootId = 0, regionEnd = 0, region2Size = 0, commandReplyId = 0, dataReplyId = 0;
  int deviceRow = -1;
  std::string fileMask;
  std::string deviceTitle;
  int versionDigits = 0;
  std::string selectedVersion;
  std::string deviceName;
  CDurnakCB* setupDialog;

  // The boot loader protocols on the client; its waits can be shortened for tests.
  DurnakBoot boot;

  void RefreshVersionList();
  bool CheckTractionVersionRule(const std::string& version);
  bool CheckLiftVersionRule(const std::string& version);
  // The model folder of the library: "Model" and the model code in the program folder.
  static std::string ModelFolder();

  // The module operations (module boot loader).
  void SetModuleProfile(int node);
  void EnterBootLoader(int node);
  bool ReadModuleHexFile(std::istream& file, std::vector<std::uint8_t>* image);
  // The amplifier operations (amplifier boot loader).
  bool SelectAmpMemoryMap(int node);
  bool ReadAmpHexFile(const std::string& path, std::vector<AmpLoadRecord>* records);
  bool ReadAmpBackupFile(const std::string& path, std::vector<AmpLoadRecord>* records);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnClickDeviceList(NMHDR* nm, LRESULT* result);
  afx_msg void OnLoad();
  afx_msg void OnUpload();
  afx_msg void OnAddVersion();
  afx_msg void OnDeleteVersion();
  afx_msg void OnDeviceNotListed();
  afx_msg void OnEraseDevice();
  afx_msg void OnHelp();
  DECLARE_MESSAGE_MAP()

 private:
  bool IsAmplifier() const { return nodeId == 2 || nodeId == 3 || nodeId == 5 || nodeId == 9; }
  std::string HardwareVersion(int node, bool askFiveK);
  bool Ac3RuleAllows(bool upload);
  void LoadAmplifier(const std::string& path, bool backup, bool axleChange);
  void LoadModule(const std::string& path, bool backup, const std::string& plainVersion);
  void UploadAmplifier(const std::string& path, const std::string& fileName, const std::string& digits);
  void UploadModule(const std::string& path, const std::string& fileName);
};
