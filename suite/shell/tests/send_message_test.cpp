// The send-message window and its pages on the simulated bus: a page sends
// to a second node exactly the frames set (counted, endless until Stop, back
// to back), a trace with the chosen directions and a message script; the
// input checks and their messages; pages stored and restored (hostile ones
// too); the window's pages, numbers, names and project keys; the event task
// and the end-of-send notice (late and stale notices); screenshots.
#include "suite/kit/testing/suite_testing.h"

#include "suite/shell/src/EventTask.h"
#include "suite/shell/src/MessagePanel.h"
#include "suite/shell/src/SendMessage_frame.h"
#include "suite/kit/SuiteGlobals.h"

#include "channel/Channel.h"
#include "tasks/TimedTaskManager.h"
#include "trace/TraceListener.h"
#include "time/Time.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using suitetest::Message;
using tarnix::serializer::Serializer;

namespace {

// The frames a node received.
class Sink : public tarnix::listeners::ChannelListener {
public:
    // A frame by value: it stays valid after the message it was read from is gone.
    struct Frame {
        uint32_t id;
        uint8_t type;
        uint8_t length;
        uint8_t data[8];
    };
    void messageReceived(const KVX_MSG* msg) override
    {
        // The four frame types the page can send: 1 standard, 8 standard remote, 16 extended, 17
        // extended remote. Other messages are left out of the count.
        if (msg->type != 1 && msg->type != 8 && msg->type != 16 && msg->type != 17)
            return;
        KVX_CAN_MSG f;
        // Copying the payload into a local struct avoids reading it through a cast pointer, with
        // its alignment and aliasing rules.
        std::memcpy(&f, msg->payload, sizeof f);
        Frame frame{f.id, msg->type, f.length, {}};
        // All eight bytes are copied whatever the length, so a test should compare just the first
        // f.length of them.
        std::memcpy(frame.data, f.msg, 8);
        std::lock_guard<std::mutex> lock(m_lock);
        if (f.id != suitetest::kMarkId) // the fixture's, see settledCount
            m_frames.push_back(frame);
    }
    // Returns a copy made under the lock, so a caller can index it while more frames arrive. An
    // index taken from one call stays valid in later ones, since frames are only appended.
    std::vector<Frame> frames()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_frames;
    }
    // Goes through frames() and so takes the lock itself; the mutex is not recursive, so it must
    // not be called with m_lock held.
    size_t count() { return frames().size(); }

private:
    std::mutex m_lock;
    std::vector<Frame> m_frames;
};

// The controls of a page, found by their ids (Count and Interval by order).
struct Controls {
    explicit Controls(MessagePanel* p) : page(p)
    {
        // The first spin control that is not the length becomes count, the next one interval. This
        // rests on the order in which descendants() lists them; a third one would overwrite
        // interval.
        for (wxWindow* w : suitetest::descendants(p))
            if (auto* spin = dynamic_cast<wxSpinCtrl*>(w); spin && spin->GetId() != ID_MSG_LENGTH)
                (count ? interval : count) = spin;
    }
    MessagePanel* page;
    wxSpinCtrl* count = nullptr;
    wxSpinCtrl* interval = nullptr;
    wxTextCtrl* textCtl(int id) const { return suitetest::find<wxTextCtrl>(page, id); }
    wxWindow* window(int id) const { return page->FindWindow(id); }
    std::string value(int id) const { return textCtl(id)->GetValue().utf8_string(); }
    wxSpinCtrl* length() const { return suitetest::find<wxSpinCtrl>(page, ID_MSG_LENGTH); }
    // SetValue on a check box sends no event, so the command is sent by hand afterwards; without
    // it the page would not react to the new state.
    void check(int id, bool on) const
    {
        suitetest::find<wxCheckBox>(page, id)->SetValue(on);
        suitetest::command(page, id, wxEVT_CHECKBOX);
    }
    void chooseFileSource() const
    {
        // As with the check boxes, setting the radio button sends no event and the command has to
        // follow.
        suitetest::find<wxRadioButton>(page, ID_MSG_SEND_FILE)->SetValue(true);
        suitetest::command(page, ID_MSG_SEND_FILE, wxEVT_RADIOBUTTON);
    }
    // Typing: the text changes and its change notice runs.
    void type(int id, const std::string& text) const
    {
        // SetValue sends a text event, which ChangeValue would not; the page's hex check and the
        // tab title depend on it.
        textCtl(id)->SetValue(wxString::FromUTF8(text));
        suitetest::pump();
    }
    // SetValue on a spin control sends no event either, so one is built here. It keeps its default
    // position 0: the new length is to be found in the control, not in the event.
    void setLength(int n) const
    {
        length()->SetValue(n);
        wxSpinEvent e(wxEVT_SPINCTRL, ID_MSG_LENGTH);
        e.SetEventObject(length());
        length()->ProcessWindowEvent(e);
        suitetest::pump();
    }
    std::vector<bool> dataEnabled() const
    {
        std::vector<bool> out;
        // Relies on the ids of the eight data fields being consecutive from ID_MSG_DATA0.
        for (int i = 0; i < 8; ++i)
            out.push_back(window(ID_MSG_DATA0 + i)->IsEnabled());
        return out;
    }
};

