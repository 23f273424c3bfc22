// The pallet truck setup dialog under Xvfb against the simulated pallet
// truck and its steer amplifier on the simulated bus: the block read and
// the identity rules, SEND in order with its echoes, the channel watch, the
// buttons the block shows, the parameter entry and the error log; the
// settings report, the truck report, wheelbase and amplifier information
// dialogs, Clear VM, help and the live diagnostics.
#include <trucksim/pallet_info.h>

#include <filesystem>
#include <fstream>

#include <truck/tables/globals.h>

#include "pallet_gui_env.h"
#include "truck/pallet/PalletDiag.h"
#include "truck/pallet/PalletDlg.h"
#include "truck/pallet/PalletSettingsFile.h"
#include "truck/pallet/PalletLoaders.h"
#include "truck/pallet/PalletSubDialogs.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

namespace {

using namespace mfc::testing;

// The dialog's link waits patiently for the truck's answers. With hearSteer
// its channel is opened before the dialog's first look and the steer
// amplifier's heartbeat seen: the truck's read, which follows at once, may
// end before the amplifier's first heartbeat.
void Prepare(CPalletDlg& dlg, bool hearSteer = false) {
  dlg.link.minAttemptWaitMs = pallettest::kPatientMs;
  if (!hearSteer) return;
  ASSERT_TRUE(OpenCanChannel(1, &dlg.link));
  ASSERT_TRUE(WaitFor([&] { return dlg.link.hbNode07.load(); }, 10000));
}

class SetupDlg : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    EnableScript();
    ResetScript();
    block = trucksim::PalletInfoBlock::Typical();
    trucksim::SetTypicalPalletValues(vm);
    {
      std::lock_guard<std::mutex> lock(vm.lock());
      vm.errorEntries[41] = {0xFF, 0xF6, 0, 10, 0, 1};
      vm.errorEntries[48] = {0, 0, 0, 1, 0, 1};
    }
    steer.setHeartbeat(20);
    ASSERT_TRUE(steer.start(bus.port()));
  }
  void start() {
    block.load(vm);
    ASSERT_TRUE(vm.start(bus.port()));
  }
  // A generation 1 controller of model 3710 (serial 42), whose setup offers
  // the transfer file's export and import.
  void start3710() {
    block.model = 0x9040;
    block.vehicleText = "/3710/3720/";
    {
      std::lock_guard<std::mutex> lock(vm.lock());
      vm.typeNumber = 3710;
    }
    start();
  }
  // Opens the setup dialog, runs the action once it has read the truck and
  // closes the dialog should the action leave it open.
  void run(const std::function<void(CDialog&)>& action) {
    CPalletDlg dlg;
    Prepare(dlg);
    OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
      if (WaitFor([&] { return read(d); }, 10000)) action(d);
      if (d.m_hWnd && d.IsWindowVisible()) d.EndDialog(IDCANCEL);
    });
    dlg.DoModal();
  }
  void TearDown() override {
    CPalletDlg::softwareDialog = nullptr;
    CloseCanChannel();
    steer.stop();
    vm.stop();
    BusFixture::TearDown();
  }
  static CPalletDlg& setup(CDialog& d) { return static_cast<CPalletDlg&>(d); }
  static bool read(CDialog& d) { return setup(d).connected; }
  // Commands of the requests on 0x6C8 from a given one on.
  std::vector<int> commands(std::size_t from = 0) {
    std::vector<int> c;
    const auto r = vm.requests();
    for (std::size_t i = from; i < r.size(); ++i) c.push_back(r[i].data[0]);
    return c;
  }
  static void clickList(CDialog& d, int list, int row, int column) {
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = d.GetDlgItem(list)->m_hWnd;
    nm.hdr.idFrom = UINT_PTR(list);
    nm.hdr.code = NM_CLICK;
    nm.iItem = row;
    nm.iSubItem = column;
    d.SendMessage(WM_NOTIFY, WPARAM(list), reinterpret_cast<LPARAM>(&nm));
  }
  static std::wstring cell(CDialog& d, int list, int row, int column) {
    auto* l = static_cast<CListCtrl*>(d.GetDlgItem(list));
    return row < l->GetItemCount() ? std::wstring(LPCWSTR(l->GetItemText(row, column))) : std::wstring();
  }

  trucksim::PalletVm vm;
  trucksim::SteerNode steer;
  trucksim::PalletInfoBlock block;
};

