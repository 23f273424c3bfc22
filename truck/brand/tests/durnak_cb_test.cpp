// The truck setup dialog under Xvfb against the simulated brand-family truck
// on the simulated bus: the watch opens the channel, identifies the truck,
// reads the three modes and fills the lists; an edit is sent; a wrong model
// is refused; the bus going away and coming back; code 96; the timer inside
// a nested modal dialog; the learning dialog with the scripted pedal and
// lever; the vehicle settings file.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include <canbus/bus.h>
#include <trucksim/brand_truck.h>
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

#include "brand_env.h"
#include "truck/brand/DurnakCB.h"
#include "truck/brand/DurnakLearn.h"
#include "truck/brand/resource.h"
#include "message_texts.h"

namespace t = mfc::testing;
using brandtest::Shown;
using brandtest::Texts;

namespace {

class SetupDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t::InitGui();
    RegisterShellResources();
  }
  void SetUp() override {
    t::EnableScript();
    t::ResetScript();
    InstallLinkHooks();
    TruckGearRatio = 220;
    TruckYearOfManufacture = -1;
    ASSERT_TRUE(bus.start(0));
    brandtest::writeConfig(bus.port());
  }
  void TearDown() override {
    CloseCanChannel();
    if (truck) truck->stop();
    bus.stop();
    RemoveLinkHooks();
    t::EnableScript(false);
  }
  void Start(trucksim::BrandPreset p) {
    truck = std::make_unique<trucksim::BrandTruck>(p);
    ASSERT_TRUE(truck->start(bus.port()));
  }
  static std::vector<std::wstring> Rows(CDialog& d, int id, int column = 0) {
    auto* list = static_cast<CListCtrl*>(t::FindControl(&d, id));
    std::vector<std::wstring> rows;
    for (int r = 0; r < list->GetItemCount(); ++r) rows.push_back(std::wstring(list->GetItemText(r, column)));
    return rows;
  }
  // Activates a row of a list as a double click or Enter does.
  static void Activate(CDialog& d, int id, int row, UINT code = LVN_ITEMACTIVATE) {
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = t::FindControl(&d, id)->GetSafeHwnd();
    nm.hdr.idFrom = UINT_PTR(id);
    nm.hdr.code = code;
    nm.iItem = row;
    d.SendMessage(WM_NOTIFY, WPARAM(id), LPARAM(&nm));
  }
  static int RowOf(CDialog& d, int id, const std::wstring& name) {
    const auto rows = Rows(d, id);
    for (int r = 0; r < int(rows.size()); ++r)
      if (rows[std::size_t(r)] == name) return r;
    return -1;
  }

  canbus::Bus bus;
  std::unique_ptr<trucksim::BrandTruck> truck;
};

}  // namespace

