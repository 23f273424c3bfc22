// The UPM relay module's numeric fields as a technician edits them, against
// the `truck` program of the upm kind (the module behind the USB adapter on
// its serial line, the serial port COM1), through the main frame's UPM
// command: each field's cell clicked with the pointer, the number typed with
// real keys into its editor and OK clicked, the changes sent with the
// dialog's OK, and the next opening of the dialog reads the module again.
// The fields are the four hour meters of the data list (0 to 167772.15
// hours, four bytes in the module) and the voltage offset of AIN1 (0 to the
// largest offset of its scale, one byte). Each at its minimum and maximum,
// one unit above the maximum, and 65536 units above both (the editor takes
// no minus sign, and the minimum is 0): what the range holds is written and
// read back; anything else is refused with the editor's message and the
// module keeps what it held. Every field is typed in the same session, so
// that each value kind costs one write and one read of the module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include <afxcmn.h>

#include "shell_env.h"
#include "truck/modules/resource.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

extern COrefieldApp theApp;

using namespace mfc::testing;
using shelltest::Texts;

namespace {

using shelltest::Narrow;

// The columns of the I/O list, and the AIN1 row.
constexpr int kOffsetColumn = 5;
constexpr int kAin1Row = 4;

// One numeric field of the dialog: the list and cell that open its editor,
// its range in the module's units (hundredths of an hour, tenths of a volt),
// its decimals and the suffix of its cell.
struct Field {
  std::string name;
  int list, row, column;
  long long minimum, maximum;
  int decimals;
  std::wstring unit;
  long long held;
};

std::wstring Shown(long long units, int decimals) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%.*f", decimals, double(units) / (decimals == 2 ? 100.0 : 10.0));
  return text;
}

class ModuleFields : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* truck = std::getenv("TRUCK_PROGRAM");
    ASSERT_NE(truck, nullptr);
    truckProgram = truck;
    program = new w32::testing::TempDir("truckshell-modulefields");
    moduleDir = program->root().string() + "/upm";
    ASSERT_TRUE(shelltest::StartTruckOnCom1(truckProgram, moduleDir, "", "upm"));
    started = true;
    ASSERT_TRUE(shelltest::StartProgram(program->root().string()));
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    if (started) shelltest::StopTruck(truckProgram, moduleDir);
    delete program;
  }

  static CListCtrl& List(CDialog& d, int id) { return *static_cast<CListCtrl*>(d.GetDlgItem(id)); }
  static std::wstring Cell(CDialog& d, const Field& f) {
    return std::wstring(List(d, f.list).GetItemText(f.row, f.column).GetString());
  }

  // One opening of the UPM dialog: `edit` runs once the module is read; the
  // changes are then sent (the dialog's OK) and the dialog is left.
  // A dialog that ended while it opened, because the module did not answer
  // in time (a loaded machine can hold its answers past the link's
  // time-outs), is opened again, as a technician would, up to twice.
  static void Session(const std::function<void(CDialog&)>& edit) {
    std::string boxes;
    for (int open = 0; open < 3; ++open) {
      if (SessionOnce(edit)) return;
      for (const std::wstring& t : Texts()) boxes += "\n  " + Narrow(t);
    }
    ADD_FAILURE() << "the UPM dialog did not open; message boxes:" << boxes;
  }
  static bool SessionOnce(const std::function<void(CDialog&)>& edit) {
    shelltest::Script();
    AnswerMessageBox(L"Changes detected!", IDYES);
    bool shown = false;
    OnDialog(IDD_UPM, [&](CDialog& d) {
      shown = true;
      struct Leave {
        CDialog& d;
        ~Leave() {
          if (d.ContinueModal()) d.EndDialog(IDABORT);  // the test ends instead of waiting on the dialog
        }
      } leave{d};
      edit(d);
      if (::testing::Test::HasFatalFailure()) return;
      const size_t before = Texts().size();
      ASSERT_TRUE(shelltest::ClickControl(&d, IDOK));
      ASSERT_TRUE(WaitFor([&] { return Texts().size() > before; }, 60000)) << "no answer to the send";
      const std::wstring answer = Texts().back();
      EXPECT_TRUE(answer == L"Changes have been sent to the UPM" || answer == L"No changes found") << Narrow(answer);
      Pump(0);
      ASSERT_TRUE(shelltest::ClickControl(&d, IDCANCEL));
      WaitFor([&] { return !d.ContinueModal(); }, 60000);
    });
    SendCommand(g_MainFrame, ID_UPM);
    return shown;
  }

  // The field's editor opened by a click on its cell, the text typed and OK
  // clicked; a refused text leaves the editor open, and Cancel ends it.
  static void Type(CDialog& d, const Field& f, const std::wstring& text) {
    CListCtrl& list = List(d, f.list);
    list.EnsureVisible(f.row, FALSE);
    bool opened = false, ended = false;
    OnDialog(IDD_UPM_EDIT, [&](CDialog& editor) {
      opened = true;
      struct End {
        CDialog& editor;
        bool& ended;
        ~End() {
          if (editor.ContinueModal()) editor.EndDialog(IDABORT);
          ended = true;
        }
      } end{editor, ended};
      CWnd* edit = editor.GetDlgItem(IDC_UPM_EDIT_VALUE);
      ASSERT_NE(edit, nullptr);
      ASSERT_TRUE(shelltest::ClickOn(edit));
      ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == edit; })) << shelltest::InputState(edit);
      // The editor checks every change against its maximum, and the focus
      // that its box gives back selects the whole text: the number is typed
      // behind a point, which keeps it from being a number until it is
      // whole, and the point is then taken away (one change, one check).
      KeyStroke('A', false, true);
      TypeKeys((L"." + text).c_str());
      KeyStroke(VK_HOME);
      KeyStroke(VK_DELETE);
      ASSERT_TRUE(WaitFor([&] { return std::wstring(GetText(&editor, IDC_UPM_EDIT_VALUE)) == text; }))
          << Narrow(GetText(&editor, IDC_UPM_EDIT_VALUE));
      const size_t before = Texts().size();
      ASSERT_TRUE(shelltest::ClickControl(&editor, IDOK));
      ASSERT_TRUE(WaitFor([&] { return !editor.ContinueModal() || Texts().size() > before; }, 10000));
      Pump(0);
      if (editor.ContinueModal()) {
        shelltest::ClickControl(&editor, IDCANCEL);
        WaitFor([&] { return !editor.ContinueModal(); }, 10000);
      }
    });
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
      ASSERT_TRUE(shelltest::WaitForRowShown(list, f.row)) << f.name;
      CRect r;
      ASSERT_TRUE(list.GetSubItemRect(f.row, f.column, LVIR_BOUNDS, r));
      list.ClientToScreen(&r);
      shelltest::ClickAt(r.CenterPoint().x, r.CenterPoint().y);
      WaitFor([&] { return opened; }, 20000);
    }
    ASSERT_TRUE(WaitFor([&] { return ended; }, 120000)) << "the editor did not open and end: " << f.name;
    Pump(0);
  }

  static inline std::string truckProgram;
  static inline w32::testing::TempDir* program = nullptr;
  static inline std::string moduleDir;
  static inline bool started = false;
};

