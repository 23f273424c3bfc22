// The Wi-Fi log window against a simulated battery-state module on the
// simulated CAN bus, reached through kvxwin.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <filesystem>
#include <fstream>

#include <canbus/bus.h>
#include "truck/CanChannel.h"
#include <truck/tables/globals.h>
#include <trucksim/battery_state.h>
#include <w32/testing.h>

#include "truck/modules/Pelvane3WiFiLogDlg.h"

namespace {
const w32::testing::IsolatedLocations& WiFiLogLocations() {
  return w32::testing::processLocations("truckmodules-wifilog");
}
const bool g_wiFiLogReady = (WiFiLogLocations(), true);

using namespace mfc::testing;
using Bytes = std::vector<std::uint8_t>;

std::wstring Text(CDialog& d) { return GetText(&d, IDC_WIFI_LOG_VIEW); }

// Ends the window however the steps in it end (a failed assertion returns early).
struct EndWindow {
  CDialog& d;
  ~EndWindow() {
    if (d.m_hWnd && d.IsWindowVisible()) Click(&d, IDOK);
  }
};

std::vector<std::wstring> WiFiLogBoxes() {
  std::vector<std::wstring> texts;
  for (const auto& box : MessageBoxes()) texts.push_back(box.text);
  return texts;
}

class WiFiLog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitGui(); }
  void SetUp() override {
    EnableScript();
    ResetScript();
    g_ProgramFolder = dir.root().string();
    std::filesystem::create_directories(dir.root() / "Pelvane3Logs");
    ASSERT_TRUE(bus.start(0));
    std::ofstream(WiFiLogLocations().systemDir() + "/kvxconf.ini", std::ios::trunc)
        << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
    ASSERT_TRUE(bsm.start(bus.port()));
  }
  void TearDown() override {
    bsm.stop();
    bus.stop();
  }
  // The values written to the log output switch, in turn (a request sent
  // again after a slow answer counted once).
  std::vector<std::uint32_t> OutputWrites() const {
    std::vector<std::uint32_t> out;
    for (const auto& w : bsm.writes())
      if (w.object == trucksim::CanopenNode::Object{0x2701, 0} && (out.empty() || out.back() != w.data.at(0)))
        out.push_back(w.data.at(0));
    return out;
  }

  w32::testing::TempDir dir{"truckmodules-wifilog"};
  canbus::Bus bus;
  trucksim::BatteryStateModule bsm;
};

