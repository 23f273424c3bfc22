// The software load of docs/trying-veltrane.md, as a technician tries it:
// the trial load file that `truck load-file` writes, in the library folder
// Model1038/ beside the program; the `truck` program's vehicle manager on a
// serial line (COM1) with the power cut at 30 % of the load; the truck
// stopped and started again in its folder (it keeps its flash), found in its
// boot loader, and a second load that completes. The menus are chosen with
// the keyboard, the buttons clicked with the pointer.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <trucksim/trial_load.h>
#include <trucksim/vm.h>
#include <windows.h>

#include "shell_env.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/shell/TruckDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

extern COrefieldApp theApp;

using namespace mfc::testing;

namespace {

using shelltest::RunCommand;

// The questions a load asks before it starts: the offer to upload the
// truck's present software (the library holds no file of its version; the
// trial answers No), and "Continue with loading truck software version ...".
bool LoadQuestion(const std::wstring& text) {
  return text.rfind(L"A load file for the version of software currently on the truck was not found.", 0) == 0 ||
         text.rfind(L"Continue with loading truck software version ", 0) == 0;
}

// The script of the boxes, the load's questions answered.
void Script() {
  shelltest::Script();
  for (int load = 0; load < 4; ++load)
    AnswerMessageBox(L"A load file for the version of software currently on the truck was not found.", IDNO);
}

// The program's messages, less the load's questions.
std::vector<std::wstring> Texts() {
  std::vector<std::wstring> said;
  for (const std::wstring& text : shelltest::Texts())
    if (!LoadQuestion(text)) said.push_back(text);
  return said;
}

using shelltest::Narrow;

class TrialLoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program = new w32::testing::TempDir("truckshell-trialload");
    root = program->root().string();
    truckDir = root + "/truck";
    std::filesystem::create_directories(truckDir);
    std::filesystem::create_directories(root + "/Model1038");
    const auto made =
        RunCommand(std::string(TRUCK_PROGRAM) + " load-file " + root + "/Model1038/" + trucksim::kTrialLoadName);
    ASSERT_EQ(made.first, 0) << made.second;
    shelltest::UseCom1();
    ASSERT_TRUE(shelltest::StartProgram(root));
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    RunCommand(std::string(TRUCK_PROGRAM) + " stop --dir " + truckDir);
    delete program;
  }

  // truck start, and the serial line it prints linked as COM1.
  static void StartTruck(const std::string& faults) {
    ASSERT_TRUE(shelltest::StartTruckOnCom1(TRUCK_PROGRAM, truckDir, faults));
  }
  static void StopTruck() {
    const auto [status, out] = RunCommand(std::string(TRUCK_PROGRAM) + " stop --dir " + truckDir);
    ASSERT_EQ(status, 0) << out;
  }
  // The vehicle manager's memory as the stopped truck kept it.
  static trucksim::VmModel KeptMemory() {
    trucksim::VmModel vm;
    std::ifstream in(truckDir + "/truck-vm.memory", std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(vm.restoreMemory(image)) << "no memory kept in the truck's folder";
    return vm;
  }

  static void Type(std::vector<std::pair<UINT, bool>> keys) {
    CRect view;
    ASSERT_TRUE(WaitFor([&] {
      g_MainFrame->m_wndView.GetWindowRect(view);
      return view.Width() > 0 && view.Height() > 0;
    }));
    PointerClick(view.CenterPoint().x, view.CenterPoint().y);  // the frame takes the keyboard
    for (const auto& [vk, alt] : keys) KeyStroke(vk, false, false, alt);
  }

  // In the open truck setup "Durezev Adudaze Software", in its library the
  // trial version under Model1038, and "Load VM With Selected Software
  // Version". then runs in the truck setup that the load's end leaves open,
  // if any (the dialog shown again).
  static void LoadFrom(CDialog& setup, std::wstring* listed, std::function<void(CDialog&)> then) {
    OnDialog(IDD_FLASH, [listed, then](CDialog& flash) {
      auto* tree = static_cast<CTreeCtrl*>(FindControl(&flash, IDC_FLASH_TREE));
      ASSERT_NE(tree, nullptr);
      // The library's folder is chosen and open; Down takes its version.
      ASSERT_TRUE(PointerClick(&flash, IDC_FLASH_TREE));
      WaitFor([&] { return tree->GetSelectedItem() != nullptr; }, 3000);
      tree->EnsureVisible(tree->GetSelectedItem());
      KeyStroke(VK_HOME);
      KeyStroke(VK_DOWN);
      WaitFor([&] { return tree->GetParentItem(tree->GetSelectedItem()) != nullptr; }, 3000);
      *listed = std::wstring(tree->GetItemText(tree->GetSelectedItem()).GetString());
      SaveScreenshot(&flash, L"trialload_library");
      if (then) OnDialog(IDD_TRUCK_SETUP, then);
      PointerClick(&flash, IDC_FLASH_LOAD);
    });
    PointerClick(&setup, IDC_TS_SOFTWARE);
  }

  // Connect To Truck > All Other Trucks, then the load of LoadFrom; first, if
  // given, runs in the open setup before its software button is pressed.
  void Load(std::wstring* listed, std::function<void(CDialog&)> then, std::function<void()> first = nullptr) {
    OnDialog(IDD_TRUCK_SETUP, [listed, then, first](CDialog& setup) {
      SaveScreenshot(&setup, L"trialload_setup_" + std::to_wstring(shots++));
      if (first) first();
      LoadFrom(setup, listed, then);
    });
    Type({{'T', true},
          {VK_DOWN, false},
          {VK_DOWN, false},
          {VK_DOWN, false},
          {VK_DOWN, false},
          {VK_DOWN, false},
          {VK_RETURN, false}});
  }

  static inline w32::testing::TempDir* program = nullptr;
  static inline std::string root, truckDir;
  static inline int shots = 0;
};

