// The trace settings window: pages, ids, trigger controls, ranges and groups.
#include "suite/kit/testing/suite_testing.h"

#include "suite/forms/TessaloopBaseGui.h"

#include <memory>

using namespace suitetest;

namespace
{

// Opens up the window's controls for the tests and inherits the constructors. The notebook isn't
// among them; notebookOf() finds it.
struct Trace : frameTrace {
    using frameTrace::frameTrace;
    using frameTrace::m_buttonActivate;
    using frameTrace::m_buttonCancel;
    using frameTrace::m_checkEnableStart;
    using frameTrace::m_checkEnableStop;
    using frameTrace::m_checkSingleMode;
    using frameTrace::m_checkStartExtended;
    using frameTrace::m_checkStartRemote;
    using frameTrace::m_checkStopExtended;
    using frameTrace::m_checkStopRemote;
    using frameTrace::m_panelStartBuserror;
    using frameTrace::m_panelStartId;
    using frameTrace::m_panelStartMsgCount;
    using frameTrace::m_radioAppend;
    using frameTrace::m_radioDecimal;
    using frameTrace::m_radioHex;
    using frameTrace::m_radioOverwrite;
    using frameTrace::m_radioStartBuserror;
    using frameTrace::m_radioStartId;
    using frameTrace::m_radioStartMsgCount;
    using frameTrace::m_radioStopId;
    using frameTrace::m_radioStopMsgCount;
    using frameTrace::m_richTextInfo;
    using frameTrace::m_spinPrepending;
    using frameTrace::m_spinStartBuserrorCount;
    using frameTrace::m_spinStartLength;
    using frameTrace::m_spinStartMsgCount;
    using frameTrace::m_spinStopBuserrorCount;
    using frameTrace::m_spinStopLength;
    using frameTrace::m_spinStopMsgCount;
    using frameTrace::m_spinTrailing;
    using frameTrace::m_staticTextStartTrigger;
    using frameTrace::m_textCtrlTraceFile;
    using frameTrace::m_textStartId;
    using frameTrace::m_textStartMask;
    using frameTrace::m_textStopId;
    using frameTrace::m_textStopMask;
};

// Climbs from the hexadecimal radio button to its page and from there to the notebook. The cast
// gives null if that nesting ever changes, for example when another panel is put between button
// and page.
wxNotebook* notebookOf(Trace& t) { return dynamic_cast<wxNotebook*>(t.m_radioHex->GetParent()->GetParent()); }

} // namespace

// Controls with known ids are checked one by one; the rest are counted by class and caption.
TEST(TraceWindow, ControlsCarryTheirIdsAndLabels)
{
    std::unique_ptr<Trace> t(new Trace(nullptr));
    expectControls(t.get(), {
                                {1057, "wxButton", "Select file"},
                                {1058, "wxRadioButton", "Message Count"},
                                {1059, "wxRadioButton", "Identifier"},
                                {1060, "wxRadioButton", "Buserror"},
                                {1061, "wxRadioButton", "Message Count"},
                                {1062, "wxRadioButton", "Identifier"},
                                {1063, "wxRadioButton", "Buserror"},
                                {1064, "wxButton", "Cancel"},
                                {1065, "wxButton", "Activate"},
                            });
    // A count of 2 is for captions that the start and the stop trigger each have once. Class and
    // caption must both match, so the two static boxes named "Type" and the two static texts named
    // "Type" are counted in separate rows.
    expectLabels(t.get(), {
                              {"wxStaticBox", "Global trace settings", 1},
                              {"wxStaticBox", "General settings", 1},
                              {"wxRadioButton", "Save message with hexadecimal values", 1},
                              {"wxRadioButton", "Save messages with decimal values", 1},
                              {"wxCheckBox", "Single mode tracing", 1},
                              {"wxRadioButton", "Overwrite tracefile", 1},
                              {"wxRadioButton", "Append to tracefile", 1},
                              {"wxStaticText", "Configure start trigger", 1},
                              {"wxStaticText", "Configure stop-trigger condition.", 1},
                              {"wxStaticBox", "Type", 2},
                              {"wxStaticBox", "Message count settings", 2},
                              {"wxStaticBox", "Identifier settings", 2},
                              {"wxStaticBox", "Buserror settings", 2},
                              {"wxStaticText", "Message count", 2},
                              {"wxStaticText", "Identifier", 2},
                              {"wxStaticText", "Identifier mask", 2},
                              {"wxStaticText", "Type", 2},
                              {"wxStaticText", "Length", 2},
                              {"wxStaticText", "Buserror count", 2},
                              {"wxStaticText", "Prepending messages", 1},
                              {"wxStaticText", "Trailing messages", 1},
                              {"wxCheckBox", "Extended", 2},
                              {"wxCheckBox", "Remote Frame", 2},
                              {"wxCheckBox", "Enable start trigger", 1},
                              {"wxCheckBox", "Enable stop trigger", 1},
                          });
    EXPECT_EQ(t->GetTitle(), "Trace settings");
    // The counts above can't tell which member carries which caption. These checks tie the members
    // to their texts, so swapping the start and stop boxes would fail here.
    EXPECT_EQ(t->m_staticTextStartTrigger->GetLabel(), "Configure start trigger");
    EXPECT_EQ(t->m_checkEnableStart->GetLabel(), "Enable start trigger");
    EXPECT_EQ(t->m_checkEnableStop->GetLabel(), "Enable stop trigger");
}

