/*
 * Reads the diagnostics table out of the truck, builds a property sheet from it and keeps the
 * visible page current by polling. ReadSignalTable must run before the sheet is shown: it fetches
 * the table as one block, DiagTable::Parse splits it into an events section, a wire-guidance
 * section and signal pages, and pages are added for the parts present. The active page polls on
 * timer 1, stopped during a poll and started again afterwards. After repeated link errors the user
 * may retry or end the sheet, and the error is then thrown on.
 */
#include "truck/shell/Diagnostics.h"

#include <cmath>
#include <cstdio>

#include <mfc_resource.h>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/shell/ServiceResource.h"
#include "truck/shell/ServiceSupport.h"
#include "truck/shell/ServiceTimers.h"
#include "truck/shell/TruckData.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/Upload.h"

namespace {

// The format must take exactly one int. Results longer than 31 characters are cut.
CString Printf(const char* format, int value) {
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return ToCString(text);
}

// Builds the three page templates and the truck picture in code. The signal template serves
// several pages, so its caption is only a placeholder that CDiagnostics::OnInitDialog replaces on
// the tabs.
void Register() {
  using namespace mfc::rc;
  const DWORD kPage = WS_CHILD | WS_DISABLED | WS_CAPTION;
  const DWORD kList = LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP;
  mfc::RegisterDialog({IDD_DIAG_PAGE,
                       kPage,
                       0,
                       0,
                       330,
                       230,
                       L"DIAG",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_DIAG_INPUTS, WC_LISTVIEW, kList, 5, 5, 320, 108),
                           CONTROL(L"", IDC_DIAG_OUTPUTS, WC_LISTVIEW, kList, 5, 118, 320, 107),
                       }});
  mfc::RegisterDialog({IDD_DIAG_EVENTS,
                       kPage,
                       0,
                       0,
                       330,
                       230,
                       L"Events and Codes",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Active Events", IDC_STATIC, 7, 7, 100, 8),
                           LISTBOX(IDC_EVENTS_LIST, 7, 18, 316, 205, LBS_NOSEL | WS_VSCROLL | WS_BORDER),
                       }});
  // Most fields start at x = 140 to leave the left side to the picture and the lines drawn over
  // it. The template counts in dialog units, while OnPaint and DrawGuidance draw in pixels.
  mfc::RegisterDialog({IDD_DIAG_WIRE,
                       kPage,
                       0,
                       0,
                       330,
                       230,
                       L"Wire Guidance",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Guidance Manager Software Version:", IDC_STATIC, 140, 6, 120, 8),
                           EDITTEXT(IDC_WG_VERSION, 262, 4, 40, 12, ES_READONLY),
                           GROUPBOX(L"Heading Angle", IDC_STATIC, 140, 20, 90, 52),
                           LTEXT(L"Avg:", IDC_STATIC, 146, 31, 34, 8),
                           EDITTEXT(IDC_WG_HEADING_AVG, 182, 29, 42, 12, ES_READONLY),
                           LTEXT(L"Peak(+):", IDC_STATIC, 146, 44, 34, 8),
                           EDITTEXT(IDC_WG_HEADING_PLUS, 182, 42, 42, 12, ES_READONLY),
                           LTEXT(L"Peek(-):", IDC_STATIC, 146, 57, 34, 8),
                           EDITTEXT(IDC_WG_HEADING_MINUS, 182, 55, 42, 12, ES_READONLY),
                           GROUPBOX(L"Distance From Wire", IDC_STATIC, 234, 20, 90, 52),
                           LTEXT(L"Avg:", IDC_STATIC, 240, 31, 34, 8),
                           EDITTEXT(IDC_WG_DISTANCE_AVG, 276, 29, 42, 12, ES_READONLY),
                           LTEXT(L"Peak(+):", IDC_STATIC, 240, 44, 34, 8),
                           EDITTEXT(IDC_WG_DISTANCE_PLUS, 276, 42, 42, 12, ES_READONLY),
                           LTEXT(L"Peak(-):", IDC_STATIC, 240, 57, 34, 8),
                           EDITTEXT(IDC_WG_DISTANCE_MINUS, 276, 55, 42, 12, ES_READONLY),
                           LTEXT(L"Auto Switch:", IDC_STATIC, 140, 80, 70, 8),
                           EDITTEXT(IDC_WG_AUTO, 222, 78, 100, 12, ES_READONLY),
                           LTEXT(L"Status:", IDC_STATIC, 140, 94, 70, 8),
                           EDITTEXT(IDC_WG_STATUS, 222, 92, 100, 12, ES_READONLY),
                           LTEXT(L"Steer Motor Amps:", IDC_STATIC, 140, 108, 80, 8),
                           EDITTEXT(IDC_WG_STEER_AMPS, 222, 106, 50, 12, ES_READONLY),
                           LTEXT(L"Traction Encoder:", IDC_STATIC, 140, 122, 80, 8),
                           EDITTEXT(IDC_WG_TRACTION, 222, 120, 50, 12, ES_READONLY),
                           LTEXT(L"Steer Feedback Encoder:", IDC_STATIC, 140, 136, 80, 8),
                           EDITTEXT(IDC_WG_STEER_ENCODER, 222, 134, 50, 12, ES_READONLY),
                           GROUPBOX(L"Sensor Levels", IDC_STATIC, 140, 150, 184, 42),
                           EDITTEXT(IDC_WG_SENSOR0, 148, 160, 52, 12, ES_READONLY),
                           EDITTEXT(IDC_WG_SENSOR1, 206, 160, 52, 12, ES_READONLY),
                           EDITTEXT(IDC_WG_SENSOR2, 264, 160, 52, 12, ES_READONLY),
                           EDITTEXT(IDC_WG_SENSOR3, 148, 175, 52, 12, ES_READONLY),
                           EDITTEXT(IDC_WG_SENSOR4, 206, 175, 52, 12, ES_READONLY),
                           EDITTEXT(IDC_WG_SENSOR5, 264, 175, 52, 12, ES_READONLY),
                           LTEXT(L"Codes:", IDC_STATIC, 140, 198, 30, 8),
                           EDITTEXT(IDC_WG_CODES, 172, 196, 150, 12, ES_READONLY),
                           LTEXT(L"Can Communications", IDC_STATIC, 140, 214, 80, 8),
                           EDITTEXT(IDC_WG_COMM, 222, 212, 16, 12, ES_READONLY),
                           LTEXT(L"Steer Angle", IDC_WG_ANGLE_LABEL, 6, 6, 42, 8),
                           LTEXT(L"", IDC_WG_ANGLE, 50, 6, 16, 8),
                           LTEXT(L"degrees", IDC_WG_DEGREES, 68, 6, 30, 8),
                           LTEXT(L"Travel Velocity", IDC_STATIC, 80, 205, 50, 8),
                           EDITTEXT(IDC_WG_VELOCITY, 80, 214, 40, 12, ES_READONLY),
                           DEFPUSHBUTTON(L"OK", IDOK, 280, 2, 10, 6).Without(WS_VISIBLE),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 292, 2, 10, 6).Without(WS_VISIBLE),
                       }});
  // The truck seen from above, 204 x 250.
  const int w = 204, h = 250;
  // The size must agree with the BitBlt in CDiagWireG::OnPaint. The body is filled white because
  // DrawGuidance erases its old lines with white pens.
  std::vector<COLORREF> px(std::size_t(w) * h, RGB(193, 193, 193));
  auto inBody = [](int x, int y) {
    if (y < 5 || y > 249 || x < 1 || x > 201) return false;
    if (y < 50) {  // the cut corners
      // The cut shrinks from 22 pixels at y = 5 to 0 at y = 49, so the top row of the body spans x
      // = 23 to 179.
      const int cut = (50 - y) * 22 / 45;
      if (x < 1 + cut || x > 201 - cut) return false;
    }
    // The notch keeps the grey background. The travel arrow is drawn inside it, which is why
    // DrawGuidance erases that arrow with grey.
    if (y >= 174 && x > 39 && x < 161) return false;  // the notch
    return true;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!inBody(x, y)) continue;
      bool edge = false;
      // A body pixel is black when a point up to 3 pixels away, straight across or up and down,
      // lies outside. That gives an outline 3 pixels thick on the straight sides.
      for (int d = 1; d <= 3 && !edge; ++d)
        edge = !inBody(x - d, y) || !inBody(x + d, y) || !inBody(x, y - d) || !inBody(x, y + d);
      px[std::size_t(y) * w + x] = edge ? RGB(0, 0, 0) : RGB(255, 255, 255);
    }
  // Two black blocks, x = 9 to 30 and x = 169 to 190, one in each leg beside the notch.
  for (int y = 199; y <= 240; ++y)
    for (int x = 9; x <= 190; ++x)
      if (x <= 30 || x >= 169) px[std::size_t(y) * w + x] = RGB(0, 0, 0);
  mfc::RegisterBitmap(IDB_DIAG_TRUCK, w, h, px);
}

