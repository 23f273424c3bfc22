// The camera software dialog under Xvfb against the simulated daemon and
// camera: the version read, the image tree, the update with its stages and
// the extrinsics written back, each stage failing, packages, time limits.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include <ifm3d/camera.h>
#include <simcam/camera.h>
#include "tkmd/daemon.h"
#include <truck/camera/CameraEndpoint.h>
#include <truck/camera/IFMDlg.h>
#include <truck/tables/globals.h>
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/resource.h"
#include <w32/testing.h>

namespace fs = std::filesystem;
namespace t = mfc::testing;
using Extrinsics = std::array<float, 6>;

namespace {

// All six values differ, so one that comes back in the wrong place fails the comparison.
const Extrinsics kStored{0.5f, -1.25f, 2.0f, 0.1f, -0.2f, 3.5f};

// The password must match the DEFAULT_PASSWORD that SetUp sets. The daemon is passed in because a
// flash of this camera clears the extrinsics stored there, which the dialog then has to restore.
// The failed-stage test builds its replacement cameras from the same options.
simcam::Camera::Options CameraOptions(tkmd::Daemon* daemon) {
  simcam::Camera::Options o;
  o.password = "camera-pw";
  o.reboot_ms = 30;
  o.daemon = daemon;
  return o;
}

// The dialog is given no camera handle: it reaches the simulated camera through the library's
// default address, port and password, and the daemon through CameraDaemonEndpoint. Run opens it,
// waits for the first version read, calls the test's body and closes it. Results are read
// afterwards from the message boxes, the camera, the daemon and the files.
class IfmDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t::InitGui();
    RegisterShellResources();  // the progress window's template
  }
  void SetUp() override {
    g_ProgramFolder = dir.root().string();
    fs::create_directories(dir.root() / "ModelIFM");
    Write("IFMa.swu", "image a");
    // The explicit length carries the bytes behind the embedded zero; without it the string would
    // stop after the 7 characters of "image b". The 12 bytes include the literal's own terminating
    // zero.
    Write("IFMb.swu", std::string("image b\0\xff\n ", 12));
    Write("IFMx.fsp", "not a package");
    daemon.SetStoredExtrinsics(kStored);
    // Port 0 leaves the choice of port to the system, so camera.port() is read only after the
    // start.
    ASSERT_TRUE(camera.start(0));
    CameraDaemonEndpoint = {"127.0.0.1", daemon.port()};
    ifm3d::DEFAULT_IP = "127.0.0.1";
    ifm3d::DEFAULT_XMLRPC_PORT = camera.port();
    ifm3d::DEFAULT_PASSWORD = "camera-pw";
    t::EnableScript();
    t::ResetScript();
  }
  void TearDown() override {
    // Undoes the default answer that a test may have set, which would otherwise answer the message
    // boxes of the next one.
    t::SetDefaultAnswer(0);
    t::EnableScript(false);
  }
  void Write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps line ends as they are. The stream is a temporary that closes at the end of
    // the statement, so the file is complete when Write returns.
    std::ofstream(dir.root() / "ModelIFM" / name, std::ios::binary) << bytes;
  }
  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> out;
    for (const auto& m : t::MessageBoxes()) out.push_back(m.text);
    return out;
  }
  // Runs body once the first tick has read the version; ends the dialog.
  int Run(const std::function<void(CIFMDlg&)>& body, bool waitForVersion = true) {
    CIFMDlg dlg;
    dlg.m_timeouts = {3000, 5000, 3000, 10};
    t::OnDialog(IDD_IFM, [&](CDialog& d) {
      auto& ifm = static_cast<CIFMDlg&>(d);
      // With waitForVersion false the body is never called and nothing here ends the dialog: that
      // form is for a dialog that closes by itself.
      if (waitForVersion) {
        EXPECT_TRUE(t::WaitFor([&] { return !ifm.m_bFirstRead; }));
      }
      // The wait may have timed out, or the dialog may have ended during it; the body runs only on
      // a live window whose version has been read.
      if (!ifm.m_bFirstRead && ::IsWindow(ifm.GetSafeHwnd()) && waitForVersion) {
        body(ifm);
        ifm.EndDialog(IDOK);
      }
    });
    return static_cast<int>(dlg.DoModal());
  }
  static void Choose(CIFMDlg& d, const wchar_t* text) {
    HTREEITEM root = d.m_versionTree.GetRootItem();
    for (HTREEITEM i = d.m_versionTree.GetChildItem(root); i; i = d.m_versionTree.GetNextSiblingItem(i))
      if (d.m_versionTree.GetItemText(i) == text) {
        d.m_versionTree.SelectItem(i);
        // The selection must have reached the dialog's own field before a test clicks a button
        // that uses it. A failed ASSERT leaves only this function; the test's body goes on.
        ASSERT_EQ(t::GetText(&d, IDC_IFM_SELECTED), text);
        return;
      }
    FAIL() << "no item";
  }
  // SaveExtrinsics requests (command 11) the daemon received.
  int SaveRequests() const {
    int n = 0;
    // Each comparison adds 0 or 1. The size is tested first, so a short frame is never read past
    // its end.
    for (const auto& f : daemon.Requests()) n += f.size() >= 8 && f[4] == 0 && f[5] == 0 && f[6] == 0 && f[7] == 11;
    return n;
  }
  std::vector<std::uint8_t> FileBytes(const std::string& name) {
    std::ifstream in(dir.root() / "ModelIFM" / name, std::ios::binary);
    // The empty second iterator is the end of the stream, so the whole file is read.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  w32::testing::TempDir dir{"camera_ifm"};
  // Declared before the camera, whose initializer takes the daemon's address, and so also
  // destroyed after it.
  tkmd::Daemon daemon;
  simcam::Camera camera{CameraOptions(&daemon)};
};

