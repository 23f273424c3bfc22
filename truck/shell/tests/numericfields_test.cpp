// The truck setup dialog's numeric fields and its serial number field as a
// technician works them, against the `truck` program on its serial line
// (the serial port COM1), through the main frame's "All Other Trucks"
// command: the value typed with real keys, SEND clicked with the pointer,
// and the truck read again by the command's next dialog. The brand truck's
// number entries the same way, against the `truck` program of that kind on
// the CAN bus. Each field's cases
// take a minute of writes, restarts and reads of the truck: the build runs
// the fields in parts (NUMERICFIELDS_PART "k/n", the fields whose place in
// the dialog's list leaves k over n), each part against a truck of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "brand_read.h"
#include "shell_env.h"
#include "truck/brand/DurnakCB.h"
#include "truck/brand/resource.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/shell/TruckDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

extern COrefieldApp theApp;

using namespace mfc::testing;
using shelltest::Texts;

namespace {

// The part of the fields this run takes, and how many parts there are.
std::pair<int, int> Part() { return shelltest::PartOf("NUMERICFIELDS_PART"); }

using shelltest::Narrow;

// One numeric field of the dialog, found from what the truck's data block
// binds it to: its edit, its range, the message that refuses a value outside
// it, and how the field shows a value the truck holds.
struct Field {
  std::string name;
  std::function<CEdit*(CTruckDlg&)> edit;
  int minimum, maximum;
  std::wstring refusal;
  std::function<std::wstring(int)> shown = [](int v) { return std::to_wstring(v); };
  int held = 0;  // what the truck holds now
};

class NumericFields : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* truck = std::getenv("TRUCK_PROGRAM");
    ASSERT_NE(truck, nullptr);
    truckProgram = truck;
    program = new w32::testing::TempDir("truckshell-numericfields");
    truckDir = program->root().string() + "/truck";
    ASSERT_TRUE(shelltest::StartTruckOnCom1(truckProgram, truckDir));
    ASSERT_TRUE(shelltest::StartProgram(program->root().string()));
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    shelltest::StopTruck(truckProgram, truckDir);
    delete program;
  }

  // The field's whole text replaced by typed keys.
  static void TypeInto(CWnd* edit, const std::wstring& text) {
    ASSERT_TRUE(shelltest::ClickOn(edit)) << "the pointer did not come over the field: " << Narrow(text);
    ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == edit; }))
        << "the field took no focus: " << Narrow(text) << "; " << shelltest::InputState(edit);
    ASSERT_TRUE(shelltest::TypeText(text, true)) << Narrow(text);
    ASSERT_TRUE(WaitFor([&] {
      CString now;
      edit->GetWindowText(now);
      return std::wstring(now.GetString()) == text;
    }));
  }
  // A connect that the truck does not answer asks to be tried again: the
  // test tries five times, as a technician would, and then gives up, so that
  // it fails and says why instead of trying for ever.
  static void AnswerRetries(const wchar_t* question) {
    for (int i = 0; i < 5; ++i) AnswerMessageBox(question, IDOK);
    AnswerMessageBox(question, IDCANCEL);
  }
  // The boxes shown since the script began, and whether the truck program
  // still runs the truck in dir.
  static std::string Situation(const std::string& dir) {
    std::string text = "boxes:";
    for (const std::wstring& t : Texts()) text += " | " + Narrow(t);
    const auto [status, out] = shelltest::RunCommand(truckProgram + " port --dir " + dir);
    return text + "; truck port: " + (status == 0 ? out : "none runs (" + out + ")");
  }
  // Runs "All Other Trucks": edit runs in the first dialog, which is left by
  // RECONNECT when SEND did not end it; check runs in the dialog that reads
  // the truck again, which EXIT then leaves.
  static void EditAndReadBack(const std::function<void(CTruckDlg&)>& edit,
                              const std::function<void(CTruckDlg&)>& check) {
    shelltest::Script();
    AnswerRetries(L"Unable to connect");
    AnswerMessageBox(L"WRITE changes", IDOK);
    AnswerMessageBox(L"DISCARDED", IDYES);
    AnswerMessageBox(L"Truck's memory is invalid", IDNO);
    bool reread = false;
    OnDialog(IDD_TRUCK_SETUP, [&](CDialog& d) {
      auto& dlg = dynamic_cast<CTruckDlg&>(d);
      edit(dlg);
      const size_t before = Texts().size();
      ASSERT_TRUE(shelltest::ClickControl(&d, IDC_TS_SEND));
      // Sent (the dialog ends to read the truck again) or refused (a box).
      ASSERT_TRUE(WaitFor([&] { return !d.ContinueModal() || Texts().size() > before; }, 60000));
      if (d.ContinueModal()) {
        Pump(0);
        ASSERT_TRUE(shelltest::ClickControl(&d, IDC_TS_RECONNECT));
      }
    });
    OnDialog(IDD_TRUCK_SETUP, [&](CDialog& d) {
      reread = true;
      check(dynamic_cast<CTruckDlg&>(d));
      ASSERT_TRUE(shelltest::ClickControl(&d, IDC_TS_EXIT));
    });
    SendCommand(g_MainFrame, ID_TRUCK_ALL_OTHER);
    EXPECT_TRUE(reread) << Situation(truckDir);
    for (const std::wstring& t : Texts()) EXPECT_EQ(t.find(L"memory is invalid"), std::wstring::npos);
  }

  static inline std::string truckProgram;
  static inline w32::testing::TempDir* program = nullptr;
  static inline std::string truckDir;
};

