// The tree-list control under a real display: rows and their columns, the
// cookie walk, ownership of the item data, deletion, and an edit commit
// arriving as the end-of-label-edit event.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <string>
#include <vector>

#include "treelist/TreeListCtrl.h"

namespace {

// Starts the toolkit once for all tests and records in ok whether that worked, so that the fixture
// can skip where no display is available.
class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Static storage keeps the arguments valid after SetUp returns, while the toolkit is still
        // running.
        static int argc = 1;
        static char name[] = "treelist_test";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp);
        // Turns toolkit assertions into test failures, so that a misuse of the view or model fails
        // the test even if the expectations hold.
        wxSetAssertHandler(
            [](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
                ADD_FAILURE() << "toolkit assertion " << cond << " (" << msg << ") at " << file << ":" << line << " in "
                              << func;
            });
        ok = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
    }
    void TearDown() override
    {
        if (ok)
            wxEntryCleanup();
    }
    static inline bool ok = false;
};
// Registered during static initialization, before the tests run. Google Test owns the environment
// and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

// Counts its destructions.
struct Data : wxTreeItemData {
    // The counter is not owned and must outlive the object, since the destructor writes to it.
    explicit Data(std::string t, int* gone) : text(std::move(t)), deleted(gone) { }
    ~Data() override { ++*deleted; }
    std::string text;
    int* deleted;
};

// Catches its own event through the event table, as EndLabelEdit sends it to the control's own
// handler. Each event is recorded before a possible veto, so refused edits count in seen too.
struct Edits : TreeListCtrl {
    using TreeListCtrl::TreeListCtrl;
    std::vector<std::pair<wxTreeItemId, std::string>> seen;
    bool veto = false;
    void onEnd(wxTreeEvent& e)
    {
        seen.push_back({e.GetItem(), e.GetLabel().utf8_string()});
        if (veto)
            e.Veto();
    }
    wxDECLARE_EVENT_TABLE();
};
wxBEGIN_EVENT_TABLE(Edits, TreeListCtrl) EVT_TREE_END_LABEL_EDIT(wxID_ANY, Edits::onEnd) wxEND_EVENT_TABLE()

    class TreeListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping leaves frame null, which is why TearDown checks it before destroying.
        if (!WxEnvironment::ok)
            GTEST_SKIP() << "no display";
        frame = new wxFrame(nullptr, wxID_ANY, "tree");
        tree = new Edits(frame, wxID_ANY);
        tree->AddColumn("Name", 150);
        // Only column 1 is editable; the edit test relies on column 0 refusing changes.
        tree->AddColumn("Value", 80, true);
        tree->AddColumn("Min", 60);
        frame->SetClientSize(400, 300);
        frame->Show();
    }
    void TearDown() override
    {
        // Destroying a frame only schedules its deletion; processing pending events afterwards
        // lets it happen before the next test.
        if (frame)
            frame->Destroy();
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
    }
    std::vector<std::string> children(const wxTreeItemId& parent)
    {
        std::vector<std::string> names;
        // Needs no initial value, because GetFirstChild sets the cookie before reading it.
        wxTreeItemIdValue cookie;
        for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie))
            names.push_back(tree->GetItemText(c).utf8_string());
        return names;
    }
    wxFrame* frame = nullptr;
    Edits* tree = nullptr;
};

} // namespace

