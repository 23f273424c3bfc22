// The lithium battery dialog against a simulated battery on the simulated CAN
// bus: versions, the library, downloads with reversed segment bytes and the
// battery's CRC, the restart wait on a virtual clock, the log upload in
// blocks and the history clear.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include <canbus/bus.h>
#include "truck/CanChannel.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include <trucksim/lithium_battery.h>
#include <w32/testing.h>

#include "dialog_kit.h"

#include "truck/modules/LithBattery.h"

// The fixture starts a bus on a local port, writes that port into the CAN driver's configuration
// file and puts a simulated battery on the same bus, so the dialog opens its channel as usual and
// meets the battery there. Run opens the dialog, waits for the version read, calls the test's body
// and leaves by the exit button. It also replaces the dialog's sleep, so the restart wait passes
// in steps that are counted instead of slept. Results are read from the message boxes, the files
// and what the battery received.
void RegisterShellResources();

namespace {
const w32::testing::IsolatedLocations& LithLocations() { return w32::testing::processLocations("truckmodules-lith"); }
const bool g_lithReady = (LithLocations(), true);

namespace fs = std::filesystem;
using namespace mfc::testing;
using Bytes = std::vector<std::uint8_t>;

using dialogkit::Boxes;

// The step 37 is odd, so the values (11, 48, 85 and so on) repeat only after 256 bytes, and a
// lost, swapped or shifted byte shows in a comparison.
Bytes Pattern(std::size_t n) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = std::uint8_t(i * 37 + 11);
  return bytes;
}

// The letters after "BMS3" choose the controller: 1 for BMC, 2 for BMU, 3 for LIB, whose device
// name is LIBUI. Whatever follows them is ignored, and an unknown or too short name gives 0.
TEST(LithBatteryRules, TargetsAndSegments) {
  std::string device;
  EXPECT_EQ(lithbattery::LoadTarget("BMS3BMC.bin", &device), 1);
  EXPECT_EQ(device, "BMC");
  EXPECT_EQ(lithbattery::LoadTarget("BMS3BMU_2.bin", &device), 2);
  EXPECT_EQ(lithbattery::LoadTarget("BMS3LIB4.bin", &device), 3);
  EXPECT_EQ(device, "LIBUI");
  EXPECT_EQ(lithbattery::LoadTarget("BMS3XYZ.bin", &device), 0);
  EXPECT_EQ(lithbattery::LoadTarget("BMS", &device), 0);
  const std::uint8_t piece[7] = {1, 2, 3, 0, 0, 0, 0};
  // The first byte is the sequence number, here 2 with 0x80 marking the last segment. The seven
  // data bytes follow in reverse, so the unused zeros come before 3, 2, 1.
  EXPECT_EQ(lithbattery::SegmentFrame(0x82, piece), (std::array<std::uint8_t, 8>{0x82, 0, 0, 0, 0, 3, 2, 1}));
}

