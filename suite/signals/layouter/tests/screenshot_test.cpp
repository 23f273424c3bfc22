// The editor with one item of every kind, as the screen shows it.
#include "layouter_fixture.h"

namespace layoutertest {
namespace {

using Editor = LayouterTest;

TEST_F(Editor, ScreenshotIsWritten)
{
    loadProject("chart.layout");
    open();
    editor->m_treeCtrl->SelectItem(editor->m_RootItem);
    tool(ID_NEW_ROW);
    for (int id = ID_NEW_ANGULAR_METER; id <= ID_NEW_TOGGLE_CONTROL; ++id)
        tool(id);
    editor->m_treeCtrl->ExpandAll();
    EXPECT_EQ(editor->m_treeCtrl->GetCount(), 16u);
    suitetest::settle();
    suitetest::screenshot(editor, "layout_editor");
}

} // namespace
} // namespace layoutertest
