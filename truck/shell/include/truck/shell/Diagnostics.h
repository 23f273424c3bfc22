// The vehicle manager's diagnostics sheet: the table that its software keeps
// in memory (events section, wire-guidance section, signal pages), read once
// and parsed within its block, and the sheet's pages that poll the vehicle
// manager while they are shown: the signal pages (CDiagPage), the events
// page (CEvents) and the wire-guidance page with its drawing (CDiagWireG).
#pragma once

#include <afxcmn.h>
#include <afxdlgs.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CErgIf;

struct DiagSignalEntry {
  std::uint16_t address = 0;
  std::uint8_t mask = 0;
  std::array<std::string, 10> texts;
  std::uint16_t potValueAddress = 0;
  std::uint16_t potDirectionAddress = 0;
};

struct DiagEventsSection {
  std::uint16_t tableAddress = 0;  // 0: no events section
  std::uint8_t recordSize = 0;
  std::uint16_t countAddress = 0;
  std::uint16_t bitmapAddress = 0;
};

struct DiagWireSection {
  std::uint16_t installedAddress = 0;  // 0: no wire-guidance section
  std::uint8_t installedMask = 0;
  std::uint16_t versionMajor = 0, versionMinor = 0;
  std::uint16_t steerEncoder = 0, steerAngle = 0, steerCurrent = 0, autoSwitch = 0;
  std::uint8_t autoMask = 0;
  std::uint16_t status = 0, heartbeat = 0, tractionEncoder = 0, velocity = 0;
  std::uint16_t sensors[6] = {};
  std::uint16_t upperOffset = 0, lowerOffset = 0;
  std::uint16_t headingAvg = 0, headingPlus = 0, headingMinus = 0;
  std::uint16_t distanceAvg = 0, distancePlus = 0, distanceMinus = 0;
  std::uint16_t codes = 0;
};

struct DiagPageDef {
  std::string title;
  std::vector<DiagSignalEntry> entries;  // at most 40
};

// The parsed table. The block is the E - A bytes read from A + 2: its last
// byte is the end marker; nothing is read from it or past it.
struct DiagTable {
  static constexpr int kMaxPages = 7;
  static constexpr int kMaxEntries = 40;
  DiagEventsSection events;
  DiagWireSection wire;
  std::vector<DiagPageDef> pages;
  bool morePages = false;  // the table held more than kMaxPages pages (the rest left out)
  // False for a table whose sections, texts or entries run into the end
  // marker or past the block.
  bool Parse(const std::uint8_t* block, std::size_t size);
};

namespace diag {

// The fields of an entry text, each ended by '|' (text after the last '|'
// ignored), at most 10.
std::array<std::string, 10> SplitEntryText(const std::string& text);
// The leading decimal number of a text (0 when it has none).
int LeadingNumber(const std::string& text);
// What a signal page's row shows for a polled value: columns 1 and 2
// (writeColumn2 false: column 2 is left as it is). direction is the "IP"
// entry's direction byte.
struct RowTexts {
  std::wstring column1, column2;
  bool writeColumn2 = true;
};
RowTexts SignalRow(const DiagSignalEntry& e, std::uint8_t value, std::uint8_t direction);
bool IsInputType(const std::string& type);   // "I", "IStrEnc", "IP"
bool IsOutputType(const std::string& type);  // "O", "OP"

struct Line {
  int x1, y1, x2, y2;
  bool operator==(const Line&) const = default;
};
// The tire at a steer angle in hundredths of a degree, around (110, 108).
Line TireLine(int steerAngle);
// The guide wire from the two offsets (already divided by 100).
Line WireLine(float upper, float lower);
std::wstring StatusText(std::uint8_t status);
std::wstring CodesText(std::uint8_t c0, std::uint8_t c1, std::uint8_t c2);

}  // namespace diag

class CDiagnostics;

// A signal page: inputs above (1083), outputs below (1082).
class CDiagPage : public CPropertyPage {
 public:
  CDiagPage();
  ~CDiagPage() override;
  std::uint8_t m_prevValues[40] = {};
  bool m_refresh = false;
  std::uint8_t m_failCount = 0;
  DiagSignalEntry* m_entries[40] = {};
  CString m_title;
  CListCtrl m_outputList;
  CListCtrl m_inputList;
  void FillLists();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  DECLARE_MESSAGE_MAP()
};

// "Events and Codes": the texts of the events the vehicle manager marks active.
class CEvents : public CPropertyPage {
 public:
  CEvents();
  std::vector<std::uint8_t> m_bitmapCache;
  bool m_bitmapRead = false;
  std::uint8_t m_bitmapBytes = 0;
  std::uint8_t m_eventCount = 0;
  std::uint8_t m_failCount = 0;
  DiagEventsSection m_section;
  CListBox m_list;
  // Takes the parsed section; true when the page is to be shown.
  bool ReadSection(const DiagEventsSection& section);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  DECLARE_MESSAGE_MAP()
};

// "Wire Guidance": the guidance variables, codes, the communication
// indicator and the drawing over the truck seen from above.
class CDiagWireG : public CPropertyPage {
 public:
  CDiagWireG();
  ~CDiagWireG() override;
  std::uint8_t m_failCount = 0;
  DiagWireSection m_section;
  std::uint8_t m_lastHeartbeat = 0, m_heartbeat = 0;
  std::uint8_t m_codes[3] = {};
  int m_commAlive = 1;
  int m_status = 0;
  int m_sensors[6] = {};
  float m_lowerOffset = 0, m_upperOffset = 0;
  CBrush m_greenBrush, m_redBrush;
  CPen m_whitePen2, m_redPen2, m_whitePen20, m_blackPen20, m_greyPen20;
  int m_prevTire[4] = {};
  int m_prevWire[4] = {};
  CBitmap m_truck;
  // Display values.
  CString m_version;
  float m_headingAvg = 0, m_headingPlus = 0, m_headingMinus = 0;
  float m_distanceAvg = 0, m_distancePlus = 0, m_distanceMinus = 0;
  CString m_autoText, m_statusText;
  int m_steerCurrent = 0;
  unsigned m_tractionEncoder = 0, m_steerEncoder = 0;
  CString m_sensorTexts[6];
  CString m_codesText;
  float m_velocity = 0;
  CString m_angleLabel = L"Steer Angle", m_degreesLabel = L"degrees";
  int m_steerAngle = 0;
  // Takes the parsed section and reads the version and the installed flag;
  // true when the page is to be shown.
  bool ReadSection(const DiagWireSection& section);
  void DrawGuidance();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  afx_msg void OnPaint();
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  DECLARE_MESSAGE_MAP()
};

class CDiagnostics : public CPropertySheet {
 public:
  explicit CDiagnostics(LPCTSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
  explicit CDiagnostics(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
  ~CDiagnostics() override;
  std::uint8_t m_pageCount = 0;
  std::uint8_t m_fixedPageCount = 0;
  CDiagPage* m_pages[7] = {};
  CEvents m_events;
  CDiagWireG m_wireGuidance;
  // Reads and parses the table at address; false (no page) when its header
  // or its contents are invalid. Link failures pass on.
  bool ReadSignalTable(std::uint16_t& address);
  BOOL OnInitDialog() override;
  virtual void OnCancel() {}

 protected:
  DECLARE_MESSAGE_MAP()
};
