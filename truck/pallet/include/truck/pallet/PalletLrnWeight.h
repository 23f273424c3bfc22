// "Learn Adaptrun": guides the technician through the procedure in which the
// truck learns the pressure, height and drive data of its load-dependent
// traction-speed feature. The truck runs the procedure; the dialog polls it
// every 50 ms, shows the instruction of the step the truck has reached, the
// lift pressure and a drive timer where a step needs them, and ends with the
// "Adaptrun" results dialog.
#pragma once

#include <afxdialogex.h>
#include <afxwin.h>

#include <cstdint>
#include <string>

class CPalletLink;

enum : int {
  IDD_PALLET_LRN_WEIGHT = 289,
  IDD_PALLET_LRN_RESULTS = 291,

  IDC_LRN_INSTRUCTION = 1643,
  IDC_LRN_TIMER = 1644,
  IDC_LRN_STEP = 1658,
  IDC_LRN_PRESSURE = 1659,
  IDC_LRN_RESULT_TEXT = 1662,
  IDC_LRN_RESULT_ICON = 1664,
};

namespace pallet {
// The instruction texts 1 to 9, and the one shown when a drive reaches 60 s.
const char* LearnWeightText(int n);
extern const char* const kLearnWeightStop;
extern const char* const kLearnWeightFailed;
extern const char* const kLearnWeightCancelled;
extern const char* const kLearnWeightSuccess;
// The failure message with the truck's error code (0: none).
std::string LearnWeightFailure(std::uint32_t errorCode);
// The seconds shown for a drive timer of 50 counts a second.
inline int LearnDriveSeconds(std::uint32_t driveTimer) { return int(driveTimer * 2 / 100); }
}  // namespace pallet

class CPalletLrnWeightResults : public CDialogEx {
 public:
  CPalletLrnWeightResults() : CDialogEx(IDD_PALLET_LRN_RESULTS, nullptr) {}
  std::string message;
  bool success = false;

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  CFont m_font;
};

class CPalletLrnWeight : public CDialogEx {
 public:
  explicit CPalletLrnWeight(CPalletLink* link, CWnd* parent = nullptr)
      : CDialogEx(IDD_PALLET_LRN_WEIGHT, parent), link(link) {}

  CPalletLink* link;
  std::uint32_t serialNumber = 0;
  std::uint16_t modelNumber = 0;
  std::string ampClass = "0";
  std::uint32_t truckState = 0, shownState = 0, driveTimer = 0;
  int seconds = 1;
  std::uint32_t errorCode = 0;
  bool cancelled = false, succeeded = false, failed = false;

 protected:
  BOOL OnInitDialog() override;
  void OnCancel() override { cancelled = true; }
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  // Acts on the step code; false for a code the procedure does not have.
  bool Act();
  void ShowStep(int text, int step);
  void SetStepLine(int n);
  void UpdatePressure();
  void DriveCount(bool second);
  void ShowControl(int id, bool show);
  CFont m_big, m_huge;
};