// Nothing else here refers to Register: it is reached through this object, which is constructed
// with the program's other static objects.
const mfc::ResourceRegistrar resources(Register);

}  // namespace

// ---- the table ----------------------------------------------------------

namespace diag {

// A field counts only once its closing bar is found: "I|Seat|" gives "I" and "Seat", while text
// after the last bar is dropped. Fields that are not there stay empty, and bars after the tenth
// field are not looked at, so callers may index all ten.
std::array<std::string, 10> SplitEntryText(const std::string& text) {
  std::array<std::string, 10> fields;
  std::size_t n = 0, start = 0;
  for (std::size_t i = 0; i < text.size() && n < fields.size(); ++i)
    if (text[i] == '|') {
      fields[n++] = text.substr(start, i - start);
      start = i + 1;
    }
  return fields;
}

// Reads a number as atoi does, but with a fixed limit: " -12V" gives -12, and text without leading
// digits gives 0. Capping at 0x7FFFFFFF after each digit keeps the sum from overflowing however
// long the digits run, and the negated cap still fits an int.
int LeadingNumber(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min(v * 10 + (text[i] - '0'), 0x7FFFFFFFLL);
  return static_cast<int>(negative ? -v : v);
}

// These two tests decide which list an entry belongs to. FillLists and CDiagPage::OnTimer must
// agree on them, or values land in the wrong rows.
bool IsInputType(const std::string& t) { return t == "I" || t == "IStrEnc" || t == "IP"; }
bool IsOutputType(const std::string& t) { return t == "O" || t == "OP"; }

// Turns one polled value into the texts for columns 1 and 2. Field 0 of the entry names the type,
// and the meaning of the other fields depends on it. An unknown type gives empty texts.
RowTexts SignalRow(const DiagSignalEntry& e, std::uint8_t value, std::uint8_t direction) {
  RowTexts r;
  const std::string& type = e.texts[0];
  if (type == "I" || type == "O") {
    // A full mask means that the byte is a number, shown with field 2 behind it; column 2 is then
    // empty.
    if (e.mask == 0xFF) {
      r.column1 = Printf("%d ", value) + ToCString(e.texts[2]);
    } else {
      // All bits of the mask must be set: with mask 0x06 the value 0x02 counts as not set and
      // picks fields 3 and 5.
      const bool set = (value & e.mask) == e.mask;
      r.column1 = ToCString(e.texts[set ? 2 : 3]);
      r.column2 = ToCString(e.texts[set ? 4 : 5]);
    }
  } else if (type == "OP") {
    r.column1 = Printf("%d", value) + L"%";
    // In 64 bits: the full-scale number of the table may be as large as an int.
    const long long volts = static_cast<long long>(value) * LeadingNumber(e.texts[2]) / 127;
    r.column2 = ToCString(std::to_string(volts) + "V");
  } else if (type == "IStrEnc") {
    // The byte is signed and the sign is shown as a word: 0xFB is -5 and appears as "5 " with
    // field 3, while 5 takes field 4. Zero gets neither.
    const int v = static_cast<std::int8_t>(value);
    r.column1 = Printf("%d ", v < 0 ? -v : v);
    if (v < 0) r.column1 += ToCString(e.texts[3]);
    if (v > 0) r.column1 += ToCString(e.texts[4]);
    // Column 2 is left alone for this type, which the caller learns from this flag.
    r.writeColumn2 = false;
  } else if (type == "IP") {
    static const wchar_t* const kDirections[] = {L" Neutral", L" Negative", L" Positive"};
    // The direction byte indexes the names, so it is checked first; 3 and above read as a bad
    // range.
    r.column1 = Printf("%d", value) + (direction < 3 ? kDirections[direction] : L" Bad Range");
    r.column2 = ToCString(e.texts[5]);
  }
  return r;
}

// The angle is in hundredths of a degree. The result is a line through (110, 108), 15 pixels to
// either side: 0 gives (110, 93) to (110, 123), and 3000, which is 30 degrees, gives (117, 95) to
// (102, 120). The first end moves right as the angle grows.
Line TireLine(int steerAngle) {
  const double pi = 3.1415926535;
  const double a = -steerAngle * pi / 18000;
  return {static_cast<int>(110 - 15 * std::sin(a)), static_cast<int>(108 - 15 * std::cos(a)),
          static_cast<int>(15 * std::sin(a) + 110), static_cast<int>(15 * std::cos(a) + 108)};
}

// Offsets are cut to -3..3 and drawn at 25 pixels per unit around x = 110, so x stays within 35 to
// 185. An offset of 0.5 gives x = 122. As x is never 0, DrawGuidance can use 0 to mean that no
// line has been drawn yet.
Line WireLine(float upper, float lower) {
  auto clamp = [](float v) { return v < -3 ? -3.0f : v > 3 ? 3.0f : v; };
  return {static_cast<int>(clamp(upper) * 25 + 110), 80, static_cast<int>(clamp(lower) * 25 + 110), 196};
}

// Just a single set bit is recognised. Zero or a mix such as 0x0C gives UNKNOWN.
std::wstring StatusText(std::uint8_t status) {
  switch (status) {
    case 1:
      return L"Auto Switch Off";
    case 2:
      return L"01: SEEKING";
    case 4:
      return L"02: AQUIRING";
    case 8:
      return L"03: PAUSE";
    case 16:
      return L"04: LOCKED ON";
    case 32:
      return L"92.3: SLOW DOWN";
    case 64:
      return L"96.1: LOST WIRE";
    case 128:
      return L"07: OVER WIRE";
    default:
      return L"UNKNOWN";
  }
}

// Collects the codes whose bits are set in the three bytes, with a blank after each; no bits give
// an empty text. One bit may yield two codes: 0x80 in c2 adds both 99 and 9F. With c0 = 0x10 and
// c1 = 0x20 the result is "92 94 ".
std::wstring CodesText(std::uint8_t c0, std::uint8_t c1, std::uint8_t c2) {
  std::wstring s;
  if (c2 & 0x10) s += L"61 ";
  if (c1 & 0x10) s += L"91 ";
  if ((c1 & 0x60) || (c2 & 0x02)) s += L"92 ";
  if (c1 & 0x02) s += L"93 ";
  if (c0 & 0x10) s += L"94 ";
  if (c2 & 0x20) s += L"98 ";
  if ((c1 & 0x88) || (c2 & 0xC1)) s += L"99 ";
  if (c0 & 0x0E) s += L"9C ";
  if (c2 & 0x04) s += L"9E ";
  if (c2 & 0x80) s += L"9F ";
  if ((c0 & 0xC0) || (c1 & 0x01)) s += L"9H ";
  if (c0 & 0x20) s += L"9J ";
  if (c1 & 0x04) s += L"9K ";
  return s;
}

}  // namespace diag

