// The controls and the displays on a simulated bus: values written by
// controls travel in frames to a node; frames of a node reach the displays.
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/tglbtn.h>

#include <boost/make_shared.hpp>

#include <wx/dcmemory.h>

#include <mutex>

#include "suite/signals/dashboard/ChartDisplay.h"
#include "suite/signals/dashboard/ControlFactory.h"
#include "suite/signals/dashboard/Controls.h"
#include "suite/signals/dashboard/Meters.h"
#include "suite/signals/dashboard/PictureDisplays.h"
#include "listeners/ChannelListener.h"

namespace dashtest {
namespace {

// The data frames a node received.
class Sink : public tarnix::listeners::ChannelListener {
public:
    // Keeps just standard data frames: a message that canFrameOf cannot turn into a frame, or one
    // of another type, is dropped before the lock is taken. The lock lets the node deliver while a
    // test reads through frames().
    void messageReceived(const KVX_MSG* msg) override
    {
        const auto f = suitetest::canFrameOf(*msg);
        if (!f || msg->type != KVX_MT_STD_DATA)
            return;
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Frames.push_back(*f);
    }
    // Returns copies in order of arrival, so a test can index and compare them without holding the
    // lock while more frames come in.
    std::vector<KVX_CAN_MSG> frames(uint32_t id)
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<KVX_CAN_MSG> out;
        for (const KVX_CAN_MSG& f : m_Frames)
            if (f.id == id)
                out.push_back(f);
        return out;
    }

private:
    std::mutex m_Lock;
    std::vector<KVX_CAN_MSG> m_Frames;
};

// Reads four bytes, lowest first, so 0x2a 0 0 0 gives 42. Each byte is widened to uint32_t before
// its shift, because a byte of 0x80 or more shifted by 24 as an int would reach the sign bit. The
// caller keeps at + 3 inside the frame's data.
uint32_t le32(const KVX_CAN_MSG& f, int at)
{
    return uint32_t(f.msg[at]) | uint32_t(f.msg[at + 1]) << 8 | uint32_t(f.msg[at + 2]) << 16 |
           uint32_t(f.msg[at + 3]) << 24;
}

class BusTest : public DashboardTest {
protected:
    // Brings up two ends of one simulated bus: channel is the end given to the dashboard through
    // useChannel, node is the other side. The sink listens on node, so what it holds has really
    // crossed the bus. A failed open ends the set-up there, with neither channel started.
    void SetUp() override
    {
        DashboardTest::SetUp();
        ASSERT_EQ(channel->open("CHAN00", 500, true), 0);
        ASSERT_EQ(node->open("CHAN01", 500, true), 0);
        channel->start();
        node->start();
        node->registerListener(&sink);
        useChannel(channel);
    }
    // The base class tears down first, while both channels still run, and the manager goes next.
    // The sink is the last member and therefore the first destroyed, so node has to let go of it
    // here, before the members are destroyed.
    void TearDown() override
    {
        DashboardTest::TearDown();
        manager.reset();
        node->unregisterListener(&sink);
        channel->stop();
        node->stop();
    }
    // Picks the controls of one type out of the dashboard's list, in list order. The tests take
    // element 0 with at(), which throws if the layout produced no such control instead of reading
    // past the end.
    template <class T> std::vector<T*> controls()
    {
        std::vector<T*> out;
        for (ControlBase* c : dashboard->m_Controls)
            if (auto* t = dynamic_cast<T*>(c))
                out.push_back(t);
        return out;
    }
    // Waits until the node holds count frames of id.
    bool heard(uint32_t id, size_t count)
    {
        // True as soon as count or more frames are in, so it proves a minimum. Tests that need an
        // exact number compare the size afterwards.
        return suitetest::pumpUntil([&] { return sink.frames(id).size() >= count; });
    }
    // Setting a slider's value from code raises no scroll event, so the event is built by hand.
    // ProcessEvent returns after the handlers have run, which lets a caller wrap this in
    // wxTEST_DIALOG to catch a box opened by the control.
    void scroll(SliderControl* s, int position)
    {
        s->slider()->SetValue(position);
        wxScrollEvent event(wxEVT_SCROLL_THUMBTRACK, s->slider()->GetId(), position);
        event.SetEventObject(s->slider());
        s->slider()->GetEventHandler()->ProcessEvent(event);
    }
    // As with the slider, selecting from code raises no event. When two entries share a text the
    // first one is selected, and its index travels in the event's int.
    void choose(ComboBoxControl* choice, const wxString& text)
    {
        choice->SetStringSelection(text);
        wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
        event.SetEventObject(choice);
        event.SetInt(choice->GetSelection());
        choice->GetEventHandler()->ProcessEvent(event);
    }

