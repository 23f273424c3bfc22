// The link test dialogs and the VM reset against simulated peers on the
// in-process port, where the parity and baud of every byte are seen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include <trucksim/vm.h>

#include "fake_comm.h"
#include "shell_env.h"
#include "truck/ErgIf.h"
#include "truck/shell/LinkTests.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;

namespace {

// A legacy controller: silent to 0x80, it answers the 0xFF 0x5A probe
// after an RTS pulse with two other bytes and then 0x5A.
struct LegacyPeer : trucksim::BytePeer {
  void onByte(const trucksim::WireByte& in, std::vector<std::uint8_t>& out) override {
    if (in.value == 0x5A && in.parity == trucksim::Parity::Space) out = {0x11, 0x22, 0x5A};
  }
};

// The data-port translator board's side: records what the program sends.
struct BoardPeer : trucksim::BytePeer {
  void onByte(const trucksim::WireByte& in, std::vector<std::uint8_t>&) override {
    received += static_cast<char>(in.value);
  }
  std::string received;
};

class LinkTests : public ::testing::Test {
 protected:
  LinkTests() {
    g_pComm = &comm;
    g_pErgIf = &erg;
  }
  void SetUp() override {
    shelltest::Script();
    g_commPortName = "com5";
  }
  void TearDown() override { comm.Close(); }
  // The VM link test on the port to peer, with body run in its open dialog.
  INT_PTR RunVmTest(trucksim::VmSerialPeer& peer, const std::function<void(CDialog&)>& body) {
    api.port.attach(&peer);
    EXPECT_TRUE(comm.Open());
    CCommTest dlg;
    dlg.SetTitle(L"VM Communication");
    OnDialog(IDD_COMM_TEST, body);
    return dlg.DoModal();
  }

