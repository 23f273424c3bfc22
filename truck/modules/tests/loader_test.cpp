// The module CANopen loaders against simulated modules on the simulated CAN
// bus (reached through kvxwin): the version, the library tree, srec_cat-made
// S37 images loaded by block download, the refused-download path through the
// device check, and what the location and SCC modules do differently.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <canbus/bus.h>
#include "truck/CanChannel.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/TivaProcess.h"
#include <trucksim/pallet_truck.h>
#include <w32/testing.h>

#include "dialog_kit.h"
#include "package_tools.h"

#include "truck/modules/ModuleLoaderDlg.h"

void RegisterShellResources();

namespace {
const w32::testing::IsolatedLocations& LoaderLocations() {
  return w32::testing::processLocations("truckmodules-loader");
}
const bool g_loaderReady = (LoaderLocations(), true);

namespace fs = std::filesystem;
using namespace mfc::testing;
using Bytes = std::vector<std::uint8_t>;
using Object = trucksim::CanopenNode::Object;

using dialogkit::Boxes;

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes bytes(n);
  for (auto& b : bytes) {
    seed = seed * 1103515245u + 12345u;
    b = std::uint8_t(seed >> 16);
  }
  return bytes;
}

struct Member {
  const char* name;
  std::uint8_t node;
  UINT dialog;
  const char* folder;
  const char* prefix;
};
const Member kBwm{"BWM", 0x7A, IDD_BWM, "ModelBWM", "BWM"};
const Member kRtls{"RTLS", 0x23, IDD_RTLS, "ModelRTLS", "RTLS"};
const Member kScc{"SCC", 0x22, IDD_SCC, "ModelSCC", "SCC"};

class Loader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();  // the progress window
    InstallLinkHooks();        // the link's and the package reader's message boxes
  }
  void SetUp() override {
    EnableScript();
    ResetScript();
    g_ProgramFolder = dir.root().string();
    ASSERT_TRUE(bus.start(0));
    std::ofstream(LoaderLocations().systemDir() + "/kvxconf.ini", std::ios::trunc)
        << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
  }
  void TearDown() override {
    if (module) module->stop();
    bus.stop();
  }
  // The module of the member, running its program with version "1.02".
  trucksim::ProgramNode& Start(const Member& m) {
    member = m;
    module = std::make_unique<trucksim::ProgramNode>(m.node);
    module->announceDelayMs = 20;
    module->setVersion("1.02");
    EXPECT_TRUE(module->start(bus.port()));
    fs::create_directories(dir.root() / m.folder);
    return *module;
  }
  // A srec_cat-made S37 file of the bytes in the member's folder.
  void WriteS37(const std::string& name, const Bytes& bytes) {
    const std::string bin = dir.file("image.bin");
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    const std::string out = (dir.root() / member.folder / name).string();
    ASSERT_EQ(std::system(
                  ("srec_cat " + bin + " -binary -execution-start-address=0 -o " + out + " -Motorola -address-length=4")
                      .c_str()),
              0);
  }
  void WriteFile(const std::string& name, const std::string& text) {
    std::ofstream(dir.root() / member.folder / name, std::ios::binary) << text;
  }
  // Runs the member's dialog; body runs once the version read is done. The
  // read waits in a loop of its own that dispatches the program's events,
  // the dialog's action among them: the body is run from a timer of the
  // dialog, not from a wait beneath the read's loop, which the read would
  // wait for in turn.
  template <class Dlg>
  int Run(const std::function<void(CModuleLoaderDlg&)>& body) {
    Dlg dlg;
    dlg.Link().minWaitMs = patientMs;
    dlg.m_bootUpWaitMs = bootUpWaitMs;
    const int result = dialogkit::RunOnceRead(
        dlg, member.dialog, [&] { return !dlg.m_versionPending && !dlg.Searching(); }, [&] { body(dlg); },
        dlg.Member().exitId);
    EXPECT_EQ(g_canHandle, -1) << "the channel outlived the dialog";
    return result;
  }
  static std::vector<std::wstring> Entries(CModuleLoaderDlg& d) { return dialogkit::Entries(d.m_tree); }
  static void Choose(CModuleLoaderDlg& d, const wchar_t* text, int nth = 0) {
    HTREEITEM root = d.m_tree.GetRootItem();
    for (HTREEITEM i = d.m_tree.GetChildItem(root); i; i = d.m_tree.GetNextSiblingItem(i))
      if (d.m_tree.GetItemText(i) == text && nth-- == 0) {
        d.m_tree.SelectItem(i);
        ASSERT_EQ(GetText(&d, IDC_MODULE_SELECTED), text);
        return;
      }
    FAIL() << "no entry";
  }
  // The program-control values written, in turn.
  std::vector<std::uint32_t> ControlWrites() const {
    std::vector<std::uint32_t> out;
    for (const auto& w : module->writes())
      if (w.object == Object{0x1F51, 1}) out.push_back(w.data.at(0));
    return out;
  }

  w32::testing::TempDir dir{"truckmodules-loader"};
  canbus::Bus bus;
  std::unique_ptr<trucksim::ProgramNode> module;
  Member member = kBwm;
  DWORD patientMs = dialogkit::kPatientMs;
  // A module that announces itself does so at once; a late thread may see
  // it after the dialog's own second. The test of the boot-up that never
  // comes keeps the dialog's time.
  DWORD bootUpWaitMs = 10000;
};