TEST_F(WiFiLog, ShowsAndRecordsTheShownRecords) {
  CPelvane3WiFiLogDlg dlg;
  std::string file;
  OnDialog(IDD_PELVANE3_WIFI_LOG, [&](CDialog& d) {
    EndWindow end{d};
    ASSERT_TRUE(WaitFor([&] { return bsm.nmtState() == trucksim::kNmtOperational; }, 5000));
    // The module sends its log only while its output is on.
    EXPECT_FALSE(bsm.log({1, 'B', 2, 'o', 'n', 3, 4}));

    Click(&d, IDC_WIFI_LOG_ENABLE);
    EXPECT_EQ(GetCheck(&d, IDC_WIFI_LOG_ENABLE), BST_CHECKED);
    EXPECT_EQ(OutputWrites(), std::vector<std::uint32_t>{1});
    file = dlg.LogFile();
    EXPECT_NE(file.find("/Pelvane3Logs/"), std::string::npos) << file;
    EXPECT_EQ(file.substr(file.size() - 11), "LogFile.txt");
    // A hidden record and two shown ones, split across frames, with line
    // ends and zero bytes that are dropped.
    ASSERT_TRUE(bsm.log({1, 'R', 'P', 2, 'x', 3, 4, 1, 'A', 13, 10, 2, '5', 31, '7', 0, 3}));
    ASSERT_TRUE(bsm.log({4, 1, 'T', 'a'}));
    ASSERT_TRUE(WaitFor([&] { return Text(d).find(L"<SOH>A<STX>5,7<ETX><EOT>") != std::wstring::npos; }));
    ASSERT_TRUE(bsm.log({'i', 'l', 2, 3, 4}));
    ASSERT_TRUE(WaitFor([&] { return Text(d).find(L"<SOH>Tail<STX><ETX><EOT>") != std::wstring::npos; }));
    EXPECT_EQ(Text(d).find(L"RP"), std::wstring::npos);
    SaveScreenshot(&d, L"wifi_log");

    Click(&d, IDC_WIFI_LOG_ENABLE);
    EXPECT_EQ(GetCheck(&d, IDC_WIFI_LOG_ENABLE), BST_UNCHECKED);
    EXPECT_EQ(OutputWrites(), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(dlg.LogFile(), "");
    EXPECT_FALSE(bsm.logOutput());
    bsm.clearWrites();
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(WiFiLogBoxes().empty());
  // The window left the channel; the module was started and set back to
  // pre-operational.
  EXPECT_EQ(g_canHandle, -1);
  EXPECT_TRUE(WaitFor([&] { return bsm.nmtCommands().size() == 2; }, 2000));
  EXPECT_EQ(bsm.nmtCommands(), (std::vector<std::uint8_t>{0x01, 0x80}));
  EXPECT_EQ(OutputWrites(), std::vector<std::uint32_t>{0});  // E&XIT switches the output off
  const std::string written = w32::testing::readFile(file);
  // Two lines, each "<HH:MM:SS.mmm>" and the record.
  const std::string a = "<SOH>A<STX>5,7<ETX><EOT>\r\n", tail = "<SOH>Tail<STX><ETX><EOT>\r\n";
  ASSERT_EQ(written.size(), 14 + a.size() + 14 + tail.size()) << written;
  EXPECT_EQ(written[0], '<');
  EXPECT_EQ(written.substr(13, 1), ">");
  EXPECT_EQ(written.substr(14, a.size()), a);
  EXPECT_EQ(written.substr(14 + a.size() + 14), tail);
}

TEST_F(WiFiLog, AFailedRequestSetsTheBoxBack) {
  CPelvane3WiFiLogDlg dlg;
  OnDialog(IDD_PELVANE3_WIFI_LOG, [&](CDialog& d) {
    EndWindow end{d};
    ASSERT_TRUE(WaitFor([&] { return bsm.nmtState() == trucksim::kNmtOperational; }, 5000));
    bsm.abortObject(0x2701, 0, 0x08000020);
    Click(&d, IDC_WIFI_LOG_ENABLE);
    EXPECT_EQ(GetCheck(&d, IDC_WIFI_LOG_ENABLE), BST_UNCHECKED);
    EXPECT_EQ(dlg.LogFile(), "");
    EXPECT_EQ(WiFiLogBoxes(), std::vector<std::wstring>{L"BSM Communication fault Occurred"});
    Pump(200);  // late answers to requests sent again have arrived

    bsm.clearAborts();
    Click(&d, IDC_WIFI_LOG_ENABLE);
    ASSERT_EQ(GetCheck(&d, IDC_WIFI_LOG_ENABLE), BST_CHECKED) << ::testing::PrintToString(WiFiLogBoxes());
    // A module that does not answer keeps logging, and the file open.
    bsm.silent = true;
    Click(&d, IDC_WIFI_LOG_ENABLE);
    EXPECT_EQ(GetCheck(&d, IDC_WIFI_LOG_ENABLE), BST_CHECKED);
    EXPECT_NE(dlg.LogFile(), "");
    EXPECT_EQ(WiFiLogBoxes(),
              (std::vector<std::wstring>{L"BSM Communication fault Occurred", L"BSM Communication fault occurred."}));
    bsm.silent = false;
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(g_canHandle, -1);
}

TEST_F(WiFiLog, AChannelThatCannotBeOpenedAsksAgain) {
  // An interface nobody serves.
  std::ofstream(WiFiLogLocations().systemDir() + "/kvxconf.ini", std::ios::trunc)
      << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << w32::testing::freeLoopbackPort() << "\n";
  AnswerMessageBox(L"Try again?", IDCANCEL);
  CPelvane3WiFiLogDlg dlg;
  EXPECT_EQ(dlg.DoModal(), -2);
  EXPECT_EQ(WiFiLogBoxes(), std::vector<std::wstring>{L"Try again?"});
}

}  // namespace
