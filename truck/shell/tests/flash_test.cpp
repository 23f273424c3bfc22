// The Program Truck dialog on temporary libraries: the listing (100 folders
// at most, labels by kind, 13-character names, the development folder), the
// rules through the Load button, upload, install and delete.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <trucksim/vm.h>

#include "fake_comm.h"
#include "shell_env.h"
#include "truck/ErgIf.h"
#include "truck/shell/FlashDlg.h"
#include "truck/ui/InstallDlg.h"
#include "package_tools.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

// Stands in for the dialog's owner. The tests hand it over by pointer, and one changes kind before
// building the dialog. CheckSameTruck agrees every time, so it gives the dialog no reason to turn
// a load down.
struct Owner : FlashDlgOwner {
  char kind = '0';
  char SoftwareKind() const override { return kind; }
  bool CheckSameTruck() override { return true; }
};

// Collects one level of the tree in sibling order, so comparing the result checks order as well as
// content. A null parent gives the root folders.
std::vector<std::wstring> Children(CTreeCtrl& tree, HTREEITEM parent) {
  std::vector<std::wstring> texts;
  for (HTREEITEM i = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i))
    texts.emplace_back(tree.GetItemText(i).GetString());
  return texts;
}

// Searches two levels, folder and then label. An empty item returns the folder itself, and a
// missing folder or label returns null, which callers must rule out before using the result as a
// parent, since Children takes null to mean the roots.
HTREEITEM Find(CTreeCtrl& tree, const std::wstring& folder, const std::wstring& item = L"") {
  for (HTREEITEM f = tree.GetRootItem(); f; f = tree.GetNextSiblingItem(f)) {
    if (tree.GetItemText(f) != folder.c_str()) continue;
    if (item.empty()) return f;
    for (HTREEITEM i = tree.GetChildItem(f); i; i = tree.GetNextSiblingItem(i))
      if (tree.GetItemText(i) == item.c_str()) return i;
  }
  return nullptr;
}

// gtest builds a new fixture for each test, so each one starts with its own empty library. SetUp
// points the global program folder at it, which must happen before a dialog lists the folders.
class Flash : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::Script();
    g_ProgramFolder = dir.root().string();
    // The memory size behind the "VM(512)" refusal. A test that needs another size sets it after
    // SetUp, as the upload test does with 128.
    g_flashSize = 512;
  }
  void Touch(const std::string& relative) {
    const auto path = dir.root() / relative;
    std::filesystem::create_directories(path.parent_path());
    // A single S0 header record: count 03, address 0000, checksum FC, the complement of 03 + 00 +
    // 00. The temporary stream closes at the end of the statement, so the file is complete before
    // a dialog looks for it.
    std::ofstream(path) << "S0030000FC\n";
  }

  w32::testing::TempDir dir{"truckshell-flash"};
  Owner owner;
};

TEST_F(Flash, AtMostOneHundredFoldersAndTheDevelopmentFolderLeftOut) {
  // Makes model1000 to model1077, 20 more than the list takes. The hundredth is 0x1000 + 99 =
  // 0x1063, hence the last name expected below.
  for (int i = 0; i < 120; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "model%04X", 0x1000 + i);
    std::filesystem::create_directories(dir.root() / name);
  }
  Touch("development/Test.s19");
  CFlashDlg dlg(L"1000*.s19", &owner);
  // The script is registered first because DoModal does not return until the dialog ends. The
  // script's own click on Exit ends it.
  OnDialog(IDD_FLASH, [&](CDialog&) {
    const auto roots = Children(dlg.m_tree, nullptr);
    ASSERT_EQ(roots.size(), 100u);
    EXPECT_EQ(roots.front(), L"model1000");
    EXPECT_EQ(roots.back(), L"model1063");
    Click(&dlg, IDC_FLASH_EXIT);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.m_programRequest, 0);
}