// Answers the direction dialog with the given entries: 0 is the received messages, 1 the sent
// ones. It also checks that nothing is selected beforehand. The list is captured by value because
// the dialog runs after this function has returned.
suitetest::Modal<wxMultiChoiceDialog> directions(std::vector<int> chosen)
{
    return suitetest::Modal<wxMultiChoiceDialog>([chosen](wxMultiChoiceDialog* d) {
        EXPECT_EQ(d->GetTitle(), wxT("Select directions"));
        EXPECT_EQ(d->GetSelections().size(), 0u);
        wxArrayInt selections;
        for (int c : chosen)
            selections.Add(c);
        d->SetSelections(selections);
        // The dialog is answered without a click on OK, so the step that takes the selection over
        // from the list is run by hand.
        d->TransferDataFromWindow();
        return wxID_OK;
    });
}

// The window sends through sender on CHAN00, and sink records what node hears on CHAN01. A test
// calls open() itself, so that it can prepare files or stored pages first.
class SendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pages stored by an earlier test would otherwise be restored into the new window.
        globalSerializer.remove("sendmsg", true);
        dir = fs::path(suitetest::locations().root()) / "send";
        fs::create_directories(dir);
        ASSERT_EQ(sender->open("CHAN00", 500, true), 0);
        ASSERT_EQ(node->open("CHAN01", 500, true), 0);
        sender->start();
        node->start();
        node->registerListener(&sink);
        // Read after both channels have started, so that tasks already scheduled by then are not
        // taken for sends in settledCount().
        tasks = suitetest::scheduledTasks();
    }
    // The window goes first, while the channels still run, and the pump handles what its end has
    // queued. The sink is taken off the node before the members are destroyed, as the node holds a
    // plain pointer to it.
    void TearDown() override
    {
        if (window)
            suitetest::destroyNow(window);
        suitetest::pump();
        node->unregisterListener(&sink);
        sender->stop();
        node->stop();
        globalSerializer.remove("sendmsg", true);
    }
    // Overwrites the window pointer, so a test that opens a second window must destroy the first
    // one before.
    SendMessage_frame* open()
    {
        window = new SendMessage_frame(nullptr, sender);
        window->Show();
        suitetest::pump();
        return window;
    }
    // Looks the page up anew at each call; a pointer kept from earlier is stale once pages were
    // deleted or restored.
    MessagePanel* page(size_t i = 0) { return window->pages().at(i); }
    // Reads the tab labels from the notebook rather than the name fields, so that a page renamed
    // without its tab shows up.
    std::vector<std::string> titles()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < window->notebook()->GetPageCount(); ++i)
            out.push_back(window->notebook()->GetPageText(i).utf8_string());
        return out;
    }
    // Events must be pumped while waiting: the end of a send reaches the page as a queued notice,
    // and isSending() stays true until that is handled. Idle does not mean that the frames have
    // arrived; settledCount() is for that.
    bool waitIdle(MessagePanel* p, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return suitetest::pumpUntil([&] { return !p->isSending(); }, limit);
    }
    // The frames sent have all arrived: the sends ended or stopped have left
    // the task list (a stopped one leaves at its next visit, after what it was
    // sending), and a mark the sender sends then comes after their frames on
    // the bus.
    size_t settledCount()
    {
        // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(suitetest::scheduledTasksAtMost(tasks)) << "a send stayed in the task list";
        EXPECT_TRUE(suitetest::framesArrived(*sender, *node)) << "the mark did not arrive";
        // The mark is not in this number, because Sink drops its identifier.
        return sink.count();
    }
    std::string path(const std::string& name) { return (dir / name).string(); }
    // Records three frames that node sends and sender hears, so the trace holds received messages
    // and no sent ones. TracePageSendsTheChosenDirections relies on that for its expected counts.
    std::string recordTrace()
    {
        const std::string file = path("bus.trace");
        Sink heard;
        {
            tarnix::listeners::TraceListener trace(sender, false);
            EXPECT_TRUE(trace.initialize(file, true, tarnix::time::Time()));
            sender->registerListener(&heard);
            for (uint32_t id : {0x301u, 0x302u, 0x303u}) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                KVX_CAN_MSG f{};
                f.id = id;
                f.length = 1;
                EXPECT_EQ(node->queueMsg(f, false, false, 0), 0);
            }
            // Waits until sender has heard all three, as queueMsg returning 0 does not say that
            // they have arrived.
            EXPECT_TRUE(suitetest::pumpUntil([&] { return heard.count() == 3; }));
            sender->unregisterListener(&heard);
        }
        return file;
    }

    // Declared before the channels, so the bus is built first and destroyed last.
    suitetest::BusFixture sim;
    boost::shared_ptr<tarnix::channel::Channel> sender = boost::make_shared<tarnix::channel::Channel>();
    boost::shared_ptr<tarnix::channel::Channel> node = boost::make_shared<tarnix::channel::Channel>();
    Sink sink;
    size_t tasks = 0; // in the task list before the test's sends
    SendMessage_frame* window = nullptr;
    fs::path dir;
};

