// Three small dialogs of the pallet truck setup dialog: the truck report that
// heads the settings report ("Truck Report"), the wheelbase worked out from
// the operator compartment and the fork length ("Wheelbase"), and the drive
// amplifier's information ("Amplifier Information") with the requests that
// fill it.
#pragma once

#include <afxdialogex.h>
#include <afxwin.h>

#include <cstdint>
#include <string>
#include <vector>

#include "truck/pallet/PalletTruckInfo.h"

class CPalletLink;

enum : int {
  IDD_PALLET_AMP_INFO = 244,
  IDD_PALLET_TRUCK_INFO = 245,
  IDD_PALLET_WHEELBASE = 268,

  IDC_PALLET_AMP_CURRENT = 1377,
  IDC_PALLET_AMP_DATE = 1379,
  IDC_PALLET_AMP_VERSION = 1381,
  IDC_PALLET_REPORT_SERIAL = 1383,
  IDC_PALLET_REPORT_CUSTOMER = 1384,
  IDC_PALLET_REPORT_TECHNICIAN = 1385,
  IDC_PALLET_REPORT_COMPANY = 1386,
  IDC_PALLET_REPORT_NOTES = 1387,
  IDC_PALLET_WB_COMPARTMENT = 1508,
  IDC_PALLET_WB_FORK = 1509,
  IDC_PALLET_WB_FORK_LABEL = 1510,
  IDC_PALLET_WB_RESULT = 1511,
};

class CPalletTruckInfo : public CDialog {
 public:
  CPalletTruckInfo() : CDialog(IDD_PALLET_TRUCK_INFO, nullptr) {}
  CString m_serial, m_customer, m_technician, m_company, m_notes;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};

class CPalletWheelbase : public CDialogEx {
 public:
  CPalletWheelbase() : CDialogEx(IDD_PALLET_WHEELBASE, nullptr) {}
  int model = 0;
  std::uint8_t wheelbase = 0;  // as read from the truck; the choice on OK

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnSelection();
  DECLARE_MESSAGE_MAP()
};

// The drive amplifier's three values as texts (empty when unanswered).
struct AmpInfoTexts {
  std::string currentLimit, date, version;
};

class CPalletAmpInfo : public CDialog {
 public:
  CPalletAmpInfo() : CDialog(IDD_PALLET_AMP_INFO, nullptr) {}
  CString m_currentLimit, m_date, m_version;

  // The three requests {0x00, item} to node 37, or, for the software models
  // 0x9040, 0x9041, 0x9154 and 0x9155, to the node of the truck's first
  // device. A reply counts when it is no abort and carries the item number.
  static AmpInfoTexts Read(CPalletLink& link, std::uint16_t model, const std::vector<pallet::PalletDevice>& devices);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
};