bool HaveSrecCat() { return !w32::testing::findProgram("srec_cat").empty(); }

TEST_F(Loader, ShowsTheVersionAndTheLibraryInReverseOrderOfFinding) {
  Start(kBwm);
  WriteFile("BWMa.S37", "");
  WriteFile("BWMb.s37", "");
  WriteFile("BWMc.fsp", "");
  WriteFile("BWMd.trk", "");
  WriteFile("Other.S37", "");
  Run<CBatteryWakeModule>([&](CModuleLoaderDlg& d) {
    EXPECT_EQ(d.m_deviceList.GetItemText(0, 0), L"BWM");
    EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"1.02");
    EXPECT_EQ(d.m_tree.GetItemText(d.m_tree.GetRootItem()), L"ModelBWM");
    EXPECT_EQ(Entries(d), (std::vector<std::wstring>{L"BWMd Upload", L"BWMcpkg", L"BWMb", L"BWMa"}));
    // The folder item clears the choice; Load and Delete then ask for one.
    d.m_tree.SelectItem(d.m_tree.GetRootItem());
    Click(&d, IDC_MODULE_LOAD);
    Click(&d, IDC_MODULE_DELETE);
    EXPECT_EQ(Boxes(), (std::vector<std::wstring>(2, L"Please select a software version")));
    Choose(d, L"BWMb");
    SaveScreenshot(&d, L"module_loader_bwm");
  });
  EXPECT_TRUE(ControlWrites().empty());
}

TEST_F(Loader, LoadsAnS37ImageByBlockDownload) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  // 889 + 1 bytes: a full block ending at 127, then one segment 0x81 with one
  // byte; 14 bytes: two segments, the second the last with 7 bytes.
  for (std::size_t size : {std::size_t(890), std::size_t(14)}) {
    SCOPED_TRACE(size);
    ResetScript();
    auto& bwm = Start(kBwm);
    const Bytes image = Pattern(size, unsigned(size));
    WriteS37("BWM0102.S37", image);
    Run<CBatteryWakeModule>([&](CModuleLoaderDlg& d) {
      Choose(d, L"BWM0102");
      Click(&d, IDC_MODULE_LOAD);
    });
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Download Success."});
    // The node reads the size most significant byte first and refuses a
    // download whose length differs from it.
    EXPECT_EQ(bwm.program(), image);
    EXPECT_EQ(ControlWrites(), (std::vector<std::uint32_t>{0, 1}));
    const Bytes segments = bwm.segmentBytes();
    if (size == 890) {
      ASSERT_EQ(segments.size(), 128u);
      EXPECT_EQ(segments[126], 127);
      EXPECT_EQ(segments[127], 0x81);
    } else {
      EXPECT_EQ(segments, (Bytes{0x01, 0x82}));
    }
    EXPECT_TRUE(bwm.running);
    module->stop();
  }
}

