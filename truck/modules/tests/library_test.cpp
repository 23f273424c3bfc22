// The USB-link module library dialogs against the simulated module behind
// the USB adapter on the in-process port: the tree, the version from the
// address table, the wake-up rounds, loads, deletes and a byte-exact upload.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <trucksim/vm.h>
#include <w32/testing.h>

#include "dialog_kit.h"

#include "fake_comm.h"
#include "truck/modules/ModuleLibrary.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"

// Each test builds a simulated module, reaches it through an adapter peer attached to the fake
// port, and hands the communication objects to the dialogs through the globals g_pComm and
// g_pErgIf. SetUp gives the test a port name, a fresh program folder and a version text in the
// module's memory. Run then opens a dialog modally and calls the test's body inside it. What
// happened is read afterwards from the recorded message boxes, the files in the folder and the
// counters of the adapter and the module.
void RegisterShellResources();

namespace {
const bool g_libraryReady = (w32::testing::processLocations("truckmodules-library"), true);

namespace fs = std::filesystem;
using namespace mfc::testing;

using dialogkit::Boxes;

// Binary mode keeps each byte as stored, which the upload comparison depends on. A file that
// cannot be opened reads as an empty string, so a missing upload fails the comparison.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The extension goes regardless of case and wherever it occurs, so "ADV.s37x.s37" becomes "ADVx".
// An extension that does not fit the kind gives an empty text. In an upload name the dots are
// dropped, "01.2" giving "012".
TEST(LibraryRules, EntriesAndUploadNames) {
  const auto& adv = CAdvanceDlg::kMember;
  EXPECT_EQ(modulelibrary::EntryText(adv, 'L', "ADV12.s37"), L"ADV12");
  EXPECT_EQ(modulelibrary::EntryText(adv, 'L', "ADV1.S37"), L"ADV1");
  EXPECT_EQ(modulelibrary::EntryText(adv, 'L', "ADV.s37x.s37"), L"ADVx");
  EXPECT_EQ(modulelibrary::EntryText(adv, 'U', "ADV13.TRK"), L"ADV13 Upload");
  EXPECT_EQ(modulelibrary::EntryText(adv, 'P', "ADV14.fsp"), L"ADV14pkg");
  EXPECT_EQ(modulelibrary::EntryText(adv, 'P', "ADV14.s37"), L"");
  EXPECT_EQ(modulelibrary::UploadNamePart("01.2"), "012");
  EXPECT_EQ(modulelibrary::UploadNamePart("A_b-9"), "A_b-9");
  // Separators, blanks and question marks refuse the whole text instead of being cut out; a text
  // of dots alone leaves nothing to name a file with.
  for (const char* bad : {"??.? ", "../x", "a/b", "a\\b", "", "..", "a b"})
    EXPECT_EQ(modulelibrary::UploadNamePart(bad), "") << bad;
}

class Library : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();
    InstallLinkHooks();
  }
  // The dialogs find the link through these globals, which point into this test's own fixture.
  Library() {
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
  }
  // The pointers are cleared because the objects behind them end with the fixture.
  ~Library() override {
    g_pComm = nullptr;
    g_pErgIf = nullptr;
  }
  // The port name must not be empty, or the dialogs end at once, as NoPortEndsTheDialog shows.
  void SetUp() override {
    EnableScript();
    ResetScript();
    g_commPortName = "COM5";
    g_ProgramFolder = dir.root().string();
    fs::create_directories(dir.root() / "ModelADV");
    SetVersion("01.2");
  }
  // The version text behind the address table's entries 0 and 1.
  void SetVersion(const std::string& text) {
    vm.setWord(trucksim::VmLayout::kInfoWord, 0x0102);
    // The loop runs one past the text to write the closing zero: "01.2" fills offsets 0 to 3 and
    // puts 0 at offset 4.
    for (std::size_t i = 0; i <= text.size(); ++i)
      vm.write(std::uint16_t(trucksim::VmLayout::kModuleInfo + i), i < text.size() ? std::uint8_t(text[i]) : 0);
  }
  // The one-byte default content is enough for tests that only list or delete; an empty file has
  // to be asked for with "".
  void Write(const std::string& folder, const std::string& name, const std::string& bytes = "x") {
    fs::create_directories(dir.root() / folder);
    std::ofstream(dir.root() / folder / name, std::ios::binary) << bytes;
  }
  // The body is registered before DoModal, which does not return until the dialog has ended. The
  // result is DoModal's, so IDOK means the dialog stayed open until it was clicked away, and 0
  // that it ended itself.
  template <class Dlg>
  int Run(const std::function<void(CModuleLibraryDlg&)>& body) {
    Dlg dlg;
    // Set before DoModal because the dialog already connects, and may need its wake-up rounds,
    // while it opens.
    dlg.m_wakeUpWaitMs = 20;
    // The template is told from the control ids in the class's member table; a class with neither
    // of the two ids is expected on IDD_ADVANCE.
    OnDialog(Dlg::kMember.tree == IDC_QUAYBOX_TREE ? IDD_QUAYBOX
             : Dlg::kMember.load == IDC_VLAPM_LOAD ? IDD_APM0ZAP
                                                   : IDD_ADVANCE,
             [&](CDialog& d) {
               auto& lib = static_cast<CModuleLibraryDlg&>(d);
               body(lib);
               // The body may have closed the dialog already, so OK is clicked only while the
               // window still exists and shows.
               if (lib.m_hWnd && lib.IsWindowVisible()) Click(&lib, IDOK);
             });
    return int(dlg.DoModal());
  }
  static std::vector<std::wstring> Entries(CModuleLibrary& l) { return dialogkit::Entries(l.m_tree); }
  // A failed assertion here leaves only this helper; the calling test goes on with the old
  // selection.
  static void Choose(CModuleLibrary& l, const wchar_t* text) {
    ASSERT_TRUE(dialogkit::Choose(l.m_tree, text)) << "no entry";
  }
  // A record is 36 bytes: the data length 0x20, the page, the address with its low byte first,
  // then 32 bytes of the module's memory. Page 0xF5 at 0x9020 starts 20 F5 20 90.
  std::string Record(std::uint8_t page, std::uint16_t address) {
    std::string r = {char(0x20), char(page), char(address & 0xFF), char(address >> 8)};
    for (int i = 0; i < 32; ++i) r += char(vm.peek(std::uint16_t(address + i), page));
    return r;
  }

  w32::testing::TempDir dir{"truckmodules-library"};
  FakeCommApi api;
  // Declared ahead of the adapter, which is built on it and must not outlive it.
  trucksim::VmModel vm;
  trucksim::UsbAdapterPeer adapter{vm, false};
  CComm comm;
  CErgIf erg;
};