TEST_F(SendTest, NewWindowHasOneNewPage)
{
    open();
    ASSERT_EQ(window->pages().size(), 1u);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Message0"}));
    EXPECT_EQ(window->GetTitle(), wxT("Send message"));
    Controls c(page());
    // Texts are compared as shown: the identifier has four hex digits, and the remove button reads
    // "Close" because there is a single page.
    suitetest::expectControls(page(), {
                                          {ID_MSG_NAME, "wxTextCtrl", "Message0"},
                                          {ID_MSG_IDENTIFIER, "wxTextCtrl", "07FF"},
                                          {ID_MSG_LENGTH, "wxSpinCtrl", "8"},
                                          {ID_MSG_REMOVE, "wxButton", "Close"},
                                          {ID_MSG_START, "wxButton", "Start"},
                                          {ID_MSG_STOP, "wxButton", "Stop"},
                                      });
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(c.value(ID_MSG_DATA0 + i), "FF");
    EXPECT_EQ(c.dataEnabled(), std::vector<bool>(8, true));
    EXPECT_TRUE(page()->isMessage());
    EXPECT_EQ(page()->get_message_type(), 1);
    EXPECT_EQ(c.count->GetValue(), 1);
    EXPECT_EQ(c.interval->GetValue(), 1);
    EXPECT_FALSE(suitetest::find<wxCheckBox>(page(), ID_MSG_INFINITE)->GetValue());
    EXPECT_FALSE(c.window(ID_MSG_STOP)->IsEnabled());
    EXPECT_FALSE(c.window(ID_MSG_LOAD_FILE)->IsEnabled());
    EXPECT_TRUE(c.window(ID_MSG_START)->IsEnabled());
    // IsEnabled also asks the parents, IsThisEnabled the button's own state.
    EXPECT_TRUE(suitetest::find<wxButton>(page(), ID_MSG_START)->IsThisEnabled());
    EXPECT_EQ(page()->GetClassInfo()->GetClassName(), wxString(wxT("MessagePanel")));
    suitetest::screenshot(window, "send_message_window");
}

// The steps build on each other: the length stays 3 while the remote and extended boxes change,
// and the file source is chosen last.
TEST_F(SendTest, EnableRulesFollowLengthRemoteAndSource)
{
    open();
    Controls c(page());
    c.setLength(0);
    EXPECT_EQ(c.dataEnabled(), std::vector<bool>(8, false));
    c.setLength(3);
    EXPECT_EQ(c.dataEnabled(), (std::vector<bool>{true, true, true, false, false, false, false, false}));
    // A remote frame carries no data, so the fields are disabled although the length is still 3.
    c.check(ID_MSG_RTR, true);
    EXPECT_EQ(c.dataEnabled(), std::vector<bool>(8, false));
    EXPECT_EQ(page()->get_message_type(), 8);
    // Remote and extended together give 17; taking remote away again leaves 16.
    c.check(ID_CHECK_EXTENDED, true);
    EXPECT_EQ(page()->get_message_type(), 17);
    c.check(ID_MSG_RTR, false);
    EXPECT_EQ(page()->get_message_type(), 16);
    c.chooseFileSource();
    EXPECT_TRUE(c.window(ID_MSG_LOAD_FILE)->IsEnabled());
    // A file brings its own frames, so the fields that describe one frame are disabled.
    for (int id : {ID_MSG_IDENTIFIER, ID_MSG_LENGTH, ID_CHECK_EXTENDED, ID_MSG_RTR})
        EXPECT_FALSE(c.window(id)->IsEnabled()) << id;
    EXPECT_EQ(c.dataEnabled(), std::vector<bool>(8, false));
    // Infinite and Count work for a file page in the same way.
    c.check(ID_MSG_INFINITE, true);
    EXPECT_FALSE(c.count->IsEnabled());
    c.check(ID_MSG_INFINITE, false);
    EXPECT_TRUE(c.count->IsEnabled());
}

TEST_F(SendTest, BadHexIsReportedAndReset)
{
    open();
    Controls c(page());
    // The message box opens while the text event runs inside type(), so the whole call is wrapped
    // in the expected dialog.
    wxTEST_DIALOG(c.type(ID_MSG_IDENTIFIER, "7G"), Message(wxID_OK, "Error '7G' is not a valid hex value.", "Error"));
    EXPECT_EQ(c.value(ID_MSG_IDENTIFIER), "07FF");
    c.check(ID_CHECK_EXTENDED, true);
    // A trailing space is refused as well. The reset value now follows the extended box: 1FFFFFFF,
    // where it was 07FF before.
    wxTEST_DIALOG(c.type(ID_MSG_IDENTIFIER, "1 "), Message(wxID_OK, "Error '1 ' is not a valid hex value.", "Error"));
    EXPECT_EQ(c.value(ID_MSG_IDENTIFIER), "1FFFFFFF");
    wxTEST_DIALOG(c.type(ID_MSG_DATA3, "x"), Message(wxID_OK, "Error 'x' is not a valid hex value.", "Error"));
    EXPECT_EQ(c.value(ID_MSG_DATA3), "FF");
    // A valid text stays as typed: one lower-case digit is neither padded nor changed to upper
    // case.
    c.type(ID_MSG_DATA3, "a");
    EXPECT_EQ(c.value(ID_MSG_DATA3), "a");
}

