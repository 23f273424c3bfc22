// The bit grid as a window (records, colours, mouse, events, painting), the
// icon provider and the editor's form.
#include "suite/kit/testing/suite_testing.h"

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/imaglist.h>
#include <wx/listbook.h>

#include "suite/signals/editor/SignalEditorGui.h"
#include "suite/signals/editor/SuiteIconProvider.h"

namespace {

// A grid of 450 x 180 pixels (cells of 50 x 20) in a frame of its own.
struct GridFixture : ::testing::Test {
    wxFrame* frame = nullptr;
    SignalCtrl* grid = nullptr;
    // Copies of both kinds of grid event in order of arrival. A copy stays readable after the
    // handler has returned and the original is gone.
    std::vector<wxCommandEvent> events;

    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "grid");
        grid = new SignalCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(450, 180), wxFULL_REPAINT_ON_RESIZE);
        frame->SetClientSize(450, 180);
        grid->SetSize(0, 0, 450, 180);
        frame->Bind(SIGNAL_EDITOR_HIGHLIGHT_CHANGED, [this](wxCommandEvent& e) { events.push_back(e); });
        frame->Bind(SIGNAL_EDITOR_SIGNAL_CHANGED, [this](wxCommandEvent& e) { events.push_back(e); });
        suitetest::pump();
        // All coordinates in these tests assume cells of exactly 50 x 20. A fatal failure here
        // keeps the test body from running on a grid of another size.
        ASSERT_EQ(grid->GetClientSize(), wxSize(450, 180));
    }
    void TearDown() override { suitetest::destroyNow(frame); }

    // Hands the event straight to the grid's handler, so its effect on the grid is complete on
    // return; events the grid queues in response still need a pump(). A motion made here reports
    // no held button, so a drag rests on the LEFT_DOWN sent before it.
    void mouse(wxEventType type, int x, int y)
    {
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(x, y));
        e.SetEventObject(grid);
        grid->GetEventHandler()->ProcessEvent(e);
    }
    // The centre of the cell of byte b, bit k.
    static wxPoint cell(int byte, int bit) { return wxPoint((8 - bit) * 50 + 25, byte * 20 + 10); }
    // A press at the centre of a cell stays clear of the border strips, which are only a few
    // pixels wide, so it can never start a resize. Byte 1, bit 2 is pressed at (8 - 2) * 50 + 25 =
    // 325, 1 * 20 + 10 = 30.
    void click(int byte, int bit)
    {
        const wxPoint p = cell(byte, bit);
        mouse(wxEVT_LEFT_DOWN, p.x, p.y);
        mouse(wxEVT_LEFT_UP, p.x, p.y);
    }
};

TEST_F(GridFixture, RecordsKeepTheirColourAndTheTableWraps)
{
    grid->ChangeSignal("A", 1, 0, 8);
    grid->ChangeSignal("B", 2, 0, 8);
    EXPECT_EQ(grid->signals()[0]->colour, wxColour(112, 219, 147)); // AQUAMARINE
    EXPECT_EQ(grid->signals()[1]->colour, wxColour(0, 0, 255)); // BLUE
    // The form with two names renames: the record found under the first name keeps its place in
    // the list and its colour, and takes the new name and position.
    grid->ChangeSignal("A", "A2", 3, 4, 2);
    EXPECT_EQ(grid->signals()[0]->name, "A2");
    EXPECT_EQ(grid->signals()[0]->colour, wxColour(112, 219, 147));
    EXPECT_TRUE(grid->RemoveSignal("B"));
    EXPECT_FALSE(grid->RemoveSignal("B"));
    grid->ChangeSignal("C", 4, 0, 8);
    EXPECT_EQ(grid->signals().back()->colour, wxColour(159, 95, 159)); // BLUE VIOLET: the index does not go down
    // Removing everything does restart the colour index, unlike removing one signal: S0 below gets
    // the first colour again although three were handed out before.
    grid->RemoveAllSignals();
    for (int i = 0; i < 67; ++i)
        grid->ChangeSignal(wxString::Format("S%d", i), 1, 0, 1);
    EXPECT_EQ(grid->signals()[0]->colour, wxColour(112, 219, 147));
    // Past the 66 names the table starts again.
    EXPECT_EQ(grid->signals()[66]->colour, wxColour(112, 219, 147));
    EXPECT_EQ(grid->signals()[65]->colour, wxTheColourDatabase->Find("YELLOW GREEN"));
    wxBitmap bitmap(450, 180);
    wxMemoryDC dc(bitmap);
    grid->paint(dc, wxSize(450, 180)); // 67 records paint without reading past the table
}

