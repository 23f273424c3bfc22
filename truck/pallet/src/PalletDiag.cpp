// The pallet truck's live diagnostics dialog.
#include "truck/pallet/PalletDiag.h"

#include <mfc_resource.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <truck/tables/status_lists.h>
#include <truck/tables/text.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLink.h"
#include "truck/ui/ShellGlobals.h"
#include "support/ByteOrder.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr UINT_PTR kTimer = 1;
constexpr UINT_PTR kNarrowTimer = 2;
constexpr DWORD kList = LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | WS_BORDER;
constexpr std::uint8_t kSteerNode = 7;

// The label statics of the button lamps (digits 3 to 7) and of the option
// lamps (digits 0 to 5).
constexpr int kButtonLabel[5] = {1359, 1364, 1360, 1363, 1362};
constexpr int kOptionLamp[6] = {1355, 1354, 1353, 1352, 1351, 1350};
constexpr int kOptionLabel[6] = {1368, 1369, 1370, 1367, 1366, 1371};

// k counts from 0. S17 and S18 have an id range of their own, so k 16 gives IDC_DIAG_S17.
int SpeedLeverId(int k) { return k < 16 ? IDC_DIAG_S1 + k : IDC_DIAG_S17 + (k - 16); }

void Register() {
  using namespace mfc::rc;
  std::vector<mfc::DialogItem> items;
  for (int k = 0; k < 18; ++k) {
    const short col = k < 9 ? 0 : 1, row = short(k % 9);
    static wchar_t names[18][6];
    std::swprintf(names[k], 6, L"S%d:", k + 1);
    items.push_back(LTEXT(names[k], IDC_STATIC, short(6 + col * 36), short(11 + row * 13), 16, 8));
    items.push_back(LTEXT(L"", SpeedLeverId(k), short(23 + col * 36), short(10 + row * 13), 9, 9));
  }
  items.push_back(LTEXT(L"", IDC_DIAG_S17_LABEL, 78, 102, 34, 8));
  items.push_back(LTEXT(L"Battery", IDC_STATIC, 6, 132, 30, 8));
  items.push_back(EDITTEXT(IDC_DIAG_BATTERY, 40, 130, 44, 12, ES_READONLY));
  items.push_back(LTEXT(L"Pot 1", IDC_DIAG_POT1_LABEL, 6, 148, 32, 8));
  items.push_back(EDITTEXT(IDC_DIAG_POT1, 40, 146, 44, 12, ES_READONLY));
  items.push_back(LTEXT(L"Pot 2", IDC_DIAG_POT2_LABEL, 6, 164, 32, 8));
  items.push_back(EDITTEXT(IDC_DIAG_POT2, 40, 162, 44, 12, ES_READONLY));
  items.push_back(GROUPBOX(L"Buttons", IDC_STATIC, 4, 180, 108, 74));
  for (int i = 0; i < 5; ++i) {
    items.push_back(LTEXT(L"", IDC_DIAG_BUTTON1 + i, 10, short(192 + i * 12), 9, 9));
    items.push_back(LTEXT(L"", kButtonLabel[i], 24, short(193 + i * 12), 84, 8));
  }
  items.push_back(GROUPBOX(L"Options", IDC_STATIC, 4, 256, 108, 86));
  // The labels run backwards, so digit 5 takes the top row beside the first option lamp.
  for (int i = 0; i < 6; ++i) {
    items.push_back(LTEXT(L"", IDC_DIAG_OPTION1 + i, 10, short(268 + i * 12), 9, 9));
    items.push_back(LTEXT(L"", kOptionLabel[5 - i], 24, short(269 + i * 12), 84, 8));
  }
  items.push_back(PUSHBUTTON(L"Exit", IDCANCEL, 6, 346, 60, 14));
  items.push_back(GROUPBOX(L"Traction Amplifier", IDC_STATIC, 116, 4, 150, 356));
  items.push_back(CONTROL(L"", IDC_DIAG_TRACTION_LIST, WC_LISTVIEW, kList, 121, 16, 140, 338));
  items.push_back(GROUPBOX(L"Steer Amplifier", IDC_DIAG_STEER_GROUP, 270, 4, 150, 356));
  items.push_back(CONTROL(L"", IDC_DIAG_STEER_LIST, WC_LISTVIEW, kList, 275, 16, 140, 338));
  // The AGV group and the platform module group start at the same spot, so OnInitDialog must show
  // no more than one of them.
  items.push_back(GROUPBOX(L"AGV", IDC_DIAG_AGV_GROUP, 424, 4, 150, 236));
  items.push_back(CONTROL(L"", IDC_DIAG_AGV_LIST, WC_LISTVIEW, kList, 429, 16, 140, 218));
  items.push_back(GROUPBOX(L"Platform Interface Module", IDC_DIAG_PIM_GROUP, 424, 4, 150, 112));
  items.push_back(CONTROL(L"", IDC_DIAG_PIM_LIST, WC_LISTVIEW, kList, 429, 16, 140, 94));
  items.push_back(GROUPBOX(L"Tractor Interface Module", IDC_DIAG_TIM_GROUP, 424, 120, 150, 120));
  items.push_back(CONTROL(L"", IDC_DIAG_TIM_LIST, WC_LISTVIEW, kList, 429, 132, 140, 102));
  items.push_back(GROUPBOX(L"Analog/Digital", IDC_DIAG_ANALOG_GROUP, 424, 244, 150, 116));
  items.push_back(CONTROL(L"", IDC_DIAG_ANALOG_LIST, WC_LISTVIEW, kList, 429, 256, 140, 98));
  mfc::DialogTemplate t{IDD_PALLET_DIAG, kDialog, 0, 0, 580, 366, L"Diagnostics", L"MS Shell Dlg", 8, {}};
  t.items = std::move(items);
  mfc::RegisterDialog(std::move(t));
}

