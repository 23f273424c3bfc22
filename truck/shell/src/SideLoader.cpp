#include "truck/shell/SideLoader.h"

#include <afxdlgs.h>
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <fstream>

#include "truck/DeviceContract.h"
#include <truck/tables/binding.h>
#include <truck/tables/pallet.h>
#include <truck/tables/tables.h>

#include "truck/brand/ChangeDialogs.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/resource.h"
#include "support/ByteOrder.h"

namespace {

constexpr int kLeftTraction = 0x26;
// The order matches the names in OnInitDialog, which pairs name and node by position.
constexpr int kNodes[] = {0x26, 0x27, 0x28};
constexpr const wchar_t* kNoResponse = L"No response from Traction Amplifier";

truck::PalletParam& Row(int i) { return truck::tables().SideLoaderParams[std::size_t(i)]; }
constexpr int kRows = 20;

// An hour meter is spread over two objects: one of these and its companion three indexes lower, so
// 0x33BE goes with 0x33BB.
bool IsHourMeter(std::uint16_t index) { return index >= 0x33BE && index <= 0x33C0; }
bool IsBitRow(const truck::PalletParam& r) { return std::strcmp(r.unit, "bit") == 0; }

// An SDO frame has the command in byte 0, the object index in bytes 1 and 2, the sub-index in byte
// 3 and the data from byte 4, low byte first: 84 1C 00 00 is 7300.
std::int32_t Value32(const KVX_CAN_MSG& m) { return std::int32_t(support::load_le32(m.msg + 4)); }

// The text of a row's value: its format and unit, with "MPH" of a speed row
// replaced by the speed in miles per hour.
CString ValueText(const truck::PalletParam& r) {
  CString text = ToCString(truck::palletValueText(r));
  if (std::strcmp(r.unit, " RPM(MPH)") == 0) {
    CString mph;
    // A value of 1782 turns "RPM(MPH)" into "RPM(5.0 MPH)".
    mph.Format(L"%3.1f MPH", double(r.value) / 356.33);
    text.Replace(L"MPH", mph);
  }
  return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(CSideLoader, CDialog)
ON_WM_TIMER()
ON_WM_CTLCOLOR()
ON_WM_HELPINFO()
ON_BN_CLICKED(IDC_SL_INSTALL, &CSideLoader::OnInstallSoftware)
ON_BN_CLICKED(IDC_SL_LOAD, &CSideLoader::OnLoadSoftware)
ON_BN_CLICKED(IDC_SL_DELETE, &CSideLoader::OnDeleteSoftware)
ON_BN_CLICKED(IDC_SL_UPLOAD, &CSideLoader::OnUploadSoftware)
ON_BN_CLICKED(IDC_SL_READ, &CSideLoader::OnReadButton)
ON_BN_CLICKED(IDC_SL_SEND, &CSideLoader::OnSendParameters)
ON_BN_CLICKED(IDC_SL_DEFAULTS, &CSideLoader::OnResetDefaults)
ON_BN_CLICKED(IDCANCEL, &CSideLoader::OnExit)
ON_BN_CLICKED(IDC_SL_SAVE, &CSideLoader::OnSaveSettings)
ON_BN_CLICKED(IDC_SL_HELP, &CSideLoader::ShowHelp)
ON_BN_CLICKED(IDC_SL_CLEAR_LOG, &CSideLoader::OnClearErrorLog)
ON_BN_CLICKED(IDC_SL_AMP_DEFAULTS, &CSideLoader::OnResetAmplifierDefaults)
ON_NOTIFY(LVN_GETINFOTIPW, IDC_SL_PARAMS, &CSideLoader::OnParamInfoTip)
ON_NOTIFY(NM_CLICK, IDC_SL_PARAMS, &CSideLoader::OnParamClick)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_SL_PARAMS, &CSideLoader::OnParamCustomDraw)
ON_NOTIFY(NM_CLICK, IDC_SL_AMPS, &CSideLoader::OnAmplifierClick)
END_MESSAGE_MAP()

CSideLoader::CSideLoader(CWnd* pParent) : CDialog(IDD_SIDE_LOADER, pParent), m_programUnlock(kProgramGuard) {
  m_green.CreateSolidBrush(RGB(0, 255, 0));
  m_red.CreateSolidBrush(RGB(255, 0, 0));
  // Nothing is changed before the first read: the rows hold what the truck
  // values are taken to be.
  for (int i = 0; i < kRows; ++i) m_truckValues[std::size_t(i)] = Row(i).raw;
}

CSideLoader::~CSideLoader() {
  // The channel is closed only while this dialog is its receiver, so one that has passed to
  // another receiver stays open. Clearing g_canReceiver leaves no pointer to a destroyed dialog
  // behind.
  if (g_canHandle >= 0 && g_canReceiver == this) CloseCanChannel();
  if (g_canReceiver == this) g_canReceiver = nullptr;
}

// --- the request layer and the receiver ---------------------------------------

// Arms the request for the next frames of `id`: in block mode the segments
// of one upload block, otherwise the one answer that passes the test. The
// block state and the test's data are under m_slot, which the receiver holds
// while the request runs the test.
void CSideLoader::Arm(std::uint32_t id, bool blockMode, bool checkMux, ReplyTest accept) {
  std::lock_guard<std::mutex> lock(m_slot);
  m_blockMode = blockMode;
  m_checkMux = checkMux;
  // These bytes name the object asked for. They are copied from m_request, so the request has to
  // be filled in before Arm is called.
  std::memcpy(m_mux.data(), m_request.msg + 1, m_mux.size());
  m_accept = std::move(accept);
  if (blockMode) {
    m_blockPos = 0;
    m_segmentCounter = 0;
    m_lastSegment = false;
    m_blockBroken = false;
  }
  const CanRequest::Test test = [this](const KVX_CAN_MSG& m) {
    if (!m_blockMode) return Passes(m) ? CanRequest::Take::kReply : CanRequest::Take::kPass;
    // A block of an upload: segments in sequence are stored; after one out
    // of sequence nothing more is stored, and the block ends with the
    // amplifier's last segment of it, so that none of its later segments
    // falls into the next block.
    const std::uint8_t seq = m.msg[0] & 0x7F;
    // The low seven bits of byte 0 number the segment within its block, from 1; the top bit marks
    // the last segment of the whole upload. A block therefore ends on that bit or when it is full.
    const bool blockEnd = (m.msg[0] & 0x80) || seq == sideloader::kSegmentsPerBlock;
    // After segment 4 only segment 5 is stored. If 6 comes instead, the block counts as broken and
    // m_segmentCounter stays at 4, the last segment received in sequence, with 28 bytes stored.
    if (!m_blockBroken && seq == m_segmentCounter + 1) {
      // In sequence: seq <= 127, so the block holds it.
      ++m_segmentCounter;
      std::memcpy(m_block.data() + m_blockPos, m.msg + 1, 7);
      m_blockPos += 7;
      m_lastSegment = m.msg[0] & 0x80;
    } else {
      m_blockBroken = true;
    }
    if (!blockEnd) return CanRequest::Take::kMore;
    m_blockMode = false;
    return CanRequest::Take::kReply;
  };
  m_can.Listen(id, test);
}

void CSideLoader::OnCanMessage(const KVX_MSG* record) {
  KVX_CAN_MSG m;
  std::memcpy(&m, record->payload, sizeof m);
  std::lock_guard<std::mutex> lock(m_slot);
  m_can.Offer(m);
}

KVX_CAN_MSG CSideLoader::Reply() { return m_can.Reply(); }

bool CSideLoader::Passes(const KVX_CAN_MSG& m) const {
  // With checkMux set, an answer about another object is passed over, such as a late one to an
  // earlier request. An empty m_accept adds no condition.
  return (!m_checkMux || std::memcmp(m.msg + 1, m_mux.data(), m_mux.size()) == 0) && (!m_accept || m_accept(m));
}

// Waits for the armed reply; a frame that fails the armed test is passed
// over and the wait goes on. At the end nothing is awaited any longer, so
// that a late reply finds nobody waiting.
bool CSideLoader::WaitArmed(DWORD timeoutMs) {
  if (m_can.Wait(timeoutMs)) return true;
  std::lock_guard<std::mutex> lock(m_slot);
  // With block mode off, segments that still arrive are no longer stored.
  m_blockMode = false;
  return false;
}

bool CSideLoader::SendFrame() { return bool(CanRequest::Send(m_request)); }

bool CSideLoader::SendAndWait(DWORD timeoutMs) {
  if (!SendFrame()) {
    // Nothing was asked, so no answer may be awaited.
    m_can.Disarm();
    return false;
  }
  return WaitArmed(timeoutMs);
}

bool CSideLoader::SdoRequest(int node, const sdo::Request& request, DWORD timeoutMs, bool checkMux, int attempts,
                             const ReplyTest& accept) {
  m_request = KVX_CAN_MSG{};
  std::memcpy(m_request.msg, request.Bytes(), request.Size());
  m_request.length = request.Size();
  m_request.id = 0x600u | std::uint32_t(node);
  if (timeoutMs == 0) {
    if (SendFrame()) return true;
    AfxMessageBox(L"Unable to send SDO", MB_OK);
    return false;
  }
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // The test is the receiver's before the request goes out.
    Arm(0x580u | std::uint32_t(node), false, checkMux, accept);
    if (SendAndWait(timeoutMs)) return true;
  }
  AfxMessageBox(kNoResponse, MB_OK);
  return false;
}

