// The connected-devices dialog against the simulated vehicle manager and the
// devices behind its mailbox, on a temporary software library: the
// handshake, the device list, the library's names both ways, install, load,
// upload and delete, and the faults of the devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <trucksim/mailbox.h>
#include <trucksim/vm.h>

#include "fake_comm.h"
#include "shell_env.h"
#include "table_bytes.h"
#include "truck/ErgIf.h"
#include "truck/shell/CanConnections.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/TivaProcess.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

using Bytes = TableBytes;

std::uint32_t Chars(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
         std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

std::vector<std::uint8_t> Pattern(std::size_t size, int seed) {
  std::vector<std::uint8_t> v(size);
  for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
  return v;
}

std::vector<std::wstring> Lines(CListBox& list) {
  std::vector<std::wstring> lines;
  for (int i = 0; i < list.GetCount(); ++i) {
    CString s;
    list.GetText(i, s);
    lines.emplace_back(s.GetString());
  }
  return lines;
}

std::vector<std::wstring> Versions(CComboBox& list) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < list.GetCount(); ++i) {
    CString s;
    list.GetLBText(i, s);
    texts.emplace_back(s.GetString());
  }
  return texts;
}

int IndexOf(CComboBox& list, const std::wstring& text) {
  const auto v = Versions(list);
  const auto it = std::find(v.begin(), v.end(), text);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

constexpr const char* kS37 = "-motorola -address-length=4";

// Devices: an RCM (B, node 0x21, S37 files), a pump (6), a lift (7), a mast
// (5, streamed), an absent camera (E), two amplifiers (8) of kinds F and E.
enum Line { kRcm, kPump, kLift, kMast, kTraction, kHydraulic };

class CanConnections : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kMailbox = 0x2000;
  void SetUp() override {
    shelltest::Script();
    InstallLinkHooks();
    ASSERT_TRUE(link.Open());
    g_ProgramFolder = dir.root().string();
    g_HelpFile = dir.file("help/index.html");
    g_truckDataVersion = 5;
    library = dir.root() / "Model4321";
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(dir.root() / "development");

    Bytes t;
    t.u8(7).u16(0x3200).u16(kMailbox);  // the handshake byte in RAM
    t.device('B', 0x21, "RCM", '7').device('6', 0x05, "Pump", 'H').device('7', 0x03, "Lift", 'H');
    t.device('5', 0x04, "Mast", 'E');
    t.u8('E').u8(0x07).text("Camera").u8('7').u16(0x0300).u16(0x000C).text("3").u16(0).u16(0).u16(0).u8(0).u8(0);
    t.device('8', 0x06, "Traction", 'B').device('8', 0x08, "Hydraulic", 'B');
    const std::uint8_t* cursor = t.b.data();
    ASSERT_TRUE(dlg.ParseCanDeviceTable(cursor, t.b.data() + t.b.size()));
    dlg.SetTruckModel(0x4321);
    dlg.SetClock([this] { return static_cast<std::uint64_t>(state.slept); });
    vm.write(0x0301, 0x08);  // the camera's presence bits hold 2, not 3

    rcm = &box.addDevice(0x01);
    rcm->values[{0x100A, 0}] = Chars("0123");
    box.addDevice(0x05).values[{0x100A, 0}] = Chars("6123");
    pump = &box.addFrameDevice(0x6E0);
    box.addDevice(0x03).values[{0x2009, 3}] = 123;
    box.device(0x03)->values[{0x2009, 2}] = 0;
    lift = &box.addFrameDevice(0x6E6);
    auto& mastSdo = box.addDevice(0x04);
    mastSdo.values[{0x5F01, 0x0E}] = 2;
    mastSdo.values[{0x5F01, 0x0F}] = 7;
    mast = &box.addFrameDevice(0x6E8);
    auto& traction = box.addDevice(0x06);
    traction.values[{0x1018, 3}] = 2;
    traction.values[{0x2011, 2}] = 3;
    traction.values[{0x2011, 3}] = 1;
    traction.values[{0x2011, 6}] = 7;
    auto& hydraulic = box.addDevice(0x08);
    hydraulic.values[{0x1018, 3}] = 1;
    hydraulic.values[{0x1018, 0}] = 1;
    hydraulic.values[{0x3FFF, 0}] = 0;
    hydraulic.values[{0x346A, 0}] = 5;
    hydraulic.values[{0x346B, 0}] = 12;
  }
  void TearDown() override {
    RemoveLinkHooks();
    link.comm.Close();
  }
  void Touch(const std::filesystem::path& path, const std::string& content = "S0030000FC\n") {
    std::ofstream(path, std::ios::binary) << content;
  }
  // Checks the device of a line (a click on it) and picks a version.
  void Check(CDialog& d, int line) { ASSERT_TRUE(Select(&d, IDC_CAN_DEVICE_LIST, line)); }
  void Pick(CDialog& d, const std::wstring& version) {
    const int at = IndexOf(dlg.versionList, version);
    ASSERT_GE(at, 0) << std::string(version.begin(), version.end());
    ASSERT_TRUE(Select(&d, IDC_CAN_VERSION_LIST, at));
  }
  // Runs the dialog, the action inside it, until EXIT.
  void Run(std::function<void(CDialog&)> action) {
    OnDialog(IDD_CAN_CONNECTIONS, [&](CDialog& d) {
      action(d);
      Click(&d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  // An image file made by srec_cat from bytes at address: "-intel" or
  // "-motorola -address-length=4".
  bool MakeLoadFile(const std::filesystem::path& out, const std::vector<std::uint8_t>& bytes, std::uint32_t address,
                    const std::string& format) {
    const std::string bin = dir.file("image.bin");
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%X", address);
    const std::string command = "srec_cat '" + bin + "' -binary -offset " + offset +
                                " -execution-start-address=0 -o '" + out.string() + "' " + format + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  LinkState state;
  SimulatedVmLink link{kMailbox};
  trucksim::VmModel& vm = link.vm;
  trucksim::VmMailbox& box = link.box;
  w32::testing::TempDir dir{"truckshell-canconnections"};
  std::filesystem::path library;
  CCanConnections dlg;
  trucksim::CanopenDevice* rcm = nullptr;
  trucksim::FrameDevice *pump = nullptr, *lift = nullptr, *mast = nullptr;
};

TEST_F(CanConnections, HandshakeRetriedThenTheDevicesAndTheirVersions) {
  box.failHandshakes = 1;
  AnswerMessageBox(L"Unable to synchronize", IDRETRY);
  Touch(library / "4321B0123.s37");
  Run([&](CDialog& d) {
    EXPECT_EQ(
        Lines(dlg.deviceList),
        (std::vector<std::wstring>{L"RCM (Version 0123)", L"Pump (Version 6123)", L"Lift (Version 123)",
                                   L"Mast (Version 2. 7)", L"Traction (Version 3.1.7)", L"Hydraulic (Version 05.12)"}));
    EXPECT_EQ(dlg.table.entryCount, 6);  // the camera is not fitted
    EXPECT_EQ(dlg.modelCode, "4321");
    EXPECT_FALSE(IsVisible(&d, IDOK));
    Check(d, kRcm);
    EXPECT_EQ(dlg.deviceList.GetCheck(kRcm), 1);
    EXPECT_EQ(Versions(dlg.versionList), std::vector<std::wstring>{L"RCM 0123"});
    EXPECT_TRUE(Settle());
    SaveScreenshot(&d, L"can_connections");
  });
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Unable to synchronize with Durezev Adudaze.");
  EXPECT_EQ(boxes[0].type & 0x0F, UINT(MB_RETRYCANCEL));
  EXPECT_EQ(box.handshakes, 2);
  EXPECT_EQ(dlg.refreshIndex, -1);  // EXIT forgets the check
}

// The mailbox's answer alone decides: a controller that never keeps the
// handshake byte gets twelve tries and then the mailbox part.
TEST_F(CanConnections, TheHandshakeByteDoesNotDecide) {
  box.unkeptByteAt = 0x3200;
  Run([&](CDialog&) { EXPECT_EQ(dlg.deviceList.GetCount(), 6); });
  EXPECT_EQ(box.unkeptWrites, 12);
  EXPECT_EQ(box.handshakes, 1);
  EXPECT_TRUE(Texts().empty());
}

TEST_F(CanConnections, CancelEndsTheDialogBeforeAnyVersionIsRead) {
  box.failHandshakes = 100;
  AnswerMessageBox(L"Unable to synchronize", IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Unable to synchronize with Durezev Adudaze."});
  EXPECT_EQ(dlg.table.entryCount, 7);
  EXPECT_EQ(dlg.table.devices[0].versionText, "");
}

// The version list of each checked device: released files in descending
// order, then uploads and packages, then the development folder; a second
// click on the checked device clears it; the upload button by type and kind.
TEST_F(CanConnections, CheckingDevicesFillsTheirVersionsBothWays) {
  for (const char* name : {"4321B0122.s37", "4321B0123.s37", "4321B0123.fsp", "4321B012UpLoad.s37", "43217123.hex",
                           "432181_2_3.zip", "4321D0001.s37", "4321B0123.hex"})
    Touch(library / name);
  Touch(dir.root() / "development" / "Bench.s37");
  Run([&](CDialog& d) {
    Check(d, kRcm);
    EXPECT_EQ(Versions(dlg.versionList),
              (std::vector<std::wstring>{L"RCM 0123", L"RCM 0122", L"RCM 012 UPLOAD", L"RCM 0123PKG", L"BENCH.S37"}));
    EXPECT_EQ(GetText(&d, IDC_CAN_VERSION_LIST), L"RCM 0123");
    EXPECT_FALSE(IsVisible(&d, IDC_CAN_UPLOAD));
    // The old upload name was renamed to its first eight characters.
    EXPECT_TRUE(std::filesystem::exists(library / "4321B012.trk"));
    EXPECT_FALSE(std::filesystem::exists(library / "4321B012UpLoad.s37"));
    Check(d, kRcm);
    EXPECT_EQ(dlg.refreshIndex, -1);
    EXPECT_EQ(dlg.deviceList.GetCheck(kRcm), 0);
    EXPECT_EQ(dlg.deviceList.GetCurSel(), -1);
    EXPECT_EQ(dlg.versionList.GetCount(), 0);
    EXPECT_TRUE(IsVisible(&d, IDC_CAN_UPLOAD));

    Check(d, kTraction);  // kind F: packages are zip files, no upload
    EXPECT_EQ(dlg.mailbox.kind, 'F');
    EXPECT_EQ(Versions(dlg.versionList), std::vector<std::wstring>{L"PA 1.2.3"});
    EXPECT_FALSE(IsVisible(&d, IDC_CAN_UPLOAD));
    Check(d, kLift);  // the check moves
    EXPECT_EQ(dlg.deviceList.GetCheck(kTraction), 0);
    EXPECT_EQ(dlg.deviceList.GetCheck(kLift), 1);
    EXPECT_EQ(Versions(dlg.versionList), std::vector<std::wstring>{L"PA 12.3"});
    EXPECT_TRUE(IsVisible(&d, IDC_CAN_UPLOAD));
    EXPECT_TRUE(IsEnabled(&d, IDC_CAN_UPLOAD));
  });
  EXPECT_TRUE(Texts().empty());
}

// LOAD of an S37 file made by srec_cat into the RCM: the device's program
// object holds the file's bytes, and its version is read again.
TEST_F(CanConnections, LoadOfAnS37FileIntoAnSdoDevice) {
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "srec_cat is not installed (package srecord)";
  const std::vector<std::uint8_t> bytes = Pattern(3000, 5);
  ASSERT_TRUE(MakeLoadFile(library / "4321B0124.s37", bytes, 0x08004000, kS37));
  rcm->identificationAfterLoad = 1;
  Run([&](CDialog& d) {
    Check(d, kRcm);
    Pick(d, L"RCM 0124");
    rcm->values[{0x100A, 0}] = Chars("0124");  // what the new program reports
    AnswerMessageBox(L"Load RCM with Version RCM 0124", IDOK);
    Click(&d, IDC_CAN_LOAD);
    EXPECT_EQ(Lines(dlg.deviceList)[kRcm], L"RCM (Version 0124)");
    EXPECT_EQ(dlg.deviceList.GetCurSel(), kRcm);
    EXPECT_EQ(dlg.deviceList.GetCheck(kRcm), 1);
  });
  EXPECT_EQ((rcm->domains[{0x1F50, 1}]), bytes);
  EXPECT_EQ((rcm->values[{0x1F51, 1}]), 1u);  // started again
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Load RCM with Version RCM 0124"});
}

// Load files that the device cannot take whole are refused before it is
// touched: the SDO device's program is not stopped, the command-frame
// device gets no frame, and neither stores anything.
TEST_F(CanConnections, FilesThatDoNotFitAreRefusedBeforeTheDeviceIsTouched) {
  std::ofstream(library / "4321B0125.s37") << "S00600004844521B\nS70500000000FA\n";
  std::ofstream(library / "43217125.hex")
      << ":10400000000102030405060708090A0B0C0D0E0F38\n:0440080001020304AA\n:00000001FF\n";
  std::size_t liftFrames = 0;  // the version reads' frames before the load
  Run([&](CDialog& d) {
    Check(d, kRcm);
    Pick(d, L"RCM 0125");
    AnswerMessageBox(L"Load RCM with Version RCM 0125", IDOK);
    Click(&d, IDC_CAN_LOAD);
    Check(d, kLift);
    Pick(d, L"PA 12.5");
    AnswerMessageBox(L"Load Lift", IDOK);
    liftFrames = lift->frames.size();
    Click(&d, IDC_CAN_LOAD);
    // Only the versions read again afterwards: no block header, data,
    // close or end frame.
    for (std::size_t i = liftFrames; i < lift->frames.size(); ++i)
      for (std::uint8_t load : {0x04, 0x06, 0x07, 0x08}) EXPECT_NE(lift->frames[i], load) << i;
  });
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{
                         L"Load RCM with Version RCM 0125", L"The software load file holds no software.",
                         L"Load Lift with Version PA 12.5", L"The software load file gives some bytes twice."}));
  EXPECT_EQ((rcm->values.count({0x1F51, 1})), 0u);  // never stopped
  EXPECT_TRUE(rcm->domains.empty());
  EXPECT_TRUE(lift->flash.empty());
  EXPECT_TRUE(lift->transfers.empty());
}

// Command-frame loads of Intel-hex files made by srec_cat: the lift's
// blocks one after another, the mast's streamed while the vehicle manager
// passes the previous block on.
TEST_F(CanConnections, CommandFrameLoadsOfIntelHexFiles) {
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "srec_cat is not installed (package srecord)";
  const std::vector<std::uint8_t> liftBytes = Pattern(4000, 1), mastBytes = Pattern(5000, 2);
  ASSERT_TRUE(MakeLoadFile(library / "43217124.hex", liftBytes, 0x4000, "-intel"));
  ASSERT_TRUE(MakeLoadFile(library / "43215124.epf", mastBytes, 0x12000, "-intel"));
  box.passPerPoll = 40;
  Run([&](CDialog& d) {
    Check(d, kLift);
    Pick(d, L"PA 12.4");
    AnswerMessageBox(L"Load Lift", IDOK);
    Click(&d, IDC_CAN_LOAD);
    Check(d, kMast);
    Pick(d, L"PA 1.24");
    AnswerMessageBox(L"Load Mast", IDOK);
    Click(&d, IDC_CAN_LOAD);
  });
  auto expect = [](const trucksim::FrameDevice& device, const std::vector<std::uint8_t>& bytes, std::uint32_t at) {
    ASSERT_EQ(device.flash.size(), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
      ASSERT_EQ(device.flash.at(at + static_cast<std::uint32_t>(i)), bytes[i]) << i;
  };
  expect(*lift, liftBytes, 0x4000);
  expect(*mast, mastBytes, 0x12000);
  EXPECT_EQ(mast->transfers, (std::vector<std::uint8_t>(mast->transfers.size(), 2)));
  EXPECT_GT(box.writesWhilePassing, 0);
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Load Lift with Version PA 12.4", L"Load Mast with Version PA 1.24"}));
}

// UPLOAD writes <model><type><version>.trk, which is listed and loads back
// into the device unchanged; a second upload that fails keeps that file.
TEST_F(CanConnections, UploadToTheLibraryAndLoadBack) {
  lift->uploadBlocks = {{0x4000, 100, 6, Pattern(600, 1)}, {0x4258, 50, 8, Pattern(400, 2)}};
  const std::filesystem::path upload = library / "43217123.trk";
  std::string stored;
  Run([&](CDialog& d) {
    Check(d, kLift);
    Click(&d, IDC_CAN_UPLOAD);
    ASSERT_TRUE(std::filesystem::exists(upload));
    EXPECT_EQ(Versions(dlg.versionList), std::vector<std::wstring>{L"PA 12.3 UPLOAD"});
    std::ifstream in(upload, std::ios::binary);
    stored.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(stored.size() % 1536, 0u);

    Pick(d, L"PA 12.3 UPLOAD");
    AnswerMessageBox(L"Load Lift", IDOK);
    Click(&d, IDC_CAN_LOAD);
    std::map<std::uint32_t, std::uint8_t> expected;
    for (const auto& b : lift->uploadBlocks)
      for (std::size_t i = 0; i < b.data.size(); ++i) expected[b.address + static_cast<std::uint32_t>(i)] = b.data[i];
    EXPECT_EQ(lift->flash, expected);

    // The records stop arriving: the old upload stays whole, nothing half-written is left.
    lift->arrivedCount = 40;
    AnswerMessageBox(L"already exists", IDOK);
    Click(&d, IDC_CAN_UPLOAD);
  });
  std::ifstream in(upload, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), stored);
  for (const auto& entry : std::filesystem::directory_iterator(library))
    EXPECT_EQ(entry.path().filename(), "43217123.trk");
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{
                         L"Load Lift with Version PA 12.3 UPLOAD",
                         L"Upload file for version 123 already exists.\nDo you want upload this version again?",
                         L"Unable to upload!"}));
}

// A version text the device made up names no path outside the library:
// the upload name keeps letters, digits, '_' and '-' only.
TEST_F(CanConnections, UploadNamesKeepSafeCharactersOnly) {
  box.device(0x05)->values[{0x100A, 0}] = Chars("6/..");
  pump->uploadBlocks = {{0x12000, 20, 5, Pattern(100, 4)}};
  Run([&](CDialog& d) {
    EXPECT_EQ(Lines(dlg.deviceList)[kPump], L"Pump (Version 6/..)");
    Check(d, kPump);
    Click(&d, IDC_CAN_UPLOAD);
  });
  EXPECT_TRUE(std::filesystem::exists(library / "43216.trk"));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(library), {}), 1);
  EXPECT_TRUE(Texts().empty());
}

