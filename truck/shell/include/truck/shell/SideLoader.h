// The 7300/7400 side-loader truck dialog (dialog 262): the truck's three power
// amplifiers on the CAN bus (channel mode 2), reached as CANopen servers by
// SDO requests and NMT commands. It reads, edits, writes, defaults and saves
// the truck's parameters, clears an amplifier's error log or resets its
// defaults, and keeps the amplifiers' software library: install, list, load
// and upload by SDO block transfer, delete.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "truck/SdoRequests.h"
#include "truck/CanChannel.h"
#include "truck/CanRequest.h"

// The rules of the amplifier software library, without the window.
namespace sideloader {

inline constexpr std::size_t kSegmentsPerBlock = 127;
inline constexpr std::size_t kBlockBytes = kSegmentsPerBlock * 7;  // 889

// A two-part amplifier image (.cbf, .trk): u32 size1, u32 size2 (little
// endian), then the two parts. Valid when the length is exactly 8 + size1 +
// size2, computed without overflow.
struct TwoPartImage {
  std::vector<std::uint8_t> part1, part2;
};
bool ParseTwoPartImage(const std::vector<std::uint8_t>& file, TwoPartImage* image);
std::vector<std::uint8_t> MakeTwoPartImage(const std::vector<std::uint8_t>& part1,
                                           const std::vector<std::uint8_t>& part2);

// The version-list entry of a library file name ("104CTPA1234.CBF" →
// "Version 12.34", ".trk" adds " Upload", ".fsp" "pkg").
CString VersionEntry(const std::string& fileName);
// The library file name of an entry for the amplifier's kind ("TPA" or "LPA").
std::string EntryFileName(const CString& entry, const std::string& model, bool lift);
bool IsPackageEntry(const CString& entry);
// The amplifier version "%d" of the word, "." before the last two digits.
CString VersionText(std::uint16_t word);
// The digits of an upload's name from the amplifier's version column: its
// digits only, padded on the left with "0" to at least 4.
std::string UploadDigits(const CString& versionColumn);

}  // namespace sideloader

// The waits of the dialog's exchanges; tests shorten them.
struct SideLoaderTimings {
  DWORD attemptMs = 50;        // one SDO attempt
  DWORD blockAckMs = 12000;    // a block download's acknowledgement
  DWORD uploadBlockMs = 6000;  // one upload block
  DWORD uploadEndMs = 1000;    // one attempt of the last upload acknowledgement
  DWORD nmtPauseMs = 200;      // after the pre-operational command
  DWORD preOpPauseMs = 100;    // before a load's progress window
  DWORD segmentPauseMs = 1;    // after each download segment
  DWORD partPauseMs = 4;       // between the upload's parts
  DWORD resetWaitMs = 5000;    // after each reset of a loaded amplifier
  DWORD defaultsPauseMs = 1000;
  DWORD defaultsWaitMs = 5000;
  UINT linkTimerMs = 1000;  // the link timer after its first tick
};

class CSideLoader : public CDialog, public CanReceiver {
 public:
  explicit CSideLoader(CWnd* pParent = nullptr);
  ~CSideLoader() override;

  void OnCanMessage(const KVX_MSG* record) override;

  // The request layer: the request to 0x600 | node; time-out 0 sends without
  // waiting. Up to `attempts` tries; with checkMux the reply must name the
  // request's object and sub-index, and accept (when given) must take it: a
  // reply that fails either is passed over and the wait goes on. The reply
  // is then in Reply().
  using ReplyTest = std::function<bool(const KVX_CAN_MSG&)>;
  bool SdoRequest(int node, const sdo::Request& request, DWORD timeoutMs, bool checkMux, int attempts = 10,
                  const ReplyTest& accept = {});
  // Sends m_request and waits for the reply the slot was armed for.
  bool SendAndWait(DWORD timeoutMs);
  bool SendFrame();
  KVX_CAN_MSG Reply();

  bool UpdateAmplifierVersion(int node);
  bool ReadVersionWord(int node, CString& text);
  void OnReadParameters();
  int ReadParameter(int row);
  void ReadHourMeter(int row);
  bool HasChanges() const;
  bool SetWriteEnable(bool on);
  void WriteParameters();
  int WriteHourMeter(int row);
  void FillVersionList(bool refresh);
  void LoadAmplifierSoftware(const std::string& path);
  bool UploadAmplifierSoftware(std::vector<std::uint8_t>& file);