TEST_F(Loader, ABlockAcknowledgementNamingAnEarlierSegmentFails) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  auto& bwm = Start(kBwm);
  WriteS37("BWM0102.S37", Pattern(1000, 7));
  bwm.outOfSequenceAt = 127;  // acknowledges 126
  Run<CBatteryWakeModule>([&](CModuleLoaderDlg& d) {
    Choose(d, L"BWM0102");
    Click(&d, IDC_MODULE_LOAD);
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Bad download Ack"});
  EXPECT_TRUE(bwm.program().empty());
  EXPECT_EQ(ControlWrites(), std::vector<std::uint32_t>{0});  // left in its boot loader
}

TEST_F(Loader, ARefusedDownloadTakesTheDeviceCheckAndLoadsAgain) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  auto& bwm = Start(kBwm);
  // A locked family: the download is refused (0x08000021) until the chip
  // family is confirmed through 0x2106.
  bwm.setIdentity(0x0A19, 0, CTivaProcess::kTivaConfirmation);
  const Bytes image = Pattern(100, 3);
  WriteS37("BWM0102.S37", image);
  Run<CBatteryWakeModule>([&](CModuleLoaderDlg& d) {
    Choose(d, L"BWM0102");
    Click(&d, IDC_MODULE_LOAD);
    EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"1.02");
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Download Success."});
  EXPECT_EQ(bwm.program(), image);
  EXPECT_EQ(bwm.value(0x2106, 0), CTivaProcess::kTivaConfirmation);
  EXPECT_EQ(ControlWrites(), (std::vector<std::uint32_t>{0, 1}));
}

// A package of several images none of which is for the loader's chip
// family: Load, clicked with the pointer, says why nothing is loaded, and the
// module is not touched.
TEST_F(Loader, APackageWithoutAnImageForTheChipFamilySaysWhy) {
  if (!flashtest::HaveTools()) GTEST_SKIP() << "no zip, python3 or srec_cat (packages zip, srecord)";
  Start(kBwm);
  const std::string body = R"({"files":{"a.s37":{"chipIdentity":"NxpSubset1"},"b.s37":{"chipIdentity":"NxpSubset1"}}})";
  flashtest::WriteFile(dir.file("a.s37"), "S3090000000001020304EC\r\nS70500000000FA\r\n");
  flashtest::WriteFile(dir.file("b.s37"), "S3090000000001020304EC\r\nS70500000000FA\r\n");
  const std::string package =
      flashtest::MakePackage(dir.root().string(), "nxp.fsp", flashtest::CrcLine(dir.root().string(), body) + body,
                             {dir.file("a.s37"), dir.file("b.s37")});
  WriteFile("BWM0300.fsp", flashtest::ReadFile(package));
  Run<CBatteryWakeModule>([&](CModuleLoaderDlg& d) {
    Choose(d, L"BWM0300pkg");
    ASSERT_TRUE(PointerClick(&d, IDC_MODULE_LOAD));
    ASSERT_TRUE(WaitFor([] { return !Boxes().empty(); }, 30000));
    SaveScreenshot(&d, L"module_loader_no_chip_image");
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{std::wstring(ToCString(CTivaProcess::kNoChipImage).GetString())});
  EXPECT_TRUE(ControlWrites().empty());
}

TEST_F(Loader, ABadChecksumStopsBeforeTheModuleIsTouched) {
  Start(kBwm);
  WriteFile("BWMbad.S37", "S30900000000010203040F\r\nS70500000000FA\r\n");
  Run<CBatteryWakeModule>([&](CModuleLoaderDlg& d) {
    Choose(d, L"BWMbad");
    Click(&d, IDC_MODULE_LOAD);
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Program load file checksum error."});
  EXPECT_TRUE(ControlWrites().empty());
}

TEST_F(Loader, AnImageWithoutDataStopsBeforeTheModuleIsTouched) {
  Start(kBwm);
  WriteFile("BWMempty.S37", "S00600004844521B\r\nS70500000000FA\r\n");
  Run<CBatteryWakeModule>([&](CModuleLoaderDlg& d) {
    Choose(d, L"BWMempty");
    Click(&d, IDC_MODULE_LOAD);
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"The software load file holds no software."});
  EXPECT_TRUE(ControlWrites().empty());
}

// An S37 file whose records are no image of a module: refused before the
// module is asked into its boot loader, its program kept.
TEST_F(Loader, RecordsThatPlaceNoImageStopBeforeTheModuleIsTouched) {
  auto& bwm = Start(kBwm);
  const std::vector<std::uint8_t> old = {1, 2, 3};
  bwm.setDomain(0x1F50, 1, old);
  struct Case {
    const char* entry;
    const char* text;
    const wchar_t* message;
  };
  const Case cases[] = {
      {"BWMtwice", "S30900001000112233443C\r\nS306000010035591\r\nS70500000000FA\r\n",
       L"The software load file gives some bytes twice."},
      {"BWMhigh", "S307FFFFFFFF0102F9\r\nS70500000000FA\r\n", L"The software does not appear to be for this truck."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ResetScript();
    WriteFile(std::string(c.entry) + ".S37", c.text);
    Run<CBatteryWakeModule>([&](CModuleLoaderDlg& d) {
      Choose(d, std::wstring(c.entry, c.entry + std::strlen(c.entry)).c_str());
      Click(&d, IDC_MODULE_LOAD);
    });
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{c.message});
    EXPECT_TRUE(ControlWrites().empty());
    EXPECT_EQ(bwm.program(), old);
  }
}

// A module that announced itself already gets no boot request from the wake
// module's dialog; the location and SCC modules always get one.
TEST_F(Loader, OnlyTheWakeModuleTrustsAnEarlierBootUp) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  struct Case {
    Member member;
    std::vector<std::uint32_t> writes;
  };
  for (const Case& c : {Case{kBwm, {1}}, Case{kRtls, {0, 1}}, Case{kScc, {0, 1}}}) {
    SCOPED_TRACE(c.member.name);
    ResetScript();
    auto& node = Start(c.member);
    const Bytes image = Pattern(20, 5);
    WriteS37(std::string(c.member.prefix) + "7.S37", image);
    auto body = [&](CModuleLoaderDlg& d) {
      canbus::Frame bootUp;
      bootUp.id = 0x700u + c.member.node;
      bootUp.dlc = 1;
      node.send(bootUp);
      ASSERT_TRUE(WaitFor([&] { return d.m_booted.load(); }));
      Choose(d, (ToCString(std::string(c.member.prefix) + "7")).GetString());
      Click(&d, IDC_MODULE_LOAD);
    };
    if (c.member.dialog == IDD_BWM) Run<CBatteryWakeModule>(body);
    if (c.member.dialog == IDD_RTLS) Run<CRtlsDlg>(body);
    if (c.member.dialog == IDD_SCC) Run<CSccDlg>(body);
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Download Success."});
    EXPECT_EQ(ControlWrites(), c.writes);
    EXPECT_EQ(node.program(), image);
    module->stop();
  }
}

// Without a boot-up frame the SCC module's dialog goes on after a second;
// the wake module's reports the time-out.
TEST_F(Loader, OnlyTheSccModuleGoesOnWithoutBootUp) {
  if (!HaveSrecCat()) GTEST_SKIP() << "no srec_cat (package srecord)";
  struct Case {
    Member member;
    std::wstring message;
    bool loaded;
  };
  bootUpWaitMs = 1000;
  for (const Case& c : {Case{kScc, L"Download Success.", true}, Case{kBwm, L"Acknowledge timeout.", false}}) {
    SCOPED_TRACE(c.member.name);
    ResetScript();
    auto& node = Start(c.member);
    node.announces = false;
    const Bytes image = Pattern(30, 9);
    WriteS37(std::string(c.member.prefix) + "1.S37", image);
    auto body = [&](CModuleLoaderDlg& d) {
      Choose(d, (ToCString(std::string(c.member.prefix) + "1")).GetString());
      Click(&d, IDC_MODULE_LOAD);
    };
    if (c.member.dialog == IDD_SCC) Run<CSccDlg>(body);
    if (c.member.dialog == IDD_BWM) Run<CBatteryWakeModule>(body);
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{c.message});
    EXPECT_EQ(node.program() == image, c.loaded);
    module->stop();
  }
}

TEST_F(Loader, AModuleThatDoesNotAnswerTheVersion) {
  patientMs = 0;  // the requests' own time-outs
  // The location module shows "????" and stays open.
  auto& rtls = Start(kRtls);
  rtls.silent = true;
  EXPECT_EQ(Run<CRtlsDlg>([&](CModuleLoaderDlg& d) {
              EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"????");
              SaveScreenshot(&d, L"module_loader_rtls");
              Click(&d, IDC_RTLS_EXIT);
            }),
            IDOK);
  EXPECT_TRUE(Boxes().empty());
  module->stop();
  // The wake module's dialog ends: neither the version nor the boot request
  // was answered.
  ResetScript();
  auto& bwm = Start(kBwm);
  bwm.silent = true;
  EXPECT_EQ(Run<CBatteryWakeModule>([&](CModuleLoaderDlg&) {}), -2);
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Unable to communicate with BWM."});
}

TEST_F(Loader, EachEntryDeletesItsOwnFile) {
  Start(kScc);
  WriteFile("SCC5.s37", "lower");
  WriteFile("SCC5.S37", "upper");
  WriteFile("SCC6.trk", "not listed");
  AnswerMessageBox(L"Delete Version SCC5", IDOK);
  Run<CSccDlg>([&](CModuleLoaderDlg& d) {
    EXPECT_EQ(Entries(d), (std::vector<std::wstring>{L"SCC5", L"SCC5"}));
    Choose(d, L"SCC5", 1);
    Click(&d, IDC_MODULE_DELETE);
    EXPECT_EQ(Entries(d), std::vector<std::wstring>{L"SCC5"});
    SaveScreenshot(&d, L"module_loader_scc");
    Click(&d, IDC_SCC_EXIT);
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Delete Version SCC5"});
  // One of the two files is gone, the other is whole.
  int left = 0;
  for (const auto& e : fs::directory_iterator(dir.root() / "ModelSCC"))
    left += e.path().filename().string().rfind("SCC5.", 0) == 0;
  EXPECT_EQ(left, 1);
}

TEST_F(Loader, AChannelThatCannotBeOpenedAsksAgain) {
  std::ofstream(LoaderLocations().systemDir() + "/kvxconf.ini", std::ios::trunc)
      << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << w32::testing::freeLoopbackPort() << "\n";
  AnswerMessageBox(L"Try again?", IDCANCEL);
  CBatteryWakeModule dlg;
  EXPECT_EQ(dlg.DoModal(), -2);
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back(), L"Try again?");
}

}  // namespace