TEST_F(TrialLoad, APowerCutDuringALoadAndTheSecondLoadThatRecovers) {
  // The first load: the power goes off at 30 %.
  ASSERT_NO_FATAL_FAILURE(StartTruck("--fault power-off-at=30%"));
  Script();
  AnswerMessageBox(L"Unable to connect", IDCANCEL);
  std::wstring listed;
  // A truck setup left open after the cut load is left with EXIT.
  shelltest::Answering closer;
  ASSERT_TRUE(closer.Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), g_MainFrame, 0x7A7D));
  closer.Every(200, [&] {
    auto* setup = dynamic_cast<CTruckDlg*>(ActiveModalDialog());
    if (!setup || Texts().empty() || listed.empty()) return false;
    SaveScreenshot(setup, L"trialload_after_the_cut");
    PointerClick(setup, IDC_TS_EXIT);
    return true;
  });
  Load(&listed, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !listed.empty() && ActiveModalDialog() == nullptr && !Texts().empty(); }, 120000))
      << "the load did not end";
  EXPECT_EQ(listed, L"VM 09.6");
  closer.KillTimer(1);
  closer.DestroyWindow();
  const std::vector<std::wstring> cut = Texts();
  std::string said;
  for (const auto& text : cut) said += Narrow(text) + " | ";
  SCOPED_TRACE("messages of the cut load: " + said);
  ASSERT_NO_FATAL_FAILURE(StopTruck());
  {
    trucksim::VmModel kept = KeptMemory();
    EXPECT_TRUE(kept.inBootLoader()) << "the cut load left the application";
    std::size_t programmed = 0;
    while (programmed < trucksim::kTrialLoadBytes &&
           kept.peek(std::uint16_t(0x8000 + programmed), trucksim::kTrialLoadPage) ==
               trucksim::TrialLoadByte(programmed))
      ++programmed;
    EXPECT_GT(programmed, 0u);
    EXPECT_LT(programmed, trucksim::kTrialLoadBytes) << "the load ran past the power cut";
  }

  // The power back: the truck found in its boot loader, and a second load
  // that completes; the truck setup opens again afterwards.
  ASSERT_NO_FATAL_FAILURE(StartTruck(""));
  Script();
  AnswerMessageBox(L"Unable to connect", IDCANCEL);
  bool reopened = false;
  std::wstring serial;
  listed.clear();
  Load(&listed, [&](CDialog& again) {
    reopened = true;
    serial = GetText(&again, IDC_TS_SERIAL);
    SaveScreenshot(&again, L"trialload_after_the_second_load");
    PointerClick(&again, IDC_TS_EXIT);
  });
  ASSERT_TRUE(WaitFor([&] { return reopened && ActiveModalDialog() == nullptr; }, 120000))
      << "no truck setup after the second load";
  EXPECT_EQ(listed, L"VM 09.6");
  EXPECT_EQ(serial, L"12345");
  for (const auto& text : Texts()) ADD_FAILURE() << "message: " << Narrow(text);
  ASSERT_NO_FATAL_FAILURE(StopTruck());
  // The whole file is in the flash (the connect that follows a load leaves
  // the controller in its boot loader, as every connect does).
  trucksim::VmModel kept = KeptMemory();
  for (std::size_t i = 0; i < trucksim::kTrialLoadBytes; ++i)
    ASSERT_EQ(kept.peek(std::uint16_t(0x8000 + i), trucksim::kTrialLoadPage), trucksim::TrialLoadByte(i)) << i;
}

