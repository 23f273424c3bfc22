// The diagnostics sheet: the table's layout and refusals, the row texts and
// the wire-guidance drawing, and the sheet with its pages against the
// simulated vehicle manager with tables from the simulated truck's builder,
// polled on a virtual clock.
#include <gtest/gtest.h>

#include <trucksim/diag_table.h>
#include <trucksim/vm.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "fake_comm.h"
#include "shell_env.h"
#include "truck/shell/Diagnostics.h"
#include "truck/shell/ServiceResource.h"
#include "truck/shell/ServiceTimers.h"
#include "truck/ui/Upload.h"

using namespace mfc::testing;
using shelltest::Texts;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint16_t kTable = 0x4800;

trucksim::DiagPage Page(const std::string& name, int entries) {
  trucksim::DiagPage p{name, {}};
  for (int i = 0; i < entries; ++i) p.entries.push_back({"I|Sig" + std::to_string(i) + "|On|Off|", 0x0C00, 0xFF});
  return p;
}

TEST(DiagTableTest, SectionsPagesAndEntries) {
  struct Case {
    const char* what;
    trucksim::DiagTableBuilder b;
    bool ok;
    std::size_t pages;
  };
  trucksim::DiagTableBuilder both;
  both.events.tableAddress = 0x0D00;
  both.wire.placeFrom(0x0E00);
  both.pages = {Page("Inputs", 2)};
  trucksim::DiagTableBuilder none;
  none.pages = {Page("A", 1), Page("B", 0)};
  trucksim::DiagTableBuilder forty;
  forty.pages = {Page("Full", 40)};
  forty.pages[0].withEnd = false;
  forty.tail = {'x', 0};  // a one-character text after the 40th entry names a page
  trucksim::DiagTableBuilder eight;
  for (int i = 0; i < 8; ++i) eight.pages.push_back(Page("P" + std::to_string(i), 1));
  trucksim::DiagTableBuilder open;  // the last page ends at the end marker
  open.pages = {Page("Open", 3)};
  open.pages[0].withEnd = false;
  const Case cases[] = {
      {"smallest", {}, true, 0},         {"both sections", both, true, 1}, {"no sections", none, true, 2},
      {"forty entries", forty, true, 2}, {"eight pages", eight, true, 7},  {"open last page", open, true, 1},
  };
  for (const Case& c : cases) {
    const Bytes block = c.b.block();
    DiagTable t;
    EXPECT_EQ(t.Parse(block.data(), block.size()), c.ok) << c.what;
    EXPECT_EQ(t.pages.size(), c.pages) << c.what;
    if (std::string(c.what) == "smallest") {
      EXPECT_EQ(block.size(), 6u);
    }  // E = A + 6
    if (std::string(c.what) == "both sections") {
      EXPECT_EQ(block.size(), 2u + 7 + 54 + (7 + 2 * (14 + 3)) + 2 + 2);
      EXPECT_EQ(t.events.tableAddress, 0x0D00);
      EXPECT_EQ(t.wire.codes, both.wire.codes);
      EXPECT_EQ(t.wire.sensors[5], both.wire.sensors[5]);
      EXPECT_EQ(t.pages[0].entries[1].texts[1], "Sig1");
    }
    if (std::string(c.what) == "forty entries") {
      EXPECT_EQ(t.pages[0].entries.size(), 40u);
      EXPECT_EQ(t.pages[1].title, "x");
    }
    if (std::string(c.what) == "eight pages") {
      EXPECT_TRUE(t.morePages);
    }
  }
  // A wire-guidance section whose installed bit is clear is read whole: the page follows it.
  trucksim::DiagTableBuilder w;
  w.wire.placeFrom(0x0E00);
  w.pages = {Page("After", 1)};
  Bytes block = w.block();
  DiagTable t;
  ASSERT_TRUE(t.Parse(block.data(), block.size()));
  EXPECT_EQ(t.pages.at(0).title, "After");
}