const mfc::ResourceRegistrar resources(Register);

}  // namespace

namespace pallet {

// Gives the lamp, the label control and the status byte for a label: B labels read byte 0, C
// labels byte 1. B with digit 4 is the second button lamp, while digits 1 and 2 name the two pots
// and have no lamp, shown by id 0.
DiagLabelPlace DiagPlaceOf(const DiagLabel& l) {
  DiagLabelPlace p;
  if (l.kind == 'B') {
    if (l.digit >= 3 && l.digit <= 7)
      p = {IDC_DIAG_BUTTON1 + (l.digit - 3), kButtonLabel[l.digit - 3], 0};
    else if (l.digit == 1)
      p = {0, IDC_DIAG_POT1_LABEL, 0};
    else if (l.digit == 2)
      p = {0, IDC_DIAG_POT2_LABEL, 0};
  } else if (l.kind == 'C' && l.digit <= 5) {
    p = {kOptionLamp[l.digit], kOptionLabel[l.digit], 1};
  }
  return p;
}

// Spreads the bits of bytes 2 to 4 over S1 to S18, with state 2 for set and 3 for clear. S9 comes
// from byte 4, so S10 to S16 are bits 0 to 6 of byte 3; a value of 0x01 there puts S10 in state 2.
std::array<int, 18> SpeedLeverStates(const std::uint8_t (&b)[7]) {
  std::array<int, 18> s{};
  auto state = [](bool set) { return set ? 2 : 3; };
  for (int i = 0; i < 8; ++i) s[std::size_t(i)] = state(b[2] & (1 << i));
  s[8] = state(b[4] & 0x04);
  for (int i = 0; i < 7; ++i) s[std::size_t(9 + i)] = state(b[3] & (1 << i));
  s[16] = state(b[4] & 0x01);
  s[17] = state(b[4] & 0x02);
  return s;
}

// With whole set the text must be exactly N/A, in upper or lower case; otherwise N/A anywhere
// counts, so "Horn n/a" matches only the second way.
bool LabelNotAvailable(const std::string& label, bool whole) {
  std::string upper;
  for (char c : label) upper.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  return whole ? upper == "N/A" : upper.find("N/A") != std::string::npos;
}

// The switch rows use bits 0 to 3 of switch byte 5. The fork height is a word in tenths, low byte
// first: a[3] 44 and a[4] 1 give 300 and show as 30.0In.
std::vector<std::pair<std::string, std::string>> AnalogListRows(const std::uint8_t (&s)[7],
                                                                const std::uint8_t (&a)[7]) {
  auto bit = [&](int n) { return std::string((s[5] >> n) & 1 ? "1" : "0"); };
  return {
      {"Battery", truck::formatDouble("%2.2fV", a[0] * 0.117)},
      {"Lift/Lower Pot", truck::formatDouble("%2.2fV", a[1] * 0.0196)},
      {"Fork Height", truck::formatDouble("%5.1fIn", (a[3] + 256.0 * a[4]) / 10.0)},
      {"Ref Switch", (s[5] & 1) ? "Below" : "Above"},
      {"Rear Lower Sw", bit(1)},
      {"Rear Lift Sw", bit(2)},
      {"Rear Horn", bit(3)},
  };
}

// Decides which groups of the right-hand column a model gets. An unlisted model gets none, and the
// window is narrowed to end where that column's lists start.
DiagLayout DiagLayoutFor(std::uint16_t model) {
  switch (model) {
    case 0x905D:
    case 0x9171:
      return {false, true, true, false};
    case 0x906B:
      return {true, false, false, false};
    case 0x905B:
    case 0x915C:
      return {true, false, true, false};
    case 0x9064:
      return {true, false, true, false};
    default:
      return {false, false, false, true};
  }
}

}  // namespace pallet

