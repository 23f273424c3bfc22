// The second pallet family's setup dialog under Xvfb against the simulated
// traction amplifier and the truck's other devices: identification by the
// vehicle name (and the probe that rejects other controllers), the device
// versions, the parameters with the serial number's two words, the meter
// latch, the out-of-range write-back, refused writes, the error log
// dialog, the software menu and the settings report.
#include <afxwin.h>

#include <filesystem>
#include <fstream>

#include <trucksim/pallet_families.h>
#include <truck/tables/globals.h>

#include "pallet_gui_env.h"
#include "truck/pallet/Pallet3710Dlg.h"
#include "truck/shell/App.h"
#include "truck/ui/resource.h"

namespace {

using namespace mfc::testing;
namespace fs = std::filesystem;

class Setup3710 : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    EnableScript();
    ResetScript();
    sleepDivisor = 1;  // the latch's 40 ms are real
    g_ProgramFolder = dir.root().string();
    g_SavePath = (dir.root() / "save").string();
    amp.setValue(0x4019, 0, 2022);
    amp.setSerial(70000);
    psu.setValue(0x6510, 0xA9, 0x00040002);
    psu.setValue(0x6510, 0xAA, 0x00060000);
    sic.setDomain(0x100A, 0, {'S', '1', '.', '0'});
    css.setDomain(0x100A, 0, {'C', '2', '.', '0'});
  }
  void start(trucksim::CanopenNode& tpa) {
    for (trucksim::CanopenNode* n : std::initializer_list<trucksim::CanopenNode*>{&tpa, &psu, &sic, &css})
      ASSERT_TRUE(n->start(bus.port()));
    tpa.setHeartbeat(50);  // frames on the bus: the adapter reads as connected
    started = &tpa;
  }
  void TearDown() override {
    CPallet3710Dlg::truckReport = nullptr;
    CloseCanChannel();
    for (trucksim::CanopenNode* n : std::initializer_list<trucksim::CanopenNode*>{&psu, &sic, &css}) n->stop();
    if (started) started->stop();
    BusFixture::TearDown();
  }
  // Every device here answers at once, but a loaded machine's thread may
  // see it after a request's own 50 ms: the attempts of the commands and of
  // the SDO requests wait the tests' least, so that a late answer is not
  // taken for a lost one and the request sent again (a store made twice).
  static void patient(CPalletLink& link) {
    link.minAttemptWaitMs = pallettest::kPatientMs;
    link.minSdoWaitMs = pallettest::kPatientMs;
  }
  static CPallet3710Dlg& setup(CDialog& d) { return static_cast<CPallet3710Dlg&>(d); }
  static bool identified(CDialog& d) { return !setup(d).identifyPending; }
  static std::wstring cell(CDialog& d, int list, int row, int column) {
    auto* l = static_cast<CListCtrl*>(d.GetDlgItem(list));
    return row < l->GetItemCount() ? std::wstring(LPCWSTR(l->GetItemText(row, column))) : L"<none>";
  }
  static int rows(CDialog& d, int list) { return static_cast<CListCtrl*>(d.GetDlgItem(list))->GetItemCount(); }
  static int row(CDialog& d, const char* name) {
    auto& m = *setup(d).model;
    for (int i = 0; i < m.paramCount; ++i)
      if (std::string(m.params[i].name) == name) return i;
    return -1;
  }
  int count(const std::vector<std::string>& texts, const std::string& text) {
    return int(std::count(texts.begin(), texts.end(), text));
  }

  w32::testing::TempDir dir{"truckpallet-3710dlg"};
  trucksim::Pallet3710Amp amp;
  trucksim::CanopenNode psu{7}, sic{4}, css{0x4B};
  trucksim::CanopenNode* started = nullptr;
};

