// The software load dialog: the version list of a model folder, and under
// Xvfb, started from the truck setup dialog against the simulated truck:
// a vehicle manager image loaded, uploaded and loaded back from its backup,
// a refused load file, the version rules of a traction amplifier and its
// load, a failed upload that keeps the old backup, and "Erase Device".
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

#include "brand_env.h"
#include "truck/brand/DurnakCB.h"
#include "truck/brand/DurnakSoftware.h"
#include "truck/brand/resource.h"
#include "message_texts.h"

namespace t = mfc::testing;
using brandtest::Shown;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Record(std::uint8_t type, std::uint16_t address, const std::uint8_t* data, std::size_t n) {
  char b[16];
  std::snprintf(b, sizeof b, ":%02X%04X%02X", unsigned(n), address, type);
  std::string s = b;
  unsigned sum = unsigned(n) + (address >> 8) + (address & 0xFF) + type;
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", data[i]);
    s += b;
    sum += data[i];
  }
  std::snprintf(b, sizeof b, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
  return s + b;
}

// A module load file in the library's layout: regions 1, 2 and 3 in this
// order, 32 bytes a record; `skip` leaves out one record of region 1.
std::string ModuleHex(const Bytes& r1, const Bytes& r2, const Bytes& r3, bool skip = false) {
  std::string s;
  for (std::size_t at = 0; at < r1.size(); at += 32)
    if (!(skip && at == 0x400))
      s += Record(0, std::uint16_t(0x240 + at), &r1[at], std::min<std::size_t>(32, r1.size() - at));
  const std::uint8_t f0[2] = {0x00, 0xF0}, z30[2] = {0x00, 0x30};
  s += Record(4, 0, f0, 2);
  for (std::size_t at = 0; at < r2.size(); at += 32) s += Record(0, std::uint16_t(at), &r2[at], 32);
  s += Record(4, 0, z30, 2);
  s += Record(0, 0, r3.data(), r3.size());
  return s + ":00000001FF\n";
}

Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  Bytes b(n);
  for (auto& x : b) x = std::uint8_t(g());
  return b;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void Touch(const std::string& path, const std::string& text = "x") { std::ofstream(path) << text; }

}  // namespace

TEST(VersionList, MasksUploadsDotAndGenerationDescending) {
  w32::testing::TempDir dir;
  const std::string folder = dir.root().string();
  for (const char* name :
       {"8039VM050.hex", "8039VM105.hex", "8039VM050Upload.hex", "8039VM0501.hex", "8039VM050UPLOAD.hex",
        "8039VM060.hex", "8039AC3T0127.h86", "8039AC3T0127Upload.h86", "8039AC3T0115.h86", "8039AC3T011.h86"})
    Touch(dir.file(name));
  fs::create_directory(dir.file("8039VM070.hex"));
  SetFileAttributesA(dir.file("8039VM060.hex").c_str(), FILE_ATTRIBUTE_READONLY);  // not plain: left out
  using V = std::vector<std::string>;
  EXPECT_EQ(SoftwareVersionEntries(folder, "8039VM*.hex", 3, true, 1), (V{"Version 05.0Upload", "Version 05.0"}));
  EXPECT_EQ(SoftwareVersionEntries(folder, "8039VM*.hex", 3, true, 2), (V{"Version 10.5"}));
  EXPECT_EQ(SoftwareVersionEntries(folder, "8039VM*.hex", 3, true, 0),
            (V{"Version 10.5", "Version 05.0Upload", "Version 05.0"}));
  EXPECT_EQ(SoftwareVersionEntries(folder, "8039AC3T*.h86", 4, false, 0),
            (V{"Version 0127Upload", "Version 0127", "Version 0115"}));
  EXPECT_TRUE(SoftwareVersionEntries(dir.file("Model8039"), "8039VM*.hex", 3, true, 0).empty());
  EXPECT_EQ(SafeTruckText("../AC/3T:"), "..AC3T");
  EXPECT_EQ(SafeTruckText(".."), "");
}