// Decodes the block in order: events, wire guidance, then the signal pages up to the end. The
// Reader moves on with each field, so the order of the reads is the layout of the table. False
// means that the block is too short or breaks off inside a field; the table may then be partly
// filled and must be dropped.
bool DiagTable::Parse(const std::uint8_t* block, std::size_t size) {
  *this = DiagTable{};
  // Everything lies before the end marker, the block's byte size - 2 (the
  // block also holds the byte after it).
  if (!block || size < 2) return false;
  truckdata::Reader r{block, block + size - 2};
  if (!r.u16(events.tableAddress)) return false;
  // A zero table address stands alone: the other events fields are not in the block at all, so
  // they must not be read.
  if (events.tableAddress != 0 &&
      !(r.u8(events.recordSize) && r.u16(events.countAddress) && r.u16(events.bitmapAddress)))
    return false;
  if (!r.u16(wire.installedAddress)) return false;
  // The same holds here: a zero installed address is followed directly by the signal pages.
  if (wire.installedAddress != 0) {
    DiagWireSection& w = wire;
    bool ok = r.u8(w.installedMask) && r.u16(w.versionMajor) && r.u16(w.versionMinor) && r.u16(w.steerEncoder) &&
              r.u16(w.steerAngle) && r.u16(w.steerCurrent) && r.u16(w.autoSwitch) && r.u8(w.autoMask) &&
              r.u16(w.status) && r.u16(w.heartbeat) && r.u16(w.tractionEncoder) && r.u16(w.velocity);
    // The ok in front stops the reading at the first failure, here and in the chain below.
    for (std::uint16_t& s : w.sensors) ok = ok && r.u16(s);
    ok = ok && r.u16(w.upperOffset) && r.u16(w.lowerOffset) && r.u16(w.headingAvg) && r.u16(w.headingPlus) &&
         r.u16(w.headingMinus) && r.u16(w.distanceAvg) && r.u16(w.distancePlus) && r.u16(w.distanceMinus) &&
         r.u16(w.codes);
    if (!ok) return false;
  }
  while (!r.atEnd()) {
    // Tested only while data remains, so exactly kMaxPages pages do not raise the flag.
    if (static_cast<int>(pages.size()) == kMaxPages) {
      morePages = true;
      break;
    }
    DiagPageDef page;
    if (!r.text(page.title)) return false;
    // A page ends with a one-character text, after its 40th entry, or at the end marker.
    while (static_cast<int>(page.entries.size()) < kMaxEntries && !r.atEnd()) {
      std::string text;
      if (!r.text(text)) return false;
      if (text.size() == 1) break;
      DiagSignalEntry e;
      // Each entry is a text followed by an address word and a mask byte.
      e.texts = diag::SplitEntryText(text);
      if (!r.u16(e.address) || !r.u8(e.mask)) return false;
      page.entries.push_back(std::move(e));
    }
    pages.push_back(std::move(page));
  }
  return true;
}