    // Declared first, so the simulated bus exists before the channels are made and is destroyed
    // after them.
    suitetest::BusFixture sim;
    boost::shared_ptr<tarnix::channel::Channel> channel = boost::make_shared<tarnix::channel::Channel>();
    boost::shared_ptr<tarnix::channel::Channel> node = boost::make_shared<tarnix::channel::Channel>();
    Sink sink;
};

// A list without a period is sent as a single shot per change. The test feeds three scroll events
// and then checks both the frames and the log lines for exactly three shots.
TEST_F(BusTest, SliderOnAListOfPeriodZeroSendsOncePerScrollEvent)
{
    project.store("signals_layout.slider_control[0].name", "Count");
    project.store("signals_layout.slider_control[0].source.name", "Pulse:Count");
    project.store("signals_layout.slider_control[0].lower_limit", 0);
    project.store("signals_layout.slider_control[0].upper_limit", 100);
    open();
    auto* slider = controls<SliderControl>().at(0);
    EXPECT_TRUE(slider->singleShot());
    // Number of scheduled tasks before any shot; falling back to it later shows that the shots
    // have left the scheduler.
    const size_t idle = suitetest::scheduledTasks();
    // Each send carries the value of its scroll event once the dispatcher
    // takes it; the next event waits for it.
    size_t sent = 0;
    for (int position : {10, 11, 42}) {
        scroll(slider, position);
        // The count is cumulative, so the passes wait for 1, 2 and 3 frames in total.
        ASSERT_TRUE(heard(0x101, ++sent));
    }
    // The shots are done and what they sent is in.
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle));
    ASSERT_TRUE(suitetest::framesArrived(*channel, *node));
    const auto frames = sink.frames(0x101);
    // The waits in the loop would also pass with surplus frames; only this exact count, taken
    // after scheduler and bus have settled, shows that no event was sent twice.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(le32(frames[0], 0), 10u);
    EXPECT_EQ(le32(frames[1], 0), 11u);
    EXPECT_EQ(le32(frames[2], 0), 42u);
    EXPECT_EQ(slider->valueText()->GetLabel(), "42 ");
    int shots = 0;
    for (const std::string& line : capture.lines())
        shots += line == "{SliderControl-Count} Single shot.\n";
    EXPECT_EQ(shots, 3);
}

// Two controls share one periodic list. Removing the first must leave the sending alone, and
// removing the second must end it, with the scheduler falling back to its count from before the
// controls were used.
TEST_F(BusTest, PeriodicListIsSentWhileAnyControlHoldsItAndEndsWithTheLast)
{
    project.store("signals_layout.slider_control[0].source.name", "Cyclic:Level");
    project.store("signals_layout.toggle_control[0].name", "Mode");
    project.store("signals_layout.toggle_control[0].source.name", "Cyclic:Mode");
    project.store("signals_layout.toggle_control[0].on", 7);
    open();
    // Taken after open() but before either control is moved, so the list's periodic task is not
    // part of it.
    const size_t idle = suitetest::scheduledTasks();
    auto* slider = controls<SliderControl>().at(0);
    EXPECT_FALSE(slider->singleShot());
    // The signal's limits, truncated toward zero; horizontal and 150 long.
    EXPECT_EQ(slider->slider()->GetMin(), -2);
    EXPECT_EQ(slider->slider()->GetMax(), 99);
    EXPECT_TRUE(slider->slider()->HasFlag(wxSL_HORIZONTAL));
    EXPECT_EQ(slider->slider()->GetSize().GetWidth(), 150);
    scroll(slider, 42);
    auto* toggle = controls<ToggleControl>().at(0);
    // SetValue raises no event; it puts the button in the state a real click would have left, and
    // the event below then reports it as pressed.
    toggle->SetValue(true);
    wxCommandEvent click(wxEVT_TOGGLEBUTTON, toggle->GetId());
    click.SetEventObject(toggle);
    click.SetInt(1);
    toggle->GetEventHandler()->ProcessEvent(click);
    EXPECT_TRUE(capture.has("{ToggleControl-Mode} Toggled 7.\n"));
    EXPECT_FALSE(capture.has("{ToggleControl-Mode} Single shot.\n"));
    ASSERT_TRUE(suitetest::pumpUntil([&] {
        auto f = sink.frames(0x102);
        // Level sits in byte 0 and Mode in bytes 4 to 7 of the same frame. The newest frame is
        // tested because earlier ones may carry 42 before the toggle's 7 has been added.
        return !f.empty() && f.back().msg[0] == 42 && le32(f.back(), 4) == 7;
    }));
    // One control gone: the list is still sent.
    dashboard->m_Controls.erase(dashboard->m_Controls.begin());
    // The control leaves the dashboard's list and the sizer before it is destroyed, so neither is
    // left with a pointer to a dead window.
    dashboard->m_sizerContent->Detach(slider);
    slider->Destroy();
    size_t before = sink.frames(0x102).size();
    // Two more frames are awaited because one might already have been on its way when the slider
    // went.
    ASSERT_TRUE(heard(0x102, before + 2));
    // The last gone: sending stops.
    dashboard->m_Controls.clear();
    dashboard->m_sizerContent->Detach(toggle);
    toggle->Destroy();
    // The list's task has left the scheduler and its last frame is in; none
    // comes after.
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle));
    ASSERT_TRUE(suitetest::framesArrived(*channel, *node));
    // The count is read again after the first flush and compared after a second one. A frame sent
    // by a list that was still alive would show up between the two.
    before = sink.frames(0x102).size();
    ASSERT_TRUE(suitetest::framesArrived(*channel, *node));
    EXPECT_EQ(sink.frames(0x102).size(), before);
}

