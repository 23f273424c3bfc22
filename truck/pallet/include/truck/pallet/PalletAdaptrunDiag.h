// "Adaptrun Diagnostics": the state of the truck's load-dependent
// traction-speed feature: the learned data once at opening and the live
// data ten times a second, from the vehicle manager's 7-byte blocks 0xBD to
// 0xC3 and the traction amplifier's frames the link keeps.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <cstdint>
#include <string>
#include <vector>

class CPalletLink;

enum : int {
  IDD_PALLET_ADAPTRUN_DIAG = 125,

  IDC_ADAPTRUN_DYNAMIC = 1492,
  IDC_ADAPTRUN_STATIC_GROUP = 1666,
  IDC_ADAPTRUN_DYNAMIC_GROUP = 1667,
  IDC_ADAPTRUN_STATIC = 1668,
};

namespace pallet {
// The static rows' texts from the blocks 0xBD to 0xC3 (seven of 7 bytes).
std::vector<std::string> AdaptrunStaticTexts(const std::uint8_t (&blocks)[7][7]);
// The dynamic rows' texts from block 0xBD and the frames 0x226, 0x1A6 and
// 0x2A6 (their 8 data bytes; zeros when not received).
std::vector<std::string> AdaptrunDynamicTexts(const std::uint8_t (&bd)[7], const std::uint8_t (&f226)[8],
                                              const std::uint8_t (&f1a6)[8], const std::uint8_t (&f2a6)[8]);
}  // namespace pallet

class CPalletAdaptrunDiag : public CDialog {
 public:
  explicit CPalletAdaptrunDiag(CPalletLink* link, CWnd* parent = nullptr)
      : CDialog(IDD_PALLET_ADAPTRUN_DIAG, parent), link(link) {}
  CPalletLink* link;
  std::uint8_t blocks[7][7] = {};  // the replies of 0xBD to 0xC3

  bool ReadStaticData();

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  void UpdateDynamicData();
  void Failed();
  CListCtrl m_dynamic, m_static;
};