TEST_F(SetupDlg, ReadsTheTruckAndSendsTheChangesInOrder) {
  start();
  CPalletDlg dlg;
  Prepare(dlg, true);
  OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return read(d); }, 10000));
    EXPECT_TRUE(setup(d).acquired);
    EXPECT_EQ(GetText(&d, IDC_PALLET_SW_MODEL), L"9064");
    EXPECT_EQ(GetText(&d, IDC_PALLET_SERIAL), L"0000042");  // 2024 and a '0': seven digits
    EXPECT_EQ(GetText(&d, IDC_PALLET_YEAR), L"2024");
    EXPECT_EQ(GetText(&d, IDC_PALLET_MODEL), L"5410");
    EXPECT_TRUE(IsEnabled(&d, IDC_PALLET_MODEL));
    EXPECT_EQ(GetText(&d, IDC_PALLET_WHEELBASE), L" 97");
    EXPECT_TRUE(IsVisible(&d, IDC_PALLET_WHEELBASE_LABEL));
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_PALLET_LINK_TEXT) == L"CAN USB Adapter connected"; }, 3000));
    EXPECT_EQ(BackColour(&d, IDC_PALLET_LAMP), RGB(0, 255, 0));
    // The buttons of this block: a drive amplifier, a steer amplifier whose
    // heartbeat is seen, parameter 48 on.
    EXPECT_TRUE(IsVisible(&d, IDC_PALLET_AMP_INFO));
    EXPECT_TRUE(IsVisible(&d, IDC_PALLET_STEER_AMP));
    EXPECT_TRUE(IsVisible(&d, IDC_PALLET_LEARN_STEER));
    EXPECT_FALSE(IsVisible(&d, IDC_PALLET_LEARN_ADAPTRUN));  // 48 reads 0
    EXPECT_FALSE(IsVisible(&d, IDC_PALLET_ADAPTRUN_DIAG));
    EXPECT_FALSE(IsVisible(&d, IDC_PALLET_EXPORT));  // model 5410 is not 3000-3999
    EXPECT_TRUE(IsEnabled(&d, IDC_PALLET_SAVE));
    EXPECT_EQ(cell(d, IDC_PALLET_DRV_LIST, 1, 0), L"PIN");
    EXPECT_EQ(cell(d, IDC_PALLET_DRV_LIST, 1, 1), L"0007");
    EXPECT_EQ(cell(d, IDC_PALLET_SRV_LIST, 0, 1), L"3");
    EXPECT_EQ(cell(d, IDC_PALLET_MTR_LIST, 1, 1), L"10010");
    EXPECT_EQ(GetText(&d, IDC_PALLET_ACCESS), L"1. Key,Open");
    EXPECT_EQ(GetText(&d, IDC_PALLET_METER_SHOWN), L"Key Hours");
    EXPECT_TRUE(messages.take().empty());
    SaveScreenshot(&d, L"pallet_setup");

    // The entry: out of range, then a value the step takes.
    OnDialog(IDD_PALLET_PARAM_ENTRY, [&](CDialog& e) {
      EXPECT_EQ(GetText(&e, IDC_PALLET_ENTRY_TEXT), L"Driver Number 1\nMax Speed\nTop speed of the driver");
      SaveScreenshot(&e, L"pallet_param_entry");
      SetText(&e, IDC_PALLET_ENTRY_VALUE, L"52");
      Click(&e, IDOK);
      // 65536 above a valid 25, and a number too large for any field: out of
      // range, never a value taken from them.
      SetText(&e, IDC_PALLET_ENTRY_VALUE, L"65561");
      Click(&e, IDOK);
      SetText(&e, IDC_PALLET_ENTRY_VALUE, L"99999999999");
      Click(&e, IDOK);
      SetText(&e, IDC_PALLET_ENTRY_VALUE, L"22");
      Click(&e, IDOK);
      SetText(&e, IDC_PALLET_ENTRY_VALUE, L"25");
      Click(&e, IDOK);
    });
    clickList(d, IDC_PALLET_DRV_LIST, 0, 1);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"Entry out of range", "Entry out of range",
                                                         "Entry out of range", "Entry must be in increments of 5"}));
    EXPECT_EQ(cell(d, IDC_PALLET_DRV_LIST, 0, 1), L"25");
    clickList(d, IDC_PALLET_DRV_LIST, 0, 2);  // a column not in use: nothing opens

    Select(&d, IDC_PALLET_ACCESS, 2);  // "3. Keypad,Open"
    SetText(&d, IDC_PALLET_SERIAL, L"0001234");
    // The year is read whole: "2025x" was sent as 2025.
    for (const wchar_t* text : {L"2025x", L"2025.5", L"nan"}) {
      SetText(&d, IDC_PALLET_YEAR, text);
      const std::size_t none = vm.requests().size();
      Click(&d, IDC_PALLET_SEND);
      EXPECT_EQ(commands(none), std::vector<int>{}) << text;
      EXPECT_EQ(messages.take(), std::vector<std::string>{"Manufacture Date is out of range"}) << text;
    }
    SetText(&d, IDC_PALLET_YEAR, L"2025");
    const std::size_t before = vm.requests().size();
    Click(&d, IDC_PALLET_SEND);
    EXPECT_EQ(commands(before), (std::vector<int>{0x03, 0x04, 0x29, 0x29}));
    EXPECT_EQ(messages.take(), (std::vector<std::string>{
                                   "Changes have been made, SEND?",
                                   "Please re-key truck to activate new changes\nSelect OK after truck restarts"}));
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  std::lock_guard<std::mutex> lock(vm.lock());
  EXPECT_EQ(vm.serial, 1234u);
  EXPECT_EQ(vm.year, 2025);
  EXPECT_EQ(vm.eeParameters[129], 3);
  EXPECT_EQ(vm.eeParameters[1], 25);
}

// The help line follows the pointer: a truck or driver row shows its help
// text, a meter row empties it; leaving the meter list asks for a click,
// leaving the truck list empties it.
TEST_F(SetupDlg, TheHelpLineShowsTheHelpOfTheRowUnderThePointer) {
  start();
  CPalletDlg dlg;
  Prepare(dlg, true);
  OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return read(d); }, 10000));
    auto hover = [&](int list, int row) {
      auto* l = static_cast<CListCtrl*>(d.GetDlgItem(list));
      CRect r;
      l->GetItemRect(row, &r, LVIR_BOUNDS);
      l->ClientToScreen(&r);
      PointerMove(r.left + 20, (r.top + r.bottom) / 2);
    };
    const auto& p = setup(d).params;
    ASSERT_FALSE(p.truck.empty());
    ASSERT_FALSE(p.drivers.empty());
    ASSERT_FALSE(p.truck[0].help.empty());
    hover(IDC_PALLET_SRV_LIST, 0);
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_PALLET_HELP_LINE) == ToCString(p.truck[0].help).GetString(); }));
    SaveScreenshot(&d, L"pallet_setup_help_line");
    hover(IDC_PALLET_DRV_LIST, 0);
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_PALLET_HELP_LINE) == ToCString(p.drivers[0].help).GetString(); }));
    hover(IDC_PALLET_MTR_LIST, 0);
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_PALLET_HELP_LINE).empty(); }));
    // Leaving the meter list asks for a click; leaving the truck list empties the line.
    const RECT help = ScreenRect(&d, IDC_PALLET_HELP_LINE);
    PointerMove(help.left + 4, help.bottom + 6);
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_PALLET_HELP_LINE) == L"Click Value item to change"; }));
    hover(IDC_PALLET_SRV_LIST, 0);
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_PALLET_HELP_LINE) == ToCString(p.truck[0].help).GetString(); }));
    PointerMove(help.left + 4, help.bottom + 6);
    EXPECT_TRUE(WaitFor([&] { return GetText(&d, IDC_PALLET_HELP_LINE).empty(); }));
    Click(&d, IDCANCEL);
  });
  dlg.DoModal();
}