// Identifiers at Start: refused with the identifier named without leading
// zeros, or sent (the empty text as 0).
TEST_F(SendTest, IdentifierRangeAtStart)
{
    open();
    Controls c(page());
    c.setLength(2);
    // A standard identifier has 11 bits and ends at 0x7FF, so 0x800 is the first one refused.
    for (const char* text : {"800", "0800"}) {
        c.type(ID_MSG_IDENTIFIER, text);
        wxTEST_DIALOG(suitetest::click(page(), ID_MSG_START),
                      Message(wxID_OK, "Error '800' is not a valid standard CAN identifier.", "Error"));
        EXPECT_FALSE(page()->isSending());
        EXPECT_TRUE(c.window(ID_MSG_START)->IsEnabled());
    }
    c.check(ID_CHECK_EXTENDED, true);
    // An extended identifier has 29 bits and ends at 0x1FFFFFFF; this is the first value above it.
    c.type(ID_MSG_IDENTIFIER, "20000000");
    wxTEST_DIALOG(suitetest::click(page(), ID_MSG_START),
                  Message(wxID_OK, "Error '20000000' is not a valid extended CAN identifier.", "Error"));

    struct Case {
        const char* text;
        bool extended;
        uint32_t id;
        uint8_t type;
    };
    // 800, refused above as a standard identifier, is sent as an extended one; the last case is
    // the highest identifier there is.
    const Case cases[] = {{"800", true, 0x800, 16}, {"", false, 0, 1}, {"1FFFFFFF", true, 0x1FFFFFFF, 16}};
    size_t expected = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        c.check(ID_CHECK_EXTENDED, k.extended);
        c.type(ID_MSG_IDENTIFIER, k.text);
        // An empty data field is sent as 0, and a single digit as its value: 5 gives 0x05.
        c.type(ID_MSG_DATA0, "");
        c.type(ID_MSG_DATA1, "5");
        suitetest::click(page(), ID_MSG_START);
        ASSERT_TRUE(waitIdle(page()));
        ++expected;
        // The page can be idle before node has heard the frame, so its arrival is waited for
        // separately.
        ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() == expected; }));
        // Copied out, because frames() returns a temporary that is gone after this statement.
        const Sink::Frame f = sink.frames().back();
        EXPECT_EQ(f.id, k.id);
        EXPECT_EQ(f.type, k.type);
        EXPECT_EQ(f.length, 2);
        EXPECT_EQ(f.data[0], 0);
        EXPECT_EQ(f.data[1], 5);
    }
}

TEST_F(SendTest, CountedSendGivesExactlyTheFramesSet)
{
    open();
    Controls c(page());
    // Interval 1 is a timed send of 7 frames, interval 0 a back-to-back one of 200.
    for (int interval : {1, 0}) {
        SCOPED_TRACE(interval);
        const size_t before = sink.count();
        c.count->SetValue(interval ? 7 : 200);
        c.interval->SetValue(interval);
        suitetest::click(page(), ID_MSG_START);
        ASSERT_TRUE(waitIdle(page()));
        EXPECT_TRUE(c.window(ID_MSG_START)->IsEnabled());
        EXPECT_FALSE(c.window(ID_MSG_STOP)->IsEnabled());
        // settledCount() waits out late frames, so one frame too many is caught just like a
        // missing one.
        EXPECT_EQ(settledCount() - before, interval ? 7u : 200u);
    }
}

// Count 0 and "Infinite" both run until Stop.
TEST_F(SendTest, EndlessSendRunsUntilStop)
{
    open();
    Controls c(page());
    for (bool infinite : {false, true}) {
        SCOPED_TRACE(infinite);
        // In the second round Count is 3 but Infinite is ticked; more than 20 frames show that the
        // box overrides the count.
        c.count->SetValue(infinite ? 3 : 0);
        c.check(ID_MSG_INFINITE, infinite);
        const size_t before = sink.count();
        suitetest::click(page(), ID_MSG_START);
        ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() > before + 20; }));
        EXPECT_TRUE(page()->isSending());
        EXPECT_FALSE(c.window(ID_MSG_START)->IsEnabled());
        EXPECT_TRUE(c.window(ID_MSG_STOP)->IsEnabled());
        suitetest::click(page(), ID_MSG_STOP);
        // The page is idle as soon as Stop is handled, although the task may still be in the list;
        // settledCount() below waits for it to leave.
        EXPECT_FALSE(page()->isSending());
        EXPECT_TRUE(c.window(ID_MSG_START)->IsEnabled());
        const size_t stopped = settledCount();
        // After the last frame has settled, 200 ms without another show that the send has really
        // ended.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(sink.count(), stopped);
    }
}

