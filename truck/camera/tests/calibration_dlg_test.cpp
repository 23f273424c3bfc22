// The extrinsic calibration dialog under Xvfb against the simulated daemon.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "tkmd/daemon.h"
#include <truck/camera/CameraEndpoint.h>
#include <truck/camera/IFMCalibrationDlg.h>
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"
#include <w32/testing.h>

#include "busy_probe.h"

namespace fs = std::filesystem;
namespace t = mfc::testing;
using namespace std::chrono_literals;

namespace {

// Builds the value by shifts, so the host's byte order does not matter: 3F 00 00 00 becomes
// 0x3F000000, which is 0.5. The copy with memcpy avoids reading an integer through a float
// pointer.
float BigEndianFloat(const std::uint8_t* p) {
  const std::uint32_t u = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Every test gets its own program folder, with one schema and one model file, and its own daemon,
// so requests and stored extrinsics never carry over from one test to the next.
class CalibrationDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    t::InitGui();
    RegisterShellResources();
  }
  void SetUp() override {
    g_ProgramFolder = dir.root().string();
    // TRUCKCAMERA_DATA has to name the folder that holds the fixture files.
    const fs::path data = std::getenv("TRUCKCAMERA_DATA");
    fs::create_directories(dir.root() / "ModelIFM");
    for (const char* n : {"IFMtest.xsd", "IFMposes.xml"}) fs::copy_file(data / n, dir.root() / "ModelIFM" / n);
    CameraDaemonEndpoint = {"127.0.0.1", daemon.port()};
    t::EnableScript();
    t::ResetScript();
  }
  void TearDown() override { t::EnableScript(false); }
  std::vector<std::wstring> Texts() const {
    std::vector<std::wstring> out;
    for (const auto& m : t::MessageBoxes()) out.push_back(m.text);
    return out;
  }
  // The body runs while DoModal is active. A failed ASSERT inside it returns from the body alone,
  // so EndDialog still follows and the modal loop ends.
  void Run(const std::function<void(CIFMCalibrationDlg&)>& body) {
    CIFMCalibrationDlg dlg;
    t::OnDialog(IDD_IFM_CALIBRATION, [&](CDialog& d) {
      body(static_cast<CIFMCalibrationDlg&>(d));
      d.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
  }
  // Goes from the first file to its first model and that model's first pose, then index siblings
  // on; poses of other files are out of its reach.
  static HTREEITEM Pose(CIFMCalibrationDlg& d, int index) {
    HTREEITEM i = d.m_tree.GetChildItem(d.m_tree.GetChildItem(d.m_tree.GetRootItem()));
    while (index-- > 0) i = d.m_tree.GetNextSiblingItem(i);
    return i;
  }
  // The seven floats of every ComputeAndSaveExtrinsics request received.
  std::vector<std::vector<float>> Calibrations() const {
    std::vector<std::vector<float>> out;
    // A request counts when it has at least 40 bytes, 12 before the floats and 7 * 4 = 28 for
    // them, and byte 7 is 12. The size is tested first, so shorter requests are never read at byte
    // 7.
    for (const auto& f : daemon.Requests())
      if (f.size() >= 12 + 28 && f[7] == 12) {
        std::vector<float> v;
        for (int i = 0; i < 7; ++i) v.push_back(BigEndianFloat(f.data() + 12 + 4 * i));
        out.push_back(v);
      }
    return out;
  }

  w32::testing::TempDir dir{"camera_calibration"};
  tkmd::Daemon daemon;
};

TEST_F(CalibrationDialog, SendsThePoseInOrderAndShowsTheResult) {
  Run([&](CIFMCalibrationDlg& d) {
    t::Click(&d, IDC_CAL_LOAD);  // nothing selected
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Please select a Camera Pose"});
    d.m_tree.SelectItem(Pose(d, 0));
    EXPECT_EQ(t::GetText(&d, IDC_CAL_SELECTED), L"Low");
    t::Click(&d, IDC_CAL_LOAD);
    // With the box checked, the second load has to report the returned values as well as success.
    d.CheckDlgButton(IDC_CAL_DISPLAY, BST_CHECKED);
    t::Click(&d, IDC_CAL_LOAD);
    t::SaveScreenshot(&d, L"camera_calibration");
  });
  // Three clicks but two requests: the one without a selection sent nothing. Depth comes first,
  // then X, Y, Z, Roll, Pitch and Yaw.
  EXPECT_EQ(Calibrations(), (std::vector<std::vector<float>>{{0.5f, 1.25f, -0.5f, 2.0f, 0.1f, -3.5f, 90.0f},
                                                             {0.5f, 1.25f, -0.5f, 2.0f, 0.1f, -3.5f, 90.0f}}));
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], L"Calibration sucsessful");
  // The expected Z of 2.5 is not the 2.0 that was sent; it equals that Z plus the Depth of 0.5.
  EXPECT_EQ(texts[2],
            L"Calibration sucsessful\nX: 1.250000\nY: -0.500000\nZ: 2.500000\nRoll: 0.100000\n"
            L"Pitch: -3.500000\nYaw: 90.000000\nError Code: 0");
}

