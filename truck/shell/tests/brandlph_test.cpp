// The brand truck's L/P/H lists (Connect To Truck > 6800 Counterbalanced
// Truck, the traction list and the lift list) as a technician edits them,
// against the `truck` program of the brand kind on a bus of its own: each
// listed row opened by a double click, its three values (L, P and H) typed
// with real keys, OK clicked with the pointer, SEND clicked, and the next
// connect reads the truck again. Each mode at its minimum, its upper limit
// (L of the two travel speeds is capped by the gear ratio), one raw step past
// each, and 65536 above both (in the units the dialog shows, a number whose
// low 16 bits are valid): what the range holds is written and read back;
// anything else is refused with the field's message and the truck keeps what
// it held. Every row of the part is typed in the same session, so that each
// value kind costs one write and one read of the truck; the rows run in parts
// (BRANDLPH_PART "k/n": the rows whose place leaves k over n), each part
// against a truck of its own.
#include <gtest/gtest.h>

#include <stdio.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "brand_read.h"
#include "shell_env.h"
#include "truck/brand/ChangeDialogs.h"
#include "truck/brand/Durnak.h"
#include "truck/brand/DurnakCB.h"
#include "truck/brand/resource.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

extern COrefieldApp theApp;

using namespace mfc::testing;
using shelltest::Texts;