// Covers how a choice finds its first entry from the signal's value, how it treats a value that
// the signal cannot take, and what it sends when two entries have the same text.
TEST_F(BusTest, ChoiceSelectionAndWrittenValues)
{
    project.store("signals_layout.combobox_control[0].name", "Mode");
    project.store("signals_layout.combobox_control[0].source.name", "Pulse:Count");
    const char* names[] = {"A", "B", "skip", "Minus", "Same", "Same"};
    const int values[] = {3, 3, 9, -1, 5, 6};
    int v = 0;
    // The third name goes under item instead of value, and v counts the value entries alone: A and
    // B become value[0] and value[1], Minus value[2], and the two Same entries value[3] and
    // value[4]. That is why five entries are expected from six names.
    for (int i = 0; i < 6; ++i) {
        const std::string tag = i == 2 ? "item[0]" : "value[" + std::to_string(v++) + "]";
        project.store("signals_layout.combobox_control[0].values." + tag + ".name", names[i]);
        project.store("signals_layout.combobox_control[0].values." + tag + ".value", values[i]);
    }
    // Set before open(), since the choice takes its initial entry from the signal when it is
    // built. Both A and B stand for 3, and the later one wins.
    signal("Pulse:Count")->updateValue(3.0);
    open();
    auto* choice = controls<ComboBoxControl>().at(0);
    EXPECT_EQ(choice->GetCount(), 5u);
    EXPECT_EQ(choice->GetStringSelection(), "B");
    // The qualified name is needed: inside its own initializer a plain choose would mean this
    // lambda.
    auto choose = [&](const wxString& text) { BusTest::choose(choice, text); };
    // -1 is no value of the unsigned field (nor within its limits): the box,
    // nothing sent (never its low 32 bits), and the choice shows what the
    // signal holds again.
    wxTEST_DIALOG(choose("Minus"),
                  suitetest::Message(wxID_OK, "Error '-1' is not a valid value (Signal: 'Count').", "Error"));
    EXPECT_EQ(choice->GetStringSelection(), "B");
    choose("Same");
    ASSERT_TRUE(heard(0x101, 1));
    // Same is selected by text, which finds the first of the two entries, so 5 is sent and not 6.
    EXPECT_EQ(le32(sink.frames(0x101).back(), 0), 5u);
    // One frame in total also confirms that the refused Minus sent nothing.
    EXPECT_EQ(sink.frames(0x101).size(), 1u);
    // The value the signal holds selects its (last) entry; the wide value
    // 4294967295 is not the entry -1.
    signal("Pulse:Count")->updateValue(4294967295.0);
    // The list is emptied before the rebuild, so at(0) below can only be a control made by the
    // rebuild, with its entry chosen from the value just set.
    dashboard->m_Controls.clear();
    wxCommandEvent rebuild(SIGNAL_LAYOUTER_CLOSED);
    dashboard->GetEventHandler()->ProcessEvent(rebuild);
    EXPECT_EQ(controls<ComboBoxControl>().at(0)->GetStringSelection(), "");
    signal("Pulse:Count")->updateValue(6.0);
    dashboard->m_Controls.clear();
    dashboard->GetEventHandler()->ProcessEvent(rebuild);
    EXPECT_EQ(controls<ComboBoxControl>().at(0)->GetStringSelection(), "Same");
}