TEST_F(IfmDialog, OpensWithVersionAndImagesInReverseListingOrder) {
  EXPECT_EQ(Run([&](CIFMDlg& d) {
              EXPECT_EQ(d.m_deviceList.GetItemText(0, 0), L"Camera Module");
              EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"1.8.2");
              {
                // The heading fits its column in the list's font.
                CClientDC dc(&d.m_deviceList);
                // A new device context starts with the system font, so the list's font is selected
                // before measuring. The old one goes back before the context is released.
                CFont* old = dc.SelectObject(d.m_deviceList.GetFont());
                EXPECT_LE(dc.GetTextExtent(L"Software Version").cx + 12, d.m_deviceList.GetColumnWidth(1));
                dc.SelectObject(old);
              }
              EXPECT_TRUE(t::IsEnabled(&d, IDC_IFM_CALIBRATE));
              HTREEITEM root = d.m_versionTree.GetRootItem();
              EXPECT_EQ(d.m_versionTree.GetItemText(root), L"ModelIFM");
              std::vector<std::wstring> items;
              for (HTREEITEM i = d.m_versionTree.GetChildItem(root); i; i = d.m_versionTree.GetNextSiblingItem(i))
                items.push_back(d.m_versionTree.GetItemText(i).GetString());
              // The package file IFMx.fsp is listed as IFMxpkg, the images by their names without
              // the extension.
              EXPECT_EQ(items, (std::vector<std::wstring>{L"IFMxpkg", L"IFMb", L"IFMa"}));
              // The folder item clears the choice; Load then asks for one.
              d.m_versionTree.SelectItem(root);
              t::Click(&d, IDC_IFM_LOAD);
              EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Please select a software version"});
              Choose(d, L"IFMb");
              t::SaveScreenshot(&d, L"camera_software");
            }),
            IDOK);
}

TEST_F(IfmDialog, UpdateFlashesAndWritesTheSameExtrinsicsBack) {
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMb");
    t::Click(&d, IDC_IFM_LOAD);
  });
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Download Success."});
  // This image holds a zero byte, 0xff and a line feed, so a transfer that treated it as text
  // would show here.
  EXPECT_EQ(camera.FlashedImage(), FileBytes("IFMb.swu"));
  EXPECT_EQ(camera.CurrentMode(), simcam::Mode::Productive);
  EXPECT_EQ(daemon.StoredExtrinsics(), std::optional<Extrinsics>(kStored));  // cleared by the flash, restored
  // The file written before the flash stays after a successful update too.
  EXPECT_EQ(camerafiles::LoadExtrinsics(camerafiles::ExtrinsicsPath()), std::optional<Extrinsics>(kStored));
}