TEST_F(SendTest, TracePageSendsTheChosenDirections)
{
    const std::string file = recordTrace();
    open();
    Controls c(page());
    c.chooseFileSource();
    struct Case {
        std::vector<int> chosen;
        size_t frames;
    };
    // The sender received the three frames: "Received messages" replays them.
    for (const Case& k : {Case{{}, 0}, Case{{1}, 0}, Case{{0}, 3}, Case{{0, 1}, 3}}) {
        SCOPED_TRACE(k.chosen.size());
        // Shows that the button opens a file dialog; the file itself is then given to chooseFile()
        // directly.
        wxTEST_DIALOG(suitetest::click(page(), ID_MSG_LOAD_FILE),
                      suitetest::Modal<wxFileDialog>([&](wxFileDialog*) { return wxID_CANCEL; }));
        wxTEST_DIALOG(page()->chooseFile(wxString::FromUTF8(file)), directions(k.chosen));
        // Kind 1 is a trace, 0 a message script.
        EXPECT_EQ(page()->fileKind(), 1);
        const size_t before = sink.count();
        suitetest::click(page(), ID_MSG_START);
        // A replay without a matching frame must end by itself too, or this wait runs into its
        // limit.
        ASSERT_TRUE(waitIdle(page()));
        EXPECT_EQ(settledCount() - before, k.frames);
    }
}

TEST_F(SendTest, ScriptPageAndFileErrors)
{
    const std::string script = path("s.mf");
    // Each line gives the identifier, the length and the data bytes: here 0x201 and 0x202 with one
    // byte each.
    suitetest::writeFile(script, "D 0x201 1 0x01\nD 0x202 1 0x02\n");
    open();
    Controls c(page());
    c.chooseFileSource();
    wxTEST_DIALOG(suitetest::click(page(), ID_MSG_START), Message(wxID_OK, "No script file selected!", "Error"));

    // Neither file is written. The ending decides, and capital TRC is not accepted; gone.mf below
    // is taken although it is missing too.
    for (const char* name : {"x.TRC", "x.txt"}) {
        wxTEST_DIALOG(page()->chooseFile(wxString::FromUTF8(path(name))),
                      Message::plain(wxID_OK, "Prefix of given file isn't known. Sending this file won't work!",
                                     "Unknown source type"));
        EXPECT_EQ(page()->fileName(), "");
    }

    // A script that went missing: the load error, idle; a second Start
    // loads again.
    page()->chooseFile(wxString::FromUTF8(path("gone.mf")));
    for (int i = 0; i < 2; ++i) {
        wxTEST_DIALOG(suitetest::click(page(), ID_MSG_START),
                      Message(wxID_OK, "Loading of script file returned error: -7!", "Error"));
        // A failed load has to give the buttons back, otherwise the second round could not click
        // Start.
        EXPECT_TRUE(c.window(ID_MSG_START)->IsEnabled());
        EXPECT_FALSE(c.window(ID_MSG_STOP)->IsEnabled());
    }

    // A script with lines that cannot be read: the page says so and sends
    // the others, none of them as another frame.
    const std::string damaged = path("damaged.mf");
    suitetest::writeFile(damaged, "D 7FF 2 AA BB\nD 0x201 1 0x01\nD 0x800 0\n");
    page()->chooseFile(wxString::FromUTF8(damaged));
    c.count->SetValue(1);
    c.interval->SetValue(0);
    const size_t before = settledCount();
    wxTEST_DIALOG(suitetest::click(page(), ID_MSG_START),
                  Message(wxID_OK, "2 damaged lines of the file are not replayed, the first is line 1.", "Warning"));
    ASSERT_TRUE(waitIdle(page()));
    ASSERT_EQ(settledCount() - before, 1u);
    EXPECT_EQ(sink.frames().back().id, 0x201u);
    // The index at which the frames of the next send begin in the sink.
    const size_t base = settledCount();

    page()->chooseFile(wxString::FromUTF8(script));
    EXPECT_EQ(page()->fileKind(), 0);
    // Count repeats the whole script: two rounds of two lines give 4 frames, in the order 201,
    // 202, 201, 202.
    c.count->SetValue(2);
    c.interval->SetValue(0);
    suitetest::click(page(), ID_MSG_START);
    ASSERT_TRUE(waitIdle(page()));
    // ASSERT, because the lines below index up to base + 3.
    ASSERT_EQ(settledCount() - base, 4u);
    EXPECT_EQ(sink.frames()[base].id, 0x201u);
    EXPECT_EQ(sink.frames()[base + 3].id, 0x202u);
}