namespace {

class SoftwareDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t::InitGui();
    RegisterShellResources();
  }
  void SetUp() override {
    t::EnableScript();
    t::ResetScript();
    InstallLinkHooks();
    SetLinkSleepHandler([](unsigned ms) { Sleep(std::min(10u, ms / 10)); });
    TruckGearRatio = 220;
    ASSERT_TRUE(bus.start(0));
    brandtest::writeConfig(bus.port());
    g_ProgramFolder = dir.root().string();
    fs::create_directories(dir.file("Model8039"));
  }
  void TearDown() override {
    CloseCanChannel();
    if (truck) truck->stop();
    bus.stop();
    RemoveLinkHooks();
    SetLinkSleepHandler(nullptr);
    t::EnableScript(false);
  }
  static CListCtrl* List(CDialog& d, int id) { return static_cast<CListCtrl*>(t::FindControl(&d, id)); }
  // Chooses the device row whose name starts with `name`, as a click does.
  static void ChooseDevice(CDialog& d, const std::wstring& name) {
    CListCtrl* list = List(d, IDC_SW_DEVICES);
    for (int r = 0; r < list->GetItemCount(); ++r)
      if (std::wstring(list->GetItemText(r, 0)).rfind(name, 0) == 0) {
        list->SetItemState(r, LVIS_SELECTED, LVIS_SELECTED);
        NMITEMACTIVATE nm{};
        nm.hdr.hwndFrom = list->GetSafeHwnd();
        nm.hdr.idFrom = IDC_SW_DEVICES;
        nm.hdr.code = NM_CLICK;
        nm.iItem = r;
        d.SendMessage(WM_NOTIFY, IDC_SW_DEVICES, LPARAM(&nm));
        return;
      }
    ADD_FAILURE() << "no device " << std::string(name.begin(), name.end());
  }
  static std::vector<std::wstring> Versions(CDialog& d) {
    auto* combo = static_cast<CComboBox*>(t::FindControl(&d, IDC_SW_VERSIONS));
    std::vector<std::wstring> v;
    for (int i = 0; i < combo->GetCount(); ++i) {
      CString s;
      combo->GetLBText(i, s);
      v.push_back(std::wstring(s));
    }
    return v;
  }
  static void ChooseVersion(CDialog& d, const std::wstring& entry) {
    const auto v = Versions(d);
    const auto it = std::find(v.begin(), v.end(), entry);
    ASSERT_NE(it, v.end()) << std::string(entry.begin(), entry.end());
    t::Select(&d, IDC_SW_VERSIONS, int(it - v.begin()));
  }
  // Runs the setup dialog until the truck was read, then the software dialog with `work`.
  void RunSoftware(const std::function<void(CDurnakCB&, CDurnakSoftware&)>& work, INT_PTR expected = IDCANCEL) {
    CDurnakCB setup;
    brandtest::OnDialog(IDD_DURNAK_CB, [&](CDialog& d) {
      ASSERT_TRUE(brandtest::WaitForTruckRead(setup));
      // The setup dialog's Diagnostics button runs its diagnostics on its client.
      brandtest::OnDialog(IDD_DURNAK_DIAG, [&](CDialog& g) {
        EXPECT_EQ(static_cast<CDurnakDiag&>(g).client, &setup.client);
        EXPECT_GT(List(g, IDC_DIAG_STATUS)->GetItemCount(), 0);
        t::Click(&g, IDOK);
      });
      t::Click(&d, IDC_DURNAK_DIAGNOSTICS);
      EXPECT_EQ(t::ActiveModalDialog(), &d);
      brandtest::OnDialog(IDD_DURNAK_SOFTWARE, [&](CDialog& s) {
        auto& software = static_cast<CDurnakSoftware&>(s);
        software.boot.deviceDataPath = TRUCKBRAND_DATA "/AmpRoutines.dat";
        // Answers that come are waited for up to ten times the protocol's
        // time, as a busy machine can hold one back for seconds.
        software.boot.waitPercent = 1000;
        work(setup, software);
        if (::IsWindow(s.GetSafeHwnd())) t::Click(&s, IDCANCEL);
      });
      t::Click(&d, IDC_DURNAK_SOFTWARE);
      if (::IsWindow(d.GetSafeHwnd())) t::Click(&d, IDCANCEL);
    });
    EXPECT_EQ(setup.DoModal(), expected);
  }

  w32::testing::TempDir dir;
  canbus::Bus bus;
  std::unique_ptr<trucksim::BrandTruck> truck;
};

}  // namespace