TEST_F(TreeListTest, RowsColumnsAndTheCookieWalk)
{
    EXPECT_FALSE(tree->GetRootItem().IsOk());
    EXPECT_EQ(tree->GetColumnCount(), 3);
    int deleted = 0;
    const wxTreeItemId root = tree->AddRoot("db");
    const wxTreeItemId engine = tree->AppendItem(root, "Engine", -1, -1);
    const wxTreeItemId speed = tree->AppendItem(engine, "Speed", -1, -1, new Data("Engine:Speed", &deleted));
    tree->AppendItem(engine, "Temp", -1, -1, new Data("Engine:Temp", &deleted));
    tree->AppendItem(root, "Body");
    EXPECT_TRUE(tree->GetRootItem().IsOk());
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), "db");
    EXPECT_EQ(children(root), (std::vector<std::string>{"Engine", "Body"}));
    EXPECT_EQ(children(engine), (std::vector<std::string>{"Speed", "Temp"}));
    EXPECT_TRUE(tree->HasChildren(engine));
    EXPECT_FALSE(tree->HasChildren(speed));
    // A row appended without data reports null rather than an empty object.
    EXPECT_EQ(tree->GetItemData(engine), nullptr);
    auto* data = static_cast<Data*>(tree->GetItemData(speed));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text, "Engine:Speed");
    EXPECT_EQ(data->GetId(), speed);

    tree->SetItemText(speed, 1, "42");
    tree->SetItemText(speed, 2, "0");
    EXPECT_EQ(tree->GetItemText(speed, 0), "Speed");
    EXPECT_EQ(tree->GetItemText(speed, 1), "42");
    EXPECT_EQ(tree->GetItemText(speed, 2), "0");
    // Column 5 lies past the three texts stored for this row, so the result is an empty string and
    // nothing is added to the row.
    EXPECT_EQ(tree->GetItemText(speed, 5), "");
    wxVariant shown;
    // Reads the cell by the path the view uses, with the tree id's pointer reused as the data view
    // item.
    tree->GetDataView()->GetModel()->GetValue(shown, wxDataViewItem(speed.GetID()), 1);
    EXPECT_EQ(shown.GetString(), "42");

    tree->Expand(root);
    EXPECT_TRUE(tree->IsExpanded(root));
    wxTheApp->ProcessPendingEvents();

    // Deleting rows deletes their data with them.
    tree->DeleteChildren(engine);
    // The two rows under Engine each held one counted object, so both are gone once the call
    // returns.
    EXPECT_EQ(deleted, 2);
    EXPECT_FALSE(tree->HasChildren(engine));
    tree->AppendItem(engine, "Again", -1, -1, new Data("x", &deleted));
    tree->DeleteRoot();
    // Again is a grandchild of the root, so the third destruction shows that deleting the root
    // frees the whole subtree.
    EXPECT_EQ(deleted, 3);
    EXPECT_FALSE(tree->GetRootItem().IsOk());
    tree->DeleteRoot(); // none: nothing happens

    // A second root replaces the first; the control's end frees what is left.
    tree->AddRoot("one", -1, -1, new Data("r1", &deleted));
    tree->AddRoot("two", -1, -1, new Data("r2", &deleted));
    // Adding the second root freed r1, which makes four; r2 is still held.
    EXPECT_EQ(deleted, 4);
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), "two");
    // A child window is deleted at once, so r2 raises the count to five while the local counter
    // still exists. TearDown touches only the frame afterwards.
    tree->Destroy();
    EXPECT_EQ(deleted, 5);
}

TEST_F(TreeListTest, EditCommitSendsTheEndOfLabelEditEvent)
{
    const wxTreeItemId root = tree->AddRoot("db");
    const wxTreeItemId row = tree->AppendItem(root, "Speed");
    tree->SetItemText(row, 1, "1");
    tree->Expand(root);
    // ChangeValue calls SetValue and, when that returns true, tells the view that the cell
    // changed, so the checks below cover the whole path from commit to stored text.
    wxDataViewModel* model = tree->GetDataView()->GetModel();
    // What the renderer does when the user commits an edit.
    EXPECT_TRUE(model->ChangeValue(wxVariant(wxString("12.5")), wxDataViewItem(row.GetID()), 1));
    ASSERT_EQ(tree->seen.size(), 1u);
    EXPECT_EQ(tree->seen[0].first, row);
    EXPECT_EQ(tree->seen[0].second, "12.5");
    EXPECT_EQ(tree->GetItemText(row, 1), "12.5");

    tree->veto = true;
    // The handler vetoes, EndLabelEdit returns false and SetValue stops before storing, so 12.5
    // stays although the event was seen.
    EXPECT_FALSE(model->ChangeValue(wxVariant(wxString("7")), wxDataViewItem(row.GetID()), 1));
    EXPECT_EQ(tree->seen.size(), 2u);
    EXPECT_EQ(tree->GetItemText(row, 1), "12.5");

    // Columns that are not editable send nothing and keep their text.
    EXPECT_FALSE(model->ChangeValue(wxVariant(wxString("x")), wxDataViewItem(row.GetID()), 0));
    // The count stays at two because column 0 is refused before an event is built.
    EXPECT_EQ(tree->seen.size(), 2u);
    EXPECT_EQ(tree->GetItemText(row), "Speed");
}

TEST_F(TreeListTest, RunTimeClassAndDefaultCreation)
{
    EXPECT_TRUE(tree->IsKindOf(wxCLASSINFO(TreeListCtrl)));
    // Finds the class by its registered name and runs the default constructor, so no window exists
    // until Create is called.
    wxObject* made = wxCreateDynamicObject("TreeListCtrl");
    ASSERT_NE(made, nullptr);
    auto* later = wxDynamicCast(made, TreeListCtrl);
    ASSERT_NE(later, nullptr);
    // Create makes the frame the parent, which then destroys the control along with itself.
    ASSERT_TRUE(later->Create(frame, wxID_ANY));
    // Create was called without a name, so the default argument supplies this one.
    EXPECT_EQ(later->GetName(), "treelistctrl");
    later->AddColumn("Name");
    EXPECT_TRUE(later->AddRoot("r").IsOk());
}
