#include "truck/modules/Upm.h"

#include <windows.h>

#include <afxdlgs.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <vector>

#include "support/TextCodec.h"
#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/UsbLink.h"
#include <truck/tables/pallet.h>
#include <truck/tables/tables.h>
#include <truck/tables/text.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"

#include "truck/modules/ModuleAdapter.h"
#include "truck/modules/UpmEditors.h"
#include "truck/modules/UpmSoftware.h"
#include "truck/modules/resource.h"
#include "support/ByteOrder.h"

namespace {

constexpr const wchar_t* kUnableToConnect = L"Unable to connect.\nCheck cable connections\nRe-Key UPM ";
constexpr const char* kCaption = "Connecting to UPM...";
constexpr const char* kStatus = "Connecting to UPM and acquiring data...";
constexpr const wchar_t* kFileFilter = L"UPM settings file (*.txt)|*.txt|Text file|*.txt|All files|*.*|";
constexpr std::uint32_t kMarker = 0x4004;
constexpr std::uint32_t kNoApplication = 0xFFFFFFFF;
constexpr UINT_PTR kInputTimer = 1;
constexpr UINT_PTR kHoursTimer = 2;
// The live values are read again every kRefreshMs; the first reads after the
// data are acquired come sooner, the hours first.
constexpr UINT kRefreshMs = 250;
constexpr UINT kFirstInputsMs = 200;
constexpr UINT kFirstHoursMs = 100;
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr std::uint8_t kNotAssigned = 9;
constexpr std::uint8_t kRelayMonitor = 10;
constexpr std::uint8_t kPlainMonitor = 11;
// The position in this array is also the relay's bit number in m_relayBits.
constexpr int kRelayIds[4] = {IDC_UPM_RELAY1, IDC_UPM_RELAY2, IDC_UPM_RELAY3, IDC_UPM_RELAY4};

// Offsets in the configuration block of the truck data rows' fields.
constexpr std::uint32_t kDataAt[6] = {0x04, 0x18, 0x30, 0x34, 0x38, 0x3C};
// Rows below this index are the text fields; live reading starts at this index, and SendChanges
// takes the field size from it.
constexpr std::size_t kHourRows = 2;

// The order must match kColumns in OnInitDialog, because these values serve as subitem indices.
enum Column { kName, kFunction, kValue, kState, kScale, kOffset, kThreshold };
// The order matters: tests such as kind <= kRelay separate the rows that can be edited from the
// monitor rows.
enum Kind : std::uint8_t { kDigital = 0, kAnalog = 1, kRelay = 2, kMonitor = 3, kSecondMonitor = 4 };

auto& Rows() { return truck::tables().UpmChannels; }
auto& DataRows() { return truck::tables().UpmReportItems; }

std::uint32_t Le32(const std::uint8_t* p) { return support::load_le32(p); }

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}

std::string Utf8(const CString& text) {
  std::string out;
  for (int i = 0; i < text.GetLength(); ++i) support::utf8_append(char32_t(text[i]), out);
  return out;
}

// The truck data field of a row, within the buffer that starts at C+0x04.
std::uint8_t* FieldOf(std::array<std::uint8_t, upm::kTruckDataSize>& data, std::size_t row) {
  // Row 2, for example, lies 0x30 - 0x04 = 44 bytes into the buffer.
  return data.data() + (kDataAt[row] - 0x04);
}

// The threshold voltage O + (R - O) x percent / 100 of an analog input.
double ThresholdVolts(const truck::UpmChannel& r) {
  // The offset is stored in tenths of a volt. With offset 10, a full scale of 5 V and threshold
  // 50, the result is 1 + (5 - 1) x 50 / 100 = 3 V. A range without a full scale counts as 0 V.
  const double low = r.offset / 10.0;
  const double high = truck::upmFullScale(r.range).value_or(0);
  return low + (high - low) * r.threshold / 100.0;
}

// The Value cell of a row from a live reading (types 1, 3, 4).
CString AnalogText(const truck::UpmChannel& r, std::uint32_t raw) {
  std::string text = truck::upmVoltsText(raw, r.range);
  const auto range = truck::upmFullScale(r.range);
  // Without a threshold or a known full scale there is nothing to compare with, so the cell shows
  // the voltage alone.
  if (r.threshold != 0 && range) {
    // The comparison runs in converter counts, 0 to 4095. With offset 10 (1 V), full scale 5 V and
    // threshold 50, o is 819 and u is 1638: a raw 2500 is 1681 away from o, which is ON for
    // polarity 1 and OFF for polarity 0.
    const double o = (r.offset / 10.0) * 4095.0 / *range;
    const double d = std::fabs(double(raw) - o);
    const double u = std::trunc((4095.0 - o) * r.threshold / 100.0);
    const bool on = (d >= u && r.polarity == 1) || (d <= u && r.polarity == 0);
    text += on ? "  ON" : " OFF";
  }
  return ToCString(text);
}

}  // namespace

