// "Truck Setup" of the first pallet family (model 3700): the traction power
// amplifier (node 0x26, software model 9042) on the CAN channel: its
// connection lamp, its software library (load, upload, install, delete)
// and its parameter list, read and written by SDO, with editing, sending
// and the factory defaults. The parameter table and the values last read
// are shared by every run of the dialog.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <truck/tables/records.h>

#include "truck/pallet/PalletChannelDlg.h"

class CPalletSoftwarePamp;

enum : int {
  IDD_PALLET_3700 = 251,
  IDC_P3700_MODEL = 1009,
  IDC_P3700_DELETE = 1013,
  IDC_P3700_UPLOAD = 1014,
  IDC_P3700_INSTALL = 1148,
  IDC_P3700_PARAMS = 1292,
  IDC_P3700_VERSIONS = 1410,
  IDC_P3700_LAMP = 1412,
  IDC_P3700_LINK_TEXT = 1413,
  IDC_P3700_LOAD = 1414,
  IDC_P3700_VERSION = 1415,
  IDC_P3700_READ = 1416,
  IDC_P3700_HELP_LINE = 1417,
  IDC_P3700_SEND = 1420,
  IDC_P3700_DEFAULTS = 1421,
  IDC_P3700_VCL = 1638,
};

class CPallet3700 : public CPalletChannelDlg {
 public:
  explicit CPallet3700(CWnd* parent = nullptr);
  ~CPallet3700() override;

  static constexpr int kRows = 28;
  static constexpr int kBaseRows = 21;
  // The values last read from or written to the amplifier, shared by every run.
  static std::array<std::int32_t, kRows> lastRead;

  std::unique_ptr<CPalletSoftwarePamp> loader;
  bool firstConnect = true;
  std::string ampVersion;
  const std::string modelKey = "9042";
  const std::uint16_t modelNumber = 0x9042;
  std::int32_t serialNumber = 0;
  bool extended = false;
  unsigned firstTickMs = 1;

  void ListSoftware(bool readAmplifier);
  void ReadParameters();
  bool CheckAmplifier();
  bool ParametersChanged() const;
  std::string LibraryFolder() const;

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  afx_msg void OnLoad();
  afx_msg void OnUpload();
  afx_msg void OnInstall();
  afx_msg void OnDelete();
  afx_msg void OnRead() { ReadParameters(); }
  afx_msg void OnSendParameters();
  afx_msg void OnResetDefaults();
  afx_msg void OnExit();
  afx_msg void OnListClick(NMHDR* nm, LRESULT* result);
  afx_msg void OnListHotTrack(NMHDR* nm, LRESULT* result);
  afx_msg void OnListInfoTip(NMHDR* nm, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  // 0 the value was taken, 1 an abort, -1 no reply (the connection is lost).
  int ReadParameter(truck::PalletParam& row);
  void ReadHourMeter(truck::PalletParam& row);
  bool WriteParameters(bool all);
  bool WriteHourMeter(truck::PalletParam& row);
  bool SetWriteMode(bool on);
  bool WriteChanges(bool all);
  void ReadVclVersion();
  int Download(std::uint16_t index, std::uint8_t sub, std::int32_t value);
  std::string FilePath(const std::string& text) const;
  void ShowHelpOf(int item);
  CListCtrl m_list;
};