// --- window ----------------------------------------------------------------------

BOOL CSideLoader::OnInitDialog() {
  CDialog::OnInitDialog();
  m_amplifiers.SubclassDlgItem(IDC_SL_AMPS, this);
  m_params.SubclassDlgItem(IDC_SL_PARAMS, this);
  m_versions.SubclassDlgItem(IDC_SL_VERSIONS, this);
  m_amplifiers.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_ONECLICKACTIVATE);
  m_amplifiers.InsertColumn(0, L"Amplifier", LVCFMT_LEFT, 100);
  m_amplifiers.InsertColumn(1, L"VCL Version", LVCFMT_RIGHT, 80);
  m_params.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_ONECLICKACTIVATE | LVS_EX_INFOTIP);
  m_params.SetHoverTime(1);
  m_params.InsertColumn(0, L"Item", LVCFMT_LEFT, 180);
  m_params.InsertColumn(1, L"Value", LVCFMT_RIGHT, 120);
  const wchar_t* names[] = {L"Left Traction", L"Right Traction", L"Lift(pump)"};
  for (int i = 0; i < 3; ++i) {
    m_amplifiers.InsertItem(i, names[i]);
    // The node number travels with the row; AmplifierRow and OnAmplifierClick rely on it to get
    // from row to node and back.
    m_amplifiers.SetItemData(i, DWORD_PTR(kNodes[i]));
  }
  SetDlgItemText(IDC_SL_AMP_NAME, L"");
  if (CWnd* ok = GetDlgItem(IDOK)) {
    ok->ShowWindow(SW_HIDE);
    ok->EnableWindow(FALSE);
  }
  m_firstConnectPending = true;
  // The first tick comes after this handler returns, so opening the channel, which may end in a
  // message box, does not hold up the dialog's creation.
  SetTimer(1, 1, nullptr);
  GotoDlgCtrl(GetDlgItem(IDCANCEL));
  // FALSE tells Windows that the focus has already been set.
  return FALSE;
}

