// The generation-3 battery-state module dialog against a simulated module on
// the simulated CAN bus: versions (expedited and segmented), the library by
// device row, program loads into slots 1 and 2, the Wi-Fi configuration
// from real wpa_passphrase output with openssl-made certificates, and the
// Wi-Fi log window it gives the channel to.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <canbus/bus.h>
#include "truck/CanChannel.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include <trucksim/battery_state.h>
#include <w32/testing.h>

#include "dialog_kit.h"

#include "truck/modules/Pelvane3Dlg.h"
#include "truck/modules/WpaConfig.h"

void RegisterShellResources();

namespace {
const w32::testing::IsolatedLocations& Pelvane3Locations() {
  return w32::testing::processLocations("truckmodules-pelvane3");
}
const bool g_pelvane3Ready = (Pelvane3Locations(), true);

namespace fs = std::filesystem;
using namespace mfc::testing;
using Bytes = std::vector<std::uint8_t>;

using dialogkit::Boxes;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    if (pclose(p) != 0) out.clear();
  }
  return out;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

class Pelvane3 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();
    InstallLinkHooks();
  }
  void SetUp() override {
    EnableScript();
    ResetScript();
    g_ProgramFolder = dir.root().string();
    fs::create_directories(dir.root() / "Model3BSM");
    fs::create_directories(dir.root() / "Pelvane3Logs");
    ASSERT_TRUE(bus.start(0));
    std::ofstream(Pelvane3Locations().systemDir() + "/kvxconf.ini", std::ios::trunc)
        << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
    bsm.setVersion(2, "W2.10.15");  // longer than four characters: segmented
    bsm.blockSize = 40;
    ASSERT_TRUE(bsm.start(bus.port()));
  }
  void TearDown() override {
    bsm.stop();
    bus.stop();
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir.root() / "Model3BSM" / name, std::ios::binary) << bytes;
  }
  int Run(const std::function<void(CPelvane3Dlg&)>& body) {
    CPelvane3Dlg dlg;
    dlg.Link().minWaitMs = dialogkit::kPatientMs;
    dlg.m_bootUpWaitMs = 10000;  // the module announces itself at once; a late thread may see it later
    const int result = dialogkit::RunOnceRead(
        dlg, IDD_PELVANE3, [&] { return !dlg.m_versionPending && !dlg.Searching(); }, [&] { body(dlg); }, IDOK);
    EXPECT_EQ(g_canHandle, -1) << "the channel outlived the dialog";
    return result;
  }
  static std::vector<std::wstring> Entries(CPelvane3Dlg& d) { return dialogkit::Entries(d.m_tree); }
  static void Choose(CPelvane3Dlg& d, const wchar_t* text) {
    ASSERT_TRUE(dialogkit::Choose(d.m_tree, text)) << "no entry";
  }

  w32::testing::TempDir dir{"truckmodules-pelvane3"};
  canbus::Bus bus;
  trucksim::BatteryStateModule bsm;
};

TEST_F(Pelvane3, ShowsBothVersionsAndTheLibraryOfTheChosenRow) {
  Write("3BSMapp1.hex", ":00000001FF\n");
  Write("3BSMwifi1.ucf", "w");
  Write("Any.fsp", "p");
  bsm.setWifiIncompatible(true);
  Run([&](CPelvane3Dlg& d) {
    EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"3.01");
    EXPECT_EQ(d.m_deviceList.GetItemText(1, 1), L"W2.10.15");
    EXPECT_EQ(Entries(d), (std::vector<std::wstring>{L"Anypkg", L"3BSMapp1"}));
    d.m_deviceList.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(d.m_row, 1);
    EXPECT_EQ(Entries(d), (std::vector<std::wstring>{L"Anypkg", L"3BSMwifi1"}));
    Choose(d, L"3BSMwifi1");
    SaveScreenshot(&d, L"pelvane3");
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{
                         L"Wifi chip software is incompatible with Pelvane 3.0.\n\nCode: Pv20 at the BSM"});
}