TEST_F(Flash, LabelsOfAnUnknownKindAndTheDevelopmentFolder) {
  // A name is the model, 0 for VM or 1 for CM, then the version: 2C40 + 1 + 086 is CM 08.6. The CM
  // copies with .trk and .fsp are there to show that they get no label.
  for (const char* f : {"model2C40/2C400086.s19", "model2C40/2C4000812.s19", "model2C40/2C401086.s19",
                        "model2C40/2C400086.trk", "model2C40/2C401086.trk", "model2C40/2C400086.fsp",
                        "model2C40/2C401086.fsp", "development/Test.fsp", "development/Dev1.s19"})
    Touch(f);
  owner.kind = '?';
  CFlashDlg dlg(L"2C40*.s19", &owner);
  OnDialog(IDD_FLASH, [&](CDialog& d) {
    HTREEITEM model = Find(dlg.m_tree, L"model2C40");
    ASSERT_TRUE(model);
    // Plain .s19 files come first, in descending order of file name. 2C400086 therefore precedes
    // 2C4000812, as '6' sorts after '1', although 08.12 reads as the higher version.
    EXPECT_EQ(Children(dlg.m_tree, model),
              (std::vector<std::wstring>{L"CM 08.6", L"VM 08.6", L"VM 08.12", L"VM 08.6 UpLoad", L"VM 08.6 Pkg"}));
    HTREEITEM development = Find(dlg.m_tree, L"development");
    ASSERT_TRUE(development);
    // The .fsp package precedes the .s19 file here, so the order is not alphabetical across
    // extensions. Development files keep their own names as labels.
    EXPECT_EQ(Children(dlg.m_tree, development), (std::vector<std::wstring>{L"Test Pkg", L"Dev1"}));
    // The development folder is selected: nothing to load yet.
    EXPECT_EQ(dlg.m_tree.GetSelectedItem(), development);
    Click(&d, IDC_FLASH_LOAD);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Please select a software version"});
    dlg.m_tree.SelectItem(Find(dlg.m_tree, L"development", L"Test Pkg"));
    // The name carries its leading backslash, so folder and file can simply be joined, as the last
    // check of this test does.
    EXPECT_EQ(dlg.m_selectedFile, L"\\Test.fsp");
    EXPECT_EQ(dlg.m_selectedVersion, L"VM ??.?");
    dlg.m_tree.SelectItem(Find(dlg.m_tree, L"model2C40", L"VM 08.6 UpLoad"));
    EXPECT_EQ(dlg.m_selectedFile, L"\\2C400086.trk");
    EXPECT_EQ(GetText(&d, IDC_FLASH_SELECTED), L"VM 08.6 UpLoad");
    SaveScreenshot(&d, L"flash_dialog");
    // Upload with an unknown kind is refused.
    Click(&d, IDC_FLASH_UPLOAD);
    EXPECT_EQ(Texts().back(), L"Truck software is not a valid version\nUnable to upload");
    dlg.m_tree.SelectItem(Find(dlg.m_tree, L"model2C40", L"CM 08.6"));
    Click(&d, IDC_FLASH_LOAD);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_programRequest, 1);
  // The kind comes from the chosen label, CM, and not from the owner, which still answers '?'.
  EXPECT_EQ(dlg.m_softwareKind, '1');
  EXPECT_EQ(dlg.m_selectedFolder + dlg.m_selectedFile, L"model2C40\\2C401086.s19");
}

TEST_F(Flash, VersionRulesRefuseThroughTheLoadButton) {
  for (const char* f : {"model7C14/7C140079.s19", "model7C14/7C140085.s19", "model7C14/7C140086.s19"}) Touch(f);
  CFlashDlg dlg(L"7C14*.s19", &owner);
  // Set before DoModal so that the dialog can show it and the downgrade rule has a version to
  // compare with.
  dlg.m_currentVersion = L"VM 08.6";
  OnDialog(IDD_FLASH, [&](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_FLASH_CURRENT), L"VM 08.6");
    dlg.m_tree.SelectItem(Find(dlg.m_tree, L"model7C14", L"VM 07.9"));
    Click(&d, IDC_FLASH_LOAD);
    dlg.m_tree.SelectItem(Find(dlg.m_tree, L"model7C14", L"VM 08.5"));
    Click(&d, IDC_FLASH_LOAD);
    // 079 fails the memory rule, which wants at least 080 for 512. 085 passes that rule but is
    // older than the truck's 086. Neither refusal closes the dialog, so the script can go on to
    // 086, which equals the current version and is accepted.
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Please select version 080 or greater for VM(512)",
                                                  L"Please select version 086 or greater."}));
    EXPECT_EQ(dlg.m_programRequest, 0);
    dlg.m_tree.SelectItem(Find(dlg.m_tree, L"model7C14", L"VM 08.6"));
    Click(&d, IDC_FLASH_LOAD);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_programRequest, 1);
  EXPECT_EQ(dlg.m_selectedVersion, L"086");
}