// A list that gets the keyboard focus clicks itself at the pointer: Tab into
// the truck list with the pointer on its first row opens that row's entry;
// a list entered with the pointer elsewhere opens nothing. A pointer click
// on a row of a list without the focus opens one entry, not two, and the
// focus coming back to the list when the entry closes opens none.
TEST_F(SetupDlg, TheFocusGivenToAListOpensTheEntryUnderThePointer) {
  start();
  CPalletDlg dlg;
  Prepare(dlg, true);
  std::vector<std::wstring> opened;
  auto entries = [&] {
    OnDialog(IDD_PALLET_PARAM_ENTRY, [&](CDialog& e) {
      opened.push_back(GetText(&e, IDC_PALLET_ENTRY_TEXT));
      if (opened.size() == 1) SaveScreenshot(&e, L"pallet_focus_entry");
      Click(&e, IDCANCEL);
    });
  };
  OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
    struct Exit {
      CDialog& d;
      ~Exit() { Click(&d, IDCANCEL); }
    } exit{d};
    ASSERT_TRUE(WaitFor([&] { return read(d); }, 10000));
    const auto& p = setup(d).params;
    ASSERT_GE(p.truck.size(), 2u);
    auto* srv = static_cast<CListCtrl*>(d.GetDlgItem(IDC_PALLET_SRV_LIST));
    auto rowPoint = [&](int row) {
      CRect r;
      srv->GetItemRect(row, &r, LVIR_BOUNDS);
      srv->ClientToScreen(&r);
      return CPoint(r.left + 20, (r.top + r.bottom) / 2);
    };
    auto focused = [&] {
      CWnd* f = CWnd::GetFocus();
      return f ? f->GetDlgCtrlID() : 0;
    };
    auto entryText = [&](std::size_t row) {
      return L"\n" + std::wstring(ToCString(p.truck[row].name).GetString()) + L"\n" +
             std::wstring(ToCString(p.truck[row].help).GetString());
    };

    // The pointer rests on the truck list's first row; the keyboard goes
    // from the driver list (the pointer is not over it: nothing opens) into
    // the truck list.
    const CPoint at = rowPoint(0);
    PointerMove(at.x, at.y);
    d.GotoDlgCtrl(d.GetDlgItem(IDC_PALLET_DRV_LIST));
    ASSERT_TRUE(WaitFor([&] { return focused() == IDC_PALLET_DRV_LIST; }, 5000)) << focused();
    Pump(100);
    EXPECT_TRUE(opened.empty());
    entries();
    KeyStroke(VK_TAB);
    EXPECT_TRUE(WaitFor([&] { return !opened.empty(); }, 5000)) << focused();
    EXPECT_EQ(opened, std::vector<std::wstring>{entryText(0)});
    // The keyboard is back on the truck list, and that focus opens nothing.
    EXPECT_TRUE(WaitFor([&] { return focused() == IDC_PALLET_SRV_LIST; }, 5000)) << focused();

    // Back to the driver list by keyboard, then a pointer click on the
    // truck list's second row: one entry.
    KeyStroke(VK_TAB, true);
    ASSERT_TRUE(WaitFor([&] { return focused() == IDC_PALLET_DRV_LIST; }, 5000)) << focused();
    opened.clear();
    entries();
    const CPoint at2 = rowPoint(1);
    PointerClick(at2.x, at2.y);
    EXPECT_TRUE(WaitFor([&] { return !opened.empty(); }, 5000));
    // The focus is back on the list, and a key there is handled after any
    // click the list posted itself.
    EXPECT_TRUE(WaitFor([&] { return focused() == IDC_PALLET_SRV_LIST; }, 5000)) << focused();
    KeyStroke(VK_UP);
    EXPECT_TRUE(WaitFor([&] { return srv->GetNextItem(-1, LVNI_FOCUSED) == 0; }, 5000));
    EXPECT_EQ(opened, std::vector<std::wstring>{entryText(1)});
    SaveScreenshot(&d, L"pallet_focus_click");
  });
  dlg.DoModal();
}

TEST_F(SetupDlg, IdentityRulesOfTheReadAndOfSend) {
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.year = 2101;
    vm.serial = 100000;
    vm.typeNumber = 3300;  // not a wheelbase model
    vm.software87 = 150;
  }
  start();
  CPalletDlg dlg;
  Prepare(dlg);
  OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return read(d); }, 10000));
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Manufacture Date is out of range"});
    EXPECT_EQ(GetText(&d, IDC_PALLET_YEAR), L"0");
    EXPECT_EQ(GetText(&d, IDC_PALLET_SERIAL), L"00000");  // five digits; above the maximum counts as 0
    EXPECT_EQ(GetText(&d, IDC_PALLET_MODEL), L"");        // 3300 is no wheelbase model: none selected
    EXPECT_EQ(GetText(&d, IDC_PALLET_WHEELBASE), L"");

    const std::size_t before = vm.requests().size();
    SetText(&d, IDC_PALLET_YEAR, L"2039");
    Click(&d, IDC_PALLET_SEND);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Manufacture Date is out of range"});
    EXPECT_EQ(vm.requests().size(), before);

    // EXIT without a model on a wheelbase truck stays open.
    Click(&d, IDCANCEL);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Please select a Model"});

    Select(&d, IDC_PALLET_MODEL, 1);  // 5420
    SetText(&d, IDC_PALLET_YEAR, L"2020");
    SetText(&d, IDC_PALLET_SERIAL, L"12a45");
    Click(&d, IDC_PALLET_SEND);
    // The date, the wheelbase 0 (150 was read, outside 31-149) and the model code.
    EXPECT_EQ(commands(before), (std::vector<int>{0x04, 0x06, 0x05}));
    EXPECT_EQ(messages.take(),
              (std::vector<std::string>{
                  "Changes have been made, SEND?", "Invalid serial number: Enter a value between 0 and 99999",
                  "Please re-key truck to activate new changes\nSelect OK after truck restarts"}));
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  std::lock_guard<std::mutex> lock(vm.lock());
  EXPECT_EQ(vm.typeNumber, 5420);
  EXPECT_EQ(vm.year, 2020);
  EXPECT_EQ(vm.serial, 100000u);
}