  LinkState state;
  FakeCommApi api;
  CComm comm;
  CErgIf erg;
};

TEST_F(LinkTests, VmLinkPassesAt115200AndFailsRedWhenSilent) {
  trucksim::VmModel vm;
  trucksim::VmSerialPeer peer(vm);
  const INT_PTR result = RunVmTest(peer, [&](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_COMM_PORT), L"COM5");
    CString caption;
    d.GetWindowText(caption);
    EXPECT_EQ(caption, L"VM Communication");
    ASSERT_TRUE(WaitFor([&] { return GetText(&d, IDC_COMM_STATUS) == L"PASS"; }));
    EXPECT_EQ(BackColour(&d, IDC_COMM_LAMP), RGB(0, 255, 0));
    SaveScreenshot(&d, L"comm_test_pass");
    // No byte of the test went at 7200 baud.
    for (const auto& b : api.port.written()) EXPECT_EQ(b.baud, 115200u);
    peer.silent = true;
    ASSERT_TRUE(WaitFor([&] { return GetText(&d, IDC_COMM_STATUS) == L"FAIL"; }));
    EXPECT_EQ(BackColour(&d, IDC_COMM_LAMP), RGB(255, 0, 0));
    SaveScreenshot(&d, L"comm_test_fail");
    // OK stops the timer: no step runs after it.
    api.port.clearWritten();
    Click(&d, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  Pump(1200);
  EXPECT_TRUE(api.port.written().empty());
}

// The lamp is no field: the dialog opens with the focus on OK, a real click
// on the lamp leaves it there, and Tab does not stop at the lamp either, so
// that the lamp never shows a text caret.
TEST_F(LinkTests, TheLampTakesNoFocusAndShowsNoCaret) {
  trucksim::VmModel vm;
  trucksim::VmSerialPeer peer(vm);
  const INT_PTR result = RunVmTest(peer, [&](CDialog& d) {
    CWnd* lamp = FindControl(&d, IDC_COMM_LAMP);
    ASSERT_NE(lamp, nullptr);
    ASSERT_TRUE(WaitFor([&] { return GetText(&d, IDC_COMM_STATUS) == L"PASS"; }));
    EXPECT_EQ(CWnd::GetFocus(), FindControl(&d, IDOK));
    ASSERT_TRUE(PointerClickHandled(&d, IDC_COMM_LAMP));
    EXPECT_NE(CWnd::GetFocus(), lamp) << "a click gave the lamp the focus";
    for (int i = 0; i < 3; ++i) {
      KeyStroke(VK_TAB);
      Pump(100);
      EXPECT_NE(CWnd::GetFocus(), lamp) << "Tab stopped at the lamp";
    }
    SaveScreenshot(&d, L"comm_test_lamp_clicked");
    Click(&d, IDOK);
  });
  EXPECT_EQ(result, IDOK);
}

// A truck that does not answer keeps the test waiting on the line: the
// window shows "Testing" painted and answers what is posted to it meanwhile.
TEST_F(LinkTests, TheWindowAnswersWhileASilentTruckKeepsTheTestWaiting) {
  trucksim::VmModel vm;
  trucksim::VmSerialPeer peer(vm);
  peer.silent = true;
  api.port.attach(&peer);
  ASSERT_TRUE(comm.Open());
  InstallLinkHooks();
  shelltest::Answering window;
  std::atomic<CDialog*> shown{nullptr};
  std::atomic<bool> checked{false}, answered{false};
  std::wstring status, shot;
  SetLinkSleepHandler([&](unsigned ms) {
    CDialog* d = shown;
    if (d && !checked.exchange(true)) {
      status = GetText(d, IDC_COMM_STATUS);
      answered = window.AnswersWithin(5000);
      if (answered) shot = SaveScreenshot(d, L"comm_test_testing", false);
    }
    Sleep(ms);
  });
  struct Restore {
    ~Restore() {
      SetLinkSleepHandler(nullptr);
      RemoveLinkHooks();
    }
  } restore;
  CCommTest dlg;
  dlg.SetTitle(L"VM Communication");
  OnDialog(IDD_COMM_TEST, [&](CDialog& d) {
    ASSERT_TRUE(window.Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), &d, 0x7A7A));
    shown = &d;
    // On a busy machine the dialog's first test can start before this action
    // runs, and then the action runs inside the test's busy work, which can
    // not show its verdict until the action returns: so the action waits only
    // for the look taken during the test, and the window's timer waits for
    // the verdict and gives the OK.
    EXPECT_TRUE(WaitFor([&] { return checked.load(); }, 60000));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    window.Every(50, [&, until] {
      if (GetText(&d, IDC_COMM_STATUS) != L"FAIL" && std::chrono::steady_clock::now() < until) return false;
      EXPECT_EQ(GetText(&d, IDC_COMM_STATUS), L"FAIL");
      Click(&d, IDOK);
      return true;
    });
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(checked);
  EXPECT_EQ(status, L"Testing");
  EXPECT_TRUE(answered) << "the window did not answer while the test waited";
  EXPECT_FALSE(shot.empty());
}

TEST_F(LinkTests, LegacyControllerPassesAfterTheRtsPulse) {
  LegacyPeer peer;
  api.port.attach(&peer);
  ASSERT_TRUE(comm.Open());
  CCommTest dlg;
  EXPECT_EQ(dlg.RunTest(), 1);
  const auto& rts = api.port.rtsLog();
  ASSERT_GE(rts.size(), 3u);
  EXPECT_EQ(std::vector<bool>(rts.end() - 3, rts.end()), (std::vector<bool>{false, true, false}));
  // 0x80 at 115200 and at 7200 with mark parity, then the probe with space parity.
  const auto bytes = api.port.written();
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(bytes[0].baud, 115200u);
  EXPECT_EQ(bytes[1].baud, 7200u);
  EXPECT_EQ(bytes[2].value, 0xFF);
  EXPECT_EQ(bytes[3].parity, trucksim::Parity::Space);
}

TEST_F(LinkTests, VdpFramesAndTheirCrc) {
  EXPECT_EQ(VdpCrc(reinterpret_cast<const std::uint8_t*>("\x01"), 1), 0xF1D1);
  EXPECT_EQ(VdpCrc(reinterpret_cast<const std::uint8_t*>("\x01\x02"), 2), 0x0E7C);
  EXPECT_EQ(VdpCrc(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0x29B1);
  BoardPeer board;
  api.port.attach(&board);
  ASSERT_TRUE(comm.Open());
  struct Case {
    const char* sent;
    bool pass;
    const char* reply;
  };
  const std::vector<Case> cases = {
      {"(01)F1D1\r", true, "{01}F1D1\r"},
      {"(0102)0E7C\r", true, "{01}F1D1\r"},
      {"(0102)0e7c\r", false, ""},
      {"#", false, "#"},
      {"x(01)F1D1\r", false, ""},
      {"(01)F1", false, ""},  // the CR never comes
      {"()FFFF\r", false, ""},
  };
  CVDPTest dlg;
  comm.SetBaudRate(19200);
  for (const auto& c : cases) {
    board.received.clear();
    api.port.purge();
    api.port.inject(std::vector<std::uint8_t>(c.sent, c.sent + std::strlen(c.sent)));
    EXPECT_EQ(dlg.TestExchange(), c.pass) << c.sent;
    EXPECT_EQ(board.received, c.reply) << c.sent;
    EXPECT_EQ(api.dcb.BaudRate, 19200u);
  }
}

TEST_F(LinkTests, VdpBoardPresentStartsTheTestAtOnce) {
  struct EchoHash : trucksim::BytePeer {
    void onByte(const trucksim::WireByte& in, std::vector<std::uint8_t>& out) override {
      if (in.value == '#') out = {'#'};
    }
  } peer;
  api.port.attach(&peer);
  ASSERT_TRUE(comm.Open());
  CVDPTest dlg;
  EXPECT_TRUE(dlg.RunTest());
  EXPECT_TRUE(shelltest::Texts().empty());
  dlg.SetTitle(L"VDP Communication");
  OnDialog(IDD_COMM_TEST, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return GetText(&d, IDC_COMM_STATUS) == L"FAIL"; }));
    SaveScreenshot(&d, L"vdp_test");
    Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(LinkTests, VdpBoardAbsentAndNoTruckCancelEndsThePreparation) {
  struct Silent : trucksim::BytePeer {
    void onByte(const trucksim::WireByte&, std::vector<std::uint8_t>&) override {}
  } peer;
  api.port.attach(&peer);
  ASSERT_TRUE(comm.Open());
  AnswerMessageBox(L"Unable to connect on", IDCANCEL);
  CVDPTest dlg;
  EXPECT_FALSE(dlg.RunTest());
  const auto texts = shelltest::Texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0],
            L"Unable to connect on com5\nCheck cable connections\n\nRe-Key truck then\n\nselect OK to retry\nor "
            L"Cancel to abort");
}

