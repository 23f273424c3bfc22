// "Steer Amplifier Parameters": the steer amplifier's (node 7) parameters
// read by SDO into a list, a single parameter changed through "Change
// Parameter", the amplifier told to save its parameters to flash, load them
// from flash or restore its defaults, the raw parameter objects, and the
// list shown saved into a steer amplifier settings file (.str).
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <cstdint>
#include <string>

#include "truck/SdoRequests.h"

class CPalletLink;
class CPalletDlg;

enum : int {
  IDD_PALLET_SEVCON = 247,
  IDD_PALLET_SEVCON_ENTRY = 248,

  IDC_SEVCON_LIST = 1292,
  IDC_SEVCON_LOAD_FLASH = 1310,
  IDC_SEVCON_READ = 1393,
  IDC_SEVCON_ENTRY_VALUE = 1396,
  IDC_SEVCON_ENTRY_NAME = 1397,
  IDC_SEVCON_SAVE_FLASH = 1398,
  IDC_SEVCON_ENTRY_HINT = 1408,
  IDC_SEVCON_SAVE_FILE = 1409,
  IDC_SEVCON_RESTORE = 1421,
  IDC_SEVCON_READ_RAW = 1431,
};

class CPalletSevconEntry : public CDialog {
 public:
  CPalletSevconEntry() : CDialog(IDD_PALLET_SEVCON_ENTRY, nullptr) {}
  std::string name, text;
  bool hex = false;
  int size = 4;  // the parameter's bytes

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;  // "Send Change"
};

class CPalletSevcon : public CDialog {
 public:
  CPalletSevcon() : CDialog(IDD_PALLET_SEVCON, nullptr) {}
  CPalletLink* link = nullptr;
  // The truck's serial number as read and its software model text.
  std::uint32_t serial = 0;
  std::string modelText;
  bool rawMode = false;

  void ReadParameters();
  void ReadRawParameters();

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnItemActivate(NMHDR* nm, LRESULT* result);
  afx_msg void OnCustomDraw(NMHDR* nm, LRESULT* result);
  afx_msg void OnReadParameters() { ReadParameters(); }
  afx_msg void OnReadRawParameters() { ReadRawParameters(); }
  afx_msg void OnSaveToFlash();
  afx_msg void OnLoadFromFlash();
  afx_msg void OnRestoreDefaults();
  afx_msg void OnSaveToFile();
  DECLARE_MESSAGE_MAP()

 private:
  // One request to node 7; false without a reply. The reply's bytes.
  bool Request(const sdo::Request& request, std::uint8_t (&reply)[8]);
  // An upload of a list row; false (reported) without a reply.
  bool ReadRow(std::uint16_t index, std::uint8_t sub, const char* name, std::uint8_t (&reply)[8]);
  std::uint32_t ReadMemoryWord(std::uint32_t address);
  void CommandWord(std::uint32_t bit, const wchar_t* question, const char* failure);
  CListCtrl m_list;
};
