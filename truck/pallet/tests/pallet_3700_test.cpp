// The first pallet family's setup dialog under Xvfb against the simulated
// 3700 traction amplifier: the library's order and the names it skips, the
// hour meter's two objects, the rule of the extended rows, a load through
// the power-amplifier loader with every parameter written back, the upload
// before the first connection, and an amplifier of the other kind.
#include <afxwin.h>

#include <algorithm>
#include <cwchar>
#include <filesystem>
#include <fstream>

#include <trucksim/pallet_families.h>
#include <truck/tables/globals.h>
#include <truck/tables/pallet.h>
#include <truck/tables/tables.h>

#include "pallet_gui_env.h"
#include "truck/pallet/Pallet3700.h"
#include "truck/shell/App.h"
#include "truck/ui/resource.h"

namespace {

using namespace mfc::testing;
namespace fs = std::filesystem;

using pallettest::Pattern;

class Setup3700 : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    EnableScript();
    ResetScript();
    truck::tables().reset();
    CPallet3700::lastRead = {};
    g_ProgramFolder = dir.root().string();
    amp.setHeartbeat(50);
  }
  void TearDown() override {
    CloseCanChannel();
    amp.stop();
    BusFixture::TearDown();
  }
  static CPallet3700& setup(CDialog& d) { return static_cast<CPallet3700&>(d); }
  static bool connected(CDialog& d) { return !setup(d).firstConnect; }
  static std::wstring cell(CDialog& d, int row, int column) {
    auto* l = static_cast<CListCtrl*>(d.GetDlgItem(IDC_P3700_PARAMS));
    return row < l->GetItemCount() ? std::wstring(LPCWSTR(l->GetItemText(row, column))) : L"<none>";
  }
  static int rows(CDialog& d) { return static_cast<CListCtrl*>(d.GetDlgItem(IDC_P3700_PARAMS))->GetItemCount(); }
  std::vector<std::wstring> versions(CDialog& d) {
    auto* combo = static_cast<CComboBox*>(d.GetDlgItem(IDC_P3700_VERSIONS));
    std::vector<std::wstring> out;
    for (int i = 0; i < combo->GetCount(); ++i) {
      CString t;
      combo->GetLBText(i, t);
      out.emplace_back(LPCWSTR(t));
    }
    return out;
  }
  void write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(dir.root() / "Model9042");
    std::ofstream(dir.root() / "Model9042" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // The amplifier, running from the dialog's start, answers at once; a
  // loaded machine's thread may see an answer after a request's own 50 ms
  // and send it again. The test that starts it late keeps the requests' time.
  static void patient(CPalletLink& link) {
    link.minAttemptWaitMs = pallettest::kPatientMs;
    link.minSdoWaitMs = pallettest::kPatientMs;
  }

  w32::testing::TempDir dir{"truckpallet-3700"};
  trucksim::Pallet3700Amp amp;
};