TEST_F(Setup3710, Identifies3710AndSendsSerialAndMeter) {
  start(amp);
  CPallet3710Dlg dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3710, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
    EXPECT_EQ(setup(d).identifyResult, 0);
    EXPECT_EQ(GetText(&d, IDC_P3710_SW_MODEL), L"906C");
    EXPECT_EQ(GetText(&d, IDC_P3710_LINK_TEXT), L"CAN USB Adapter connected");
    EXPECT_EQ(BackColour(&d, IDC_P3710_LAMP), RGB(0, 255, 0));
    EXPECT_EQ(cell(d, IDC_P3710_DEVICES, 0, 1), L"1.2.3");
    EXPECT_EQ(cell(d, IDC_P3710_DEVICES, 1, 1), L"V426");
    EXPECT_EQ(cell(d, IDC_P3710_DEVICES, 2, 1), L"S1.0");
    EXPECT_EQ(rows(d, IDC_P3710_DEVICES), 3);
    EXPECT_EQ(rows(d, IDC_P3710_PARAMS), 34);
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, 0, 1), L"70000");  // 4464 + 1 x 65536
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, 2, 1), L"3710");
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, 3, 1), L"100%");
    EXPECT_TRUE(IsEnabled(&d, IDC_P3710_ERRLOG));
    EXPECT_TRUE(messages.take().empty());
    SaveScreenshot(&d, L"pallet_3710_setup");

    // The entry dialog changes the serial number; the activity meter is set too.
    OnDialog(IDD_NUMERIC_ENTRY, [&](CDialog& e) {
      SetText(&e, IDC_NUMERIC_VALUE, L"70001");
      Click(&e, IDOK);
    });
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = d.GetDlgItem(IDC_P3710_PARAMS)->m_hWnd;
    nm.hdr.idFrom = IDC_P3710_PARAMS;
    nm.hdr.code = NM_CLICK;
    nm.iItem = 0;
    d.SendMessage(WM_NOTIFY, IDC_P3710_PARAMS, reinterpret_cast<LPARAM>(&nm));
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, 0, 1), L"70001");
    setup(d).model->params[row(d, " Activity Meter")].raw = 12345;
    messages.answers = {IDYES};
    Click(&d, IDC_P3710_SEND);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{
                                   "Save changes to truck?",
                                   "Please re-key truck to activate new changes\nSelect OK after truck restarts"}));
    EXPECT_EQ(amp.value(0x4017, 0), 4465u);
    EXPECT_EQ(amp.value(0x4018, 0), 1u);
    EXPECT_EQ(amp.value(0x4538, 0), 12345u);
    const auto bits = amp.userBitWrites();
    ASSERT_EQ(bits.size(), 2u);
    EXPECT_EQ(bits[0].value, 2u);
    EXPECT_EQ(bits[1].value, 0u);
    EXPECT_GE(bits[1].at - bits[0].at, std::chrono::milliseconds(40));
    EXPECT_EQ(amp.stores(), 1);
    // Read again after the send.
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, 0, 1), L"70001");
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, row(d, " Activity Meter"), 1), L"1234.5hrs");

    // Nothing changed: nothing is sent.
    Click(&d, IDC_P3710_SEND);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"No changes have been made"});
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// A truck in service, driven with the pointer: its hour meters past the
// rows' 10000 h are shown as it counts them, and neither the first read nor
// Read Parameters sets them to a default or writes anything back; Send with
// nothing changed sends nothing.
TEST_F(Setup3710, HourMetersPastTheRowsLimitAreShownAndNeverReset) {
  trucksim::Pallet3710Truck truck;
  ASSERT_TRUE(truck.start(bus.port()));
  CPallet3710Dlg dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3710, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
    const int key = row(d, " Key Meter"), activity = row(d, " Activity Meter");
    ASSERT_GE(key, 0);
    ASSERT_GE(activity, 0);
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, key, 1), L"12345.6hrs");
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, activity, 1), L"23456.7hrs");
    EXPECT_TRUE(messages.take().empty());

    // The truck counts on; Read Parameters clicked shows the new count.
    truck.amp.setValue(0x4566, 0, 150001);
    ASSERT_TRUE(PointerClick(&d, IDC_P3710_READ));
    ASSERT_TRUE(WaitFor([&] { return cell(d, IDC_P3710_PARAMS, key, 1) == L"15000.1hrs"; }, 15000));
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, activity, 1), L"23456.7hrs");
    EXPECT_TRUE(messages.take().empty());
    static_cast<CListCtrl*>(d.GetDlgItem(IDC_P3710_PARAMS))->EnsureVisible(activity, FALSE);
    SaveScreenshot(&d, L"pallet_3710_meters_past_limit");

    ASSERT_TRUE(PointerClick(&d, IDC_P3710_SEND));
    ASSERT_TRUE(WaitFor([&] { return messages.any(); }, 15000));
    EXPECT_EQ(messages.take(), std::vector<std::string>{"No changes have been made"});
    EXPECT_EQ(truck.amp.value(0x4566, 0), 150001u);
    EXPECT_EQ(truck.amp.value(0x4567, 0), trucksim::Pallet3710Truck::kActivityMeter);
    EXPECT_TRUE(truck.amp.userBitWrites().empty());
    EXPECT_TRUE(truck.amp.writes().empty());
    EXPECT_EQ(truck.amp.stores(), 0);
    Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  truck.stop();
}