BEGIN_MESSAGE_MAP(CUpm, CDialogEx)
ON_WM_TIMER()
ON_NOTIFY(NM_CUSTOMDRAW, IDC_UPM_DATA_LIST, &CUpm::OnDataCustomDraw)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_UPM_IO_LIST, &CUpm::OnIoCustomDraw)
ON_NOTIFY(NM_CLICK, IDC_UPM_IO_LIST, &CUpm::OnIoItemClick)
ON_NOTIFY(NM_CLICK, IDC_UPM_DATA_LIST, &CUpm::OnDataItemClick)
ON_BN_CLICKED(IDC_UPM_SOFTWARE, &CUpm::OnUpmSoftware)
ON_BN_CLICKED(IDC_UPM_SAVE, &CUpm::OnSaveToFile)
ON_BN_CLICKED(IDC_UPM_RESET_DEFAULTS, &CUpm::OnResetDefaults)
ON_BN_CLICKED(IDC_UPM_RESTORE, &CUpm::OnRestoreFromFile)
ON_BN_CLICKED(IDC_UPM_CLEAR_CHANGES, &CUpm::OnClearChanges)
ON_BN_CLICKED(IDC_UPM_DIALOG_HELP, &CUpm::OnHelp)
END_MESSAGE_MAP()

CUpm::CUpm(CWnd* parent) : CDialogEx(IDD_UPM, parent) { RegisterUpmResources(); }

CUpm::~CUpm() {
  // The data rows point into this dialog's buffer.
  for (auto& r : DataRows()) r.valueRef = nullptr;
  // Close can throw CommErr, and an exception must not leave a destructor.
  try {
    if (g_pComm) g_pComm->Close();
  } catch (const CComm::CommErr&) {
  }
  if (g_pErgIf) {
    // g_pErgIf outlives the dialog, so its pointer is cleared along with the deleted link.
    delete g_pErgIf->m_pUsbLink;
    g_pErgIf->m_pUsbLink = nullptr;
  }
}

void CUpm::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, IDC_UPM_IO_LIST, m_ioList);
  DDX_Control(dx, IDC_UPM_DATA_LIST, m_dataList);
  for (int i = 0; i < 4; ++i) DDX_Control(dx, kRelayIds[i], m_relay[i]);
}

BOOL CUpm::OnInitDialog() {
  CDialogEx::OnInitDialog();
  g_commType = CommType::kLongFrameModule;
  const DWORD styles = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_INFOTIP | LVS_EX_DOUBLEBUFFER;
  m_dataList.SetExtendedStyle(styles);
  // Wider than 90 each: "Deadman Hours", "Normally Closed" and the last
  // two headings were cut.
  m_dataList.InsertColumn(0, L"Item", LVCFMT_LEFT, 110);
  m_dataList.InsertColumn(1, L"Value", LVCFMT_RIGHT, 120);
  // Items are inserted in table order, here and in the IO list below; the click and drawing
  // handlers use the item index directly as the table row.
  for (int i = 0; i < int(DataRows().size()); ++i) m_dataList.InsertItem(i, ToCString(DataRows()[std::size_t(i)].name));
  m_ioList.SetExtendedStyle(styles);
  static const std::pair<const wchar_t*, int> kColumns[] = {
      {L"IO item", 80},         {L"Function", 110},        {L"Value", 80}, {L"State", 110}, {L"Voltage Scale", 100},
      {L"Voltage Offset", 100}, {L"On/Off Threshold", 120}};
  for (int c = 0; c < 7; ++c)
    m_ioList.InsertColumn(c, kColumns[c].first, c == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT, kColumns[c].second);
  for (int i = 0; i < int(Rows().size()); ++i) m_ioList.InsertItem(i, ToCString(Rows()[std::size_t(i)].name));

  LinkProgressScope progress(kCaption, kStatus);
  const AdapterStart start = StartUsbAdapter();
  if (start == AdapterStart::NoPort) {
    EndDialog(IDCANCEL);
    return TRUE;
  }
  try {
    // A failed start, a missing ping answer and a false from AcquireData are all turned into
    // CommErr, so that one handler reports them and closes the dialog.
    if (start != AdapterStart::Ready || !g_pErgIf->PingUsbLink()) throw CComm::CommErr{};
    std::uint8_t marker[4];
    // Only a marker that was read and equals kNoApplication leads to the software dialog; a read
    // that returns false goes on to AcquireData, which pings again.
    if (g_pErgIf->ReadMemory32(kMarker, marker, 4) && Le32(marker) == kNoApplication) {
      // No application in the module: its software dialog first.
      CUpmSoftware software(this);
      software.currentVersion = m_version;
      software.deviceKey = "UPM";
      software.caption = L"UPM Software";
      software.DoModal();
      // The module must answer again after the software dialog. If the marker still shows no
      // application, there are no settings to read and the dialog ends.
      if (!g_pErgIf->PingUsbLink()) throw CComm::CommErr{};
      if (g_pErgIf->ReadMemory32(kMarker, marker, 4) && Le32(marker) == kNoApplication) {
        EndDialog(IDCANCEL);
        return TRUE;
      }
    }
    if (!AcquireData()) throw CComm::CommErr{};
  } catch (const CComm::CommErr&) {
    StopTimers();
    AfxMessageBox(kUnableToConnect, MB_OK);
    EndDialog(IDCANCEL);
  }
  return TRUE;
}

