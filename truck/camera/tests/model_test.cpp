// The model-file list on a temporary program folder: validation against the
// folder's schema (cross-checked with xmllint), the walk, the two trees, the
// lookups and the deletes.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_resource.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <truck/camera/ModelFileList.h>
#include <truck/tables/globals.h>
#include <w32/testing.h>

namespace fs = std::filesystem;
namespace t = mfc::testing;

namespace {

// Copies model files and their schema into a temporary program folder, loads them through
// ModelFileList and compares the records, the trees and the blocks read from them with expected
// values. Install prepares the folder, and InTree reloads the list and fills a tree in a small
// host dialog before it runs a test's checks. The order matters, since the tree is filled from the
// records of the last reload. Questions about files that fail validation are answered by the
// message box script, which decides whether a file stays on disk.
constexpr UINT IDD_TREE_HOST = 9001;
constexpr int IDC_HOST_TREE = 9002;

// An object at namespace scope, so the template is set up before a test can open a TreeHost with
// this id.
const mfc::ResourceRegistrar resources([] {
  using namespace mfc::rc;
  mfc::RegisterDialog(
      {IDD_TREE_HOST,
       WS_POPUP | WS_CAPTION | DS_MODALFRAME,
       0,
       0,
       220,
       160,
       L"Models",
       L"MS Shell Dlg",
       8,
       {
           CONTROL(L"", IDC_HOST_TREE, WC_TREEVIEW, TVS_HASBUTTONS | TVS_LINESATROOT | WS_BORDER, 7, 7, 200, 140),
       }});
});

class TreeHost : public CDialog {
 public:
  TreeHost() : CDialog(IDD_TREE_HOST) {}
  CTreeCtrl m_tree;

 protected:
  // Binds the template's tree to m_tree while the dialog initialises, so the member can be used
  // inside the OnDialog callback but not before DoModal.
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDC_HOST_TREE, m_tree); }
};

// The variable must be set for the run, as a path cannot be built from the null that getenv gives
// otherwise.
fs::path DataDir() { return fs::path(std::getenv("TRUCKCAMERA_DATA")); }

// A null parent stands for the top level, where the walk starts at the root item and follows its
// siblings. Deeper levels are not entered, and the texts keep the tree's order.
std::vector<std::wstring> Children(CTreeCtrl& tree, HTREEITEM parent) {
  std::vector<std::wstring> out;
  for (HTREEITEM i = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i))
    out.push_back(tree.GetItemText(i).GetString());
  return out;
}

// Gives the first item with exactly this text, so of two equal names the earlier one is found, and
// null if there is none.
HTREEITEM Child(CTreeCtrl& tree, HTREEITEM parent, const std::wstring& text) {
  for (HTREEITEM i = parent ? tree.GetChildItem(parent) : tree.GetRootItem(); i; i = tree.GetNextSiblingItem(i))
    if (text == tree.GetItemText(i).GetString()) return i;
  return nullptr;
}

class ModelFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { t::InitGui(); }
  void SetUp() override {
    g_ProgramFolder = dir.root().string();
    t::EnableScript();
    t::ResetScript();
  }
  void TearDown() override {
    // Tests here set No as the default answer, which must not reach the next test.
    t::SetDefaultAnswer(0);
    t::EnableScript(false);
  }

  // Names the folder without creating it, so a test can also start with the folder missing.
  fs::path Folder() const { return dir.root() / "ModelIFM"; }
  void Install(std::initializer_list<const char*> names) {
    fs::create_directories(Folder());
    // The schema goes in with the model files because the list validates against the copy in this
    // folder. Overwriting lets Install run again in the same folder.
    fs::copy_file(DataDir() / "IFMtest.xsd", Folder() / "IFMtest.xsd", fs::copy_options::overwrite_existing);
    for (const char* n : names) fs::copy_file(DataDir() / n, Folder() / n, fs::copy_options::overwrite_existing);
  }
  // Runs body with the list's tree filled in a shown dialog.
  void InTree(ModelFileList& list, const std::function<void(CTreeCtrl&)>& body) {
    TreeHost host;
    t::OnDialog(IDD_TREE_HOST, [&](CDialog& d) {
      auto& h = static_cast<TreeHost&>(d);
      // Reload must come before FillTree, or the tree would show the records of an earlier state
      // of the folder.
      list.Reload();
      list.FillTree(h.m_tree);
      body(h.m_tree);
      d.EndDialog(IDOK);
    });
    // An ASSERT in this helper leaves the helper and not the test that called it.
    ASSERT_EQ(host.DoModal(), IDOK);
  }
  std::vector<std::wstring> Questions() const {
    std::vector<std::wstring> out;
    for (const auto& m : t::MessageBoxes()) out.push_back(m.text);
    return out;
  }

  w32::testing::TempDir dir{"camera_model"};
};