BEGIN_MESSAGE_MAP(CPalletDiag, CDialog)
ON_WM_TIMER()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

void CPalletDiag::SetDiagLabels(const std::vector<pallet::DiagLabel>& labels) {
  m_labels.clear();
  // An index is kept rather than a pointer, since push_back can move the elements. -1 means no G1
  // label, and the last one given wins.
  m_g1Label = -1;
  for (const auto& l : labels) {
    m_labels.push_back({l, pallet::DiagPlaceOf(l)});
    if (l.kind == 'G' && l.digit == 1) m_g1Label = int(m_labels.size()) - 1;
  }
}

// Folds two id ranges into one array: S1 to S16 take 0 to 15, and the ids from S17 to the last
// option lamp start at 16. The ids within each range must stay consecutive. Other controls give
// null, which the callers take as not a lamp.
CLed* CPalletDiag::Lamp(int id) {
  int i = -1;
  if (id >= IDC_DIAG_S1 && id <= IDC_DIAG_S10 + 6)
    i = id - IDC_DIAG_S1;
  else if (id >= IDC_DIAG_S17 && id <= IDC_DIAG_OPTION1 + 5)
    i = 16 + (id - IDC_DIAG_S17);
  return i >= 0 && i < pallet::kDiagLamps ? &m_lamps[std::size_t(i)] : nullptr;
}

void CPalletDiag::SetLamp(int id, int state) {
  CLed* lamp = Lamp(id);
  // An unchanged state stops here, which spares the static a repaint, and a flicker, on each poll.
  if (!lamp || lamp->GetState() == state) return;
  // The lamp is the static's background (OnCtlColor), repainted on a change.
  lamp->SetState(nullptr, state);
  if (CWnd* w = GetDlgItem(id)) w->Invalidate();
}

