// Opening the editor on the project, OK, Apply, Cancel and closing with
// their results, and the file commands.
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/imaglist.h>

#include <filesystem>
#include <set>
#include <string>

namespace layoutertest {
namespace {

using LifecycleTest = LayouterTest;

// Pins the smallest case: a project with no layout gives a tree of one node, and OK on it still
// reports 1 but leaves the project without a single child, so not even an empty layout element
// appears.
TEST_F(LifecycleTest, AProjectWithoutLayoutGivesTheRootAloneAndOkWritesNothing)
{
    open();
    EXPECT_EQ(editor->m_treeCtrl->GetCount(), 1u);
    EXPECT_EQ(editor->m_treeCtrl->GetItemText(editor->m_RootItem), "Layout");
    // Holds both with no selection and with the root selected; only some other selected item would
    // fail it.
    EXPECT_FALSE(editor->m_treeCtrl->GetSelection().IsOk() && editor->m_treeCtrl->GetSelection() != editor->m_RootItem);
    EXPECT_EQ(editor->m_treeCtrl->GetImageList(), editor->m_treeCtrl->GetImageList());
    EXPECT_GE(editor->GetMinSize().GetWidth(), editor->m_toolBar->GetSize().GetWidth());
    suitetest::click(editor, ID_LAYOUT_OK);
    // The braces matter: {1} is a vector of one element with the value 1, while (1) would be one
    // zero.
    EXPECT_EQ(recorder.results, std::vector<long>{1});
    EXPECT_EQ(project.getVectorOfChilds(""), std::vector<std::string>{});
    // The weak reference turns null once the window is destroyed. The plain editor pointer
    // doesn't, so it must not be used after this point.
    EXPECT_FALSE(alive);
}

// One row of the table below: the command, the extra long it must post, whether the project then
// holds the edit, and whether the editor is gone afterwards.
struct Closing {
    const char* name;
    std::function<void(Layouter*)> act;
    long result;
    bool written;
    bool closed;
};

// Runs the same edit, one new spacer, through each way of leaving the editor. The spacer's
// presence in the project tells a written layout from a dropped one, and the two rows A and C must
// stay in both cases.
TEST_F(LifecycleTest, EachClosingCommandPostsItsResult)
{
    const std::vector<Closing> cases = {
        {"Ok", [](Layouter* e) { suitetest::click(e, ID_LAYOUT_OK); }, 1, true, true},
        {"Apply", [](Layouter* e) { suitetest::click(e, ID_LAYOUT_APPLY); }, 2, true, false},
        {"Cancel", [](Layouter* e) { suitetest::click(e, ID_LAYOUT_CANCEL); }, 0, false, true},
        {"Close", [](Layouter* e) { suitetest::menu(e, ID_FILE_CLOSE); }, 0, false, true},
        {"close box",
         [](Layouter* e) {
             // False means the close handler may veto, as with a user's click on the close box;
             // the pump then delivers what is still queued.
             e->Close(false);
             suitetest::pump();
         },
         0, false, true},
    };
    for (const Closing& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.results.clear();
        loadProject("shapes.layout");
        open();
        // The spacer is counted directly under signals_layout, so the root has to be the selected
        // item when it is added.
        editor->m_treeCtrl->SelectItem(editor->m_RootItem);
        tool(ID_NEW_SPACER);
        c.act(editor);
        EXPECT_EQ(recorder.results, std::vector<long>{c.result});
        EXPECT_EQ(project.count("signals_layout.spacer_display"), c.written ? 1u : 0u);
        EXPECT_EQ(project.count("signals_layout.row"), 2u);
        // A destroyed top-level window may wait in wxPendingDelete until idle time, so being
        // listed there counts as closed just like a null reference.
        EXPECT_EQ(!alive || wxPendingDelete.Member(alive.get()), c.closed);
        // Apply leaves its editor open, so it is removed here before the next case opens another
        // one.
        if (alive && !wxPendingDelete.Member(alive.get()))
            suitetest::destroyNow(alive.get());
        suitetest::pump();
    }
}

TEST_F(LifecycleTest, ATreeEmptiedByHandLeavesNoLayout)
{
    loadProject("mixed.pxq");
    open();
    // The fixture has four top-level items (Drive, Gap, Odd, Second); deleting the last one each
    // time takes its subtree along. A changed fixture needs a changed count.
    for (int i = 0; i < 4; ++i) {
        editor->m_treeCtrl->SelectItem(editor->m_treeCtrl->GetLastChild(editor->m_RootItem));
        tool(ID_DELETE_ITEM);
    }
    ASSERT_EQ(shape(), "");
    suitetest::click(editor, ID_LAYOUT_APPLY);
    // The layout element itself must go, while its neighbours in the project stay in their order.
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(project.getVectorOfChilds(""), (std::vector<std::string>{"signals[0]", "trailer[0]"}));
}

TEST_F(LifecycleTest, ApplyThenCancelKeepsTheAppliedState)
{
    loadProject("shapes.layout");
    open();
    select({"B"});
    tool(ID_DELETE_ITEM);
    suitetest::click(editor, ID_LAYOUT_APPLY);
    // This deletion comes after Apply, so it exists only in the tree and Cancel must drop it.
    select({"E"});
    tool(ID_DELETE_ITEM);
    suitetest::click(editor, ID_LAYOUT_CANCEL);
    EXPECT_EQ(recorder.results, (std::vector<long>{2, 0}));
    EXPECT_EQ(project.count("signals_layout.display"), 1u); // E stays, B is gone
    std::string name;
    // The count of 1 would also hold if B had stayed and E had gone; the name settles which one is
    // left, now at index 0.
    project.restore("signals_layout.display[0].name", &name, std::string());
    EXPECT_EQ(name, "E");
}

TEST_F(LifecycleTest, TheRequestedSizeIsCappedBySide)
{
    // Each side is the smaller of the wish and the area: min(780, 1000) by min(820, 700) gives 780
    // x 700.
    EXPECT_EQ(SignalLayouter_dialog::requestedSize(wxRect(0, 0, 1000, 700)), wxSize(780, 700));
    EXPECT_EQ(SignalLayouter_dialog::requestedSize(wxRect(0, 0, 700, 1000)), wxSize(700, 820));
    EXPECT_EQ(SignalLayouter_dialog::requestedSize(wxRect(0, 0, 1920, 1200)), wxSize(780, 820));
    // On the test's own display (see the CTest entry run on 1000 x 700): the
    // request, and the window as the form's minimum lets it be.
    const wxRect area = wxGetClientDisplayRect();
    open();
    // On a display at least 820 high the cap has no effect, so the height is checked only below
    // that.
    if (area.GetHeight() < 820) {
        EXPECT_EQ(editor->GetSize().GetHeight(), area.GetHeight());
    }
    // Wider than the 780 that is requested at most, because the form's minimum width wins over the
    // request.
    EXPECT_GE(editor->GetSize().GetWidth(), 800);
}

// Every kind of the layouts shows a picture of its own in the tree, none of
// them the root's.
TEST_F(LifecycleTest, EachKindHasADistinctLoadableIcon)
{
    open();
    const char* const kinds[] = {
        "row",           "spacer_display",  "static_bitmap",          "static_value",   "multiline_display",
        "display",       "state_indicator", "bitmap_state_indicator", "angular_meter",  "level_meter",
        "chart_display", "slider_control",  "toggle_control",         "button_control", "combobox_control",
    };
    wxImageList* images = editor->m_treeCtrl->GetImageList();
    ASSERT_NE(images, nullptr);
    const int root = editor->m_treeCtrl->GetItemImage(editor->m_RootItem);
    std::set<int> icons;
    std::set<std::string> pictures;
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        const int icon = editor->getIcon(kind);
        // These two stop the test instead of going on, since the index is used to fetch a bitmap
        // below.
        ASSERT_GE(icon, 0);
        ASSERT_LT(icon, images->GetImageCount());
        EXPECT_NE(icon, root);
        const wxImage picture = images->GetBitmap(icon).ConvertToImage();
        ASSERT_TRUE(picture.IsOk());
        ASSERT_GT(picture.GetWidth() * picture.GetHeight(), 0);
        EXPECT_TRUE(icons.insert(icon).second);
        // Three bytes of RGB per pixel, with the length given because pixel data may contain zero
        // bytes. wxImage keeps alpha apart, so pictures that differ only in transparency count as
        // equal.
        const std::string pixels(reinterpret_cast<const char*>(picture.GetData()),
                                 size_t(picture.GetWidth()) * size_t(picture.GetHeight()) * 3);
        EXPECT_TRUE(pictures.insert(pixels).second) << "the same picture as another kind";
    }
    // Kind names are matched by exact case, so "Row" is as unknown as "gizmo".
    EXPECT_EQ(editor->getIcon("Row"), -1);
    EXPECT_EQ(editor->getIcon(""), -1);
    EXPECT_EQ(editor->getIcon("gizmo"), -1);
}

// ---- files -----------------------------------------------------------------

TEST_F(LifecycleTest, OpenAsksBeforeReplacingAndAppendsOnNo)
{
    loadProject("two_layouts.layout");
    open();
    ASSERT_EQ(shape(), "First[]");
    // The dialogs are expected in this order: the chooser, then the question. No keeps the tree
    // and appends the file's four top-level items after First.
    wxTEST_DIALOG(suitetest::menu(editor, ID_FILE_OPEN), choose(dataFile("shapes.layout")),
                  suitetest::Message(wxID_NO, "Do you want to delete the existing layout?", "Overwrite layout?"));
    EXPECT_EQ(shape(), "First[],A[a1,a2],B,C[D[d1],c1],E");
    // Choosing a file also makes its folder the working folder.
    EXPECT_EQ(wxGetCwd().utf8_string(), std::filesystem::path(dataFile("shapes.layout")).parent_path().string());
    wxTEST_DIALOG(suitetest::menu(editor, ID_FILE_OPEN), choose(dataFile("mixed.pxq")),
                  suitetest::Message(wxID_YES, "Do you want to delete the existing layout?", "Overwrite layout?"));
    // Yes clears everything, including what the first open appended.
    EXPECT_EQ(shape(), "Drive[Speed,Inner[Label],Temp],Gap,Odd,Second[]");
    // Opening a file doesn't make it the target of Save; the name stays empty until a save
    // succeeds.
    EXPECT_TRUE(editor->m_FileName.empty());
    // The project is untouched until OK or Apply.
    EXPECT_EQ(project.count("signals_layout.row"), 1u);
}

TEST_F(LifecycleTest, OpenWithOnlyTheRootAsksNothing)
{
    open();
    // Only the chooser is listed, so an overwrite question would fail the test as an unexpected
    // dialog.
    wxTEST_DIALOG(suitetest::menu(editor, ID_FILE_OPEN), choose(dataFile("two_layouts.layout")));
    EXPECT_EQ(shape(), "First[]");
}

TEST_F(LifecycleTest, AFileWithoutLayoutChangesNothing)
{
    loadProject("shapes.layout");
    open();
    // The tree is not empty here, yet no question is expected: a file has to yield a layout before
    // the user is asked about replacing the present one.
    for (const char* name : {"no_layout.pxq", "not_xml.layout"}) {
        SCOPED_TRACE(name);
        wxTEST_DIALOG(suitetest::menu(editor, ID_FILE_OPEN), choose(dataFile(name)));
        EXPECT_EQ(shape(), "A[a1,a2],B,C[D[d1],c1],E");
    }
    wxTEST_DIALOG(suitetest::menu(editor, ID_FILE_OPEN), wxExpectModal<wxFileDialog>(wxEmptyString, wxID_CANCEL));
    EXPECT_EQ(shape(), "A[a1,a2],B,C[D[d1],c1],E");
}

TEST_F(LifecycleTest, SaveAsWritesTheProjectAndSaveReusesTheName)
{
    loadProject("shapes.layout");
    open();
    const std::string file = dir.file("out.layout");
    // Save without a name runs Save as.
    wxTEST_DIALOG(suitetest::menu(editor, ID_FILE_SAVE), choose(file));
    EXPECT_EQ(editor->m_FileName, file);
    EXPECT_EQ(xpath(file, "count(/ostrevi2/signals_layout/*)"), "4");
    // Unapplied edits are not in the file; Save writes again without asking.
    select({"B"});
    tool(ID_DELETE_ITEM);
    // Without this the check below could pass on the file from the first save, even if the second
    // wrote nothing.
    std::filesystem::remove(file);
    suitetest::menu(editor, ID_FILE_SAVE);
    // Still four although the tree now shows three, because the file is written from the project
    // and B's deletion was not applied.
    EXPECT_EQ(xpath(file, "count(/ostrevi2/signals_layout/*)"), "4");
}

TEST_F(LifecycleTest, AFailingSaveAsWarnsAndKeepsTheName)
{
    open();
    // A folder, and a file whose folder goes away once it was chosen (the
    // chooser itself offers existing folders only).
    const std::string gone = dir.file("gone");
    std::filesystem::create_directory(gone);
    // Waits until the chooser has taken the path over and only then removes the folder, so the
    // write meets a missing parent.
    const auto chooseThenRemove = suitetest::Modal<wxFileDialog>([gone](wxFileDialog* d) {
        d->SetPath(wxString::FromUTF8(gone + "/parent.layout"));
        EXPECT_TRUE(suitetest::pumpUntil([d] { return !d->GetPath().empty(); }));
        std::filesystem::remove(gone);
        return wxID_OK;
    });
    wxTEST_DIALOG(
        suitetest::menu(editor, ID_FILE_SAVE_AS), choose(dir.root().string()),
        suitetest::Message(wxID_OK, "Layout file '" + dir.root().string() + "' couldn't be saved.", "Warning"));
    // The name is taken over only after a successful write, which is why the later Save asks for
    // one again.
    EXPECT_TRUE(editor->m_FileName.empty());
    wxTEST_DIALOG(
        suitetest::menu(editor, ID_FILE_SAVE_AS), chooseThenRemove,
        suitetest::Message(wxID_OK, "Layout file '" + gone + "/parent.layout' couldn't be saved.", "Warning"));
    EXPECT_TRUE(editor->m_FileName.empty());
    // A failed save must not create the missing folder.
    EXPECT_FALSE(std::filesystem::exists(gone));
    // The working folder went with it; later dialogs start elsewhere.
    wxSetWorkingDirectory(wxString::FromUTF8(dir.root().string()));
    // Save after the failure runs Save as again.
    const std::string file = dir.file("good.layout");
    wxTEST_DIALOG(suitetest::menu(editor, ID_FILE_SAVE), choose(file));
    EXPECT_EQ(editor->m_FileName, file);
    // A remembered name that can no longer be written warns with that name.
    std::filesystem::remove(file);
    // A folder in the file's place makes the write fail whatever permissions the test runs with.
    std::filesystem::create_directory(file);
    wxTEST_DIALOG(suitetest::menu(editor, ID_FILE_SAVE),
                  suitetest::Message(wxID_OK, "Layout file '" + file + "' couldn't be saved.", "Warning"));
    // A failed Save keeps the remembered name, so the next one tries the same file.
    EXPECT_EQ(editor->m_FileName, file);
}

} // namespace
} // namespace layoutertest