TEST_F(ModelFiles, MissingFolderAndEmptyFolderGiveAnEmptyTree) {
  ModelFileList list(ModelDialogKind::Calibration);
  // The folder does not exist yet at this point. It is created below, and the same list is loaded
  // again.
  InTree(list, [](CTreeCtrl& tree) { EXPECT_EQ(tree.GetCount(), 0u); });
  fs::create_directories(Folder());
  InTree(list, [&](CTreeCtrl& tree) {
    EXPECT_EQ(list.m_count, 0);
    EXPECT_EQ(tree.GetCount(), 0u);
  });
}

TEST_F(ModelFiles, WalkKeepsEveryElementWithItsTextAndNameAttribute) {
  Install({"IFMposes.xml"});
  ModelFileList list(ModelDialogKind::Calibration);
  list.Reload();
  ASSERT_EQ(list.m_records.size(), 1u);
  // A reference into the list's records, so the list must not be reloaded while it is in use.
  const auto& el = list.m_records[0].elements;
  // Stops the test before the indexes below could run past the end.
  ASSERT_GE(el.size(), 6u);
  EXPECT_EQ(el[0].name, "CameraModels");
  EXPECT_EQ(el[1].name, "Model");
  EXPECT_EQ(el[1].text, "R20");
  // The text keeps its outer and double spaces, which the tree label in the next test depends on.
  EXPECT_EQ(el[2].text, " high  mast ");
  EXPECT_EQ(el[3].attributeName, "name");
  EXPECT_EQ(el[3].attributeValue, "Low");
  EXPECT_TRUE(el[1].attributeName.empty());
  // A valid file is loaded without a question.
  EXPECT_TRUE(Questions().empty());
}

TEST_F(ModelFiles, CalibrationTreeAndPoseBlocks) {
  Install({"IFMposes.xml"});
  ModelFileList list(ModelDialogKind::Calibration);
  InTree(list, [&](CTreeCtrl& tree) {
    EXPECT_EQ(Children(tree, nullptr), std::vector<std::wstring>{L"IFMposes"});
    HTREEITEM file = tree.GetRootItem();
    // The label is the model's two texts joined by a space: "R20" and " high  mast " give two
    // spaces before "high" and one at the end.
    EXPECT_EQ(Children(tree, file), std::vector<std::wstring>{L"R20  high  mast "});
    HTREEITEM model = tree.GetChildItem(file);
    // Equal names are not merged, and the order is that of the file.
    EXPECT_EQ(Children(tree, model), (std::vector<std::wstring>{L"Low", L"Short", L"Low"}));
    // Either "Low" item leads to the file, and the first block is read for both.
    HTREEITEM secondLow = tree.GetNextSiblingItem(tree.GetNextSiblingItem(tree.GetChildItem(model)));
    ModelFile* record = list.FindFileOfItem(tree, secondLow);
    ASSERT_NE(record, nullptr);
    // Name and text are recorded together, so the order of the fields and their pairing with
    // values are both checked.
    std::vector<std::string> seen;
    ModelFileList::ReadBlock(*record, "CameraPose", "Low", {"Depth", "X", "Y", "Z", "Roll", "Pitch", "Yaw"},
                             [&](const ModelElement& e) { seen.push_back(e.name + "=" + e.text); });
    // The values are the texts from the file, not converted numbers, and seven fields asked for
    // give seven calls.
    EXPECT_EQ(seen,
              (std::vector<std::string>{"Depth=0.5", "X=1.25", "Y=-0.5", "Z=2", "Roll=0.1", "Pitch=-3.5", "Yaw=90"}));
    // A block ends at the first element that is not a field.
    seen.clear();
    ModelFileList::ReadBlock(*record, "CameraPose", "Short", {"X", "Y"},
                             [&](const ModelElement& e) { seen.push_back(e.name + "=" + e.text); });
    // X and Y were asked for, but X alone is handed over because the block ends before a Y.
    EXPECT_EQ(seen, std::vector<std::string>{"X=7"});
    seen.clear();
    ModelFileList::ReadBlock(*record, "CameraPose", "Absent", {"X"},
                             [&](const ModelElement& e) { seen.push_back(e.text); });
    // A name that no block carries leads to no call at all, and the caller sees it by the empty
    // result.
    EXPECT_TRUE(seen.empty());
  });
}