  // Transfer steps for the selected node.
  void SendPreOperational(int node);
  bool WriteProgramUnlock();
  bool BlockDownloadInitiate(std::uint32_t size);
  bool BlockDownloadSegment(std::uint8_t number, const std::uint8_t* data, std::size_t n);
  bool BlockDownloadEnd(int unused);
  void ResetAmplifierNode();
  void PauseAfterLoad();
  void WriteUploadMode();
  bool BlockUploadInitiate(std::uint8_t sub, bool* refused);
  // One block into the block buffer; the bytes it delivered (-1: none came).
  int ReceiveUploadBlock();

  SideLoaderTimings m_timings;
  CString m_softwareModel = L"104C";
  int m_softwareModelNumber = 0x104C;
  int m_serialNumber = 0;
  int m_selectedAmplifier = 0;
  bool m_leftTractionReachable = false;
  bool m_firstConnectPending = true;
  std::uint32_t m_optionBits = 0;
  std::array<std::int32_t, 20> m_truckValues{};
  CString m_versionText;
  // The programming unlock value written to 0x3329 before a load.
  std::uint32_t m_programUnlock;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override { OnExit(); }
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  afx_msg void OnParamClick(NMHDR* nm, LRESULT* result);
  afx_msg void OnParamInfoTip(NMHDR* nm, LRESULT* result);
  afx_msg void OnParamCustomDraw(NMHDR* nm, LRESULT* result);
  afx_msg void OnAmplifierClick(NMHDR* nm, LRESULT* result);
  afx_msg void OnReadButton();
  afx_msg void OnSendParameters();
  afx_msg void OnResetDefaults();
  afx_msg void OnExit();
  afx_msg void OnSaveSettings();
  afx_msg void OnClearErrorLog();
  afx_msg void OnResetAmplifierDefaults();
  afx_msg void ShowHelp();
  afx_msg void OnInstallSoftware();
  afx_msg void OnLoadSoftware();
  afx_msg void OnUploadSoftware();
  afx_msg void OnDeleteSoftware();
  DECLARE_MESSAGE_MAP()

 private:
  void ShowValue(int row);
  bool WriteRow(int node, std::uint16_t index, std::uint8_t sub, std::int32_t value);
  std::string LibraryFolderPath() const;
  std::string ChosenEntryPath(const CString& entry) const;
  void SetProgressStatus(const wchar_t* text);
  void Pause(DWORD ms);
  bool TransferPart(const std::vector<std::uint8_t>& part);
  bool UploadPart(std::uint8_t sub, std::vector<std::uint8_t>& out, bool optional, bool* absent);
  int AmplifierRow(int node);

  CListCtrl m_amplifiers;
  CListCtrl m_params;
  CComboBox m_versions;
  CBrush m_green, m_red;
  class CProgressDlg* m_progress = nullptr;

  // The one CAN request of the dialog; its tests and the block state below
  // are under m_slot, which the receiver holds while it offers a frame.
  CanRequest m_can;
  std::mutex m_slot;
  KVX_CAN_MSG m_request{};
  bool m_blockMode = false;
  std::size_t m_blockPos = 0;
  std::uint8_t m_segmentCounter = 0;
  bool m_lastSegment = false;
  bool m_blockBroken = false;  // a segment came out of sequence
  std::array<std::uint8_t, sideloader::kBlockBytes> m_block{};

  // The armed wait's test, applied by the receiver as each frame arrives: a
  // frame with the awaited identifier that fails it is passed over and the
  // slot stays armed, so that an answer right behind it is still taken.
  bool m_checkMux = false;
  std::array<std::uint8_t, 3> m_mux{};  // the request's object and sub-index
  ReplyTest m_accept;
  bool Passes(const KVX_CAN_MSG& m) const;  // under m_slot

  void Arm(std::uint32_t id, bool blockMode, bool checkMux = false, ReplyTest accept = {});
  bool WaitArmed(DWORD timeoutMs);
};