TEST(DiagTableTest, ContentsPastTheEndMarkerAreRefused) {
  trucksim::DiagTableBuilder b;
  b.pages = {Page("Page", 2)};
  const Bytes whole = b.block();
  // Every cut that keeps the marker's place: the page's texts and entries run into it.
  for (std::size_t n = 4; n + 2 < whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
    if (cut.back() == 0 && n > 5) continue;  // cut right after a text: a shorter table
    cut.push_back('Z');
    cut.push_back(0);
    DiagTable t;
    const bool ok = t.Parse(cut.data(), cut.size());
    if (ok) {
      for (const DiagPageDef& p : t.pages) EXPECT_LE(p.entries.size(), 2u);
    }
  }
  // A wire section cut short, a title without its end.
  trucksim::DiagTableBuilder w;
  w.wire.placeFrom(0x0E00);
  Bytes block = w.block();
  block.erase(block.begin() + 30, block.end() - 2);
  DiagTable t;
  EXPECT_FALSE(t.Parse(block.data(), block.size()));
  const Bytes title = {0, 0, 0, 0, 'A', 'B', 'Z', 0};
  EXPECT_FALSE(t.Parse(title.data(), title.size()));
  EXPECT_FALSE(t.Parse(nullptr, 0));
  const Bytes one = {'Z'};
  EXPECT_FALSE(t.Parse(one.data(), one.size()));
}

TEST(DiagRowTest, EntryTextsAndRowTexts) {
  auto fields = diag::SplitEntryText("I|Horn|On|Off|12V|0V|C12|");
  EXPECT_EQ(fields[6], "C12");
  EXPECT_EQ(fields[7], "");
  fields = diag::SplitEntryText("I|Horn|On|Off|12V|0V|C12");
  EXPECT_EQ(fields[5], "0V");
  EXPECT_EQ(fields[6], "");
  fields = diag::SplitEntryText("0|1|2|3|4|5|6|7|8|9|10|11|");
  EXPECT_EQ(fields[9], "9");

  auto entry = [](const char* text, std::uint8_t mask) {
    DiagSignalEntry e;
    e.texts = diag::SplitEntryText(text);
    e.mask = mask;
    return e;
  };
  struct Case {
    DiagSignalEntry e;
    std::uint8_t value, direction;
    const wchar_t *column1, *column2;
    bool column2Written;
  } cases[] = {
      {entry("I|Horn|On|Off|12V|0V|C12|", 0x04), 0x06 & 0x04, 0, L"On", L"12V", true},
      {entry("I|Horn|On|Off|12V|0V|C12|", 0x04), 0x02 & 0x04, 0, L"Off", L"0V", true},
      {entry("I|Two|Both|Not|a|b|c|", 0x06), 0x04, 0, L"Not", L"b", true},
      {entry("I|Two|Both|Not|a|b|c|", 0x06), 0x06, 0, L"Both", L"a", true},
      {entry("O|Byte|rpm|x|y|z|c|", 0xFF), 200, 0, L"200 rpm", L"", true},
      {entry("IStrEnc|Enc|x|Left|Right|v|c|", 0xFF), 0xF6, 0, L"10 Left", L"", false},
      {entry("IStrEnc|Enc|x|Left|Right|v|c|", 0xFF), 0, 0, L"0 ", L"", false},
      {entry("IStrEnc|Enc|x|Left|Right|v|c|", 0xFF), 5, 0, L"5 Right", L"", false},
      {entry("OP|Valve|24|x|y|z|c|", 0xFF), 64, 0, L"64%", L"12V", true},
      // A full scale as large as an int, or larger (read as the largest int).
      {entry("OP|Valve|2147483647|x|y|z|c|", 0xFF), 255, 0, L"255%", L"4311876614V", true},
      {entry("OP|Valve|99999999999|x|y|z|c|", 0xFF), 254, 0, L"254%", L"4294967294V", true},
      {entry("OP|Valve|-2147483647|x|y|z|c|", 0xFF), 127, 0, L"127%", L"-2147483647V", true},
      {entry("IP|Pot|x|2|3|0-5V|c|", 0xFF), 77, 7, L"77 Bad Range", L"0-5V", true},
      {entry("IP|Pot|x|2|3|0-5V|c|", 0xFF), 77, 2, L"77 Positive", L"0-5V", true},
  };
  for (const Case& c : cases) {
    const diag::RowTexts r = diag::SignalRow(c.e, c.value, c.direction);
    EXPECT_EQ(r.column1, c.column1) << c.e.texts[1];
    if (c.column2Written) {
      EXPECT_EQ(r.column2, c.column2) << c.e.texts[1];
    }
    EXPECT_EQ(r.writeColumn2, c.column2Written);
  }
}