TEST_F(Setup3700, LibraryMetersAndLoadWithTheParametersWrittenBack) {
  const auto one = Pattern(80, 1), two = Pattern(240, 2);
  std::vector<std::uint8_t> cbf = {80, 0, 0, 0, 240, 0, 0, 0};
  cbf.insert(cbf.end(), one.begin(), one.end());
  cbf.insert(cbf.end(), two.begin(), two.end());
  write("90428123.cbf", cbf);
  write("90428124.trk", {1});
  write("90428125.fsp", {1});
  write("90428.cbf", {1});  // five characters: not listed
  amp.setValue(0x33BE, 0, 123);
  amp.setValue(0x33BB, 0, 2700);
  amp.setValue(0x3102, 0, 80);
  CPallet3700 dlg;
  OnDialog(IDD_PALLET_3700, [&](CDialog& d) {
    // Upload before the amplifier is there: no version yet.
    Click(&d, IDC_P3700_UPLOAD);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Current version number was not found, Upload aborted"});
    EXPECT_EQ(BackColour(&d, IDC_P3700_LAMP), RGB(255, 0, 0));
    ASSERT_TRUE(amp.start(bus.port()));
    ASSERT_TRUE(WaitFor([&] { return connected(d); }, 15000));
    EXPECT_TRUE(messages.take().empty());
    EXPECT_EQ(versions(d), (std::vector<std::wstring>{L"Version 12.5pkg", L"Version 12.4 Upload", L"Version 12.3"}));
    EXPECT_EQ(GetText(&d, IDC_P3700_VERSIONS), L"Version 12.5pkg");
    EXPECT_EQ(GetText(&d, IDC_P3700_VERSION), L"12.3");
    EXPECT_EQ(GetText(&d, IDC_P3700_VCL), L"1.90");
    EXPECT_EQ(GetText(&d, IDC_P3700_LINK_TEXT), L"CAN USB Adapter connected");
    EXPECT_EQ(BackColour(&d, IDC_P3700_LAMP), RGB(0, 255, 0));
    EXPECT_EQ(rows(d), 28);
    EXPECT_EQ(cell(d, 0, 1), L"01234");
    EXPECT_EQ(cell(d, 18, 0), L" Key Meter");
    EXPECT_EQ(cell(d, 18, 1), L"1234.5hrs");  // 123 hours and 2700 seconds
    EXPECT_EQ(truck::tables().Pallet3700Params[18].raw, 12345);
    SaveScreenshot(&d, L"pallet_3700_setup");

    // A changed meter goes back as its two objects.
    truck::tables().Pallet3700Params[18].raw = 22345;
    messages.answers = {IDYES};
    Click(&d, IDC_P3700_SEND);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{
                                   "Save changes to truck?",
                                   "Please re-key truck to activate new changes\nSelect OK after truck restarts"}));
    EXPECT_EQ(amp.value(0x33BE, 0), 223u);
    EXPECT_EQ(amp.value(0x33BB, 0), 2700u);
    EXPECT_EQ(amp.value(0x332F, 0), 0u);
    EXPECT_EQ(cell(d, 18, 1), L"2234.5hrs");

    // Load 12.3: the image through the loader, then every parameter written back.
    auto* combo = static_cast<CComboBox*>(d.GetDlgItem(IDC_P3700_VERSIONS));
    combo->SetCurSel(2);
    amp.clearWrites();
    messages.answers = {IDYES};
    Click(&d, IDC_P3700_LOAD);
    auto texts = messages.take();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Load Power amplifiler with Version 12.3\nAre you sure?");
    ASSERT_EQ(amp.images().size(), 2u);
    EXPECT_EQ(amp.images()[0], one);
    EXPECT_EQ(amp.images()[1], two);
    std::set<std::uint16_t> written;
    for (const auto& w : amp.writes()) written.insert(w.object.first);
    for (const auto& row : truck::tables().Pallet3700Params) EXPECT_TRUE(written.count(row.index)) << row.name;
    EXPECT_TRUE(written.count(0x3118));
    EXPECT_EQ(amp.value(0x3102, 0), 80u);
    EXPECT_EQ(amp.refusedWrites(), 0);

    // A typed version that names a file outside the library is refused.
    fs::create_directories(dir.root() / "outside");
    std::ofstream(dir.root() / "outside" / "keep.cbf") << "k";
    SetText(&d, IDC_P3700_VERSIONS, L"Version ../../outside/keep");
    Click(&d, IDC_P3700_DELETE);
    Click(&d, IDC_P3700_LOAD);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"Please select a software version to to delete.",
                                                         "Please select a software version to load"}));
    EXPECT_TRUE(fs::exists(dir.root() / "outside" / "keep.cbf"));

    // Delete a version.
    combo->SetCurSel(1);
    Click(&d, IDC_P3700_DELETE);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Delete Version 12.4 Upload"});
    EXPECT_FALSE(fs::exists(dir.root() / "Model9042" / "90428124.trk"));
    EXPECT_EQ(versions(d).size(), 2u);
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// A truck in service, driven with the pointer: its hour meters past the
// rows' 10000 h are shown as the amplifier counts them, and neither the
// first read nor Read Parameters resets them or writes anything back.
TEST_F(Setup3700, HourMetersPastTheRowsLimitAreShownAndNeverReset) {
  trucksim::Pallet3700Truck truck;
  ASSERT_TRUE(truck.start(bus.port()));
  CPallet3700 dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3700, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return connected(d) && rows(d) == 28; }, 15000));
    EXPECT_EQ(cell(d, 18, 0), L" Key Meter");
    EXPECT_EQ(cell(d, 18, 1), L"12345.6hrs");
    EXPECT_EQ(cell(d, 19, 1), L"23456.7hrs");
    EXPECT_TRUE(messages.take().empty());

    // The truck counts on; Read Parameters clicked shows the new count.
    truck.amp.setValue(0x33BE, 0, 1500);
    ASSERT_TRUE(PointerClick(&d, IDC_P3700_READ));
    ASSERT_TRUE(WaitFor([&] { return cell(d, 18, 1) == L"15005.6hrs"; }, 15000));
    EXPECT_EQ(cell(d, 19, 1), L"23456.7hrs");
    EXPECT_TRUE(messages.take().empty());
    SaveScreenshot(&d, L"pallet_3700_meters_past_limit");

    ASSERT_TRUE(PointerClick(&d, IDC_P3700_SEND));
    ASSERT_TRUE(WaitFor([&] { return messages.any(); }, 15000));
    EXPECT_EQ(messages.take(), std::vector<std::string>{"No changes have been made"});
    EXPECT_EQ(truck.amp.value(0x33BE, 0), 1500u);
    EXPECT_EQ(truck.amp.value(0x33BB, 0), trucksim::Pallet3700Truck::kKeySeconds);
    EXPECT_EQ(truck.amp.value(0x33BF, 0), trucksim::Pallet3700Truck::kActivityObject);
    EXPECT_EQ(truck.amp.refusedWrites(), 0);
    EXPECT_TRUE(truck.amp.writes().empty());
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  truck.stop();
}