TEST_F(Pelvane3, ASegmentedVersionThatEndsEarlyShowsUnknown) {
  bsm.setVersion(1, "3.01.7");
  bsm.setDomain(0x2021, 0, AsBytes("W2.10.15"));
  // The initiate answer announces more than the segments bring.
  bsm.onUpload = [this](trucksim::CanopenNode::Object o) {
    if (o == trucksim::CanopenNode::Object{0x2021, 0}) bsm.setDomain(0x2021, 0, AsBytes("W2.1"));
  };
  Run([&](CPelvane3Dlg& d) {
    EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"3.01.7");
    // A value of four characters the module sends expedited.
    EXPECT_EQ(d.m_deviceList.GetItemText(1, 1), L"W2.1");
  });
  EXPECT_TRUE(Boxes().empty());
}

// Slot 2: stop and clear slot 2, download into 0x1F50.2 in the module's
// block size, then start slot 1; the row BSM sends the hex text itself.
TEST_F(Pelvane3, LoadsEachSlot) {
  std::string ucf(300, '\0');
  for (std::size_t i = 0; i < ucf.size(); ++i) ucf[i] = char(i * 7);
  Write("3BSMwifi2.ucf", ucf);
  Write("3BSMapp2.hex", ":0400000001020304F2\r\n:00000001FF\r\n");
  Run([&](CPelvane3Dlg& d) {
    d.m_deviceList.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
    Choose(d, L"3BSMwifi2");
    Click(&d, IDC_P3_LOAD);
    EXPECT_EQ(bsm.program(2), AsBytes(ucf));
    EXPECT_EQ(bsm.controls(), (std::vector<std::pair<int, int>>{{2, 0}, {2, 3}, {1, 1}}));
    // 300 bytes in blocks of 40 segments: the last segment is the 43rd,
    // sequence 3 of the second block.
    const Bytes segments = bsm.segmentBytes();
    ASSERT_EQ(segments.size(), 43u);
    EXPECT_EQ(segments[39], 40);
    EXPECT_EQ(segments[42], 0x83);

    d.m_deviceList.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    Choose(d, L"3BSMapp2");
    Click(&d, IDC_P3_LOAD);
    EXPECT_EQ(bsm.program(1), AsBytes(":0400000001020304F2:00000001FF"));
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>(2, L"Download Success.")));
}

TEST_F(Pelvane3, AFailedStepEndsTheLoad) {
  Write("3BSMapp3.hex", ":00000001FF\n");
  bsm.abortObject(0x1F51, 1, 0x08000000);
  Run([&](CPelvane3Dlg& d) {
    Choose(d, L"3BSMapp3");
    Click(&d, IDC_P3_LOAD);
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"BSM Communication fault Occurred", L"Failed to boot Pelvane 3.0."}));
  EXPECT_TRUE(bsm.controls().empty());
}

// A file with nothing to load is refused before the module is asked into
// its boot loader: no slot stopped or cleared, the old programs kept.
TEST_F(Pelvane3, AnEmptyFileStopsNoSlot) {
  Write("3BSMapp4.hex", "");
  Write("3BSMwifi4.ucf", "");
  const Bytes old1 = AsBytes("old program"), old2 = AsBytes("old wifi");
  bsm.setDomain(0x1F50, 1, old1);
  bsm.setDomain(0x1F50, 2, old2);
  struct Case {
    int row;
    const wchar_t* entry;
  };
  const Case cases[] = {{0, L"3BSMapp4"}, {1, L"3BSMwifi4"}};
  Run([&](CPelvane3Dlg& d) {
    for (const Case& c : cases) {
      d.m_deviceList.SetItemState(c.row, LVIS_SELECTED, LVIS_SELECTED);
      Choose(d, c.entry);
      Click(&d, IDC_P3_LOAD);
    }
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>(2, L"The software load file holds no software.")));
  EXPECT_TRUE(bsm.controls().empty());
  EXPECT_EQ(bsm.program(1), old1);
  EXPECT_EQ(bsm.program(2), old2);
}

TEST_F(Pelvane3, APackageIsReadButNotLoaded) {
  Write("Any.fsp", "not a package");
  Run([&](CPelvane3Dlg& d) {
    Choose(d, L"Anypkg");
    Click(&d, IDC_P3_LOAD);
  });
  EXPECT_EQ(Boxes().size(), 1u);  // the package reader's refusal
  EXPECT_TRUE(bsm.controls().empty());
}