TEST_F(CalibrationDialog, IncompletePoseOrANonPoseItemSendsNothing) {
  Run([&](CIFMCalibrationDlg& d) {
    d.m_tree.SelectItem(Pose(d, 1));  // "Short": X only
    t::Click(&d, IDC_CAL_LOAD);
    // The model item keeps the box's text but names no pose.
    d.m_tree.SelectItem(d.m_tree.GetChildItem(d.m_tree.GetRootItem()));
    EXPECT_EQ(t::GetText(&d, IDC_CAL_SELECTED), L"Short");
    t::Click(&d, IDC_CAL_LOAD);
  });
  EXPECT_TRUE(Calibrations().empty());
  ASSERT_EQ(Texts().size(), 2u);
  // Position 0 means the text starts with this sentence; what follows it is left open.
  for (const auto& text : Texts()) EXPECT_EQ(text.find(L"The selected item is no complete Camera Pose"), 0u);
}

// A schema may let a pose value be "NaN" or "INF" (or a number no
// single-precision value holds); such a pose is refused, naming its field,
// and the camera never receives it.
TEST_F(CalibrationDialog, APoseValueThatIsNoFiniteNumberIsRefusedAndNeverSent) {
  const fs::path folder = dir.root() / "ModelIFM";
  std::ifstream xsdIn(folder / "IFMtest.xsd");
  std::string xsd((std::istreambuf_iterator<char>(xsdIn)), std::istreambuf_iterator<char>());
  // xs:decimal admits neither NaN, INF nor an exponent, so validation would reject the file before
  // the pose check under test. Each pass removes one occurrence, which ends the loop.
  for (std::size_t at; (at = xsd.find("xs:decimal")) != std::string::npos;) xsd.replace(at, 10, "xs:double");
  // The temporary stream closes at the end of the statement, so the schema is complete on disk
  // before a dialog reads it.
  std::ofstream(folder / "IFMdouble.xsd") << xsd;
  const char* const fields[] = {"Depth", "X", "Y", "Z", "Roll", "Pitch", "Yaw"};
  // Writes a model file of one pose "Bad": 1.5 everywhere, `text` in `field`.
  const auto writePose = [&](const std::string& field, const char* text) {
    // With the fixture's poses gone, the bad file is the only one in the tree, and Pose(d, 0) has
    // to find its pose.
    fs::remove_all(folder / "IFMposes.xml");
    std::ofstream xml(folder / "IFMbad.xml");
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<CameraModels xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xsi:noNamespaceSchemaLocation=\"IFMdouble.xsd\">\n  <Model>R20</Model>\n  <Truck>mast</Truck>\n"
           "  <CameraPose name=\"Bad\"/>\n";
    // The fields are written as siblings after the CameraPose, not inside it.
    for (const char* f : fields) xml << "  <" << f << ">" << (field == f ? text : "1.5") << "</" << f << ">\n";
    xml << "</CameraModels>\n";
  };
  const auto sendPose = [&] {
    // Drops the texts of the previous round, so each round can expect exactly one.
    t::ResetScript();
    Run([&](CIFMCalibrationDlg& d) {
      // Shows that the schema accepted the file; otherwise a missing pose could pass for a refused
      // one.
      ASSERT_NE(Pose(d, 0), nullptr);
      d.m_tree.SelectItem(Pose(d, 0));
      t::Click(&d, IDC_CAL_LOAD);
    });
    return Texts();
  };
  // Every value of the pose, each with what it cannot take: no number, or
  // twice the largest single-precision value either way.
  for (const char* field : fields)
    for (const char* text : {"NaN", "INF", "-INF", "1e39", "680564693277057719623408366969033850880",
                             "-680564693277057719623408366969033850880"}) {
      writePose(field, text);
      const auto texts = sendPose();
      ASSERT_EQ(texts.size(), 1u) << field << " " << text;
      // rfind with position 0 tests only the start of the text, which has to name the field that
      // was spoiled.
      EXPECT_EQ(texts[0].rfind(L"Camera Pose " + std::wstring(field, field + std::strlen(field)) + L": ", 0), 0u)
          << field << " " << text;
    }
  EXPECT_TRUE(Calibrations().empty());
  writePose("Depth", "NaN");
  EXPECT_EQ(sendPose(), std::vector<std::wstring>{L"Camera Pose Depth: \"NaN\" is not a number."});
  writePose("Yaw", "680564693277057719623408366969033850880");
  EXPECT_EQ(sendPose(), std::vector<std::wstring>{L"Camera Pose Yaw: 680564693277057719623408366969033850880 is "
                                                  L"not within -340282346638528859811704183484516925440 to "
                                                  L"340282346638528859811704183484516925440."});
  EXPECT_TRUE(Calibrations().empty());
  // The same file with finite values is sent: the schema took every file.
  writePose("Depth", "2.5");
  sendPose();
  // The daemon keeps requests for the whole test, so a single entry also proves that none of the
  // refused poses before it was sent.
  EXPECT_EQ(Calibrations(), (std::vector<std::vector<float>>{{2.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f}}));
  // What the reader gives the request is checked once more before sending.
  EXPECT_EQ(PoseRefusal({0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0}),
            "Camera Pose Z: nan is not a finite number.");
  // An empty text means that the pose is not refused.
  EXPECT_EQ(PoseRefusal({0.5f, 1.25f, -0.5f, 2, 0.1f, -3.5f, 90}), "");
}

