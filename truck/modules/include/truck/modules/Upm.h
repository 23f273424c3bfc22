// CUpm (dialog 269 "UPM Setup"): the UPM relay module over the USB adapter
// link with 32-bit module memory: its version, the truck data it keeps, the
// configuration of its inputs and relays with live values, the relay tests
// (a relay is forced only while its button is held), sending the changes,
// factory defaults, the settings file and the module's software dialog.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxdialogex.h>

#include <array>
#include <cstdint>
#include <string>

#include "truck/ui/SharedControls.h"

#include "truck/modules/UpmSettings.h"

class CUpm : public CDialogEx, public PushButtonOwner {
 public:
  explicit CUpm(CWnd* parent = nullptr);
  ~CUpm() override;

  // A relay button (control 1525, 1526, 1527 or 1548) went down (pressed)
  // or up: its test bit follows and the byte goes to the module at once.
  void SetRelayFlag(int buttonId, bool pressed);
  // Reads everything from the module and fills both lists; false when the
  // module does not answer the connect. A failed table or version read
  // throws CComm::CommErr.
  bool AcquireData();
  void ShowIoItems();
  void ShowDataItems();

  // The module's address table T0 to T7 and what was read through it.
  std::array<std::uint32_t, 8> m_table{};
  std::string m_t1Text;
  CString m_version;
  std::array<std::uint8_t, upm::kTruckDataSize> m_truckData{};
  std::array<std::uint8_t, upm::kTruckDataSize> m_snapshot{};
  std::array<std::uint8_t, upm::kIoBlockSize> m_ioBlock{};
  std::uint8_t m_monitoredRelay = 0;  // 1 to 3, as the module holds it
  std::uint8_t m_relayBits = 0;
  CListCtrl m_ioList;
  CListCtrl m_dataList;
  CPushButton m_relay[4];

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnPushButtonState(CWnd* button, bool pressed) override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnIoCustomDraw(NMHDR* nm, LRESULT* result);
  afx_msg void OnDataCustomDraw(NMHDR* nm, LRESULT* result);
  afx_msg void OnIoItemClick(NMHDR* nm, LRESULT* result);
  afx_msg void OnDataItemClick(NMHDR* nm, LRESULT* result);
  afx_msg void OnUpmSoftware();
  afx_msg void OnSaveToFile();
  afx_msg void OnResetDefaults();
  afx_msg void OnRestoreFromFile();
  afx_msg void OnClearChanges();
  afx_msg void OnHelp();
  DECLARE_MESSAGE_MAP()

 private:
  std::uint32_t Config() const { return m_table[7]; }
  bool AnyChange() const;
  void StopTimers();
  // A failed link in the middle of the dialog: the message of the start
  // and the dialog ends.
  void ConnectionLost();
  // AcquireData for the buttons that discard local values; a failure ends
  // the dialog as at its start.
  void Reacquire();
  bool LiveInputs();
  bool LiveHours();
  void EditFunction(int row);
  void EditState(int row);
  void EditScale(int row);
  void EditOffset(int row);
  void EditThreshold(int row);
  void EditText(int row);
  // The change flag of a field after an edit: set when the value differs
  // from the module's byte.
  void FollowModule(int row, std::uint32_t flag, std::uint8_t value);
  bool SendChanges();
};