TEST_F(Setup3710, VehicleNamesAndTheProbe) {
  struct Case {
    const char* name;
    int result;
    const wchar_t* model;
    int rows;
  };
  for (const Case c : {Case{"KT2-MRx0", 1, L"916C", 25}, Case{"", 255, L"", 0}}) {
    SCOPED_TRACE(c.name);
    amp.setVehicleName(c.name);
    if (!started) start(amp);
    CPallet3710Dlg dlg;
    patient(dlg.link);
    OnDialog(IDD_PALLET_3710, [&](CDialog& d) {
      ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
      EXPECT_EQ(setup(d).identifyResult, c.result);
      EXPECT_EQ(GetText(&d, IDC_P3710_SW_MODEL), c.model);
      EXPECT_EQ(rows(d, IDC_P3710_PARAMS), c.rows);
      if (c.result == 255) {
        EXPECT_EQ(messages.take(), std::vector<std::string>{"Could not determine amp software version."});
        EXPECT_FALSE(IsEnabled(&d, IDC_P3710_READ));
        EXPECT_FALSE(IsEnabled(&d, IDC_P3710_SEND));
        EXPECT_FALSE(IsEnabled(&d, IDC_P3710_DEFAULTS));
        EXPECT_EQ(cell(d, IDC_P3710_DEVICES, 0, 1), L"");
      } else {
        EXPECT_EQ(cell(d, IDC_P3710_PARAMS, 14, 0), L" CSS");
        messages.take();
      }
      Click(&d, IDCANCEL);
    });
    dlg.DoModal();
    CloseCanChannel();
  }
}

TEST_F(Setup3710, ControllerThatAnswersTheProbeIsRejected) {
  trucksim::WrongKindAmp other;
  start(other);
  CPallet3710Dlg dlg;
  patient(dlg.link);
  EXPECT_EQ(dlg.DoModal(), -3);
  EXPECT_EQ(messages.take(), std::vector<std::string>{"Incorrect amp or no communication error."});
  EXPECT_EQ(other.value(0x4002, 0), 0u);  // nothing read or written beyond the probe
  // The controller lives in this test only: stopped here, not by TearDown after it is gone.
  other.stop();
  started = nullptr;
}

TEST_F(Setup3710, OutOfRangeWrittenBackAtMostTwice) {
  amp.setValue(0x4002, 0, 120);
  amp.setValue(0x4014, 0, 1);   // OCSS on: the fourth device row
  amp.setValue(0x4003, 0, 80);  // above 66 while the forks-first limit reads 0
  start(amp);
  CPallet3710Dlg dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3710, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
    auto texts = messages.take();
    EXPECT_EQ(count(texts,
                    "Some out of range parameters were set to default value\nPlease re-key truck to activate "
                    "new changes\nSelect OK after truck restarts and check values"),
              1);
    EXPECT_EQ(amp.value(0x4002, 0), 100u);
    EXPECT_EQ(amp.value(0x4003, 0), 66u);
    EXPECT_EQ(cell(d, IDC_P3710_DEVICES, 3, 0), L"OCSS");
    EXPECT_EQ(cell(d, IDC_P3710_DEVICES, 3, 1), L"C2.0");
    EXPECT_TRUE(IsEnabled(&d, IDC_P3710_ERRLOG));

    // A value the amplifier refuses to take: two write-backs, then the give-up.
    amp.setValue(0x4002, 0, 120);
    amp.setReadOnly(0x4002, 0);
    Click(&d, IDC_P3710_READ);
    texts = messages.take();
    EXPECT_EQ(count(texts, "Write error -  Forward (Tractor) Max Speed"), 2);
    EXPECT_EQ(count(texts, "Unable to reset out of range values\n"), 1);
    EXPECT_EQ(texts.back(), "Unable to reset out of range values\n");
    for (const auto& t : texts) EXPECT_EQ(t.find("re-key"), std::string::npos) << t;
    EXPECT_FALSE(IsEnabled(&d, IDC_P3710_ERRLOG));

    // A send the amplifier refuses is not reported as sent.
    setup(d).model->params[row(d, " Acceleration Rate")].raw = 4;
    amp.setReadOnly(0x400A, 0);
    messages.answers = {IDYES};
    Click(&d, IDC_P3710_SEND);
    texts = messages.take();
    EXPECT_EQ(texts.front(), "Save changes to truck?");
    EXPECT_EQ(count(texts, "Write error -  Acceleration Rate"), 1);
    EXPECT_EQ(texts.back(), "No changes have been made");
    for (const auto& t : texts) EXPECT_EQ(t.find("re-key"), std::string::npos) << t;

    // OCSS set to 0 and read again: the row goes. With the forks-first
    // limit at 1 a reverse speed of 80 stays.
    amp.setValue(0x4014, 0, 0);
    amp.setValue(0x400F, 0, 1);
    amp.setValue(0x4003, 0, 80);
    amp.setValue(0x4002, 0, 100);  // in range: nothing to write back
    Click(&d, IDC_P3710_READ);
    EXPECT_EQ(rows(d, IDC_P3710_DEVICES), 3);
    EXPECT_EQ(cell(d, IDC_P3710_PARAMS, 4, 1), L" 80%");
    EXPECT_EQ(amp.value(0x4003, 0), 80u);
    EXPECT_EQ(messages.take(), std::vector<std::string>{});
    Click(&d, IDCANCEL);
  });
  dlg.DoModal();
}

