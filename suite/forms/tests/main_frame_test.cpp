// The main window: status panel, message views, signal trees, splitters,
// status bar, and a picture of it for people to look at.
#include "suite/kit/testing/suite_testing.h"

#include "suite/signals/editor/SignalViewListCtrl.h"
#include "suite/forms/TessaloopBaseGui.h"
#include "suite/views/ViewMsgListCtrl.h"

#include <cstdlib>
#include <memory>
#include <set>

using namespace suitetest;

namespace
{

// Opens the protected members of the main window to the tests. The last line inherits the
// constructors, so a Frame can be built from a null parent alone.
struct Frame : main_frame {
    using main_frame::m_gaugeBusload;
    using main_frame::m_listInfo;
    using main_frame::m_notebookViews;
    using main_frame::m_panelRxSignals;
    using main_frame::m_panelSignals;
    using main_frame::m_panelTxSignals;
    using main_frame::m_panelViews;
    using main_frame::m_signalViewRx;
    using main_frame::m_signalViewTx;
    using main_frame::m_SplitterMessageList;
    using main_frame::m_SplitterSignalView;
    using main_frame::m_staticBusErrors;
    using main_frame::m_staticBusload;
    using main_frame::m_staticLost;
    using main_frame::m_staticMsgPerSecond;
    using main_frame::m_staticReceived;
    using main_frame::m_staticSent;
    using main_frame::m_staticTxErrors;
    using main_frame::m_statusBar;
    using main_frame::m_textBaudrate;
    using main_frame::m_textChannel;
    using main_frame::m_toggleHistory;
    using main_frame::m_view1;
    using main_frame::m_viewMore;
    using main_frame::main_frame;
};

// These give the controls as their wxWindow base, for comparison with notebook pages and for calls
// to base methods. The implicit upcast needs the complete class definitions, which the two control
// headers provide.
wxWindow* asWindow(ViewMsgListCtrl* view) { return view; }
wxWindow* asWindow(SignalViewListCtrl* tree) { return tree; }

} // namespace

TEST(MainFrame, ControlsCarryTheirIdsAndLabels)
{
    // The unique_ptr deletes the frame when the test is left, also when a failed ASSERT returns
    // early.
    std::unique_ptr<Frame> frame(new Frame(nullptr));
    expectControls(frame.get(), {
                                    {1122, "wxToggleButton", "Message History"},
                                    {1123, "wxSplitterWindow", nullptr},
                                });
    expectLabels(frame.get(), {
                                  {"wxStaticBox", "Information", 1},
                                  {"wxStaticBox", "Status", 1},
                                  {"wxStaticBox", "Rx Signals", 1},
                                  {"wxStaticBox", "Tx Signals", 1},
                                  {"wxStaticText", "running at", 1},
                                  {"wxStaticText", "Received CAN messages", 1},
                                  {"wxStaticText", "Sent CAN messages", 1},
                                  {"wxStaticText", "Bus errors", 1},
                                  {"wxStaticText", "Tx errors", 1},
                                  {"wxStaticText", "Lost messages", 1},
                                  {"wxStaticText", "Messages/second", 1},
                              });
    EXPECT_EQ(frame->GetTitle(), "Quorvane CANbus monitoring suite");
    EXPECT_EQ(frame->GetName(), "frame");
}

TEST(MainFrame, StatusPanelStartsAtNothing)
{
    std::unique_ptr<Frame> frame(new Frame(nullptr));
    EXPECT_EQ(frame->m_textChannel->GetValue(), "none");
    EXPECT_EQ(frame->m_textBaudrate->GetValue(), "none");
    EXPECT_FALSE(frame->m_textChannel->IsEditable());
    EXPECT_FALSE(frame->m_textBaudrate->IsEditable());
    // Each counter stands right of its own label, in grid order.
    const std::pair<wxStaticText*, const char*> counters[] = {
        {frame->m_staticReceived, "Received CAN messages"},
        {frame->m_staticSent, "Sent CAN messages"},
        {frame->m_staticBusErrors, "Bus errors"},
        {frame->m_staticTxErrors, "Tx errors"},
        {frame->m_staticLost, "Lost messages"},
    };
    // The counters all show "0" at the start, so their text cannot tell them apart. Each is
    // therefore tied to its label by position, which would reveal two swapped members.
    for (const auto& [value, label] : counters) {
        SCOPED_TRACE(label);
        EXPECT_EQ(value->GetLabel(), "0");
        EXPECT_TRUE(value->HasFlag(wxALIGN_RIGHT));
        wxWindow* name = findByLabel(frame.get(), "wxStaticText", label).at(0);
        // Equal y puts both texts in one row, and the smaller x puts the label on the left.
        // Positions are relative to the parent, so the comparison relies on both sharing one.
        EXPECT_EQ(name->GetPosition().y, value->GetPosition().y);
        EXPECT_LT(name->GetPosition().x, value->GetPosition().x);
    }
    EXPECT_EQ(frame->m_staticMsgPerSecond->GetLabel(), "0");
    EXPECT_EQ(frame->m_staticBusload->GetLabel(), "Busload 0%");
    // A range of 100 lets the gauge take the busload directly as a percentage, the unit its label
    // shows.
    EXPECT_EQ(frame->m_gaugeBusload->GetRange(), 100);
    EXPECT_EQ(frame->m_gaugeBusload->GetValue(), 0);
    EXPECT_FALSE(frame->m_toggleHistory->GetValue());
    EXPECT_EQ(frame->m_listInfo->GetColumnCount(), 0);
    EXPECT_EQ(frame->m_listInfo->GetItemCount(), 0);
    EXPECT_TRUE(frame->m_listInfo->HasFlag(wxLC_NO_HEADER));
    // The member must be the bar the frame itself manages, not a second one that merely looks the
    // same.
    EXPECT_EQ(frame->m_statusBar, frame->GetStatusBar());
    EXPECT_EQ(frame->m_statusBar->GetFieldsCount(), 2);
    EXPECT_EQ(frame->m_statusBar->GetStatusText(0), "");
}