// ---- the sheet -----------------------------------------------------------

BEGIN_MESSAGE_MAP(CDiagnostics, CPropertySheet)
ON_COMMAND(IDCANCEL, &CDiagnostics::OnCancel)
END_MESSAGE_MAP()

CDiagnostics::CDiagnostics(LPCTSTR caption, CWnd* parent, UINT selectPage)
    : CPropertySheet(caption, parent, selectPage) {}
CDiagnostics::CDiagnostics(UINT captionId, CWnd* parent, UINT selectPage)
    : CPropertySheet(captionId, parent, selectPage) {}

// Only the signal pages were made with new. The events and wire-guidance pages are members and
// must not be deleted here.
CDiagnostics::~CDiagnostics() {
  for (CDiagPage*& p : m_pages) {
    delete p;
    p = nullptr;
  }
}

// Loads the table at the given address and adds the pages. The word at that address is the address
// of the end marker, a 'Z'. False means that no valid table was found, and then no page has been
// added, because parsing finishes before the first AddPage. Call it once per sheet, as the page
// counts only grow.
bool CDiagnostics::ReadSignalTable(std::uint16_t& address) {
  CErgIf& erg = VmLink();
  // The page register is set before the first read. The polling code of the pages does not write
  // it again.
  erg.WriteByte(g_VmPageRegister, 2);
  const std::uint16_t a = address;
  const std::uint16_t e = erg.ReadWord(a);
  // Also keeps the subtraction below from going negative and limits the block to what lies up to
  // 0x6000.
  if (e < a || e > 0x6000) return false;
  if (erg.ReadByte(e) != 'Z') return false;
  std::vector<std::uint8_t> block(std::size_t(e - a));
  // Reading starts behind the end-address word. With a = 0x4000 and e = 0x4100, 0x100 bytes are
  // read from 0x4002 to 0x4101, and the 'Z' sits at index 0xFE, which is size - 2 as Parse
  // expects.
  if (!block.empty() && !erg.ReadBytes(static_cast<std::uint16_t>(a + 2), block.data(), static_cast<int>(block.size())))
    return false;
  DiagTable table;
  if (!table.Parse(block.data(), block.size())) return false;
  if (m_events.ReadSection(table.events)) {
    AddPage(&m_events);
    // The count tells OnInitDialog how many tabs come before the first signal page.
    ++m_fixedPageCount;
  }
  if (m_wireGuidance.ReadSection(table.wire)) {
    AddPage(&m_wireGuidance);
    ++m_fixedPageCount;
  }
  for (DiagPageDef& def : table.pages) {
    auto* page = new CDiagPage;
    // The sheet owns the page from here, and the page owns its entries, which its destructor
    // deletes.
    m_pages[m_pageCount++] = page;
    page->m_title = ToCString(def.title);
    for (std::size_t i = 0; i < def.entries.size(); ++i)
      page->m_entries[i] = new DiagSignalEntry(std::move(def.entries[i]));
    AddPage(page);
  }
  if (table.morePages)
    AfxMessageBox(L"The truck's diagnostics table has more than 7 pages.\nThe pages after the seventh are not shown.",
                  MB_ICONINFORMATION);
  return true;
}

// Leaves Exit as the one visible button and names the signal tabs. This waits for the base call,
// since the buttons and the tab control exist only after it.
BOOL CDiagnostics::OnInitDialog() {
  const BOOL result = CPropertySheet::OnInitDialog();
  // Without the system menu the caption has no close box either.
  ModifyStyle(WS_SYSMENU, 0);
  CWnd* cancel = GetDlgItem(IDCANCEL);
  CWnd* apply = GetDlgItem(ID_APPLY_NOW);
  CWnd* ok = GetDlgItem(IDOK);
  if (cancel) cancel->ShowWindow(SW_HIDE);
  if (apply) apply->ShowWindow(SW_HIDE);
  if (ok && apply) {
    CRect r;
    apply->GetWindowRect(&r);
    // MoveWindow takes coordinates relative to the parent, while GetWindowRect gives screen
    // coordinates.
    ScreenToClient(&r);
    ok->MoveWindow(&r);
  }
  if (ok) ok->SetWindowText(L"Exit");
  if (CTabCtrl* tabs = GetTabControl())
    for (int i = 0; i < m_pageCount; ++i) {
      TCITEM item{};
      item.mask = TCIF_TEXT;
      item.pszText = const_cast<LPTSTR>(static_cast<LPCTSTR>(m_pages[i]->m_title));
      // Tabs of signal pages follow the fixed ones: with both fixed pages present, signal page 0
      // has tab 2.
      tabs->SetItem(m_fixedPageCount + i, &item);
    }
  return result;
}

namespace {

// Ends the sheet after a lost link that the user does not retry.
void EndSheet(CPropertyPage* page) {
  if (CPropertySheet* sheet = page->GetSheet_()) sheet->EndDialog(0);
}

}  // namespace

// ---- the signal page -----------------------------------------------------

BEGIN_MESSAGE_MAP(CDiagPage, CPropertyPage)
ON_WM_TIMER()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CDiagPage::CDiagPage() : CPropertyPage(IDD_DIAG_PAGE) {}

// Deleting a null slot does nothing, so the unused slots need no test.
CDiagPage::~CDiagPage() {
  for (DiagSignalEntry*& e : m_entries) {
    delete e;
    e = nullptr;
  }
}