// A text as the trial page quotes it: line ends and runs of blanks as one
// blank.
std::string Flat(const std::string& text) {
  std::string out;
  for (char c : text) {
    const char b = c == '\n' || c == '\r' ? ' ' : c;
    if (b == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += b;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The way back after a power cut as docs/trying-veltrane.md tells it: the
// load ends with "Connection lost", the program asks to retry the connect,
// the truck is powered on again while that question is open, and OK reaches
// it: the truck setup opens on the truck, and a second load from there
// completes. The page quotes the program's own messages.
TEST_F(TrialLoad, TheTrialPagesWayBackAfterAPowerCut) {
  ASSERT_NO_FATAL_FAILURE(StartTruck("--fault power-off-at=30%"));
  Script();
  bool poweredOn = false;
  AnswerMessageBoxWhen(L"Unable to connect", IDOK, [&] {
    if (!poweredOn) {
      poweredOn = true;
      StopTruck();
      StartTruck("");
    }
    return true;
  });
  std::wstring listed, second, serialAfterOk, serialAfterLoad;
  bool done = false;
  Load(&listed, [&](CDialog& reopened) {
    serialAfterOk = GetText(&reopened, IDC_TS_SERIAL);
    SaveScreenshot(&reopened, L"trialload_setup_after_ok");
    LoadFrom(reopened, &second, [&](CDialog& last) {
      serialAfterLoad = GetText(&last, IDC_TS_SERIAL);
      SaveScreenshot(&last, L"trialload_setup_after_the_load_from_the_question");
      done = true;
      PointerClick(&last, IDC_TS_EXIT);
    });
  });
  ASSERT_TRUE(WaitFor([&] { return done && ActiveModalDialog() == nullptr; }, 180000))
      << "no truck setup after OK and the second load";
  EXPECT_TRUE(poweredOn);
  EXPECT_EQ(listed, L"VM 09.6");
  EXPECT_EQ(second, L"VM 09.6");
  EXPECT_EQ(serialAfterOk, L"12345");
  EXPECT_EQ(serialAfterLoad, L"12345");
  const std::vector<std::wstring> texts = Texts();
  ASSERT_EQ(texts.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(StopTruck());
  const trucksim::VmModel kept = KeptMemory();
  for (std::size_t i = 0; i < trucksim::kTrialLoadBytes; ++i)
    ASSERT_EQ(kept.peek(std::uint16_t(0x8000 + i), trucksim::kTrialLoadPage), trucksim::TrialLoadByte(i)) << i;

  // The page says what the program said (its port is COM2, this test's COM1).
  std::ifstream in(TRYING_VELTRANE_PAGE);
  const std::string page = Flat(std::string(std::istreambuf_iterator<char>(in), {}));
  const std::string lost = Flat(Narrow(texts[0]));
  EXPECT_EQ(lost, "Connection lost: Unable to load truck software.");
  EXPECT_NE(page.find("\"" + lost + "\""), std::string::npos) << "the page does not quote: " << lost;
  std::string asked = Flat(Narrow(texts[1]));
  ASSERT_EQ(asked.rfind("Unable to connect on COM1 ", 0), 0u) << asked;
  asked.replace(asked.find("COM1"), 4, "COM2");
  const std::size_t quote = page.find("\"Unable to connect on ");
  ASSERT_NE(quote, std::string::npos) << "the page does not quote the question after the cut";
  const std::string quoted = page.substr(quote + 1, page.find('"', quote + 1) - quote - 1);
  std::size_t from = 0;
  for (std::size_t at = 0; at <= quoted.size();) {
    const std::size_t gap = std::min(quoted.find(" ... ", at), quoted.size());
    const std::string piece = quoted.substr(at, gap - at);
    const std::size_t found = asked.find(piece, from);
    EXPECT_NE(found, std::string::npos) << "\"" << piece << "\" is not in: " << asked;
    if (found != std::string::npos) from = found + piece.size();
    at = gap + 5;
  }
  EXPECT_NE(page.find("select OK to retry"), std::string::npos);
}

// The power cut and back while the truck setup stays open, then Load: the
// truck's boot loader no longer answers at the rate of the open link, the
// erase cannot start, and the load says so as a cut later in a load does
// ("Connection lost"), instead of ending as a good load. Nothing was erased.
TEST_F(TrialLoad, ALoadThatCannotStartAfterAPowerCycleSaysConnectionLost) {
  ASSERT_NO_FATAL_FAILURE(StartTruck(""));
  Script();
  AnswerMessageBox(L"Unable to connect", IDCANCEL);
  std::vector<std::uint8_t> before;
  std::wstring listed;
  // A setup still open 5 s after the load was chosen (the load ended
  // without a word) is left with EXIT, so that the test ends.
  shelltest::Answering closer;
  ASSERT_TRUE(closer.Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), g_MainFrame, 0x7A7E));
  int openTicks = 0;
  closer.Every(200, [&] {
    auto* setup = dynamic_cast<CTruckDlg*>(ActiveModalDialog());
    if (!setup || listed.empty() || ++openTicks < 25) return false;
    SaveScreenshot(setup, L"trialload_setup_after_the_silent_load");
    PointerClick(setup, IDC_TS_EXIT);
    return true;
  });
  Load(&listed, nullptr, [&] {
    StopTruck();
    const trucksim::VmModel kept = KeptMemory();
    for (std::size_t i = 0; i < 0x4000; ++i)
      before.push_back(kept.peek(std::uint16_t(0x8000 + i), trucksim::kTrialLoadPage));
    StartTruck("");
  });
  const std::wstring lost = L"Connection lost:\nUnable to load truck software.";
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto texts = Texts();
        return !listed.empty() && ActiveModalDialog() == nullptr &&
               std::find(texts.begin(), texts.end(), lost) != texts.end();
      },
      60000))
      << "the load that could not start said nothing";
  closer.KillTimer(1);
  closer.DestroyWindow();
  EXPECT_EQ(listed, L"VM 09.6");
  const std::vector<std::wstring> texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), lost);
  ASSERT_NO_FATAL_FAILURE(StopTruck());
  const trucksim::VmModel kept = KeptMemory();
  ASSERT_EQ(before.size(), 0x4000u);
  std::size_t changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i)
    changed += kept.peek(std::uint16_t(0x8000 + i), trucksim::kTrialLoadPage) != before[i];
  EXPECT_EQ(changed, 0u) << "the flash changed";
}

}  // namespace