class Lith : public ::testing::Test {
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
    fs::create_directories(dir.root() / "ModelBMS");
    ASSERT_TRUE(bus.start(0));
    std::ofstream(LithLocations().systemDir() + "/kvxconf.ini", std::ios::trunc)
        << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
    battery.setVersion(1, 1, 2, 3);
    battery.setVersion(2, 4, 5, 6);
    battery.setVersion(3, 10, 0, 7);
    ASSERT_TRUE(battery.start(bus.port()));
  }
  void TearDown() override {
    battery.stop();
    bus.stop();
  }
  void Write(const std::string& name, const Bytes& bytes) {
    std::ofstream(dir.root() / "ModelBMS" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
  Bytes Read(const std::string& name) {
    std::ifstream in(dir.root() / "ModelBMS" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Runs the dialog with a virtual clock; body runs after the version read.
  int Run(const std::function<void(CLithBattery&)>& body) {
    // The status frames that say the restart is over, counted as the
    // dialog's receive thread hands them on.
    std::atomic<int> restarted{0};
    CLithBattery dlg;
    dlg.Link().minWaitMs = patientMs;
    auto frames = dlg.Link().onFrame;
    dlg.Link().onFrame = [&restarted, frames](const KVX_CAN_MSG& frame) {
      frames(frame);
      if (frame.id == trucksim::LithiumBattery::kStatusId && !(frame.msg[2] & 0x20)) ++restarted;
    };
    dlg.m_sleep = [this, &restarted](DWORD ms) {
      virtualMs += ms;
      if (ms == 200 && ++restartSleeps == finishAfterSteps) {
        const int before = restarted;
        battery.finishRestart();
        // The sleep ends once the dialog has the frame, on a busy machine too.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (restarted == before && std::chrono::steady_clock::now() < end)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    const int result = dialogkit::RunOnceRead(
        dlg, IDD_LITH_BATTERY, [&] { return !dlg.m_firstConnection && !dlg.Searching(); }, [&] { body(dlg); },
        IDC_LITH_EXIT);
    EXPECT_EQ(g_canHandle, -1) << "the channel outlived the dialog";
    return result;
  }
  static void Choose(CLithBattery& d, const wchar_t* text) {
    ASSERT_TRUE(dialogkit::Choose(d.m_tree, text)) << "no entry";
  }

  w32::testing::TempDir dir{"truckmodules-lith"};
  canbus::Bus bus;
  trucksim::LithiumBattery battery;
  std::uint64_t virtualMs = 0;
  int restartSleeps = 0;
  // Steps are counted from 1, so -1 never matches and the battery's restart is not finished from
  // here.
  int finishAfterSteps = -1;
  DWORD patientMs = dialogkit::kPatientMs;
};

TEST_F(Lith, ShowsTheVersionsAndTheLibrary) {
  Write("BMS1.bin", {1});
  Write("BMS2.fsp", {2});
  Write("ModelBMS9.trk", {3});
  Write("BWM1.bin", {4});
  EXPECT_EQ(Run([&](CLithBattery& d) {
              EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"1.2.3");
              EXPECT_EQ(d.m_deviceList.GetItemText(1, 1), L"4.5.6");
              EXPECT_EQ(d.m_deviceList.GetItemText(2, 1), L"10.0.7");
              std::vector<std::wstring> entries;
              HTREEITEM root = d.m_tree.GetRootItem();
              EXPECT_EQ(d.m_tree.GetItemText(root), L"ModelBMS");
              for (HTREEITEM i = d.m_tree.GetChildItem(root); i; i = d.m_tree.GetNextSiblingItem(i))
                entries.push_back(d.m_tree.GetItemText(i).GetString());
              // Uploads come first, then packages, then software. The upload carries the folder's
              // name as its prefix, and BWM1.bin belongs to another module and is left out.
              EXPECT_EQ(entries, (std::vector<std::wstring>{L"ModelBMS9 Upload", L"BMS2pkg", L"BMS1"}));
              EXPECT_FALSE(IsVisible(&d, IDC_LITH_GENERAL_LOG));
              Choose(d, L"BMS1");
              EXPECT_EQ(GetText(&d, IDC_LITH_SELECTED), L"BMS1");
              SaveScreenshot(&d, L"lith_battery");
            }),
            IDOK);
  EXPECT_TRUE(Boxes().empty());
}

// 10 bytes: one segment, then the last with 3 bytes and 4 unused; 14 bytes:
// one segment and a full last one. The battery checks the reversed bytes,
// the length and (when it announced support) the CRC.
TEST_F(Lith, DownloadsIntoTheNamedControllerAndWaitsForTheRestart) {
  struct Case {
    std::size_t size;
    bool crc;
  };
  for (const Case& c : {Case{10, true}, Case{14, false}}) {
    SCOPED_TRACE(c.size);
    ResetScript();
    battery.crcSupport = c.crc;
    // The fixture lives through both cases. Without the reset the count would go on from the first
    // run, already past 30, and the second restart would never be finished.
    restartSleeps = 0;
    finishAfterSteps = 30;  // the flag clears after 6 s: seen at the check of step 50
    const Bytes image = Pattern(c.size);
    Write("BMS3BMU_2.bin", image);
    int steps = -1;
    Run([&](CLithBattery& d) {
      d.FillSoftwareTree();
      Choose(d, L"BMS3BMU_2");
      Click(&d, IDC_LITH_LOAD);
      // Copied out here because the dialog is local to Run and gone when it returns.
      steps = d.m_restartSteps;
      EXPECT_EQ(d.m_crcSupported, c.crc);
    });
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Download Success."});
    EXPECT_EQ(battery.firmware(2), image);
    // Both sizes take two segments, 7 + 3 and 7 + 7 bytes; the second carries number 2 and the
    // last mark 0x80.
    EXPECT_EQ(battery.downloadSegments(), (Bytes{0x01, 0x82}));
    EXPECT_EQ(steps, 50);
    if (!c.crc) {
      EXPECT_EQ(battery.receivedCrc(), 0);
    }
  }
}

TEST_F(Lith, ABatteryThatNeverReportsARestartIsNotWaitedFor) {
  // Without status frames the dialog never sees a restart begin, so it reports success without
  // taking a step of the wait.
  battery.sendsStatus = false;
  Write("BMS3BMC1.bin", Pattern(130 * 7));  // sequence 127, then 1 again
  Run([&](CLithBattery& d) {
    Choose(d, L"BMS3BMC1");
    Click(&d, IDC_LITH_LOAD);
    EXPECT_EQ(d.m_restartSteps, 0);
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Download Success."});
  EXPECT_EQ(battery.firmware(1), Pattern(130 * 7));
  const Bytes segments = battery.downloadSegments();
  ASSERT_EQ(segments.size(), 130u);
  // Numbers run from 1 to 127 and start again at 1. Segment 130 is therefore the third of the
  // second block, and with the last mark it is 0x83.
  EXPECT_EQ(segments[126], 127);
  EXPECT_EQ(segments[127], 1);
  EXPECT_EQ(segments[129], 0x83);
}

TEST_F(Lith, NamesAndPackagesThatAreNotLoaded) {
  // The BMS3 prefix gets the file listed, but XYZ names no controller, so LoadTarget gives 0 and
  // Load is refused.
  Write("BMS3XYZ.bin", Pattern(5));
  Write("BMS3BMCx.fsp", Pattern(5));  // not a package
  Run([&](CLithBattery& d) {
    Choose(d, L"BMS3XYZ");
    Click(&d, IDC_LITH_LOAD);
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{
                           L"File name must be named in Zirova format... BMS3\"device name\"... Load failed."});
    // Clears the first refusal so that the count below covers the package alone.
    ResetScript();
    Choose(d, L"BMS3BMCxpkg");
    Click(&d, IDC_LITH_LOAD);
    EXPECT_EQ(Boxes().size(), 1u);  // the package reader says why
  });
  EXPECT_TRUE(battery.firmware(1).empty());
  EXPECT_TRUE(battery.downloadSegments().empty());
}

// A file with nothing to load starts no download: the controller keeps its
// firmware.
TEST_F(Lith, AnEmptyFileStartsNoDownload) {
  // The name is a valid one for controller 1, so only the missing content can be the reason for
  // the refusal.
  Write("BMS3BMC.bin", {});
  Run([&](CLithBattery& d) {
    Choose(d, L"BMS3BMC");
    Click(&d, IDC_LITH_LOAD);
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"The software load file holds no software."});
  EXPECT_TRUE(battery.downloadSegments().empty());
}

TEST_F(Lith, UploadsALogInBlocksAndClearsTheHistory) {
  // 900 bytes need more than one block of 127 segments with 7 bytes each; 20 bytes fit into three
  // segments.
  const Bytes general = Pattern(900), fault = Pattern(20);
  battery.setLogs(general, fault);
  Run([&](CLithBattery& d) {
    // The uploads must come before the clearing, which empties the general log in the battery; the
    // copy already on disk stays.
    d.UploadLog(1);
    d.UploadLog(2);
    d.ClearHistory();
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"Upload Success!", L"Upload Success!",
                                                L"Success! General logs have been cleared."}));
  EXPECT_EQ(Read("GeneralLog.txt"), general);  // 889 bytes, then 11 in two segments
  EXPECT_EQ(Read("FaultLog.txt"), fault);
  EXPECT_TRUE(battery.generalLog().empty());
}

TEST_F(Lith, ASilentBatteryEndsTheDialog) {
  // The battery is on the bus but answers nothing, so the channel opens and the version read is
  // what fails.
  battery.silent = true;
  patientMs = 0;  // the requests' own time-outs
  // The dialog ends itself with -2, and Run still checks that its channel was closed.
  EXPECT_EQ(Run([](CLithBattery&) {}), -2);
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Unable to communicate with battery."});
}

}  // namespace