// Reads the module afresh and replaces unsent truck data edits. Returns false when the ping fails
// and throws CommErr when the address table or a text cannot be read. A module without an
// application ends the dialog but still returns true, so callers do not report a broken link.
bool CUpm::AcquireData() {
  if (!g_pErgIf->PingUsbLink()) return false;
  std::uint8_t word[4];
  if (g_pErgIf->ReadMemory32(kMarker, word, 4) && Le32(word) == kNoApplication) {
    EndDialog(IDCANCEL);
    return true;
  }
  LinkProgressScope progress(kCaption, kStatus);
  // The answer to SendLock is used as the address of the module's table of eight 32-bit addresses.
  const std::uint32_t a = g_pErgIf->m_pUsbLink->SendLock();
  std::uint8_t table[32];
  if (!g_pErgIf->ReadMemory32(a, table, 32)) throw CComm::CommErr{};
  // Entries used by number in this class: 1 and 2 the two texts, 3 the live analog block, 4 the
  // byte of digital inputs, 5 the monitored relay, 6 the relay test bits.
  for (int i = 0; i < 8; ++i) m_table[std::size_t(i)] = Le32(table + 4 * i);
  truck::tables().UpmAddressTable = std::to_array(table);
  char t1[21] = {}, version[9] = {};
  if (!g_pErgIf->ReadMemory32(m_table[1], reinterpret_cast<std::uint8_t*>(t1), 20)) throw CComm::CommErr{};
  if (!g_pErgIf->ReadMemory32(m_table[2], reinterpret_cast<std::uint8_t*>(version), 8)) throw CComm::CommErr{};
  // Both texts are read within their fields.
  m_t1Text.assign(t1, strnlen(t1, 20));
  m_version = ToCString(std::string(version, strnlen(version, 8)));
  SetDlgItemText(IDC_UPM_VERSION, m_version);

  std::uint8_t relay = 0;
  // The module counts the monitored relay from 1, the row's polarity from 0: a module value of 2
  // is kept as polarity 1.
  if (g_pErgIf->ReadMemory32(m_table[5], &relay, 1)) {
    m_monitoredRelay = relay;
    for (auto& r : Rows())
      if (r.function == kRelayMonitor) r.polarity = std::uint8_t(relay - 1);
  }
  m_relayBits = 0;
  for (auto& b : m_relay) b.SetCheck(BST_UNCHECKED);

  g_pErgIf->ReadMemory32(Config() + 0x04, m_truckData.data(), int(m_truckData.size()));
  // The snapshot holds the values as acquired. EditText compares with it, so typing the old value
  // again removes the mark.
  m_snapshot = m_truckData;
  for (std::size_t i = 0; i < DataRows().size(); ++i) {
    // The shared table points into this dialog's buffer from here on, which is why the destructor
    // clears the pointers.
    DataRows()[i].valueRef = FieldOf(m_truckData, i);
    DataRows()[i].changed = 0;
  }
  // A block that could not be read is not decoded: the rows keep their
  // values, and the broken link shows in the next timer step.
  if (g_pErgIf->ReadMemory32(Config() + 0x58, m_ioBlock.data(), int(m_ioBlock.size())))
    upm::DecodeIoBlock(m_ioBlock.data(), Rows());
  ShowIoItems();
  ShowDataItems();
  // The timers start only once tables and buffers are filled, because their handlers read through
  // m_table and write into the buffer.
  SetTimer(kInputTimer, kFirstInputsMs, nullptr);
  SetTimer(kHoursTimer, kFirstHoursMs, nullptr);
  return true;
}

// The Value column is left out, since LiveInputs fills it with each reading; the names were set
// when the items were inserted.
void CUpm::ShowIoItems() {
  for (int i = 0; i < int(Rows().size()); ++i) {
    const truck::UpmChannel& r = Rows()[std::size_t(i)];
    m_ioList.SetItemText(i, kFunction, ToCString(upm::FunctionText(r)));
    m_ioList.SetItemText(i, kState, ToCString(upm::StateText(r)));
    m_ioList.SetItemText(i, kScale, ToCString(upm::ScaleText(r)));
    m_ioList.SetItemText(i, kOffset, ToCString(upm::OffsetText(r)));
    m_ioList.SetItemText(i, kThreshold, ToCString(upm::ThresholdText(r)));
  }
}