// A file the loader refuses, and a package it only reads, leave the
// amplifier as it was: no image and no parameter written.
TEST_F(Setup3700, ARefusedFileWritesNoParameter) {
  write("90428126.cbf", {0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4});
  write("90428125.fsp", {1});
  ASSERT_TRUE(amp.start(bus.port()));
  CPallet3700 dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3700, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return connected(d); }, 15000));
    messages.take();
    for (const wchar_t* version : {L"Version 12.6", L"Version 12.5pkg"}) {
      SCOPED_TRACE(std::string(version, version + std::wcslen(version)));
      auto* combo = static_cast<CComboBox*>(d.GetDlgItem(IDC_P3700_VERSIONS));
      ASSERT_GE(combo->SelectString(-1, version), 0);
      amp.clearWrites();
      messages.answers = {IDYES};
      Click(&d, IDC_P3700_LOAD);
      const auto texts = messages.take();
      ASSERT_EQ(texts.size(), 2u);  // the question and the loader's or package reader's refusal
      EXPECT_TRUE(amp.writes().empty());
      EXPECT_TRUE(amp.images().empty());
    }
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(Setup3700, ExtendedRowsRule) {
  struct Case {
    std::uint16_t major, minor, vcl;
    int rows;
  };
  ASSERT_TRUE(amp.start(bus.port()));
  for (const Case c : {Case{10, 4, 190, 28}, Case{10, 4, 180, 21}, Case{12, 0, 100, 28}, Case{11, 9, 190, 21}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + std::to_string(c.vcl));
    amp.setVersion(c.major, c.minor, c.vcl);
    CPallet3700 dlg;
    patient(dlg.link);
    OnDialog(IDD_PALLET_3700, [&](CDialog& d) {
      ASSERT_TRUE(WaitFor([&] { return connected(d); }, 15000));
      EXPECT_EQ(rows(d), c.rows);
      Click(&d, IDCANCEL);
    });
    dlg.DoModal();
    CloseCanChannel();
  }
  EXPECT_TRUE(messages.take().empty());
}

// A row's value outside its own range (a dialog that missed its check) is
// refused at the write, naming the row, and never reaches the amplifier.
TEST_F(Setup3700, ARowsValueOutsideItsRangeIsRefusedAndNotWritten) {
  amp.setValue(0x3102, 0, 80);
  ASSERT_TRUE(amp.start(bus.port()));
  CPallet3700 dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3700, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return connected(d); }, 15000));
    (void)messages.take();
    auto& rows = truck::tables().Pallet3700Params;
    const auto row = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.index == 0x3102; });
    ASSERT_NE(row, rows.end());
    for (const std::int32_t raw : {row->max + 1, row->min - 1}) {
      truck::setRaw(*row, raw);
      amp.clearWrites();
      messages.answers = {IDYES};
      Click(&d, IDC_P3700_SEND);
      EXPECT_EQ(messages.take(), (std::vector<std::string>{"Save changes to truck?", std::string(row->name) + ": " +
                                                                                         std::to_string(raw) +
                                                                                         " is not within 0 to 100."}));
      for (const auto& w : amp.writes()) EXPECT_NE(w.object.first, 0x3102) << raw;
      EXPECT_EQ(amp.value(0x3102, 0), 80u);
    }
    Click(&d, IDCANCEL);
  });
  dlg.DoModal();
}

TEST_F(Setup3700, OutOfRangeSerialAndOtherKind) {
  amp.setValue(0x3117, 0, 34464);  // 100000 = 34464 + 1 x 65536
  amp.setValue(0x3118, 0, 1);
  ASSERT_TRUE(amp.start(bus.port()));
  CPallet3700 dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3700, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return connected(d); }, 15000));
    EXPECT_EQ(cell(d, 0, 1), L"00000");
    auto texts = messages.take();
    // Two write-backs of the defaults, then the give-up.
    const std::string rekey =
        "Some out of range parameters were set to default value\nPlease re-key truck to activate "
        "new changes\nSelect OK after truck restarts and check values";
    EXPECT_EQ(texts, (std::vector<std::string>{rekey, rekey, "Unable to reset out of range values\n"}));
    EXPECT_EQ(amp.value(0x3117, 0), 34464u);  // a serial read as 0 is not written back
    Click(&d, IDCANCEL);
  });
  dlg.DoModal();
  CloseCanChannel();  // as the dialog's end does
  amp.stop();

  trucksim::WrongKindAmp other;
  ASSERT_TRUE(other.start(bus.port()));
  other.setHeartbeat(50);
  CPallet3700 wrong;
  EXPECT_EQ(wrong.DoModal(), -3);
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Incompatible amp."});
  other.stop();
}

}  // namespace
