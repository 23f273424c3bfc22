// The launchers start the display program with their module's arguments,
// split on blanks, in the program's folder, and wait for it to end.
#include <gtest/gtest.h>
#include <mfc_testing.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <w32/testing.h>

#include "truck/CanChannel.h"
#include "truck/LinkGlobals.h"
#include "truck/modules/Launchers.h"
#include "truck/modules/ModuleLoaderDlg.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

namespace {
const bool g_ready = (w32::testing::processLocations("truckmodules-test"), true);
}  // namespace

COrefieldApp theApp;

namespace {

using namespace mfc::testing;

// A display program that writes its working folder and arguments, one a
// line, only after a pause: the log exists once the program has ended.
const char kFakeDisplay[] =
    "#!/bin/sh\n"
    "{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > \"$FAKE_DISPLAY_LOG.part\"\n"
    "sleep 0.3\n"
    "mv \"$FAKE_DISPLAY_LOG.part\" \"$FAKE_DISPLAY_LOG\"\n"
    "exit 3\n";

void SetPathSetting(const std::string& path) {
  HKEY key;
  ASSERT_EQ(
      RegCreateKeyExA(HKEY_CURRENT_USER, g_RegistryKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  RegSetValueExA(key, "CanDisplayProgramPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 DWORD(path.size() + 1));
  RegCloseKey(key);
}

class Launchers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    program = new w32::testing::TempDir;
    const std::string root = program->root().string();
    std::filesystem::create_directories(root + "/display");
    display = root + "/display/candisplay";
    {
      std::ofstream out(display);
      out << kFakeDisplay;
    }
    chmod(display.c_str(), 0755);
    log = root + "/display.log";
    displayLog = new w32::testing::ScopedEnv("FAKE_DISPLAY_LOG", log);
    EnableScript();
    ResetScript();
    theApp.m_modulePath = std::wstring(ToCString(root + "/Veltrane").GetString());
    ASSERT_TRUE(theApp.InitInstance());
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    delete displayLog;
    delete program;
  }
  void SetUp() override {
    ResetScript();
    std::filesystem::remove(log);
    SetPathSetting(display);
  }
  // The recorded lines: working folder, then the arguments.
  static std::string Recorded() { return w32::testing::readFile(log); }

  static inline w32::testing::TempDir* program = nullptr;
  static inline std::string display, log;
  static inline w32::testing::ScopedEnv* displayLog = nullptr;
};

TEST_F(Launchers, EachStartsTheProgramWithItsWordsAndWaitsForIt) {
  const std::string folder = ProgramFolderOf(display) + "\n";
  struct Case {
    void (*launch)();
    const char* words;
  } cases[] = {
      {[] { CAdvance().LaunchDisplayProgram(); }, "--n\nAdvance\n--c\n1\n--b\n125000\n--r\n10\n"},
      {[] { CPelvane3().LaunchDisplayProgram(); }, "--n\nPELVANE\n3.0\n-\nStandalone\n--c\n1\n--b\n125000\n--r\n66\n"},
      {[] { Tollmark().LaunchDisplayProgram(); }, "--n\nQUELLAN\nZuvedEvovuzi\n--c\n1\n--b\n125000\n--r\n15\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(log);
    c.launch();
    // Returned only after the program ended (its log appears at its end).
    EXPECT_TRUE(std::filesystem::exists(log)) << c.words;
    EXPECT_EQ(Recorded(), folder + c.words);
  }
  // A program's own exit code is no failure.
  EXPECT_TRUE(MessageBoxes().empty());
}

// The UPM command addresses module 1 over the adapter link; without a
// chosen port the dialog ends at once.
TEST_F(Launchers, TheUpmCommandRunsItsDialogForModuleOne) {
  g_commType = 0;
  g_usbTarget = 0;
  g_commPortName.clear();
  SendCommand(g_MainFrame, ID_UPM);
  EXPECT_EQ(g_commType, 4);
  EXPECT_EQ(g_usbTarget, 1);
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(Launchers, TheMenuCommandsRunTheirLaunchers) {
  ASSERT_NE(g_MainFrame, nullptr);
  SaveScreenshot(g_MainFrame, L"launcher_main_frame");
  SendCommand(g_MainFrame, ID_ADVANCE_CONFIG);
  EXPECT_NE(Recorded().find("Advance\n"), std::string::npos);
  std::filesystem::remove(log);
  SendCommand(g_MainFrame, ID_QUELLAN);
  EXPECT_NE(Recorded().find("ZuvedEvovuzi\n"), std::string::npos);
  EXPECT_TRUE(MessageBoxes().empty());
}

// The module loaders' commands run their dialogs; without an interface the
// channel cannot be opened and Cancel ends each.
TEST_F(Launchers, TheLoaderCommandsRunTheirDialogs) {
  struct Case {
    UINT command;
    int mode;
  } cases[] = {{ID_BATTERY_WAKE_MODULE, 9}, {ID_RTLS, 8}, {ID_SCC, 6}, {ID_LITHIUM_BATTERY, 4}, {ID_PELVANE_3, 10}};
  for (const auto& c : cases) {
    ResetScript();
    AnswerMessageBox(L"Try again?", IDCANCEL);
    g_canMode = 0;
    SendCommand(g_MainFrame, c.command);
    EXPECT_EQ(g_canMode, c.mode) << c.command;  // the opening tried
    ASSERT_FALSE(MessageBoxes().empty());
    EXPECT_EQ(MessageBoxes().back().text, L"Try again?");
  }
}

// The library commands run their dialogs: each takes its link (the USB
// adapter, the serial port for the translator board); without a chosen port
// it ends at once.
TEST_F(Launchers, TheLibraryCommandsRunTheirDialogs) {
  const std::pair<UINT, int> cases[] = {
      {ID_ADVANCE_LOAD, 3}, {ID_VELMORA_QUAYBOX, 3}, {ID_QUAYBOX, 3}, {ID_VDPT_SOFTWARE, 2}};
  for (const auto& [command, commType] : cases) {
    ResetScript();
    g_commType = 0;
    g_commPortName.clear();
    SendCommand(g_MainFrame, command);
    EXPECT_EQ(g_commType, commType) << command;
  }
}

TEST_F(Launchers, AMissingProgramOrFolderShowsTheSystemCode) {
  const std::string root = program->root().string();
  struct Case {
    std::string path;
    const wchar_t* text;
  } cases[] = {
      {root + "/display/absent", L"CreateProcess failed: 2"},
      {root + "/nofolder/candisplay", L"CreateProcess failed: 267"},
  };
  for (const auto& c : cases) {
    ResetScript();
    SetPathSetting(c.path);
    SendCommand(g_MainFrame, ID_ADVANCE_CONFIG);
    ASSERT_EQ(MessageBoxes().size(), 1u) << c.path;
    EXPECT_EQ(MessageBoxes()[0].text, c.text);
  }
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(Launchers, WithoutTheSettingTheProgramBesideTheServiceProgramIsUsed) {
  HKEY key;
  RegOpenKeyExA(HKEY_CURRENT_USER, g_RegistryKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  RegDeleteValueA(key, "CanDisplayProgramPath");
  RegCloseKey(key);
  EXPECT_EQ(CanDisplayProgramPath(), program->root().string() + "/CanDisplay/CanDisplay.exe");
  Tollmark().LaunchDisplayProgram();
  ASSERT_EQ(MessageBoxes().size(), 1u);
  EXPECT_EQ(MessageBoxes()[0].text, L"CreateProcess failed: 267");  // its folder is missing too
}

}  // namespace