HBRUSH CPalletDiag::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  CLed* lamp = wnd ? Lamp(wnd->GetDlgCtrlID()) : nullptr;
  if (!lamp || lamp->GetState() == 0) return brush;
  const int state = lamp->GetState();
  CBrush& b = m_brushes[std::size_t(state >= 1 && state <= 5 ? state - 1 : 3)];
  // Brushes are made on first use and kept as members, because Windows paints with the handle
  // after this returns.
  if (!b.GetSafeHandle()) b.CreateSolidBrush(CLed::StateColour(state));
  dc->SetBkColor(CLed::StateColour(state));
  return HBRUSH(b.GetSafeHandle());
}

void CPalletDiag::ResetLamps() {
  for (int k = 0; k < 18; ++k) SetLamp(SpeedLeverId(k), 4);
  for (int i = 0; i < 5; ++i) SetLamp(IDC_DIAG_BUTTON1 + i, 4);
  for (int i = 0; i < 6; ++i) SetLamp(IDC_DIAG_OPTION1 + i, 4);
}

BOOL CPalletDiag::OnInitDialog() {
  CDialog::OnInitDialog();
  // A new window has empty lists, so ShowRows must insert the rows again.
  m_first.fill(true);
  m_ended = false;
  for (auto& lamp : m_lamps) lamp.SetState(nullptr, 0);  // every run repaints from grey

  auto show = [this](int id, bool on) {
    if (CWnd* w = GetDlgItem(id)) {
      w->ShowWindow(on ? SW_SHOW : SW_HIDE);
      w->EnableWindow(on);
    }
  };
  if (steerVariant == 0) {
    show(IDC_DIAG_STEER_LIST, false);
    show(IDC_DIAG_STEER_GROUP, false);
  }
  for (const auto& p : m_labels) {
    if (!p.place.label) continue;
    SetDlgItemText(p.place.label, ToCString(p.label.label));
    if (pallet::LabelNotAvailable(p.label.label, true)) GetDlgItem(p.place.label)->EnableWindow(FALSE);
  }
  if (m_g1Label >= 0) SetDlgItemText(IDC_DIAG_S17_LABEL, ToCString(m_labels[std::size_t(m_g1Label)].label.label));
  ResetLamps();
  auto columns = [this](int id, int item, int value) {
    auto* l = static_cast<CListCtrl*>(GetDlgItem(id));
    l->InsertColumn(0, L"Item", LVCFMT_LEFT, item);
    l->InsertColumn(1, L"Value", LVCFMT_RIGHT, value);
  };
  columns(IDC_DIAG_STEER_LIST, 160, 50);
  columns(IDC_DIAG_TRACTION_LIST, 140, 65);
  const pallet::DiagLayout layout = pallet::DiagLayoutFor(modelNumber);
  if (layout.modules) {
    columns(IDC_DIAG_PIM_LIST, 130, 80);
    columns(IDC_DIAG_TIM_LIST, 130, 80);
  }
  if (layout.agv) columns(IDC_DIAG_AGV_LIST, 130, 80);
  if (layout.analog && modelNumber == 0x9064) columns(IDC_DIAG_ANALOG_LIST, 90, 50);
  show(IDC_DIAG_AGV_LIST, layout.agv);
  show(IDC_DIAG_AGV_GROUP, layout.agv);
  for (int id : {IDC_DIAG_PIM_LIST, IDC_DIAG_PIM_GROUP, IDC_DIAG_TIM_LIST, IDC_DIAG_TIM_GROUP})
    show(id, layout.modules);
  show(IDC_DIAG_ANALOG_LIST, layout.analog);
  show(IDC_DIAG_ANALOG_GROUP, layout.analog);
  // The narrowing waits until the window is on the screen.
  m_narrowTries = 0;
  if (layout.narrow) SetTimer(kNarrowTimer, 50, nullptr);
  // Runs after the label loop so that it overrides a label that was N/A; UpdateAnalogInputs reads
  // the control's text and then enables the edit box too.
  if (modelNumber == 0x9059 || modelNumber == 0x9157) {
    SetDlgItemText(IDC_DIAG_POT1_LABEL, L"Lift Pot");
    GetDlgItem(IDC_DIAG_POT1_LABEL)->EnableWindow(TRUE);
  }
  // Comes before the first tick because ampClass selects the traction layout.
  link->ReadAmpRevision(0x26, ampClass);
  SetTimer(kTimer, periodMs, nullptr);
  return TRUE;
}