// DELETE of a read-only library file, and the refusals: no checked device,
// an empty version list, an empty upload file, an upload not to be repeated.
TEST_F(CanConnections, DeleteOfAReadOnlyFileAndTheRefusals) {
  Touch(library / "4321B0122.s37");
  Touch(library / "4321B0123.s37");
  Touch(library / "43217123.trk", "");
  const std::string readOnly = (library / "4321B0122.s37").string();
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  Run([&](CDialog& d) {
    for (int id : {IDC_CAN_LOAD, IDC_CAN_DELETE, IDC_CAN_INSTALL}) Click(&d, id);
    Check(d, kPump);
    Click(&d, IDC_CAN_LOAD);  // nothing to load: nothing shown
    Check(d, kLift);
    AnswerMessageBox(L"Load Lift", IDOK);
    Click(&d, IDC_CAN_LOAD);
    const std::size_t frames = lift->frames.size();
    AnswerMessageBox(L"already exists", IDCANCEL);
    Click(&d, IDC_CAN_UPLOAD);
    EXPECT_EQ(lift->frames.size(), frames);
    EXPECT_EQ(std::filesystem::file_size(library / "43217123.trk"), 0u);
    Check(d, kRcm);
    Pick(d, L"RCM 0122");
    AnswerMessageBox(L"Delete Software Version", IDCANCEL);
    Click(&d, IDC_CAN_DELETE);
    EXPECT_TRUE(std::filesystem::exists(readOnly));
    AnswerMessageBox(L"Delete Software Version", IDOK);
    Click(&d, IDC_CAN_DELETE);
    EXPECT_FALSE(std::filesystem::exists(readOnly));
    EXPECT_EQ(Versions(dlg.versionList), std::vector<std::wstring>{L"RCM 0123"});
    Click(&d, IDC_CAN_HELP);
  });
  const std::string upload = JoinFolder(LibraryFolder(g_ProgramFolder, "\\Model4321"), "\\43217123.trk");
  EXPECT_EQ(
      Texts(),
      (std::vector<std::wstring>{
          L"Please Check a connected device to load.", L"Please check a connected device to delete files.",
          L"Please check a connected device to install files.", L"Load Lift with Version PA 12.3 UPLOAD",
          ToCString("Bad file size, Unable to load " + upload).GetString(),
          L"Upload file for version 123 already exists.\nDo you want upload this version again?",
          L"Delete Software Version RCM 0122?\nAre You Sure?", L"Delete Software Version RCM 0122?\nAre You Sure?",
          ToCString("File " + g_HelpFile + " not found.").GetString()}));
}