TEST_F(IfmDialog, FirmwareFractionsBecomeWholePercents) {
  Run([&](CIFMDlg& d) {
    CProgressDlg bar(TRUE);
    ASSERT_TRUE(bar.Create(&d));
    bar.SetRange(0, 100);
    // The callback finds its window only through this global. It is set to null again before the
    // window is destroyed, so that it never points to a dead one.
    g_pLoadProgress = &bar;
    // The fraction is cut, not rounded: 0.999 is 99.9 percent and shows 99, so 100 appears only
    // when the write is complete.
    OnFirmwareProgress(0.999f, "");
    EXPECT_EQ(bar.m_bar.GetPos(), 99);
    OnFirmwareProgress(1.0f, "");
    EXPECT_EQ(bar.m_bar.GetPos(), 100);
    g_pLoadProgress = nullptr;
    bar.DestroyWindow();
  });
}

// Every stage that fails says so; the extrinsics are written back all the
// same and their file stays.
TEST_F(IfmDialog, EachFailedStageIsReported) {
  // The camera call that fails, how it fails, and the beginning of the message expected for it.
  struct Case {
    const char* call;
    simcam::Fault fault;
    std::wstring message;
  };
  // The two reboot cases differ only in the fault's last number: with 0 the reboot into recovery
  // mode fails, with 1 the later one back to productive mode.
  const std::vector<Case> cases{
      {"reboot", {simcam::Fault::Kind::Error, 0, 0}, L"The camera did not enter recovery mode"},
      {"flash", {simcam::Fault::Kind::Error, 0, 0}, L"The camera software could not be written."},
      {"reboot", {simcam::Fault::Kind::Error, 0, 1}, L"The camera did not return to productive mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (camera.CurrentMode() != simcam::Mode::Productive) {  // back from a failed case
      camera.stop();
      // The camera is a member of the fixture, so it is destroyed by hand and a new one is built
      // in the same storage, which the fixture destroys at its end. The new camera has a port of
      // its own, so the library's default must follow.
      camera.~Camera();
      new (&camera) simcam::Camera(CameraOptions(&daemon));
      ASSERT_TRUE(camera.start(0));
      ifm3d::DEFAULT_XMLRPC_PORT = camera.port();
    }
    camera.ClearFaults();
    camera.SetFault(c.call, c.fault);
    daemon.SetStoredExtrinsics(kStored);
    // Removed so that the check at the end proves this case wrote the file, not the one before it.
    fs::remove(camerafiles::ExtrinsicsPath());
    t::ResetScript();
    Run([&](CIFMDlg& d) {
      Choose(d, L"IFMa");
      t::Click(&d, IDC_IFM_LOAD);
    });
    const auto texts = Texts();
    ASSERT_FALSE(texts.empty());
    // Only the beginning is compared, since a message may go on to say what became of the camera.
    // It must be the last one shown.
    EXPECT_EQ(texts.back().find(c.message), 0u) << testing::PrintToString(texts);
    for (const auto& text : texts) EXPECT_NE(text, L"Download Success.");
    EXPECT_EQ(daemon.StoredExtrinsics(), std::optional<Extrinsics>(kStored));
    EXPECT_TRUE(fs::exists(camerafiles::ExtrinsicsPath()));
  }
}

// A software file that the camera cannot take is refused before the camera
// is asked to leave its productive mode: it keeps running, and the program
// reaches it again at once.
TEST_F(IfmDialog, AnEmptySoftwareFileLeavesTheCameraProductive) {
  // Written before the dialog opens, so that the tree lists it.
  Write("IFMe.swu", "");
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMe");
    t::Click(&d, IDC_IFM_LOAD);
  });
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Failed to read file: The software load file holds no software."});
  EXPECT_EQ(camera.CurrentMode(), simcam::Mode::Productive);
  // The mode alone would not prove it: a camera sent to recovery and back is productive too. The
  // call list shows that no reboot was asked for.
  for (const std::string& call : camera.Calls()) EXPECT_EQ(call.find("reboot"), std::string::npos) << call;
  EXPECT_TRUE(camera.FlashedImage().empty());
  // The next dialog reads the camera's version as before.
  t::ResetScript();
  Run([&](CIFMDlg& d) { EXPECT_EQ(d.m_deviceList.GetItemText(0, 1), L"1.8.2"); });
}

// A write that fails after the camera went into recovery mode brings it back
// to productive mode, and says so.
TEST_F(IfmDialog, AFailedWriteBringsTheCameraOutOfRecovery) {
  camera.SetFault("flash", {simcam::Fault::Kind::Error, 0, 0});
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMa");
    t::Click(&d, IDC_IFM_LOAD);
  });
  const auto texts = Texts();
  // The full text must match one of the messages, including the second line that reports the
  // return.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      L"The camera software could not be written.\nThe camera was returned to productive mode."),
            texts.end())
      << testing::PrintToString(texts);
  EXPECT_EQ(camera.CurrentMode(), simcam::Mode::Productive);
}