TEST_F(Setup3710, ErrorLogDialogAndSoftwareMenu) {
  std::ofstream(dir.root() / "json_log.json") << R"([{"FlashCode":"3,2","CorlundErrorCode":"Type1=E101 Type2=E102"}])";
  amp.setRingPosition(1);
  amp.setRingEntry(0, 0x3202, 466560);
  amp.setRingEntry(1, 0x3201, 36000);
  fs::create_directories(dir.root() / "Model906C");
  fs::create_directories(dir.root() / "Model916C");
  std::ofstream(dir.root() / "Model906C/906C801_02.zip") << "z";
  std::ofstream(dir.root() / "Model906C/906C801_02.fsp") << "p";
  std::ofstream(dir.root() / "Model916C/916C801_03.zip") << "z";
  std::ofstream(dir.root() / "Model906C/906C90102.s19") << "S9030000FC\n";
  start(amp);
  CPallet3710Dlg dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3710, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
    messages.take();
    OnDialog(IDD_PALLET_3710_ERRLOG, [&](CDialog& e) {
      EXPECT_EQ(rows(e, IDC_P3710_LOG_LIST), 2);
      EXPECT_EQ(cell(e, IDC_P3710_LOG_LIST, 0, 1), L"E102");
      EXPECT_EQ(cell(e, IDC_P3710_LOG_LIST, 0, 2), L"12.9");
      EXPECT_EQ(cell(e, IDC_P3710_LOG_LIST, 1, 1), L"E101");
      SaveScreenshot(&e, L"pallet_3710_error_log");
      messages.answers = {IDNO};
      Click(&e, IDC_P3710_CLEAR_LOG);
      EXPECT_EQ(amp.clears(), 0);
      EXPECT_EQ(rows(e, IDC_P3710_LOG_LIST), 2);  // refreshed all the same
      messages.answers = {IDYES};
      Click(&e, IDC_P3710_CLEAR_LOG);
      EXPECT_EQ(amp.clears(), 1);
      EXPECT_EQ(rows(e, IDC_P3710_LOG_LIST), 0);
      messages.take();
      Click(&e, IDOK);
    });
    Click(&d, IDC_P3710_ERRLOG);

    // The TPA's versions in both folders, the newest folder's first.
    static_cast<CListCtrl*>(d.GetDlgItem(IDC_P3710_DEVICES))->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    auto* combo = static_cast<CComboBox*>(d.GetDlgItem(IDC_P3710_VERSIONS));
    ASSERT_EQ(combo->GetCount(), 3);
    CString t;
    combo->GetLBText(0, t);
    EXPECT_EQ(std::wstring(LPCWSTR(t)), L"Vornak 01.03");
    combo->GetLBText(1, t);
    EXPECT_EQ(std::wstring(LPCWSTR(t)), L"Corlund 01.02");
    combo->GetLBText(2, t);
    EXPECT_EQ(std::wstring(LPCWSTR(t)), L"Corlund 01.02pkg");
    EXPECT_EQ(GetText(&d, IDC_P3710_VERSIONS), L"Vornak 01.03");
    // Load answered No still identifies the truck again.
    messages.answers = {IDNO};
    Click(&d, IDC_P3710_LOAD);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Load TPA with Vornak 01.03\nAre you sure?"});
    EXPECT_TRUE(setup(d).identifyPending);
    ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
    messages.take();
    // The PSU's version, deleted.
    static_cast<CListCtrl*>(d.GetDlgItem(IDC_P3710_DEVICES))->SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(GetText(&d, IDC_P3710_VERSIONS), L"Corlund 01.02");
    Click(&d, IDC_P3710_DELETE);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Delete Corlund 01.02"});
    EXPECT_FALSE(fs::exists(dir.root() / "Model906C/906C90102.s19"));
    EXPECT_EQ(combo->GetCount(), 0);
    Click(&d, IDC_P3710_DELETE);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Please select a software version to to delete."});
    Click(&d, IDCANCEL);
  });
  dlg.DoModal();
}