void CUpm::ShowDataItems() {
  const auto texts = upm::DataTexts(m_truckData.data());
  for (int i = 0; i < int(texts.size()); ++i) m_dataList.SetItemText(i, 1, ToCString(texts[std::size_t(i)]));
}

// ---------------------------------------------------------------- live values

void CUpm::StopTimers() {
  KillTimer(kInputTimer);
  KillTimer(kHoursTimer);
}

void CUpm::OnTimer(UINT_PTR id) {
  if (id != kInputTimer && id != kHoursTimer) {
    CDialogEx::OnTimer(id);
    return;
  }
  // Each timer is stopped while its read runs and set again afterwards, so the period counts from
  // the end of a read and slow reads cannot overlap.
  KillTimer(id);
  bool ok = false;
  try {
    ok = id == kInputTimer ? LiveInputs() : LiveHours();
  } catch (const CComm::CommErr&) {
  }
  if (!ok) {
    // Both timers stop before the message box, whose message loop would otherwise deliver the
    // other timer and start another read on the failed link.
    StopTimers();
    AfxMessageBox(L"Communications error");
    EndDialog(IDCANCEL);
    return;
  }
  SetTimer(id, kRefreshMs, nullptr);
}

bool CUpm::LiveInputs() {
  // 44 bytes are eleven 32-bit readings; the digital inputs come as bits 0 to 3 of a single byte.
  std::uint8_t block[44], inputs = 0;
  // Both reads come before redrawing is turned off, so a failure here does not leave the list
  // frozen.
  if (!g_pErgIf->ReadMemory32(m_table[3], block, 44) || !g_pErgIf->ReadMemory32(m_table[4], &inputs, 1)) return false;
  auto& rows = Rows();
  // The first four rows are the digital inputs: a byte of 0x05 sets rows 0 and 2 to 1 and rows 1
  // and 3 to 0.
  for (int i = 0; i < 4; ++i) rows[std::size_t(i)].value = float(inputs >> i & 1);
  m_ioList.SetRedraw(FALSE);
  int analog = 0;  // AIN1 to AIN6, then the five monitor channels, in table order
  for (int i = 0; i < int(rows.size()); ++i) {
    truck::UpmChannel& r = rows[std::size_t(i)];
    CString text = L"-";
    if (r.kind == kDigital) {
      // Polarity says which level counts as on: 1 for a high input, 0 for a low one.
      const bool on = (r.value != 0 && r.polarity == 1) || (r.value == 0 && r.polarity == 0);
      text = on ? L" ON" : L"OFF";
    } else if (r.kind == kAnalog || r.kind == kMonitor || r.kind == kSecondMonitor) {
      // Keeps the index inside the block. Relay rows, and analog rows past the eleventh, show "-".
      if (analog < 11) {
        const std::uint32_t raw = Le32(block + 4 * analog++);
        text = AnalogText(r, raw);
        r.value = float(truck::upmVolts(raw, r.range).value_or(0));
      }
    }
    m_ioList.SetItemText(i, kValue, text);
  }
  m_ioList.SetRedraw(TRUE);
  return true;
}

bool CUpm::LiveHours() {
  m_dataList.SetRedraw(FALSE);
  bool ok = true;
  // The text rows are skipped, and the loop ends at the first failed read.
  for (std::size_t i = kHourRows; i < DataRows().size() && ok; ++i) {
    // A row with an unsent edit is not read, or the module's value would overwrite what the user
    // typed.
    if (DataRows()[i].changed) continue;
    ok = g_pErgIf->ReadMemory32(Config() + kDataAt[i], FieldOf(m_truckData, i), 4);
  }
  if (ok) ShowDataItems();
  m_dataList.SetRedraw(TRUE);
  return ok;
}

// --------------------------------------------------------------------- colours

namespace {
// Custom draw of a list whose cells each take a text colour: colour(row,
// column, clrText) sets it.
template <typename Colour>
void DrawCells(NMHDR* nm, LRESULT* result, Colour colour) {
  // The list asks in stages, and each answer requests the next: whole list, then row, then cell.
  // Only the cell stage carries a column, so the colour is set there.
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
  *result = CDRF_DODEFAULT;
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
    *result = CDRF_NOTIFYITEMDRAW;
  else if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT)
    *result = CDRF_NOTIFYSUBITEMDRAW;
  else if (draw->nmcd.dwDrawStage == (CDDS_ITEMPREPAINT | CDDS_SUBITEM))
    colour(std::size_t(draw->nmcd.dwItemSpec), draw->iSubItem, draw->clrText);
}
}  // namespace

void CUpm::OnDataCustomDraw(NMHDR* nm, LRESULT* result) {
  DrawCells(nm, result, [](std::size_t row, int column, COLORREF& text) {
    if (column == 1 && row < DataRows().size() && DataRows()[row].changed) text = kBlue;
  });
}