TEST_F(CalibrationDialog, DaemonErrorCodeUnreachableDaemonAndClear) {
  tkmd::Fault refused;
  refused.status = -1015;
  daemon.SetFault(12, refused);
  // Gives the clear something to remove, so the check at the end of the test can tell that it
  // worked.
  daemon.SetStoredExtrinsics(std::array<float, 6>{1, 2, 3, 4, 5, 6});
  Run([&](CIFMCalibrationDlg& d) {
    d.m_tree.SelectItem(Pose(d, 0));
    t::Click(&d, IDC_CAL_LOAD);
    t::Click(&d, IDC_CAL_CLEAR);
    // The first load and clear meet a running daemon that refuses only request 12; the same two
    // clicks are then repeated with no daemon to answer.
    daemon.stop();
    t::Click(&d, IDC_CAL_LOAD);
    t::Click(&d, IDC_CAL_CLEAR);
  });
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], L"An error has occured while calibrating.\nError Code: -1015");
  EXPECT_EQ(texts[1], L"Calibration cleared");
  EXPECT_EQ(texts[2].find(L"Extrinsics could not be saved.\n"), 0u);
  EXPECT_EQ(texts[3].find(L"Extrinsics could not be cleared.\n"), 0u);
  EXPECT_FALSE(daemon.StoredExtrinsics().has_value());
}

