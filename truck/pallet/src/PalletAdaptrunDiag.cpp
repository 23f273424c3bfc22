// The traction-speed feature's diagnostics dialog.
#include "truck/pallet/PalletAdaptrunDiag.h"

#include <mfc_resource.h>

#include <cstring>

#include <truck/tables/text.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLink.h"
#include "truck/ui/ShellGlobals.h"
#include "support/ByteOrder.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr UINT_PTR kTimer = 1;
constexpr DWORD kList = LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER;

// Row i takes the i-th text of AdaptrunDynamicTexts, so the two lists must keep the same order and
// length.
const wchar_t* const kDynamicRows[] = {L"Max RPM",
                                       L"Current Motor RPM",
                                       L"PSI(From TracAmp)",
                                       L"PSI(From MicroVM)",
                                       L"PSI Voltage(From TracAmp)",
                                       L"PSI Voltage(From MicroVM)",
                                       L"Weight(Pounds",
                                       L"Height(Inches)"};
// Paired by position with AdaptrunStaticTexts in the same way.
const wchar_t* const kStaticRows[] = {
    L"Adaptrun Learned",    L"Forks on Gnd Voltage", L"Forks at Max Hgt Voltage", L"Forks 2\"-3\" frm Max Hgt",
    L"First Drive Capture", L"Second Drive Capture", L"Drive Capture Diff"};

void Register() {
  using namespace mfc::rc;
  mfc::RegisterDialog(
      {IDD_PALLET_ADAPTRUN_DIAG,
       kDialog,
       0,
       0,
       330,
       170,
       L"Adaptrun Diagnostics",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"Dynamic Data", IDC_ADAPTRUN_DYNAMIC_GROUP, 6, 4, 154, 140),
           CONTROL(L"", IDC_ADAPTRUN_DYNAMIC, WC_LISTVIEW, kList, 11, 16, 144, 122),
           GROUPBOX(L"Static Data (Invalid data if Learn = false)", IDC_ADAPTRUN_STATIC_GROUP, 166, 4, 158, 140),
           CONTROL(L"", IDC_ADAPTRUN_STATIC, WC_LISTVIEW, kList, 171, 16, 148, 122),
           DEFPUSHBUTTON(L"Exit", IDOK, 137, 150, 56, 14),
       }});
}

const mfc::ResourceRegistrar resources(Register);

unsigned Word(const std::uint8_t* b) { return unsigned(support::load_le16(b)); }