TEST_F(SetupDlg, NoBlockRunsTheSoftwareDialog) {
  block.lengthOverride = 0xFFFF;
  start();
  int software = 0;
  CPalletDlg::softwareDialog = [&software](CPalletDlg&) {
    ++software;
    return false;
  };
  CPalletDlg dlg;
  Prepare(dlg);
  OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return read(d); }, 10000));
    EXPECT_EQ(software, 1);
    EXPECT_FALSE(setup(d).acquired);
    Click(&d, IDC_PALLET_SEND);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Truck parameters not acquired"});
    EXPECT_FALSE(IsVisible(&d, IDC_PALLET_LEARN_STEER));
    Click(&d, IDC_PALLET_REREAD);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
}

TEST_F(SetupDlg, MalformedBlockAndUnseenSteerHeartbeat) {
  block.terminator = 'Y';
  steer.stop();
  start();
  int software = 0;
  CPalletDlg::softwareDialog = [&software](CPalletDlg&) {
    ++software;
    return true;  // the software dialog changed the truck
  };
  CPalletDlg dlg;
  Prepare(dlg);
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_EQ(software, 1);
  EXPECT_FALSE(dlg.steerPresent);
}

TEST_F(SetupDlg, DisconnectedClosesAndReopensWithoutReadingAgain) {
  start();
  CPalletDlg dlg;
  Prepare(dlg);
  // The channel stays closed for one watch period: long enough that the
  // wait below sees it closed before the next tick opens it again.
  dlg.watchMs = 300;
  OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return read(d); }, 10000));
    const std::size_t requests = vm.requests().size();
    steer.stop();
    // The dialog closes the channel at its next look and opens it again at
    // the one after: the bus sees a node connect once more. A heartbeat of
    // the amplifier still on its way sets the link back to data; the removal
    // is given again while the first channel is open.
    const auto nodes = bus.stats().nodes_connected;
    const auto reopened = [&] { return bus.stats().nodes_connected > nodes; };
    g_canLinkStatus = CAN_LINK_REMOVED;
    EXPECT_TRUE(WaitFor(
        [&] {
          if (g_canHandle >= 0 && !reopened() && g_canLinkStatus == CAN_LINK_DATA) g_canLinkStatus = CAN_LINK_REMOVED;
          return reopened() && g_canHandle >= 0;
        },
        10000));
    Pump(100);
    EXPECT_EQ(vm.requests().size(), requests);
    EXPECT_EQ(messages.take(), std::vector<std::string>{});
    Click(&d, IDC_PALLET_REREAD);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
}

TEST_F(SetupDlg, ErrorLogDialog) {
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.errorLog[1] = {101, 0x8003};
    vm.errorLog[2] = {0xFFFF, 0};
    vm.errorLog[3] = {303, 2469};
  }
  start();
  CPalletDlg dlg;
  Prepare(dlg);
  OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return read(d); }, 10000));
    OnDialog(IDD_PALLET_ERRLOG, [&](CDialog& e) {
      EXPECT_EQ(cell(e, IDC_PALLET_SRV_LIST, 0, 2), L"1.5");
      EXPECT_EQ(cell(e, IDC_PALLET_SRV_LIST, 1, 0), L"2");
      EXPECT_EQ(cell(e, IDC_PALLET_SRV_LIST, 1, 1), L"");
      EXPECT_EQ(cell(e, IDC_PALLET_SRV_LIST, 2, 1), L"303");
      EXPECT_EQ(static_cast<CListCtrl*>(e.GetDlgItem(IDC_PALLET_SRV_LIST))->GetItemCount(), 3);
      SaveScreenshot(&e, L"pallet_error_log");
      AnswerMessageBox(L"Clear the error log?", IDYES);
      Click(&e, IDOK);
      EXPECT_EQ(static_cast<CListCtrl*>(e.GetDlgItem(IDC_PALLET_SRV_LIST))->GetItemCount(), 0);
      Click(&e, IDCANCEL);
    });
    Click(&d, IDC_PALLET_ERRLOG);
    Click(&d, IDC_PALLET_REREAD);
  });
  EXPECT_EQ(dlg.DoModal(), 1);
  EXPECT_TRUE(vm.errorLogErased);
}

TEST_F(SetupDlg, TransferFileKeptUntilEveryWriteOfItsImportSucceeded) {
  w32::testing::TempDir dir{"truckpallet-exinport"};
  g_ProgramFolder = dir.root().string();
  start3710();
  const std::string file = g_ProgramFolder + "/ExInPort/371042.xcfg";
  run([&](CDialog& d) {
    EXPECT_TRUE(IsVisible(&d, IDC_PALLET_EXPORT));  // generation 1, model 3710, serial 42
    EXPECT_FALSE(IsVisible(&d, IDC_PALLET_IMPORT));
    Click(&d, IDC_PALLET_EXPORT);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"File sucsessfully saved."});
    Click(&d, IDC_PALLET_REREAD);
  });
  ASSERT_TRUE(std::filesystem::exists(file));
  // The new controller holds other values; its first import fails on a write.
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.eeParameters[131] = 9;
    vm.eeParameters[1] = 30;
  }
  run([&](CDialog& d) {
    vm.ignoreRequests = 1000000;  // the link fails from here on
    setup(d).link.minAttemptWaitMs = 0;
    SendCommand(&d, IDC_PALLET_IMPORT);
    vm.ignoreRequests = 0;
  });
  auto texts = messages.take();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Unable to write EE parameter"), texts.end());
  EXPECT_TRUE(std::filesystem::exists(file));
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    EXPECT_EQ(vm.eeParameters[131], 9);
  }
  run([&](CDialog& d) { SendCommand(&d, IDC_PALLET_IMPORT); });
  EXPECT_EQ(messages.take(),
            (std::vector<std::string>{"File content sucsessfully read.  Begin saving data to truck.",
                                      "Please re-key truck to activate new changes\nSelect OK after truck restarts"}));
  EXPECT_FALSE(std::filesystem::exists(file));
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    EXPECT_EQ(vm.eeParameters[131], 3);
    EXPECT_EQ(vm.eeParameters[1], 20);
  }
  run([&](CDialog& d) {
    SendCommand(&d, IDC_PALLET_IMPORT);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Valid file not found."});
    Click(&d, IDC_PALLET_REREAD);
  });
}