void CSideLoader::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent != 1) {
    CDialog::OnTimer(nIDEvent);
    return;
  }
  // The timer stays off while a tick is handled, since the message boxes below dispatch messages
  // and would let a second tick in. A tick does one step: open the channel, drop a removed adapter
  // so that the next tick can open it again, or make the first read.
  KillTimer(1);
  if (CWnd* box = GetDlgItem(IDC_SL_LINK)) box->Invalidate();
  if (g_canHandle == -1) {
    if (OpenCanChannel(2, this)) {
      g_canLinkStatus = CAN_LINK_IDLE;
    } else if (AfxMessageBox(L"Try again?", MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL) {
      EndDialog(-2);
      return;
    }
  } else if (g_canLinkStatus == CAN_LINK_REMOVED) {
    CloseCanChannel();
    g_canHandle = -1;
  } else if (g_canLinkStatus == CAN_LINK_DATA && m_firstConnectPending) {
    if (CWnd* box = GetDlgItem(IDC_SL_LINK)) box->UpdateWindow();
    // Versions come before parameters because the answer of node 0x26 sets
    // m_leftTractionReachable, without which OnReadParameters leaves the list empty.
    for (int node : kNodes) UpdateAmplifierVersion(node);
    m_firstConnectPending = false;
    OnReadParameters();
  }
  SetTimer(1, m_timings.linkTimerMs, nullptr);
}

