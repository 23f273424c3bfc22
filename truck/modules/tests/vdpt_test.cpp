// The translator board's software dialog against the simulated board behind
// the serial protocol on the in-process port: the second connection rate,
// the version at the board's fixed addresses, the USB port refused, and the
// boot-loader reset and restart around a load.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <filesystem>
#include <fstream>

#include <trucksim/vm.h>
#include <w32/testing.h>

#include "dialog_kit.h"

#include "fake_comm.h"
#include "truck/modules/Vdpt.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"

void RegisterShellResources();

namespace {
const bool g_vdptReady = (w32::testing::processLocations("truckmodules-vdpt"), true);

namespace fs = std::filesystem;
using namespace mfc::testing;

using dialogkit::Boxes;

class Vdpt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();
    InstallLinkHooks();
  }
  Vdpt() : peer(vm) {
    api.port.attach(&peer);
    g_pComm = &comm;
    g_pErgIf = &erg;
  }
  ~Vdpt() override {
    g_pComm = nullptr;
    g_pErgIf = nullptr;
    g_usbAdapterPort = false;
  }
  void SetUp() override {
    EnableScript();
    ResetScript();
    g_commPortName = "COM3";
    g_ProgramFolder = dir.root().string();
    fs::create_directories(dir.root() / "ModelVDPT");
    // The board answers at 7200 baud only.
    vm.setSerialBaud(7200);
    SetVersion("2.07a");
  }
  void SetVersion(const std::string& text) {
    vm.setWord(0x418A, 0x0001);
    vm.write(0x419A, 0x3C);
    vm.setWord(0x4192, 0x1200);
    for (std::size_t i = 0; i <= text.size(); ++i)
      vm.write(std::uint16_t(0x1200 + i), i < text.size() ? std::uint8_t(text[i]) : 0);
  }
  int Run(const std::function<void(CVdpt&)>& body) {
    CVdpt dlg;
    OnDialog(IDD_VDPT, [&](CDialog& d) {
      auto& v = static_cast<CVdpt&>(d);
      body(v);
      if (v.m_hWnd && v.IsWindowVisible()) Click(&v, IDCANCEL);
    });
    return int(dlg.DoModal());
  }
  static void Choose(CModuleLibrary& l, const wchar_t* text) {
    ASSERT_TRUE(dialogkit::Choose(l.m_tree, text)) << "no entry";
  }

  w32::testing::TempDir dir{"truckmodules-vdpt"};
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::VmSerialPeer peer;
  CComm comm;
  CErgIf erg;
};

TEST_F(Vdpt, ConnectsAtTheSecondRateAndShowsTheVersion) {
  std::ofstream(dir.root() / "ModelVDPT" / "VDPT0207.s19") << "S9030000FC\n";
  EXPECT_EQ(Run([&](CVdpt& d) {
              EXPECT_EQ(GetText(&d, IDC_VDPT_VERSION), L"2.07a");
              EXPECT_FALSE(IsVisible(&d, IDOK));
              EXPECT_TRUE(IsVisible(&d, IDC_VDPT_HELP));
              Choose(d.m_library, L"VDPT0207");
              SaveScreenshot(&d, L"vdpt");
              // Tried at 115200 first, answered at 7200.
              EXPECT_EQ(api.port.baud(), 7200u);
              const auto written = api.port.written();
              ASSERT_FALSE(written.empty());
              EXPECT_EQ(written.front().baud, 115200u);
            }),
            IDCANCEL);
  EXPECT_EQ(vm.read(erg.m_pageSelectAddress), 0x3C);  // the page value copied before the text
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Vdpt, ABoardWithoutAVersionShowsUnknown) {
  vm.setWord(0x418A, 0xFFFF);
  Run([&](CVdpt& d) { EXPECT_EQ(GetText(&d, IDC_VDPT_VERSION), L"????"); });
}

TEST_F(Vdpt, TheUsbPortIsRefused) {
  g_usbAdapterPort = true;
  EXPECT_EQ(Run([](CVdpt&) {}), 0);
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Select a non USB port from the Communications Menu for VDPT "
                                               L"communications.\nYou may change back to USB when finished VDPT "
                                               L"programming"});
  EXPECT_TRUE(api.devices.empty());  // no port was opened
}

TEST_F(Vdpt, ABoardThatAnswersNowhereIsNotConnected) {
  peer.silent = true;
  EXPECT_EQ(Run([](CVdpt&) {}), 0);
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back(), L"Unable to connect.\nCheck cable connections\nRe-Key truck ");
}

TEST_F(Vdpt, NoToTheLoadQuestionStillResetsAndRestartsTheBoard) {
  std::ofstream(dir.root() / "ModelVDPT" / "VDPT0300.s19") << "S9030000FC\n";
  AnswerMessageBox(L"will be Loaded", IDNO);
  const int restarts = vm.restarts();
  Run([&](CVdpt& d) {
    Choose(d.m_library, L"VDPT0300");
    Click(&d, IDC_VDPT_LOAD);
    EXPECT_EQ(GetText(&d, IDC_VDPT_VERSION), L"2.07a");  // read again
  });
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().front(), L"VDPT Software Version 0300 will be Loaded.\nAre you sure?");
  EXPECT_GT(vm.restarts(), restarts);
}

// A package is read and checked, never loaded: the board is not reset into
// its boot loader for it, where it would stay with no restart after.
TEST_F(Vdpt, APackageLeavesTheBoardInItsProgram) {
  std::ofstream(dir.root() / "ModelVDPT" / "VDPT0300.fsp") << "not a package";
  const int restarts = vm.restarts();
  Run([&](CVdpt& d) {
    Choose(d.m_library, L"VDPT0300pkg");
    Click(&d, IDC_VDPT_LOAD);
  });
  EXPECT_EQ(Boxes().size(), 1u);  // the package reader's refusal
  EXPECT_FALSE(vm.inBootLoader());
  EXPECT_EQ(vm.restarts(), restarts);
}

}  // namespace