// An imported file's values are held to the rows' limits before anything is
// written: a driver value of 70000 was cut to 16 bits (4464) and written, a
// truck value beyond its limits written as it came. Such a file is refused,
// naming the row, and nothing of it reaches the truck.
TEST_F(SetupDlg, AnImportedValueItsRowCannotHoldIsRefusedAndNothingIsWritten) {
  w32::testing::TempDir dir{"truckpallet-exinport-range"};
  g_ProgramFolder = dir.root().string();
  start3710();
  const std::string file = g_ProgramFolder + "/ExInPort/371042.xcfg";
  run([&](CDialog& d) {
    Click(&d, IDC_PALLET_EXPORT);
    Click(&d, IDC_PALLET_REREAD);
  });
  messages.take();
  pallet::PalletParamExport exported;
  std::uint32_t crc = 0;
  {
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(pallet::ParseTransferFile({std::istreambuf_iterator<char>(in), {}}, exported, crc));
  }
  ASSERT_FALSE(exported.drivers.empty());
  ASSERT_FALSE(exported.truck.empty());
  const std::string driverRow = exported.drivers[0].values[0].first;
  const std::string truckRow = exported.truck[0].first;
  struct Case {
    const char* what;
    std::function<void(pallet::PalletParamExport&)> edit;
    std::string refusal;
  };
  const Case cases[] = {
      {"a driver value beyond 16 bits", [](auto& e) { e.drivers[0].values[0].second = "70000"; },
       driverRow + ": 70000 is not within"},
      {"a truck value beyond its limits", [](auto& e) { e.truck[0].second = "11"; },
       truckRow + ": 11 is not within -10 to 10."},
      {"a value that is no number", [](auto& e) { e.drivers[0].values[0].second = "nan"; },
       driverRow + ": \"nan\" is not a number."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pallet::PalletParamExport edited = exported;
    c.edit(edited);
    ASSERT_TRUE(pallet::ReplaceFile(file, pallet::FormatTransferFile(edited)));
    vm.clearRequests();
    run([&](CDialog& d) {
      vm.clearRequests();
      SendCommand(&d, IDC_PALLET_IMPORT);
      for (const auto& f : vm.requests()) EXPECT_NE(f.data[0], 0x29) << "a parameter was written";
    });
    const auto texts = messages.take();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].rfind(c.refusal, 0), 0u) << texts[0];
    EXPECT_NE(texts[0].find("Import failed."), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(file));
  }
}

