// The two forms: the layout editor's tools, buttons, menu, minimum size and
// sash, and the dashboard form with its two overridable handlers.
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include "suite/signals/layouter/LayouterGui.h"

namespace layoutertest {
namespace {

// Builds both forms as real, parentless windows, checks what their constructors set up, then
// drives them with events. Thin subclasses republish inherited members through using-declarations
// so that the tests can read them directly. The editor test checks the fixed make-up first and
// shows the frame afterwards, because the sash is placed from the event loop and needs events to
// be pumped. The dashboard test sends the same menu command and close request to a subclass that
// overrides the handlers and to one that does not, and tells them apart by whether the frame
// survives.
struct EditorForm : dialogSignalLayouter {
    EditorForm()
        : dialogSignalLayouter(nullptr, wxID_ANY, "Edit signals layout", wxDefaultPosition, wxDefaultSize,
                               wxDEFAULT_FRAME_STYLE)
    { }
    using dialogSignalLayouter::m_buttonApply;
    using dialogSignalLayouter::m_buttonCancel;
    using dialogSignalLayouter::m_buttonOk;
    using dialogSignalLayouter::m_menuFile;
    using dialogSignalLayouter::m_scrolledProperties;
    using dialogSignalLayouter::m_splitter1;
    using dialogSignalLayouter::m_toolBar;
    using dialogSignalLayouter::m_treeCtrl;
};

TEST(Forms, TheEditorFormsToolsInOrder)
{
    auto* form = new EditorForm;
    const std::vector<std::pair<int, const char*>> tools = {
        {1017, "Move selected entry down"},
        {1018, "Move selected entry up"},
        {1019, "Move selected entry right"},
        {1020, "Move selected entry left"},
        {1021, "Append new row"},
        {1022, "Append new angular meter display"},
        {1023, "Append new level meter display"},
        {1024, "Append new state display"},
        {1025, "Append new value display"},
        {1026, "Append new bitmap display"},
        {1027, "Add new spacer item"},
        {1028, "Append new static multiline text display"},
        {1029, "Append new static bitmap display"},
        {1030, "Append new static value display"},
        {1031, "Append new button control"},
        {1032, "Append new combo box control"},
        {1033, "Append new slider control"},
        {1034, "Append new toggle control"},
        {1035, "Delete selected item"},
        {1036, "Copy selected item"},
    };
    wxToolBar* bar = form->m_toolBar;
    EXPECT_EQ(form->GetToolBar(), bar);
    EXPECT_EQ(bar->GetName(), "toolbar");
    // A fatal check, because the loop below indexes the bar by position and would go past its end
    // if a tool were missing.
    ASSERT_EQ(bar->GetToolsCount(), tools.size());
    for (size_t i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(tools[i].second);
        const wxToolBarToolBase* tool = bar->GetToolByPos(int(i));
        EXPECT_EQ(tool->GetId(), tools[i].first);
        EXPECT_FALSE(tool->IsSeparator());
        EXPECT_EQ(tool->GetKind(), wxITEM_NORMAL);
        EXPECT_EQ(tool->GetShortHelp(), tools[i].second);
        EXPECT_TRUE(tool->GetLabel().empty());
        // Two of the bitmaps are 32 by 20. The bar's own bitmap size is still expected to be 32 by
        // 32, so both sizes are pinned.
        const bool narrow = tools[i].first == 1022 || tools[i].first == 1033;
        EXPECT_EQ(tool->GetNormalBitmap().GetSize(), narrow ? wxSize(32, 20) : wxSize(32, 32));
    }
    EXPECT_EQ(bar->GetToolBitmapSize(), wxSize(32, 32));

    // Buttons, tree, menu.
    suitetest::expectControls(form, {{1013, "wxTreeCtrl", nullptr},
                                     {1014, "wxButton", "Cancel"},
                                     {1015, "wxButton", "Apply"},
                                     {1016, "wxButton", "Ok"}});
    EXPECT_EQ(form->GetDefaultItem(), form->m_buttonOk);
    EXPECT_EQ(form->m_treeCtrl->GetName(), "treeCtrl");
    EXPECT_TRUE(form->m_treeCtrl->HasFlag(wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_LINES_AT_ROOT));
    // HasFlag is true as soon as one of the given bits is set, so this line requires all three
    // styles to be off.
    EXPECT_FALSE(form->m_treeCtrl->HasFlag(wxTR_HIDE_ROOT | wxTR_EDIT_LABELS | wxTR_MULTIPLE));
    std::vector<std::pair<int, std::string>> items;
    // A separator is recorded as -1, which keeps the toolkit's own separator id out of the
    // expected list. GetItemLabelText drops mnemonics and accelerators, so only the visible words
    // are compared.
    for (const wxMenuItem* item : form->m_menuFile->GetMenuItems())
        items.push_back({item->IsSeparator() ? -1 : item->GetId(), item->GetItemLabelText().utf8_string()});
    EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{
                         {1037, "Open..."}, {1038, "Save..."}, {1039, "Save as..."}, {-1, ""}, {1040, "Close"}}));
    EXPECT_EQ(form->GetMenuBar()->GetMenuLabelText(0), "File");