void CUpm::OnIoCustomDraw(NMHDR* nm, LRESULT* result) {
  DrawCells(nm, result, [](std::size_t row, int column, COLORREF& text) {
    if (row >= Rows().size()) return;
    const truck::UpmChannel& r = Rows()[row];
    // Later assignments win: a row without a function is grey, a changed cell turns blue over
    // that, and the function cell of the second monitor, which cannot be edited, ends up grey.
    if (r.function == kNotAssigned && column != kName) text = kGrey;
    static const std::pair<int, std::uint32_t> kFlagged[] = {{kFunction, truck::kUpmChangedFunction},
                                                             {kState, truck::kUpmChangedPolarity},
                                                             {kScale, truck::kUpmChangedRange},
                                                             {kOffset, truck::kUpmChangedOffset},
                                                             {kThreshold, truck::kUpmChangedThreshold}};
    for (const auto& [c, flag] : kFlagged)
      if (column == c && (r.changed & flag)) text = kBlue;
    if (column == kFunction && r.kind == kSecondMonitor) text = kGrey;
  });
}

// ----------------------------------------------------------------------- edits

namespace {
// One of `count` entries of a list editor mode with the row's name above
// it: the index chosen with OK when it differs from the current one.
std::optional<std::uint8_t> Choose(CWnd* parent, const truck::UpmChannel& r, int mode, std::uint8_t current,
                                   int count) {
  CUpmListEntry entry(parent);
  entry.mode = mode;
  entry.selection = current;
  entry.text = ToCString(r.name);
  // Cancel, an unchanged choice and an index outside the list all mean that there is nothing to
  // do, so callers simply return on an empty result.
  if (entry.DoModal() != IDOK || entry.selection == current || entry.selection < 0 || entry.selection >= count)
    return std::nullopt;
  return std::uint8_t(entry.selection);
}
}  // namespace

// Sets or clears one change flag by comparing the new value with the byte last read from the
// module. Going back to the module's value therefore removes the blue and the write. A field
// without an offset in the block is always flagged.
void CUpm::FollowModule(int row, std::uint32_t flag, std::uint8_t value) {
  truck::UpmChannel& r = Rows()[std::size_t(row)];
  const int at = upm::IoFieldOffset(std::size_t(row), r, flag);
  if (at >= 0 && m_ioBlock[std::size_t(at)] == value)
    r.changed &= ~flag;
  else
    r.changed |= flag;
}

void CUpm::OnIoItemClick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  const auto* item = reinterpret_cast<NMITEMACTIVATE*>(nm);
  const int row = item->iItem;
  if (row < 0 || row >= int(Rows().size())) return;
  const truck::UpmChannel& r = Rows()[std::size_t(row)];
  // EditFunction checks its row itself; the other editors rely on the conditions here. Scale,
  // offset and threshold exist only for analog inputs that have a function.
  switch (item->iSubItem) {
    case kFunction:
      EditFunction(row);
      break;
    case kState:
      if (r.function != kNotAssigned && r.kind <= kRelay && r.polarity != 255) EditState(row);
      break;
    case kScale:
      if (r.function != kNotAssigned && r.kind == kAnalog) EditScale(row);
      break;
    case kOffset:
      if (r.function != kNotAssigned && r.kind == kAnalog) EditOffset(row);
      break;
    case kThreshold:
      if (r.function != kNotAssigned && r.kind == kAnalog) EditThreshold(row);
      break;
    default:
      return;
  }
  // The whole list is written again because one edit can alter several cells, as the function text
  // of the monitor row after this one.
  ShowIoItems();
}

