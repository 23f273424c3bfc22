// The tree commands: moves, adds, delete and copy as shapes of the tree
// before and after, and the item selected afterwards.
#include "suite/signals/layouter/tests/layouter_fixture.h"

namespace layoutertest {
namespace {

// Gives the tests below one known tree to work on. SetUp loads shapes.layout, opens the editor and
// compares the tree with kStart; a fatal failure there keeps the test body from running, so a
// changed fixture shows up once and not as a string of wrong moves.
class CommandsTest : public LayouterTest {
protected:
    void SetUp() override
    {
        LayouterTest::SetUp();
        loadProject("shapes.layout");
        open();
        ASSERT_EQ(shape(), kStart);
    }
    // Brackets hold a row's children in tree order. A row without children still has its brackets,
    // as D[] below, while a widget such as B has none.
    static constexpr const char* kStart = "A[a1,a2],B,C[D[d1],c1],E";
};

// select is a path of names down from the root, so {"C", "D", "d1"} picks d1 inside D inside C.
struct Case {
    std::vector<std::string> select; // empty: the root
    int tool;
    const char* after;
    const char* selected; // null: the selection stays
};

TEST_F(CommandsTest, MovesDeleteAndCopy)
{
    // Right puts an item at the end of the row that follows it: B goes into C, but A stays because
    // its next sibling B is a widget. Left puts it at the end of its grandparent, not beside its
    // old row: d1 lands after c1. Delete selects the next sibling, else the previous one, else the
    // parent, as a1, a2 and d1 show. A copy goes to the end of the same parent.
    const std::vector<Case> cases = {
        {{"A", "a1"}, ID_MOVE_DOWN, "A[a2,a1],B,C[D[d1],c1],E", "a1"},
        {{"A", "a2"}, ID_MOVE_DOWN, kStart, nullptr},
        {{"B"}, ID_MOVE_DOWN, "A[a1,a2],C[D[d1],c1],B,E", "B"},
        {{"C"}, ID_MOVE_DOWN, "A[a1,a2],B,E,C[D[d1],c1]", "C"},
        {{"B"}, ID_MOVE_UP, "B,A[a1,a2],C[D[d1],c1],E", "B"},
        {{"A"}, ID_MOVE_UP, kStart, nullptr},
        {{"C", "c1"}, ID_MOVE_UP, "A[a1,a2],B,C[c1,D[d1]],E", "c1"},
        {{"B"}, ID_MOVE_RIGHT, "A[a1,a2],C[D[d1],c1,B],E", "B"},
        {{"A"}, ID_MOVE_RIGHT, kStart, nullptr},
        {{"E"}, ID_MOVE_RIGHT, kStart, nullptr},
        {{"C", "D", "d1"}, ID_MOVE_LEFT, "A[a1,a2],B,C[D[],c1,d1],E", "d1"},
        {{"A", "a1"}, ID_MOVE_LEFT, "A[a2],B,C[D[d1],c1],E,a1", "a1"},
        {{"B"}, ID_MOVE_LEFT, kStart, nullptr},
        {{}, ID_MOVE_DOWN, kStart, nullptr},
        {{}, ID_MOVE_UP, kStart, nullptr},
        {{}, ID_MOVE_RIGHT, kStart, nullptr},
        {{}, ID_MOVE_LEFT, kStart, nullptr},
        {{"A", "a1"}, ID_DELETE_ITEM, "A[a2],B,C[D[d1],c1],E", "a2"},
        {{"A", "a2"}, ID_DELETE_ITEM, "A[a1],B,C[D[d1],c1],E", "a1"},
        {{"C", "D", "d1"}, ID_DELETE_ITEM, "A[a1,a2],B,C[D[],c1],E", "D"},
        {{"C"}, ID_DELETE_ITEM, "A[a1,a2],B,E", "E"},
        {{}, ID_DELETE_ITEM, kStart, nullptr},
        {{"C"}, ID_COPY_ITEM, "A[a1,a2],B,C[D[d1],c1],E,C[D[d1],c1]", "C"},
        {{"A", "a1"}, ID_COPY_ITEM, "A[a1,a2,a1],B,C[D[d1],c1],E", "a1"},
        {{}, ID_COPY_ITEM, kStart, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tool << " on " << (c.select.empty() ? "root" : c.select.back()));
        // The root has no path of names, so it is selected through its item.
        if (c.select.empty()) {
            editor->m_treeCtrl->SelectItem(editor->m_RootItem);
            suitetest::pump();
        } else {
            select(c.select);
        }
        // Read after the selection and before the command, as the expected result of the cases
        // whose selected is null.
        const std::string before = selected();
        tool(c.tool);
        EXPECT_EQ(shape(), c.after);
        EXPECT_EQ(selected(), c.selected ? c.selected : before);
        // Back to the start for the next case.
        editor->m_treeCtrl->DeleteAllItems();
        // DeleteAllItems removes the root as well, so m_RootItem must be replaced before anything
        // is restored below it.
        editor->m_RootItem = editor->m_treeCtrl->AddRoot("Layout", 0);
        // The reload relies on project still holding the loaded layout: the commands may change
        // the tree but not the project.
        editor->restoreRow("signals_layout", editor->m_RootItem, -1, project);
    }
}

// wxTreeCtrl has no operation that moves an item, so a move has to build a new one. The test
// therefore checks that the store and the icon came along.
TEST_F(CommandsTest, ACarriedItemKeepsItsValuesAndAppearsWhereItLands)
{
    select({"A", "a1"});
    tool(ID_MOVE_DOWN);
    TreeEntry* moved = entry(item({"A", "a1"}));
    ASSERT_NE(moved, nullptr);
    std::string font, source;
    moved->getStore().restore("font_size.value", &font, std::string());
    moved->getStore().restore("source.value", &source, std::string());
    EXPECT_EQ(font, "9");
    EXPECT_EQ(source, "Engine:Speed");
    EXPECT_EQ(editor->m_treeCtrl->GetItemImage(item({"A", "a1"})), editor->getIcon("display"));

    // A copy of a row leaves its parent's whole branch expanded.
    select({"C"});
    tool(ID_COPY_ITEM);
    // C lies directly below the root, so its copy is the root's last child.
    const wxTreeItemId copy = editor->m_treeCtrl->GetLastChild(editor->m_RootItem);
    EXPECT_TRUE(editor->m_treeCtrl->IsExpanded(copy));
    wxTreeItemIdValue cookie;
    EXPECT_TRUE(editor->m_treeCtrl->IsExpanded(editor->m_treeCtrl->GetFirstChild(copy, cookie)));
}

struct AddCase {
    int tool;
    const char* tag;
};

// One case for each creation operation of TreeEntry; the tag serves both as the expected kind and
// as the icon's key.
const std::vector<AddCase> kAdds = {
    {ID_NEW_ROW, "row"},
    {ID_NEW_ANGULAR_METER, "angular_meter"},
    {ID_NEW_LEVEL_METER, "level_meter"},
    {ID_NEW_STATE_DISPLAY, "state_indicator"},
    {ID_NEW_VALUE_DISPLAY, "display"},
    {ID_NEW_BITMAP_DISPLAY, "bitmap_state_indicator"},
    {ID_NEW_SPACER, "spacer_display"},
    {ID_NEW_MULTILINE_DISPLAY, "multiline_display"},
    {ID_NEW_STATIC_BITMAP, "static_bitmap"},
    {ID_NEW_STATIC_VALUE, "static_value"},
    {ID_NEW_BUTTON_CONTROL, "button_control"},
    {ID_NEW_COMBOBOX_CONTROL, "combobox_control"},
    {ID_NEW_SLIDER_CONTROL, "slider_control"},
    {ID_NEW_TOGGLE_CONTROL, "toggle_control"},
};

// The tree is not reset between the cases, so expected grows with each add: after the first two it
// reads a1,a2,Unnamed[],Unnamed.
TEST_F(CommandsTest, EveryAddAppendsItsKindToTheSelectedWidgetsRow)
{
    std::string expected = "a1,a2";
    for (const AddCase& c : kAdds) {
        SCOPED_TRACE(c.tag);
        // Each add selects the new item. Without selecting a1 again, the add after the row would
        // go into that row.
        select({"A", "a1"});
        tool(c.tool);
        // The std::string makes this a comparison of the text; two plain char pointers would be
        // compared by address.
        expected += c.tag == std::string("row") ? ",Unnamed[]" : ",Unnamed";
        EXPECT_EQ(shape(item({"A"})), expected);
        const wxTreeItemId added = editor->m_treeCtrl->GetLastChild(item({"A"}));
        EXPECT_EQ(editor->m_treeCtrl->GetSelection(), added);
        ASSERT_NE(entry(added), nullptr);
        EXPECT_EQ(entry(added)->getTagName(), c.tag);
        EXPECT_EQ(entry(added)->getName(), "Unnamed");
        EXPECT_EQ(editor->m_treeCtrl->GetItemImage(added), editor->getIcon(c.tag));
    }
}

TEST_F(CommandsTest, AddTargets)
{
    editor->m_treeCtrl->SelectItem(editor->m_RootItem);
    tool(ID_NEW_VALUE_DISPLAY);
    EXPECT_EQ(shape(), "A[a1,a2],B,C[D[d1],c1],E,Unnamed");
    editor->m_treeCtrl->SelectItem(editor->m_RootItem);
    tool(ID_NEW_ROW);
    EXPECT_EQ(shape(), "A[a1,a2],B,C[D[d1],c1],E,Unnamed,Unnamed[]");
    // B is a widget directly below the root, so the new item goes to the end of the root and not
    // next to B.
    select({"B"});
    tool(ID_NEW_SPACER);
    EXPECT_EQ(shape(), "A[a1,a2],B,C[D[d1],c1],E,Unnamed,Unnamed[],Unnamed");
    select({"C"});
    tool(ID_NEW_ROW);
    EXPECT_EQ(shape(item({"C"})), "D[d1],c1,Unnamed[]");
}

} // namespace
} // namespace layoutertest