TEST(SignalCtrlClass, IsCreatedByName)
{
    // Creation by name uses the default constructor, so the object has no parent and no native
    // window yet. That is why it is deleted directly, and why the background style must already be
    // set by the constructor.
    wxObject* made = wxCreateDynamicObject("SignalCtrl");
    auto* grid = dynamic_cast<SignalCtrl*>(made);
    ASSERT_NE(grid, nullptr);
    EXPECT_TRUE(grid->signals().empty());
    EXPECT_EQ(grid->GetBackgroundStyle(), wxBG_STYLE_PAINT);
    delete grid;
}

TEST_F(GridFixture, OverlapReport)
{
    grid->ChangeSignal("A", 1, 0, 8);
    grid->ChangeSignal("B", 1, 0, 4);
    grid->ChangeSignal("C", 1, 2, 1);
    // Windows 0 to 7, 4 to 7 and 5 share cells in each pairing. Pairs are reported once, in the
    // order the signals were added; without an overlap the result is empty, heading included.
    EXPECT_EQ(grid->ValidateSignals(), "The following errors has to be resolved: \n-> A overlaps B\n-> A overlaps C\n"
                                       "-> B overlaps C\n");
    grid->RemoveAllSignals();
    grid->ChangeSignal("A", 1, 0, 8);
    grid->ChangeSignal("B", 2, 0, 8);
    EXPECT_EQ(grid->ValidateSignals(), "");
}

TEST_F(GridFixture, ClicksHighlightAndEventsArriveQueued)
{
    grid->ChangeSignal("A", 1, 0, 8);
    grid->ChangeSignal("B", 1, 0, 4); // added later: wins on the shared cells
    // Byte 1, bit 2 is window 5, which lies in both A (0 to 7) and B (4 to 7).
    click(1, 2);
    EXPECT_TRUE(events.empty()); // queued, not sent
    // The highlight itself changes at once; only the notification waits for the event loop.
    ASSERT_NE(grid->highlighted(), nullptr);
    EXPECT_EQ(grid->highlighted()->name, "B");
    suitetest::pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].GetEventType(), SIGNAL_EDITOR_HIGHLIGHT_CHANGED);
    EXPECT_EQ(events[0].GetString(), "B");
    events.clear();
    // A second press there starts a move, without an event.
    const wxPoint p = cell(1, 2);
    // The signal under the pointer is already highlighted, so this press picks it up instead of
    // selecting it. The release without a motion leaves its position alone.
    mouse(wxEVT_LEFT_DOWN, p.x, p.y);
    EXPECT_EQ(grid->dragMode(), 3);
    mouse(wxEVT_LEFT_UP, p.x, p.y);
    EXPECT_EQ(grid->dragMode(), 0);
    // A click on an empty cell or a label removes the highlight, without an event.
    click(8, 0);
    mouse(wxEVT_LEFT_DOWN, 10, 10);
    suitetest::pump();
    EXPECT_EQ(grid->highlighted(), nullptr);
    // Nothing was pumped between the second press and the label press, so this one check covers
    // the pick-up, the click on the empty cell and the press on the label.
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(grid->HighlightSignal("nobody", true));
}