TEST(TraceWindow, OpensOnTheStartTriggerPage)
{
    std::unique_ptr<Trace> t(new Trace(nullptr));
    wxNotebook* notebook = notebookOf(*t);
    ASSERT_NE(notebook, nullptr);
    // Fatal, because the pages are then read by index up to 2.
    ASSERT_EQ(notebook->GetPageCount(), 3u);
    EXPECT_EQ(notebook->GetPageText(0), "Trace");
    EXPECT_EQ(notebook->GetPageText(1), "Start trigger");
    EXPECT_EQ(notebook->GetPageText(2), "Stop trigger");
    // The window opens on the second page, not on the first.
    EXPECT_EQ(notebook->GetSelection(), 1);
    // The grandparent check shows that the start button sits directly on one of the notebook's
    // pages. The stop button is pinned to its exact page.
    EXPECT_EQ(t->m_radioStartMsgCount->GetGrandParent(), notebook);
    EXPECT_EQ(t->m_radioStopMsgCount->GetParent(), notebook->GetPage(2));
}

// Reads the state straight after construction, with the window neither shown nor touched.
TEST(TraceWindow, InitialStates)
{
    std::unique_ptr<Trace> t(new Trace(nullptr));
    // The trace file field takes a typed path.
    EXPECT_TRUE(t->m_textCtrlTraceFile->IsEnabled());
    EXPECT_EQ(t->m_textCtrlTraceFile->GetValue(), "");
    EXPECT_TRUE(t->m_radioHex->GetValue());
    EXPECT_FALSE(t->m_radioDecimal->GetValue());
    EXPECT_TRUE(t->m_radioOverwrite->GetValue());
    EXPECT_FALSE(t->m_radioAppend->GetValue());
    EXPECT_FALSE(t->m_checkSingleMode->GetValue());
    EXPECT_TRUE(t->m_richTextInfo->IsEmpty());
    // The information field is empty and can't be typed into, unlike the trace file field above.
    EXPECT_FALSE(t->m_richTextInfo->IsEditable());
    EXPECT_EQ(t->m_richTextInfo->GetBackgroundColour(), wxColour(239, 235, 231));
    EXPECT_EQ(t->m_richTextInfo->GetFont().GetPointSize(), 10);

    // Message count is the preselected trigger type on both the start and the stop side.
    for (auto* radio : {t->m_radioStartMsgCount, t->m_radioStopMsgCount})
        EXPECT_TRUE(radio->GetValue());
    // The caption is streamed to identify the box. "Extended" and "Remote Frame" exist twice, so
    // for those it doesn't tell the start box from the stop box.
    for (auto* check : {t->m_checkStartExtended, t->m_checkStartRemote, t->m_checkStopExtended, t->m_checkStopRemote,
                        t->m_checkEnableStart, t->m_checkEnableStop})
        EXPECT_FALSE(check->GetValue()) << check->GetLabel();
    // Identifiers and masks start with the same value, padded to eight hexadecimal digits. 7FF is
    // the highest 11-bit standard CAN identifier.
    for (auto* field : {t->m_textStartId, t->m_textStartMask, t->m_textStopId, t->m_textStopMask})
        EXPECT_EQ(field->GetValue(), "000007FF");
    // All three start panels are enabled at first, although only the message count type is
    // selected.
    for (auto* panel : {t->m_panelStartMsgCount, t->m_panelStartId, t->m_panelStartBuserror})
        EXPECT_TRUE(panel->IsEnabled());
}

