// The CAN bridge dialog: reads the bridge's software version, serial number,
// model number and year of manufacture over CANopen SDO on channel mode 3,
// checks the user's edits and writes them back.
#pragma once

#include <afxwin.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include <truck/CanChannel.h>

class CCanbridge : public CDialog, public CanReceiver {
 public:
  explicit CCanbridge(CWnd* pParent = nullptr);
  ~CCanbridge() override;

  void OnCanMessage(const KVX_MSG* record) override;
  bool SendRequest(DWORD timeoutMs);
  bool ReadAll();
  void ShowValues();

  CString m_softwareText;
  CString m_yearText;
  CString m_serialText;
  CString m_modelText;

  std::uint32_t m_serialRead = 0;
  std::uint16_t m_modelRead = 0;
  std::uint16_t m_yearRead = 0;
  std::uint32_t m_serialWrite = 0;
  std::uint16_t m_modelWrite = 0;
  std::uint16_t m_yearWrite = 0;

  bool m_starting = true;
  bool m_checkRunning = false;
  bool m_yearInvalid = false;
  bool m_serialInvalid = false;
  bool m_modelInvalid = false;
  bool m_invalidEntries = false;
  bool m_writeFailed = false;
  int m_checkingField = 0;

  // Time-out of one attempt; tests shorten it.
  DWORD m_attemptTimeoutMs = 50;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnExit();
  afx_msg void OnKillFocusSerial();
  afx_msg void OnKillFocusModel();
  afx_msg void OnKillFocusYear();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  // Up to 10 attempts of the request in m_request; the reply in m_reply.
  bool Exchange();
  bool Upload(std::uint16_t index, std::uint8_t sub);
  bool Download(std::uint16_t index, std::uint8_t sub, std::uint32_t value, int size);
  void CheckField(int id);
  void RefillControls();

  KVX_CAN_MSG m_request{};
  std::atomic<std::uint32_t> m_awaitedId{0};
  std::mutex m_replyLock;
  std::uint8_t m_reply[13] = {};
  bool m_channelOpen = false;
};
