// "Pelvane3 WiFi Log" (dialog 321): shows, and records to a file while
// logging is enabled, the log stream of the battery-state module's Wi-Fi part
// (node 0x42, frames 0x3C2). The window is the receiver of channel mode 11.
#pragma once

#include <afxwin.h>

#include "truck/modules/ModuleCanLink.h"
#include "truck/modules/WiFiLogStream.h"
#include "truck/modules/resource.h"

class CPelvane3WiFiLogDlg : public CDialog {
 public:
  explicit CPelvane3WiFiLogDlg(CWnd* parent = nullptr);
  ~CPelvane3WiFiLogDlg() override;

  static constexpr std::uint8_t kNode = 0x42;
  static constexpr int kChannelMode = 11;
  // How often the records that arrived are shown and written (timer 2).
  UINT m_showPeriodMs = 50;
  // The open log file's path ("" while none is open).
  std::string LogFile() const { return m_fileName; }

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  afx_msg void OnEnableLogging();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnClose();
  DECLARE_MESSAGE_MAP()

 private:
  void StopLogging();
  bool SetLogOutput(bool on);
  void ShowRecords();
  void CloseLogFile();
  void EndChannel();

  ModuleCanLink m_link;
  pelvane3::LogFramer m_framer;  // the receive thread's alone
  pelvane3::RecordQueue m_records;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  std::string m_fileName;
};