// A load file its loader refuses leaves the traction amplifier as it is:
// it goes pre-operational only once the file is read and checked.
TEST_F(Setup3710, ARefusedFileLeavesTheTractionAmplifier) {
  fs::create_directories(dir.root() / "Model906C");
  std::ofstream(dir.root() / "Model906C/906C90102.s19") << "S00600004844521B\nS9030000FC\n";
  std::ofstream(dir.root() / "Model906C/906CF0102.s37") << "S00600004844521B\nS70500000000FA\n";
  start(amp);
  CPallet3710Dlg dlg;
  patient(dlg.link);
  struct Case {
    const char* what;
    int row;
    std::string question;
  };
  const Case cases[] = {{"steer amplifier", 1, "Load PSU with Corlund 01.02\nAre you sure?"},
                        {"program-download node", 2, "Load SIC with Corlund 01.02\nAre you sure?"}};
  OnDialog(IDD_PALLET_3710, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
    messages.take();
    const std::size_t commands = amp.nmtCommands().size();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      static_cast<CListCtrl*>(d.GetDlgItem(IDC_P3710_DEVICES))->SetItemState(c.row, LVIS_SELECTED, LVIS_SELECTED);
      messages.answers = {IDYES};
      Click(&d, IDC_P3710_LOAD);
      EXPECT_EQ(messages.take(), (std::vector<std::string>{c.question, "The software load file holds no software."}));
      EXPECT_EQ(amp.nmtCommands().size(), commands);
      ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
      messages.take();
    }
    SaveScreenshot(&d, L"pallet_3710_refused_load");
    Click(&d, IDCANCEL);
  });
  dlg.DoModal();
  EXPECT_TRUE(psu.writes().empty());
  EXPECT_TRUE(sic.writes().empty());
}

TEST_F(Setup3710, SettingsReportSavedLocally) {
  amp.setSerial(1234);
  start(amp);
  CPallet3710Dlg::truckReport = [](pallet3710::Report3710& r) {
    EXPECT_EQ(r.serialText, "01234");
    r.customer = "Warehouse";
    return true;
  };
  fs::create_directories(dir.root() / "Model906C");
  fs::create_directories(dir.root() / "save");
  CPallet3710Dlg dlg;
  patient(dlg.link);
  OnDialog(IDD_PALLET_3710, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return identified(d); }, 15000));
    messages.take();
    OnDialog(IDD_SAVE_SETTINGS, [&](CDialog& s) { Click(&s, IDC_SAVE_LOCAL); });
    Click(&d, IDC_P3710_SAVE);
    Click(&d, IDCANCEL);
  });
  dlg.DoModal();
  EXPECT_TRUE(fs::exists(dir.root() / "save" / "Model906C"));  // the default folder was made
  std::ifstream in(dir.root() / "Model906C" / "906C01234.cfg", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(
      text.find("\r\nTruck Model: 3710\r\nSerial Number: 01234\r\nSoftware Model: 906C\r\nCustomer: Warehouse\r\n"),
      std::string::npos);
  EXPECT_NE(text.find("\r\nTPA: 1.2.3\r\nPSU: V426\r\nSIC: S1.0\r\n\r\nTruck Configuration\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nSerial Number                      : 01234\r\n"), std::string::npos);
}

}  // namespace
