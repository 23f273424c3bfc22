// The editor with one item of every kind, as the screen shows it.
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <wx/listctrl.h>
#include <wx/richtext/richtextctrl.h>

#include "suite/signals/layouter/EditorForms.h"

namespace layoutertest {
namespace {

using Editor = LayouterTest;

TEST_F(Editor, ScreenshotIsWritten)
{
    loadProject("chart.layout");
    open();
    editor->m_treeCtrl->SelectItem(editor->m_RootItem);
    tool(ID_NEW_ROW);
    // The loop depends on the tool ids being consecutive: an id inserted between these two changes
    // the number of items that both tests here expect.
    for (int id = ID_NEW_ANGULAR_METER; id <= ID_NEW_TOGGLE_CONTROL; ++id)
        tool(id);
    editor->m_treeCtrl->ExpandAll();
    // GetCount includes the root, so 16 means 15 items, the number the panel test below finds
    // after leaving the root out.
    EXPECT_EQ(editor->m_treeCtrl->GetCount(), 16u);
    suitetest::settle();
    suitetest::screenshot(editor, "layout_editor");
}

} // namespace
} // namespace layoutertest

namespace layoutertest {
namespace {

// The property area of every kind, the list editor's row editor, and the
// rich-text editor with its preview.
TEST_F(Editor, PanelScreenshotsAreWritten)
{
    loadProject("chart.layout");
    open();
    editor->m_treeCtrl->SelectItem(editor->m_RootItem);
    tool(ID_NEW_ROW);
    for (int id = ID_NEW_ANGULAR_METER; id <= ID_NEW_TOGGLE_CONTROL; ++id)
        tool(id);
    editor->m_treeCtrl->ExpandAll();
    wxTreeCtrl* tree = editor->m_treeCtrl;
    std::vector<wxTreeItemId> items;
    // Only items under expanded parents are visited this way, so the ExpandAll above is needed for
    // the row's children to be counted. The list is collected before any selection is changed.
    for (wxTreeItemId i = tree->GetFirstVisibleItem(); i.IsOk(); i = tree->GetNextVisible(i))
        if (i != editor->m_RootItem)
            items.push_back(i);
    ASSERT_EQ(items.size(), 15u);
    for (wxTreeItemId i : items) {
        // Selecting fills the property area with this item's controls; the windows looked up below
        // exist only from here on.
        tree->SelectItem(i);
        suitetest::settle();
        TreeEntry* node = entry(i);
        ASSERT_TRUE(node);
        suitetest::screenshot(editor, "panel_" + node->getTagName());
        if (node->getTagName() == "multiline_display") {
            wxWindow* rich = editor->m_scrolledProperties->FindWindow("value[0]");
            ASSERT_TRUE(rich);
            auto* text = dynamic_cast<wxRichTextCtrl*>(rich->FindWindow("text"));
            ASSERT_TRUE(text);
            text->WriteText("Engine temperature ");
            // Begin and End calls must come in pairs: the style holds for text written between
            // them, so just "high" turns bold and the last line italic.
            text->BeginBold();
            text->WriteText("high");
            text->EndBold();
            text->Newline();
            text->BeginItalic();
            text->WriteText("check the coolant & oil");
            text->EndItalic();
            suitetest::settle();
            suitetest::screenshot(editor, "panel_multiline_display_text");
            // The picture is taken inside the function because the preview is modal and exists
            // only until that function returns.
            wxTEST_DIALOG(suitetest::menu(rich, ID_RICHTEXT_PREVIEW), suitetest::Modal<wxDialog>([](wxDialog* d) {
                              suitetest::screenshot(d, "richtext_preview");
                              return wxID_CANCEL;
                          }));
        }
        if (node->getTagName() == "chart_display") {
            wxWindow* list = editor->m_scrolledProperties->FindWindow("enumeration[0]");
            ASSERT_TRUE(list);
            wxListCtrl* lines = nullptr;
            for (wxWindow* w : suitetest::descendants(list))
                if (auto* l = dynamic_cast<wxListCtrl*>(w); l && !lines)
                    lines = l;
            ASSERT_TRUE(lines);
            // Edit works on the marked row, so row 0 has to exist and be selected before the
            // click.
            lines->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
            wxTEST_DIALOG(suitetest::click(list, ID_ENUMERATION_EDIT), suitetest::Modal<wxDialog>([](wxDialog* d) {
                              suitetest::screenshot(d, "list_row_editor");
                              return wxID_CANCEL;
                          }));
        }
    }
}

} // namespace
} // namespace layoutertest