TEST_F(Library, ShowsTheVersionAndTheLibraryInItsOrder) {
  Write("ModelADV", "ADV12.s37");
  Write("ModelADV", "ADV13.trk");
  Write("ModelADV", "ADV14.fsp");
  Write("ModelADV", "VLAPM1.s37");
  EXPECT_EQ(Run<CAdvanceDlg>([&](CModuleLibraryDlg& d) {
              EXPECT_EQ(GetText(&d, IDC_ADV_VERSION), L"01.2");
              // Packages come first, then uploads, then software; VLAPM1.s37 lies in the same
              // folder but lacks the ADV prefix and is left out.
              EXPECT_EQ(Entries(d.m_library), (std::vector<std::wstring>{L"ADV14pkg", L"ADV13 Upload", L"ADV12"}));
              EXPECT_FALSE(IsVisible(&d, IDC_ADV_HELP));
              EXPECT_FALSE(IsVisible(&d, IDCANCEL));
              Choose(d.m_library, L"ADV12");
              EXPECT_EQ(GetText(&d, IDC_ADV_SELECTED), L"ADV12");
              SaveScreenshot(&d, L"library_adv");
              // The folder item empties the box: Load does nothing, Delete asks.
              d.m_library.m_tree.SelectItem(d.m_library.m_tree.GetRootItem());
              Click(&d, IDC_ADV_LOAD);
              Click(&d, IDC_ADV_DELETE);
            }),
            IDOK);
  // A single box proves that Load with an empty selection stayed silent.
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Please select a Software Version to delete."});
}

