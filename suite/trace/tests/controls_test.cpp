// The player's own controls under the toolkit: the multi-pointer slider
// (events, painting by pixel probes, refusals) driven by synthetic mouse
// events, the two-state picture button, the player's layout and the base
// date and time dialog.
#include "suite/kit/testing/suite_testing.h"

#include <wx/dateevt.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "suite/trace/BitmapToggleButton.h"
#include "suite/trace/DateTimeInput.h"
#include "suite/trace/MultiSlider.h"
#include "suite/trace/TracePlayerGui.h"

namespace pt = boost::posix_time;

namespace {

// Collects the slider's events as the owner's handlers receive them.
struct SliderEvents {
    struct Seen {
        // The values are copied because the event object is gone once its handler returns.
        wxEventType type;
        uint32_t idx;
        double units;
    };
    std::vector<Seen> seen;
    void watch(wxWindow* owner)
    {
        // The lambda keeps a pointer to this collector, so the collector must outlive the watched
        // window. It does not skip the event, which therefore ends here.
        auto note = [this](wxMultiSliderEvent& e) { seen.push_back({e.GetEventType(), e.GetIdx(), e.GetUnits()}); };
        owner->Bind(wxEVT_MULTI_SLIDER_MOTION, note);
        owner->Bind(wxEVT_MULTI_SLIDER_SET, note);
    }
};

// Gives each test a fresh slider whose scale is one pixel per unit when the maximum is 100, so
// expected values can be read off the x positions.
class SliderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, wxT("slider"));
        auto* panel = new wxPanel(frame);
        // Of the 106 pixels, 3 at each side are margin and 100 are the scale. With a maximum of
        // 100 a pointer at 50 units stands at x = 53.
        slider = new MultiSlider(panel, 4711, wxPoint(10, 10), wxSize(106, 20));
        frame->SetClientSize(240, 60);
        // The frame is two levels above the slider, so an event seen here has also travelled up
        // through the panel.
        events.watch(frame);
    }
    void TearDown() override { suitetest::destroyNow(frame); }

    // Hands the event straight to the slider's handler, so neither the real pointer nor a visible
    // window is needed. x is relative to the slider, and y stays at half its height.
    void mouse(wxEventType type, int x, bool leftDown)
    {
        wxMouseEvent e(type);
        e.m_x = x;
        e.m_y = 10;
        e.m_leftDown = leftDown;
        e.SetEventObject(slider);
        e.SetId(slider->GetId());
        slider->GetEventHandler()->ProcessEvent(e);
    }
    void press(int x) { mouse(wxEVT_LEFT_DOWN, x, true); }
    void drag(int x) { mouse(wxEVT_MOTION, x, true); }
    void release(int x) { mouse(wxEVT_LEFT_UP, x, false); }

    // The control as the screen shows it.
    wxImage picture()
    {
        frame->Show();
        frame->Raise();
        slider->Refresh();
        suitetest::settle();
        slider->Update();
        suitetest::settle();
        const wxRect rect(slider->GetScreenPosition(), slider->GetSize());
        wxBitmap bitmap(rect.GetSize());
        {
            // The block ends both device contexts first: a bitmap should no longer be selected
            // into a wxMemoryDC when it is converted.
            wxScreenDC screen;
            wxMemoryDC memory(bitmap);
            memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
        }
        return bitmap.ConvertToImage();
    }
    // As 0xRRGGBB, so that a failure shows the colour.
    static unsigned at(const wxImage& image, int x, int y)
    {
        return (image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y);
    }
    static unsigned rgb(const wxColour& c) { return (c.Red() << 16) | (c.Green() << 8) | c.Blue(); }

    // One channel each, so a probed pixel tells at once which segment colour it shows.
    const wxColour a{200, 0, 0}, b{0, 200, 0}, c{0, 0, 200};
    wxFrame* frame = nullptr;
    MultiSlider* slider = nullptr;
    SliderEvents events;
};