// While the daemon computes (its answer held back), the dialog is painted
// and shows it is busy: disabled, with the progress window's status over it;
// a real click on another of its buttons meanwhile starts nothing.
TEST_F(CalibrationDialog, ShowsItIsBusyWhileTheDaemonAnswers) {
  InstallLinkHooks();  // the program's busy work, as the shell installs it
  tkmd::Fault slow;
  // The probe looks three ticks of 100 ms after its click, so about 300 ms in, and 1500 ms leaves
  // ample room before the answer arrives.
  slow.delay = 1500ms;
  daemon.SetFault(12, slow);
  camera_test::BusyLook seen;
  Run([&](CIFMCalibrationDlg& d) {
    d.m_tree.SelectItem(Pose(d, 0));
    // Set up before the load is clicked, because its timer has to run during the wait. It acts
    // once the daemon has recorded the request, which happens before the delayed answer.
    auto probe = camera_test::LookWhileBusy(
        d, [&] { return !Calibrations().empty(); }, IDC_CAL_CLEAR, L"camera_calibration_busy", seen);
    ASSERT_TRUE(t::PointerClick(&d, IDC_CAL_LOAD));
    EXPECT_TRUE(t::WaitFor([&] { return !Texts().empty(); }, 10000));
    // The dialog has to take input again once the result is shown.
    EXPECT_TRUE(d.IsWindowEnabled());
  });
  RemoveLinkHooks();
  EXPECT_TRUE(seen.waiting) << "the dialog was not looked at while the daemon computed";
  EXPECT_TRUE(seen.disabled);
  EXPECT_NE(seen.shot, L"");
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Calibration sucsessful"});
  // Byte 7 is 13 in a clear request, so finding one would mean that the click made during the wait
  // got through.
  for (const auto& f : daemon.Requests()) EXPECT_FALSE(f.size() >= 8 && f[7] == 13) << "the clear was started";
  EXPECT_TRUE(daemon.StoredExtrinsics().has_value());
}

TEST_F(CalibrationDialog, InstallAndDeleteModelFiles) {
  const fs::path source = dir.root() / "download";
  fs::create_directories(source);
  fs::copy_file(fs::path(std::getenv("TRUCKCAMERA_DATA")) / "IFMcomment.xml", source / "IFMcomment.xml");
  // The answer is set in advance because the file dialog opens within the install click.
  t::AnswerFileDialog({(source / "IFMcomment.xml").wstring()});
  Run([&](CIFMCalibrationDlg& d) {
    t::Click(&d, IDC_CAL_INSTALL);
    HTREEITEM first = d.m_tree.GetRootItem();
    HTREEITEM second = d.m_tree.GetNextSiblingItem(first);
    ASSERT_NE(second, nullptr);
    std::vector<std::wstring> labels{d.m_tree.GetItemText(first).GetString(), d.m_tree.GetItemText(second).GetString()};
    // Sorted because the tree follows the order of the folder listing, which this test does not
    // rely on.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::wstring>{L"IFMcomment", L"IFMposes"}));
    HTREEITEM poses = d.m_tree.GetItemText(first) == L"IFMposes" ? first : second;
    // Selects a pose two levels below the file, so the deletion has to climb from it to the right
    // file and leave the other one alone.
    d.m_tree.SelectItem(d.m_tree.GetChildItem(d.m_tree.GetChildItem(poses)));
    t::Click(&d, IDC_CAL_DELETE);
  });
  EXPECT_TRUE(fs::exists(dir.root() / "ModelIFM" / "IFMcomment.xml"));
  EXPECT_FALSE(fs::exists(dir.root() / "ModelIFM" / "IFMposes.xml"));
}

}  // namespace