TEST(MainFrame, ViewsAreDisabledTabsWithViewOneSelected)
{
    std::unique_ptr<Frame> frame(new Frame(nullptr));
    wxAuiNotebook* views = frame->m_notebookViews;
    EXPECT_FALSE(views->IsEnabled());
    // Asserted because the calls below use page indexes 0 and 1.
    ASSERT_EQ(views->GetPageCount(), 2u);
    EXPECT_EQ(views->GetPageText(0), "View 1");
    EXPECT_EQ(views->GetPageText(1), "...");
    EXPECT_EQ(views->GetSelection(), 0);
    EXPECT_EQ(views->GetPage(0), asWindow(frame->m_view1));
    EXPECT_EQ(views->GetPage(1), asWindow(frame->m_viewMore));
    for (ViewMsgListCtrl* view : {frame->m_view1, frame->m_viewMore}) {
        // IsEnabled would be false here anyway, since it also takes the disabled notebook above
        // into account. IsThisEnabled looks at the view's own state, so it shows that each view is
        // disabled in its own right.
        EXPECT_FALSE(asWindow(view)->IsThisEnabled());
        EXPECT_EQ(asWindow(view)->GetName(), "panel");
    }
    // The signal trees lie in their boxes' panels, upper Rx and lower Tx.
    EXPECT_EQ(asWindow(frame->m_signalViewRx)->GetParent(), frame->m_panelRxSignals);
    EXPECT_EQ(asWindow(frame->m_signalViewTx)->GetParent(), frame->m_panelTxSignals);
    // This compares the window name, which a caller can choose freely, and not the class of the
    // control.
    EXPECT_EQ(asWindow(frame->m_signalViewRx)->GetName(), "wxTreeListCtrl");
}

TEST(MainFrame, CannotShrinkBelowItsMinimum)
{
    std::unique_ptr<Frame> frame(new Frame(nullptr));
    EXPECT_EQ(frame->GetMinSize(), wxSize(800, 650));
    // The request lies below the minimum in both directions, so each dimension has to be held back
    // separately. The checks accept larger values, as the content may need more room.
    frame->SetSize(wxSize(400, 300));
    EXPECT_GE(frame->GetSize().x, 800);
    EXPECT_GE(frame->GetSize().y, 650);
}

TEST(MainFrame, SashesArePlacedOnceOnTheFirstIdleEvent)
{
    std::unique_ptr<Frame> frame(new Frame(nullptr));
    wxSplitterWindow* list = frame->m_SplitterMessageList;
    wxSplitterWindow* signals = frame->m_SplitterSignalView;
    // The split has to exist right after construction; on an unsplit window the second pane would
    // be null and the checks below would mean nothing.
    ASSERT_TRUE(list->IsSplit());
    ASSERT_TRUE(signals->IsSplit());
    // In wxWidgets a vertical split places the panes side by side, here views left and signals
    // right, while a horizontal one stacks them, here Rx above Tx.
    EXPECT_EQ(list->GetSplitMode(), wxSPLIT_VERTICAL);
    EXPECT_EQ(signals->GetSplitMode(), wxSPLIT_HORIZONTAL);
    EXPECT_EQ(list->GetWindow1(), frame->m_panelViews);
    EXPECT_EQ(list->GetWindow2(), frame->m_panelSignals);
    EXPECT_EQ(signals->GetWindow1(), frame->m_panelRxSignals);
    EXPECT_EQ(signals->GetWindow2(), frame->m_panelTxSignals);
    // With a minimum of 0 a pane can be dragged shut, which removes the split. The minimum of 1
    // prevents this for the signal panes, while the outer splitter allows it.
    EXPECT_EQ(signals->GetMinimumPaneSize(), 1);
    EXPECT_EQ(list->GetMinimumPaneSize(), 0);

    // The sashes are placed from an idle event, so the window has to be shown and the events
    // pumped before the positions mean anything.
    frame->Show();
    pump();
    EXPECT_EQ(list->GetSashPosition(), 579);
    // One pixel of tolerance covers an odd height: 301 pixels halve to 150 here, and the splitter
    // may round the other way.
    EXPECT_NEAR(signals->GetSashPosition(), signals->GetClientSize().y / 2, 1);

    // A sash the user moved stays where it is on later idle events.
    list->SetSashPosition(300);
    signals->SetSashPosition(40);
    // Both sashes now stand away from their starting positions, so a placement that ran a second
    // time would move them back and fail the next two checks.
    pump();
    EXPECT_EQ(list->GetSashPosition(), 300);
    EXPECT_EQ(signals->GetSashPosition(), 40);
    // Either signal pane can shrink to one pixel, not to nothing.
    signals->SetSashPosition(0 + 1);
    pump();
    EXPECT_GE(frame->m_panelRxSignals->GetSize().y, 1);
}

// Writes the main window as it shows after start-up to a PNG file for people
// to look at (the folder comes from SUITE_ARTEFACT_DIR).
TEST(MainFrame, ScreenshotIsWritten)
{
    std::unique_ptr<Frame> frame(new Frame(nullptr));
    const std::string path = screenshot(frame.get(), "main_frame");
    // A PNG file starts with one non-text byte followed by the letters "PNG", hence three
    // characters from index 1. For an empty file substr throws, which fails the test as well.
    EXPECT_EQ(readFile(path).substr(1, 3), "PNG");
}