TEST_F(Library, AModuleThatAnswersAfterTheWakeUpIsConnected) {
  adapter.asleep = true;
  EXPECT_EQ(Run<CAdvanceDlg>([&](CModuleLibraryDlg& d) { EXPECT_EQ(GetText(&d, IDC_ADV_VERSION), L"01.2"); }), IDOK);
  // One wake-up was enough, and the user was asked nothing.
  EXPECT_EQ(adapter.wakeUps, 1);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(Library, FiveUnansweredWakeUpRoundsEndTheDialog) {
  adapter.asleep = true;
  adapter.wakes = false;
  // OK to each "Try Again?" keeps the rounds going until the dialog gives up by itself; the
  // default is put back afterwards.
  SetDefaultAnswer(IDOK);
  EXPECT_EQ(Run<CAdvanceDlg>([](CModuleLibraryDlg&) {}), 0);
  SetDefaultAnswer(0);
  EXPECT_EQ(adapter.wakeUps, 5);
  // Five rounds ask five times, and the closing message makes the sixth box.
  std::vector<std::wstring> expected(5, L"Communications Failure...Try Again?");
  expected.push_back(L"Unable to connect.\nCheck cable connections\nRe-Key truck ");
  EXPECT_EQ(Boxes(), expected);
}

TEST_F(Library, UploadWritesTheModulesFlashByteForByte) {
  // One byte is set in each of two 32-byte blocks on different pages. The file holds just these
  // two records, page 0xF5 ahead of 0xF0, so blocks without data are left out.
  vm.poke(0x8000, 0xF0, 0x01);
  vm.poke(0x9020, 0xF5, 0x02);
  Run<CAdvanceDlg>([&](CModuleLibraryDlg& d) {
    Click(&d, IDC_ADV_UPLOAD);
    EXPECT_EQ(Entries(d.m_library), std::vector<std::wstring>{L"ADV012 Upload"});
  });
  EXPECT_EQ(ReadFile(dir.root() / "ModelADV" / "ADV012.trk"), Record(0xF5, 0x9020) + Record(0xF0, 0x8000));
  EXPECT_TRUE(Boxes().empty()) << Boxes().size();
}

TEST_F(Library, AVersionTextThatIsNoFileNameIsRefused) {
  // This replaces SetUp's version before the dialog opens and reads it.
  SetVersion("../x");
  Run<CAdvanceDlg>([&](CModuleLibraryDlg& d) {
    // This dialog shows the version in capitals; the Quaybox one does not.
    EXPECT_EQ(GetText(&d, IDC_ADV_VERSION), L"../X");
    Click(&d, IDC_ADV_UPLOAD);
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Failed to create ADV/X.trk"});
  EXPECT_FALSE(fs::exists(dir.root() / "X.trk"));
  EXPECT_FALSE(fs::exists(dir.root() / "ModelADV" / "ADV012.trk"));
}

TEST_F(Library, LoadQuestionsDeletesAndPackages) {
  Write("ModelADV", "ADV12345.s37");
  Write("ModelADV", "ADV14.fsp", "not a package");
  // Answers are matched by a part of the message, so one entry serves whatever version the
  // question names.
  AnswerMessageBox(L"will be Loaded", IDNO);
  AnswerMessageBox(L"will be DELETED", IDYES);
  AnswerMessageBox(L"DELETE Software Version", IDYES);
  Run<CAdvanceDlg>([&](CModuleLibraryDlg& d) {
    Choose(d.m_library, L"ADV12345");
    Click(&d, IDC_ADV_LOAD);
    EXPECT_EQ(GetText(&d, IDC_ADV_VERSION), L"01.2");  // reconnected and read again
    Choose(d.m_library, L"ADV14pkg");
    Click(&d, IDC_ADV_LOAD);
    Choose(d.m_library, L"ADV12345");
    // Deleting asks two questions in a row, and both need a Yes before the file goes.
    Click(&d, IDC_ADV_DELETE);
    EXPECT_EQ(Entries(d.m_library), std::vector<std::wstring>{L"ADV14pkg"});
  });
  const auto boxes = Boxes();
  // The count is asserted first because the lines below index the boxes.
  ASSERT_EQ(boxes.size(), 4u) << testing::PrintToString(boxes);
  EXPECT_EQ(boxes[0], L"ADV Software Version 345 will be Loaded.\nAre you sure?");
  // boxes[1]: the package reader's refusal of a file that is no package
  EXPECT_EQ(boxes[2], L"ADV Software Version 12345 will be DELETED.\nAre you sure?");
  EXPECT_EQ(boxes[3], L"DELETE Software Version 12345?");
  EXPECT_FALSE(fs::exists(dir.root() / "ModelADV" / "ADV12345.s37"));
}

// An upload copy with nothing to load is refused before the module is
// switched into its program mode: the module restarts as often as for a
// load answered No (the dialog's own reconnect after a load).
TEST_F(Library, AnEmptyUploadCopyLeavesTheModuleInItsProgram) {
  Write("ModelADV", "ADV13.trk", "");
  int restarts[2] = {};
  // The No pass gives the baseline of restarts that the dialog causes by itself; the Yes pass must
  // add none to it.
  for (int answer : {IDNO, IDYES}) {
    ResetScript();
    AnswerMessageBox(L"will be Loaded", answer);
    const int before = vm.restarts();
    Run<CAdvanceDlg>([&](CModuleLibraryDlg& d) {
      Choose(d.m_library, L"ADV13 Upload");
      Click(&d, IDC_ADV_LOAD);
    });
    // The comparison serves as the index: No fills element 0, Yes element 1.
    restarts[answer == IDYES] = vm.restarts() - before;
  }
  // ResetScript ran at the start of each pass, so these are the boxes of the Yes pass alone: the
  // question, then the refusal.
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 2u) << testing::PrintToString(boxes);
  EXPECT_EQ(boxes[1], L"The software load file holds no software.");
  EXPECT_EQ(restarts[1], restarts[0]);
  EXPECT_FALSE(vm.inBootLoader());
}

TEST_F(Library, TheQuayboxKeepsTheCaseOfItsVersion) {
  SetVersion("q1.a");
  Write("ModelQUAYBOX", "QUAYBOX7.s37");
  AnswerMessageBox(L"will be Loaded", IDNO);
  Run<CQuaybox>([&](CModuleLibraryDlg& d) {
    EXPECT_EQ(GetText(&d, IDC_QUAYBOX_VERSION), L"q1.a");
    EXPECT_TRUE(IsVisible(&d, IDC_QUAYBOX_HELP));
    Choose(d.m_library, L"QUAYBOX7");
    Click(&d, IDC_QUAYBOX_LOAD);
    SaveScreenshot(&d, L"library_quaybox");
  });
  // The question spells the name "Quaybox", while the files and their folder use capitals.
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"Quaybox Software Version 7 will be Loaded.\nAre you sure?"});
}

TEST_F(Library, NoPortEndsTheDialog) {
  // Cleared after SetUp has set it, so the missing port is the only difference from the other
  // tests.
  g_commPortName.clear();
  EXPECT_EQ(Run<CApm0ZaP>([](CModuleLibraryDlg&) {}), 0);
}

}  // namespace
