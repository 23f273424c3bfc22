// The link test dialogs (dialog 175): CCommBase repeats a test from its
// timer and shows "Testing", "PASS" or "FAIL" with a coloured lamp;
// CCommTest tests the vehicle-manager link, CVDPTest the data-port
// translator board. CBatteryReset keeps the serial line busy with zero bytes
// while the truck starts; CBadPrimary offers to erase the VM software.
#pragma once

#include <afxwin.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

class CCommBase : public CDialog {
 public:
  explicit CCommBase(CWnd* pParent = nullptr);
  ~CCommBase() override;

  virtual int RunTest();
  virtual void OnTestTimer(UINT_PTR id);
  void SetTitle(const CString& title) { m_title = title; }

  CString m_status;
  CString m_lamp;
  CString m_port;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // OK or Cancel was chosen: a test still running starts no other.
  bool m_closing = false;
  // Shows the status at once.
  void ShowStatus(const CString& status, const CString& lamp);
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  afx_msg BOOL OnDeviceChange(UINT nEventType, DWORD_PTR dwData);
  afx_msg void OnLampFocus();
  DECLARE_MESSAGE_MAP()

  CBrush m_green{RGB(0, 255, 0)};
  CBrush m_red{RGB(255, 0, 0)};
  CBrush m_white{RGB(255, 255, 255)};
  CString m_title;
};

class CCommTest : public CCommBase {
 public:
  int RunTest() override;
  void OnTestTimer(UINT_PTR id) override;
};

// The CRC of the board's frames: CRC-16/CCITT-FALSE.
std::uint16_t VdpCrc(const std::uint8_t* data, std::size_t n);

class CVDPTest : public CCommBase {
 public:
  ~CVDPTest() override;
  // Prepares the board: presence check, else connect and restart the truck
  // software. False when the user cancels.
  int RunTest() override;
  void OnTestTimer(UINT_PTR id) override;
  bool TestExchange();

 protected:
  BOOL OnInitDialog() override;
};

class CBatteryReset : public CDialog {
 public:
  explicit CBatteryReset(CWnd* pParent = nullptr);
  ~CBatteryReset() override;

  std::uint8_t m_sendByte = 0x00;
  std::atomic<bool> m_stop{false};

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override;
  afx_msg void OnSendReset();
  afx_msg void OnDone();
  DECLARE_MESSAGE_MAP()

 private:
  void StopWorker();
  std::thread m_worker;
};

class CBadPrimary : public CDialog {
 public:
  explicit CBadPrimary(CWnd* pParent = nullptr) : CDialog(238, pParent) {}
};