void CUpm::EditFunction(int row) {
  auto& rows = Rows();
  truck::UpmChannel& r = rows[std::size_t(row)];
  // On the relay monitor row, polarity holds the index of the watched relay instead of a state,
  // and the row after it follows.
  if (r.function == kRelayMonitor && r.kind == kMonitor) {
    const auto relay = Choose(this, r, 4, r.polarity, 3);
    if (!relay) return;
    r.polarity = *relay;
    if (std::size_t(row) + 1 < rows.size()) rows[std::size_t(row) + 1].polarity = r.polarity;
    // The choice goes to the module at once, counted from 1 again (polarity 1 is relay 2). It sets
    // no change flag, so OnOK has nothing to send for it.
    if (r.polarity + 1 != m_monitoredRelay) {
      m_monitoredRelay = std::uint8_t(r.polarity + 1);
      g_pErgIf->WriteMemory32(m_table[5], &m_monitoredRelay, 1);
    }
    return;
  }
  if (r.function >= kRelayMonitor || r.kind > kRelay) return;
  // The functions no other item of the kind holds; "Access Control" may go
  // to every relay.
  const bool input = r.kind != kRelay;
  // Function codes 0 to 4 belong to inputs and 5 to 8 to relays. The loop below searches the
  // matching rows: 0 to 9 for inputs, 10 to 13 for relays.
  const int first = input ? 0 : 5, last = input ? 4 : 8;
  std::vector<CString> choices;
  if (r.function != kNotAssigned) choices.push_back(ToCString(upm::FunctionText(r)));
  for (int code = first; code <= last; ++code) {
    bool held = false;
    for (std::size_t i = input ? 0 : 10; i < (input ? 10u : 14u); ++i) held = held || rows[i].function == code;
    if (!held || code == 5) choices.push_back(ToCString(truck::upmFunctionName(std::uint8_t(code))));
  }
  choices.push_back(L"not assigned");
  // The current function stands first in the list, while "not assigned" stands last; the
  // preselection follows from that.
  const int preselected = r.function == kNotAssigned ? int(choices.size()) - 1 : 0;
  CUpmListEntry entry(this);
  entry.mode = 5;
  // The editor gets a bare pointer, so the vector must neither change nor go away before DoModal
  // returns.
  entry.choices = choices.data();
  entry.count = int(choices.size());
  entry.selection = preselected;
  entry.text = ToCString(r.name);
  if (entry.DoModal() != IDOK || entry.selection == preselected || entry.selection < 0 ||
      entry.selection >= int(choices.size()))
    return;
  // Functions that are taken are left out, so a list position is not a function code. The chosen
  // text is looked up among the names of codes 0 to 9; a list text that matches none of them would
  // leave the function as it was.
  const CString chosen = choices[std::size_t(entry.selection)];
  for (std::uint8_t code = 0; code <= kNotAssigned; ++code)
    if (ToCString(truck::upmFunctionName(code)) == chosen) r.function = code;
  FollowModule(row, truck::kUpmChangedFunction, r.function);
}

void CUpm::EditState(int row) {
  truck::UpmChannel& r = Rows()[std::size_t(row)];
  // Relays and inputs use different editor modes, since their two states are worded differently.
  const auto state = Choose(this, r, r.kind == kRelay ? 3 : 1, r.polarity, 2);
  if (!state) return;
  r.polarity = *state;
  FollowModule(row, truck::kUpmChangedPolarity, r.polarity);
}

void CUpm::EditScale(int row) {
  truck::UpmChannel& r = Rows()[std::size_t(row)];
  const auto scale = Choose(this, r, 2, r.range, 4);
  if (!scale) return;
  // The offset is not adjusted here. A smaller scale can leave it beyond the range, which OnOK
  // checks before it sends anything.
  r.range = *scale;
  FollowModule(row, truck::kUpmChangedRange, r.range);
}

void CUpm::EditOffset(int row) {
  truck::UpmChannel& r = Rows()[std::size_t(row)];
  CUpmEdit edit(this);
  // Limits and value are in tenths of a volt, as stored: 25 stands for 2.5 V.
  edit.minimum = 0;
  edit.maximum = upm::LargestOffset(r.range);
  edit.title = ToCString(r.name);
  edit.label = L"Voltage Offset";
  edit.format = L"%.1f";
  edit.value = r.offset;
  // The value must fit the one byte that holds it in the row and in the module.
  if (edit.DoModal() != IDOK || edit.value == r.offset || edit.value < 0 || edit.value > 255) return;
  r.offset = std::uint8_t(edit.value);
  FollowModule(row, truck::kUpmChangedOffset, r.offset);
}

void CUpm::EditThreshold(int row) {
  truck::UpmChannel& r = Rows()[std::size_t(row)];
  CUpmSlider slider(this);
  slider.low = float(r.offset / 10.0);
  slider.high = float(truck::upmFullScale(r.range).value_or(0));
  slider.percent = r.threshold;
  // The voltage is cut, not rounded, to hundredths: 3.456 becomes 3.45.
  slider.volts = float(std::floor(ThresholdVolts(r) * 100.0) / 100.0);
  if (slider.DoModal() != IDOK || slider.percent == r.threshold || slider.percent > 255) return;
  r.threshold = std::uint8_t(slider.percent);
  FollowModule(row, truck::kUpmChangedThreshold, r.threshold);
}

void CUpm::OnDataItemClick(NMHDR* nm, LRESULT* result) {
  *result = 0;
  // The column is not looked at: a click anywhere in the row opens its editor.
  const int row = reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem;
  if (row < 0 || row >= int(DataRows().size())) return;
  EditText(row);
  ShowDataItems();
}