void CDiagPage::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_DIAG_OUTPUTS, m_outputList);
  DDX_Control(pDX, IDC_DIAG_INPUTS, m_inputList);
}

BOOL CDiagPage::OnInitDialog() {
  CPropertyPage::OnInitDialog();
  const wchar_t* inputs[] = {L"Input Signal", L"Read As  ", L"Volt Meter Should Read", L"At Circuit"};
  const wchar_t* outputs[] = {L"Output Signal", L"Set To", L"Volt Meter Should Read", L"At Circuit"};
  int widths[4];
  {
    // The headings are measured in the list's own font. Both lists take the widths of the input
    // headings, so that their columns line up.
    CClientDC dc(&m_inputList);
    CFont* old = dc.SelectObject(m_inputList.GetFont());
    widths[0] = dc.GetTextExtent(inputs[0]).cx * 3;
    widths[1] = dc.GetTextExtent(inputs[1]).cx * 2;
    widths[2] = dc.GetTextExtent(inputs[2]).cx * 4 / 3;
    widths[3] = dc.GetTextExtent(inputs[3]).cx * 2;
    // The old font goes back before the device context is released at the end of this block.
    dc.SelectObject(old);
  }
  for (CListCtrl* list : {&m_inputList, &m_outputList}) {
    list->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_TWOCLICKACTIVATE);
    const wchar_t** headings = list == &m_inputList ? inputs : outputs;
    for (int c = 0; c < 4; ++c) list->InsertColumn(c, headings[c], LVCFMT_LEFT, widths[c]);
  }
  FillLists();
  return TRUE;
}

// Adds one row for each entry of a known type, in entry order. OnTimer finds rows again by
// counting the entries of each kind, so rows must only be appended and the lists must not be
// sorted.
void CDiagPage::FillLists() {
  CErgIf& erg = VmLink();
  // Entries fill the slots from the front; the first null one ends the page.
  for (int i = 0; i < 40 && m_entries[i]; ++i) {
    DiagSignalEntry& e = *m_entries[i];
    const std::string& type = e.texts[0];
    if (type == "I" || type == "IStrEnc") {
      const int row = m_inputList.InsertItem(m_inputList.GetItemCount(), ToCString(e.texts[1]));
      m_inputList.SetItemText(row, 3, ToCString(e.texts[6]));
    } else if (type == "IP") {
      // For this type the entry's address holds a pointer to the value. The direction and neutral
      // bytes lie at the offsets in fields 3 and 4: a pointer of 0x2000 with "2" in field 3 puts
      // the direction at 0x2002. OnTimer reads through the addresses kept here.
      e.potValueAddress = erg.ReadWord(e.address);
      e.potDirectionAddress = static_cast<std::uint16_t>(e.potValueAddress + diag::LeadingNumber(e.texts[3]));
      const std::uint8_t neutral =
          erg.ReadByte(static_cast<std::uint16_t>(e.potValueAddress + diag::LeadingNumber(e.texts[4])));
      const int row = m_inputList.InsertItem(m_inputList.GetItemCount(),
                                             ToCString(e.texts[1]) + Printf(" (Neutral = %d)", neutral));
      m_inputList.SetItemText(row, 2, ToCString(e.texts[5]));
      m_inputList.SetItemText(row, 3, ToCString(e.texts[6]));
    } else if (diag::IsOutputType(type)) {
      const int row = m_outputList.InsertItem(m_outputList.GetItemCount(), ToCString(e.texts[1]));
      m_outputList.SetItemText(row, 3, ToCString(e.texts[6]));
    }
  }
}

BOOL CDiagPage::OnSetActive() {
  StartServiceTimer(this, 1, 100);
  // Makes the next poll write every row, even where the value equals the remembered one.
  m_refresh = true;
  return CPropertyPage::OnSetActive();
}

BOOL CDiagPage::OnKillActive() {
  StopServiceTimer(this, 1);
  return CPropertyPage::OnKillActive();
}

// Reads each entry, rewrites the rows whose value changed and starts the timer again. A link error
// is retried in place, so the entries already handled are not read a second time.
void CDiagPage::OnTimer(UINT_PTR) {
  // The message box below runs a message loop, so a live timer could start a second poll inside
  // this one.
  StopServiceTimer(this, 1);
  int inputRow = 0, outputRow = 0;
  for (int i = 0; i < 40 && m_entries[i]; ++i) {
    const DiagSignalEntry& e = *m_entries[i];
    const std::string& type = e.texts[0];
    std::uint8_t value = 0, direction = 0;
    for (;;) {
      try {
        CErgIf& erg = VmLink();
        if (type == "IP") {
          value = erg.ReadByte(e.potValueAddress);
          direction = erg.ReadByte(e.potDirectionAddress);
        } else {
          // Bits outside the mask are dropped, so that other signals in the same byte do not cause
          // a rewrite.
          value = static_cast<std::uint8_t>(erg.ReadByte(e.address) & e.mask);
        }
        break;
      } catch (CComm::CommErr&) {
        // Five failures are retried silently; the sixth asks the user. A Yes starts the count
        // over.
        if (m_failCount++ < 5) continue;
        if (AfxMessageBox(L"Communications Lost!\nRetry?", MB_YESNO | MB_ICONSTOP) == IDYES) {
          m_failCount = 0;
          continue;
        }
        EndSheet(this);
        // The timer stays stopped on this path.
        throw;
      }
    }
    const bool input = diag::IsInputType(type), output = diag::IsOutputType(type);
    if ((input || output) && (m_refresh || value != m_prevValues[i])) {
      const diag::RowTexts t = diag::SignalRow(e, value, direction);
      CListCtrl& list = input ? m_inputList : m_outputList;
      const int row = input ? inputRow : outputRow;
      list.SetItemText(row, 1, t.column1.c_str());
      if (t.writeColumn2) list.SetItemText(row, 2, t.column2.c_str());
    }
    // The counters move for unchanged entries too, since they mirror the rows that FillLists made.
    // Entries of unknown type have no row and count in neither list.
    inputRow += input;
    outputRow += output;
    m_prevValues[i] = value;
    m_failCount = 0;
  }
  m_refresh = false;
  StartServiceTimer(this, 1, 100);
}