namespace {

std::pair<int, int> Part() { return shelltest::PartOf("BRANDLPH_PART"); }

using shelltest::Narrow;

constexpr int kEdits[3] = {IDC_LPH_EDIT_L, IDC_LPH_EDIT_P, IDC_LPH_EDIT_H};
constexpr const char* kModeNames[3] = {"L", "P", "H"};

// One listed row of an L/P/H list: its table, its range per mode in whole
// raw units, and what the truck holds.
struct Row {
  int list;  // 0 traction, 1 lift
  std::size_t index;
  std::string name;
  int divisor;
  std::array<long, 3> lower, upper, held;
};

class BrandLph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* truck = std::getenv("TRUCK_PROGRAM");
    ASSERT_NE(truck, nullptr);
    truckProgram = truck;
    program = new w32::testing::TempDir("truckshell-brandlph");
    brandDir = program->root().string() + "/brand";
    ASSERT_TRUE(shelltest::StartCanTruck(truckProgram, "brand", brandDir));
    started = true;
    ASSERT_TRUE(shelltest::StartProgram(program->root().string()));
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    if (started) shelltest::StopTruck(truckProgram, brandDir);
    delete program;
  }

  // The field's whole text replaced by typed keys. The click that gives it
  // the focus is taken by the refusal of the field left before it when that
  // one holds a text outside its range (the refusal gives the focus to the
  // dialog and puts the entry's value back): the click is then given again.
  static void TypeInto(CWnd* edit, const std::wstring& text) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const std::size_t boxes = Texts().size();
      ASSERT_TRUE(shelltest::ClickOn(edit)) << "the pointer did not come over the field: " << Narrow(text);
      ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == edit || Texts().size() > boxes; }))
          << "the click reached neither the field nor a refusal: " << Narrow(text);
      if (Texts().size() == boxes) break;
    }
    ASSERT_EQ(CWnd::GetFocus(), edit) << "the field took no focus: " << Narrow(text) << "; "
                                      << shelltest::InputState(edit);
    ASSERT_TRUE(shelltest::TypeText(text, true)) << Narrow(text);
    ASSERT_TRUE(WaitFor([&] {
      CString now;
      edit->GetWindowText(now);
      return std::wstring(now.GetString()) == text;
    })) << Narrow(text);
  }

  static CDurnakLPH& ListOf(CDurnakCB& dlg, int list) { return list == 0 ? dlg.tractionList : dlg.liftList; }
  static std::span<truck::LphParam> TableOf(CDurnakCB& dlg, int list) {
    return list == 0 ? dlg.client.tractionTable() : dlg.client.liftTable();
  }

  // One session of the setup: `edit` runs once the truck is read; changes
  // are then sent, and the dialog is left.
  // A dialog whose truck was never read (a loaded machine can keep the
  // truck's first answers from coming in time) is left and the command run
  // again, as a technician connects again, up to twice.
  static void Session(const std::function<void(CDurnakCB&)>& edit) {
    std::string notRead;
    for (int connect = 0; connect < 3; ++connect)
      if (!SessionOnce(edit, &notRead)) return;
    ADD_FAILURE() << notRead;
  }
  // False once the truck was read (and `edit` ran); else why not, in *notRead.
  static bool SessionOnce(const std::function<void(CDurnakCB&)>& edit, std::string* notRead) {
    bool unread = false;
    shelltest::Script();
    AnswerMessageBox(L"WRITE changes to truck?", IDOK);
    AnswerMessageBox(L"No Changes were made!", IDOK);
    bool shown = false;
    OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
      shown = true;
      auto& dlg = dynamic_cast<CDurnakCB&>(d);
      if (!shelltest::WaitForBrandRead(d, dlg, notRead)) {
        unread = true;
        d.EndDialog(IDABORT);  // the test goes on instead of waiting on the open dialog
        return;
      }
      struct Leave {
        CDialog& d;
        ~Leave() {
          if (d.ContinueModal()) d.EndDialog(IDABORT);
        }
      } leave{d};
      edit(dlg);
      if (::testing::Test::HasFatalFailure()) return;
      if (dlg.changesMade) {
        ASSERT_TRUE(shelltest::ClickControl(&d, IDC_DURNAK_SEND));
        ASSERT_TRUE(WaitFor([&] { return !dlg.changesMade; }, 120000)) << "the changes were not sent";
      }
      ASSERT_TRUE(shelltest::ClickControl(&d, IDCANCEL));
      WaitFor([&] { return !d.ContinueModal(); }, 60000);
    });
    SendCommand(g_MainFrame, ID_TRUCK_6800);
    EXPECT_TRUE(shown);
    lastBoxes.clear();
    for (const std::wstring& t : Texts()) lastBoxes += "\n  " + Narrow(t);
    return unread;
  }

  // The row's L/P/H dialog opened by a double click on the row, the three
  // texts typed and OK clicked; a refused text is put back by the dialog, and
  // OK then takes what the truck held.
  static void TypeRow(CDurnakCB& dlg, const Row& row, const std::array<std::wstring, 3>& texts, bool screenshot) {
    CDurnakLPH& list = ListOf(dlg, row.list);
    int item = -1;
    for (int r = 0; r < list.GetItemCount(); ++r)
      if (list.GetItemData(r) == row.index) item = r;
    ASSERT_GE(item, 0) << row.name;
    list.EnsureVisible(item, FALSE);
    bool opened = false, ended = false;
    OnDialog(IDD_DURNAK_LPH_ENTRY, [&](CDialog& entry) {
      opened = true;
      struct End {
        CDialog& entry;
        bool& ended;
        ~End() {
          if (entry.ContinueModal()) entry.EndDialog(IDABORT);
          ended = true;
        }
      } end{entry, ended};
      for (int m = 0; m < 3; ++m) {
        CWnd* edit = entry.GetDlgItem(kEdits[m]);
        ASSERT_NE(edit, nullptr);
        TypeInto(edit, texts[std::size_t(m)]);
      }
      if (screenshot) SaveScreenshot(&entry, L"brand_lph_entry_typed");
      const size_t before = Texts().size();
      ASSERT_TRUE(shelltest::ClickControl(&entry, IDOK));
      ASSERT_TRUE(WaitFor([&] { return !entry.ContinueModal() || Texts().size() > before; }, 10000));
      // The refusal's box took the click: OK again takes the value put back.
      for (int i = 0; i < 3 && entry.ContinueModal(); ++i) {
        Pump(0);
        shelltest::ClickControl(&entry, IDOK);
        WaitFor([&] { return !entry.ContinueModal(); }, 5000);
      }
      EXPECT_FALSE(entry.ContinueModal()) << "OK did not end the dialog: " << row.name;
    });
    // A loaded machine may scroll the list after the row's place was read,
    // or lose the double click: it is given again while
    // no entry dialog opened.
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      ASSERT_TRUE(shelltest::WaitForRowShown(list, item)) << row.name;
      CRect r;
      ASSERT_TRUE(list.GetItemRect(item, &r, LVIR_LABEL));
      list.ClientToScreen(&r);
      shelltest::DoubleClickAt(r.CenterPoint().x, r.CenterPoint().y);
      WaitFor([&] { return opened; }, 20000);
    }
    ASSERT_TRUE(WaitFor([&] { return ended; }, 120000)) << "the row's dialog did not open and end: " << row.name;
    Pump(0);
  }

  static inline std::string truckProgram;
  static inline w32::testing::TempDir* program = nullptr;
  static inline std::string brandDir;
  static inline bool started = false;
  static inline std::string lastBoxes;  // the message boxes of the last session, for a failure's report
};

// A raw value as the dialog shows it (the decimals of its divisor).
std::wstring ShownText(long raw, int divisor) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", divisor >= 100 ? 2 : divisor >= 10 ? 1 : 0, double(raw) / divisor);
  return std::wstring(CA2T(text));
}