// A value its field cannot hold (Engine:Ratio: 8 bits in tenths, 25.5 the
// most) is refused by every control with the box: nothing is sent, and the
// control shows what the signal holds, which is what was last sent.
TEST_F(BusTest, ControlsRefuseAValueTheFieldCannotHold)
{
    // In tenths, 25 becomes 250 and fits the 8 bits, while 26 would need 260 and 30 would need
    // 300. All three controls below are bound to this one signal.
    project.store("signals_layout.combobox_control[0].name", "Ratio");
    project.store("signals_layout.combobox_control[0].source.name", "Engine:Ratio");
    project.store("signals_layout.combobox_control[0].values.value[0].name", "Full");
    project.store("signals_layout.combobox_control[0].values.value[0].value", 25);
    project.store("signals_layout.combobox_control[0].values.value[1].name", "Over");
    project.store("signals_layout.combobox_control[0].values.value[1].value", 26);
    project.store("signals_layout.slider_control[0].name", "Ratio");
    project.store("signals_layout.slider_control[0].source.name", "Engine:Ratio");
    project.store("signals_layout.slider_control[0].lower_limit", 0);
    project.store("signals_layout.slider_control[0].upper_limit", 40);
    project.store("signals_layout.toggle_control[0].name", "Ratio");
    project.store("signals_layout.toggle_control[0].source.name", "Engine:Ratio");
    project.store("signals_layout.toggle_control[0].on", 30);
    project.store("signals_layout.toggle_control[0].off", 0);
    open();
    auto* choice = controls<ComboBoxControl>().at(0);
    auto* slider = controls<SliderControl>().at(0);
    auto* toggle = controls<ToggleControl>().at(0);
    auto choose = [&](const wxString& text) { BusTest::choose(choice, text); };
    // Builds the expected box for a refused value. The test fails if the wrapped action opens no
    // box, so a value accepted silently is noticed too.
    const auto refusal = [](const char* value) {
        return suitetest::Message(wxID_OK, std::string("Error '") + value + "' is not a valid value (Signal: 'Ratio').",
                                  "Error");
    };
    // The start value of -1 keeps a read that delivers nothing from passing for the 25 expected
    // later.
    const auto ratio = [&] {
        double v = -1;
        signal("Engine:Ratio")->getValue(&v);
        return v;
    };
    choose("Full");
    ASSERT_TRUE(suitetest::pumpUntil([&] {
        const auto f = sink.frames(0x100);
        return !f.empty() && f.back().msg[3] == 250;
    }));
    // Taken once the frame with 250 is in, as the base for showing that the three refusals below
    // add no frame.
    const size_t sent = sink.frames(0x100).size();

    wxTEST_DIALOG(choose("Over"), refusal("26"));
    EXPECT_EQ(choice->GetStringSelection(), "Full");
    wxTEST_DIALOG(scroll(slider, 30), refusal("30"));
    // The slider falls back to 25, which was set through the choice: a refused control goes by the
    // shared signal and not by its own earlier position.
    EXPECT_EQ(slider->slider()->GetValue(), 25);
    EXPECT_EQ(slider->valueText()->GetLabel(), "25 %");
    // The button is put down first, as a click would leave it, so that its release after the
    // refusal is the control's doing. The signal holds 25, which is not the on value of 30.
    toggle->SetValue(true);
    wxCommandEvent click(wxEVT_TOGGLEBUTTON, toggle->GetId());
    click.SetEventObject(toggle);
    click.SetInt(1);
    wxTEST_DIALOG(toggle->GetEventHandler()->ProcessEvent(click), refusal("30"));
    EXPECT_FALSE(toggle->GetValue());
    EXPECT_EQ(ratio(), 25);
    dashboard->Show();
    suitetest::settle();
    suitetest::screenshot(dashboard, "dashboard_refused_values");
    // The next value taken is the next frame: the refusals sent none.
    scroll(slider, 12);
    ASSERT_TRUE(heard(0x100, sent + 1));
    const auto frames = sink.frames(0x100);
    // An exact count: had a refusal sent a frame, it would be counted here besides the one for 12,
    // whose raw value is 120.
    ASSERT_EQ(frames.size(), sent + 1);
    EXPECT_EQ(frames.back().msg[3], 120);
    EXPECT_EQ(slider->valueText()->GetLabel(), "12 %");
}

