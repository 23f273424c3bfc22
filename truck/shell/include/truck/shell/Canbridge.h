// The CAN bridge dialog: reads the bridge's software version, serial number,
// model number and year of manufacture over CANopen SDO on channel mode 3,
// checks the user's edits and writes them back.
#pragma once

#include <afxwin.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "truck/CanChannel.h"
#include "truck/CanRequest.h"
#include <truck/tables/binding.h>

class CCanbridge : public CDialog, public CanReceiver {
 public:
  explicit CCanbridge(CWnd* pParent = nullptr);
  ~CCanbridge() override;

  void OnCanMessage(const KVX_MSG* record) override;
  bool ReadAll();
  void ShowValues();

  CString m_softwareText;
  CString m_yearText;
  CString m_serialText;
  CString m_modelText;

  std::uint32_t m_serialRead = 0;
  std::uint16_t m_modelRead = 0;
  std::uint16_t m_yearRead = 0;
  // The values to write, as the fields took them: the write refuses what its
  // object cannot hold.
  double m_serialWrite = 0;
  double m_modelWrite = 0;
  double m_yearWrite = 0;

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
  // Up to 10 attempts of the frame; the reply in m_request.Reply().
  bool Exchange(const KVX_CAN_MSG& frame);
  bool Upload(std::uint16_t index, std::uint8_t sub);
  // The value of an identity object, refused (with the refusal's message)
  // when its binding cannot hold it; as many bytes as the binding's word.
  bool Download(const truck::Binding& binding, double value);
  void CheckField(int id);
  void RefillControls();

  CanRequest m_request;
  bool m_channelOpen = false;
};