HBRUSH CSideLoader::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH brush = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  const int id = pWnd ? pWnd->GetDlgCtrlID() : 0;
  if (id == IDC_SL_LINK) {
    // The link state is looked up while the box is being painted; OnTimer invalidates the box to
    // bring it up to date. The brushes are members because Windows uses the returned handle after
    // this call.
    const bool up = g_canLinkStatus == CAN_LINK_DATA;
    SetDlgItemText(IDC_SL_LINK_TEXT, up ? L"CAN USB Adapter connected" : L"CAN USB Adapter not connected");
    pDC->SetBkColor(up ? RGB(0, 255, 0) : RGB(255, 0, 0));
    return HBRUSH(up ? m_green.GetSafeHandle() : m_red.GetSafeHandle());
  }
  if (id == IDC_SL_HELP_LINE) pDC->SetTextColor(RGB(0, 0, 255));
  return brush;
}

BOOL CSideLoader::OnHelpInfo(HELPINFO*) {
  ShowHelp();
  return TRUE;
}

void CSideLoader::ShowHelp() {
  if (GetFileAttributesA(g_HelpFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    AfxMessageBox(ToCString("File " + g_HelpFile + " not found."), MB_OK);
    return;
  }
  const std::string page = g_HelpFile + "#5";
  ShellExecuteA(nullptr, "open", "iexplore.exe", page.c_str(), nullptr, SW_RESTORE);
}

// Returns -1 for a node that is not listed. Node 0, which OnAmplifierClick stores for a click
// beside the rows, gets -1 too, and so the clear and reset commands ask for a selection.
int CSideLoader::AmplifierRow(int node) {
  for (int i = 0; i < 3 && i < m_amplifiers.GetItemCount(); ++i)
    if (int(m_amplifiers.GetItemData(i)) == node) return i;
  return -1;
}

bool CSideLoader::ReadVersionWord(int node, CString& text) {
  if (!SdoRequest(node, sdo::Upload({0x3463, 0}), m_timings.attemptMs, true)) return false;
  const KVX_CAN_MSG r = Reply();
  if (r.msg[0] & 0x80) return false;  // an abort names the object too, but carries no version
  text = sideloader::VersionText(support::load_le16(r.msg + 4));
  return true;
}

// The result tells whether the node has a row, not whether it answered. For the left traction
// amplifier the answer is recorded in m_leftTractionReachable, cleared first so that an old
// success does not linger.
bool CSideLoader::UpdateAmplifierVersion(int node) {
  if (node == kLeftTraction) m_leftTractionReachable = false;
  const int row = AmplifierRow(node);
  if (row < 0) return false;
  if (ReadVersionWord(node, m_versionText)) {
    m_amplifiers.SetItemText(row, 1, m_versionText);
    if (node == kLeftTraction) m_leftTractionReachable = true;
  }
  m_amplifiers.Invalidate();
  return true;
}

// --- parameters ----------------------------------------------------------------------

void CSideLoader::ShowValue(int i) { m_params.SetItemText(i, 1, ValueText(Row(i))); }

void CSideLoader::OnReadButton() { OnReadParameters(); }

void CSideLoader::ReadHourMeter(int i) {
  truck::PalletParam& r = Row(i);
  SdoRequest(kLeftTraction, sdo::UploadShort({r.index, r.subIndex}), m_timings.attemptMs, true);
  const std::int32_t hours = Value32(Reply());
  const std::uint16_t low = std::uint16_t(r.index - 3);
  SdoRequest(kLeftTraction, sdo::UploadShort({low, r.subIndex}), m_timings.attemptMs, true);
  const std::int32_t minutes = Value32(Reply());
  r.raw = hours * 100 + minutes / 60;
}

int CSideLoader::ReadParameter(int i) {
  truck::PalletParam& r = Row(i);
  if (!SdoRequest(kLeftTraction, sdo::UploadShort({r.index, r.subIndex}), m_timings.attemptMs, true)) {
    AfxMessageBox(L"Read Stopped, Check connection and retry Read", MB_OK);
    return -1;
  }
  const KVX_CAN_MSG reply = Reply();
  std::int32_t raw = Value32(reply);
  if (reply.msg[0] & 0x80) {
    raw = 0;
    AfxMessageBox(L"Read error - " + ToCString(r.name), MB_OK);
  } else if (IsHourMeter(r.index)) {
    ReadHourMeter(i);
    raw = r.raw;
  }
  if (IsBitRow(r)) {
    if (r.index == 0x3132) m_optionBits = std::uint32_t(raw);
    raw = truck::sideLoaderBitValue(std::uint32_t(raw), std::uint32_t(r.divisor));
  } else if (r.index == 0x3100) {
    if (raw == 7300) {
      r.step = 0;
    } else if (raw == 7400) {
      r.step = 1;
    } else {
      AfxMessageBox(L"Truck model is invalid", MB_OK);
      raw = 0;
      r.step = -1;
    }
  } else if (r.index == 0x3106) {
    raw = std::int32_t(std::int64_t(raw) * 50 / 0x3FFF);
  }
  truck::setRaw(r, raw);
  m_truckValues[std::size_t(i)] = raw;
  ShowValue(i);
  if (std::strcmp(r.name, " Serial Number") == 0) m_serialNumber = raw < 0 || raw > 99999 ? 0 : raw;
  return 0;
}

void CSideLoader::OnReadParameters() {
  m_params.DeleteAllItems();
  if (!m_leftTractionReachable) return;
  for (int i = 0; i < kRows; ++i) {
    truck::PalletParam& r = Row(i);
    m_params.InsertItem(i, ToCString(r.name));
    m_params.SetItemData(i, DWORD_PTR(std::intptr_t(r.number)));
    // A row with index 0 has no object behind it: it is listed by name, never read, and skipped
    // when writing.
    if (r.index == 0) {
      m_params.SetItemData(i, DWORD_PTR(std::intptr_t(-1)));
      continue;
    }
    // Rows after a failed read are not inserted, so the list can be shorter than the table;
    // OnParamClick checks the item count for that reason.
    if (ReadParameter(i) < 0) return;
  }
}

void CSideLoader::OnParamInfoTip(NMHDR* nm, LRESULT* result) {
  const auto* tip = reinterpret_cast<NMLVGETINFOTIP*>(nm);
  if (tip->iItem < 0 || tip->iSubItem < 0 || tip->iItem >= kRows)
    SetDlgItemText(IDC_SL_HELP_LINE, L"");
  else
    SetDlgItemText(IDC_SL_HELP_LINE, ToCString(Row(tip->iItem).help));
  *result = 0;
}

void CSideLoader::OnParamCustomDraw(NMHDR* nm, LRESULT* result) {
  const auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
  *result = draw->nmcd.dwDrawStage == CDDS_PREPAINT       ? CDRF_NOTIFYITEMDRAW
            : draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT ? CDRF_NOTIFYSUBITEMDRAW
                                                          : CDRF_DODEFAULT;
}

void CSideLoader::OnParamClick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const int i = reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem;
  if (i < 0 || i >= kRows || i >= m_params.GetItemCount()) return;
  truck::PalletParam& r = Row(i);
  // The model is picked from a list whose options come from the help text. As with the other rows,
  // the edit changes the table alone; the truck gets it when the parameters are sent.
  if (r.index == 0x3100) {
    CDurnakLentry entry(this);
    entry.m_options = ToCString(r.help);
    entry.m_index = r.step;
    entry.m_label = ToCString(r.name);
    if (entry.DoModal() != IDOK || entry.m_index == r.step || entry.m_selected.IsEmpty()) return;
    r.raw = int(std::wcstol(entry.m_selected, nullptr, 10));
    r.value = float(r.raw) / float(r.divisor ? r.divisor : 1);
    r.step = r.raw == 7400 ? 1 : 0;
    m_params.SetItemText(i, 1, entry.m_selected);
    return;
  }
  const bool bit = IsBitRow(r);
  CNumericEntry entry(this);
  entry.m_heading = ToCString(r.name);
  entry.m_label = ToCString(r.help);
  entry.m_format = ToCString(r.format);
  entry.m_units = bit ? CString() : ToCString(r.unit);
  entry.m_scale = bit ? 1 : r.divisor;
  entry.m_increment = r.step;
  // The table states its limits in steps: a min of 2 with a step of 5 allows values from 10.
  entry.m_minimum = r.min * r.step;
  entry.m_maximum = r.max * r.step;
  entry.m_value = r.value;
  entry.m_rawValue = r.raw;
  if (entry.DoModal() != IDOK) return;
  r.raw = entry.m_rawValue;
  r.value = entry.m_value;
  ShowValue(i);
}