// Runs the setup dialog against the truck, the action once the truck is read;
// the dialog's result.
// A dialog the action leaves open ends with the cancel result.
INT_PTR RunRead(const std::function<void(CDialog&)>& action, bool endAfter = true, bool hearSteer = false) {
  CPalletDlg dlg;
  Prepare(dlg, hearSteer);
  OnDialog(IDD_PALLET_SETUP, [&](CDialog& d) {
    if (WaitFor([&] { return static_cast<CPalletDlg&>(d).connected; }, 10000)) action(d);
    if (endAfter && d.m_hWnd && d.IsWindowVisible()) d.EndDialog(IDCANCEL);
  });
  return dlg.DoModal();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(SetupDlg, SaveSettingsWritesTheReportWhereTheChoiceSays) {
  w32::testing::TempDir dir{"truckpallet-report"};
  g_SavePath = (dir.root() / "save").string();
  g_ProgramFolder = (dir.root() / "program").string();
  std::filesystem::create_directories(g_SavePath);
  std::filesystem::create_directories(g_ProgramFolder);
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.errorLog[1] = {101, 0x8003};
    vm.errorLog[2] = {0x00FF, 0};
    vm.errorLog[3] = {303, 2469};
  }
  start();
  const std::string saved = g_SavePath + "/Model9064/90640000042.cfg";
  const std::string local = g_ProgramFolder + "/90640000042.cfg";
  auto report = [&](CDialog& d, int saveButton) {
    OnDialog(IDD_PALLET_TRUCK_INFO, [&](CDialog& r) {
      EXPECT_EQ(GetText(&r, IDC_PALLET_REPORT_SERIAL), L"0000042");
      EXPECT_NE(r.GetDlgItem(IDC_PALLET_REPORT_SERIAL)->GetStyle() & ES_READONLY, 0u);
      SetText(&r, IDC_PALLET_REPORT_CUSTOMER, L"Depot North");
      SetText(&r, IDC_PALLET_REPORT_TECHNICIAN, L"R. Hale");
      SetText(&r, IDC_PALLET_REPORT_COMPANY, L"Service Co");
      SetText(&r, IDC_PALLET_REPORT_NOTES, L"first line\r\nsecond line");
      SaveScreenshot(&r, L"pallet_truck_report");
      Click(&r, IDOK);
    });
    OnDialog(IDD_SAVE_SETTINGS, [&](CDialog& s) { Click(&s, saveButton); });
    Click(&d, IDC_PALLET_SAVE);
  };
  RunRead([&](CDialog& d) {
    report(d, IDOK);
    ASSERT_TRUE(std::filesystem::exists(saved));
    const std::string text = ReadAll(saved);
    EXPECT_EQ(text.rfind("Date - Time: ", 0), 0u);
    EXPECT_NE(text.find("\r\nSerial Number: 0000042\r\nModel: 5410\r\nCustomer: Depot North\r\n"
                        "Technician: R. Hale\r\nCompany: Service Co\r\nNotes: first line\r\nsecond line\r\n"
                        "\r\nAccess: 1. Key,Open\r\n\r\nDriver number 1\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("PIN                                0007\r\n"), std::string::npos);
    // The error log read from the truck, empty slots left out.
    EXPECT_NE(text.find("Error Log\r\nCode  Activity Hour\r\n101      1.5\r\n303      1234.5\r\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");

    // The file exists: No to the overwrite question keeps it as it was.
    std::ofstream(saved, std::ios::trunc) << "old";
    AnswerMessageBox(L"File already exists, Overwrite?", IDNO);
    report(d, IDOK);
    EXPECT_EQ(ReadAll(saved), "old");
    // "Save Local": the program folder.
    report(d, IDC_SAVE_LOCAL);
    EXPECT_NE(ReadAll(local).find("Customer: Depot North"), std::string::npos);
    Click(&d, IDC_PALLET_REREAD);
  });
  EXPECT_TRUE(messages.take().empty());
}

TEST_F(SetupDlg, AmplifierInformationFromNode37) {
  trucksim::DriveInfoNode amp;
  amp.date = 0x1A2B;
  amp.version = 0x0102;
  amp.current = 50;
  ASSERT_TRUE(amp.start(bus.port()));
  start();
  RunRead([&](CDialog& d) {
    setup(d).link.minSdoWaitMs = pallettest::kPatientMs;  // the amplifier answers at once
    OnDialog(IDD_PALLET_AMP_INFO, [&](CDialog& a) {
      EXPECT_EQ(GetText(&a, IDC_PALLET_AMP_DATE), L"13/1/2007");
      EXPECT_EQ(GetText(&a, IDC_PALLET_AMP_VERSION), L"258");
      EXPECT_EQ(GetText(&a, IDC_PALLET_AMP_CURRENT), L"200 A");
      SaveScreenshot(&a, L"pallet_amp_info");
      Click(&a, IDCANCEL);
    });
    Click(&d, IDC_PALLET_AMP_INFO);
    // Without an answer the strings stay empty.
    setup(d).link.minSdoWaitMs = 0;
    amp.stop();
    OnDialog(IDD_PALLET_AMP_INFO, [&](CDialog& a) {
      EXPECT_EQ(GetText(&a, IDC_PALLET_AMP_DATE), L"");
      EXPECT_EQ(GetText(&a, IDC_PALLET_AMP_CURRENT), L"");
      Click(&a, IDCANCEL);
    });
    Click(&d, IDC_PALLET_AMP_INFO);
    Click(&d, IDC_PALLET_REREAD);
  });
}

TEST_F(SetupDlg, WheelbaseDialogFromTheModelChoice) {
  start();
  RunRead([&](CDialog& d) {
    auto focus = [&] {
      d.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_PALLET_WHEELBASE, EN_SETFOCUS),
                    LPARAM(d.GetDlgItem(IDC_PALLET_WHEELBASE)->m_hWnd));
    };
    OnDialog(IDD_PALLET_WHEELBASE, [&](CDialog& w) {
      EXPECT_TRUE(IsVisible(&w, IDC_PALLET_WB_FORK));
      Select(&w, IDC_PALLET_WB_COMPARTMENT, 1);  // "17.25"
      EXPECT_EQ(GetText(&w, IDC_PALLET_WB_RESULT), L"");
      Select(&w, IDC_PALLET_WB_FORK, 3);  // "60"
      EXPECT_EQ(GetText(&w, IDC_PALLET_WB_RESULT), L"97");
      Select(&w, IDC_PALLET_WB_COMPARTMENT, 0);  // "23.25"
      EXPECT_EQ(GetText(&w, IDC_PALLET_WB_RESULT), L"103");
      SaveScreenshot(&w, L"pallet_wheelbase");
      Click(&w, IDOK);
    });
    focus();
    EXPECT_EQ(GetText(&d, IDC_PALLET_WHEELBASE), L" 103");
    EXPECT_EQ(setup(d).wheelbase, 103);
    // 5420: the compartment alone, no fork length.
    Select(&d, IDC_PALLET_MODEL, 1);
    OnDialog(IDD_PALLET_WHEELBASE, [&](CDialog& w) {
      EXPECT_FALSE(IsVisible(&w, IDC_PALLET_WB_FORK));
      EXPECT_FALSE(IsVisible(&w, IDC_PALLET_WB_FORK_LABEL));
      Select(&w, IDC_PALLET_WB_COMPARTMENT, 1);  // "15.8"
      EXPECT_EQ(GetText(&w, IDC_PALLET_WB_RESULT), L"38");
      Click(&w, IDCANCEL);
    });
    focus();
    EXPECT_EQ(setup(d).wheelbase, 103);  // Cancel keeps the entry
    Click(&d, IDC_PALLET_REREAD);
  });
  // Models without a table: "Invalid model", OK returns the value read.
  CPalletWheelbase w;
  w.model = 5430;
  w.wheelbase = 97;
  OnDialog(IDD_PALLET_WHEELBASE, [&](CDialog& dlg) {
    EXPECT_EQ(static_cast<CComboBox*>(dlg.GetDlgItem(IDC_PALLET_WB_COMPARTMENT))->GetCount(), 0);
    Click(&dlg, IDOK);
  });
  EXPECT_EQ(w.DoModal(), IDOK);
  EXPECT_EQ(w.wheelbase, 97);
  ASSERT_FALSE(MessageBoxes().empty());
  EXPECT_EQ(MessageBoxes().back().text, L"Invalid model");
}

TEST_F(SetupDlg, ClearVmWritesSerialZeroErasesAndEnds) {
  start();
  const INT_PTR result = RunRead(
      [&](CDialog& d) {
        OnDialog(IDD_ERASE_VM, [&](CDialog& e) {
          EXPECT_EQ(GetText(&e, IDC_ERASE_MODEL), L"9064");
          Click(&e, IDOK);
        });
        AnswerMessageBox(L"Erase Durezev Adudaze Software?", IDOK);
        OnDialog(IDD_PALLET_ABORT_BOOT, [&](CDialog&) { vm.rekey(); });
        Click(&d, IDC_PALLET_CLEAR_VM);
      },
      false);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(vm.erased());
  EXPECT_TRUE(vm.routinesLoaded());
  std::lock_guard<std::mutex> lock(vm.lock());
  EXPECT_EQ(vm.serial, 0u);
  auto texts = messages.take();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "VM software has been erased"), texts.end());
}

