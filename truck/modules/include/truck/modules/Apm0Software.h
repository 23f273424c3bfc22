// "Software" (dialog 261): the battery monitor's software library (key BSM,
// in the APM00 folder), opened by the "BSM Software" button of the dialogs
// that host the battery monitor. It reaches the battery monitor only through
// its owner's eight-byte message channel and loads an Intel-hex file into
// its boot loader page by page.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <string>
#include <vector>

#include "truck/modules/BsmHex.h"
#include "truck/modules/ModuleLibrary.h"

// The owner's channel to the battery monitor: one eight-byte message each
// way. Both may throw CComm::CommErr when the owner's link fails.
class BsmChannel {
 public:
  virtual ~BsmChannel() = default;
  virtual bool SendMessage8(const std::uint8_t (&message)[8]) = 0;
  virtual bool ReceiveMessage8(std::uint8_t (&message)[8]) = 0;
};

class CApm0Software : public CDialog {
 public:
  static const LibraryMember kMember;
  explicit CApm0Software(CWnd* parent = nullptr);
  ~CApm0Software() override;

  // Set by the owner before the modal run.
  BsmChannel* channel = nullptr;
  bool hideUpload = false;

  bool LoadBsm(std::vector<bsmload::HexRecord>& records);
  bool StartBoot();
  bool FinishBoot();
  bool FlushPage(int page, std::uint8_t* buffer);
  bool WritePage(int page, const std::uint8_t* buffer);
  bool BeginPage(int page);
  bool EndPage(int page);

  CModuleLibrary m_library;
  // The pauses of the load; tests shorten the 5 s after the program mode.
  DWORD m_programModeWaitMs = 5000;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

 private:
  void Load(const CString& entry, const std::string& path);
  bool PageRequest(std::uint8_t kind, int page, DWORD waitMs);
};