TEST_F(SoftwareDialog, VehicleManagerLoadedUploadedAndLoadedBackFromItsBackup) {
  truck = std::make_unique<trucksim::BrandTruck>(trucksim::BrandPreset{.truckType = 1, .vmVersion = "05.0"});
  ASSERT_TRUE(truck->start(bus.port()));
  SelectedModelCode = "8039";
  const Bytes r1 = Random(0x10000 - 0x240, 1), r2 = Random(1024, 2), r3 = Random(14, 3);
  Touch(dir.file("Model8039/8039VM051.hex"), ModuleHex(r1, r2, r3));
  Touch(dir.file("Model8039/8039VM052.hex"), ModuleHex(r1, r2, r3, true));  // a record missing

  RunSoftware([&](CDurnakCB& setup, CDurnakSoftware& s) {
    EXPECT_EQ(List(s, IDC_SW_DEVICES)->GetItemCount(), setup.deviceList.GetItemCount());
    EXPECT_FALSE(t::IsEnabled(&s, IDC_SW_ERASE));
    t::Click(&s, IDC_SW_LOAD);
    EXPECT_TRUE(Shown(L"Please select a device to load software."));
    ChooseDevice(s, L"Durezev Adudaze");
    EXPECT_EQ(s.nodeId, 4);
    EXPECT_TRUE(t::IsEnabled(&s, IDC_SW_ERASE));
    EXPECT_EQ(t::GetText(&s, IDC_SW_PROMPT), L"Select software version for Durezev Adudaze");
    EXPECT_EQ(Versions(s), (std::vector<std::wstring>{L"Version 05.2", L"Version 05.1"}));
    t::SaveScreenshot(&s, L"durnak_software");

    // A file that does not fill the regions is refused before the boot loader is entered.
    t::ResetScript();
    t::Click(&s, IDC_SW_LOAD);
    EXPECT_TRUE(Shown(L"Program load file does not fill the device's memory. "));
    EXPECT_EQ(truck->boot().bootEntries(4), 0);

    // Version 05.1 loaded: the image lands in the module, which restarts with it.
    ChooseVersion(s, L"Version 05.1");
    t::ResetScript();
    t::Click(&s, IDC_SW_LOAD);
    EXPECT_TRUE(Shown(L"Load Durezev Adudaze with Version 05.1")) << t::MessageBoxes().size();
    EXPECT_TRUE(Shown(L"Please re-key truck"));
    EXPECT_EQ(truck->boot().bootEntries(4), 1);
    EXPECT_EQ(truck->boot().region(4, 1), r1);
    EXPECT_EQ(truck->boot().region(4, 3), r3);
    EXPECT_FALSE(truck->boot().inBoot(4));
    EXPECT_EQ(setup.client.nodes[4].softwareVersion, "05.1");
    EXPECT_TRUE(setup.client.softwareLoaded);  // 8039 at 05.0: the held settings are not written back
    EXPECT_TRUE(setup.nodeWatchEnabled);

    // Upload: the module image of 66010 bytes, listed as a backup; loaded back identical.
    t::ResetScript();
    t::Click(&s, IDC_SW_UPLOAD);
    EXPECT_TRUE(Shown(L"Upload version 05.1 from Durezev Adudaze"));
    const Bytes backup = ReadFile(dir.file("Model8039/8039VM051Upload.hex"));
    ASSERT_EQ(backup.size(), 66010u);
    EXPECT_TRUE(std::equal(r1.begin(), r1.end(), backup.begin() + 4));
    EXPECT_EQ(Versions(s).front(), L"Version 05.2");
    ChooseVersion(s, L"Version 05.1Upload");
    truck->boot().setRegion(4, 1, Bytes(r1.size(), 0));
    t::ResetScript();
    t::Click(&s, IDC_SW_LOAD);
    EXPECT_EQ(truck->boot().region(4, 1), r1);
    EXPECT_EQ(truck->boot().bootEntries(4), 3);

    // An upload that fails keeps the backup there was (the missing answers
    // cost the protocol's own time).
    s.boot.waitPercent = 100;
    truck->boot().answersLeft = 0;
    t::ResetScript();
    t::AnswerMessageBox(L"already exists. Overwrite?", IDYES);
    t::Click(&s, IDC_SW_UPLOAD);
    EXPECT_TRUE(Shown(L"Read Ack timeout"));
    EXPECT_EQ(ReadFile(dir.file("Model8039/8039VM051Upload.hex")), backup);
    EXPECT_FALSE(fs::exists(dir.file("Model8039/8039VM051Upload.hex.new")));
    truck->boot().answersLeft = -1;
    // Put back into its software after the failed upload (the finish is not answered either).
    truck->boot().enterModule(4);
    s.boot.FinishModuleLoad(0x440);
    s.boot.waitPercent = 1000;

    // Delete asks, then removes the file.
    ChooseVersion(s, L"Version 05.2");
    t::ResetScript();
    t::Click(&s, IDC_SW_DELETE);
    EXPECT_TRUE(Shown(L"Delete Version 05.2 for Durezev Adudaze"));
    EXPECT_FALSE(fs::exists(dir.file("Model8039/8039VM052.hex")));
  });
}