BOOL CDiagPage::OnHelpInfo(HELPINFO*) {
  HelpContents();
  return TRUE;
}

// ---- the events page -----------------------------------------------------

BEGIN_MESSAGE_MAP(CEvents, CPropertyPage)
ON_WM_TIMER()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CEvents::CEvents() : CPropertyPage(IDD_DIAG_EVENTS) {}

// The result tells the sheet whether the table has an events section; the section is kept for the
// polls.
bool CEvents::ReadSection(const DiagEventsSection& section) {
  m_section = section;
  return section.tableAddress != 0;
}

void CEvents::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_EVENTS_LIST, m_list);
}

BOOL CEvents::OnSetActive() {
  m_eventCount = VmLink().ReadByte(m_section.countAddress);
  // One bit per event, with at least one byte: 7 events take 1 byte, 8 or 9 take 2. The count is
  // one byte, so 32 bytes are the most.
  m_bitmapBytes = static_cast<std::uint8_t>(m_eventCount / 8 + 1);
  m_bitmapCache.assign(m_bitmapBytes, 0);
  // The cache starts as zeros, which would match a truck without active events. This flag makes
  // the first poll fill the list anyway.
  m_bitmapRead = false;
  StartServiceTimer(this, 1, 10);
  return CPropertyPage::OnSetActive();
}

BOOL CEvents::OnKillActive() {
  StopServiceTimer(this, 1);
  return CPropertyPage::OnKillActive();
}

// Polls the bitmap and rebuilds the list only when a byte differs from the cache. The texts are
// collected first and shown after the loop, so a link error part-way leaves the old list standing.
void CEvents::OnTimer(UINT_PTR) {
  m_failCount = 0;
  StopServiceTimer(this, 1);
  // Declared outside the loop on purpose: a failed pass may already have put new bytes into the
  // cache, and the retry would then see no difference.
  bool changed = !m_bitmapRead;
  std::vector<CString> texts;
  for (;;) {
    try {
      CErgIf& erg = VmLink();
      for (int b = 0; b < m_bitmapBytes; ++b) {
        const std::uint8_t v = erg.ReadByte(static_cast<std::uint16_t>(m_section.bitmapAddress + b));
        if (v != m_bitmapCache[b]) changed = true;
        m_bitmapCache[b] = v;
      }
      m_bitmapRead = true;
      // Drops what a failed pass had collected, which would otherwise be listed twice.
      texts.clear();
      if (changed)
        for (int i = 0; i < m_eventCount; ++i) {
          // Event 9 is bit 1 of byte 1.
          if (!((m_bitmapCache[i / 8] >> (i % 8)) & 1)) continue;
          // The word at offset 3 of a record is the address of its text. With a table at 0x3000
          // and records of 5 bytes, event 9 starts at 0x302D and its text address is read from
          // 0x3030.
          const auto record = static_cast<std::uint16_t>(m_section.tableAddress + i * m_section.recordSize);
          texts.push_back(ReadVmText41(erg, erg.ReadWord(static_cast<std::uint16_t>(record + 3))));
        }
      break;
    } catch (CComm::CommErr&) {
      if (m_failCount++ < 4) continue;
      if (AfxMessageBox(L"Communications lost!\nRetry?", MB_YESNO | MB_ICONSTOP) == IDYES) continue;
      EndSheet(this);
      throw;
    }
  }
  if (changed) {
    m_list.ResetContent();
    for (const CString& t : texts) m_list.AddString(t);
  }
  m_failCount = 0;
  StartServiceTimer(this, 1, 100);
}

BOOL CEvents::OnHelpInfo(HELPINFO*) {
  HelpContents();
  return TRUE;
}

// ---- the wire-guidance page ----------------------------------------------

BEGIN_MESSAGE_MAP(CDiagWireG, CPropertyPage)
ON_WM_PAINT()
ON_WM_CTLCOLOR()
ON_WM_TIMER()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CDiagWireG::CDiagWireG() : CPropertyPage(IDD_DIAG_WIRE) {
  // Bare colour numbers here are in the Windows order 0x00BBGGRR, so 0x0000FF is red. White and
  // grey pens have the widths of the pens they erase.
  m_greenBrush.CreateSolidBrush(0x00FF00);
  m_redBrush.CreateSolidBrush(0x0000FF);
  m_whitePen2.CreatePen(PS_SOLID, 2, RGB(255, 255, 255));
  m_redPen2.CreatePen(PS_SOLID, 2, 0x0000FF);
  m_whitePen20.CreatePen(PS_SOLID, 20, RGB(255, 255, 255));
  m_blackPen20.CreatePen(PS_SOLID, 20, RGB(0, 0, 0));
  m_greyPen20.CreatePen(PS_SOLID, 20, 0xC0C0C0);
  m_truck.LoadBitmap(IDB_DIAG_TRUCK);
}

CDiagWireG::~CDiagWireG() = default;

// The page is shown only if the installed bit is set in the truck. With a zero address nothing is
// read from the link.
bool CDiagWireG::ReadSection(const DiagWireSection& section) {
  m_section = section;
  if (section.installedAddress == 0) return false;
  CErgIf& erg = VmLink();
  const int major = erg.ReadByte(section.versionMajor);
  const int minor = erg.ReadByte(section.versionMinor);
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d", major, minor);
  m_version = ToCString(text);
  return (erg.ReadByte(section.installedAddress) & section.installedMask) != 0;
}