void CUpm::EditText(int row) {
  truck::UpmReportItem& item = DataRows()[std::size_t(row)];
  std::uint8_t* field = FieldOf(m_truckData, std::size_t(row));
  const std::uint8_t* before = FieldOf(m_snapshot, std::size_t(row));
  // The row's format decides how the field is treated: "%s" marks the text fields, anything else a
  // 32-bit number.
  if (std::strcmp(item.format, "%s") != 0) {
    CUpmEdit edit(this);
    edit.title = ToCString(item.name);
    edit.format = ToCString(item.format);
    edit.minimum = item.min;
    edit.maximum = item.max;
    edit.label = ToCString(item.prompt);
    edit.value = int(Le32(field));
    if (edit.DoModal() != IDOK) return;
    // The mark depends on the acquired value and not on the last edit, so a number set back to it
    // is no longer sent.
    item.changed = std::uint32_t(edit.value) != Le32(before);
    PutLe32(field, std::uint32_t(edit.value));
    return;
  }
  std::string text;
  // Row 1, the serial text, is typed freely; the other text row, the model, goes through the list
  // editor.
  if (row == 1) {
    CUpmTextEdit edit(this);
    edit.title = ToCString(item.name);
    edit.note = L"NOTE: Must match the truck spec tag (i.e. Trisk-02-AA12345)";
    edit.text = ToCString(upm::SerialText(m_truckData.data()));
    if (edit.DoModal() != IDOK) return;
    text = Utf8(edit.text);
  } else {
    CUpmListEntry entry(this);
    entry.mode = 6;
    entry.text = ToCString(upm::ModelText(m_truckData.data()));
    if (entry.DoModal() != IDOK) return;
    text = Utf8(entry.text);
  }
  // The field holds 19 bytes and its 0 byte.
  if (text.size() >= upm::kTextField) {
    AfxMessageBox(L"The text is too long: at most 19 characters fit the UPM's field", MB_ICONSTOP);
    return;
  }
  // The whole field is cleared first, or the tail of a longer old text would remain behind a
  // shorter new one and be compared and sent with it.
  std::memset(field, 0, upm::kTextField);
  std::memcpy(field, text.data(), text.size());
  item.changed = std::memcmp(field, before, upm::kTextField) != 0;
}

// ------------------------------------------------------------------ relay test

void CUpm::OnPushButtonState(CWnd* button, bool pressed) { SetRelayFlag(button->GetDlgCtrlID(), pressed); }

// Changes one relay's bit and keeps the others, then writes the whole byte. With relay 1 held
// (0x01), pressing relay 3 sends 0x05, and releasing it sends 0x01 again.
void CUpm::SetRelayFlag(int buttonId, bool pressed) {
  for (int i = 0; i < 4; ++i) {
    if (kRelayIds[i] != buttonId) continue;
    const std::uint8_t bit = std::uint8_t(1u << i);
    m_relayBits = pressed ? std::uint8_t(m_relayBits | bit) : std::uint8_t(m_relayBits & ~bit);
    m_relay[i].SetCheck(pressed ? BST_CHECKED : BST_UNCHECKED);
    try {
      g_pErgIf->WriteMemory32(m_table[6], &m_relayBits, 1);
    } catch (const CComm::CommErr&) {
      // A lost link shows in the next timer step.
    }
    return;
  }
}

// -------------------------------------------------------------------- buttons

bool CUpm::AnyChange() const {
  for (const auto& r : Rows())
    if (r.changed) return true;
  for (const auto& d : DataRows())
    if (d.changed) return true;
  return false;
}

void CUpm::OnOK() {
  if (!AnyChange()) {
    AfxMessageBox(L"No changes found");
    return;
  }
  // Checked before the first write, so a refused offset leaves the module untouched. A negative
  // result means that no row breaks the rule.
  if (upm::OffsetBeyondRange(Rows()) >= 0) {
    AfxMessageBox(L"The Voltage offset value must be less the the Voltage range");
    return;
  }
  bool sent = false;
  try {
    // The read follows only when all writes succeeded; it replaces the buffers with what the
    // module now holds.
    sent = SendChanges() && AcquireData();
  } catch (const CComm::CommErr&) {
    sent = false;
  }
  // Every write and the read after it are checked: a failure is reported
  // and the changes that were not confirmed stay marked.
  if (!sent) {
    AfxMessageBox(L"Unable to send the changes to the UPM.\nCheck cable connections", MB_ICONSTOP);
    return;
  }
  AfxMessageBox(L"Changes have been sent to the UPM");
}

bool CUpm::SendChanges() {
  // Each flagged IO field is written as a single byte at its offset within the block at C+0x58.
  for (const auto& w : upm::FlaggedWrites(Rows()))
    if (!g_pErgIf->WriteMemory32(Config() + 0x58 + std::uint32_t(w.offset), &w.value, 1)) return false;
  // The IO marks go only after all IO writes have succeeded, so a failure among them leaves every
  // mark in place for another try.
  for (auto& r : Rows()) r.changed = 0;
  for (std::size_t i = 0; i < DataRows().size(); ++i) {
    if (!DataRows()[i].changed) continue;
    const int size = i < kHourRows ? int(upm::kTextField) : 4;
    if (!g_pErgIf->WriteMemory32(Config() + kDataAt[i], FieldOf(m_truckData, i), size)) return false;
    // Data rows lose their marks one by one, so a later failure leaves only the rows not yet
    // written to be sent again.
    DataRows()[i].changed = 0;
  }
  return true;
}