TEST_F(SetupDlg, HelpWithoutItsPageSaysSo) {
  w32::testing::TempDir dir{"truckpallet-help"};
  g_HelpFile = dir.file("help/index_csh.htm");
  start();
  RunRead([&](CDialog& d) {
    Click(&d, IDC_PALLET_HELP);
    ASSERT_FALSE(MessageBoxes().empty());
    EXPECT_EQ(MessageBoxes().back().text, ToCString("File " + g_HelpFile + " not found.").GetString());
    Click(&d, IDC_PALLET_REREAD);
  });
}

// The text of the first row of a list with the name (none: "<none>").
std::wstring RowText(CDialog& d, int list, const std::wstring& name) {
  auto* l = static_cast<CListCtrl*>(d.GetDlgItem(list));
  for (int i = 0; i < l->GetItemCount(); ++i)
    if (std::wstring(LPCWSTR(l->GetItemText(i, 0))) == name) return std::wstring(LPCWSTR(l->GetItemText(i, 1)));
  return L"<none>";
}

int LampState(CDialog& d, int id) { return static_cast<CPalletDiag&>(d).Lamp(id)->GetState(); }

// Ends a dialog that a failed assertion left open.
struct Closing {
  CDialog& d;
  ~Closing() {
    if (d.m_hWnd && d.IsWindowVisible()) d.EndDialog(IDCANCEL);
  }
};

TEST_F(SetupDlg, DiagnosticsLampsListsAndTheSteerGate) {
  block.labels = {"B3:Horn", "B4:n/a", "C0:Lights", "C1:N/A", "G1:Lever", "B1:Pot A"};
  sleepDivisor = 1;
  steer.loadParameters();
  steer.setValue(0x2400, 1, 2000, 2);
  steer.setValue(0x2400, 2, 2100, 2);
  {
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.blocks[0x8B] = {0x08, 0x01, 0x05, 0x01, 0x05, 0x03, 0};
    vm.blocks[0x8C] = {200, 100, 0, 0x2C, 0x01, 0, 0};
  }
  start();
  RunRead(
      [&](CDialog& d) {
        // The warning's Cancel opens nothing.
        messages.answers = {LINK_IDCANCEL};
        Click(&d, IDC_PALLET_DIAG);
        EXPECT_EQ(messages.take(), std::vector<std::string>{"WARNING - Jack up truck and use caution since truck is "
                                                            "operational during diagnostic display"});
        OnDialog(IDD_PALLET_DIAG, [&](CDialog& g) {
          Closing closing{g};
          auto& diag = static_cast<CPalletDiag&>(g);
          EXPECT_EQ(diag.steerVariant, 2);  // 0x9064 with its steer amplifier
          ASSERT_TRUE(WaitFor([&] { return LampState(g, IDC_DIAG_S1) == 2; }, 5000));
          // Speed lever: byte 2 bits 0-7, S9 byte 4 bit 2, S10 byte 3 bit 0, S17/S18 byte 4 bits 0/1.
          EXPECT_EQ(LampState(g, IDC_DIAG_S1 + 1), 3);
          EXPECT_EQ(LampState(g, IDC_DIAG_S1 + 2), 2);
          EXPECT_EQ(LampState(g, IDC_DIAG_S1 + 8), 2);
          EXPECT_EQ(LampState(g, IDC_DIAG_S10), 2);
          EXPECT_EQ(LampState(g, IDC_DIAG_S17), 2);
          EXPECT_EQ(LampState(g, IDC_DIAG_S18), 3);
          EXPECT_EQ(BackColour(&g, IDC_DIAG_S1), RGB(0, 255, 0));
          EXPECT_EQ(BackColour(&g, IDC_DIAG_S18), RGB(255, 255, 255));
          // Labels: "B3" the first button lamp, "C0" lamp 1355; "N/A" light grey and disabled.
          EXPECT_EQ(LampState(g, IDC_DIAG_BUTTON1), 2);
          EXPECT_EQ(GetText(&g, 1359), L"Horn");
          EXPECT_EQ(LampState(g, IDC_DIAG_BUTTON1 + 1), 5);
          EXPECT_FALSE(IsEnabled(&g, 1364));
          EXPECT_EQ(LampState(g, 1355), 2);
          EXPECT_EQ(LampState(g, 1354), 5);
          EXPECT_EQ(BackColour(&g, 1354), RGB(230, 230, 230));
          EXPECT_EQ(LampState(g, IDC_DIAG_BUTTON1 + 4), 4);  // no label: grey
          EXPECT_EQ(GetText(&g, IDC_DIAG_S17_LABEL), L"Lever");
          EXPECT_EQ(GetText(&g, IDC_DIAG_POT1_LABEL), L"Pot A");
          // 0x9064: the analog/digital list instead of the edits.
          EXPECT_EQ(RowText(g, IDC_DIAG_ANALOG_LIST, L"Battery"), L"23.40V");
          EXPECT_EQ(RowText(g, IDC_DIAG_ANALOG_LIST, L"Fork Height"), L" 30.0In");
          EXPECT_EQ(RowText(g, IDC_DIAG_ANALOG_LIST, L"Ref Switch"), L"Below");
          EXPECT_EQ(RowText(g, IDC_DIAG_ANALOG_LIST, L"Rear Lower Sw"), L"1");
          EXPECT_EQ(RowText(g, IDC_DIAG_ANALOG_LIST, L"Rear Horn"), L"0");
          EXPECT_FALSE(IsVisible(&g, IDC_DIAG_PIM_LIST));
          // The AGV rows wait for frame 0x18A.
          EXPECT_EQ(static_cast<CListCtrl*>(g.GetDlgItem(IDC_DIAG_AGV_LIST))->GetItemCount(), 1);
          vm.send(frame(0x18A, {0, 0, 0, 0, 0x30, 0x8E, 0x40, 0}));  // 36400 / 182 = 200 degrees
          vm.send(frame(0x38A, {5, 0, 0, 0, 1, 2, 3, 0x00}));
          vm.send(frame(0x38A, {5, 0, 0, 0, 0, 1, 0, 0x03}));
          ASSERT_TRUE(WaitFor([&] { return RowText(g, IDC_DIAG_AGV_LIST, L" Station") == L"256"; }, 5000));
          EXPECT_EQ(RowText(g, IDC_DIAG_AGV_LIST, L" Position requested (degrees)"), L"-160.00");
          EXPECT_EQ(RowText(g, IDC_DIAG_AGV_LIST, L" Control Mode"), L"Automatic");
          EXPECT_EQ(RowText(g, IDC_DIAG_AGV_LIST, L" AGV Version"), L"1.2.3");
          EXPECT_EQ(RowText(g, IDC_DIAG_AGV_LIST, L" Error Status"), L"5");
          EXPECT_EQ(RowText(g, IDC_DIAG_AGV_LIST, L" Obstruction"), L"1");
          vm.send(frame(0x38A, {5, 0, 0, 0, 7, 8, 9, 0x00}));
          ASSERT_TRUE(WaitFor([&] { return RowText(g, IDC_DIAG_AGV_LIST, L" AGV Version") == L"7.8.9"; }, 5000));
          EXPECT_EQ(RowText(g, IDC_DIAG_AGV_LIST, L" Obstruction"), L"0");
          EXPECT_EQ(RowText(g, IDC_DIAG_AGV_LIST, L" Station"), L"256");
          // Traction: the main contactor of frame 0x1A6.
          vm.send(frame(0x1A6, {5, 0, 0, 0, 0, 0, 0, 0}));
          ASSERT_TRUE(
              WaitFor([&] { return RowText(g, IDC_DIAG_TRACTION_LIST, L" Main Contactor") == L"Closed"; }, 5000));
          // Steer: no SDO while the power stage is on; the rows fill once it is off.
          vm.send(frame(0x187, {0x00, 0x40, 0, 0, 0, 0, 0, 0}));
          ASSERT_TRUE(
              WaitFor([&] { return RowText(g, IDC_DIAG_STEER_LIST, L"    Power stage enabled") == L"1"; }, 5000));
          const int reads = steer.requests();
          Pump(300);
          EXPECT_EQ(steer.requests(), reads);
          EXPECT_EQ(RowText(g, IDC_DIAG_STEER_LIST, L" Analog channel 0 (volts)"), L"");
          EXPECT_EQ(RowText(g, IDC_DIAG_STEER_LIST, L" Actual Analog Sums (volts)"), L"");
          vm.send(frame(0x187, {0x00, 0x00, 0, 0, 0, 0, 0, 0}));
          ASSERT_TRUE(
              WaitFor([&] { return RowText(g, IDC_DIAG_STEER_LIST, L" Analog channel 0 (volts)") == L"2.000"; }, 5000));
          EXPECT_TRUE(diag.SteerSdoAllowed());
          EXPECT_EQ(RowText(g, IDC_DIAG_STEER_LIST, L" Actual Analog Sums (volts)"), L"4.100");
          EXPECT_EQ(RowText(g, IDC_DIAG_STEER_LIST, L" Sum Dev From Learned (volts)"), L"0.900");
          EXPECT_EQ(messages.take().size(), 1u);  // the warning only
          SaveScreenshot(&g, L"pallet_diagnostics");
          Click(&g, IDCANCEL);
        });
        Click(&d, IDC_PALLET_DIAG);
        Click(&d, IDC_PALLET_REREAD);
      },
      true, true);
}