// Every numeric field at its minimum and maximum, one past each, and 65536
// above the minimum and the maximum (a number whose low 16 bits are valid):
// what lies in the range is written and read back; anything else is refused
// with the field's own message and the truck keeps what it held.
TEST_F(NumericFields, EveryFieldTakesItsRangeAndRefusesAnythingElse) {
  std::vector<Field> fields;
  shelltest::Script();
  AnswerRetries(L"Unable to connect");
  // The fields the dialog binds: the year at the block's date address, the
  // OACH and elevated height of the model record, and each numeric option
  // the block declares. The first dialog lists them.
  OnDialog(IDD_TRUCK_SETUP, [&](CDialog& d) {
    auto& dlg = dynamic_cast<CTruckDlg&>(d);
    if (Part().first == 0) SaveScreenshot(&d, L"truck_setup_numeric_fields");
    const TruckSetup& s = dlg.m_setup;
    ASSERT_NE(s.block.dateAddress, 0);
    fields.push_back({"Year", [](CTruckDlg& t) { return static_cast<CEdit*>(t.GetDlgItem(IDC_TS_YEAR)); }, 1998, 2050,
                      L"Please select a valid year"});
    fields.back().held = s.workingYear;
    ASSERT_TRUE(s.current && s.current->oachAddress && s.current->elevatedHeightAddress);
    fields.push_back({"OACH", [](CTruckDlg& t) { return static_cast<CEdit*>(t.GetDlgItem(IDC_TS_OACH)); }, 0,
                      s.block.dataVersion >= 5 ? 500 : 255, L"OACH is out of range",
                      [](int v) { return v == 0 ? std::wstring() : std::to_wstring(v); }});
    fields.back().held = s.truckOach;
    fields.push_back({"Elevated height", [](CTruckDlg& t) { return static_cast<CEdit*>(t.GetDlgItem(IDC_TS_ELEV)); }, 0,
                      1000, L"Elevated Height is out of range"});
    fields.back().held = s.truckElevatedHeight;
    for (std::size_t i = 0; i < s.block.options.numerics.size(); ++i) {
      const OptionNumeric& n = s.block.options.numerics[i];
      CString refusal;
      refusal.Format(L"Please enter a value >=  %d and <= %d", int(n.minimum), int(n.maximum));
      fields.push_back(
          {n.name, [i](CTruckDlg& t) { return t.m_optionList.EditOf(i); }, n.minimum, n.maximum, refusal.GetString()});
      fields.back().held = n.truckValue;
    }
    ASSERT_TRUE(shelltest::ClickControl(&d, IDC_TS_EXIT));
  });
  SendCommand(g_MainFrame, ID_TRUCK_ALL_OTHER);
  ASSERT_GE(fields.size(), 4u) << "the truck declares a numeric option; " << Situation(truckDir);

  std::map<std::string, int> originals;
  for (const Field& f : fields) originals[f.name] = f.held;
  const auto [part, parts] = Part();
  ASSERT_LT(std::size_t(part), fields.size()) << "a part with no field";
  for (std::size_t place = 0; place < fields.size(); ++place) {
    if (int(place % std::size_t(parts)) != part) continue;
    Field& f = fields[place];
    const int original = f.held;
    std::vector<int> values = {f.minimum, f.maximum, f.maximum + 1, 65536 + f.minimum, 65536 + f.maximum};
    if (f.minimum > 0) values.insert(values.begin() + 2, f.minimum - 1);  // a digits-only field takes no '-'
    for (int v : values) {
      SCOPED_TRACE(f.name + " " + std::to_string(v));
      const bool valid = v >= f.minimum && v <= f.maximum;
      std::wstring shownAfter;
      std::vector<std::wstring> texts;
      EditAndReadBack(
          [&](CTruckDlg& dlg) {
            // The OACH and the elevated height must stay in order: the
            // other one of the two is set so that any valid value fits.
            if (f.name == "OACH") TypeInto(dlg.GetDlgItem(IDC_TS_ELEV), L"1000");
            if (f.name == "Elevated height") TypeInto(dlg.GetDlgItem(IDC_TS_OACH), L"0");
            CEdit* edit = f.edit(dlg);
            ASSERT_NE(edit, nullptr);
            TypeInto(edit, std::to_wstring(v));
            if (v == 65536 + f.maximum)
              SaveScreenshot(&dlg, L"truck_setup_typed_" + std::wstring(CA2T(f.name.c_str())));
          },
          [&](CTruckDlg& dlg) {
            CString now;
            f.edit(dlg)->GetWindowText(now);
            shownAfter = now.GetString();
            texts = Texts();
          });
      bool refusedWithItsMessage = false;
      for (const std::wstring& t : texts) refusedWithItsMessage = refusedWithItsMessage || t == f.refusal;
      if (valid) {
        EXPECT_FALSE(refusedWithItsMessage);
        f.held = v;
      } else {
        EXPECT_TRUE(refusedWithItsMessage) << Narrow(texts.empty() ? L"(no box)" : texts.front());
      }
      std::string boxes;
      for (const std::wstring& t : texts) boxes += " | " + Narrow(t);
      EXPECT_EQ(Narrow(shownAfter), Narrow(f.shown(f.held))) << "read back from the truck; boxes" << boxes;
    }
    // The truck as it was, for the next field and the next test.
    EditAndReadBack(
        [&](CTruckDlg& dlg) {
          TypeInto(f.edit(dlg), std::to_wstring(original));
          if (f.name == "OACH" || f.name == "Elevated height") {
            TypeInto(dlg.GetDlgItem(IDC_TS_OACH), std::to_wstring(originals["OACH"]));
            TypeInto(dlg.GetDlgItem(IDC_TS_ELEV), std::to_wstring(originals["Elevated height"]));
          }
        },
        [&](CTruckDlg& dlg) {
          CString now;
          f.edit(dlg)->GetWindowText(now);
          EXPECT_EQ(Narrow(now.GetString()), Narrow(f.shown(original))) << f.name << " restored";
        });
  }
}