// Both kinds of page round-trip through the project tree; stored pages
// without keys or with hostile values come back as the defaults say.
TEST_F(SendTest, PagesRoundTripAndHostilePagesAreTamed)
{
    open();
    Controls c(page());
    // With length 2 just the first two data bytes are stored, which the count of the data keys
    // checks below.
    c.setLength(2);
    c.type(ID_MSG_IDENTIFIER, "123");
    c.type(ID_MSG_DATA0, "5");
    c.type(ID_MSG_DATA1, "a0");
    c.type(ID_MSG_NAME, "ping");
    c.count->SetValue(9);
    c.interval->SetValue(0);
    Serializer s("ostrevi2");
    page()->serialize("sendmsg.message[0]", s);
    EXPECT_EQ(s.count("sendmsg.message[0].data"), 2u);
    std::string text;
    s.restore("sendmsg.message[0].type", &text, "");
    EXPECT_EQ(text, "message");
    // A page with a frame of its own stores no script key.
    EXPECT_EQ(s.count("sendmsg.message[0].script"), 0u);

    // A second page to restore into. It is a child of the notebook but not one of its tabs, so it
    // is deleted by hand at the end. Number 7 would give it the name Message7, so "ping" must come
    // from the stored page.
    auto* fresh = new MessagePanel(window->notebook());
    fresh->Initialize(sender, window->GetEventHandler(), window, 7);
    fresh->deserialize("sendmsg.message[0]", s);
    Controls f(fresh);
    // The identifier is stored as a number and formatted anew: 123 comes back as 0123. The data
    // byte a0 comes back in upper case, while 5 is not padded.
    EXPECT_EQ(f.value(ID_MSG_IDENTIFIER), "0123");
    EXPECT_EQ(f.value(ID_MSG_NAME), "ping");
    EXPECT_EQ(f.length()->GetValue(), 2);
    EXPECT_EQ(f.value(ID_MSG_DATA0), "5");
    EXPECT_EQ(f.value(ID_MSG_DATA1), "A0");
    // Bytes beyond the stored length get the default FF.
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(f.value(ID_MSG_DATA0 + i), "FF");
    EXPECT_EQ(f.dataEnabled(), (std::vector<bool>{true, true, false, false, false, false, false, false}));
    EXPECT_EQ(f.count->GetValue(), 9);
    EXPECT_EQ(f.interval->GetValue(), 0);

    // A trace page, its directions and no frame keys.
    const std::string trace = path("t.trace");
    // The file may be empty: choosing it keeps its name and the directions, and nothing is sent
    // from it here.
    suitetest::writeFile(trace, "");
    c.chooseFileSource();
    wxTEST_DIALOG(page()->chooseFile(wxString::FromUTF8(trace)), directions({1}));
    c.check(ID_MSG_INFINITE, true);
    Serializer t("ostrevi2");
    page()->serialize("sendmsg.message[0]", t);
    EXPECT_EQ(t.count("sendmsg.message[0].id"), 0u);
    EXPECT_EQ(t.count("sendmsg.message[0].data"), 0u);
    // Restored over the user-defined page from above, so the source, the enabled fields and the
    // directions all have to change.
    fresh->deserialize("sendmsg.message[0]", t);
    EXPECT_EQ(fresh->fileName(), trace);
    EXPECT_EQ(fresh->fileKind(), 1);
    EXPECT_FALSE(fresh->replayReceived());
    EXPECT_TRUE(fresh->replaySent());
    EXPECT_FALSE(fresh->isMessage());
    EXPECT_TRUE(f.window(ID_MSG_LOAD_FILE)->IsEnabled());
    EXPECT_FALSE(f.window(ID_MSG_IDENTIFIER)->IsEnabled());
    // Count is disabled because Infinite was stored as ticked.
    EXPECT_FALSE(f.count->IsEnabled());
    EXPECT_EQ(f.dataEnabled(), std::vector<bool>(8, false));

    // A file page saved without a file: an empty script, then Start says so.
    Serializer e("ostrevi2");
    e.store("sendmsg.message[0].type", "script");
    e.store("sendmsg.message[0].script", "");
    // The trace name from the previous restore must be cleared, not kept.
    fresh->deserialize("sendmsg.message[0]", e);
    EXPECT_EQ(fresh->fileName(), "");
    wxTEST_DIALOG(suitetest::click(fresh, ID_MSG_START), Message(wxID_OK, "No script file selected!", "Error"));

    // Hostile values: out of range numbers are brought into range, an
    // unknown type reads as a user-defined page.
    Serializer h("ostrevi2");
    const std::string k = "sendmsg.message[0]";
    h.store(k + ".type", "bogus");
    h.store(k + ".id", -5);
    h.store(k + ".length", 99);
    h.store(k + ".count", -3);
    h.store(k + ".interval", 2000000000);
    h.store(k + ".data[0]", 999);
    // These bytes are not valid UTF-8. The resulting name is not checked, just that the restore
    // gets through it.
    h.store(k + ".name", "\xff\xfe");
    auto* hostile = new MessagePanel(window->notebook());
    hostile->Initialize(sender, window->GetEventHandler(), window, 3);
    hostile->deserialize(k, h);
    Controls hc(hostile);
    EXPECT_TRUE(hostile->isMessage());
    // 99 becomes the highest length 8, -3 becomes 0, which means endless, and the interval is cut
    // to 10,000,000.
    EXPECT_EQ(hc.length()->GetValue(), 8);
    EXPECT_EQ(hc.count->GetValue(), 0);
    EXPECT_EQ(hc.interval->GetValue(), 10000000);
    // 999 is limited to FF; its low byte alone would be E7 (999 - 3 * 256 = 231).
    EXPECT_EQ(hc.value(ID_MSG_DATA0), "FF");
    // The identifier is not limited on restore: -5 as an unsigned 32-bit number is FFFFFFFB. It is
    // shown like that and refused at Start.
    EXPECT_EQ(hc.value(ID_MSG_IDENTIFIER), "FFFFFFFB");
    wxTEST_DIALOG(suitetest::click(hostile, ID_MSG_START),
                  Message(wxID_OK, "Error 'FFFFFFFB' is not a valid standard CAN identifier.", "Error"));

    // No keys at all: a new page.
    Serializer none("ostrevi2");
    // Restored over the hostile values, so each missing key has to set its default instead of
    // leaving the old value. The name comes from the page number 3 given to Initialize.
    hostile->deserialize(k, none);
    EXPECT_EQ(hc.value(ID_MSG_IDENTIFIER), "07FF");
    EXPECT_EQ(hc.value(ID_MSG_NAME), "Message3");
    EXPECT_EQ(hc.count->GetValue(), 1);
    // Both go while the notebook still exists; a wx child takes itself off its parent when
    // deleted, so the window does not delete them again.
    delete fresh;
    delete hostile;
}