TEST(DiagWireTest, DrawingStatusAndCodes) {
  EXPECT_EQ(diag::TireLine(0), (diag::Line{110, 93, 110, 123}));
  EXPECT_EQ(diag::TireLine(3000), (diag::Line{117, 95, 102, 120}));
  EXPECT_EQ(diag::TireLine(9000), (diag::Line{125, 107, 95, 108}));
  EXPECT_EQ(diag::WireLine(5, -5), (diag::Line{185, 80, 35, 196}));
  EXPECT_EQ(diag::WireLine(0, 0), (diag::Line{110, 80, 110, 196}));
  EXPECT_EQ(diag::StatusText(3), L"UNKNOWN");
  EXPECT_EQ(diag::StatusText(0), L"UNKNOWN");
  EXPECT_EQ(diag::StatusText(16), L"04: LOCKED ON");
  EXPECT_EQ(diag::CodesText(0x40, 0, 0x80), L"99 9F 9H ");
  EXPECT_EQ(diag::CodesText(0, 0, 0), L"");
  EXPECT_EQ(diag::CodesText(0xFF, 0xFF, 0xFF), L"61 91 92 93 94 98 99 9C 9E 9F 9H 9J 9K ");
}

// The table's builder blocks are the fuzz target's seeds (DIAG_WRITE_SEEDS=1 writes them anew).
TEST(DiagTableTest, SeedsAreTheBuildersTables) {
  std::vector<std::pair<std::string, Bytes>> seeds;
  trucksim::DiagTableBuilder b;
  seeds.emplace_back("smallest.bin", b.block());
  b.events.tableAddress = 0x0D00;
  b.wire.placeFrom(0x0E00);
  b.pages = {Page("Inputs", 3), Page("More", 1)};
  b.pages[0].entries.push_back({"IP|Pot|x|2|3|0-5V|c|", 0x0C10, 0xFF});
  b.pages[0].entries.push_back({"OP|Valve|24|x|y|z|c|", 0x0C11, 0xFF});
  seeds.emplace_back("full.bin", b.block());
  trucksim::DiagTableBuilder many;
  for (int i = 0; i < 9; ++i) many.pages.push_back(Page("P", 2));
  seeds.emplace_back("ninepages.bin", many.block());
  Bytes cut = b.block();
  cut.resize(cut.size() / 2);
  cut.push_back('Z');
  cut.push_back(0);
  seeds.emplace_back("cut.bin", cut);
  const std::string dir = DIAG_SEEDS;
  for (const auto& [name, bytes] : seeds) {
    const std::string path = dir + "/" + name;
    if (std::getenv("DIAG_WRITE_SEEDS"))
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::ifstream in(path, std::ios::binary);
    const Bytes stored{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(stored, bytes) << name;
  }
}

// ---- the sheet against the simulated vehicle manager ----------------------

class DiagnosticsSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::Script();
    ASSERT_TRUE(link.Open());
    g_VmPageRegister = 0xB040;
  }
  void TearDown() override { link.comm.Close(); }
  void Install(const trucksim::DiagTableBuilder& b) { trucksim::InstallDiagTable(vm, b.bytes(kTable), kTable); }
  // Runs the sheet; a lost link that leaves it sets lost, and the result is the sheet's.
  INT_PTR RunSheet(CDiagnostics& sheet, bool& lost) {
    INT_PTR result = -5;
    try {
      result = sheet.DoModal();
    } catch (CComm::CommErr&) {
      lost = true;
      result = sheet.m_nModalResult;
    }
    link.peer.silent = false;
    return result;
  }
  // Makes the link go silent and advances the clock; true when the page let the failure go on.
  static bool LoseTheLink(SimulatedVmLink& link, VirtualTimerClock& clock, unsigned ms) {
    link.peer.silent = true;
    try {
      clock.Advance(ms);
    } catch (CComm::CommErr&) {
      return true;
    }
    return false;
  }
  static int Asked(const wchar_t* text) {
    int n = 0;
    for (const auto& box : MessageBoxes()) n += box.text == text;
    return n;
  }

  LinkState state;
  SimulatedVmLink link;
  trucksim::VmModel& vm = link.vm;
};