TEST_F(Flash, UploadInstallAndDeleteChangeTheLibrary) {
  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::VmSerialPeer peer(vm);
  // Joins the simulated truck to the fake port. This has to precede Open and the address table
  // read, which need something to answer them.
  api.port.attach(&peer);
  CComm comm;
  CErgIf erg;
  g_pComm = &comm;
  g_pErgIf = &erg;
  ASSERT_TRUE(comm.Open());
  g_commType = 2;
  ASSERT_TRUE(erg.ReadAddressTable());
  g_flashSize = 128;
  Touch("model2C40/2C400085.s19");
  const std::string readOnly = (dir.root() / "model2C40/2C400085.s19").string();
  // Delete has to remove the file despite this attribute; the script checks that it is gone.
  SetFileAttributesA(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
  // The chosen file lies outside the model folders, so Install has to work out model2C40 from the
  // file name.
  const std::string chosen = dir.file("2C400090.s19");
  std::ofstream(chosen) << "S0030000FC\n";

  CFlashDlg dlg(L"2C40*.s19", &owner);
  dlg.m_currentVersion = L"VM 08.6";
  OnDialog(IDD_FLASH, [&](CDialog& d) {
    Click(&d, IDC_FLASH_UPLOAD);
    EXPECT_TRUE(std::filesystem::exists(dir.root() / "model2C40" / "2C400086.trk"));
    // gtest evaluates the streamed text only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(state.messages.empty()) << state.messages.front();
    // The answer is queued before the click, because the click itself runs the file chooser.
    AnswerFileDialog({ToCString(chosen).GetString()});
    Click(&d, IDC_FLASH_INSTALL);
    EXPECT_TRUE(std::filesystem::exists(dir.root() / "model2C40" / "2C400090.s19"));
    EXPECT_EQ(Children(dlg.m_tree, Find(dlg.m_tree, L"model2C40")),
              (std::vector<std::wstring>{L"VM 09.0", L"VM 08.5", L"VM 08.6 UpLoad"}));
    dlg.m_tree.SelectItem(Find(dlg.m_tree, L"model2C40", L"VM 08.5"));
    // The first question also contains "DELETE", so this fragment fits both. As both answers are
    // Yes, it does not matter which one serves which question.
    AnswerMessageBox(L"DELETE", IDYES);
    AnswerMessageBox(L"will be DELETED", IDYES);
    Click(&d, IDC_FLASH_DELETE);
    EXPECT_FALSE(std::filesystem::exists(readOnly));
    Click(&d, IDC_FLASH_EXIT);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  std::vector<std::wstring> expected = {L"Truck Software Version 085 will be DELETED.\nAre you sure?",
                                        L"DELETE Software Version 085?"};
  const auto texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  // Only the last two texts are compared, so anything shown earlier does not matter. The size
  // check before it keeps end() - 2 within the vector.
  EXPECT_EQ(std::vector<std::wstring>(texts.end() - 2, texts.end()), expected);
  comm.Close();
}

}  // namespace

namespace {

TEST_F(Flash, InstallChooserAndItsSummary) {
  {
    CInstallDlg dlg(TRUE, nullptr, nullptr, 0x1604, L"All (*.s19;*.hex)|*.s19;*.hex||");
    OnDialog(L"Select Software File to Install", [&](CDialog& d) {
      EXPECT_EQ(GetText(&d, IDOK), L"&Install");
      // edt1 and stc3 are the common dialog's file name box and its label; the chooser hides both.
      EXPECT_FALSE(IsVisible(&d, edt1));
      EXPECT_FALSE(IsVisible(&d, stc3));
      SaveScreenshot(&d, L"install_chooser");
      Click(&d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  // Already in the library, so installing the chosen file of the same name has to ask first. Its
  // content differs from "new", which later shows whether it was overwritten.
  Touch("ModelBWM/BWM1.s37");
  std::filesystem::create_directories(dir.file("chosen"));
  const std::string a = dir.file("chosen/06C1.s19"), b = dir.file("chosen/BWM1.s37"), c = dir.file("chosen/readme.txt");
  for (const auto& f : {a, b, c}) std::ofstream(f) << "new";
  // This path is chosen but not created, to make one copy fail in the middle of the list.
  const std::string missing = dir.file("chosen/TOLL7.fsp");
  CInstallDlg dlg(TRUE, nullptr, nullptr, 0x1604, L"All|*.*||");
  AnswerFileDialog(
      {ToCString(a).GetString(), ToCString(b).GetString(), ToCString(missing).GetString(), ToCString(c).GetString()});
  ASSERT_EQ(dlg.DoModal(), IDOK);
  AnswerMessageBox(L"already exists", IDNO);
  // DoModal only gathers the choice; the copying, the question and the messages happen here.
  dlg.InstallSoftware();
  const auto texts = Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], L"File BWM1.s37 already exists. Overwrite?");
  EXPECT_EQ(texts[1], L"The system cannot find the file specified.");
  const std::wstring root = ToCString(dir.root().string()).GetString();
  // One summary covers the whole choice in the order chosen. The declined BWM1.s37 is left out,
  // 06C1.s19 gets a Model06C1 folder that did not exist before, and readme.txt goes to the root.
  EXPECT_EQ(texts[2], L"File 06C1.s19 installed to " + root +
                          L"/Model06C1.\n\nFile TOLL7.fsp NOT installedFile readme.txt installed to " + root +
                          L".\n\n");
  EXPECT_EQ(flashtest::ReadFile(dir.file("ModelBWM/BWM1.s37")), "S0030000FC\n");  // declined: kept
  EXPECT_EQ(flashtest::ReadFile(dir.file("Model06C1/06C1.s19")), "new");
}

}  // namespace