TEST_F(SliderTest, EventsAreQueuedAndCarryIndexAndUnits)
{
    ASSERT_EQ(slider->GetClientSize().GetWidth(), 106);
    ASSERT_TRUE(slider->Init(100.0, {10, 50, 70}, {a, b, c}, *wxBLACK));
    EXPECT_TRUE(slider->IsEnabled());
    // x = 53 is offset 50, right on the pointer with index 1. The move to x = 60 then gives 60 - 3
    // = 57 units.
    press(53);
    drag(60);
    // Posted, not handled inside the call.
    EXPECT_TRUE(events.seen.empty());
    suitetest::pump();
    // One event for two mouse actions: the press alone reports nothing, only the motion does.
    ASSERT_EQ(events.seen.size(), 1u);
    EXPECT_EQ(events.seen[0].type, wxEVT_MULTI_SLIDER_MOTION);
    EXPECT_EQ(events.seen[0].idx, 1u);
    EXPECT_DOUBLE_EQ(events.seen[0].units, 57.0);
    // A release outside the control is not seen: the drag goes on, and the
    // next release over the control ends it with the value then.
    drag(90);
    drag(65);
    release(65);
    suitetest::pump();
    // The first motion, two more motions (70 and 62) and the SET of the release make four.
    ASSERT_EQ(events.seen.size(), 4u);
    EXPECT_DOUBLE_EQ(events.seen[1].units, 70.0);
    EXPECT_EQ(events.seen[3].type, wxEVT_MULTI_SLIDER_SET);
    EXPECT_DOUBLE_EQ(events.seen[3].units, 62.0);
    // Locking the dragged pointer ends the drag with a SET after the call.
    press(65);
    EXPECT_TRUE(slider->Lock(1, true));
    suitetest::pump();
    ASSERT_EQ(events.seen.size(), 5u);
    EXPECT_EQ(events.seen[4].type, wxEVT_MULTI_SLIDER_SET);
    // The drag has ended with the lock, so moving on with the button still held adds no event.
    drag(80);
    suitetest::pump();
    EXPECT_EQ(events.seen.size(), 5u);
    // A double click grabs nothing: only the left button's down event presses.
    slider->Unlock();
    // The pointer is unlocked again by now, so the missing events below are due to the double
    // click and not to the lock.
    mouse(wxEVT_LEFT_DCLICK, 65, true);
    drag(80);
    suitetest::pump();
    EXPECT_EQ(events.seen.size(), 5u);
    // The event copies itself for the queue.
    wxMultiSliderEvent e(wxEVT_MULTI_SLIDER_SET, 3);
    e.SetIdx(2);
    e.SetUnits(1.5);
    // A queued event is delivered as its clone, so a Clone that lost the index or the units would
    // give the handlers wrong values. Clone returns a new object, which the unique_ptr deletes.
    std::unique_ptr<wxEvent> copy(e.Clone());
    EXPECT_EQ(static_cast<wxMultiSliderEvent*>(copy.get())->GetIdx(), 2u);
    EXPECT_DOUBLE_EQ(static_cast<wxMultiSliderEvent*>(copy.get())->GetUnits(), 1.5);
}

TEST_F(SliderTest, InitRefusalsChangeNothing)
{
    // A valid state to compare with: after each refused Init the count, maximum, colours and line
    // colour must still be these.
    ASSERT_TRUE(slider->Init(100.0, {10, 50}, {a, b}, *wxBLACK));
    struct Row {
        const char* name;
        double max;
        std::vector<double> at;
        std::vector<wxColour> colours;
        wxColour line;
    };
    // Each row breaks one rule and is otherwise acceptable, so a failure points to the check named
    // in the row. A default wxColour counts as not valid.
    const Row rows[] = {
        {"decreasing", 100, {5, 3}, {a}, *wxBLACK},
        {"decreasing last two", 100, {1, 5, 3}, {a}, *wxBLACK},
        {"empty", 100, {}, {a}, *wxBLACK},
        {"last above the maximum", 100, {1, 101}, {a}, *wxBLACK},
        {"maximum 0", 0, {0}, {a}, *wxBLACK},
        {"no colours", 100, {1}, {}, *wxBLACK},
        {"a colour not valid", 100, {1}, {a, wxColour()}, *wxBLACK},
        {"line colour not valid", 100, {1}, {a}, wxColour()},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(slider->Init(r.max, r.at, r.colours, r.line));
        EXPECT_EQ(slider->GetCount(), 2u);
        EXPECT_DOUBLE_EQ(slider->GetMaxUnits(), 100.0);
        EXPECT_EQ(slider->GetBackgroundColours(), (std::vector<wxColour>{a, b}));
        EXPECT_EQ(slider->GetLineColour(), *wxBLACK);
        EXPECT_TRUE(slider->IsEnabled());
    }
    // Clear is no refusal: it disables the slider, removes all pointers and leaves a single grey
    // background colour.
    slider->Clear();
    EXPECT_FALSE(slider->IsEnabled());
    EXPECT_EQ(slider->GetCount(), 0u);
    EXPECT_EQ(slider->GetBackgroundColours(), (std::vector<wxColour>{wxColour(125, 125, 125)}));
    // One colour is left after Clear, at index 0. Index 1, directly behind it, is accepted, while
    // 3 would leave a gap and is refused.
    EXPECT_FALSE(slider->SetBackgroundColour(3, a));
    EXPECT_TRUE(slider->SetBackgroundColour(1, a));
    EXPECT_FALSE(slider->SetLineColour(wxColour()));
}