double Float(const std::uint8_t* b) {
  // The bits are copied rather than read through a cast pointer, which the aliasing rules forbid.
  const std::uint32_t bits = support::load_le32(b);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

namespace pallet {

// Row i of b is block 0xBD + i. The voltages are words in thousandths, so 2500 gives 2.500V; the
// last three values are fractions shown as percentages, so 0.125 gives 12.500%. A learned flag
// other than 1 counts as False.
std::vector<std::string> AdaptrunStaticTexts(const std::uint8_t (&b)[7][7]) {
  return {b[0][6] == 1 ? "True" : "False",
          truck::formatDouble("%.3fV", Word(b[1]) / 1000.0),
          truck::formatDouble("%.3fV", Word(b[2]) / 1000.0),
          truck::formatDouble("%.3f", Float(b[3])),
          truck::formatDouble("%.3f%%", Float(b[4]) * 100),
          truck::formatDouble("%.3f%%", Float(b[5]) * 100),
          truck::formatDouble("%.3f%%", Float(b[6]) * 100)};
}

// Both pressure sources share one scale, where 1 V is 0 psi and each further volt adds 1000. A raw
// 13107 from the 2A6 frame gives 2.0V and 1000psi; a block value of 1000 is the pressure itself
// and gives 2.0V back. A 2A6 frame of zeros therefore shows 0.0V and -1000psi. The motor speed is
// read as signed, so 0xFF9C shows -100.
std::vector<std::string> AdaptrunDynamicTexts(const std::uint8_t (&bd)[7], const std::uint8_t (&f226)[8],
                                              const std::uint8_t (&f1a6)[8], const std::uint8_t (&f2a6)[8]) {
  const double v = Word(f2a6 + 6) / 6553.45459;
  const double vmPressure = Word(bd + 2);
  return {truck::formatDouble("%.0f", Word(f226 + 6)),
          truck::formatDouble("%.0f", double(std::int16_t(Word(f1a6 + 4)))),
          truck::formatDouble("%.0fpsi", (v - 1) * 1000),
          truck::formatDouble("%.0fpsi", vmPressure),
          truck::formatDouble("%.1fV", v),
          truck::formatDouble("%.1fV", vmPressure / 1000 + 1),
          truck::formatDouble("%.0flbs", Word(bd)),
          truck::formatDouble("%.1fin", Word(bd + 4) / 1000.0)};
}

}  // namespace pallet

BEGIN_MESSAGE_MAP(CPalletAdaptrunDiag, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CPalletAdaptrunDiag::OnInitDialog() {
  CDialog::OnInitDialog();
  m_dynamic.SubclassDlgItem(IDC_ADAPTRUN_DYNAMIC, this);
  m_static.SubclassDlgItem(IDC_ADAPTRUN_STATIC, this);
  m_dynamic.InsertColumn(0, L"Item", LVCFMT_LEFT, 150);
  m_dynamic.InsertColumn(1, L"Value", LVCFMT_RIGHT, 60);
  for (const wchar_t* r : kDynamicRows) m_dynamic.InsertItem(m_dynamic.GetItemCount(), r);
  m_static.InsertColumn(0, L"Item", LVCFMT_LEFT, 145);
  m_static.InsertColumn(1, L"Value", LVCFMT_RIGHT, 65);
  for (const wchar_t* r : kStaticRows) m_static.InsertItem(m_static.GetItemCount(), r);
  // The result is not used here: after a failure the static values stay blank and the timer still
  // starts.
  ReadStaticData();
  SetTimer(kTimer, 100, nullptr);
  return TRUE;
}

void CPalletAdaptrunDiag::Failed() {
  MessageBox(L"Could not pull data from truck.", L"Adaptrun Diagnostics", MB_OK | MB_ICONSTOP);
}

bool CPalletAdaptrunDiag::ReadStaticData() {
  for (int i = 0; i < 7; ++i) {
    if (!link->ReadAdaptrunBlock(i, blocks[i])) {
      Failed();
      return false;
    }
  }
  const auto texts = pallet::AdaptrunStaticTexts(blocks);
  for (std::size_t i = 0; i < texts.size(); ++i) m_static.SetItemText(int(i), 1, ToCString(texts[i]));
  return true;
}

void CPalletAdaptrunDiag::OnTimer(UINT_PTR id) {
  if (id != kTimer || g_canLinkStatus != CAN_LINK_DATA) return;
  KillTimer(kTimer);
  if (!link->ReadAdaptrunBlock(0, blocks[0])) {
    Failed();  // the timer stays stopped: the data stay as they are
    return;
  }
  UpdateDynamicData();
  SetTimer(kTimer, 100, nullptr);
}

void CPalletAdaptrunDiag::UpdateDynamicData() {
  // Copies of the frames; one not received reads as zeros.
  const KVX_CAN_MSG f226 = link->Status(CPalletLink::kStatus226), f1a6 = link->Status(CPalletLink::kStatus1A6),
                    f2a6 = link->Status(CPalletLink::kStatus2A6);
  // The decoder takes references to arrays of exactly eight bytes, so the frame data are copied
  // into such arrays.
  std::uint8_t a[8], b[8], c[8];
  std::memcpy(a, f226.msg, 8);
  std::memcpy(b, f1a6.msg, 8);
  std::memcpy(c, f2a6.msg, 8);
  const auto texts = pallet::AdaptrunDynamicTexts(blocks[0], a, b, c);
  for (std::size_t i = 0; i < texts.size(); ++i) m_dynamic.SetItemText(int(i), 1, ToCString(texts[i]));
}