// EndDialog does not stop the running code, so a caller that gets false must return without
// touching the timer or the lists. After Retry nothing is read again here; that is left to the
// next tick.
bool CPalletDiag::AskRetry() {
  if (LinkMessageBox("Check connection and Retry or Cancel to exit", MB_RETRYCANCEL) == IDRETRY) return true;
  m_ended = true;
  EndDialog(0);
  return false;
}

void CPalletDiag::OnTimer(UINT_PTR id) {
  if (id == kNarrowTimer) {
    // Looked at for some seconds and asked again whenever the window is not
    // narrowed: on a loaded display server the size of the first showing may
    // be applied after the narrowed one.
    CRect list, window;
    GetDlgItem(IDC_DIAG_AGV_LIST)->GetWindowRect(list);
    GetWindowRect(window);
    if (window.right != list.left)
      SetWindowPos(nullptr, 0, 0, list.left - window.left, window.Height(), SWP_NOMOVE | SWP_NOZORDER);
    if (++m_narrowTries > 100) KillTimer(kNarrowTimer);
    return;
  }
  if (id != kTimer || m_ended) return;
  if (g_canLinkStatus != CAN_LINK_DATA) return;  // the timer keeps running
  KillTimer(kTimer);
  bool ok = link->ReadSwitchInputs(switchBytes);
  if (ok) {
    UpdateSwitchLamps();
    ok = link->ReadAnalogValues(analogBytes);
    if (ok) UpdateAnalogInputs();
  }
  if (!ok && !AskRetry()) return;
  if (g_canLinkStatus == CAN_LINK_DATA) {
    if (steerVariant != 0) UpdateSteerList();
    if (m_ended) return;
    UpdateTractionList();
    if (pallet::DiagLayoutFor(modelNumber).agv) UpdateAgvList();
    if (modelNumber == 0x905D || modelNumber == 0x9171) {
      UpdatePlatformList();
      UpdateTractorList();
    }
  }
  SetTimer(kTimer, periodMs, nullptr);
}

void CPalletDiag::UpdateSwitchLamps() {
  const auto states = pallet::SpeedLeverStates(switchBytes);
  for (int k = 0; k < 18; ++k) SetLamp(SpeedLeverId(k), states[std::size_t(k)]);
  for (const auto& p : m_labels) {
    if (!p.place.lamp) continue;
    // The mask picks the label's bit from its status byte: mask 0x08 with byte 0x0A is set and
    // gives state 2. A label containing N/A gets state 5 whatever the bit.
    const bool set = (switchBytes[p.place.statusByte] & p.label.mask) != 0;
    SetLamp(p.place.lamp, pallet::LabelNotAvailable(p.label.label) ? 5 : set ? 2 : 3);
  }
}

void CPalletDiag::UpdateAnalogInputs() {
  if (modelNumber == 0x9064) {
    ShowRows(IDC_DIAG_ANALOG_LIST, m_first[5], pallet::AnalogListRows(switchBytes, analogBytes));
    return;
  }
  SetDlgItemText(IDC_DIAG_BATTERY, ToCString(truck::formatDouble("%2.2fV", analogBytes[0] * 0.117)));
  SetDlgItemText(IDC_DIAG_POT1, ToCString(truck::formatDouble("%2.2fV", analogBytes[1] * 0.0196)));
  SetDlgItemText(IDC_DIAG_POT2, ToCString(truck::formatDouble("%2.2fV", analogBytes[2] * 0.0196)));
  for (auto [label, edit] :
       {std::pair{IDC_DIAG_POT1_LABEL, IDC_DIAG_POT1}, std::pair{IDC_DIAG_POT2_LABEL, IDC_DIAG_POT2}}) {
    CString t;
    GetDlgItemText(label, t);
    GetDlgItem(edit)->EnableWindow(!pallet::LabelNotAvailable(FromCString(t), true));
  }
}