bool CSideLoader::HasChanges() const {
  for (int i = 0; i < kRows; ++i)
    if (Row(i).raw != m_truckValues[std::size_t(i)]) return true;
  return false;
}

bool CSideLoader::WriteRow(int node, std::uint16_t index, std::uint8_t sub, std::int32_t value) {
  return SdoRequest(node, sdo::DownloadUnsized({index, sub}, std::uint32_t(value)), m_timings.attemptMs, true) &&
         !(Reply().msg[0] & 0x80);
}

bool CSideLoader::SetWriteEnable(bool on) {
  bool all = true;
  for (int node : kNodes) {
    if (!SdoRequest(node, sdo::DownloadUnsized({0x332F, 0}, on ? 1u : 0u), m_timings.attemptMs, true)) all = false;
  }
  return all;
}

int CSideLoader::WriteHourMeter(int i) {
  const truck::PalletParam& r = Row(i);
  const std::int32_t high = r.raw / 100;
  // 1245 is split into 12 for the row's own object and 45 * 60 = 2700 for its companion. Both go
  // to the three nodes, and the first failure stops the writing, so nodes before it may already
  // hold the new value.
  const std::int32_t low = (r.raw - high * 100) * 60;
  for (int node : kNodes)
    if (!WriteRow(node, r.index, r.subIndex, high) || !WriteRow(node, std::uint16_t(r.index - 3), r.subIndex, low))
      return -1;
  return 0;
}