TEST_F(GridFixture, DragsChangeTheHighlightedSignalAndCarryItsValues)
{
    grid->ChangeSignal("A", 2, 0, 4); // windows 12..15
    click(2, 1);
    suitetest::pump();
    events.clear();
    // Left border: the strip inside the last cell (window 12, x 250..253).
    mouse(wxEVT_LEFT_DOWN, 251, 50);
    EXPECT_EQ(grid->dragMode(), 1);
    // The last cell goes from window 12 to 9 while the start stays on 15, so the length becomes 15
    // - 9 + 1 = 7.
    mouse(wxEVT_MOTION, cell(2, 6).x, 50); // window 9
    EXPECT_EQ(grid->highlighted()->position(), (signalgrid::Position{2, 0, 7}));
    // Repeating the motion must queue nothing; an extra event would break the count of three
    // below.
    mouse(wxEVT_MOTION, cell(2, 6).x, 50); // no change, no event
    // The release is on the label corner, far from the signal: it ends the drag and its
    // coordinates do not count as a last motion.
    mouse(wxEVT_LEFT_UP, 0, 0);
    // Right border (x 397..400 of bit 0's cell... the window's right edge here).
    mouse(wxEVT_LEFT_DOWN, 448, 50);
    EXPECT_EQ(grid->dragMode(), 2);
    // Now the last cell stays on window 9 and the start follows the pointer to 23: 23 - 9 + 1 = 15
    // bits, starting at byte 3, bit 0.
    mouse(wxEVT_MOTION, cell(3, 0).x, cell(3, 0).y); // window 23
    mouse(wxEVT_LEFT_UP, 0, 0);
    EXPECT_EQ(grid->highlighted()->position(), (signalgrid::Position{3, 0, 15}));
    // A move by two cells to the left.
    mouse(wxEVT_LEFT_DOWN, cell(3, 3).x, cell(3, 3).y);
    EXPECT_EQ(grid->dragMode(), 3);
    // The pointer goes from window 20 to 18, so the start moves from 23 to 21, which is byte 3,
    // bit 2. The length stays at 15.
    mouse(wxEVT_MOTION, cell(3, 5).x, cell(3, 5).y);
    mouse(wxEVT_LEFT_UP, 0, 0);
    EXPECT_EQ(grid->highlighted()->position(), (signalgrid::Position{3, 2, 15}));
    // The grid is rebuilt before the events are handled: they still hold the values.
    grid->RemoveAllSignals();
    suitetest::pump();
    ASSERT_EQ(events.size(), 3u);
    for (const auto& e : events) {
        EXPECT_EQ(e.GetEventType(), SIGNAL_EDITOR_SIGNAL_CHANGED);
        EXPECT_EQ(e.GetString(), "A");
        // A pointer to a record would dangle here, as the records were removed before the events
        // were delivered. The position travels in the event itself.
        EXPECT_EQ(e.GetClientData(), nullptr);
    }
    // Each event holds the position at the time it was queued, not the final one, so the steps of
    // the three drags can be told apart.
    EXPECT_EQ(signalChangedPosition(events[0]), (signalgrid::Position{2, 0, 7}));
    EXPECT_EQ(signalChangedPosition(events[1]), (signalgrid::Position{3, 0, 15}));
    EXPECT_EQ(signalChangedPosition(events[2]), (signalgrid::Position{3, 2, 15}));
}