TEST_F(LinkTests, VmResetSendsZeroBytesUntilDoneAndExitStopsIt) {
  struct ZeroCounter : trucksim::BytePeer {
    void onByte(const trucksim::WireByte& in, std::vector<std::uint8_t>&) override {
      if (in.value == 0)
        ++zeros;
      else
        ++others;
    }
    std::atomic<long> zeros{0}, others{0};
  } peer;
  api.port.attach(&peer);
  {
    // Exit first: no worker, the port is closed.
    CBatteryReset dlg;
    OnDialog(IDD_VM_RESET, [&](CDialog& d) {
      EXPECT_FALSE(IsVisible(&d, IDC_RESET_DONE));
      EXPECT_EQ(GetText(&d, IDC_RESET_TEXT), L"Turn off truck and press \"Send Reset\" button.");
      SaveScreenshot(&d, L"vm_reset");
      Click(&d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(peer.zeros, 0);
    EXPECT_FALSE(CComm::IsOpen());
  }
  {
    CBatteryReset dlg;
    long atDone = 0;
    OnDialog(IDD_VM_RESET, [&](CDialog& d) {
      Click(&d, IDC_RESET_SEND);
      EXPECT_TRUE(IsVisible(&d, IDC_RESET_DONE));
      EXPECT_FALSE(IsVisible(&d, IDC_RESET_SEND));
      EXPECT_EQ(GetText(&d, IDC_RESET_TEXT), L"Key on truck and press Done.");
      ASSERT_TRUE(WaitFor([&] { return peer.zeros > 100; }));
      api.port.clearWritten();
      Click(&d, IDC_RESET_DONE);
      atDone = peer.zeros;
      EXPECT_NE(GetText(&d, IDC_RESET_TEXT).find(L"Reset Complete."), std::wstring::npos);
      Click(&d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(peer.zeros, atDone);  // the worker ended with Done
    EXPECT_EQ(peer.others, 0);
    EXPECT_FALSE(CComm::IsOpen());
  }
  {
    // A write error ends the worker; Exit still closes the port.
    CBatteryReset dlg;
    OnDialog(IDD_VM_RESET, [&](CDialog& d) {
      api.port.failWrites = true;
      Click(&d, IDC_RESET_SEND);
      Pump(50);
      Click(&d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    api.port.failWrites = false;
  }
  g_usbAdapterPort = true;
  CBatteryReset refused;
  EXPECT_EQ(refused.DoModal(), -1);
  g_usbAdapterPort = false;
}

TEST_F(LinkTests, BadPrimaryAnswers) {
  CBadPrimary dlg;
  OnDialog(IDD_BAD_PRIMARY, [&](CDialog& d) {
    SaveScreenshot(&d, L"bad_primary");
    Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
}

}  // namespace