// Inserts rows only when the list is new or the row count has changed; otherwise it rewrites texts
// in place, which keeps the scroll position and the selection.
void CPalletDiag::ShowRows(int id, bool& first, const Rows& rows) {
  auto* list = static_cast<CListCtrl*>(GetDlgItem(id));
  list->SetRedraw(FALSE);
  if (first || list->GetItemCount() != int(rows.size())) {
    list->DeleteAllItems();
    for (std::size_t i = 0; i < rows.size(); ++i) list->InsertItem(int(i), ToCString(rows[i].first));
    first = false;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (FromCString(list->GetItemText(int(i), 0)) != rows[i].first)
      list->SetItemText(int(i), 0, ToCString(rows[i].first));
    list->SetItemText(int(i), 1, ToCString(rows[i].second));
  }
  list->SetRedraw(TRUE);
}

namespace {

truck::FrameBytes FrameOf(const KVX_CAN_MSG& m) {
  // Id 0 marks a frame not yet received. The result points into m, so m must outlive the decoding;
  // a temporary lasts until the end of the full expression, which covers the nested calls below.
  if (m.id == 0) return std::nullopt;
  return std::span<const std::uint8_t>(m.msg, std::min<std::size_t>(m.length, 8));
}

void Append(std::vector<std::pair<std::string, std::string>>& rows, const std::vector<truck::StatusRow>& decoded) {
  for (const auto& r : decoded) rows.emplace_back(r.item->name, r.text);
}

}  // namespace

void CPalletDiag::UpdateTractionList() {
  truck::GroupedOptions options;
  options.tractionList = true;
  options.option48 = featureFlag;
  options.modelLetterF = ampClass == "F";
  Rows rows;
  // The layout depends on model, class and feature flag. Each group names its frame, and the slot
  // is fetched afresh for each group, so two groups may show different moments.
  for (const auto& group : truck::tractionLayout(modelNumber, ampClass, featureFlag)) {
    CPalletLink::StatusSlot slot = CPalletLink::kStatus1A6;
    switch (group.frame) {
      case truck::TractionFrame::Status:
        slot = CPalletLink::kStatus1A6;
        break;
      case truck::TractionFrame::Analog:
        slot = CPalletLink::kStatus2A6;
        break;
      case truck::TractionFrame::Command:
        slot = CPalletLink::kStatus226;
        break;
      case truck::TractionFrame::Command2:
        slot = CPalletLink::kStatus326;
        break;
    }
    const KVX_CAN_MSG m = link->Status(slot);  // a copy: one decode never mixes two frames
    Append(rows, truck::decodeGrouped(group.items, FrameOf(m), options));
  }
  ShowRows(IDC_DIAG_TRACTION_LIST, m_first[1], rows);
}

void CPalletDiag::UpdatePlatformList() {
  Rows rows;
  Append(rows, truck::decodeGrouped(truck::defs::PimItems, FrameOf(link->Status(CPalletLink::kStatus191))));
  ShowRows(IDC_DIAG_PIM_LIST, m_first[3], rows);
}

void CPalletDiag::UpdateTractorList() {
  Rows rows;
  Append(rows, truck::decodeGrouped(truck::defs::TimItems, FrameOf(link->Status(CPalletLink::kStatus192))));
  Append(rows, truck::decodeGrouped(truck::defs::TimOutputItems, FrameOf(link->Status(CPalletLink::kStatus212))));
  ShowRows(IDC_DIAG_TIM_LIST, m_first[4], rows);
}

