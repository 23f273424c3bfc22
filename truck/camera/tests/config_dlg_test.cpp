// The camera configuration dialog under Xvfb against the simulated daemon
// and camera, and the daemon-text splice on its own.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <ifm3d/camera.h>
#include <simcam/camera.h>
#include "tkmd/daemon.h"
#include <truck/camera/CameraEndpoint.h>
#include <truck/camera/IFMConfigDlg.h>
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"
#include <w32/testing.h>

#include "busy_probe.h"

namespace fs = std::filesystem;
namespace t = mfc::testing;
using namespace std::chrono_literals;

namespace {

// The splice swaps what stands between the key and its line end and keeps the text on both sides.
// It gives nullopt when either the key or the line end is missing, so a caller can tell "not
// spliced" from a changed text.
TEST(HeightMaxSplice, Cases) {
  const std::string text = "a: 1\nheight_max: 1.8\nb: 2\n";
  EXPECT_EQ(SpliceHeightMax(text, "2.25"), std::optional<std::string>("a: 1\nheight_max: 2.25\nb: 2\n"));
  EXPECT_EQ(SpliceHeightMax("height_max: 1.8", "2"), std::nullopt);  // no line end
  EXPECT_EQ(SpliceHeightMax("a: 1\n", "2"), std::nullopt);           // no key
  // An empty value still counts as a value: the new one goes in right after the key's space.
  EXPECT_EQ(SpliceHeightMax("height_max: \n", "3"), std::optional<std::string>("height_max: 3\n"));
  for (const char* good : {"1.8", "2", "0.05"}) EXPECT_TRUE(IsHeightValue(good)) << good;
  // Several of these are numbers to a C parser ("1e3", " 1", "nan", "inf") and are refused all the
  // same. "1.0\nextra: 1" would add a line of its own to the daemon's configuration if it were
  // spliced in.
  for (const char* bad : {"", "high", "1.0\nextra: 1", "1e3", " 1", "1 ", "nan", "inf", "-inf"})
    EXPECT_FALSE(IsHeightValue(bad)) << bad;
}

// Each test gets a fresh program folder, daemon and simulated camera. The dialog finds the folder
// and the daemon through globals and the camera through the handle given to it. Send drives the
// modal dialog from inside its own loop; the tests then read what reached the camera and the
// daemon.
class ConfigDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t::InitGui();
    RegisterShellResources();
  }
  void SetUp() override {
    g_ProgramFolder = dir.root().string();
    // The run must set TRUCKCAMERA_DATA to a folder with both files copied below; copy_file throws
    // when one is missing.
    const fs::path data = std::getenv("TRUCKCAMERA_DATA");
    fs::create_directories(dir.root() / "ModelIFM");
    for (const char* n : {"IFMtest.xsd", "IFMconfig.xml"}) fs::copy_file(data / n, dir.root() / "ModelIFM" / n);
    simcam::Camera::Options o;
    o.password = "pw";
    camera = std::make_unique<simcam::Camera>(o);
    ASSERT_TRUE(camera->start(0));
    // The daemon's port and, below, the camera's are known only at run time, so both are read
    // here; the camera's is asked for after start(0).
    CameraDaemonEndpoint = {"127.0.0.1", daemon.port()};
    handle = ifm3d::Camera::MakeShared("127.0.0.1", camera->port(), "pw");
    t::EnableScript();
    t::ResetScript();
  }
  void TearDown() override { t::EnableScript(false); }
  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> out;
    for (const auto& m : t::MessageBoxes()) out.push_back(m.text);
    return out;
  }
  // Selects the camera item and sends it.
  void Send(const wchar_t* cameraName, const std::function<void(CIFMConfigDlg&)>& after = {}) {
    CIFMConfigDlg dlg;
    dlg.m_camera = handle;
    // The hook is registered before DoModal, which does not return until the dialog has ended. Its
    // references to the arguments stay valid because DoModal runs in this same call.
    t::OnDialog(IDD_IFM_CONFIG, [&](CDialog& d) {
      auto& c = static_cast<CIFMConfigDlg&>(d);
      EXPECT_FALSE(t::IsEnabled(&d, IDC_CONFIG_SEND));
      // The first child is taken at two levels below the root; the camera items are the children
      // of the item reached.
      HTREEITEM config = c.m_tree.GetChildItem(c.m_tree.GetChildItem(c.m_tree.GetRootItem()));
      c.m_tree.SelectItem(config);
      EXPECT_FALSE(t::IsEnabled(&d, IDC_CONFIG_SEND));  // it has children
      for (HTREEITEM i = c.m_tree.GetChildItem(config); i; i = c.m_tree.GetNextSiblingItem(i))
        if (c.m_tree.GetItemText(i) == cameraName) c.m_tree.SelectItem(i);
      // This also catches a name that matched no item: the parent would still be selected and Send
      // still disabled.
      EXPECT_TRUE(t::IsEnabled(&d, IDC_CONFIG_SEND));
      t::Click(&d, IDC_CONFIG_SEND);
      if (after) after(c);
      d.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }

  // Members are destroyed in reverse order: the handle goes before the simulated camera it talks
  // to, and the folder goes last.
  w32::testing::TempDir dir{"camera_config"};
  tkmd::Daemon daemon;
  std::unique_ptr<simcam::Camera> camera;
  ifm3d::Camera::Ptr handle;
};

TEST_F(ConfigDialog, SendsNodeIdAndBitRateAndSplicesTheHeight) {
  Send(L"Front", [](CIFMConfigDlg& c) {
    EXPECT_EQ(c.m_list.GetItemText(0, 0), L"Node ID");
    EXPECT_EQ(c.m_list.GetItemText(0, 1), L"33");
    EXPECT_EQ(c.m_list.GetItemText(1, 0), L"Baud-rate");
    EXPECT_EQ(c.m_list.GetItemText(1, 1), L"500K");
    t::SaveScreenshot(&c, L"camera_configuration");
  });
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Camera has been successfully configured."});
  EXPECT_EQ(camera->Document()["ifm3d"]["Device"]["CANopenNodeID"], "33");
  EXPECT_EQ(camera->Document()["ifm3d"]["Device"]["CANopenBitRate"], "500K");
  // The whole text is compared, so a change to any line but height_max fails as well.
  const std::string expected = "pallet_types: 3\nheight_min: 0.05\nheight_max: 1.85\nyaw_tolerance: 5.0\n";
  EXPECT_EQ(daemon.Config(), expected);
  EXPECT_EQ(daemon.SavedConfig(), expected);
  // GetConfig, SetConfig and SaveConfig in that order (command ids 7, 8, 9 after the version read).
  std::vector<std::uint32_t> commands;
  // The command id is the big-endian word in bytes 4 to 7, so 0, 0, 0, 7 gives 7. Shorter frames
  // hold no complete id and are skipped.
  for (const auto& frame : daemon.Requests())
    if (frame.size() >= 8)
      commands.push_back(std::uint32_t(frame[4]) << 24 | frame[5] << 16 | frame[6] << 8 | frame[7]);
  // Without three commands, end() - 3 below would point before the start of the vector.
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(std::vector<std::uint32_t>(commands.end() - 3, commands.end()), (std::vector<std::uint32_t>{7, 8, 9}));
}

TEST_F(ConfigDialog, BlockWithoutSettingsOrWithAStrangeHeightSendsNothing) {
  for (const wchar_t* name : {L"Bare", L"Odd"}) {
    // Clears the messages of the block before, so that exactly one is counted for each name.
    t::ResetScript();
    Send(name);
    ASSERT_EQ(Texts().size(), 1u);
    for (const auto& call : camera->Calls()) EXPECT_NE(call, "set");
    // No connection at all is stricter than an unchanged configuration: the block is refused
    // before the daemon is even asked.
    EXPECT_EQ(daemon.Connections(), 0u);
    EXPECT_EQ(daemon.Config(), tkmd::Daemon::DefaultConfig());
  }
}

// While the daemon is slow to give its configuration, the dialog is painted
// and shows it is busy: disabled, with the progress window's status over it;
// a real click on Exit meanwhile does not close it.
TEST_F(ConfigDialog, ShowsItIsBusyWhileTheDaemonAnswers) {
  InstallLinkHooks();  // the program's busy work, as the shell installs it
  tkmd::Fault slow;
  slow.delay = 1500ms;
  // Command 7 is GetConfig, the first daemon request of the send proper, so the dialog has 1.5
  // seconds of waiting to be looked at.
  daemon.SetFault(7, slow);
  camera_test::BusyLook seen;
  bool open = false;
  CIFMConfigDlg dlg;
  dlg.m_camera = handle;
  t::OnDialog(IDD_IFM_CONFIG, [&](CDialog& d) {
    auto& c = static_cast<CIFMConfigDlg&>(d);
    HTREEITEM config = c.m_tree.GetChildItem(c.m_tree.GetChildItem(c.m_tree.GetRootItem()));
    for (HTREEITEM i = c.m_tree.GetChildItem(config); i; i = c.m_tree.GetNextSiblingItem(i))
      if (c.m_tree.GetItemText(i) == L"Front") c.m_tree.SelectItem(i);
    // True once the request has reached the daemon, which is then holding back its answer.
    auto asked = [&] {
      for (const auto& f : daemon.Requests())
        if (f.size() >= 8 && f[7] == 7) return true;
      return false;
    };
    // Set up before the click, so that it is in place when the daemon is asked.
    auto probe = camera_test::LookWhileBusy(d, asked, IDCANCEL, L"camera_configuration_busy", seen);
    ASSERT_TRUE(t::PointerClick(&d, IDC_CONFIG_SEND));
    EXPECT_TRUE(t::WaitFor([&] { return !Texts().empty(); }, 10000));
    // Taken before EndDialog, after which it would be false in any case.
    open = t::ActiveModalDialog() == &d && d.IsWindowVisible();
    EXPECT_TRUE(d.IsWindowEnabled());
    // IDOK differs from the IDCANCEL of Exit, so the result of DoModal tells which of the two
    // ended the dialog.
    d.EndDialog(IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  RemoveLinkHooks();
  EXPECT_TRUE(seen.waiting) << "the dialog was not looked at while the daemon answered";
  EXPECT_TRUE(seen.disabled);
  EXPECT_TRUE(open) << "the click on Exit closed the dialog during the send";
  EXPECT_NE(seen.shot, L"");
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Camera has been successfully configured."});
  EXPECT_EQ(camera->Document()["ifm3d"]["Device"]["CANopenNodeID"], "33");
}

}  // namespace