// The serial number field: a click puts the caret after the fifth character
// (the field's characters 5 to 12 selected), a number too large for the
// truck's word is refused when the field is left, and the field then shows
// the truck's number all selected, so that the next key replaces it; an
// accepted number is shown in the serial format and sent.
TEST_F(NumericFields, TheSerialFieldSelectsAsItsHandlersAsk) {
  if (Part().first != 0) GTEST_SKIP() << "the first part's";
  auto selection = [](CWnd* edit) {
    int from = -1, to = -1;
    static_cast<CEdit*>(edit)->GetSel(from, to);
    return std::make_pair(from, to);
  };
  EditAndReadBack(
      [&](CTruckDlg& dlg) {
        CWnd* serial = dlg.GetDlgItem(IDC_TS_SERIAL);
        ASSERT_EQ(GetText(&dlg, IDC_TS_SERIAL), L"12345");
        // In the field's first part, where a click alone puts the caret
        // inside the number.
        CRect r;
        serial->GetWindowRect(&r);
        ASSERT_TRUE(shelltest::ClickOn(serial, r.Width() / 8));
        ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == serial; }));
        EXPECT_TRUE(WaitFor([&] { return selection(serial) == std::make_pair(5, 5); }))
            << selection(serial).first << ".." << selection(serial).second;
        TypeKeys(L"7");
        ASSERT_TRUE(WaitFor([&] { return GetText(&dlg, IDC_TS_SERIAL) == L"123457"; }))
            << Narrow(GetText(&dlg, IDC_TS_SERIAL));
        KeyStroke(VK_TAB);
        ASSERT_TRUE(WaitFor([&] { return !Texts().empty(); }));
        EXPECT_EQ(Texts().back(), L"Please enter a number less than 65535.");
        ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == serial; }));
        EXPECT_EQ(GetText(&dlg, IDC_TS_SERIAL), L"12345");
        EXPECT_TRUE(WaitFor([&] { return selection(serial) == std::make_pair(0, 5); }))
            << selection(serial).first << ".." << selection(serial).second;
        SaveScreenshot(&dlg, L"truck_setup_serial_selected_after_refusal");
        TypeKeys(L"123");
        ASSERT_TRUE(WaitFor([&] { return GetText(&dlg, IDC_TS_SERIAL) == L"123"; }))
            << Narrow(GetText(&dlg, IDC_TS_SERIAL));
        KeyStroke(VK_TAB);
        EXPECT_TRUE(WaitFor([&] { return GetText(&dlg, IDC_TS_SERIAL) == L"00123"; }))
            << Narrow(GetText(&dlg, IDC_TS_SERIAL));
      },
      [&](CTruckDlg& dlg) { EXPECT_EQ(GetText(&dlg, IDC_TS_SERIAL), L"00123"); });
  // The truck's number back as it was.
  EditAndReadBack([&](CTruckDlg& dlg) { TypeInto(dlg.GetDlgItem(IDC_TS_SERIAL), L"12345"); },
                  [&](CTruckDlg& dlg) { EXPECT_EQ(GetText(&dlg, IDC_TS_SERIAL), L"12345"); });
}