TEST_F(ModelFiles, ConfigurationTreeAndCameraBlocks) {
  Install({"IFMposes.xml"});
  ModelFileList list(ModelDialogKind::Configuration);
  InTree(list, [&](CTreeCtrl& tree) {
    HTREEITEM model = tree.GetChildItem(tree.GetRootItem());
    // This kind of list has a level more than the calibration tree: file, model, configuration and
    // then camera.
    EXPECT_EQ(Children(tree, model), (std::vector<std::wstring>{L"Standard", L"Other"}));
    EXPECT_EQ(Children(tree, Child(tree, model, L"Standard")), (std::vector<std::wstring>{L"Front", L"Bare"}));
    HTREEITEM other = Child(tree, model, L"Other");
    EXPECT_EQ(Children(tree, other), (std::vector<std::wstring>{L"Rear", L"Next"}));
    // The lookup works from a camera item, three levels below the file's own item.
    ModelFile* record = list.FindFileOfItem(tree, Child(tree, other, L"Rear"));
    ASSERT_NE(record, nullptr);
    std::vector<std::string> seen;
    const std::vector<std::string> fields{"NodeID", "BaudRate", "HeightMax"};
    ModelFileList::ReadBlock(*record, "Camera", "Rear", fields, [&](const ModelElement& e) { seen.push_back(e.text); });
    EXPECT_EQ(seen, (std::vector<std::string>{"0x22", "0x23"}));  // a repeated field is handed over again
    seen.clear();
    ModelFileList::ReadBlock(*record, "Camera", "Bare", fields, [&](const ModelElement& e) { seen.push_back(e.text); });
    EXPECT_TRUE(seen.empty());  // the next entry ends the block at once
  });
}

TEST_F(ModelFiles, CommentBeforeRootShowsTheFileAloneAndFindsNothing) {
  Install({"IFMcomment.xml"});
  ModelFileList list(ModelDialogKind::Calibration);
  InTree(list, [&](CTreeCtrl& tree) {
    ASSERT_EQ(list.m_records.size(), 1u);
    // The record exists, but its walk holds nothing beyond the comment, so there is no model to
    // put below the file.
    ASSERT_EQ(list.m_records[0].elements.size(), 1u);
    EXPECT_EQ(list.m_records[0].elements[0].name, "#comment");
    EXPECT_EQ(Children(tree, nullptr), std::vector<std::wstring>{L"IFMcomment"});
    EXPECT_EQ(tree.GetChildItem(tree.GetRootItem()), nullptr);
    // Having a record is not enough for the lookup: even the file's own item gives null here, so
    // callers must check the result.
    EXPECT_EQ(list.FindFileOfItem(tree, tree.GetRootItem()), nullptr);
  });
}