void CPalletDiag::UpdateAgvList() {
  Rows rows{{"From AGV", ""}};
  const KVX_CAN_MSG first = link->Status(CPalletLink::kStatus18A);
  if (truck::agvRowsActive(first.id)) {
    Append(rows, truck::decodeAgv(truck::defs::AgvCommandItems, FrameOf(first)));
    Append(rows, truck::decodeAgv(truck::defs::AgvRateItems, FrameOf(link->Status(CPalletLink::kStatus28A))));
    const KVX_CAN_MSG version = link->Status(CPalletLink::kStatus38A_0);
    const KVX_CAN_MSG station = link->Status(CPalletLink::kStatus38A_1);
    const auto texts =
        truck::agvStatusTexts(link->AgvErrorStatus(), link->agvObstruction, FrameOf(version), FrameOf(station));
    for (std::size_t i = 0; i < texts.size(); ++i) rows.emplace_back(truck::defs::AgvStatusLabels[i], texts[i]);
    rows.emplace_back("", "");
    rows.emplace_back("To AGV", "");
    Append(rows, truck::decodeAgv(truck::defs::AgvFeedbackItems, FrameOf(link->Status(CPalletLink::kStatus20A))));
    Append(rows, truck::decodeAgv(truck::defs::AgvTruckInfoItems, FrameOf(link->Status(CPalletLink::kStatus30A))));
  }
  ShowRows(IDC_DIAG_AGV_LIST, m_first[2], rows);
}

std::optional<truck::SdoReply> CPalletDiag::SteerUpload(std::uint16_t index, std::uint8_t sub) {
  if (link->SdoRequest(kSteerNode, sdo::UploadShort({index, sub}), 50, true)) {
    const KVX_CAN_MSG m = link->Reply();
    if (m.msg[0] != 0x80) {
      const bool two = (m.msg[0] & 0x03) != 0 && ((m.msg[0] >> 2) & 0x03) == 2;
      const std::uint32_t v = support::load_le32(m.msg + 4);
      return truck::SdoReply{two ? (v & 0xFFFF) : v, two ? 2 : 4};
    }
  }
  return std::nullopt;
}

void CPalletDiag::UpdateSteerList() {
  const auto list = steerVariant == 2 ? std::span<const truck::StatusItem>(truck::defs::SteerStatusItems)
                                      : std::span<const truck::StatusItem>(truck::defs::SteerStatusItemsShort);
  const std::uint32_t lower = steerVariant == 2 ? 1750 : 400, upper = 2250;
  bool cancelled = false;
  // A failed or aborted read asks; Retry leaves the rows read so far.
  auto read = [&](std::uint16_t index, std::uint8_t sub) -> std::optional<truck::SdoReply> {
    auto r = SteerUpload(index, sub);
    // This callback cannot leave the outer function, so a Cancel is noted here and acted on after
    // refresh returns.
    if (!r && !AskRetry()) cancelled = true;
    return r;
  };
  truck::SteerStatusDecoder::Result result =
      m_steer.refresh(list, FrameOf(link->Status(CPalletLink::kStatus187)), read);
  if (cancelled) return;
  // With the power stage off, the channel is read up to seven more times to find its lowest value
  // within the limits, starting from channel0, where 0 means none yet. For variant 2, with limits
  // 1750 and 2250, a start of 2010 and readings of 1990 and 1600 give 1990, since 1600 is out of
  // range.
  if (!m_steer.powerStageOn() && !result.sdoFailed) {
    std::uint32_t a0 = result.channel0;
    for (int i = 0; i < 7; ++i) {
      const auto r = SteerUpload(0x2400, 1);
      if (!r) {
        // Retry ends the extra reads but keeps the lowest value so far; Cancel leaves the list as
        // it was.
        if (!AskRetry()) return;
        break;
      }
      if (r->value >= lower && r->value <= upper && (r->value < a0 || a0 == 0)) a0 = r->value;
    }
    // Takes result before its rows are copied below, so that the list shows the new sums.
    m_steer.recomputeSums(result, list, a0);
  }
  Rows rows;
  Append(rows, result.rows);
  ShowRows(IDC_DIAG_STEER_LIST, m_first[0], rows);
}