// The brand truck's setup (Connect To Truck > 6800 Counterbalanced Truck)
// against the `truck` program of that kind on a bus of its own: each entry of
// the general list that its number dialog edits, opened by a double click on
// its row, typed with real keys and confirmed by a click on OK, at its
// minimum, maximum, one step past each and 65536 above both (in the units
// the dialog shows), then sent; the next connect reads it back. Every field
// of the part is typed in the same session, so that each value kind costs
// one write and one read of the truck.
TEST_F(NumericFields, EveryBrandEntryTakesItsRangeAndRefusesAnythingElse) {
  const std::string brandDir = program->root().string() + "/brand";
  ASSERT_TRUE(shelltest::StartCanTruck(truckProgram, "brand", brandDir));
  struct Stop {
    std::string dir;
    ~Stop() { shelltest::StopTruck(truckProgram, dir); }
  } stop{brandDir};

  struct Entry {
    std::size_t index;  // in the general table
    std::string name;
    float minimum, maximum, scale;
    long held;  // raw, as the truck holds it
  };
  // One session of the setup: `edit` runs once the truck is read; the dialog
  // is then left (Exit, its changes sent before or not).
  // A dialog whose truck was never read is left and the command run again,
  // as a technician connects again, up to twice; each miss is printed with
  // what the dialog knew of the truck.
  auto session = [&](const std::function<void(CDurnakCB&)>& edit) {
    std::string notRead;
    for (int connect = 0; connect < 3; ++connect) {
      shelltest::Script();
      AnswerRetries(L"Try again?");
      AnswerMessageBox(L"WRITE changes to truck?", IDOK);
      AnswerMessageBox(L"No Changes were made!", IDOK);
      bool shown = false, unread = false;
      OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
        shown = true;
        auto& dlg = dynamic_cast<CDurnakCB&>(d);
        if (!shelltest::WaitForBrandRead(d, dlg, &notRead)) {
          unread = true;
          d.EndDialog(IDABORT);  // the test goes on instead of waiting on the open dialog
          return;
        }
        edit(dlg);
        if (dlg.changesMade) {
          ASSERT_TRUE(shelltest::ClickControl(&d, IDC_DURNAK_SEND));
          ASSERT_TRUE(WaitFor([&] { return !dlg.changesMade; }, 60000)) << "the changes were not sent";
        }
        ASSERT_TRUE(shelltest::ClickControl(&d, IDCANCEL));
        if (d.ContinueModal()) d.EndDialog(IDABORT);
      });
      SendCommand(g_MainFrame, ID_TRUCK_6800);
      EXPECT_TRUE(shown) << Situation(brandDir);
      if (!unread) return;
      std::printf("connect %d: %s\n", connect + 1, notRead.c_str());
    }
    ADD_FAILURE() << notRead;
  };
  // The entry's number dialog, opened from its row: text typed into its
  // field and OK clicked; a refused text is put back by the dialog, and OK
  // then takes what the truck held.
  auto type = [&](CDurnakCB& dlg, const Entry& e, const std::wstring& text) {
    int row = -1;
    for (int r = 0; r < dlg.generalList.GetItemCount(); ++r)
      if (dlg.generalList.GetItemData(r) == e.index) row = r;
    ASSERT_GE(row, 0) << e.name;
    dlg.generalList.EnsureVisible(row, FALSE);
    bool opened = false, ended = false;
    OnDialog(IDD_DURNAK_PARAM_ENTRY, [&](CDialog& entry) {
      opened = true;
      struct End {
        bool& ended;
        ~End() { ended = true; }
      } end{ended};
      CWnd* edit = entry.GetDlgItem(IDC_PARAM_EDIT);
      ASSERT_NE(edit, nullptr);
      TypeInto(edit, text);
      const size_t before = Texts().size();
      ASSERT_TRUE(shelltest::ClickControl(&entry, IDOK));
      ASSERT_TRUE(WaitFor([&] { return !entry.ContinueModal() || Texts().size() > before; }, 10000));
      // The refusal's box took the click: OK again takes the value put back.
      for (int i = 0; i < 3 && entry.ContinueModal(); ++i) {
        Pump(0);
        shelltest::ClickControl(&entry, IDOK);
        WaitFor([&] { return !entry.ContinueModal(); }, 5000);
      }
      if (entry.ContinueModal()) entry.EndDialog(IDABORT);
    });
    // A loaded machine may scroll the list after the row's place was read,
    // or lose the double click: it is given again while
    // no entry dialog opened.
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      ASSERT_TRUE(shelltest::WaitForRowShown(dlg.generalList, row)) << e.name;
      CRect r;
      ASSERT_TRUE(dlg.generalList.GetItemRect(row, &r, LVIR_LABEL));
      dlg.generalList.ClientToScreen(&r);
      shelltest::DoubleClickAt(r.CenterPoint().x, r.CenterPoint().y);
      WaitFor([&] { return opened; }, 20000);
    }
    ASSERT_TRUE(WaitFor([&] { return ended; }, 120000)) << "the entry's dialog did not open and end: " << e.name;
    Pump(0);
  };
  auto shownText = [](float raw, float scale) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", scale >= 100 ? 2 : scale >= 10 ? 1 : 0, double(raw / scale));
    return std::wstring(CA2T(text));
  };

  std::vector<Entry> entries;
  session([&](CDurnakCB& dlg) {
    if (Part().first == 0) SaveScreenshot(&dlg, L"brand_setup_numeric_entries");
    const auto& table = dlg.client.generalTable();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const truck::TruckParam& e = table[i];
      if (e.level < 1 || e.format.empty() || e.format[0] != '%' || e.scale < 1) continue;
      entries.push_back({i, e.name, e.min, e.max, e.scale, std::lround(e.value)});
    }
  });
  ASSERT_FALSE(entries.empty()) << "the brand truck lists no number entry";
  const auto [part, parts] = Part();
  std::vector<Entry*> mine;
  for (std::size_t place = 0; place < entries.size(); ++place)
    if (int(place % std::size_t(parts)) == part) mine.push_back(&entries[place]);
  if (mine.empty()) GTEST_SKIP() << "no brand entry in this part";
  std::map<std::string, long> originals;
  for (const Entry* e : mine) originals[e->name] = e->held;

  // The value kinds, in raw units of each entry.
  const std::vector<std::pair<const char*, std::function<float(const Entry&)>>> kinds = {
      {"minimum", [](const Entry& e) { return e.minimum; }},
      {"maximum", [](const Entry& e) { return e.maximum; }},
      {"one below the minimum", [](const Entry& e) { return e.minimum - 1; }},
      {"one above the maximum", [](const Entry& e) { return e.maximum + 1; }},
      {"65536 + the minimum", [](const Entry& e) { return e.minimum + 65536 * e.scale; }},
      {"65536 + the maximum", [](const Entry& e) { return e.maximum + 65536 * e.scale; }},
  };
  // Each session reads back the kind typed in the one before it, then types
  // the next kind (the last session puts the truck as it was).
  std::map<std::string, std::vector<std::wstring>> boxes;
  for (std::size_t k = 0; k <= kinds.size(); ++k) {
    session([&](CDurnakCB& dlg) {
      if (k > 0) {
        const auto& [kind, raw] = kinds[k - 1];
        SCOPED_TRACE(kind);
        for (Entry* e : mine) {
          SCOPED_TRACE(e->name);
          const float v = raw(*e);
          const bool valid = v >= e->minimum && v <= e->maximum;
          bool refused = false;
          for (const std::wstring& t : boxes[e->name])
            refused = refused || t.find(v < e->minimum ? L"is less than minimum" : L"is greater than maximum") !=
                                     std::wstring::npos;
          if (valid) {
            EXPECT_FALSE(refused);
            e->held = std::lround(v);
          } else {
            EXPECT_TRUE(refused) << "no refusal";
          }
          EXPECT_EQ(std::lround(dlg.client.generalTable()[e->index].value), e->held) << "read back from the truck";
        }
        if (k == kinds.size()) SaveScreenshot(&dlg, L"brand_setup_read_back");
      }
      for (Entry* e : mine) {
        const float v = k < kinds.size() ? kinds[k].second(*e) : float(originals[e->name]);
        const size_t before = Texts().size();
        type(dlg, *e, shownText(v, e->scale));
        const std::vector<std::wstring> all = Texts();
        boxes[e->name].assign(all.begin() + long(before), all.end());
      }
    });
  }
}

}  // namespace