// Install copies the chosen file into the model folder; the list shows it.
TEST_F(CanConnections, InstallAddsTheChosenFile) {
  const std::string chosen = dir.file("4321B0130.s37");
  Touch(chosen);
  Run([&](CDialog& d) {
    Check(d, kRcm);
    AnswerFileDialog({ToCString(chosen).GetString()});
    Click(&d, IDC_CAN_INSTALL);
    EXPECT_EQ(Versions(dlg.versionList), std::vector<std::wstring>{L"RCM 0130"});
  });
  EXPECT_TRUE(std::filesystem::exists(library / "4321B0130.s37"));
}

// Faults of the devices end with their message and never as a success: a
// silent or aborting RCM, a lift busy for 3 s and then silent (the wait is
// moved to 4 s), a lift whose upload block does not fit a block image.
TEST_F(CanConnections, DeviceFaultsEndWithTheirMessage) {
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "srec_cat is not installed (package srecord)";
  ASSERT_TRUE(MakeLoadFile(library / "4321B0123.s37", Pattern(100, 1), 0x08004000, kS37));
  ASSERT_TRUE(MakeLoadFile(library / "43217124.hex", Pattern(100, 2), 0x4000, "-intel"));
  Run([&](CDialog& d) {
    Check(d, kRcm);
    rcm->silent = true;
    AnswerMessageBox(L"Load RCM", IDOK);
    Click(&d, IDC_CAN_LOAD);
    rcm->silent = false;
    rcm->abortObject = {0x1F50, 1};
    AnswerMessageBox(L"Load RCM", IDOK);
    Click(&d, IDC_CAN_LOAD);
    EXPECT_TRUE(rcm->domains.empty());

    Check(d, kLift);
    lift->busyMs = 3000;
    lift->silent = false;
    AnswerMessageBox(L"Load Lift", IDOK);
    const unsigned long before = state.slept;
    Click(&d, IDC_CAN_LOAD);
    EXPECT_GE(state.slept - before, 4000u);
    EXPECT_LT(state.slept - before, 20000u);

    lift->uploadBlocks = {{0x4000, 255, 7, Pattern(1785, 1)}};
    Click(&d, IDC_CAN_UPLOAD);
  });
  const auto texts = Texts();
  auto count = [&](const std::wstring& t) { return std::count(texts.begin(), texts.end(), t); };
  EXPECT_EQ(count(L"Acknowledge timeout. RCM not loaded"), 2);
  EXPECT_EQ(count(L"Acknowledge timeout. Lift not loaded"), 1);
  EXPECT_EQ(count(L"Unable to upload!"), 1);
  EXPECT_TRUE(lift->flash.empty());
  EXPECT_FALSE(std::filesystem::exists(library / "43217123.trk"));
}