// Checks the state a toggle starts in for pairs of on and off values, then that a button sends the
// signal's present value once per click, and last that a toggle starting released sends its on
// value when the real pointer first clicks it.
TEST_F(BusTest, ToggleInitialStateAndButtonSendsOncePerClick)
{
    open();
    // One row is the on and off value, what the signal holds, and the expected start state. With
    // 1/0 a value of 0.5 counts as pressed although it is not the on value, while with 20/10 a
    // value of 1.0 does not. Equal on and off values start released.
    struct Case {
        int on, off;
        double value;
        bool pressed;
    };
    // An off value other than 0 and 1: pressed only over the on value (it
    // used to start pressed over any value).
    const Case cases[] = {{1, 0, 0.0, false},   {1, 0, 0.5, true},    {1, 0, -3.0, false},   {5, 0, 5.0, true},
                          {0, 1, 0.0, true},    {20, 10, 0.0, false}, {20, 10, 10.0, false}, {20, 10, 20.0, true},
                          {20, 10, 1.0, false}, {-4, 2, -4.0, true},  {7, 7, 7.0, false}};
    wxBoxSizer sizer(wxHORIZONTAL);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.on << "/" << c.off << " at " << c.value);
        // The signal is set before the toggle is built, because the start state is decided during
        // construction.
        signal("Engine:Ratio")->updateValue(c.value);
        auto* toggle = new ToggleControl(dashboard->getRootPanel(), sizer, "t", "Engine:Ratio", signal("Engine:Ratio"),
                                         manager, c.on, c.off);
        EXPECT_EQ(toggle->GetValue(), c.pressed);
        // The sizer is a local of this test and outlives the toggle, so the toggle is taken out of
        // it before it is destroyed.
        sizer.Detach(toggle);
        toggle->Destroy();
    }
    project.store("signals_layout.button_control[0].name", "Send");
    project.store("signals_layout.button_control[0].source.name", "Pulse:Gear");
    wxCommandEvent rebuild(SIGNAL_LAYOUTER_CLOSED);
    dashboard->GetEventHandler()->ProcessEvent(rebuild);
    auto* button = controls<ButtonControl>().at(0);
    const size_t idle = suitetest::scheduledTasks();
    signal("Pulse:Gear")->updateValue(-5);
    // Two clicks with no wait between them must still give two frames; the second may not be
    // swallowed while the first shot is pending.
    suitetest::click(dashboard, button->GetId());
    suitetest::click(dashboard, button->GetId());
    ASSERT_TRUE(heard(0x101, 2));
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle)); // both shots done, their frames in
    ASSERT_TRUE(suitetest::framesArrived(*channel, *node));
    ASSERT_EQ(sink.frames(0x101).size(), 2u);
    // The button has no value of its own and sends what the signal holds: -5 as a signed byte is
    // 256 - 5 = 251, or 0xfb.
    EXPECT_EQ(sink.frames(0x101)[1].msg[4], 0xfb);
    // The first click of the real pointer on such a toggle sends its on value.
    project.remove("signals_layout.button_control", true);
    project.store("signals_layout.toggle_control[0].name", "Gear");
    project.store("signals_layout.toggle_control[0].source.name", "Pulse:Gear");
    project.store("signals_layout.toggle_control[0].on", 20);
    project.store("signals_layout.toggle_control[0].off", 10);
    // Equal to the off value, so the toggle starts released and its first click means on. Had it
    // started pressed, that click would have released it instead.
    signal("Pulse:Gear")->updateValue(10.0);
    {
        wxCommandEvent rebuild(SIGNAL_LAYOUTER_CLOSED);
        dashboard->GetEventHandler()->ProcessEvent(rebuild);
    }
    auto* gear = controls<ToggleControl>().at(0);
    EXPECT_FALSE(gear->GetValue());
    // The window has to be on screen and settled, since pointerClick works with the real pointer
    // and not with a made-up event.
    dashboard->Show();
    suitetest::settle();
    // The button's frames use the same id, so the wait below counts on from here.
    const size_t sent = sink.frames(0x101).size();
    suitetest::pointerClick(gear);
    ASSERT_TRUE(heard(0x101, sent + 1));
    EXPECT_TRUE(gear->GetValue());
    EXPECT_EQ(sink.frames(0x101).back().msg[4], 20);
    suitetest::screenshot(dashboard, "dashboard_toggle_first_click");
    project.remove("signals_layout.toggle_control", true);
}