TEST_F(ModuleFields, EveryUpmFieldTakesItsRangeAndRefusesAnythingElse) {
  std::vector<Field> fields;
  Session([&](CDialog& d) {
    SaveScreenshot(&d, L"upm_numeric_fields");
    for (int row = 2; row <= 5; ++row) {
      Field f{Narrow(std::wstring(List(d, IDC_UPM_DATA_LIST).GetItemText(row, 0).GetString())),
              IDC_UPM_DATA_LIST,
              row,
              1,
              0,
              16777215,
              2,
              L"",
              0};
      const std::wstring cell = Cell(d, f);
      f.held = std::llround(std::wcstod(cell.c_str(), nullptr) * 100);
      fields.push_back(f);
    }
    // AIN1 on the factory scale 1 (5 V): offsets up to 5.0 V.
    Field offset{"AIN1 voltage offset", IDC_UPM_IO_LIST, kAin1Row, kOffsetColumn, 0, 50, 1, L"v", 0};
    const std::wstring cell = Cell(d, offset);
    ASSERT_EQ(cell.back(), L'v') << "AIN1 shows no offset: " << Narrow(cell);
    offset.held = std::llround(std::wcstod(cell.c_str(), nullptr) * 10);
    fields.push_back(offset);
  });
  if (HasFatalFailure()) return;
  ASSERT_EQ(fields.size(), 5u);

  using Kind = std::function<long long(const Field&)>;
  const std::vector<std::pair<const char*, Kind>> kinds = {
      {"minimum", [](const Field& f) { return f.minimum; }},
      {"maximum", [](const Field& f) { return f.maximum; }},
      {"one above the maximum", [](const Field& f) { return f.maximum + 1; }},
      {"65536 + the minimum", [](const Field& f) { return f.minimum + 65536; }},
      {"65536 + the maximum", [](const Field& f) { return f.maximum + 65536; }},
  };
  std::vector<std::vector<std::wstring>> boxes(fields.size());
  for (std::size_t k = 0; k <= kinds.size(); ++k) {
    Session([&](CDialog& d) {
      if (k > 0) {
        SCOPED_TRACE(kinds[k - 1].first);
        for (std::size_t i = 0; i < fields.size(); ++i) {
          Field& f = fields[i];
          SCOPED_TRACE(f.name);
          const long long v = kinds[k - 1].second(f);
          const bool valid = v >= f.minimum && v <= f.maximum;
          bool refused = false;
          for (const std::wstring& t : boxes[i]) refused = refused || t == L"Value is out of range";
          if (valid) {
            EXPECT_FALSE(refused);
            f.held = v;
          } else {
            EXPECT_TRUE(refused) << "no refusal";
          }
          EXPECT_EQ(Narrow(Cell(d, f)), Narrow(Shown(f.held, f.decimals) + f.unit)) << "read back from the module";
        }
        if (k == kinds.size()) SaveScreenshot(&d, L"upm_read_back");
      }
      if (k == kinds.size()) return;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        const size_t before = Texts().size();
        Type(d, fields[i], Shown(kinds[k].second(fields[i]), fields[i].decimals));
        if (HasFatalFailure()) return;
        const std::vector<std::wstring> all = Texts();
        boxes[i].assign(all.begin() + long(before), all.end());
      }
    });
    if (HasFatalFailure()) return;
  }
}

}  // namespace