void CSideLoader::WriteParameters() {
  // Collects the option bits over the pass. If one row turns 0x01 into 0x05, the next changed bit
  // row starts from 0x05 and does not undo it.
  std::uint32_t bits = m_optionBits;
  const truck::PalletParam& alarm = truck::tables().SideLoaderTravelAlarm;
  for (int i = 0; i < kRows; ++i) {
    truck::PalletParam& r = Row(i);
    if (r.raw == m_truckValues[std::size_t(i)] || r.index == 0) continue;
    // A row's value outside its own limits is never written.
    if (const truck::Checked c = truck::checkWrite(truck::bindingOf(r), r.raw); !c) {
      AfxMessageBox(ToCString(c.refusal), MB_OK | MB_ICONEXCLAMATION);
      continue;
    }
    if (IsHourMeter(r.index)) {
      if (WriteHourMeter(i) == 0)
        m_truckValues[std::size_t(i)] = r.raw;
      else
        AfxMessageBox(L"Write Stopped, Check connection and retry Read", MB_OK);
      continue;
    }
    std::int32_t value = r.raw;
    // The new bits are tried in a copy and taken over only after the write succeeded, so a failed
    // row does not slip in with the next one.
    std::uint32_t running = bits;
    if (r.index == 0x3106) {
      value = std::int32_t(std::int64_t(r.raw) * 0x3FFF / 50);
    } else if (r.index == 0x3132) {
      running = truck::sideLoaderSetBits(bits, std::uint32_t(r.divisor), r.raw);
      value = std::int32_t(running);
    }
    bool ok = WriteRow(kLeftTraction, r.index, r.subIndex, value);
    // These two objects are kept equal on the three nodes, unlike the other rows, which go to the
    // left traction amplifier.
    if (ok && (r.index == 0x3100 || r.index == 0x3101))
      ok = WriteRow(0x27, r.index, r.subIndex, value) && WriteRow(0x28, r.index, r.subIndex, value);
    // The travel alarm object takes the same value as this row and has to follow it.
    if (ok && r.index == 0x3124) ok = WriteRow(kLeftTraction, alarm.index, alarm.subIndex, value);
    if (ok) {
      // Reached only when the writes to every node and object of the row succeeded; otherwise the
      // row stays changed and is sent again next time.
      m_truckValues[std::size_t(i)] = r.raw;
      bits = running;
      m_optionBits = bits;
    } else {
      AfxMessageBox(L"Write Stopped, Check connection and retry", MB_OK);
    }
  }
}

void CSideLoader::OnSendParameters() {
  if (!HasChanges()) {
    AfxMessageBox(L"No changes have been made", MB_OK);
    return;
  }
  if (AfxMessageBox(L"Save changes to truck?", MB_YESNO) != IDYES) return;
  if (SetWriteEnable(true)) {
    WriteParameters();
    SetWriteEnable(false);
  }
}