TEST_F(SetupDlg, DiagnosticsOfAnUnlistedModelAndALostTruck) {
  block.model = 0x9050;
  block.labels = {};
  start();
  RunRead(
      [&](CDialog& d) {
        EXPECT_TRUE(setup(d).steerPresent);
        OnDialog(IDD_PALLET_DIAG, [&](CDialog& g) {
          Closing closing{g};
          EXPECT_EQ(static_cast<CPalletDiag&>(g).steerVariant, 1);
          EXPECT_FALSE(IsVisible(&g, IDC_DIAG_AGV_LIST));
          EXPECT_FALSE(IsVisible(&g, IDC_DIAG_ANALOG_LIST));
          EXPECT_FALSE(IsVisible(&g, IDC_DIAG_TIM_GROUP));
          CRect window, agv;
          ASSERT_TRUE(WaitFor(
              [&] {
                g.GetWindowRect(window);
                g.GetDlgItem(IDC_DIAG_AGV_LIST)->GetWindowRect(agv);
                return window.right == agv.left;  // narrowed to the AGV list's left edge
              },
              10000))
              << window.left << " " << window.right << " " << agv.left;
          ASSERT_TRUE(WaitFor([&] { return GetText(&g, IDC_DIAG_BATTERY) == L"0.00V"; }, 5000));
          for (int i = 0; i < 5; ++i) EXPECT_EQ(LampState(g, IDC_DIAG_BUTTON1 + i), 4);  // no labels: grey
          SaveScreenshot(&g, L"pallet_diagnostics_narrow");
          // The truck stops answering: Retry or Cancel; Cancel ends with 0.
          messages.take();
          messages.answers = {IDRETRY, IDCANCEL};
          setup(d).link.minAttemptWaitMs = 0;
          vm.ignoreRequests = 1000000;
          EXPECT_TRUE(WaitFor(
              [&] {
                std::lock_guard<std::mutex> lock(messages.m);
                return messages.texts.size() >= 2;
              },
              10000));
          vm.ignoreRequests = 0;
          EXPECT_EQ(messages.take(), (std::vector<std::string>{"Check connection and Retry or Cancel to exit",
                                                               "Check connection and Retry or Cancel to exit"}));
        });
        Click(&d, IDC_PALLET_DIAG);
        Click(&d, IDC_PALLET_REREAD);
      },
      true, true);
}

}  // namespace
