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
#include "truck/ErgIf.h"
#include "truck/shell/CanConnections.h"
#include "truck/shell/ShellGlobals.h"
#include "truck/shell/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

// A table the way the vehicle manager lays it out.
struct Bytes {
  std::vector<std::uint8_t> b;
  Bytes& u8(unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Bytes& u16(unsigned v) { return u8(v >> 8).u8(v); }
  Bytes& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return u8(0);
  }
  // An entry without presence check or power-on.
  Bytes& device(char type, unsigned node, const std::string& name, char extra) {
    return u8(type).u8(node).text(name).u8(extra).u16(0).u16(0).u16(0).u16(0).u8(0).u8(0);
  }
};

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

// Devices: an RCM (B, node 0x21, S37 files), a pump (6), a lift (7), a mast
// (5, streamed), an absent camera (E), two amplifiers (8) of kinds F and E.
enum Line { kRcm, kPump, kLift, kMast, kTraction, kHydraulic };

class CanConnections : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kMailbox = 0x2000;
  CanConnections() : peer(vm), box(vm, kMailbox, 0x2100) {
    api.port.attach(&peer);
    g_pComm = &comm;
    g_pErgIf = &erg;
  }
  void SetUp() override {
    shelltest::Script();
    InstallLinkHooks();
    ASSERT_TRUE(comm.Open());
    g_commType = 2;
    ASSERT_TRUE(erg.ReadAddressTable());
    g_ProgramFolder = dir.root().string();
    g_HelpFile = dir.file("help/index.html");
    g_truckDataVersion = 5;
    library = dir.root() / "Model4321";
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(dir.root() / "development");

    Bytes t;
    t.u8(7).u16(0x0400).u16(kMailbox);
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
    comm.Close();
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
    const std::string command = "srec_cat '" + bin + "' -binary -offset " + offset + " -o '" + out.string() + "' " +
                                format + " > /dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::VmSerialPeer peer;
  trucksim::VmMailbox box;
  CComm comm;
  CErgIf erg;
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
    EXPECT_EQ(Lines(dlg.deviceList),
              (std::vector<std::wstring>{L"RCM (Version 0123)", L"Pump (Version 6123)", L"Lift (Version 123)",
                                         L"Mast (Version 2. 7)", L"Traction (Version 3.1.7)",
                                         L"Hydraulic (Version 05.12)"}));
    EXPECT_EQ(dlg.table.entryCount, 6);  // the camera is not fitted
    EXPECT_EQ(dlg.modelCode, "4321");
    EXPECT_FALSE(IsVisible(&d, IDOK));
    Check(d, kRcm);
    EXPECT_EQ(dlg.deviceList.GetCheck(kRcm), 1);
    EXPECT_EQ(Versions(dlg.versionList), std::vector<std::wstring>{L"RCM 0123"});
    Pump(300);
    SaveScreenshot(&d, L"can_connections");
  });
  const auto boxes = MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, L"Unable to synchronize with Durezev Adudaze.");
  EXPECT_EQ(boxes[0].type & 0x0F, UINT(MB_RETRYCANCEL));
  EXPECT_EQ(box.handshakes, 2);
  EXPECT_EQ(dlg.refreshIndex, -1);  // EXIT forgets the check
}

TEST_F(CanConnections, CancelEndsTheDialogBeforeAnyVersionIsRead) {
  box.failHandshakes = 100;
  AnswerMessageBox(L"Unable to synchronize", IDCANCEL);
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Unable to synchronize with Durezev Adudaze."});
  EXPECT_EQ(dlg.table.entryCount, 7);
  EXPECT_EQ(dlg.table.devices[0].versionText, "");
}

}  // namespace