// Amplifier image files by the kind of the amplifier: kind 'E' takes
// versions above 30 and refuses the others, the older kinds the reverse.
TEST_F(CanConnections, AmplifierFilesAreCheckedAgainstTheKind) {
  Touch(library / "432182900.cbf", "no image");
  Touch(library / "432183100.cbf", "no image");
  Run([&](CDialog& d) {
    Check(d, kHydraulic);
    EXPECT_EQ(dlg.mailbox.kind, 'E');
    EXPECT_EQ(Versions(dlg.versionList), (std::vector<std::wstring>{L"PA 31.00", L"PA 29.00"}));
    for (const wchar_t* version : {L"PA 29.00", L"PA 31.00"}) {
      Pick(d, version);
      AnswerMessageBox(L"Load Hydraulic", IDOK);
      Click(&d, IDC_CAN_LOAD);
    }
  });
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[1],
            L"This version of software is incompatible with current AMP, please select a version above 30.00.");
  EXPECT_EQ(texts[3], L"Bad or Corrupted load file");  // taken, and refused by the image loader
  EXPECT_EQ(CCanConnections::VersionFromPath("/lib/Model4321/432183100.cbf"), "3100");
  EXPECT_EQ(CCanConnections::VersionFromPath("432183100.cbf"), "3100");
}