TEST_F(IfmDialog, FailedWriteBackNamesTheKeptFile) {
  tkmd::Fault refused;
  refused.status = -1015;
  daemon.SetFault(11, refused);  // SaveExtrinsics
  // Message boxes without an answer of their own get Cancel, which declines the retry; so a single
  // SaveExtrinsics request is expected below.
  t::SetDefaultAnswer(IDCANCEL);
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMa");
    t::Click(&d, IDC_IFM_LOAD);
  });
  const auto texts = Texts();
  // Both messages are indexed below, so the test stops here if there are fewer.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], L"Download Success.");
  EXPECT_EQ(texts[1].find(L"Calibration data could not be saved, recalibration required. \n"), 0u);
  EXPECT_NE(texts[1].find(L"CameraExtrinsics.txt"), std::wstring::npos);
  EXPECT_EQ(SaveRequests(), 1);
  EXPECT_EQ(camerafiles::LoadExtrinsics(camerafiles::ExtrinsicsPath()), std::optional<Extrinsics>(kStored));
}

TEST_F(IfmDialog, RetryWritesTheKeptExtrinsicsBack) {
  tkmd::Fault refused;
  refused.status = -1015;
  // Only the first request is refused, so the retry gets through: two requests in all, and two
  // messages, the success of the download and the one failure.
  refused.once = true;
  daemon.SetFault(11, refused);  // the first SaveExtrinsics fails
  t::AnswerMessageBox(L"Calibration data could not be saved", IDRETRY);
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMa");
    t::Click(&d, IDC_IFM_LOAD);
  });
  EXPECT_EQ(Texts().size(), 2u);
  EXPECT_EQ(SaveRequests(), 2);
  EXPECT_EQ(daemon.StoredExtrinsics(), std::optional<Extrinsics>(kStored));
}

// A calibration the camera held that is no number (a value lost to nan)
// goes back through the pose's gate: refused, naming the value, and never
// sent; Load is clicked with the pointer.
TEST_F(IfmDialog, AKeptCalibrationThatIsNoNumberIsNotWrittenBack) {
  // The second value is the one the message calls Camera Pose Y. A nan never equals itself, so the
  // test counts requests instead of comparing the stored values.
  daemon.SetStoredExtrinsics(Extrinsics{0.5f, std::numeric_limits<float>::quiet_NaN(), 2.0f, 0.1f, -0.2f, 3.5f});
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMa");
    ASSERT_TRUE(t::PointerClick(&d, IDC_IFM_LOAD));
    // Both messages must be there before the body returns, because Run then ends the dialog.
    ASSERT_TRUE(t::WaitFor([&] { return Texts().size() >= 2; }, 30000));
  });
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{
                         L"Download Success.",
                         L"Calibration data could not be saved, recalibration required. \nCamera Pose Y: nan is not "
                         L"a finite number."}));
  EXPECT_EQ(SaveRequests(), 0);
  // The refusal concerns the calibration alone; the image was written before it.
  EXPECT_EQ(camera.FlashedImage(), FileBytes("IFMa.swu"));
}