// Files that fail: a schema violation, a schema outside the folder, and a
// document type with an outside entity. Each is offered for deletion on every
// reload until the answer is Yes.
TEST_F(ModelFiles, UnvalidatedFilesAreOfferedForDeletion) {
  for (const char* name : {"IFMinvalid.xml", "IFMnoschema.xml", "IFMdoctype.xml"}) {
    SCOPED_TRACE(name);
    // Clears the file of the round before, which would otherwise raise a question of its own.
    fs::remove_all(Folder());
    Install({name});
    // A schema that a path names is not looked for outside the folder.
    fs::create_directories(dir.root() / "schemas");
    // A valid schema lies just outside the model folder, so a list that followed the path in the
    // file would accept it and fail the test.
    fs::copy_file(DataDir() / "IFMtest.xsd", dir.root() / "schemas" / "IFMtest.xsd",
                  fs::copy_options::overwrite_existing);
    t::ResetScript();
    // With No the file stays on disk, and the second reload has to ask about it again.
    t::SetDefaultAnswer(IDNO);
    ModelFileList list(ModelDialogKind::Configuration);
    list.Reload();
    list.Reload();
    // A file that fails is left out of the records even while it is kept on disk.
    EXPECT_TRUE(list.m_records.empty());
    // The name is widened character by character, which is enough for these plain ASCII names.
    const std::wstring expected = std::wstring(L"Could not validate: ") + std::wstring(name, name + strlen(name)) +
                                  L"\nThis could be caused by a corrupted XML, missing XSD, or corrupted XSD.\n"
                                  L"Delete XML file?";
    EXPECT_EQ(Questions(), (std::vector<std::wstring>{expected, expected}));
    EXPECT_TRUE(fs::exists(Folder() / name));
    t::ResetScript();
    // After the reset the offer is answered with Yes, and the next reload deletes the file.
    t::AnswerMessageBox(L"Could not validate", IDYES);
    list.Reload();
    EXPECT_FALSE(fs::exists(Folder() / name));
  }
}

// The fixtures validate (or not) for xmllint exactly as for the list.
TEST_F(ModelFiles, VerdictsAgreeWithXmllint) {
  const std::string xmllint = w32::testing::findProgram("xmllint");
  if (xmllint.empty()) GTEST_SKIP() << "no xmllint (package libxml2-utils)";
  // No keeps the list from deleting the file that fails, so the comparison does not change the
  // folder.
  t::SetDefaultAnswer(IDNO);
  for (const char* name : {"IFMposes.xml", "IFMcomment.xml", "IFMinvalid.xml"}) {
    SCOPED_TRACE(name);
    fs::remove_all(Folder());
    Install({name});
    // The paths are put in single quotes for the shell, and the output is dropped because the exit
    // status alone is used.
    const std::string cmd = xmllint + " --noout --nonet --schema '" + (Folder() / "IFMtest.xsd").string() + "' '" +
                            (Folder() / name).string() + "' >/dev/null 2>&1";
    const bool lintValid = std::system(cmd.c_str()) == 0;
    ModelFileList list(ModelDialogKind::Calibration);
    list.Reload();
    // The folder holds a single model file, so one record means accepted and none means refused.
    EXPECT_EQ(lintValid, list.m_records.size() == 1u);
  }
}

TEST_F(ModelFiles, DeleteRemovesTheSelectedItemsFile) {
  Install({"IFMposes.xml", "IFMcomment.xml"});
  ModelFileList list(ModelDialogKind::Calibration);
  InTree(list, [&](CTreeCtrl& tree) {
    // An item without a record deletes nothing.
    tree.SelectItem(Child(tree, nullptr, L"IFMcomment"));
    list.DeleteFileOfItem(tree);
    // Still six items: the two files, one model and its three poses.
    EXPECT_EQ(tree.GetCount(), 6u);
    HTREEITEM model = tree.GetChildItem(Child(tree, nullptr, L"IFMposes"));
    // A pose, two levels below its file, is selected to show that the delete finds the file from
    // any depth used here.
    tree.SelectItem(tree.GetChildItem(model));
    list.DeleteFileOfItem(tree);
    EXPECT_FALSE(fs::exists(Folder() / "IFMposes.xml"));
    EXPECT_TRUE(fs::exists(Folder() / "IFMcomment.xml"));
    // The deleted file's whole branch is gone from the tree, and the other file keeps its item.
    EXPECT_EQ(Children(tree, nullptr), std::vector<std::wstring>{L"IFMcomment"});
  });
}

}  // namespace