TEST_F(SliderTest, SegmentsArePaintedInTheirColours)
{
    // Offsets 2, 2 and 8 (x = offset + 3): a up to the first pointer, the
    // empty second segment uses up b, c from 2 to 8, a after 8.
    ASSERT_TRUE(slider->Init(100.0, {2, 2, 8}, {a, b, c}, wxColour(0, 0, 0)));
    const wxImage image = picture();
    // Below the row probed for the outline further down, so these pixels show the fill of the bar.
    const int y = 14;
    // The offsets of the probes are 1, 5, 9 and 57. Three pointers make four segments but there
    // are only three colours, so the last segment starts again with a.
    EXPECT_EQ(at(image, 4, y), rgb(a));
    EXPECT_EQ(at(image, 8, y), rgb(c));
    EXPECT_EQ(at(image, 12, y), rgb(a));
    EXPECT_EQ(at(image, 60, y), rgb(a));
    for (int x = 3; x < 103; ++x)
        EXPECT_NE(at(image, x, y), rgb(b)) << x;
    // The bar's outline in the line colour, the pointer above it.
    EXPECT_EQ(at(image, 3, 10), 0u);
    // The pointer at 8 units stands at x = 8 + 3 = 11, and y = 1 is near the top of the control.
    EXPECT_EQ(at(image, 11, 1), 0u);
    // A resize keeps every value and moves the pointers with the width.
    slider->SetSize(206, 20);
    suitetest::pump();
    EXPECT_DOUBLE_EQ(slider->GetSlider(2), 8.0);
    EXPECT_EQ(slider->GetCoordinatesFromUnits(8.0), 16);
    EXPECT_TRUE(slider->CompareGui(0, 1));
}

TEST_F(SliderTest, ANarrowControlHasNoScale)
{
    ASSERT_TRUE(slider->Init(100.0, {10, 50}, {a, b}, *wxBLACK));
    // The two margins of 3 pixels use up the whole width, so the scale is 0 pixels long and no
    // position can be turned into units.
    slider->SetSize(6, 20);
    suitetest::pump();
    EXPECT_EQ(slider->GetCoordinatesFromUnits(50.0), 0);
    // A complete press, drag and release must neither report anything nor change a value here.
    press(3);
    drag(5);
    release(5);
    suitetest::pump();
    EXPECT_TRUE(events.seen.empty());
    EXPECT_DOUBLE_EQ(slider->GetSlider(1), 50.0);
    picture(); // painting a control without a scale draws and does not fail
}

// ---------------------------------------------------------------- button

class ToggleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, wxT("toggle"));
        // The pictures differ in width, 10 against 12, so showsSecond can tell from the label's
        // width which one is displayed.
        first = wxBitmap(10, 10);
        second = wxBitmap(12, 12);
        button = new BitmapToggleButton(frame, 77, first, wxPoint(10, 10), wxSize(40, 40));
        button->SetSecondBitmap(second, 0);
        // Notes the button's value at the moment the command arrives. This shows whether the flip
        // came before the command, which a look at the value afterwards could not.
        frame->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            clicks.push_back(button->GetValue());
            e.Skip();
        });
        frame->SetClientSize(100, 100);
        frame->Show();
        suitetest::settle();
    }
    void TearDown() override { suitetest::destroyNow(frame); }

    void mouse(wxEventType type)
    {
        wxMouseEvent e(type);
        e.m_x = 5;
        e.m_y = 5;
        // A double click's second press also has the button held down, so only the event type
        // separates it from a normal press.
        e.m_leftDown = type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK;
        e.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(e);
    }
    bool showsSecond() const { return button->GetBitmapLabel().GetWidth() == 12; }

    wxFrame* frame = nullptr;
    BitmapToggleButton* button = nullptr;
    wxBitmap first, second;
    std::vector<bool> clicks;
};