    // Sizes: the minimum, the panes, the sash after the first idle time.
    EXPECT_EQ(form->GetMinSize(), wxSize(800, 600));
    EXPECT_EQ(form->m_splitter1->GetMinimumPaneSize(), 230);
    EXPECT_EQ(form->m_splitter1->GetSplitMode(), wxSPLIT_VERTICAL);
    EXPECT_EQ(form->m_splitter1->GetWindow2(), form->m_scrolledProperties);
    EXPECT_TRUE(form->m_scrolledProperties->GetChildren().empty());
    form->SetSize(1000, 700);
    form->Show();
    // 400 is a deliberately different start value: the wait below ends only once the form itself
    // has moved the sash to 230.
    form->m_splitter1->SetSashPosition(400);
    suitetest::pumpUntil([&] { return form->m_splitter1->GetSashPosition() == 230; });
    EXPECT_EQ(form->m_splitter1->GetSashPosition(), 230);
    // The same move again, now after the first idle time. If the form still placed the sash on
    // later idle events, the pump would bring it back to 230.
    form->m_splitter1->SetSashPosition(400);
    suitetest::pump();
    EXPECT_EQ(form->m_splitter1->GetSashPosition(), 400) << "the sash is placed once only";
    suitetest::destroyNow(form);
}

// Counts the calls instead of acting on them. The veto keeps the frame in existence, so the
// counters can still be read after the close request.
struct Dashboard : frameSignalsDialog {
    Dashboard()
        : frameSignalsDialog(nullptr, wxID_ANY, "Dashboard", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE)
    { }
    using frameSignalsDialog::m_panelContent;
    using frameSignalsDialog::m_scrolledWindow;
    using frameSignalsDialog::m_sizerContent;
    void on_WindowCloseEvent(wxCloseEvent& event) override
    {
        ++closes;
        event.Veto();
    }
    void on_MenuClose(wxCommandEvent&) override { ++menuCloses; }
    int closes = 0;
    int menuCloses = 0;
};

// Overrides neither handler, so the same events run the base form's own code.
struct PlainDashboard : frameSignalsDialog {
    PlainDashboard()
        : frameSignalsDialog(nullptr, wxID_ANY, "Dashboard", wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE)
    { }
};

TEST(Forms, TheDashboardFormsHandlersReachAnOverride)
{
    auto* form = new Dashboard;
    EXPECT_EQ(form->GetName(), "frame");
    EXPECT_EQ(form->m_sizerContent->GetItemCount(), 0u);
    EXPECT_EQ(form->m_panelContent->GetSizer(), static_cast<wxSizer*>(form->m_sizerContent));
    EXPECT_EQ(form->m_panelContent->GetParent(), form->m_scrolledWindow);
    // wxDefaultSize here means that no minimum has been set, unlike the editor form with its 800
    // by 600.
    EXPECT_EQ(form->GetMinSize(), wxDefaultSize);
    wxMenu* file = form->GetMenuBar()->GetMenu(0);
    ASSERT_EQ(file->GetMenuItemCount(), 1u);
    EXPECT_EQ(file->FindItemByPosition(0)->GetId(), 1040);
    EXPECT_EQ(file->FindItemByPosition(0)->GetItemLabelText(), "Close");
    suitetest::menu(form, 1040);
    // Without force the close event can be vetoed, which the override relies on. The menu override
    // does not close the frame, so this call accounts for the single close counted below.
    form->Close(false);
    suitetest::pump();
    EXPECT_EQ(form->menuCloses, 1);
    EXPECT_EQ(form->closes, 1);
    // A destroyed top-level window is first queued here and deleted at idle time; being absent
    // from the list shows that the veto held.
    EXPECT_FALSE(wxPendingDelete.Member(form));
    suitetest::destroyNow(form);

    // With the form's own handlers the frame closes like any frame.
    auto* plain = new PlainDashboard;
    // The weak reference clears itself when the window is deleted, so it can be tested afterwards,
    // when the raw pointer would dangle.
    wxWeakRef<wxWindow> alive(plain);
    plain->Show();
    suitetest::menu(plain, 1040);
    EXPECT_TRUE(alive);
    plain->Close(false);
    // Deletion of a closed frame is deferred, so the events must be pumped before the reference is
    // expected to be empty.
    suitetest::pump();
    EXPECT_FALSE(alive);
}

} // namespace
} // namespace layoutertest