TEST_F(GridFixture, PaintingDrawsCellsHatchGapAndLines)
{
    grid->ChangeSignal("A", 1, 0, 8); // the first row, AQUAMARINE
    grid->ChangeSignal("B", 3, 0, 4); // bits 0..3 of byte 3, BLUE
    grid->HighlightSignal("B", true);
    // A depth of 24 bits keeps the colours exact for the pixel comparisons, whatever the depth of
    // the screen.
    wxBitmap bitmap(450, 180, 24);
    {
        // The inner block destroys the DC, which releases the bitmap before it is converted to an
        // image.
        wxMemoryDC dc(bitmap);
        grid->paint(dc, wxSize(450, 180));
    }
    const wxImage image = bitmap.ConvertToImage();
    auto at = [&](int x, int y) {
        return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)).GetAsString(wxC2S_HTML_SYNTAX);
    };
    auto html = [](const wxColour& c) { return c.GetAsString(wxC2S_HTML_SYNTAX); };
    EXPECT_EQ(at(5, 5), html(*wxWHITE)); // label corner
    // The point lies in byte 7, bit 2, which no signal covers, and away from the grid lines.
    EXPECT_EQ(at(310, 150), html(wxColour(192, 192, 192))); // empty data cell: light grey
    EXPECT_EQ(at(440, 35), html(wxColour(112, 219, 147))); // byte 1, bit 0
    EXPECT_EQ(at(95, 35), html(wxColour(112, 219, 147))); // byte 1, bit 7 (beside the name)
    EXPECT_EQ(at(50, 35), html(*wxBLACK)); // the line x = cw stays on top
    EXPECT_EQ(at(350, 35), html(wxColour(112, 219, 147))); // a signal covers the bit lines between its cells
    EXPECT_EQ(at(250, 70), html(*wxBLACK)); // but its final cell leaves its left line visible
    EXPECT_EQ(at(200, 20), html(*wxBLACK)); // byte lines on top of the signal
    // The highlighted signal: its colour through a white lattice.
    int white = 0, blue = 0;
    // The scan stays inside B's cells for bits 3 to 1, off the line at x = 250. Of its 140 x 17 =
    // 2,380 pixels more than 500 must be blue; the exact shape of the lattice is left open.
    for (int x = 255; x < 395; ++x)
        for (int y = 62; y < 79; ++y) {
            const wxString c = at(x, y);
            white += c == "#FFFFFF";
            blue += c == "#0000FF";
        }
    EXPECT_GT(white, 0);
    EXPECT_GT(blue, 500);
}

TEST(SuiteIconProvider, KindsPicturesAndSize)
{
    // Two providers show that the list belongs to the instance: repeated calls on one return the
    // same list, the other has its own.
    tarnix::suite::SuiteIconProvider provider, other;
    wxImageList* list = provider.getImageList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, provider.getImageList());
    EXPECT_NE(list, other.getImageList());
    ASSERT_EQ(list->GetImageCount(), 22);
    for (int i = 0; i < 22; ++i) {
        int w = 0, h = 0;
        ASSERT_TRUE(list->GetSize(i, w, h));
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 20);
        const wxBitmap picture = list->GetBitmap(i);
        EXPECT_EQ(picture.GetWidth(), 32);
        EXPECT_EQ(picture.GetHeight(), 20);
    }
    // There are 23 kinds but 22 pictures because kinds 4 and 7 share picture 4. The mapping is not
    // in order either: kind 11 shows picture 8 and kind 14 picture 16. A new kind needs its entry
    // here and in both bounds.
    const int expected[23] = {0, 1, 2, 3, 4, 5, 6, 4, 7, 9, 10, 8, 11, 12, 16, 13, 14, 15, 17, 18, 19, 20, 21};
    for (int kind = 0; kind <= 22; ++kind)
        EXPECT_EQ(provider.getIconID(kind), expected[kind]) << kind;
    // Kinds outside 0 to 22 fall back to picture 0, on either side of the range.
    EXPECT_EQ(provider.getIconID(-1), 0);
    EXPECT_EQ(provider.getIconID(23), 0);
}

// Adds no behaviour to the form: the using declarations make the listed members public so that the
// test can read them directly.
struct Form : frameSignal {
    Form() : frameSignal(nullptr) { }
    using frameSignal::m_DestTypeCombo;
    using frameSignal::m_FloatingPointMenu;
    using frameSignal::m_GenerateModeChoice;
    using frameSignal::m_HexadecimalRadio;
    using frameSignal::m_MotorolaRadio;
    using frameSignal::m_SettingsBook;
    using frameSignal::m_SignalCtrl;
    using frameSignal::m_SourceFormatCombo;
    using frameSignal::m_SplitterSettings;
    using frameSignal::m_ToolBar;
};

