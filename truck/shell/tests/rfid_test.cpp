// The RFID module dialog against the simulated module on a pseudo-terminal:
// the version, a hex load through the boot loader at 9600 baud with "." per
// line, "restarting!", back to 115200 and the tuning; a wrong answer stops
// the load with its message. Also the data-port translator test over a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include <trucksim/pty.h>
#include <trucksim/serial_boards.h>

#include "shell_env.h"
#include "truck/Comm.h"
#include "truck/shell/LinkTests.h"
#include "truck/shell/RfidDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

const char* const kHex[] = {":10000000000102030405060708090A0B0C0D0E0F78", ":0400100010111213A6", ":00000001FF"};

class SerialBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::Script();
    ports = shelltest::locations().runtimeDir() + "/ports";
    std::filesystem::create_directories(ports);
    g_ProgramFolder = dir.root().string();
    g_CommPort = "COM7";
    g_UsbAdapter = false;
    g_pComm = &comm;
    // The dialog's pauses stand for the time the module takes its bytes off
    // the wire: wait for that, then a short pause.
    SetLinkSleepHandler([this](unsigned ms) {
      if (attached) {
        EXPECT_TRUE(attached->waitTaken(10000));
      }
      Sleep(std::min(ms, 5u));
    });
  }
  void TearDown() override {
    if (announcer.joinable()) announcer.join();
    SetLinkSleepHandler(nullptr);
    attached = nullptr;
    comm.Close();
    g_pComm = nullptr;
    std::filesystem::remove(ports + "/COM7");
  }
  void Attach(trucksim::PtyPeer& line) {
    ASSERT_TRUE(line.ok());
    std::filesystem::remove(ports + "/COM7");
    std::filesystem::create_symlink(line.device(), ports + "/COM7");
    attached = &line;
  }
  // The boot loader announces itself a little after the restart.
  void Announce(trucksim::RfidPeer& module, trucksim::PtyPeer& line) {
    announcer = std::thread([&module, &line] {
      for (int i = 0; i < 2000 && !module.inBootLoader(); ++i) Sleep(5);
      Sleep(100);
      line.send("downl...");
    });
  }
  void Library() {
    std::filesystem::create_directories(dir.root() / "ModelRFID");
    std::ofstream file(dir.root() / "ModelRFID" / "RFID_V12.hex", std::ios::binary);
    // CR LF line ends: the module gets each line's characters, then LF and CR.
    for (const char* line : kHex) file << line << "\r\n";
  }

  std::thread announcer;
  trucksim::PtyPeer* attached = nullptr;
  w32::testing::TempDir dir{"truckshell-rfid"};
  std::string ports;
  CComm comm;
};

TEST_F(SerialBoard, RfidLoadsThroughItsBootLoaderAndTunes) {
  trucksim::RfidPeer module;
  trucksim::PtyPeer line(module);
  Attach(line);
  Library();
  CRfidDlg dlg;
  OnDialog(IDD_RFID, [&](CDialog& d) {
    ASSERT_TRUE(WaitFor([&] { return GetText(&d, IDC_RFID_VERSION) == L"V1.23"; }, 8000));
    HTREEITEM root = dlg.m_tree.GetRootItem();
    ASSERT_TRUE(root);
    EXPECT_EQ(dlg.m_tree.GetItemText(root), L"ModelRFID");
    dlg.m_tree.SelectItem(dlg.m_tree.GetChildItem(root));
    EXPECT_EQ(GetText(&d, IDC_RFID_SELECTED), L"_V12");
    SaveScreenshot(&d, L"rfid_dialog");
    module.version = "V1.24";
    Announce(module, line);
    Click(&d, IDC_RFID_LOAD);
    EXPECT_EQ(module.loadedLines, (std::vector<std::string>{kHex[0], kHex[1], kHex[2]}));
    EXPECT_FALSE(module.inBootLoader());
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"AutoTune Complete. Values succesfully saved to device."});
    EXPECT_EQ(GetText(&d, IDC_RFID_VERSION), L"V1.24");  // read again at 115200
    Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  const std::vector<std::string> expected = {"version",    "weeprom 3ff fe", "restart", "set_detect_threshold 28 10",
                                             "autotune 1", "reeprom 1 3",    "version"};
  EXPECT_EQ(module.commands, expected);
  EXPECT_EQ(module.bytesAtOtherRates, 0);
}

TEST_F(SerialBoard, RfidWrongAnswerStopsTheLoad) {
  trucksim::RfidPeer module;
  module.wrongAnswerAtLine = 1;
  trucksim::PtyPeer line(module);
  Attach(line);
  Library();
  CRfidDlg dlg;
  OnDialog(IDD_RFID, [&](CDialog& d) {
    // The dialog's own version read is over before the load starts.
    ASSERT_TRUE(WaitFor([&] { return GetText(&d, IDC_RFID_VERSION) == L"V1.23"; }, 8000));
    dlg.m_tree.SelectItem(dlg.m_tree.GetChildItem(dlg.m_tree.GetRootItem()));
    Announce(module, line);
    Click(&d, IDC_RFID_LOAD);
    // Two lines, then the version request, which the boot loader takes as a line.
    EXPECT_EQ(module.loadedLines, (std::vector<std::string>{kHex[0], kHex[1], "version"}));
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"File Download Failed. Receved message: x"});
    // The module is still in its boot loader, the port at 9600: the version is not read.
    EXPECT_EQ(GetText(&d, IDC_RFID_VERSION), L"???");
    AnswerMessageBox(L"Delete Version", IDCANCEL);
    Click(&d, IDC_RFID_DELETE);
    EXPECT_EQ(Texts().back(), L"Delete Version RFID_V12");
    Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(std::find(module.commands.begin(), module.commands.end(), "autotune 1") == module.commands.end());
}

TEST(RfidAnswers, CheckAndVersionTexts) {
  const auto ok = CRfidDlg::ParseCheck("ee 3A 28 10\r\n");
  EXPECT_EQ(ok.t, "3A");
  EXPECT_EQ(ok.x, "28");
  EXPECT_EQ(ok.y, "10");
  // Short answers are read within their length.
  for (const char* shortAnswer : {"", "ee", "ee ", "ee 3"}) {
    const auto v = CRfidDlg::ParseCheck(shortAnswer);
    EXPECT_LE(v.t.size(), 1u) << shortAnswer;
  }
  EXPECT_EQ(CRfidDlg::VersionOf("version: V1.23\r\n"), "V1.23");
  EXPECT_EQ(CRfidDlg::VersionOf("xV9\r"), "V9");
  EXPECT_EQ(CRfidDlg::VersionOf("a:"), "");
}

TEST_F(SerialBoard, VdpTestOverAPseudoTerminal) {
  trucksim::VdptBoardPeer board;
  trucksim::PtyPeer line(board);
  Attach(line);
  ASSERT_TRUE(comm.Open());
  CVDPTest dlg;
  EXPECT_TRUE(dlg.RunTest());  // the board answers "#"
  board.clear();
  line.send(trucksim::vdptFrame("01"));
  EXPECT_TRUE(dlg.TestExchange());
  EXPECT_TRUE(WaitFor([&] { return board.received() == "{01}F1D1\r"; }, 2000)) << board.received();
  board.clear();
  line.send(trucksim::vdptFrame("0102", true));
  EXPECT_FALSE(dlg.TestExchange());
  EXPECT_TRUE(line.waitTaken(60000));  // the board has what the exchange wrote
  EXPECT_EQ(board.received(), "");
}

}  // namespace