void CUpm::ConnectionLost() {
  StopTimers();
  AfxMessageBox(kUnableToConnect, MB_OK);
  EndDialog(IDCANCEL);
}

// Treats a false result and a CommErr alike: either one ends the dialog with the connection
// message.
void CUpm::Reacquire() {
  try {
    if (AcquireData()) return;
  } catch (const CComm::CommErr&) {
  }
  ConnectionLost();
}

void CUpm::OnCancel() {
  // The question appears only when a change is marked; any answer but Yes keeps the dialog open
  // with its timers running.
  if (AnyChange() && AfxMessageBox(L"Changes detected! Are you sure you want to exit", MB_YESNO | MB_ICONSTOP) != IDYES)
    return;
  StopTimers();
  CDialogEx::OnCancel();
}

void CUpm::OnUpmSoftware() {
  // The software dialog runs a message loop of its own, in which the timers would go on reading
  // from the module. AcquireData, called through Reacquire, starts them again and brings the new
  // version text.
  StopTimers();
  CUpmSoftware software(this);
  software.currentVersion = m_version;
  software.deviceKey = "UPM";
  software.caption = L"UPM Software";
  software.DoModal();
  Reacquire();
}

void CUpm::OnResetDefaults() {
  if (AfxMessageBox(L"All Data will be set to the Factory Defaults\nAre You Sure?", MB_YESNO) != IDYES) return;
  StopTimers();
  try {
    const std::uint8_t zero = 0;
    // The byte at C+0xFC is cleared before the module restarts. An exception from either call is
    // dropped, because Reacquire reports a link that stays lost.
    g_pErgIf->WriteMemory32(Config() + 0xFC, &zero, 1);
    g_pErgIf->Restart();
  } catch (const CComm::CommErr&) {
  }
  // Gives the module half a second to come back before Reacquire pings it.
  LinkSleep(500);
  Reacquire();
}

// Edits are not undone one by one: the module is read again and its values take their place.
void CUpm::OnClearChanges() { Reacquire(); }

void CUpm::OnHelp() { ShowHelpTopic(48); }

// --------------------------------------------------------------- settings file

void CUpm::OnSaveToFile() {
  const std::string folder = LibraryFolder(g_ProgramFolder, "\\ModelUPM");
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  std::string path = JoinFolder(folder, "\\" + upm::DefaultFileName(m_truckData.data()));
  CSaveSettings save(this);
  save.m_folder = ToCString(path);
  save.DoModal();
  switch (save.m_result) {
    case CSaveSettings::Cancelled:
      return;
    // The file dialog asks about overwriting by itself, so the separate question belongs only to
    // saving under the proposed name.
    case CSaveSettings::Change: {
      CFileDialog dlg(FALSE, nullptr, ToCString(path), OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR, kFileFilter, this);
      // The dialog structure stores only the pointer, so the string needs a name and must live
      // until DoModal returns.
      const CString initial = ToCString(folder);
      dlg.m_ofn.lpstrInitialDir = initial;
      if (dlg.DoModal() != IDOK) return;
      path = FromCString(dlg.GetPathName());
      break;
    }
    default:
      if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
          AfxMessageBox(L"File already exists, Overwrite?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
      break;
  }
  // An existing file may be read-only, which would stop it from being replaced.
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  // The text is built from the edited rows and buffer, so the file also holds changes that have
  // not been sent to the module.
  const std::string text = upm::SettingsText(Rows(), upm::DataTexts(m_truckData.data()));
  if (!ReplaceFileWith(path, text)) AfxMessageBox(L"File could not be opened.");
}

void CUpm::OnRestoreFromFile() {
  const std::string folder = LibraryFolder(g_ProgramFolder, "\\ModelUPM");
  CFileDialog dlg(TRUE, L"txt", nullptr, OFN_READONLY, kFileFilter, this);
  const CString initial = ToCString(folder);
  dlg.m_ofn.lpstrInitialDir = initial;
  if (dlg.DoModal() != IDOK) return;
  CFile file;
  if (!file.Open(dlg.GetPathName(), CFile::modeRead | CFile::shareDenyNone)) {
    AfxMessageBox(L"File could not be opened.");
    return;
  }
  const auto length = std::size_t(file.GetLength());
  std::string bytes(length, '\0');
  // An empty file skips the read, and a short read trims the buffer to the bytes that arrived.
  if (length) bytes.resize(file.Read(bytes.data(), UINT(length)));
  file.Close();
  std::istringstream in(bytes);
  std::string why;
  // The file is checked whole before anything changes: a value the module
  // may not hold refuses it.
  if (upm::RestoreSettings(in, Rows(), &why) == upm::RestoreResult::Refused) {
    AfxMessageBox(ToCString("The file cannot be restored:\n" + why), MB_ICONSTOP);
    return;
  }
  // Only the IO rows are restored, as the truck data is not passed to RestoreSettings. Nothing
  // goes to the module until OnOK.
  ShowIoItems();
}