TEST_F(SetupDialog, ConnectsIdentifiesReadsAndSendsOnlyTheDifferences) {
  Start({.truckType = 1, .tractionKind = "AC3T", .liftKind = "AC3P"});
  SelectedModelCode = "8039";
  CDurnakCB dlg;
  brandtest::OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
    ASSERT_TRUE(brandtest::WaitForTruckRead(dlg));
    EXPECT_EQ(t::GetText(&d, IDC_DURNAK_STATUS), L"CAN USB Adapter connected");
    EXPECT_EQ(t::GetText(&d, IDC_DURNAK_MODEL), L"680C3K");
    EXPECT_EQ(t::GetText(&d, IDC_DURNAK_MODEL_CODE), L"8039");
    const auto devices = Rows(d, IDC_DURNAK_DEVICES);
    EXPECT_NE(std::find(devices.begin(), devices.end(), L"Traction Amplifier(AC3T)"), devices.end());
    EXPECT_NE(std::find(devices.begin(), devices.end(), L"Lift Amplifier(AC3P)"), devices.end());
    EXPECT_NE(std::find(devices.begin(), devices.end(), L"Durezev Adudaze"), devices.end());
    EXPECT_EQ(Rows(d, IDC_DURNAK_METERS, 1), (std::vector<std::wstring>{L"1234.5", L"678.9"}));
    EXPECT_EQ(dlg.client.truckType, 1);
    EXPECT_EQ(dlg.client.tractionAmplifierKind, 3);
    EXPECT_FALSE(Rows(d, IDC_DURNAK_GENERAL_LIST).empty());
    const int fwd = RowOf(d, IDC_DURNAK_TRACTION_LIST, L"Max Forward Speed");
    ASSERT_GE(fwd, 0);
    EXPECT_EQ(Rows(d, IDC_DURNAK_TRACTION_LIST, 2)[std::size_t(fwd)].substr(0, 5), L" 52Hz");
    EXPECT_FALSE(t::IsVisible(&d, IDC_DURNAK_CODE96));
    EXPECT_EQ(t::BackColour(&d, IDC_DURNAK_LAMP), RGB(0, 255, 0));
    t::SaveScreenshot(&d, L"durnak_cb");

    // A click shows the entry's name and help.
    Activate(d, IDC_DURNAK_GENERAL_LIST, 0, NM_CLICK);
    EXPECT_EQ(t::GetText(&d, IDC_DURNAK_HELP_TEXT), L"Serial Number - The Serial number of this truck");
    EXPECT_EQ(t::TextColour(&d, IDC_DURNAK_HELP_TEXT), RGB(0, 0, 255));

    // Send with nothing changed.
    t::Click(&d, IDC_DURNAK_SEND);
    EXPECT_TRUE(Shown(L"No Changes were made!"));

    // An L, P, H edit through its dialog: P of "Max Forward Speed" to 70.
    brandtest::OnDialog(IDD_DURNAK_LPH_ENTRY, [](CDialog& e) {
      t::SetText(&e, IDC_LPH_EDIT_P, L"70");
      t::Click(&e, IDOK);
    });
    Activate(d, IDC_DURNAK_TRACTION_LIST, fwd);
    EXPECT_TRUE(dlg.changesMade);
    // A general edit: "Traction Brake Pedal Speed" to 33.
    brandtest::OnDialog(IDD_DURNAK_PARAM_ENTRY, [](CDialog& e) {
      t::SetText(&e, IDC_PARAM_EDIT, L"33");
      t::Click(&e, IDOK);
    });
    Activate(d, IDC_DURNAK_GENERAL_LIST, RowOf(d, IDC_DURNAK_GENERAL_LIST, L"Traction Brake Pedal Speed"));
    truck->clearWrites();
    t::AnswerMessageBox(L"WRITE changes to truck?", IDOK);
    t::Click(&d, IDC_DURNAK_SEND);
    EXPECT_FALSE(dlg.changesMade);
    EXPECT_EQ(truck->ram(4, 0x2008, 7, 2), 70u);
    EXPECT_EQ(truck->ram(4, 0x2008, 7, 1), 51u);
    EXPECT_EQ(truck->ram(4, 0x2006, 13), 33u);
    EXPECT_EQ(truck->stored(4, 0x2008, 7, 2), 70u);
    EXPECT_EQ(truck->stores(12), 0);
    // Only the two changed objects (a write may be tried again on a slow machine).
    std::set<std::pair<int, int>> objects;
    for (const auto& w : truck->writes(4))
      if (w.index == 0x2006 || w.index == 0x2008) {
        objects.insert({w.index, w.sub});
        if (w.index == 0x2008) {
          EXPECT_EQ(w.mode, 2);
        }
      }
    EXPECT_EQ(objects, (std::set<std::pair<int, int>>{{0x2006, 13}, {0x2008, 7}}));

    // Help without its file.
    g_HelpFile = "/nonexistent/help.htm";
    t::ResetScript();
    t::Click(&d, IDC_DURNAK_HELP);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"File /nonexistent/help.htm not found."}));

    // Exit without changes closes at once.
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(SetupDialog, SixSixHundredWithArmrestAndSlave) {
  Start({.truckType = 13, .armrest = true, .tractionKind = "DA2M", .liftKind = "AEP2", .vmVersion = "04.9"});
  SelectedModelCode = "803A";
  CDurnakCB dlg;
  brandtest::OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
    ASSERT_TRUE(brandtest::WaitForTruckRead(dlg));
    const auto devices = Rows(d, IDC_DURNAK_DEVICES);
    auto amp = std::find(devices.begin(), devices.end(), L"Traction Amplifier(DA2M)");
    ASSERT_NE(amp, devices.end());
    ASSERT_NE(amp + 1, devices.end());
    EXPECT_EQ(*(amp + 1), L"Traction Slave(DA2S)");
    EXPECT_EQ(dlg.client.tractionAmplifierKind, 2);
    EXPECT_EQ(dlg.client.liftAmplifierKind, 6);
    EXPECT_TRUE(dlg.client.armrestPresent.load());
    EXPECT_EQ(dlg.client.truckType, 13);
    EXPECT_FALSE(Shown(L"Model Connected"));
    // Table B with an armrest: the lift list is node 8's.
    EXPECT_EQ(Rows(d, IDC_DURNAK_LIFT_LIST).size(), 18u);  // the hidden row is not listed
    EXPECT_TRUE(t::IsVisible(&d, IDC_DURNAK_CODE96));      // 803A with software 04.9
    t::SaveScreenshot(&d, L"durnak_cb_6600");

    // Code 96: the value read is shown; OK clears it.
    truck->setRam(4, 0x2003, 13, 96);
    brandtest::OnDialog(IDD_CODE96, [](CDialog& c) {
      t::SaveScreenshot(&c, L"durnak_code96");
      t::Click(&c, IDOK);
    });
    t::Click(&d, IDC_DURNAK_CODE96);
    EXPECT_EQ(truck->ram(4, 0x2003, 13), 0u);

    // The timer goes on ticking inside a nested modal dialog.
    const int before = dlg.ticks();
    brandtest::OnDialog(IDD_DURNAK_RESTORE_DEF, [&](CDialog& r) {
      EXPECT_TRUE(t::WaitFor([&] { return dlg.ticks() >= before + 2; }, 5000));
      t::Click(&r, IDCANCEL);
    });
    t::Click(&d, IDC_DURNAK_RESTORE);
    EXPECT_GE(dlg.ticks(), before + 2);

    // Restore defaults confirmed: flash defaults, the re-read, the maker
    // defaults of type 13 with the 6600's amplifier flag, and the reminder.
    t::ResetScript();
    brandtest::OnDialog(IDD_DURNAK_RESTORE_DEF, [](CDialog& r) { t::Click(&r, IDOK); });
    t::Click(&d, IDC_DURNAK_RESTORE);
    EXPECT_TRUE(Shown(L"Please re-learn the truck")) << (Texts().empty() ? L"" : Texts()[0]);
    EXPECT_TRUE(dlg.nodeWatchEnabled);
    EXPECT_TRUE(dlg.parametersRead);
    EXPECT_EQ(truck->restarts(4), 3);
    EXPECT_EQ(truck->node(8).resets(), 3);
    EXPECT_EQ(truck->ram(2, 0x20ED, 1), 1u);

    // Exit with unsent changes asks; Cancel keeps the dialog.
    dlg.changesMade = true;
    t::AnswerMessageBox(L"Exit WITHOUT sending changes to truck?", IDCANCEL);
    t::Click(&d, IDCANCEL);
    EXPECT_TRUE(::IsWindow(d.GetSafeHwnd()));
    t::AnswerMessageBox(L"Exit WITHOUT sending changes to truck?", IDOK);
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(SetupDialog, WrongModelIsRefused) {
  Start({.truckType = 15, .tractionKind = "AEM2", .liftKind = "AC4P"});
  SelectedModelCode = "803A";
  CDurnakCB dlg;
  brandtest::OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
    ASSERT_TRUE(t::WaitFor([&] { return Shown(L"Model Connected is not 6600"); }, brandtest::kTruckReadMs));
    // The watch has ticked on after the refusal without reading the truck.
    const int ticks = dlg.ticks();
    ASSERT_TRUE(t::WaitFor([&] { return dlg.ticks() >= ticks + 2; }, brandtest::kTruckReadMs));
    EXPECT_EQ(dlg.client.truckType, 0);
    EXPECT_FALSE(dlg.parametersRead);
    EXPECT_TRUE(Rows(d, IDC_DURNAK_GENERAL_LIST).empty());
    t::SaveScreenshot(&d, L"durnak_cb_wrong_model");
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// A version that goes unanswered while the truck is being identified (the
// vehicle manager's variant, the display's software, an amplifier's kind):
// the first read waits for it, and the truck is read once it answers.
TEST_F(SetupDialog, AnUnansweredVersionIsAskedAgainBeforeTheFirstRead) {
  struct Case {
    const char* what;
    std::uint8_t node;
    std::uint16_t index;
    std::uint8_t sub;
    bool heartbeatMissed = false;  // the node's heartbeat stops too, while it is unanswered
  };
  for (const Case c :
       {Case{"the vehicle manager's variant", 4, 0x1009, 0}, Case{"the display's software version", 12, 0x2006, 1},
        Case{"the vehicle manager's variant, its heartbeat missed", 4, 0x1009, 0, true},
        Case{"the traction amplifier's kind", 2, 0x1009, 0}, Case{"the lift amplifier's kind", 5, 0x1009, 0}}) {
    SCOPED_TRACE(c.what);
    if (truck) truck->stop();
    Start({.truckType = 1});
    SelectedModelCode = "8039";
    truck->node(c.node).ignoreUploads(c.index, c.sub, 1000000);
    CDurnakCB dlg;
    brandtest::OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
      // Every other node identified, and two more ticks with the one read unanswered.
      ASSERT_TRUE(t::WaitFor(
          [&] {
            const auto& n = dlg.client.nodes;
            return n[12].stateText != "Not Detected" && n[12].stateText != "Bootup" && !n[4].softwareVersion.empty() &&
                   (c.node == 4 || !n[4].hardwareVersion.empty()) && (c.node == 12 || !n[12].softwareVersion.empty());
          },
          brandtest::kTruckReadMs));
      if (c.heartbeatMissed) {
        // The vehicle manager drops out of the device list while the rest is identified.
        truck->node(c.node).setHeartbeat(0);
        ASSERT_TRUE(
            t::WaitFor([&] { return dlg.client.nodes[4].stateText == "Not Detected"; }, brandtest::kTruckReadMs));
      }
      const int ticks = dlg.ticks();
      ASSERT_TRUE(t::WaitFor([&] { return dlg.ticks() >= ticks + 2; }, brandtest::kTruckReadMs));
      EXPECT_FALSE(dlg.parametersRead);
      if (c.node == 4) {
        EXPECT_EQ(dlg.client.truckType, 0);
      }
      t::SaveScreenshot(&d, c.node == 4    ? L"durnak_cb_variant_unanswered"
                            : c.node == 12 ? L"durnak_cb_display_unanswered"
                                           : L"durnak_cb_amplifier_" + std::to_wstring(c.node) + L"_unanswered");

      truck->node(c.node).ignoreUploads(c.index, c.sub, 0);
      if (c.heartbeatMissed) truck->node(c.node).setHeartbeat(50);
      ASSERT_TRUE(brandtest::WaitForTruckRead(dlg));
      EXPECT_EQ(t::GetText(&d, IDC_DURNAK_MODEL), L"680C3K");
      EXPECT_EQ(dlg.client.truckType, 1);
      EXPECT_EQ(dlg.client.tractionAmplifierKind, 3);
      EXPECT_EQ(dlg.client.liftAmplifierKind, 3);
      const auto devices = Rows(d, IDC_DURNAK_DEVICES);
      EXPECT_NE(std::find(devices.begin(), devices.end(), L"Traction Amplifier(AC3T)"), devices.end());
      EXPECT_NE(std::find(devices.begin(), devices.end(), L"Lift Amplifier(AC3P)"), devices.end());
      EXPECT_FALSE(Rows(d, IDC_DURNAK_GENERAL_LIST).empty());
      // EXIT with the pointer, as a person leaves the dialog.
      ASSERT_TRUE(t::PointerClick(&d, IDCANCEL));
      EXPECT_TRUE(t::WaitFor([&] { return !(d.m_nFlags & WF_CONTINUEMODAL); }, 10000));
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
}

TEST_F(SetupDialog, ChannelReopensAfterTheBusWasGone) {
  Start({.truckType = 15, .armrest = true, .tractionKind = "AEM2", .liftKind = "AC4P"});
  SelectedModelCode = "804F";
  CDurnakCB dlg;
  brandtest::OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
    ASSERT_TRUE(brandtest::WaitForTruckRead(dlg));
    const auto devices = Rows(d, IDC_DURNAK_DEVICES);
    EXPECT_NE(std::find(devices.begin(), devices.end(), L"Traction Slave(AEM2)"), devices.end());
    EXPECT_EQ(dlg.client.tractionAmplifierKind, 5);
    EXPECT_EQ(dlg.client.truckType, 15);
    t::SaveScreenshot(&d, L"durnak_cb_6650");

    const std::uint16_t port = bus.port();
    truck->stop();
    bus.stop();
    ASSERT_TRUE(
        t::WaitFor([&] { return t::GetText(&d, IDC_DURNAK_STATUS) == L"CAN USB Adapter not connected"; }, 10000));
    EXPECT_EQ(t::BackColour(&d, IDC_DURNAK_LAMP), RGB(255, 0, 0));
    ASSERT_TRUE(bus.start(port));
    ASSERT_TRUE(truck->start(port));
    EXPECT_TRUE(t::WaitFor([&] { return t::GetText(&d, IDC_DURNAK_STATUS) == L"CAN USB Adapter connected"; }, 10000));
    EXPECT_TRUE(t::WaitFor([&] { return g_canLinkStatus.load() == CAN_LINK_DATA; }, 5000));
    EXPECT_TRUE(t::WaitFor([&] { return Rows(d, IDC_DURNAK_DEVICES).size() >= 5; }, 10000));
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(SetupDialog, SavesTheVehicleSettingsFile) {
  Start({.truckType = 1});
  SelectedModelCode = "8039";
  w32::testing::TempDir dir;
  g_SavePath = dir.root().string();
  CDurnakCB dlg;
  brandtest::OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
    ASSERT_TRUE(brandtest::WaitForTruckRead(dlg));
    brandtest::OnDialog(IDD_SAVE_SETTINGS, [](CDialog& s) { t::Click(&s, IDOK); });
    t::Click(&d, IDC_DURNAK_SAVE);
    t::Click(&d, IDCANCEL);
  });
  dlg.DoModal();
  const auto path = dir.root() / "Model8039" / "680C3K04711.cfg";
  ASSERT_TRUE(std::filesystem::exists(path));
  std::ifstream f(path, std::ios::binary);
  std::string first;
  std::getline(f, first);
  EXPECT_EQ(first, "Serial Number                 04711 \r");
}

TEST_F(SetupDialog, LearningWithTheScriptedPedalLeverAndSteering) {
  Start({.truckType = 1, .tractionKind = "AEM2"});
  CDurnak client;
  ASSERT_TRUE(OpenCanChannel(0, &client));
  client.tractionAmplifierKind = 5;
  truck->scriptPort(0x0C, {0});        // port 1: pedal kind 2
  truck->scriptPort(0x0D, {2, 6});     // port 2: bit 1 only, then released
  truck->scriptPort(0x0B, {0, 1, 1});  // port 0: the lever off neutral once
  truck->setRam(2, 0x2098, 2, 500);
  truck->setRam(2, 0x20F3, 2, 200);
  truck->setRam(2, 0x20F9, 2, 800);

  CDurnakLearn dlg(&client);
  brandtest::OnDialog(IDD_DURNAK_LEARN, [&](CDialog& d) {
    auto* list = static_cast<CListBox*>(t::FindControl(&d, IDC_LEARN_LIST));
    ASSERT_EQ(list->GetCount(), 3);
    CString text;
    list->GetText(1, text);
    EXPECT_EQ(text, L"Steer");
    t::SaveScreenshot(&d, L"durnak_learn");

    t::AnswerMessageBox(L"Learn Travel Potentiometer?", IDCANCEL);
    t::Select(&d, IDC_LEARN_LIST, 0);
    EXPECT_FALSE(dlg.learned);
    EXPECT_TRUE(truck->writes(4).empty());

    t::ResetScript();
    t::Select(&d, IDC_LEARN_LIST, 0);
    EXPECT_EQ(Texts(),
              (std::vector<std::wstring>{L"Learn Travel Potentiometer?",
                                         L"Depress Drive or Fwd Pedal completely, then release; Select OK when done",
                                         L"Pedal not released, Please release!", L"Done learning Traction pot!"}));
    std::vector<std::uint32_t> learning;
    for (const auto& w : truck->writes(4))
      if (w.index == 0x2003 && w.sub == 7) learning.push_back(w.value);
    EXPECT_EQ(learning, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_TRUE(dlg.learned);

    t::ResetScript();
    t::Select(&d, IDC_LEARN_LIST, 1);
    EXPECT_FALSE(Shown(L"WARNING!"));
    EXPECT_EQ(truck->stores(2), 1);
    EXPECT_EQ(truck->ram(2, 0x2301, 3), 1u);
    truck->setRam(2, 0x20F3, 2, 600);
    t::ResetScript();
    t::Select(&d, IDC_LEARN_LIST, 1);
    EXPECT_TRUE(Shown(L"WARNING!\nLearn Values are inconsistant"));

    t::ResetScript();
    t::Select(&d, IDC_LEARN_LIST, 2);
    EXPECT_TRUE(Shown(L"Return lever to neutral; the hit OK"));
    EXPECT_TRUE(Shown(L"Done learning Lift pot!"));
    EXPECT_EQ(truck->portReads(0x0B), 3);
    t::Click(&d, IDCANCEL);
  });
  dlg.DoModal();
  EXPECT_TRUE(dlg.learned);
}
