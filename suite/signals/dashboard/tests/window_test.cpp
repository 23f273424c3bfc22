// The dashboard window: colour texts, the layout walk into sizers, the
// warning dialog and its answers, redraw coalescing, rebuild and close.
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include <wx/sizer.h>
#include <wx/statbox.h>

namespace dashtest {
namespace {

TEST(ColourText, Table)
{
    struct Case {
        const char* text;
        bool ok;
        int r, g, b;
    };
    // Components wrap to one byte: 300 - 256 = 44, and -1 becomes 255. An empty or non-numeric
    // component counts as 0, but fewer than three components give no colour. The r, g and b of a
    // row with ok = false are not read.
    const Case cases[] = {
        {"rgb(255, 0, 0)", true, 255, 0, 0},
        {"RGB(300,20,30)", true, 44, 20, 30},
        {"RGB(,,)", true, 0, 0, 0},
        {"RGB(-1,x,7)", true, 255, 0, 7},
        {"RGB(1,2)", false, 0, 0, 0},
        {"red", true, 255, 0, 0},
        {"#00FF00", true, 0, 255, 0},
        {"grey", true, 128, 128, 128},
        {"LIGHT_GRAY", false, 0, 0, 0},
        {"light_grey", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"no such colour", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const wxColour colour = strcol2wxcol(c.text);
        // A mismatch ends the whole test, because the components of an unset colour must not be
        // read below. The trace names the text that failed.
        ASSERT_EQ(colour.IsOk(), c.ok);
        if (c.ok) {
            EXPECT_EQ(colour.Red(), c.r);
            EXPECT_EQ(colour.Green(), c.g);
            EXPECT_EQ(colour.Blue(), c.b);
            EXPECT_EQ(colour.Alpha(), 255);
        }
        EXPECT_EQ(orUnset(colour).IsOk(), c.ok);
    }
}

// Posting a wxWidgets event queues a clone of it, so a Clone() that lost the derived type or the
// display would break each posted display event. The clone is a new heap object owned by the
// caller, hence the unique_ptr.
TEST(DisplayEventTest, CloneKeepsTypeAndDisplay)
{
    // Overrides updateDisplay() alone, so the timeoutDisplay() call below runs the inherited
    // version.
    struct Nothing : DisplayBase {
        void updateDisplay() override { }
    } display;
    EXPECT_TRUE(display.isDirty());
    display.timeoutDisplay();
    DisplayEvent event(TIMEOUT_DISPLAY, &display);
    std::unique_ptr<wxEvent> copy(event.Clone());
    EXPECT_EQ(copy->GetEventType(), TIMEOUT_DISPLAY);
    EXPECT_EQ(static_cast<DisplayEvent*>(copy.get())->getDisplay(), &display);
    EXPECT_EQ(copy->GetId(), wxID_ANY);
}

// The sizer tree below a sizer: "H(...)" plain horizontal, "V" vertical, a
// framed box with its label in quotes, windows as "w", spacers as "s",
// each followed by its border when it is not 0.
std::string tree(wxSizer* sizer)
{
    std::string out;
    if (auto* box = dynamic_cast<wxStaticBoxSizer*>(sizer))
        out += "\"" + box->GetStaticBox()->GetLabel().utf8_string() + "\"";
    // The cast is unchecked: every sizer in the tree has to be a wxBoxSizer or derive from it, as
    // wxStaticBoxSizer does.
    out += static_cast<wxBoxSizer*>(sizer)->GetOrientation() == wxVERTICAL ? "V(" : "H(";
    bool first = true;
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (!first)
            out += ",";
        first = false;
        if (item->IsSizer())
            out += tree(item->GetSizer());
        else
            out += item->IsWindow() ? "w" : "s";
        // The border belongs to the item in the parent sizer, so it is written after the closing
        // bracket of a nested sizer.
        if (item->GetBorder())
            out += ":" + std::to_string(item->GetBorder());
    }
    return out + ")";
}

TEST_F(DashboardTest, NestedRowsGiveTheSizerTree)
{
    project.store("signals_layout.row[0].spacer_display[0].width", 3);
    project.store("signals_layout.row[1].name", "Drive");
    project.store("signals_layout.row[1].orientation", true);
    project.store("signals_layout.row[1].border", 9);
    project.store("signals_layout.row[1].row[0].orientation", false);
    project.store("signals_layout.row[1].row[0].static_value[0].value", "a");
    project.store("signals_layout.row[1].row[1].name", "Inner");
    project.store("signals_layout.row[1].row[1].border", 2);
    project.store("signals_layout.static_value[0].value", "top");
    open();
    ASSERT_TRUE(initialized);
    // Row 0 has no orientation or border set and comes out horizontal with border 5; its spacer
    // has no border. Drive is vertical with 9 and holds an unnamed horizontal row with one text,
    // then Inner, which is empty and has border 2. The text "top" lies directly in the content
    // sizer, after the rows.
    EXPECT_EQ(tree(dashboard->m_sizerContent), "V(H(s):5,\"Drive\"V(H(w:5):5,\"Inner\"H():2):9,w:5)");
    // The size_t picks the overload that takes an index; a plain 0 could also be read as a null
    // window or sizer pointer.
    const wxSizerItem* row = dashboard->m_sizerContent->GetItem(size_t(0));
    EXPECT_EQ(row->GetFlag() & (wxALL | wxEXPAND), wxALL | wxEXPAND);
    // The spacer and the two texts; rows are sizers and do not count as displays.
    EXPECT_EQ(dashboard->m_Displays.size(), 3u);
    EXPECT_EQ(dashboard->GetTitle(), "Viewing signal layout");
    EXPECT_TRUE(dashboard->IsShown());
}

// No layout at all is not an error: the build succeeds with nothing in it.
TEST_F(DashboardTest, AMissingLayoutGivesAnEmptyDashboard)
{
    open();
    EXPECT_TRUE(initialized);
    EXPECT_TRUE(dashboard->m_Displays.empty());
    EXPECT_EQ(dashboard->m_sizerContent->GetItemCount(), 0u);
}

// A warning answered with result; records the message shown.
suitetest::Modal<WarningDialog> answer(int result, std::vector<std::string>* shown)
{
    // The result stands for the button pressed: in the tests below 0 skips one widget, 1 silences
    // the later warnings and 2 cancels the build. Each static text of the dialog is recorded, and
    // shown has to outlive the dialog because the lambda keeps its address.
    return suitetest::Modal<WarningDialog>([result, shown](WarningDialog* d) {
        for (wxWindow* w : suitetest::descendants(d))
            if (auto* text = dynamic_cast<wxStaticText*>(w))
                shown->push_back(text->GetLabel().utf8_string());
        EXPECT_EQ(d->GetTitle(), "Warning");
        EXPECT_EQ(suitetest::findByLabel(d, "wxButton", "Ignore all").size(), 1u);
        return result;
    });
}

// Two widgets with unknown signals come first, so that ignoring one can be told from ignoring all;
// the text after them shows whether the build went on.
void missingLayout(Serializer& project)
{
    project.store("signals_layout.display[0].name", "v");
    project.store("signals_layout.display[0].source.name", "Engine:Nope");
    project.store("signals_layout.state_indicator[0].name", "s");
    project.store("signals_layout.state_indicator[0].source.name", "Gone");
    project.store("signals_layout.static_value[0].value", "after");
}

TEST_F(DashboardTest, IgnoreSkipsTheWidgetAndAsksAgain)
{
    missingLayout(project);
    std::vector<std::string> shown;
    {
        // One answer for each expected dialog, in order; a dialog too many or too few fails the
        // test.
        wxTEST_DIALOG(open(), answer(0, &shown), answer(0, &shown));
    }
    EXPECT_TRUE(initialized);
    EXPECT_EQ(shown, (std::vector<std::string>{"Warning: Couldn't create ValueDisplay-v, no such signal 'Engine:Nope'.",
                                               "Warning: Couldn't create StateDisplay-s, no such signal 'Gone'."}));
    EXPECT_TRUE(capture.has("{DisplayFactory} Couldn't create ValueDisplay-v, no such signal 'Engine:Nope'.\n"));
    EXPECT_TRUE(capture.has("{DisplayFactory} Couldn't create StateDisplay-s, no such signal 'Gone'.\n"));
    // Just the static text is left; the two skipped widgets are not in the list.
    EXPECT_EQ(dashboard->m_Displays.size(), 1u);
}

TEST_F(DashboardTest, IgnoreAllSilencesLaterWarningsAlsoAfterARebuild)
{
    missingLayout(project);
    std::vector<std::string> shown;
    {
        wxTEST_DIALOG(open(), answer(1, &shown));
    }
    EXPECT_TRUE(initialized);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(dashboard->m_Displays.size(), 1u);
    // No dialog is expected: one would fail the test.
    wxCommandEvent applied(SIGNAL_LAYOUTER_CLOSED);
    // ProcessEvent() returns after the rebuild is done, so the checks can follow directly.
    applied.SetExtraLong(2);
    dashboard->GetEventHandler()->ProcessEvent(applied);
    EXPECT_TRUE(dashboard->m_IgnoreAll);
    EXPECT_EQ(dashboard->m_Displays.size(), 1u);
    // Ignoring all silences the dialog alone: this second widget got no dialog, yet its message is
    // in the log.
    EXPECT_TRUE(capture.has("{DisplayFactory} Couldn't create StateDisplay-s, no such signal 'Gone'.\n"));
}

TEST_F(DashboardTest, CancelStopsTheBuildAndInitializeFails)
{
    missingLayout(project);
    std::vector<std::string> shown;
    {
        wxTEST_DIALOG(open(), answer(2, &shown));
    }
    // The build stops at the first warning, so the second is never shown and the static text is
    // not built either.
    EXPECT_FALSE(initialized);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(dashboard->m_Displays.empty());
}

// Neither widget has a source name. That case is logged and skipped, unlike an unknown name, which
// asks the user.
TEST_F(DashboardTest, AnEmptySignalNameIsSkippedWithoutADialog)
{
    project.store("signals_layout.display[0].name", "v");
    project.store("signals_layout.state_indicator[0].name", "s");
    open();
    EXPECT_TRUE(initialized);
    EXPECT_TRUE(dashboard->m_Displays.empty());
    EXPECT_TRUE(capture.has("{DisplayFactory} Signal name is empty.\n"));
}

// A display that counts its redraws and time-outs into a shared journal.
struct Counting : DisplayBase {
    // Not owned. Several displays write to one journal, so their order relative to each other can
    // be checked.
    std::vector<std::string>* journal;
    std::string name;
    Counting(std::vector<std::string>* j, std::string n) : journal(j), name(std::move(n)) { }
    // Does not touch the dirty flag. The second redraw in the test below still finds nothing
    // dirty, so the flag is cleared outside this method.
    void updateDisplay() override { journal->push_back("update " + name); }
    void timeoutDisplay() override { journal->push_back("timeout " + name); }
};

TEST_F(DashboardTest, TenPostsForThreeDisplaysGiveOneRedrawPassInListOrder)
{
    open();
    std::vector<std::string> journal;
    Counting a(&journal, "a"), b(&journal, "b"), c(&journal, "c"), clean(&journal, "clean");
    for (Counting* d : {&a, &b, &c, &clean}) {
        dashboard->addDisplay(d);
        // A new display starts dirty; without this, "clean" would be redrawn although nothing is
        // posted for it.
        d->clearDirty();
    }
    // Never added to the dashboard, so its events carry an address that is not in the list and
    // must not lead to a call on it.
    Counting stale(&journal, "stale");
    DisplayBase* order[] = {&c, &a, &b, &c, &stale, &a, &c, &b, &a, &c};
    for (DisplayBase* d : order)
        postDisplayEvent(dashboard, UPDATE_DISPLAY, d);
    redraw();
    // Ten posts, four of them for c, shrink to one update per display, in the order the displays
    // were added and not the order of the posts.
    EXPECT_EQ(journal, (std::vector<std::string>{"update a", "update b", "update c"}));
    EXPECT_TRUE(capture.has("{SignalsDialog} on_RedrawTimer.\n"));
    journal.clear();
    // A stale address alone still starts the timer; nothing is dirty.
    postDisplayEvent(dashboard, UPDATE_DISPLAY, &stale);
    // Posting just queues the event; the timer starts when the event is handled.
    suitetest::pump();
    EXPECT_TRUE(dashboard->m_RedrawTimer.IsRunning());
    redraw();
    EXPECT_TRUE(journal.empty());
    // A time-out is answered at once, without the timer.
    postDisplayEvent(dashboard, TIMEOUT_DISPLAY, &b);
    postDisplayEvent(dashboard, TIMEOUT_DISPLAY, &stale);
    suitetest::pump();
    EXPECT_EQ(journal, std::vector<std::string>{"timeout b"});
    EXPECT_FALSE(dashboard->m_RedrawTimer.IsRunning());
    // The displays are locals of this test and the dashboard outlives them, so their addresses
    // must not stay in its list.
    dashboard->m_Displays.clear();
}

TEST_F(DashboardTest, MenuAndCloseBoxNotifyTheParentOnceAndDestroy)
{
    // Each pass opens a new dashboard, as the one before has been destroyed, and counts the
    // notifications from zero.
    for (bool menu : {true, false}) {
        SCOPED_TRACE(menu ? "menu" : "close box");
        parent->closes = 0;
        project.store("signals_layout.spacer_display[0].width", 4);
        open();
        if (menu)
            suitetest::menu(dashboard, ID_FILE_CLOSE);
        else
            dashboard->Close(false);
        // Destruction happens later from the event loop, so the test waits for it. The dashboard
        // pointer must not be used after this, and the extra pump gives a second notification the
        // chance to show up in the count.
        EXPECT_TRUE(suitetest::pumpUntil([this] { return !alive; }));
        suitetest::pump();
        EXPECT_EQ(parent->closes, 1);
    }
}

} // namespace
} // namespace dashtest