// An amplifier file without data for the amplifier's memory is refused
// before the amplifier enters its boot loader: nothing is erased and its
// flash keeps the old software.
TEST_F(SoftwareDialog, AnAmplifierFileWithoutDataErasesNothing) {
  truck = std::make_unique<trucksim::BrandTruck>(
      trucksim::BrandPreset{.truckType = 1, .tractionKind = "AC3T", .liftKind = "AC3P"});
  ASSERT_TRUE(truck->start(bus.port()));
  SelectedModelCode = "8039";
  const Bytes data = Random(0x40, 3);
  Touch(dir.file("Model8039/8039AC3T0115.h86"), Record(0, 0x0100, &data[0], 32) + ":00000001FF\n");
  RunSoftware([&](CDurnakCB&, CDurnakSoftware& s) {
    ChooseDevice(s, L"Traction Amplifier");
    ChooseVersion(s, L"Version 0115");
    truck->boot().setFlash(2, 0x4000, Bytes(0x40, 0x5A));  // the old software
    const Bytes before = truck->boot().flash(2);
    t::ResetScript();
    t::AnswerMessageBox(L"Retry Load?", IDCANCEL);
    t::Click(&s, IDC_SW_LOAD);
    EXPECT_TRUE(Shown(L"The software load file holds no software."));
    EXPECT_EQ(truck->boot().erases(2), 0);
    EXPECT_EQ(truck->boot().programs(2), 0);
    EXPECT_EQ(truck->boot().flash(2), before);
    EXPECT_EQ(truck->boot().flash(2)[0x4000], 0x5A);
  });
}

TEST_F(SoftwareDialog, TractionAmplifierRulesAndLoadAndEraseAnsweredNo) {
  truck = std::make_unique<trucksim::BrandTruck>(
      trucksim::BrandPreset{.truckType = 1, .tractionKind = "AC3T", .liftKind = "AC3P"});
  ASSERT_TRUE(truck->start(bus.port()));
  SelectedModelCode = "8039";
  std::string hex;
  const Bytes data = Random(0x200, 9);
  for (std::size_t at = 0; at < data.size(); at += 32) hex += Record(0, std::uint16_t(0x4000 + at), &data[at], 32);
  hex += ":00000001FF\n";
  Touch(dir.file("Model8039/8039AC3T0127.h86"), hex);
  Touch(dir.file("Model8039/8039AC3T0115.h86"), hex);

  RunSoftware([&](CDurnakCB& setup, CDurnakSoftware& s) {
    ChooseDevice(s, L"Traction Amplifier");
    EXPECT_EQ(s.nodeId, 2);
    EXPECT_EQ(s.fileMask, "8039AC3T*.h86");
    EXPECT_EQ(Versions(s), (std::vector<std::wstring>{L"Version 0127", L"Version 0115"}));
    // Serial number 4711 (below 10677): 0115 or less.
    EXPECT_EQ(setup.client.serialNumber, 4711);
    t::ResetScript();
    t::Click(&s, IDC_SW_LOAD);
    EXPECT_TRUE(Shown(L"Please select version 0115 or less.  "));
    EXPECT_EQ(truck->boot().erases(2), 0);
    setup.client.serialNumber = 10677;
    EXPECT_FALSE(s.CheckTractionVersionRule("0126"));
    // 0127 from 0112 changes the axle: the question, and Cancel loads nothing.
    ChooseVersion(s, L"Version 0127");
    t::ResetScript();
    t::AnswerMessageBox(L"corresponds with a axle change", IDCANCEL);
    t::Click(&s, IDC_SW_LOAD);
    EXPECT_TRUE(Shown(L"Proceed with LOAD?"));
    EXPECT_FALSE(Shown(L"Load Traction"));
    EXPECT_EQ(truck->boot().erases(2), 0);
    setup.client.serialNumber = 4711;

    ChooseVersion(s, L"Version 0115");
    t::ResetScript();
    t::Click(&s, IDC_SW_LOAD);
    EXPECT_TRUE(Shown(L"Load Traction Amplifier(AC3T) with Version 0115")) << t::MessageBoxes().size();
    EXPECT_FALSE(Shown(L"axle change"));
    EXPECT_EQ(truck->boot().erases(2), 1);
    const Bytes flash = truck->boot().flash(2);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), flash.begin() + 0x4000));
    EXPECT_TRUE(setup.nodeWatchEnabled);

    // A node that is not listed: the recovery dialog's choice is appended and chosen.
    brandtest::OnDialog(IDD_DURNAK_SOFT_RECOVER, [](CDialog& r) {
      t::Select(&r, IDC_RECOVER_LIST, 0);
      r.SendMessage(WM_COMMAND, MAKEWPARAM(IDC_RECOVER_LIST, CBN_CLOSEUP),
                    LPARAM(t::FindControl(&r, IDC_RECOVER_LIST)->GetSafeHwnd()));
      t::Click(&r, IDOK);
    });
    const int rows = List(s, IDC_SW_DEVICES)->GetItemCount();
    t::Click(&s, IDC_SW_NOT_LISTED);
    EXPECT_EQ(List(s, IDC_SW_DEVICES)->GetItemCount(), rows + 1);
    EXPECT_EQ(s.nodeId, 4);
    EXPECT_EQ(s.deviceRow, rows);

    // "Erase Device" answered No ends the dialog with its normal result: the setup dialog stays.
    t::AnswerMessageBox(L"Are you sure?", IDNO);
    t::Click(&s, IDC_SW_ERASE);
    EXPECT_EQ(truck->boot().bootEntries(4), 0);
  });
}