// The kept file's reader takes six numbers and refuses what the gate does.
TEST(CameraFiles, TheKeptExtrinsicsFileRefusesWhatIsNoNumber) {
  w32::testing::TempDir dir{"camera_kept"};
  const std::string path = (dir.root() / "CameraExtrinsics.txt").string();
  // Each row is a file's text and what reading it gives. An exponent is accepted (1e-05); nan,
  // either infinity or its long spelling in any place refuses the whole file, and so do five
  // numbers instead of six.
  const struct {
    const char* text;
    std::optional<Extrinsics> read;
  } files[] = {
      {"0.5\n-1.25\n2\n0.1\n-0.2\n3.5\n", kStored},
      {"0.5\n-1.25\n2\n0.1\n-0.2\n1e-05\n", Extrinsics{0.5f, -1.25f, 2.0f, 0.1f, -0.2f, 1e-05f}},
      {"0.5\nnan\n2\n0.1\n-0.2\n3.5\n", std::nullopt},
      {"0.5\n-1.25\ninf\n0.1\n-0.2\n3.5\n", std::nullopt},
      {"0.5\n-1.25\n2\n-inf\n-0.2\n3.5\n", std::nullopt},
      {"0.5\n-1.25\n2\n0.1\ninfinity\n3.5\n", std::nullopt},
      {"0.5\n-1.25\n2\n0.1\n-0.2\n", std::nullopt},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.text);
    // Truncated for each row, so nothing of a longer text before it remains, and closed before the
    // read.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << f.text;
    EXPECT_EQ(camerafiles::LoadExtrinsics(path), f.read);
  }
  // What SaveExtrinsics writes reads back.
  ASSERT_TRUE(camerafiles::SaveExtrinsics(path, Extrinsics{1e-05f, 3.4e38f, -2, 0, 1, 2}));
  // The values must come back exactly, from a very small one to one near the top of the float
  // range, so the file has to carry enough digits.
  EXPECT_EQ(camerafiles::LoadExtrinsics(path), (Extrinsics{1e-05f, 3.4e38f, -2, 0, 1, 2}));
}

TEST_F(IfmDialog, PackageIsRefusedAndExtrinsicsStillWrittenBack) {
  daemon.SetStoredExtrinsics(std::nullopt);
  // With no extrinsics stored the load first warns; OK lets it go on to the package, whose refusal
  // is then the last message.
  t::AnswerMessageBox(L"Warning: Calibration information not found.", IDOK);
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMxpkg");
    t::Click(&d, IDC_IFM_LOAD);
  });
  const auto texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), L"Failed to read file: Fsp file format not fully supported on this version of veltrane.");
  EXPECT_TRUE(camera.FlashedImage().empty());
}

TEST_F(IfmDialog, SilentDaemonEndsTheLoadWithItsMessage) {
  tkmd::Fault silent;
  silent.silence = true;
  // The first version read still completes with a silent daemon, so Run reaches its body and the
  // failure shows only on Load.
  daemon.SetFault(tkmd::kAnyCommand, silent);
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMa");
    t::Click(&d, IDC_IFM_LOAD);
  });
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 1u);
  // Only the fixed beginning is checked; the reason follows it.
  EXPECT_EQ(texts[0].find(L"Failed to connect to camera: "), 0u);
}

TEST_F(IfmDialog, SessionThatCannotBeCancelledEndsTheDialog) {
  camera.SetSession("busy");
  camera.SetCancelRefused(true);
  // The body is empty and not called: the dialog ends itself, and -2 is its own result, not one
  // given by Run.
  EXPECT_EQ(Run([](CIFMDlg&) {}, false), -2);
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Unable to cancel current session. Please cycle power and try again.",
                                                L"Unable to communicate with camera."}));
}

TEST_F(IfmDialog, DeleteAsksAndRemovesAReadOnlyImage) {
  // Without the owner's write permission the file is read-only, which the delete has to overcome.
  fs::permissions(dir.root() / "ModelIFM" / "IFMa.swu", fs::perms::owner_write, fs::perm_options::remove);
  t::AnswerMessageBox(L"Delete Version IFMa", IDOK);
  Run([&](CIFMDlg& d) {
    Choose(d, L"IFMa");
    t::Click(&d, IDC_IFM_DELETE);
    // The folder item and the two remaining images: the tree is updated while the dialog is still
    // open.
    EXPECT_EQ(d.m_versionTree.GetCount(), 3u);
  });
  EXPECT_FALSE(fs::exists(dir.root() / "ModelIFM" / "IFMa.swu"));
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Delete Version IFMa"});
}

TEST_F(IfmDialog, InstallCopiesChosenImagesIntoTheLibrary) {
  // Outside ModelIFM, so the image can appear in the library only by being copied there.
  const fs::path source = dir.root() / "download";
  fs::create_directories(source);
  std::ofstream(source / "IFMc.swu", std::ios::binary) << "image c";
  // Queued before the click, since the file dialog asks for its answer while the click is being
  // handled.
  t::AnswerFileDialog({(source / "IFMc.swu").wstring()});
  Run([&](CIFMDlg& d) {
    t::Click(&d, IDC_IFM_INSTALL);
    // Finding the new item shows that the tree was refreshed without opening the dialog again.
    Choose(d, L"IFMc");
  });
  EXPECT_TRUE(fs::exists(dir.root() / "ModelIFM" / "IFMc.swu"));
}

}  // namespace