// OnTimer fills the members and then calls UpdateData(FALSE) to show them. MFC expects a DDV call
// directly after the DDX call of the same field. The polled numbers fit the limits: a signed byte
// over 10, for example, spans -12.8 to 12.7.
void CDiagWireG::DoDataExchange(CDataExchange* pDX) {
  CPropertyPage::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_WG_VERSION, m_version);
  DDV_MaxChars(pDX, m_version, 6);
  DDX_Text(pDX, IDC_WG_HEADING_AVG, m_headingAvg);
  DDV_MinMaxFloat(pDX, m_headingAvg, -180, 180);
  DDX_Text(pDX, IDC_WG_HEADING_MINUS, m_headingMinus);
  DDV_MinMaxFloat(pDX, m_headingMinus, -180, 180);
  DDX_Text(pDX, IDC_WG_HEADING_PLUS, m_headingPlus);
  DDV_MinMaxFloat(pDX, m_headingPlus, -180, 180);
  DDX_Text(pDX, IDC_WG_DISTANCE_PLUS, m_distancePlus);
  DDV_MinMaxFloat(pDX, m_distancePlus, -32000, 32000);
  DDX_Text(pDX, IDC_WG_DISTANCE_MINUS, m_distanceMinus);
  DDV_MinMaxFloat(pDX, m_distanceMinus, -32000, 32000);
  DDX_Text(pDX, IDC_WG_DISTANCE_AVG, m_distanceAvg);
  DDV_MinMaxFloat(pDX, m_distanceAvg, -32000, 32000);
  DDX_Text(pDX, IDC_WG_AUTO, m_autoText);
  DDV_MaxChars(pDX, m_autoText, 20);
  DDX_Text(pDX, IDC_WG_STATUS, m_statusText);
  DDV_MaxChars(pDX, m_statusText, 20);
  DDX_Text(pDX, IDC_WG_STEER_AMPS, m_steerCurrent);
  DDV_MinMaxInt(pDX, m_steerCurrent, -500, 500);
  DDX_Text(pDX, IDC_WG_TRACTION, m_tractionEncoder);
  DDV_MinMaxUInt(pDX, m_tractionEncoder, 0, 255);
  DDX_Text(pDX, IDC_WG_STEER_ENCODER, m_steerEncoder);
  DDV_MinMaxUInt(pDX, m_steerEncoder, 0, 65536);
  DDX_Text(pDX, IDC_WG_SENSOR3, m_sensorTexts[3]);
  DDX_Text(pDX, IDC_WG_SENSOR4, m_sensorTexts[4]);
  DDX_Text(pDX, IDC_WG_SENSOR5, m_sensorTexts[5]);
  DDX_Text(pDX, IDC_WG_SENSOR0, m_sensorTexts[0]);
  DDX_Text(pDX, IDC_WG_SENSOR1, m_sensorTexts[1]);
  DDX_Text(pDX, IDC_WG_SENSOR2, m_sensorTexts[2]);
  DDX_Text(pDX, IDC_WG_CODES, m_codesText);
  DDX_Text(pDX, IDC_WG_VELOCITY, m_velocity);
  DDX_Text(pDX, IDC_WG_ANGLE_LABEL, m_angleLabel);
  DDV_MaxChars(pDX, m_angleLabel, 20);
  DDX_Text(pDX, IDC_WG_DEGREES, m_degreesLabel);
  DDV_MaxChars(pDX, m_degreesLabel, 10);
}

BOOL CDiagWireG::OnSetActive() {
  StartServiceTimer(this, 1, 10);
  return CPropertyPage::OnSetActive();
}

BOOL CDiagWireG::OnKillActive() {
  StopServiceTimer(this, 1);
  return CPropertyPage::OnKillActive();
}

// Reads the whole set of values, then draws and fills the fields. A link error starts the set
// again from the first value, and nothing is shown until a pass has completed.
void CDiagWireG::OnTimer(UINT_PTR) {
  m_failCount = 0;
  StopServiceTimer(this, 1);
  const DiagWireSection& s = m_section;
  for (;;) {
    try {
      CErgIf& erg = VmLink();
      // These bytes are signed tenths: 0xF6 is -10 and becomes -1.0.
      auto s8 = [&](std::uint16_t a) { return static_cast<std::int8_t>(erg.ReadByte(a)); };
      m_steerEncoder = erg.ReadWord(s.steerEncoder);
      m_steerAngle = static_cast<std::int16_t>(erg.ReadWord(s.steerAngle));
      // Whole-number division, so a byte of 203 gives 50.
      m_steerCurrent = erg.ReadByte(s.steerCurrent) / 4;
      m_headingAvg = s8(s.headingAvg) / 10.0f;
      m_headingPlus = s8(s.headingPlus) / 10.0f;
      m_headingMinus = s8(s.headingMinus) / 10.0f;
      m_distanceAvg = s8(s.distanceAvg) / 10.0f;
      m_distancePlus = s8(s.distancePlus) / 10.0f;
      m_distanceMinus = s8(s.distanceMinus) / 10.0f;
      m_autoText = (erg.ReadByte(s.autoSwitch) & s.autoMask) ? L"AUTO" : L"MANUAL";
      m_status = erg.ReadByte(s.status);
      m_heartbeat = erg.ReadByte(s.heartbeat);
      m_tractionEncoder = erg.ReadByte(s.tractionEncoder);
      m_velocity = s8(s.velocity) / 10.0f;
      for (int i = 0; i < 6; ++i) m_sensors[i] = erg.ReadByte(s.sensors[i]);
      // Signed hundredths: 0xFF9C is -100 and becomes -1.0, which WireLine puts at x = 85.
      m_upperOffset = static_cast<std::int16_t>(erg.ReadWord(s.upperOffset)) / 100.0f;
      m_lowerOffset = static_cast<std::int16_t>(erg.ReadWord(s.lowerOffset)) / 100.0f;
      for (int i = 0; i < 3; ++i) m_codes[i] = erg.ReadByte(static_cast<std::uint16_t>(s.codes + i));
      break;
    } catch (CComm::CommErr&) {
      if (m_failCount++ < 5) continue;
      if (AfxMessageBox(L"Communications Lost!\nRetry?", MB_YESNO | MB_ICONSTOP) == IDYES) continue;
      StopServiceTimer(this, 1);
      EndSheet(this);
      throw;
    }
  }
  m_failCount = 0;
  // Must come before UpdateData: it takes the sign off m_velocity once the arrow is chosen, so the
  // field shows the speed without a sign.
  DrawGuidance();
  for (int i = 0; i < 6; ++i) m_sensorTexts[i] = Printf("%d", m_sensors[i]) + L"%";
  m_statusText = diag::StatusText(static_cast<std::uint8_t>(m_status)).c_str();
  // The link counts as alive when the heartbeat byte differs from that of the previous poll.
  m_commAlive = m_heartbeat != m_lastHeartbeat ? 1 : 0;
  m_lastHeartbeat = m_heartbeat;
  SetDlgItemText(IDC_WG_COMM, L"");
  // The field has no text, only a colour. Repainting it makes Windows ask OnCtlColor for the brush
  // again.
  if (CWnd* comm = GetDlgItem(IDC_WG_COMM)) comm->Invalidate();
  m_codesText = diag::CodesText(m_codes[0], m_codes[1], m_codes[2]).c_str();
  UpdateData(FALSE);
  StartServiceTimer(this, 1, 100);
}