// Two ways a binding fails: a signal that belongs to no list leaves the control hidden and out of
// the sizer, and a signal name that is not found gives a warning and no control.
TEST_F(BusTest, ControlsThatCannotBeBoundAreHiddenOrReported)
{
    open();
    // Made on its own and put into no list, so the button's search for the list of its signal
    // finds nothing.
    auto lonely =
        Signal::Create("Lonely", "", 0, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    wxBoxSizer sizer(wxHORIZONTAL);
    // Built directly with an empty local sizer, so the item count shows whether the button added
    // itself.
    auto* button = new ButtonControl(dashboard->getRootPanel(), sizer, "b", "Lonely", lonely, manager);
    EXPECT_FALSE(button->IsShown());
    EXPECT_EQ(sizer.GetItemCount(), 0u);
    EXPECT_TRUE(capture.has("{ButtonControl-b} Unable to get list by signal.\n"));
    button->Destroy();
    project.store("signals_layout.toggle_control[0].name", "t");
    project.store("signals_layout.toggle_control[0].source.name", "Engine:Nope");
    // Filled by the dialog handler while the box is open, because its child windows can be read
    // only then; compared after it has closed.
    std::vector<std::string> shown;
    {
        wxTEST_DIALOG(
            {
                wxCommandEvent rebuild(SIGNAL_LAYOUTER_CLOSED);
                dashboard->GetEventHandler()->ProcessEvent(rebuild);
            },
            suitetest::Modal<WarningDialog>([&](WarningDialog* d) {
                for (wxWindow* w : suitetest::descendants(d))
                    if (auto* text = dynamic_cast<wxStaticText*>(w))
                        shown.push_back(text->GetLabel().utf8_string());
                return 0;
            }));
    }
    // Comparing whole vectors also demands that the box has just this one static text.
    EXPECT_EQ(shown,
              std::vector<std::string>{"Warning: Couldn't create ToggleControl-t, no such signal 'Engine:Nope'."});
    EXPECT_TRUE(capture.has("{ControlFactory} Couldn't create ToggleControl-t, no such signal 'Engine:Nope'\n"));
    EXPECT_TRUE(dashboard->m_Controls.empty());
}

// The opposite direction: the node sends one frame, and both a value display and a state lamp have
// to follow it.
TEST_F(BusTest, FramesOfANodeChangeDisplaysWithinOnePass)
{
    project.store("signals_layout.display[0].source.name", "Engine:Speed");
    project.store("signals_layout.state_indicator[0].source.name", "Engine:Temp");
    project.store("signals_layout.state_indicator[0].show_value", true);
    project.store("signals_layout.state_indicator[0].states.state[0].color", "green");
    project.store("signals_layout.state_indicator[0].states.state[0].value", -3);
    open();
    redraw();
    KVX_CAN_MSG f{};
    f.id = 0x100;
    f.length = 8;
    // Speed is read low byte first: 0x34 and 0x12 give 0x1234, which is 4660.
    f.msg[0] = 0x34;
    f.msg[1] = 0x12;
    // As a signed byte 0xfd is -3, the value given to the green state in the layout.
    f.msg[2] = 0xfd;
    ASSERT_EQ(node->queueMsg(f, false, false, 0), 0);
    // The test relies on the value display standing before the state indicator in m_Displays.
    auto* value = dynamic_cast<ValueDisplay*>(dashboard->m_Displays.at(0));
    auto* lamp = dynamic_cast<StateDisplay*>(dashboard->m_Displays.at(1));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return value->valueText() == "4660 km/h"; })) << value->valueText();

    // Both values travel in the same frame, so once the speed is shown the lamp is only given the
    // chance to paint and is not polled for its value.
    lamp->Update();
    suitetest::settle();
    EXPECT_EQ(lamp->GetValue(), -3);
    wxImage image = lamp->surface().ConvertToImage();
    EXPECT_EQ(wxColour(image.GetRed(10, 3), image.GetGreen(10, 3), image.GetBlue(10, 3)), wxColour("green"));
}