TEST_F(ToggleTest, FlipsOnlyOnAPressAndReleaseOnTheButton)
{
    struct Row {
        const char* name;
        std::vector<wxEventType> events;
        bool value;
    };
    // A flip needs a down and an up event with no leave between them. The second press of a double
    // click arrives as its own event type and does not count as a down.
    const Row rows[] = {
        {"click", {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}, true},
        {"press, leave, release", {wxEVT_LEFT_DOWN, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_UP}, false},
        {"double click's second press", {wxEVT_LEFT_DCLICK, wxEVT_LEFT_UP}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Back to the first state, so the result of one row does not carry over into the next.
        button->SetValue(false);
        for (wxEventType t : r.events)
            mouse(t);
        EXPECT_EQ(button->GetValue(), r.value);
        EXPECT_EQ(showsSecond(), r.value);
    }
}

TEST_F(ToggleTest, RealClickFlipsBeforeTheCommandAndKeyboardDoesNot)
{
    // Uses the real pointer and keyboard of the desktop, so the whole path through the toolkit is
    // tested. The input arrives asynchronously, hence the settling and waiting between the steps.
    wxUIActionSimulator sim;
    // The button is 40 by 40, so 20 pixels from its corner is the middle.
    const wxPoint centre = button->GetScreenRect().GetPosition() + wxPoint(20, 20);
    sim.MouseMove(centre);
    suitetest::settle();
    sim.MouseClick();
    ASSERT_TRUE(suitetest::pumpUntil([&] { return !clicks.empty(); }));
    // True here means that the value had already flipped from false when the command was handled.
    EXPECT_TRUE(clicks[0]);
    EXPECT_TRUE(button->GetValue());
    // Space on the focused button clicks without flipping.
    button->SetFocus();
    suitetest::settle();
    sim.Char(' ');
    ASSERT_TRUE(suitetest::pumpUntil([&] { return clicks.size() == 2; }));
    // Still true: the key produced a second command, but the value stayed as the mouse click left
    // it.
    EXPECT_TRUE(clicks[1]);
    // A disabled button takes no mouse input; SetValue still works.
    button->Disable();
    suitetest::settle();
    // The pointer still rests on the button from the first click, so only the disabled state keeps
    // this click away.
    sim.MouseClick();
    suitetest::settle();
    EXPECT_EQ(clicks.size(), 2u);
    EXPECT_TRUE(button->GetValue());
    button->SetValue(false);
    EXPECT_FALSE(showsSecond());
}

TEST_F(ToggleTest, FirstPicturesGoToBothSetsUntilASecondIsGiven)
{
    auto* fresh = new BitmapToggleButton(frame, 78, first);
    const wxBitmap hover(7, 7);
    // No second picture has been given yet, so this one lands in both sets, and the flipped button
    // shows it as well.
    fresh->SetFirstBitmap(hover, 4);
    fresh->SetValue(true);
    EXPECT_EQ(fresh->GetStateBitmap(4).GetWidth(), 7);
    fresh->SetSecondBitmap(second, 0);
    // After SetSecondBitmap the sets are separate: the flipped button keeps the 7 pixel picture,
    // and the 9 pixel one appears only once the value is false again.
    fresh->SetFirstBitmap(wxBitmap(9, 9), 4);
    EXPECT_EQ(fresh->GetStateBitmap(4).GetWidth(), 7);
    fresh->SetValue(false);
    EXPECT_EQ(fresh->GetStateBitmap(4).GetWidth(), 9);
    EXPECT_EQ(fresh->GetBitmapLabel().GetWidth(), 10);
}

// ---------------------------------------------------------------- layouts

class PlayerLayout : public tracePlayer {
public:
    // The using declarations below open the layout's members to the tests, which otherwise only a
    // derived class could reach.
    PlayerLayout()
        : tracePlayer(nullptr, wxID_ANY, wxT("TracePlayer"), wxDefaultPosition, wxDefaultSize,
                      wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
    { }
    using tracePlayer::m_ButtonExtended;
    using tracePlayer::m_ButtonLoop;
    using tracePlayer::m_ButtonPlay;
    using tracePlayer::m_MenuBar;
    using tracePlayer::m_PanelDate;
    using tracePlayer::m_PanelTime;
    using tracePlayer::m_Slider;
    using tracePlayer::m_StatusBar;
    using tracePlayer::m_TextStart;
};

TEST(TracePlayerLayout, OnlyOpenAndExitAreUsableAtFirst)
{
    auto* frame = new PlayerLayout;
    suitetest::expectControls(frame, {
                                         {1500, "wxTextCtrl", ""},
                                         {1501, "wxBitmapButton", nullptr},
                                         {1502, "wxBitmapButton", nullptr},
                                         {1503, "wxBitmapButton", nullptr},
                                         {1504, "wxBitmapButton", nullptr},
                                         {1505, "wxBitmapButton", nullptr},
                                         {1506, "wxTextCtrl", "00:00:00.000000"},
                                         {1507, "wxTextCtrl", "00:00:00.000000"},
                                         {1508, "wxTextCtrl", "00:00:00.000000"},
                                     });
    for (int id : {1500, 1502, 1503, 1504, 1505, 1509, 1510, 1511})
        EXPECT_FALSE(frame->FindWindow(id)->IsEnabled()) << id;
    EXPECT_TRUE(frame->FindWindow(1501)->IsEnabled());
    EXPECT_FALSE(frame->m_Slider->IsEnabled());
    EXPECT_EQ(frame->m_Slider->GetName(), wxT("MultiSlider"));
    EXPECT_FALSE(frame->m_PanelTime->IsShown());
    EXPECT_FALSE(frame->m_PanelDate->IsShown());
    EXPECT_FALSE(frame->m_ButtonPlay->GetValue());
    EXPECT_FALSE(frame->m_ButtonLoop->GetValue());
    EXPECT_EQ(frame->m_StatusBar->GetFieldsCount(), 3);
    EXPECT_FALSE(frame->m_StatusBar->IsEnabled());
    struct Item {
        int id;
        const char* label;
        const char* help;
        bool enabled;
    };
    // \xC2\xB5 is the micro sign in UTF-8. The labels and help texts are converted to UTF-8 for
    // the comparison, so the check does not depend on the locale.
    const Item items[] = {
        {1512, "Open trace file ...", "Open a file", true},
        {1513, "Set time base ...", "Set base date and time", false},
        {1514, "Exit", "Close the TracePlayer", true},
        {1515, "date and time", "Time as hh:mm:ss.\xC2\xB5s", false},
        {1516, "duration", "Time as s.\xC2\xB5s", false},
    };
    for (const Item& i : items) {
        wxMenuItem* item = frame->m_MenuBar->FindItem(i.id);
        // ASSERT, because the checks below use the pointer and a missing item would end the run
        // with a crash.
        ASSERT_NE(item, nullptr) << i.id;
        EXPECT_EQ(item->GetItemLabelText().utf8_string(), i.label);
        EXPECT_EQ(item->GetHelp().utf8_string(), i.help);
        EXPECT_EQ(item->IsEnabled(), i.enabled) << i.id;
    }
    EXPECT_TRUE(frame->m_MenuBar->FindItem(1515)->IsChecked());
    // A time field takes no more than 15 characters typed.
    frame->m_PanelTime->Show();
    frame->Show();
    frame->Layout();
    suitetest::settle();
    frame->m_TextStart->ChangeValue(wxEmptyString);
    frame->m_TextStart->SetFocus();
    suitetest::settle();
    // Real key strokes, since the length limit applies to typing and not to a value set by the
    // program. Of the 19 characters the first 15 remain, up to the sixth decimal.
    wxUIActionSimulator().Text("12:34:56.1234567890");
    suitetest::settle();
    EXPECT_EQ(frame->m_TextStart->GetValue(), wxT("12:34:56.123456"));
    suitetest::destroyNow(frame);
}

TEST(TracePlayerLayout, LoopStaysAtTheRightEdge)
{
    auto* frame = new PlayerLayout;
    frame->Show();
    suitetest::settle();
    wxWindow* row = frame->m_ButtonPlay->GetParent();
    EXPECT_EQ(frame->m_ButtonPlay->GetPosition().x, 0);
    // GetRight gives the last column inside the button, so one more is its outer edge, which has
    // to meet the width of the row.
    EXPECT_EQ(frame->m_ButtonLoop->GetRect().GetRight() + 1, row->GetClientSize().GetWidth());
    suitetest::destroyNow(frame);
}

// ---------------------------------------------------------------- base dialog

class BaseDialog : public DateTimeInput {
public:
    using datePicker::m_DatePicker;
    using datePicker::m_StaticTextOffset;
    using datePicker::m_TextTime;
    using DateTimeInput::DateTimeInput;
    // Acts like a user who types and presses Enter. ChangeValue sends no text event, so the dialog
    // learns of the new text only through the Enter event.
    void enter(const wxString& text)
    {
        m_TextTime->ChangeValue(text);
        wxCommandEvent e(wxEVT_TEXT_ENTER, ID_DP_TIME);
        e.SetEventObject(m_TextTime);
        m_TextTime->GetEventHandler()->ProcessEvent(e);
    }
};

TEST(DateTimeInput, OkUnchangedGivesTheExactBase)
{
    const pt::ptime base = pt::time_from_string("2024-03-05 07:08:09.123456");
    // The offset of minus 90 minutes is only displayed, as "-01:30:00"; the base itself does not
    // shift by it.
    BaseDialog dialog(nullptr, base, -pt::minutes(90));
    EXPECT_EQ(dialog.GetTitle(), wxT("Choose a new base"));
    EXPECT_EQ(suitetest::text(dialog.m_TextTime), "07:08:09.123456");
    EXPECT_EQ(suitetest::text(dialog.m_StaticTextOffset), "-01:30:00");
    int result = 0;
    // The hook takes the place of the user: ShowModal runs the lambda instead of waiting and
    // returns its result.
    wxTEST_DIALOG(result = dialog.ShowModal(), suitetest::Modal<DateTimeInput>([](DateTimeInput* d) {
                      // Leaving the field reads it again.
                      wxFocusEvent lost(wxEVT_KILL_FOCUS);
                      static_cast<BaseDialog*>(d)->m_TextTime->GetEventHandler()->ProcessEvent(lost);
                      return wxID_OK;
                  }));
    // The value of the wxID_OK that the lambda returned.
    EXPECT_EQ(result, 5100);
    EXPECT_EQ(dialog.getTime(), base);
}

TEST(DateTimeInput, TypedTimesRollDaysAndBadTextKeepsTheTime)
{
    const pt::ptime base = pt::time_from_string("2024-03-05 07:08:09");
    BaseDialog dialog(nullptr, base, pt::seconds(0));
    EXPECT_EQ(suitetest::text(dialog.m_StaticTextOffset), "00:00:00");
    dialog.enter(wxT("12:30:00"));
    EXPECT_EQ(dialog.getTime(), pt::time_from_string("2024-03-05 12:30:00"));
    // Hours above 23 run into the following day: 36 hours from midnight on 5 March is noon on 6
    // March.
    dialog.enter(wxT("36:00:00"));
    EXPECT_EQ(dialog.getTime(), pt::time_from_string("2024-03-06 12:00:00"));
    // Neither letters nor an empty field is a time. Both must leave the result of the last good
    // entry, including its rolled date.
    for (const wxString& bad : {wxString("letters"), wxString()}) {
        dialog.enter(bad);
        EXPECT_EQ(dialog.getTime(), pt::time_from_string("2024-03-06 12:00:00"));
    }
}

TEST(DateTimeInput, UnsetBaseAndTheCloseBox)
{
    // With no base the dialog shows midnight and today's date as a starting point, yet getTime
    // stays unset until something is entered.
    BaseDialog dialog(nullptr, pt::ptime(), pt::time_duration(pt::not_a_date_time));
    EXPECT_TRUE(dialog.getTime().is_not_a_date_time());
    EXPECT_EQ(suitetest::text(dialog.m_TextTime), "00:00:00.000000");
    EXPECT_EQ(suitetest::text(dialog.m_StaticTextOffset), "not-a-date-time");
    EXPECT_TRUE(dialog.m_DatePicker->GetValue().IsSameDate(wxDateTime::Today()));
    int result = 0;
    // Closes the dialog by its close event and hands back the return code this left. The 16 below
    // differs from the OK result, and the unset base is kept.
    wxTEST_DIALOG(result = dialog.ShowModal(), suitetest::Modal<DateTimeInput>([](DateTimeInput* d) {
                      wxCloseEvent close(wxEVT_CLOSE_WINDOW);
                      close.SetEventObject(d);
                      d->GetEventHandler()->ProcessEvent(close);
                      return d->GetReturnCode();
                  }));
    EXPECT_EQ(result, 16);
    EXPECT_TRUE(dialog.getTime().is_not_a_date_time());
}

} // namespace