// An RCM that refuses the image for local control gets its board checked
// (identity 0 with its complement, chip family confirmed) and a second
// attempt; one whose board cannot be read is restarted on its old program.
TEST_F(CanConnections, ALocalControlRefusalChecksTheBoardAndTriesAgain) {
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "srec_cat is not installed (package srecord)";
  const std::vector<std::uint8_t> bytes = Pattern(1000, 3);
  ASSERT_TRUE(MakeLoadFile(library / "4321B0124.s37", bytes, 0x08004000, kS37));
  rcm->abortObject = {0x1F50, 1};
  rcm->abortCode = 0x08000021;
  rcm->abortsLeft = 1;
  rcm->values[{0x2104, 0}] = 0xEFFF1000;  // board 0, complements 0xFF and 0xEF
  Run([&](CDialog& d) {
    Check(d, kRcm);
    AnswerMessageBox(L"Load RCM", IDOK);
    Click(&d, IDC_CAN_LOAD);
    EXPECT_EQ((rcm->domains[{0x1F50, 1}]), bytes);
    EXPECT_EQ((rcm->values[{0x2106, 0}]), CTivaProcess::kTivaConfirmation);

    rcm->domains.clear();
    rcm->abortsLeft = -1;
    rcm->values.erase({0x2104, 0});
    rcm->values[{0x1F51, 1}] = 0;
    AnswerMessageBox(L"Load RCM", IDOK);
    Click(&d, IDC_CAN_LOAD);
    EXPECT_TRUE(rcm->domains.empty());
    EXPECT_EQ((rcm->values[{0x1F51, 1}]), 1u);  // its old program started again
  });
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Load RCM with Version RCM 0124", L"Load RCM with Version RCM 0124",
                                                L"Software not compatible with device. Download failed."}));
}

}  // namespace