TEST(SignalEditorForm, IdsRangesAndInitialState)
{
    auto* form = new Form();
    suitetest::expectControls(form, {
                                        {1250, "wxTreeCtrl", nullptr},
                                        {1251, "wxListbook", nullptr},
                                        {1252, "wxTextCtrl", "Sample"},
                                        {1253, "wxTextCtrl", "Device 0"},
                                        {1254, "wxTextCtrl", "00000000"},
                                        {1256, "wxTextCtrl", "List 0"},
                                        {1257, "wxTextCtrl", "00000000"},
                                        {1258, "wxTextCtrl", "Signal 0"},
                                        {1259, "wxSpinCtrl", "1"},
                                        {1260, "wxSpinCtrl", "0"},
                                        {1261, "wxSpinCtrl", "1"},
                                        {1262, "wxButton", "Cancel"},
                                        {1263, "wxButton", "Ok"},
                                    });
    // Three spin controls share the id 1255, and a search by id yields a single window, so the
    // whole tree is walked and counted.
    int muxSpins = 0;
    for (wxWindow* w : suitetest::descendants(form))
        if (w->GetId() == 1255) {
            auto* spin = dynamic_cast<wxSpinCtrl*>(w);
            ASSERT_NE(spin, nullptr);
            ++muxSpins;
        }
    EXPECT_EQ(muxSpins, 3);
    auto range = [&](int id) {
        auto* s = suitetest::find<wxSpinCtrl>(form, id);
        return std::make_pair(s->GetMin(), s->GetMax());
    };
    // The ranges match what the grid can hold: bytes 1 to 8, bits 0 to 7 and lengths of 1 to 32
    // bits.
    EXPECT_EQ(range(1259), std::make_pair(1, 8));
    EXPECT_EQ(range(1260), std::make_pair(0, 7));
    EXPECT_EQ(range(1261), std::make_pair(1, 32));
    EXPECT_EQ(suitetest::find<wxTextCtrl>(form, 1254)->GetValue().size(), 8u);
    EXPECT_TRUE(form->m_MotorolaRadio->GetValue());
    EXPECT_TRUE(form->m_HexadecimalRadio->GetValue());
    EXPECT_TRUE(form->m_FloatingPointMenu->IsChecked(1269));
    EXPECT_FALSE(form->m_FloatingPointMenu->IsChecked(1268));
    EXPECT_EQ(form->m_GenerateModeChoice->GetStringSelection(), "User-defined");
    EXPECT_EQ(form->m_SourceFormatCombo->GetValue(), "Unsigned");
    EXPECT_EQ(form->m_DestTypeCombo->GetValue(), "Integer");
    EXPECT_EQ(form->m_DestTypeCombo->GetString(0), "Boolean");
    EXPECT_EQ(form->m_SettingsBook->GetSelection(), 0);
    for (size_t page = 0; page < 4; ++page)
        EXPECT_EQ(form->m_SettingsBook->GetPageImage(page), static_cast<int>(page));
    EXPECT_EQ(form->m_ToolBar->GetToolsCount(), 8u); // six tools and two separators
    EXPECT_EQ(form->m_ToolBar->GetToolShortHelp(1275), "Copy the selected item");
    EXPECT_EQ(form->m_SplitterSettings->GetMinimumPaneSize(), 220);
    EXPECT_EQ(form->m_ToolBar->GetToolBitmapSize(), wxSize(35, 20));
    int w = 0, h = 0;
    ASSERT_NE(form->m_SettingsBook->GetImageList(), nullptr);
    form->m_SettingsBook->GetImageList()->GetSize(0, w, h);
    EXPECT_EQ(wxSize(w, h), wxSize(16, 10));
    EXPECT_EQ(form->m_SignalCtrl->GetMinSize().GetHeight(), 200);
    suitetest::expectLabels(form, {{"wxStaticText", "Multiplexer (hex)", 1},
                                   {"wxStaticText", "Signal value  =  CAN value   *   ", 1},
                                   {"wxStaticBox", "Default and boundary values (only Tx-Signals)", 1}});
    // The sash is checked only after the form is shown and its events are handled, because its
    // position depends on a finished layout.
    form->Show();
    suitetest::settle();
    EXPECT_EQ(form->m_SplitterSettings->GetSashPosition(), 220);
    // 300 lies above the minimum pane size of 220, so it is not clamped. If the form placed the
    // sash again on later events, the second settle() would bring it back to 220.
    form->m_SplitterSettings->SetSashPosition(300);
    suitetest::settle();
    EXPECT_EQ(form->m_SplitterSettings->GetSashPosition(), 300); // placed once only
    suitetest::destroyNow(form);
}

} // namespace