TEST_F(BrandLph, EveryModeOfEveryRowTakesItsRangeAndRefusesAnythingElse) {
  std::vector<Row> rows;
  Session([&](CDurnakCB& dlg) {
    if (Part().first == 0) SaveScreenshot(&dlg, L"brand_lph_lists");
    const long cap = long(LowModeSpeedCap(TruckGearRatio));
    for (int list = 0; list < 2; ++list) {
      const auto table = TableOf(dlg, list);
      for (std::size_t i = 0; i < table.size(); ++i) {
        truck::LphParam& e = table[i];
        if (!truck::isListed(e)) continue;
        Row row{list, i, e.name, e.divisor, {}, {}, {}};
        for (int m = 0; m < 3; ++m) {
          row.lower[std::size_t(m)] = long(std::ceil(e.min));
          row.upper[std::size_t(m)] = long(std::floor(e.max));
          row.held[std::size_t(m)] = std::lround(e.valueFor(m));
        }
        if (list == 0 && (e.name == "Max Forward Speed" || e.name == "Max Reverse Speed")) row.upper[0] = cap;
        rows.push_back(row);
      }
    }
  });
  if (HasFatalFailure()) return;
  std::size_t traction = 0;
  for (const Row& r : rows) traction += r.list == 0 ? 1 : 0;
  ASSERT_GT(traction, 0u) << "the traction list shows no row";
  ASSERT_GT(rows.size() - traction, 0u) << "the lift list shows no row";
  const auto [part, parts] = Part();
  std::vector<Row*> mine;
  for (std::size_t place = 0; place < rows.size(); ++place)
    if (int(place % std::size_t(parts)) == part) mine.push_back(&rows[place]);
  ASSERT_FALSE(mine.empty()) << "a part with no row";

  // The value kinds, in raw units of each row and mode.
  using Kind = std::function<long(const Row&, std::size_t)>;
  const std::vector<std::pair<const char*, Kind>> kinds = {
      {"minimum", [](const Row& r, std::size_t m) { return r.lower[m]; }},
      {"maximum", [](const Row& r, std::size_t m) { return r.upper[m]; }},
      {"one below the minimum", [](const Row& r, std::size_t m) { return r.lower[m] - 1; }},
      {"one above the maximum", [](const Row& r, std::size_t m) { return r.upper[m] + 1; }},
      {"65536 + the minimum", [](const Row& r, std::size_t m) { return r.lower[m] + 65536L * r.divisor; }},
      {"65536 + the maximum", [](const Row& r, std::size_t m) { return r.upper[m] + 65536L * r.divisor; }},
  };
  // Each session reads back the kind typed in the one before it, then types
  // the next kind; the last one only reads back.
  std::map<const Row*, std::vector<std::wstring>> boxes;
  // A send that did not reach the truck (its box asks to check the
  // connections and try again; a loaded machine can hold the answers past
  // the link's time-outs) is made again: the next session types the same
  // kind once more instead of reading it back.
  bool again = false;
  int sendsAgain = 0;
  for (std::size_t k = 0; k <= kinds.size(); ++k) {
    const std::string sendBoxes = lastBoxes;  // of the session that wrote what this one reads
    Session([&](CDurnakCB& dlg) {
      if (k > 0 && !again) {
        const auto& [kind, raw] = kinds[k - 1];
        SCOPED_TRACE(kind);
        for (Row* row : mine) {
          truck::LphParam& e = TableOf(dlg, row->list)[row->index];
          for (std::size_t m = 0; m < 3; ++m) {
            SCOPED_TRACE(row->name + " " + kModeNames[m]);
            const long v = raw(*row, m);
            const bool valid = v >= row->lower[m] && v <= row->upper[m];
            const std::wstring refusal = ShownText(v, row->divisor) +
                                         (v < row->lower[m] ? L" is less than minimum," : L" is greater than maximum,");
            bool refused = false;
            for (const std::wstring& t : boxes[row]) refused = refused || t == refusal;
            if (valid) {
              EXPECT_FALSE(refused);
              row->held[m] = v;
            } else {
              EXPECT_TRUE(refused) << "no \"" << Narrow(refusal) << "\"";
            }
            EXPECT_EQ(std::lround(e.valueFor(int(m))), row->held[m])
                << "read back from the truck; the message boxes of the session that wrote it:" << sendBoxes;
          }
        }
        if (k == kinds.size()) SaveScreenshot(&dlg, L"brand_lph_read_back");
      }
      if (k == kinds.size()) return;
      for (Row* row : mine) {
        std::array<std::wstring, 3> texts;
        for (std::size_t m = 0; m < 3; ++m) texts[m] = ShownText(kinds[k].second(*row, m), row->divisor);
        const size_t before = Texts().size();
        TypeRow(dlg, *row, texts, Part().first == 0 && k + 1 == kinds.size() && row == mine.front());
        if (HasFatalFailure()) return;
        const std::vector<std::wstring> all = Texts();
        boxes[row].assign(all.begin() + long(before), all.end());
      }
    });
    if (HasFatalFailure()) return;
    again = k < kinds.size() && lastBoxes.find("Unable to write") != std::string::npos && sendsAgain < 2;
    if (again) {
      ++sendsAgain;
      --k;  // the same kind again (k is at least 0 here and the loop adds one)
    }
  }
}

}  // namespace