void CSideLoader::OnResetDefaults() {
  if (AfxMessageBox(L"Parameters will be reset to the Factory Defaults\nAre you sure?", MB_YESNO) != IDYES) return;
  // The defaults go into the table first; WriteParameters then sends just the rows that differ
  // from the truck's values. The read at the end shows what the amplifier really holds, also when
  // writing could not be enabled.
  truck::resetSideLoaderDefaults(truck::tables().SideLoaderParams);
  if (SetWriteEnable(true)) {
    WriteParameters();
    SetWriteEnable(false);
  }
  OnReadParameters();
}

void CSideLoader::OnExit() {
  // The dialog closes whatever the answer is and whether or not the writing succeeded.
  if (HasChanges() && AfxMessageBox(L"Changes have been made.\nSave changes to truck?", MB_YESNO) == IDYES &&
      SetWriteEnable(true)) {
    WriteParameters();
    SetWriteEnable(false);
  }
  EndDialog(IDCANCEL);
}

void CSideLoader::OnAmplifierClick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const int row = reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem;
  m_selectedAmplifier = row >= 0 && row < m_amplifiers.GetItemCount() ? int(m_amplifiers.GetItemData(row)) : 0;
  SetDlgItemText(IDC_SL_AMP_NAME,
                 row >= 0 && row < m_amplifiers.GetItemCount() ? m_amplifiers.GetItemText(row, 0) : CString());
  FillVersionList(false);
  Invalidate();
}

void CSideLoader::OnClearErrorLog() {
  if (AmplifierRow(m_selectedAmplifier) < 0) {
    AfxMessageBox(L"Please select a amplifier", MB_OK);
    return;
  }
  if (AfxMessageBox(L"Clear Amplifier Error Log?", MB_YESNO) != IDYES) return;
  WriteRow(m_selectedAmplifier, 0x343B, 0, 1);
}

void CSideLoader::OnResetAmplifierDefaults() {
  if (AmplifierRow(m_selectedAmplifier) < 0) {
    AfxMessageBox(L"Please select a amplifier", MB_OK);
    return;
  }
  if (AfxMessageBox(L"Reset Amplifier Defaults?", MB_YESNO) != IDYES) return;
  // All 32 bits set: WriteRow takes a signed value and turns it back, so the frame carries FF FF
  // FF FF.
  WriteRow(m_selectedAmplifier, 0x3180, 0, std::int32_t(0xFFFFFFFFu));
}

void CSideLoader::OnSaveSettings() {
  if (g_canLinkStatus != CAN_LINK_DATA) {
    AfxMessageBox(L"Check truck connection?", MB_OK);
    return;
  }
  const std::string folder = LibraryFolder(g_SavePath, "\\Model" + FromCString(m_softwareModel));
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  CString name;
  name.Format(L"%05d.cfg", m_serialNumber);
  CFileDialog dlg(FALSE, L"cfg", name, OFN_OVERWRITEPROMPT,
                  L"Vehicle settings file (*.cfg)|*.cfg|Text file|*.txt|All files|*.*|", this);
  // The dialog structure stores a bare pointer to this text, so the string must live until DoModal
  // has returned.
  const CString initial = ToCString(folder);
  dlg.m_ofn.lpstrInitialDir = initial;
  if (dlg.DoModal() != IDOK) return;
  const std::string path = FromCString(dlg.GetPathName());
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // Opening a read-only file for writing would fail. The user has already agreed to replace the
  // file in the save dialog.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  CStdioFile file;
  if (!file.Open(dlg.GetPathName(), CFile::modeCreate | CFile::modeWrite | CFile::typeText | CFile::shareDenyNone)) {
    AfxMessageBox(L"File could not be opened.", MB_OK);
    return;
  }
  for (int i = 0; i < m_amplifiers.GetItemCount(); ++i) {
    CString line;
    line.Format(L"%-30s", LPCWSTR(m_amplifiers.GetItemText(i, 0)));
    // The list has one version column: the VCL and parameter block fields stay empty.
    file.WriteString(line + L"OS " + m_amplifiers.GetItemText(i, 1) + L", VCL , Param Block \n");
  }
  // Saves the values as the list shows them, including edits not yet sent to the truck, with names
  // padded to 30 characters so that the values line up.
  for (int i = 0; i < m_params.GetItemCount(); ++i) {
    CString line;
    line.Format(L"%-30s", LPCWSTR(m_params.GetItemText(i, 0)));
    file.WriteString(line + m_params.GetItemText(i, 1) + L"\n");
  }
  file.WriteString(L"\n");
  file.Close();
}