TEST_F(DiagnosticsSheetTest, InvalidHeadersGiveNoPage) {
  struct Case {
    std::uint16_t end;
    std::uint8_t marker;
  } cases[] = {{0x6001, 'Z'}, {kTable - 1, 'Z'}, {kTable + 6, 'Y'}};
  for (const Case& c : cases) {
    vm.write(0xB040, 0);
    vm.setWord(kTable, c.end);
    vm.write(c.end, c.marker);
    CDiagnostics sheet(L"Diagnostics");
    std::uint16_t a = kTable;
    EXPECT_FALSE(sheet.ReadSignalTable(a)) << c.end;
    EXPECT_EQ(sheet.GetPageCount(), 0);
    EXPECT_EQ(vm.read(0xB040), 2);  // the data request went out first
  }
  Install(trucksim::DiagTableBuilder{});
  CDiagnostics sheet(L"Diagnostics");
  std::uint16_t a = kTable;
  EXPECT_TRUE(sheet.ReadSignalTable(a));
  EXPECT_EQ(sheet.GetPageCount(), 0);
}

// A table with both fixed pages and two signal pages: the tabs, the rows
// the polls write, values that change per poll, the drawing, and the
// sixth lost poll in a row asking to retry.
TEST_F(DiagnosticsSheetTest, PagesPollOnTheVirtualClock) {
  trucksim::DiagTableBuilder b;
  b.events = {0x0D00, 5, 0x0D80, 0x0D90};
  b.wire.placeFrom(0x0E00);
  b.pages = {Page("Handles", 0), Page("Valves", 0)};
  b.pages[0].entries = {{"I|Horn|On|Off|12V|0V|C12|", 0x0C00, 0x04},
                        {"IStrEnc|Steer Encoder|x|Left|Right|v|C3|", 0x0C01, 0xFF},
                        {"IP|Lift Pot|x|2|3|0-5V|C7|", 0x0C02, 0xFF},
                        {"Z9|Ignored|", 0x0C05, 0xFF},
                        {"O|Brake|Released|Set|24V|0V|C9|", 0x0C06, 0x01}};
  b.pages[1].entries = {{"OP|Valve|24|x|y|z|C20|", 0x0C07, 0xFF}};
  Install(b);
  vm.write(0x0C00, 0x06);
  vm.write(0x0C01, 0xF6);
  vm.setWord(0x0C02, 0x0C20);  // the pot's value at 0x0C20, direction at +2, neutral at +3
  vm.write(0x0C20, 130);
  vm.write(0x0C22, 1);
  vm.write(0x0C23, 128);
  vm.write(0x0C06, 0x00);
  vm.write(0x0C07, 64);
  trucksim::ChangeOnEveryRead(vm, 0x0C20, 1);  // the pot moves at every read
  // Events 0, 9 and 12 of 13 active; texts of 41 bytes at most.
  vm.write(0x0D80, 13);
  vm.write(0x0D90, 0x01);
  vm.write(0x0D91, 0x12);
  const char* texts[] = {"Battery low", "Seat switch open", "A text of exactly forty-one characters..."};
  const int events[] = {0, 9, 12};
  for (int k = 0; k < 3; ++k) {
    const std::uint16_t record = static_cast<std::uint16_t>(0x0D00 + 5 * events[k]);
    vm.setWord(static_cast<std::uint16_t>(record + 3), static_cast<std::uint16_t>(0x1000 + 0x40 * k));
    for (std::size_t i = 0; texts[k][i]; ++i) vm.write(static_cast<std::uint16_t>(0x1000 + 0x40 * k + i), texts[k][i]);
    vm.write(static_cast<std::uint16_t>(0x1000 + 0x40 * k + 41), 'X');  // past the 41 bytes
  }
  const trucksim::DiagWire& w = b.wire;
  vm.write(w.installedAddress, 0x01);
  vm.write(w.major, 2);
  vm.write(w.minor, 7);
  vm.setWord(w.steerAngle, 3000);
  vm.setWord(w.steerEncoder, 4321);
  vm.write(w.steerCurrent, 41);
  vm.write(w.status, 16);
  vm.write(w.velocity, 0xF1);
  vm.write(w.sensors[0], 45);
  vm.setWord(w.upper, 500);
  vm.setWord(w.lower, static_cast<std::uint16_t>(-500));
  vm.write(w.codes, 0x40);
  vm.write(static_cast<std::uint16_t>(w.codes + 2), 0x80);
  vm.write(w.autoSwitch, 1);

  VirtualTimerClock clock;
  CDiagnostics sheet(L"Diagnostics");
  std::uint16_t a = kTable;
  ASSERT_TRUE(sheet.ReadSignalTable(a));
  EXPECT_EQ(sheet.m_fixedPageCount, 2);
  EXPECT_EQ(sheet.m_pageCount, 2);
  EXPECT_EQ(sheet.m_wireGuidance.m_version, L"2.7");

  bool eventsSeen = false, wireSeen = false, signalsSeen = false, valvesSeen = false;
  bool lost = false;
  OnDialog(IDD_DIAG_EVENTS, [&](CDialog& page) {
    eventsSeen = true;
    auto* s = static_cast<CDiagnostics*>(page.GetParent());
    EXPECT_FALSE(IsVisible(s, IDCANCEL));
    EXPECT_FALSE(IsVisible(s, ID_APPLY_NOW));
    EXPECT_EQ(GetText(s, IDOK), L"Exit");
    CTabCtrl* tabs = s->GetTabControl();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->GetItemCount(), 4);
    const wchar_t* captions[] = {L"Events and Codes", L"Wire Guidance", L"Handles", L"Valves"};
    for (int i = 0; i < 4; ++i) {
      wchar_t text[64] = {};
      TCITEM item{};
      item.mask = TCIF_TEXT;
      item.pszText = text;
      item.cchTextMax = 64;
      tabs->GetItem(i, &item);
      EXPECT_STREQ(text, captions[i]);
    }
    clock.Advance(10);
    CEvents& ev = sheet.m_events;
    EXPECT_EQ(ev.m_bitmapBytes, 2);
    ASSERT_EQ(ev.m_list.GetCount(), 3);
    CString line;
    ev.m_list.GetText(2, line);
    EXPECT_EQ(line, L"A text of exactly forty-one characters...");
    SaveScreenshot(s, L"diagnostics_events");
    // Esc does not close the sheet.
    PressKey(s, VK_ESCAPE);
    EXPECT_TRUE(s->IsWindow());
    s->SetActivePage(1);
    clock.Advance(10);
    CDiagWireG& wg = sheet.m_wireGuidance;
    wireSeen = true;
    EXPECT_EQ(GetText(&wg, IDC_WG_ANGLE), L" 30");
    EXPECT_EQ(GetText(&wg, IDC_WG_STATUS), L"04: LOCKED ON");
    EXPECT_EQ(GetText(&wg, IDC_WG_CODES), L"99 9F 9H ");
    EXPECT_EQ(GetText(&wg, IDC_WG_SENSOR0), L"45%");
    EXPECT_EQ(GetText(&wg, IDC_WG_VELOCITY), L"1.5");
    EXPECT_EQ(GetText(&wg, IDC_WG_AUTO), L"AUTO");
    EXPECT_EQ(GetText(&wg, IDC_WG_STEER_AMPS), L"10");
    EXPECT_EQ(GetText(&wg, IDC_WG_STEER_ENCODER), L"4321");
    EXPECT_EQ(wg.m_prevTire[0], 117);
    EXPECT_EQ(wg.m_prevTire[3], 120);
    EXPECT_EQ(wg.m_prevWire[0], 185);
    EXPECT_EQ(wg.m_prevWire[2], 35);
    // The heartbeat did not change: red; then it changes: green.
    EXPECT_EQ(wg.m_commAlive, 0);
    vm.write(w.heartbeat, 9);
    clock.Advance(100);
    EXPECT_EQ(wg.m_commAlive, 1);
    {
      CClientDC dc(&wg);
      EXPECT_EQ(dc.GetPixel(110, 108), RGB(0, 0, 0));  // the tire at the centre
    }
    EXPECT_TRUE(Settle());  // the picture repainted
    clock.Advance(100);     // the lines are drawn again over it
    SaveScreenshot(s, L"diagnostics_wire");
    s->SetActivePage(2);
    CDiagPage& p = *sheet.m_pages[0];
    signalsSeen = true;
    ASSERT_EQ(p.m_inputList.GetItemCount(), 3);
    ASSERT_EQ(p.m_outputList.GetItemCount(), 1);
    EXPECT_EQ(p.m_inputList.GetItemText(2, 0), L"Lift Pot (Neutral = 128)");
    EXPECT_EQ(p.m_inputList.GetItemText(0, 3), L"C12");
    clock.Advance(100);
    EXPECT_EQ(p.m_inputList.GetItemText(0, 1), L"On");
    EXPECT_EQ(p.m_inputList.GetItemText(0, 2), L"12V");
    EXPECT_EQ(p.m_inputList.GetItemText(1, 1), L"10 Left");
    const CString pot = p.m_inputList.GetItemText(2, 1);
    EXPECT_EQ(p.m_outputList.GetItemText(0, 1), L"Set");
    EXPECT_EQ(p.m_outputList.GetItemText(0, 2), L"0V");
    clock.Advance(100);
    EXPECT_NE(p.m_inputList.GetItemText(2, 1), pot);  // a changed value is rewritten
    EXPECT_EQ(p.m_inputList.GetItemText(2, 1).Right(9), L" Negative");
    // An unchanged value is not rewritten, except after activation.
    p.m_inputList.SetItemText(0, 1, L"stale");
    clock.Advance(100);
    EXPECT_EQ(p.m_inputList.GetItemText(0, 1), L"stale");
    SaveScreenshot(s, L"diagnostics_signals");
    s->SetActivePage(3);
    valvesSeen = true;
    clock.Advance(100);
    EXPECT_EQ(sheet.m_pages[1]->m_outputList.GetItemText(0, 1), L"64%");
    EXPECT_EQ(sheet.m_pages[1]->m_outputList.GetItemText(0, 2), L"12V");
    // The link goes: five silent retries, the sixth failure in a row asks;
    // No ends the sheet with 0 and the failure goes on.
    ResetScript();
    AnswerMessageBox(L"Communications Lost!", IDNO);
    lost = LoseTheLink(link, clock, 100);
  });
  const INT_PTR result = RunSheet(sheet, lost);
  EXPECT_EQ(Asked(L"Communications Lost!\nRetry?"), 1);
  EXPECT_TRUE(eventsSeen && wireSeen && signalsSeen && valvesSeen);
  EXPECT_TRUE(lost);
  EXPECT_EQ(result, 0);
}

}  // namespace

namespace {

// The events page asks at the fifth failure of a poll; No ends the sheet
// with 0 and the failure goes on to the code that runs it.
TEST_F(DiagnosticsSheetTest, TheEventsPageAsksAtTheFifthFailure) {
  trucksim::DiagTableBuilder b;
  b.events = {0x0D00, 5, 0x0D80, 0x0D90};
  Install(b);
  vm.write(0x0D80, 3);
  VirtualTimerClock clock;
  CDiagnostics sheet(L"Diagnostics");
  std::uint16_t a = kTable;
  ASSERT_TRUE(sheet.ReadSignalTable(a));
  bool lost = false;
  OnDialog(IDD_DIAG_EVENTS, [&](CDialog&) {
    AnswerMessageBox(L"Communications lost!", IDNO);
    lost = LoseTheLink(link, clock, 10);
  });
  const INT_PTR result = RunSheet(sheet, lost);
  EXPECT_TRUE(lost);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Asked(L"Communications lost!\nRetry?"), 1);
  EXPECT_EQ(sheet.m_events.m_failCount, 5);
}

}  // namespace