TEST(TraceWindow, SpinControlsHoldTheirRanges)
{
    std::unique_ptr<Trace> t(new Trace(nullptr));
    struct Case {
        const char* name;
        wxSpinCtrl* spin;
        int min, max, value;
    };
    // The counts begin at 1, so a trigger can't be set to zero messages or errors. The lengths
    // allow 0 to 8, and the prepending and trailing numbers may be 0.
    const Case cases[] = {
        {"start message count", t->m_spinStartMsgCount, 1, 429496729, 1},
        {"stop message count", t->m_spinStopMsgCount, 1, 429496729, 1},
        {"start bus-error count", t->m_spinStartBuserrorCount, 1, 429496729, 1},
        {"stop bus-error count", t->m_spinStopBuserrorCount, 1, 429496729, 1},
        {"start length", t->m_spinStartLength, 0, 8, 1},
        {"stop length", t->m_spinStopLength, 0, 8, 1},
        {"prepending", t->m_spinPrepending, 0, 10000, 0},
        {"trailing", t->m_spinTrailing, 0, 10000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.spin->GetMin(), c.min);
        EXPECT_EQ(c.spin->GetMax(), c.max);
        // The starting value has to be read before the clamping checks below, which overwrite it.
        EXPECT_EQ(c.spin->GetValue(), c.value);
        // Values outside the range are clamped to it.
        c.spin->SetValue(c.max + 1);
        // For a message count, 429496730 is requested and 429496729 must remain. The largest
        // maximum is far below the int limit, so adding 1 can't overflow.
        EXPECT_EQ(c.spin->GetValue(), c.max);
        // For the lengths this asks for -1 and expects 0; for the counts it asks for 0 and expects
        // 1.
        c.spin->SetValue(c.min - 1);
        EXPECT_EQ(c.spin->GetValue(), c.min);
    }
}

// Each step switches one group and then checks that a neighbouring group hasn't moved. If two
// groups ran together, selecting a button in one would clear the choice in the other. The steps
// build on each other, so their order matters.
TEST(TraceWindow, EachRadioGroupIsItsOwn)
{
    std::unique_ptr<Trace> t(new Trace(nullptr));
    t->m_radioDecimal->SetValue(true);
    EXPECT_FALSE(t->m_radioHex->GetValue());
    EXPECT_TRUE(t->m_radioOverwrite->GetValue());

    t->m_radioAppend->SetValue(true);
    EXPECT_FALSE(t->m_radioOverwrite->GetValue());
    // Decimal was chosen in the step before and must survive the change to append.
    EXPECT_TRUE(t->m_radioDecimal->GetValue());

    t->m_radioStartId->SetValue(true);
    EXPECT_FALSE(t->m_radioStartMsgCount->GetValue());
    // The stop side offers the same three types, yet keeps its initial choice while the start side
    // changes.
    EXPECT_TRUE(t->m_radioStopMsgCount->GetValue());
    t->m_radioStartBuserror->SetValue(true);
    EXPECT_FALSE(t->m_radioStartId->GetValue());

    t->m_radioStopId->SetValue(true);
    EXPECT_FALSE(t->m_radioStopMsgCount->GetValue());
    // The reverse check: changing the stop side leaves the start side at the bus error chosen
    // above.
    EXPECT_TRUE(t->m_radioStartBuserror->GetValue());
}

// Measures three heights, enlarges the window and measures again, to see which parts take up the
// extra space.
TEST(TraceWindow, GrowthGoesWhereItShould)
{
    std::unique_ptr<Trace> t(new Trace(nullptr));
    wxNotebook* notebook = notebookOf(*t);
    t->Show();
    // The window opens on page 1, so the first page has to be selected before anything is
    // measured.
    notebook->SetSelection(0);
    // settle() is used in place of a single pump() because showing and resizing depend on the
    // window system, whose answers may arrive a little later.
    settle();
    const int countHeight = t->m_panelStartMsgCount->GetSize().y;
    const int notesHeight = t->m_richTextInfo->GetSize().y;
    const int notebookHeight = notebook->GetSize().y;

    t->SetSize(wxSize(600, 900));
    settle();
    // The message count panel must keep its exact height, while the notebook and the information
    // field take the growth.
    EXPECT_EQ(t->m_panelStartMsgCount->GetSize().y, countHeight);
    // The margin of 200 pixels rules out small shifts from rounding or borders; only a part that
    // really stretches grows by more than that.
    EXPECT_GT(notebook->GetSize().y, notebookHeight + 200);
    EXPECT_GT(t->m_richTextInfo->GetSize().y, notesHeight + 200);
    // Both buttons must still have the same width, although their captions differ in length.
    EXPECT_EQ(t->m_buttonCancel->GetSize().x, t->m_buttonActivate->GetSize().x);
}
