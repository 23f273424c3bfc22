// "Battery" (dialog 127, command 32866): the lithium-ion battery's management
// system on the CAN channel as node 0x1C (channel mode 4). It shows the
// versions of the battery's three controllers, keeps the battery's library
// (\ModelBMS), loads a binary image into one controller by the battery's own
// block download (segments in reverse byte order, CRC-16 0x8021), waits for
// the restart on the status frame 0x19C and reads the general and fault logs
// by block upload.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <truck/modules/ModuleChannelDlg.h>
#include "truck/modules/resource.h"

class CTivaProcess;

namespace lithbattery {

// The load target a library file names by its characters 4-6 (after a
// prefix such as "BMS3"): 1 "BMC", 2 "BMU", 3 "LIB" (device "LIBUI"); 0
// for any other.
int LoadTarget(const std::string& fileName, std::string* device);

// One download segment: the sequence byte, then the piece's seven bytes in
// reverse order (frame byte 7 holds the piece's first byte).
std::array<std::uint8_t, 8> SegmentFrame(std::uint8_t sequence, const std::uint8_t (&piece)[7]);

}  // namespace lithbattery

class CLithBattery : public CModuleChannelDlg {
 public:
  explicit CLithBattery(CWnd* parent = nullptr);
  ~CLithBattery() override;

  static constexpr std::uint8_t kNode = 0x1C;
  static constexpr int kChannelMode = 4;

  bool ReadVersions();
  // Downloads the image into the target controller and waits for its restart.
  bool DownloadImage(const std::vector<std::uint8_t>& image, int target, const std::string& device);
  // Log kind 1 general ("GeneralLog.txt"), 2 fault ("FaultLog.txt").
  void UploadLog(int kind);
  void ClearHistory();
  void FillSoftwareTree();

  // Every pause of the dialog; tests give a clock of their own.
  std::function<void(DWORD ms)> m_sleep = [](DWORD ms) { Sleep(ms); };
  bool m_firstConnection = true;
  bool m_crcSupported = false;
  std::uint8_t m_blockSize = 0;
  // The restart wait's steps (200 ms each) of the last download.
  int m_restartSteps = 0;

  CListCtrl m_deviceList;
  CTreeCtrl m_tree;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnLoad();
  afx_msg void OnInstall();
  afx_msg void OnDelete();
  afx_msg void OnExit();
  afx_msg void OnGeneralLog() { UploadLog(1); }
  afx_msg void OnFaultLog() { UploadLog(2); }
  afx_msg void OnClearHistory() { ClearHistory(); }
  afx_msg void OnSelChangedTree(NMHDR* nm, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  enum class Block { kDone, kTimeout, kMismatch };
  bool Exchange(const sdo::Request& request, DWORD timeoutMs, int tries = 10, bool anyReply = false);
  bool Send(const sdo::Request& request);
  bool ReadVersion(int sub, CString* text);
  void ArmBlock();
  Block WaitBlock(DWORD timeoutMs);
  bool Restarting();

  CTivaProcess* m_loader;
  CImageList m_images;
  std::string m_folderName;
  std::vector<std::string> m_entryFiles;  // the real file of each entry (item data - 1)
  std::string m_selectedFile;

  // The receive thread's side, under m_lock.
  std::mutex m_lock;
  std::condition_variable m_blockDone;
  bool m_receiving = false;
  bool m_lastSeen = false;
  bool m_sequenceError = false;
  bool m_blockEnded = false;
  int m_count = 0;
  std::vector<std::uint8_t> m_block;
  std::array<std::uint8_t, 8> m_status{};
};