// ---------------------------------------------------------------- the window

TEST_F(SendTest, PagesAreAddedNumberedAndDeleted)
{
    open();
    wxCommandEvent tool(wxEVT_TOOL, ID_SEND_ADD_MESSAGE);
    window->ProcessWindowEvent(tool);
    window->ProcessWindowEvent(tool);
    suitetest::pump();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Message0", "Message1", "Message2"}));
    // The page added last is the selected one.
    EXPECT_EQ(window->notebook()->GetSelection(), 2);
    // With more than one page each button reads "Remove"; a single page has "Close".
    for (MessagePanel* p : window->pages())
        EXPECT_EQ(suitetest::text(p->FindWindow(ID_MSG_REMOVE)), "Remove");

    // Page 1 removes itself; the next page is number 3.
    window->notebook()->SetSelection(1);
    suitetest::click(page(1), ID_MSG_REMOVE);
    EXPECT_EQ(titles(), (std::vector<std::string>{"Message0", "Message2"}));
    // Numbers are not reused: Message1 is gone, yet the new page is Message3.
    window->ProcessWindowEvent(tool);
    suitetest::pump();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Message0", "Message2", "Message3"}));

    // Typing a name retitles the tab at every keystroke.
    Controls c(page(2));
    c.type(ID_MSG_NAME, "p");
    EXPECT_EQ(titles().back(), "p");
    c.type(ID_MSG_NAME, "pi");
    EXPECT_EQ(titles().back(), "pi");

    // Stored with consecutive indexes; restored with those names.
    window->Close();
    suitetest::pump();
    EXPECT_FALSE(window->IsShown());
    // Closing has stored the pages in globalSerializer, from which the next window reads them.
    EXPECT_EQ(globalSerializer.count("sendmsg.message"), 3u);
    std::string name;
    globalSerializer.restore("sendmsg.message[2].name", &name, "");
    EXPECT_EQ(name, "pi");
    // Close() just hides the window, so it is destroyed here before open() builds another from the
    // stored pages.
    suitetest::destroyNow(window);
    suitetest::pump();
    open();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Message0", "Message2", "pi"}));
    // Numbering goes on at 3 after three restored pages, so the next name does not collide with
    // the restored Message2.
    EXPECT_EQ(window->nextPageNumber(), 3u);
    window->ProcessWindowEvent(tool);
    suitetest::pump();
    EXPECT_EQ(titles().back(), "Message3");

    // Deleting down to one page relabels it "Close"; deleting that one hides.
    wxCommandEvent remove(wxEVT_TOOL, ID_SEND_DELETE_MESSAGE);
    // There are four pages now, so three deletions leave one.
    for (int i = 0; i < 3; ++i) {
        window->ProcessWindowEvent(remove);
        suitetest::pump();
    }
    ASSERT_EQ(window->pages().size(), 1u);
    EXPECT_EQ(suitetest::text(page()->FindWindow(ID_MSG_REMOVE)), "Close");
    EXPECT_TRUE(window->IsShown());
    // The last page is not deleted: the window hides and keeps it.
    window->ProcessWindowEvent(remove);
    suitetest::pump();
    EXPECT_FALSE(window->IsShown());
    EXPECT_EQ(window->pages().size(), 1u);
}

// Closing hides and leaves the send running; a restore replaces the pages
// and stops their sends; destroying the window mid-send ends it.
TEST_F(SendTest, SendsAcrossCloseRestoreAndDestruction)
{
    open();
    Controls c(page());
    c.count->SetValue(0);
    suitetest::click(page(), ID_MSG_START);
    window->Close();
    suitetest::pump();
    // Read after the close, so the further frames were sent while the window was hidden.
    size_t before = sink.count();
    ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() > before + 10; }));
    EXPECT_TRUE(page()->isSending());

    Serializer s("ostrevi2");
    // Just the names are stored; the other settings of both pages come from the defaults.
    s.store("sendmsg.message[0].name", "a");
    s.store("sendmsg.message[1].name", "b");
    // The page behind c is gone after this, which is why the next send uses new Controls.
    window->deserialize("sendmsg", s);
    suitetest::pump();
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b"}));
    // Also checks that the task of the replaced page has left the task list.
    const size_t stopped = settledCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sink.count(), stopped);

    Controls d(page(1));
    d.count->SetValue(0);
    // Interval 0 keeps the task busy sending, so that the window is destroyed in the middle of it.
    d.interval->SetValue(0);
    suitetest::click(page(1), ID_MSG_START);
    before = sink.count();
    ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() > before + 10; }));
    suitetest::destroyNow(window);
    // Keeps TearDown from destroying the window a second time.
    window = nullptr;
    suitetest::pump();
    const size_t gone = settledCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Handles a late notice of the ended send, if there is one; its page no longer exists and must
    // not be reached.
    suitetest::pump();
    EXPECT_EQ(sink.count(), gone);
}