// Two frames from the node have to reach four kinds of display. Each is polled separately, since
// the frames arrive on their own time.
TEST_F(BusTest, FramesOfANodeMoveMetersAPictureAndAChartSeries)
{
    w32::testing::TempDir dir("dashbus");
    // The picture has to be on disk before open(), as the layout names it by path.
    ASSERT_TRUE(writePicture(dir.file("three.png"), wxColour(0, 255, 0)));
    project.store("signals_layout.level_meter[0].source.name", "Engine:Speed");
    project.store("signals_layout.level_meter[0].upper_limit", 100);
    project.store("signals_layout.angular_meter[0].source.name", "Engine:Temp");
    project.store("signals_layout.angular_meter[0].radius", 50);
    project.store("signals_layout.angular_meter[0].angle_start", 180);
    project.store("signals_layout.angular_meter[0].lower_limit", -10);
    project.store("signals_layout.angular_meter[0].upper_limit", 10);
    project.store("signals_layout.bitmap_state_indicator[0].source.name", "Pulse:Gear");
    project.store("signals_layout.bitmap_state_indicator[0].width", 20);
    project.store("signals_layout.bitmap_state_indicator[0].height", 20);
    project.store("signals_layout.bitmap_state_indicator[0].states.state[0].value", 3);
    project.store("signals_layout.bitmap_state_indicator[0].states.state[0].file", dir.file("three.png"));
    const std::string chart = "signals_layout.chart_display[0]";
    project.store(chart + ".width", 400);
    project.store(chart + ".height", 200);
    // 100 ms times 10 steps gives the chart a window of one second.
    project.store(chart + ".time_step", 100);
    project.store(chart + ".step_cnt", 10);
    project.store(chart + ".scale[0].end", 100);
    project.store(chart + ".scale[0].step", 20);
    project.store(chart + ".scale[0].source[0].name", "Engine:Speed");
    open();
    redraw();
    auto* level = displaysOf<LevelMeterDisplay>(dashboard).at(0);
    auto* gauge = displaysOf<AngularMeterDisplay>(dashboard).at(0);
    auto* picture = displaysOf<BitmapDisplay>(dashboard).at(0);
    auto series = displaysOf<ChartDisplay>(dashboard).at(0)->getScaleAt(0)->getSignalAt(0);
    KVX_CAN_MSG engine{};
    engine.id = 0x100;
    engine.length = 8;
    engine.msg[0] = 50; // Speed 50 km/h
    engine.msg[2] = 0xfb; // Temp -5 C
    ASSERT_EQ(node->queueMsg(engine, false, false, 0), 0);
    KVX_CAN_MSG pulse{};
    pulse.id = 0x101;
    pulse.length = 8;
    pulse.msg[4] = 3; // Gear 3
    // Gear lies in another message than Speed and Temp, hence the second frame.
    ASSERT_EQ(node->queueMsg(pulse, false, false, 0), 0);
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        // Painting inside the condition makes the meter take up the signal's present value on
        // every pass, without depending on a paint event.
        level->paintSurface();
        return level->currentValue() == 50;
    }));
    EXPECT_EQ(level->level(), 79);
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        gauge->paintSurface();
        // The needle is compared with the meter's own angle for -5, so this checks that the value
        // arrived and not how values are mapped to angles.
        return gauge->needleAngle() == gauge->valueAngle(-5);
    }));
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        wxBitmap surface(20, 20);
        {
            // The inner block ends the device context before the bitmap is converted, because a
            // bitmap should not be read while it is still selected into one.
            wxMemoryDC dc(surface);
            picture->paint(dc);
        }
        return pixelAt(surface.ConvertToImage(), 10, 10) == wxColour(0, 255, 0);
    }));
    // The sample reached the series. Arriving more than the chart's window
    // after the gaps it opened with (a busy machine), it is dropped by the
    // next paint as well and stays as the last removed sample.
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        // Either place will do, the end of the series or the sample last removed. Gaps are passed
        // over by their invalid flag, so only a real reading of 50 counts.
        for (const VALUE& v : {series->getLastValue(), series->getLastErasedValue()})
            if (!v.invalid && v.sampleValue == 50.0)
                return true;
        return false;
    }));
}

} // namespace
} // namespace dashtest