// The configuration of wpa_passphrase with the certificate lines of an
// enterprise network: the CA by its relative path below the configuration's
// folder, the client certificate by its base name, the key by asking.
TEST_F(Pelvane3, LoadsTheWifiConfigurationWithItsCertificates) {
  if (w32::testing::findProgram("wpa_passphrase").empty()) GTEST_SKIP() << "no wpa_passphrase (package wpasupplicant)";
  if (w32::testing::findProgram("openssl").empty()) GTEST_SKIP() << "no openssl (package openssl)";
  const std::string folder = (dir.root() / "wifi").string();
  fs::create_directories(folder + "/certs/server");
  fs::create_directories(dir.root() / "keys");
  const std::string keyPath = (dir.root() / "keys" / "client.key").string();
  ASSERT_FALSE(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=test -keyout '" + keyPath +
                     "' -out '" + folder + "/certs/server/ca.pem' 2>/dev/null && echo ok")
                   .empty());
  ASSERT_FALSE(Shell("cp '" + folder + "/certs/server/ca.pem' '" + folder + "/client.pem' && echo ok").empty());
  std::string text = Shell("wpa_passphrase 'Shop Floor' 'secret-pass-1'");
  ASSERT_FALSE(text.empty());
  text.insert(text.rfind('}'),
              "\tca_cert=\"/certs/server/ca.pem\"\n\tclient_cert=\"/other/client.pem\"\n"
              "\tprivate_key=\"/elsewhere/client.key\"\n");
  std::ofstream(folder + "/shop.conf", std::ios::binary) << text;
  pelvane3::CertificateNames names;
  const std::string converted = pelvane3::ConvertConfiguration(text, &names);

  bsm.setHeartbeat(100);  // the module's heartbeat counts as its boot-up
  AnswerFileDialog({ToCString(folder + "/shop.conf").GetString()});
  AnswerFileDialog({ToCString(keyPath).GetString()});
  Run([&](CPelvane3Dlg& d) {
    Click(&d, IDC_P3_LOAD_WIFI_CONFIGURATION);
    EXPECT_EQ(d.m_certificatePaths.ca, folder + "/certs/server/ca.pem");
    EXPECT_EQ(d.m_certificatePaths.client, folder + "/client.pem");
    EXPECT_EQ(d.m_certificatePaths.key, keyPath);
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"WPA loaded successful."});
  EXPECT_EQ(bsm.configuration(0x2210), AsBytes(converted));
  EXPECT_EQ(bsm.configuration(0x2211), AsBytes(ReadText(folder + "/certs/server/ca.pem")));
  EXPECT_EQ(bsm.configuration(0x2212), AsBytes(ReadText(folder + "/client.pem")));
  EXPECT_EQ(bsm.configuration(0x2213), AsBytes(ReadText(keyPath)));
}

TEST_F(Pelvane3, ACertificateThatIsNotFoundStopsTheConfiguration) {
  const std::string folder = (dir.root() / "wifi").string();
  fs::create_directories(folder);
  std::ofstream(folder + "/x.conf") << "network={\n\tssid=\"a\"\n\tca_cert=\"/missing.pem\"\n}\n";
  AnswerFileDialog({ToCString(folder + "/x.conf").GetString()});
  AnswerFileDialog({});  // the pem asked for: cancelled
  Run([&](CPelvane3Dlg& d) { Click(&d, IDC_P3_LOAD_WIFI_CONFIGURATION); });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Could not find certificate file(s)."});
  EXPECT_TRUE(bsm.configuration(0x2210).empty());
}

// The log window takes the channel; afterwards the dialog takes it back and
// reads the versions again.
TEST_F(Pelvane3, TheWifiLogWindowBorrowsTheChannel) {
  Run([&](CPelvane3Dlg& d) {
    bsm.setVersion(1, "3.02");
    bool opened = false;
    OnDialog(IDD_PELVANE3_WIFI_LOG, [&](CDialog& log) {
      opened = true;
      EXPECT_TRUE(WaitFor([&] { return g_canMode == 11; }));
      Click(&log, IDOK);
    });
    Click(&d, IDC_P3_LOG_WIFI);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(WaitFor([&] { return !d.m_versionPending; }));
    EXPECT_EQ(g_canMode, 10);
    EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"3.02");
    EXPECT_EQ(d.m_deviceList.GetItemCount(), 2);
  });
}

}  // namespace