// A notice of an earlier send that is handled after a new Start leaves the
// new send running.
TEST_F(SendTest, StaleNoticeLeavesTheNewSendRunning)
{
    open();
    Controls c(page());
    c.count->SetValue(1);
    suitetest::click(page(), ID_MSG_START);
    // The send ends on the dispatcher thread, which posts its notice before it
    // drops the task from its list; the notice waits in the queue, which
    // nothing here empties. (The bound is a safety net for a loaded machine.)
    const auto until = std::chrono::steady_clock::now() + suitetest::kWaitBound;
    while ((sink.count() == 0 || suitetest::scheduledTasks() > tasks) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(sink.count(), 1u);
    wxCommandEvent none;
    // The handlers are called directly, so that the old notice is still in the queue when the new
    // send starts.
    page()->on_StopSendClicked(none);
    c.count->SetValue(0);
    page()->on_StartSendClicked(none);
    // Now the old notice is handled, with the endless send already running.
    suitetest::pump();
    EXPECT_TRUE(page()->isSending());
    EXPECT_TRUE(c.window(ID_MSG_STOP)->IsEnabled());
    // The flag alone could be wrong, so more frames must arrive as well.
    const size_t before = sink.count();
    ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() > before + 5; }));
    suitetest::click(page(), ID_MSG_STOP);
}

// ---------------------------------------------------------------- the event task

class Scripted : public tarnix::tasks::ITask {
public:
    std::atomic<double> next{0};
    std::atomic<bool> finished{false};
    std::atomic<int> runs{0};
    double processTask() override
    {
        ++runs;
        return next;
    }
    bool isFinished() override { return finished; }
};

// Takes the place of a page and keeps the serial of each notice it gets, in order.
class Target : public wxEvtHandler {
public:
    Target()
    {
        Bind(TIMER_SENT_ALL_MSGS, [this](TaskEvent& e) { notices.push_back(e.serial()); });
    }
    std::vector<unsigned long> notices;
};

TEST(EventTaskTest, PostsOnceAtTheEndAndNeverAfterUnregistering)
{
    tarnix::tasks::TimedTaskManager manager(false);
    Target target;
    auto inner = boost::make_shared<Scripted>();
    // The 9 is the serial expected back in the notice below.
    auto task = boost::make_shared<EventTask>(&target, inner, 4, 9);
    manager.registerTask(task, 0);
    // The passes are run by hand, so the number of runs is known exactly.
    manager.runPass(0);
    manager.runPass(0);
    suitetest::pump();
    EXPECT_EQ(inner->runs, 2);
    EXPECT_TRUE(target.notices.empty());
    EXPECT_FALSE(task->isFinished());
    inner->finished = true;
    // The wrapper answers with the state of the inner task.
    EXPECT_TRUE(task->isFinished());

    // The first pass ends the task and posts the notice; the second shows that no other one
    // follows.
    inner->next = -1;
    manager.runPass(0);
    manager.runPass(0);
    suitetest::pump();
    EXPECT_EQ(target.notices, (std::vector<unsigned long>{9}));
    EXPECT_EQ(manager.getTaskCount(), 0u);

    auto other = boost::make_shared<Scripted>();
    auto second = boost::make_shared<EventTask>(&target, other);
    manager.registerTask(second, 0);
    manager.runPass(0);
    manager.unregisterTask(second);
    // The inner task would now end at its next run, but after unregistering there is none: runs
    // stays at 1 and no notice is posted.
    other->next = -1;
    manager.runPass(0);
    manager.runPass(0);
    suitetest::pump();
    EXPECT_EQ(other->runs, 1);
    EXPECT_EQ(target.notices.size(), 1u);
}

// The relay hands a notice only to a page that still exists.
TEST(EventTaskTest, RelayDropsNoticesOfPagesThatAreGone)
{
    Target page;
    const unsigned long id = SendNoticeRelay::enrol(&page);
    // Each enrolment gets its own id, even for the same page.
    EXPECT_NE(SendNoticeRelay::enrol(&page), id);
    TaskEvent notice(TIMER_SENT_ALL_MSGS);
    // The notice names its page by id and not by pointer, so the relay can look up whether it
    // still exists; 5 is the serial that must arrive.
    notice.setSender(id, 5);
    SendNoticeRelay::handler()->AddPendingEvent(notice);
    suitetest::pump();
    EXPECT_EQ(page.notices, (std::vector<unsigned long>{5}));
    // AddPendingEvent queues a copy, so the same event object can be posted again.
    SendNoticeRelay::handler()->AddPendingEvent(notice);
    // The page is forgotten while its notice is already queued; the lookup takes place when the
    // notice is handled, so it is dropped.
    SendNoticeRelay::forget(id);
    suitetest::pump();
    EXPECT_EQ(page.notices.size(), 1u);
}

} // namespace