// Moves the wire and tire lines by painting the old ones white and drawing the new ones, without a
// repaint of the whole picture. This works because both lines stay within the white part of the
// truck body. It leaves the new end points in m_prevWire and m_prevTire for the next poll and for
// OnPaint.
void CDiagWireG::DrawGuidance() {
  // Whole degrees, cut towards zero: -250 shows as -2.
  SetDlgItemText(IDC_WG_ANGLE, Printf("%3d", m_steerAngle / 100));
  CClientDC dc(this);
  CPen* old = dc.SelectObject(&m_whitePen2);
  const diag::Line wire = diag::WireLine(m_upperOffset, m_lowerOffset);
  // A zero x means that nothing has been drawn so far.
  if (m_prevWire[0] != 0) {
    dc.MoveTo(m_prevWire[0], m_prevWire[1]);
    dc.LineTo(m_prevWire[2], m_prevWire[3]);
  }
  dc.SelectObject(&m_redPen2);
  dc.MoveTo(wire.x1, wire.y1);
  dc.LineTo(wire.x2, wire.y2);
  const diag::Line tire = diag::TireLine(m_steerAngle);
  if (m_prevTire[0] != 0) {
    dc.SelectObject(&m_whitePen20);
    dc.MoveTo(m_prevTire[0], m_prevTire[1]);
    dc.LineTo(m_prevTire[2], m_prevTire[3]);
  }
  // The tire comes after the wire so that it lies on top; OnPaint keeps the same order.
  dc.SelectObject(&m_blackPen20);
  dc.MoveTo(tire.x1, tire.y1);
  dc.LineTo(tire.x2, tire.y2);
  const int t[4] = {tire.x1, tire.y1, tire.x2, tire.y2}, w[4] = {wire.x1, wire.y1, wire.x2, wire.y2};
  std::copy(t, t + 4, m_prevTire);
  std::copy(w, w + 4, m_prevWire);
  // Joins the points in order. The list must not be empty, as the first point is read without a
  // test.
  auto polyline = [&](std::initializer_list<POINT> points) {
    auto it = points.begin();
    dc.MoveTo(it->x, it->y);
    for (++it; it != points.end(); ++it) dc.LineTo(it->x, it->y);
  };
  // The wide grey strokes wipe both arrow forms, so a velocity of 0 leaves no arrow.
  dc.SelectObject(&m_greyPen20);
  polyline({{90, 260}, {90, 274}});
  polyline({{86, 263}, {90, 260}, {94, 263}});
  polyline({{86, 270}, {90, 274}, {94, 270}});
  dc.SelectObject(&m_redPen2);
  // Negative travel points the head down at y = 274, positive travel up at y = 260.
  if (m_velocity < 0) {
    polyline({{90, 260}, {90, 274}});
    polyline({{86, 270}, {90, 274}, {94, 270}});
    m_velocity = -m_velocity;
  } else if (m_velocity > 0) {
    polyline({{90, 260}, {90, 274}});
    polyline({{86, 263}, {90, 260}, {94, 263}});
  }
  // The pens are members that outlive this context, so the context must let go of them before it
  // is released.
  dc.SelectObject(old);
}

void CDiagWireG::OnPaint() {
  CPaintDC dc(this);
  CDC picture;
  picture.CreateCompatibleDC(&dc);
  CBitmap* old = picture.SelectObject(&m_truck);
  // The picture's origin at (10, 48) ties it to the line coordinates, which are relative to the
  // page and not to the picture.
  dc.BitBlt(10, 48, 204, 250, &picture, 0, 0, SRCCOPY);
  // A bitmap can be selected into only one context at a time, so it is released here for the next
  // paint.
  picture.SelectObject(old);
  // The lines of the last poll, so that a repaint between polls keeps them.
  CPen* pen = dc.SelectObject(&m_redPen2);
  if (m_prevWire[0] != 0) {
    dc.MoveTo(m_prevWire[0], m_prevWire[1]);
    dc.LineTo(m_prevWire[2], m_prevWire[3]);
  }
  dc.SelectObject(&m_blackPen20);
  if (m_prevTire[0] != 0) {
    dc.MoveTo(m_prevTire[0], m_prevTire[1]);
    dc.LineTo(m_prevTire[2], m_prevTire[3]);
  }
  dc.SelectObject(pen);
}

// Colours the communication field green or red by the last heartbeat result. The brushes stay
// owned by the page, because Windows uses the returned handle after this call.
HBRUSH CDiagWireG::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  if (pWnd && pWnd->GetDlgCtrlID() == IDC_WG_COMM)
    return static_cast<HBRUSH>(m_commAlive == 1 ? m_greenBrush.GetSafeHandle() : m_redBrush.GetSafeHandle());
  return CPropertyPage::OnCtlColor(pDC, pWnd, nCtlColor);
}

BOOL CDiagWireG::OnHelpInfo(HELPINFO*) {
  HelpContents();
  return TRUE;
}
