// The trace settings window: arming and its refusals, the project keys, the
// re-arm of Cancel and of stored settings, and a trace armed on a channel of
// the simulated bus while another node sends.
#include "suite/trace/tests/trace_testing.h"

#include <wx/filedlg.h>
#include <wx/notebook.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <filesystem>
#include <regex>
#include <sstream>

#include "suite/kit/SuiteGlobals.h"
#include "suite/trace/Trace_frame.h"
#include "channel/Channel.h"
#include "replay/TraceCanRecordProvider.h"
#include "trace/TriggeredTraceListener.h"

namespace fs = std::filesystem;

namespace {

using tracetest::pick;

// The window with its controls at hand, as the tests drive them.
class TraceWindow : public Trace_frame {
public:
    using frameTrace::m_checkEnableStart;
    using frameTrace::m_checkEnableStop;
    using frameTrace::m_checkSingleMode;
    using frameTrace::m_checkStartExtended;
    using frameTrace::m_checkStopExtended;
    using frameTrace::m_panelStartBuserror;
    using frameTrace::m_panelStartId;
    using frameTrace::m_panelStartMsgCount;
    using frameTrace::m_radioAppend;
    using frameTrace::m_radioDecimal;
    using frameTrace::m_radioOverwrite;
    using frameTrace::m_radioStartId;
    using frameTrace::m_radioStartMsgCount;
    using frameTrace::m_radioStopId;
    using frameTrace::m_radioStopMsgCount;
    using frameTrace::m_spinPrepending;
    using frameTrace::m_spinStartBuserrorCount;
    using frameTrace::m_spinStartLength;
    using frameTrace::m_spinStartMsgCount;
    using frameTrace::m_spinStopMsgCount;
    using frameTrace::m_spinTrailing;
    using frameTrace::m_textCtrlTraceFile;
    using frameTrace::m_textStartId;
    using frameTrace::m_textStartMask;
    using frameTrace::m_textStopId;
    using frameTrace::m_textStopMask;
    using Trace_frame::Trace_frame;

    // Chooses the file through the window's file dialog.
    void choose(const std::string& path)
    {
        // The file dialog can pick only a file that exists, so a missing one is made empty first;
        // an existing one keeps its text. Call this while "Overwrite" is selected: with "Append"
        // the window would ask its overwrite question, for which no answer is given here.
        if (!fs::exists(path))
            suitetest::writeFile(path, "");
        wxTEST_DIALOG(suitetest::click(this, ID_TRACE_SELECT_FILE), pick(path));
    }
    // Selects the identifier as the trigger kind on the start or the stop page. SetValue on a
    // wxRadioButton sends no event, so the command is sent by hand; without it the window would
    // not learn of the change.
    void useId(bool startPage)
    {
        (startPage ? m_radioStartId : m_radioStopId)->SetValue(true);
        suitetest::command(this, startPage ? ID_TRACE_START_ID : ID_TRACE_STOP_ID, wxEVT_RADIOBUTTON);
    }
};

// The overwrite question is the toolkit's plain message box.
suitetest::Modal<wxMessageDialog> overwriteQuestion(int answer)
{
    // The text and title are checked inside the answer, while the dialog exists; the returned id
    // is what the window gets back as the user's choice.
    return suitetest::Modal<wxMessageDialog>([answer](wxMessageDialog* d) {
        EXPECT_EQ(d->GetMessage(), wxT("File exists. Do you want to overwrite?"));
        EXPECT_EQ(d->GetTitle(), wxT("Overwrite?"));
        return answer;
    });
}

// Stands in for the main window: counts TRACE_SETTINGS_OK.
class Receiver : public wxEvtHandler {
public:
    Receiver()
    {
        // The window posts the event instead of calling the receiver at once, so tests pump before
        // they read the count. A count of 0 read without pumping would prove nothing.
        Bind(TRACE_SETTINGS_OK, [this](wxCommandEvent& e) {
            ++received;
            ids.push_back(e.GetId());
        });
    }
    int received = 0;
    // Not reset between the rows of the arming table, so one comparison at the end covers the
    // events of the whole table.
    std::vector<int> ids;
};

// Gives a test a project without trace keys, a folder for its files and one receiver shared by its
// windows. Windows made through window() live until TearDown, also when a test makes several of
// them.
class TraceFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new window reads the "trace" keys in its constructor and arms itself from them. Keys
        // left by an earlier test would therefore give this one a window that is already armed.
        globalSerializer.remove("trace", true);
        dir = fs::path(suitetest::locations().root()) / "trace_frame";
        fs::create_directories(dir);
        file = (dir / "t.trace").string();
    }
    void TearDown() override
    {
        // The windows go first and the pump follows, so that what their destruction leaves in the
        // queue is handled while the receiver, a member of the fixture, still exists.
        for (TraceWindow* w : windows)
            suitetest::destroyNow(w);
        suitetest::pump();
        globalSerializer.remove("trace", true);
    }
    // Without an argument the window gets a channel that was not opened, which is enough for
    // arming. Tests that start a trace or send frames pass an opened channel of the simulated bus.
    TraceWindow* window(boost::shared_ptr<tarnix::channel::Channel> channel = {})
    {
        if (!channel)
            channel = boost::make_shared<tarnix::channel::Channel>();
        windows.push_back(new TraceWindow(nullptr, channel, &receiver));
        return windows.back();
    }
    // Where a message box is expected, wrap this call in wxTEST_DIALOG with its answer.
    void activate(TraceWindow* w) { suitetest::click(w, ID_TRACE_ACTIVATE); }

    Receiver receiver;
    // Plain pointers: TearDown destroys the windows, so a test must not delete one itself.
    std::vector<TraceWindow*> windows;
    fs::path dir;
    std::string file;
};

TEST_F(TraceFrameTest, FreshProjectAndTheFileQuestion)
{
    TraceWindow* w = window();
    EXPECT_FALSE(w->IsShown());
    EXPECT_EQ(w->GetTitle(), wxT("Trace settings"));
    // 7FF is the highest 11-bit identifier, the limit while "Extended" is not checked.
    EXPECT_EQ(suitetest::text(w->m_textStartId), "7FF");
    EXPECT_EQ(suitetest::text(w->m_textStopMask), "7FF");
    // The layout's length of 1: a length of 0 would wait for frames without data.
    EXPECT_EQ(w->m_spinStartLength->GetValue(), 1);
    // The toolkit's spin controls keep a value set from code inside their
    // range: a stored count of 0 shows the lowest count, 1.
    EXPECT_EQ(w->m_spinStartMsgCount->GetValue(), 1);
    EXPECT_FALSE(w->m_checkEnableStart->GetValue());
    EXPECT_FALSE(w->m_checkEnableStop->GetValue());
    EXPECT_TRUE(w->m_radioOverwrite->GetValue());
    // Of the three panels of the start page just the one of the selected kind is enabled; a fresh
    // project selects the message count.
    EXPECT_TRUE(w->m_panelStartMsgCount->IsEnabled());
    EXPECT_FALSE(w->m_panelStartId->IsEnabled());
    EXPECT_FALSE(w->m_panelStartBuserror->IsEnabled());
    EXPECT_TRUE(w->m_textCtrlTraceFile->IsEnabled()); // a typed path is taken
    w->Show();
    // Arming without a file is refused: there is no listener, the window stays open, and after the
    // pump the receiver still has no event.
    wxTEST_DIALOG(activate(w), suitetest::Message(wxID_OK, "Error no trace file is chosen.", "Error"));
    EXPECT_EQ(w->getTriggeredTraceListener(), nullptr);
    EXPECT_TRUE(w->IsShown());
    suitetest::pump();
    EXPECT_EQ(receiver.received, 0);

    // An existing file while "Append" is selected asks; Yes selects overwrite.
    suitetest::writeFile(file, "old\r\n");
    w->m_radioAppend->SetValue(true);
    // Two dialogs are answered in the order they open: the file dialog with the path, then the
    // question.
    wxTEST_DIALOG(suitetest::click(w, ID_TRACE_SELECT_FILE), pick(file), overwriteQuestion(wxID_YES));
    EXPECT_TRUE(w->m_radioOverwrite->GetValue());
    EXPECT_EQ(suitetest::text(w->m_textCtrlTraceFile), file);
    // With overwrite selected there is no question.
    w->choose(file);
    // The Yes above has switched the selection to overwrite, so "Append" is selected again before
    // the question can be answered with No.
    w->m_radioAppend->SetValue(true);
    wxTEST_DIALOG(suitetest::click(w, ID_TRACE_SELECT_FILE), pick(file), overwriteQuestion(wxID_NO));
    EXPECT_TRUE(w->m_radioAppend->GetValue());
    // Cancelling the file dialog changes nothing.
    wxTEST_DIALOG(suitetest::click(w, ID_TRACE_SELECT_FILE), wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
    EXPECT_EQ(suitetest::text(w->m_textCtrlTraceFile), file);
}

TEST_F(TraceFrameTest, ArmingCasesAndRefusals)
{
    // One arming attempt on a fresh window: what is set, the message expected and the outcome.
    struct Row {
        const char* name;
        std::function<void(TraceWindow*)> set;
        std::string message; // empty: arms without a message
        // The bits as the rows show them: 1 start trigger, 2 stop trigger, 4 decimal display, 8
        // single trace. Decimal with single and no trigger gives 4 | 8 = 12. A refused first
        // arming leaves 0, even with boxes checked.
        uint32_t state;
        // Also decides what else the loop expects: an armed window is hidden, its file is stored
        // and one event arrives; a refused one stays open, stores nothing and posts nothing.
        bool arms;
        // Null in the rows that arm; otherwise a label that the loop maps to one of four text
        // controls.
        const char* field; // the field the refusal rewrote, and its text
        const char* replaced;
    };
    using W = TraceWindow;
    const Row rows[] = {
        {"no trigger", [](W*) {}, "", 0, true, nullptr, nullptr},
        {"no trigger, decimal and single",
         [](W* w) {
             // No trigger is enabled here, yet both options must show up in the state.
             w->m_radioDecimal->SetValue(true);
             w->m_checkSingleMode->SetValue(true);
         },
         "", 4 | 8, true, nullptr, nullptr},
        {"stop trigger only", [](W* w) { w->m_checkEnableStop->SetValue(true); },
         "Stop trigger without start trigger set.\r\nActivating 'single trace mode'!", 2 | 8, true, nullptr, nullptr},
        {"empty identifier",
         [](W* w) {
             // An empty identifier is no error: the window arms with the start bit alone and shows
             // no message.
             w->useId(true);
             w->m_checkEnableStart->SetValue(true);
             w->m_textStartId->SetValue("");
         },
         "", 1, true, nullptr, nullptr},
        {"800 without Extended",
         [](W* w) {
             // 0x800 is 2048, one more than the standard limit 0x7FF = 2047, so this is the
             // smallest value that is refused. The field is set back to the limit.
             w->useId(true);
             w->m_checkEnableStart->SetValue(true);
             w->m_textStartId->SetValue("800");
         },
         "Error '800' is bigger than highest possible identifier. Check start identifier.", 0, false, "start id",
         "7FF"},
        {"800 with Extended",
         [](W* w) {
             // The same 800 is accepted once "Extended" is checked, as the limit is then the
             // 29-bit 1FFFFFFF.
             w->useId(true);
             w->m_checkEnableStart->SetValue(true);
             w->m_checkStartExtended->SetValue(true);
             w->m_textStartId->SetValue("800");
         },
         "", 1, true, nullptr, nullptr},
        {"start identifier not hexadecimal",
         [](W* w) {
             // G is no hexadecimal digit. The field is refused as a whole and replaced; its valid
             // start "12" is not used.
             w->useId(true);
             w->m_checkEnableStart->SetValue(true);
             w->m_textStartId->SetValue("12G");
         },
         "Error '12G' is not a valid hex value. Check start identifier", 0, false, "start id", "7FF"},
        {"mask FFFFFFFF with Extended",
         [](W* w) {
             // FFFFFFFF is valid hexadecimal but above 1FFFFFFF. The replacement is the limit of
             // the extended range, not 7FF.
             w->useId(true);
             w->m_checkEnableStart->SetValue(true);
             w->m_checkStartExtended->SetValue(true);
             w->m_textStartMask->SetValue("FFFFFFFF");
         },
         "Error 'FFFFFFFF' is bigger than highest possible identifier. Check start identifier mask.", 0, false,
         "start mask", "1FFFFFFF"},
        {"stop identifier not hexadecimal",
         [](W* w) {
             // Single mode is checked beforehand: a stop trigger without a start trigger would
             // otherwise bring up its own message, and this row expects just the one about the
             // identifier. The stop page writes its replacement with eight digits, unlike the
             // start page.
             w->useId(false);
             w->m_checkEnableStop->SetValue(true);
             w->m_checkSingleMode->SetValue(true);
             w->m_textStopId->SetValue("x");
         },
         "Error 'x' is not a valid hex value. Check stop identifier.", 0, false, "stop id", "000007FF"},
        {"stop mask not hexadecimal",
         [](W* w) {
             // A sign is not taken as part of a number. Were "-1" read as one, it would wrap to
             // FFFFFFFF and give the "bigger than" message instead.
             w->useId(false);
             w->m_checkEnableStop->SetValue(true);
             w->m_checkSingleMode->SetValue(true);
             w->m_textStopMask->SetValue("-1");
         },
         "Error '-1' is not a valid hex value. Check stop identifier mask.", 0, false, "stop mask", "000007FF"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A row that arms stores its settings. Without this the next row's window would read them
        // back and arm before the row has set anything.
        globalSerializer.remove("trace", true);
        receiver.received = 0;
        // The windows of earlier rows stay alive until TearDown and report to the same receiver,
        // which is why the count is set to 0 for each row.
        TraceWindow* w = window();
        w->choose(file);
        w->Show();
        suitetest::pump();
        row.set(w);
        if (row.message.empty())
            activate(w);
        else
            wxTEST_DIALOG(activate(w), suitetest::Message(wxID_OK, row.message, "Error"));
        EXPECT_EQ(w->getState(), row.state);
        EXPECT_EQ(w->getTriggeredTraceListener() != nullptr, row.arms);
        EXPECT_EQ(w->IsShown(), !row.arms);
        // Storing and restoring must leave the shared serializer at its usual root, since other
        // parts of the program use the same object.
        EXPECT_EQ(globalSerializer.getRootName(), "ostrevi2");
        std::string stored;
        globalSerializer.restore("trace.file", &stored, "");
        // The default "" stands for a key that is not there, so a refusal is shown to have stored
        // no file.
        EXPECT_EQ(stored, row.arms ? file : "");
        suitetest::pump();
        EXPECT_EQ(receiver.received, row.arms ? 1 : 0);
        if (row.field) {
            // Made a std::string so that == compares the text; between two const char pointers it
            // would compare addresses.
            const std::string f = row.field;
            wxTextCtrl* field = f == "start id"     ? w->m_textStartId
                                : f == "start mask" ? w->m_textStartMask
                                : f == "stop id"    ? w->m_textStopId
                                                    : w->m_textStopMask;
            EXPECT_EQ(suitetest::text(field), row.replaced);
        }
        // The row did not check the box itself: the window did so along with its message, which is
        // why the state holds 8 beside the 2.
        if (std::string(row.name) == "stop trigger only") {
            EXPECT_TRUE(w->m_checkSingleMode->GetValue());
        }
    }
    // The expected vector has the same length as ids, so this holds exactly when each event
    // carried the id 0.
    EXPECT_EQ(receiver.ids, std::vector<int>(receiver.ids.size(), 0));
}

// Both pages have to be accepted before the running listener is replaced. Here the start page is
// valid and the stop page is not, so a window that dropped the old listener too early would fail.
TEST_F(TraceFrameTest, ARefusedStopPageKeepsTheOldListener)
{
    TraceWindow* w = window();
    w->choose(file);
    w->m_checkEnableStart->SetValue(true);
    activate(w);
    auto* first = w->getTriggeredTraceListener();
    ASSERT_NE(first, nullptr);
    // The successful arming has hidden the window; it is shown again so that the check after the
    // refusal can tell that it stayed open.
    w->Show();
    w->useId(false);
    w->m_checkEnableStop->SetValue(true);
    // FFF is above 7FF and "Extended" is not checked on the stop page. As a start trigger is
    // enabled, the message about a missing one does not come first.
    w->m_textStopId->SetValue("FFF");
    wxTEST_DIALOG(activate(w), suitetest::Message::containing(wxID_OK, "Check stop identifier."));
    EXPECT_EQ(w->getTriggeredTraceListener(), first);
    // Still the state of the first arming. Had the refused stop trigger been taken over, it would
    // be 1 | 2 = 3.
    EXPECT_EQ(w->getState(), 1u);
    EXPECT_TRUE(w->IsShown());
}

// Sets values that differ from the defaults, arms, and follows them into the project keys, into a
// second window, through Cancel and through values that the window itself would not store.
TEST_F(TraceFrameTest, KeysRoundTripAndStoredSettingsReArm)
{
    TraceWindow* w = window();
    w->choose(file);
    w->m_radioAppend->SetValue(true);
    w->m_radioDecimal->SetValue(true);
    w->m_checkEnableStart->SetValue(true);
    w->useId(true);
    // Typed in lower case on purpose: the key holds the number, so the second window shows it as
    // "1A".
    w->m_textStartId->SetValue("1a");
    w->m_textStartMask->SetValue("7F0");
    w->m_spinStartLength->SetValue(3);
    w->m_spinPrepending->SetValue(17);
    w->m_checkEnableStop->SetValue(true);
    w->m_spinStopMsgCount->SetValue(42);
    w->m_spinTrailing->SetValue(9);
    activate(w);
    ASSERT_NE(w->getTriggeredTraceListener(), nullptr);
    // Four keys for the window, nine for each of the two pages and one more per page: 4 + 2 * 9 +
    // 2 = 24. A key that is added to the window has to be added here as well.
    std::vector<std::string> keys = {"overwrite", "singleTrace", "displayDecimal", "file"};
    for (const char* page : {"start.", "stop."})
        for (const char* k : {"activate", "type", "msgCount", "buserror", "msgIdentifier", "msgIdMask", "msgExtended",
                              "msgRemote", "msgLength"})
            keys.push_back(page + std::string(k));
    keys.push_back("start.prepending");
    keys.push_back("stop.trailing");
    ASSERT_EQ(keys.size(), 24u);
    for (const std::string& k : keys) {
        std::string value;
        // The default "absent" tells a missing key from one that holds 0 or an empty text.
        globalSerializer.restore("trace." + k, &value, "absent");
        EXPECT_NE(value, "absent") << k;
    }
    int number = -1;
    // The identifier is stored as a number, not as the text of the field: "1a" is read back as 26.
    globalSerializer.restore("trace.start.msgIdentifier", &number, -1);
    EXPECT_EQ(number, 0x1A);
    globalSerializer.restore("trace.start.type", &number, -1);
    EXPECT_EQ(number, 1);
    globalSerializer.restore("trace.stop.trailing", &number, -1);
    EXPECT_EQ(number, 9);

    // A second window reads the keys back and arms by itself.
    receiver.received = 0;
    // The constructor reads the keys and arms, without the window being shown or a button clicked.
    TraceWindow* again = window();
    EXPECT_TRUE(again->m_radioAppend->GetValue());
    EXPECT_TRUE(again->m_radioDecimal->GetValue());
    EXPECT_EQ(suitetest::text(again->m_textStartId), "1A");
    EXPECT_EQ(suitetest::text(again->m_textStartMask), "7F0");
    EXPECT_EQ(again->m_spinStartLength->GetValue(), 3);
    EXPECT_EQ(again->m_spinPrepending->GetValue(), 17);
    EXPECT_EQ(again->m_spinStopMsgCount->GetValue(), 42);
    EXPECT_EQ(again->m_spinTrailing->GetValue(), 9);
    EXPECT_TRUE(again->m_panelStartId->IsEnabled());
    EXPECT_NE(again->getTriggeredTraceListener(), nullptr);
    // Start, stop and decimal: 1 + 2 + 4 = 7. Single trace was not checked, so 8 is missing.
    EXPECT_EQ(again->getState(), 1u | 2u | 4u);
    suitetest::pump();
    EXPECT_EQ(receiver.received, 1);

    // Cancel discards unarmed edits and re-arms with the stored settings.
    again->Show();
    suitetest::pump();
    // Changed in the field but not armed, so the stored identifier is still 1A when Cancel reads
    // it.
    again->m_textStartId->SetValue("55");
    suitetest::click(again, ID_TRACE_CANCEL);
    EXPECT_EQ(suitetest::text(again->m_textStartId), "1A");
    // A new listener: the arming posted TRACE_SETTINGS_OK again (its address
    // says nothing, the freed listener's memory may be given to the new one).
    EXPECT_NE(again->getTriggeredTraceListener(), nullptr);
    EXPECT_FALSE(again->IsShown());
    suitetest::pump();
    // One event from the window arming itself and one from Cancel.
    EXPECT_EQ(receiver.received, 2);

    // Hostile values are read as any value: the window's own refusal, or the
    // kind that any other number means.
    globalSerializer.store("trace.start.msgIdentifier", -1);
    TraceWindow* hostile = nullptr;
    // The message box opens inside the constructor, so the construction itself is the code under
    // wxTEST_DIALOG. The pointer is declared outside to be usable afterwards.
    wxTEST_DIALOG(hostile = window(),
                  suitetest::Message(
                      wxID_OK, "Error 'FFFFFFFF' is bigger than highest possible identifier. Check start identifier."));
    EXPECT_EQ(hostile->getTriggeredTraceListener(), nullptr);
    EXPECT_EQ(suitetest::text(hostile->m_textStartId), "7FF");
    // 1 is the identifier kind. 7 is no kind of its own and ends up as the bus error kind, and the
    // window arms with it.
    globalSerializer.store("trace.start.type", 7);
    hostile = window();
    EXPECT_TRUE(hostile->m_panelStartBuserror->IsEnabled());
    EXPECT_FALSE(hostile->m_panelStartId->IsEnabled());
    EXPECT_NE(hostile->getTriggeredTraceListener(), nullptr);
}

// The closing box hides the window; it stays for the next command.
TEST_F(TraceFrameTest, CloseOnlyHides)
{
    TraceWindow* w = window();
    w->Show();
    suitetest::pump();
    // Close() returns false because the window vetoes the closing and hides itself instead.
    EXPECT_FALSE(w->Close());
    suitetest::pump();
    EXPECT_FALSE(w->IsShown());
    // The window is hidden but still exists, and there is no second one: TearDown has removed
    // those of the earlier tests.
    EXPECT_EQ(suitetest::topLevels<Trace_frame>().size(), 1u);
}

// ---------------------------------------------------------------- live

// Counts the frames the traced channel has handed over.
class Counter : public tarnix::listeners::ChannelListener {
public:
    void messageReceived(const KVX_MSG* msg) override
    {
        // Frames of another type are not counted, so the number can be compared with that of the
        // standard data frames sent.
        if (msg->type == KVX_MT_STD_DATA)
            ++frames;
    }
    // Atomic because the test polls it while the channel may be adding to it.
    std::atomic<int> frames{0};
};

// Reads the identifiers of the received standard data frames out of a trace file, in file order.
// Lines of another form, such as the one with the start time, are passed over.
std::vector<unsigned long> tracedIdentifiers(const std::string& text)
{
    // getline removes the newline but leaves the carriage return, so the pattern asks for \r at
    // the end: a frame line ending in a bare newline would not be found. "0x00000100" gives 0x100.
    static const std::regex frameLine(R"(^Rx SD \d{9} \d{9} 0x([0-9A-F]{8}) \d .*\r$)");
    std::vector<unsigned long> ids;
    std::istringstream in(text);
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, frameLine))
            ids.push_back(std::stoul(m[1].str(), nullptr, 16));
    return ids;
}

TEST_F(TraceFrameTest, ArmedTraceWritesPreTriggerRunAndTrailingFrames)
{
    suitetest::BusFixture sim;
    auto traced = boost::make_shared<tarnix::channel::Channel>();
    auto sender = boost::make_shared<tarnix::channel::Channel>();
    // Two channels of one simulated bus: what the second sends, the first receives, so the traced
    // frames are Rx lines.
    ASSERT_EQ(traced->open("CHAN00", 500, true), 0);
    ASSERT_EQ(sender->open("CHAN01", 500, true), 0);
    traced->start();
    sender->start();

    // Something to lose: the window has "Overwrite" selected by default, and the end of the test
    // checks that this text is gone.
    suitetest::writeFile(file, "an earlier recording\r\n");
    TraceWindow* w = window(traced);
    w->choose(file);
    w->m_checkEnableStart->SetValue(true);
    w->useId(true);
    w->m_textStartId->SetValue("100");
    // The frames below have one data byte, matching this length.
    w->m_spinStartLength->SetValue(1);
    w->m_spinPrepending->SetValue(2);
    w->m_checkEnableStop->SetValue(true);
    w->m_spinStopMsgCount->SetValue(3);
    w->m_spinTrailing->SetValue(2);
    w->m_checkSingleMode->SetValue(true);
    activate(w);
    ASSERT_NE(w->getTriggeredTraceListener(), nullptr);
    // Registered after arming and on the traced channel, not on the sender, so that it follows the
    // frames the trace gets to see.
    Counter counter;
    traced->registerListener(&counter);

    // Two of 1, 2, 3 kept from before the trigger 0x100; the stop counts the
    // three frames after it (5, 6, 7); two trailing frames follow (8, 9); 10
    // is not written.
    const std::vector<uint32_t> sent = {1, 2, 3, 0x100, 5, 6, 7, 8, 9, 10};
    for (uint32_t id : sent) {
        KVX_CAN_MSG f{};
        f.id = id;
        f.length = 1;
        ASSERT_EQ(sender->queueMsg(f, false, false, 0), 0);
    }
    // Waits for the tenth frame although the trace should end with the ninth. Reading the file
    // earlier could miss a frame 10 that was wrongly written.
    ASSERT_TRUE(suitetest::pumpUntil([&] { return counter.frames.load() == static_cast<int>(sent.size()); },
                                     std::chrono::seconds(10)));
    // The counter is a local object, so it has to be off the channel before it goes out of scope.
    traced->unregisterListener(&counter);
    traced->stop();
    const std::string text = suitetest::readFile(file);
    // The user's arming honours "Overwrite tracefile": the earlier text is gone.
    EXPECT_EQ(text.find("an earlier recording"), std::string::npos);
    // rfind with position 0 looks just at the start of the text, so 0 means that the file begins
    // with this line.
    EXPECT_EQ(text.rfind("Start trace on ", 0), 0u) << text;
    // Two frames before the trigger, the trigger, three counted and two trailing make eight of the
    // ten; 1 and 10 are missing.
    EXPECT_EQ(tracedIdentifiers(text), (std::vector<unsigned long>{2, 3, 0x100, 5, 6, 7, 8, 9})) << text;
}

TEST_F(TraceFrameTest, AutomaticReArmNeverTruncates)
{
    // A run without start trigger, armed by the user with overwrite: the file
    // is truncated when the run starts; re-armed from the project, it appends.
    suitetest::BusFixture sim;
    auto channel = boost::make_shared<tarnix::channel::Channel>();
    ASSERT_EQ(channel->open("CHAN00", 500, true), 0);
    suitetest::writeFile(file, "kept\r\n");
    TraceWindow* w = window(channel);
    w->choose(file);
    w->m_checkEnableStop->SetValue(true);
    // Checked so that the stop trigger alone arms without a message.
    w->m_checkSingleMode->SetValue(true);
    activate(w);
    ASSERT_NE(w->getTriggeredTraceListener(), nullptr);
    // What the main window does on TRACE_SETTINGS_OK without a start trigger.
    ASSERT_TRUE(w->getTriggeredTraceListener()->startTracing(nullptr, tarnix::listeners::LS_START));
    EXPECT_EQ(suitetest::readFile(file).find("kept"), std::string::npos);

    // The file gets its text back, so the second run has something that it could truncate.
    suitetest::writeFile(file, "kept\r\n");
    TraceWindow* restored = window(channel);
    ASSERT_NE(restored->getTriggeredTraceListener(), nullptr);
    // The stored choice is still overwrite, and the file is kept all the same: what counts is that
    // the window armed itself, not the radio button.
    EXPECT_TRUE(restored->m_radioOverwrite->GetValue());
    ASSERT_TRUE(restored->getTriggeredTraceListener()->startTracing(nullptr, tarnix::listeners::LS_START));
    EXPECT_EQ(suitetest::readFile(file).rfind("kept", 0), 0u);
}

TEST_F(TraceFrameTest, AFileThePlayerReadsIsRefused)
{
    // A path longer than the field: the field shows its end, the tip all of it.
    fs::create_directories(dir / "recordings of the test bench" / "the second week of the long run");
    file = (dir / "recordings of the test bench" / "the second week of the long run" / "bench.trace").string();
    // A small but complete recording, as the player's reader has to accept it before it can hold
    // the file.
    suitetest::writeFile(file, "Start trace on 2012-Jan-05 10:00:00\r\n"
                               "Rx SD 000000000 000000000 0x00000001 0 \r\n"
                               "Rx SD 000000001 000000000 0x00000002 0 \r\nStop trace\r\n");
    // Kept for comparison: with "Overwrite" selected, a refusal that came too late would already
    // have emptied the file.
    const std::string before = suitetest::readFile(file);
    // The reader holds the file for as long as it exists; the reset further down is what lets it
    // go.
    auto reader = std::make_unique<tarnix::utils::TraceCanRecordProvider>(true, false);
    ASSERT_EQ(reader->initRecordProvider(file), 0);

    TraceWindow* w = window();
    w->m_radioOverwrite->SetValue(true);
    w->choose(file);
    EXPECT_EQ(w->m_textCtrlTraceFile->GetToolTipText(), wxString::FromUTF8(file));
    // The insertion point at the end makes the field scroll there, so the file name stays visible
    // when the path does not fit.
    EXPECT_EQ(w->m_textCtrlTraceFile->GetInsertionPoint(), w->m_textCtrlTraceFile->GetLastPosition());
    // The field sits on a page, and the page in the notebook, hence the parent of the parent. The
    // page is brought to the front for the screenshot.
    if (auto* pages = dynamic_cast<wxNotebook*>(w->m_textCtrlTraceFile->GetParent()->GetParent()))
        pages->SetSelection(0);
    suitetest::screenshot(w, "trace_settings_file");
    wxWindow* activate = w->FindWindow(ID_TRACE_ACTIVATE);
    // Set by the dialog's answer and polled by the click, which goes on pumping until the refusal
    // has been seen.
    bool refused = false;
    wxTEST_DIALOG(EXPECT_TRUE(tracetest::pointerClick(activate, [&] { return refused; })),
                  suitetest::Modal<wxMessageDialog>([&](wxMessageDialog* d) {
                      EXPECT_EQ(d->GetMessage(),
                                wxT("Error the trace file is loaded in the trace player. Choose another file."));
                      EXPECT_EQ(d->GetTitle(), wxT("Error"));
                      refused = true;
                      return wxID_OK;
                  }));
    EXPECT_EQ(w->getTriggeredTraceListener(), nullptr);
    EXPECT_TRUE(w->IsShown());
    suitetest::pump();
    EXPECT_EQ(receiver.received, 0);
    EXPECT_EQ(suitetest::readFile(file), before);

    // Once the player lets the file go, it arms.
    reader.reset();
    // Nothing but the reader has changed since the refusal, so the same button with the same path
    // must now arm.
    EXPECT_TRUE(tracetest::pointerClick(activate, [&] { return w->getTriggeredTraceListener() != nullptr; }));
    suitetest::pump();
    // One event in total: the refused click has added none.
    EXPECT_EQ(receiver.received, 1);
}

// A path that cannot be written is refused by Activate with its reason, as
// the window's other refusals are: the window stays open, nothing is armed,
// posted or stored, and no file is made.
TEST_F(TraceFrameTest, APathThatCannotBeWrittenIsRefused)
{
    // A folder whose name ends like a trace file, so the name alone does not give it away.
    fs::create_directories(dir / "a folder.trace");
    struct Case {
        const char* name;
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {"a missing folder", (dir / "no such folder" / "t.trace").string(),
         "Error the trace file cannot be written: its folder does not exist. Choose another file."},
        {"a folder's path", (dir / "a folder.trace").string(),
         "Error the trace file cannot be written: it is a folder. Choose another file."},
    };
    // Both cases use this one window, so the second also shows that a refusal leaves it usable.
    TraceWindow* w = window();
    w->Show();
    suitetest::settle();
    auto* pages = dynamic_cast<wxNotebook*>(w->m_textCtrlTraceFile->GetParent()->GetParent());
    ASSERT_NE(pages, nullptr);
    pages->SetSelection(0);
    wxWindow* activate = w->FindWindow(ID_TRACE_ACTIVATE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Typed into the field by the keyboard.
        w->m_textCtrlTraceFile->ChangeValue(wxEmptyString);
        // Typed keys go to the window with the focus, so the field is clicked and the focus
        // awaited first. It was emptied before, as the second path would otherwise be mixed with
        // the first.
        EXPECT_TRUE(
            tracetest::pointerClick(w->m_textCtrlTraceFile, [&] { return w->m_textCtrlTraceFile->HasFocus(); }));
        wxUIActionSimulator keys;
        keys.Text(c.path.c_str());
        // The keys arrive as events one after another; Activate must not be clicked before the
        // whole path is in the field.
        ASSERT_TRUE(suitetest::pumpUntil([&] { return suitetest::text(w->m_textCtrlTraceFile) == c.path; }));
        // The second argument names the picture. "folder.trace" occurs in "a folder.trace" but not
        // in "no such folder/t.trace", so the two cases get different names.
        suitetest::ClickAnswers answers({{wxID_OK, c.message}},
                                        std::string("trace_settings_refused_") +
                                            (c.path.find("folder.trace") != std::string::npos ? "folder" : "missing"));
        EXPECT_TRUE(tracetest::pointerClick(activate, [&] { return answers.done(); }));
        EXPECT_EQ(w->getTriggeredTraceListener(), nullptr);
        EXPECT_TRUE(w->IsShown());
        suitetest::pump();
        EXPECT_EQ(receiver.received, 0);
        std::string stored;
        // The default "none" differs from an empty text, so this shows that the key was not
        // written at all.
        globalSerializer.restore("trace.file", &stored, "none");
        EXPECT_EQ(stored, "none");
    }
    // The refusal must not have created the missing folder, nor replaced the existing one by a
    // file.
    EXPECT_FALSE(fs::exists(dir / "no such folder"));
    EXPECT_TRUE(fs::is_directory(dir / "a folder.trace"));
}

TEST_F(TraceFrameTest, ATypedPathIsTaken)
{
    // Typed into the field by the keyboard, not chosen in the file dialog.
    suitetest::BusFixture sim;
    auto channel = boost::make_shared<tarnix::channel::Channel>();
    ASSERT_EQ(channel->open("CHAN00", 500, true), 0);
    const std::string typed = (dir / "typed.trace").string();
    // The path must not exist when it is typed: the file checked at the end then comes from this
    // trace.
    fs::remove(typed);
    TraceWindow* w = window(channel);
    w->Show();
    suitetest::settle();
    // The file field's page, chosen by a click on its tab (after another's).
    auto* pages = dynamic_cast<wxNotebook*>(w->m_textCtrlTraceFile->GetParent()->GetParent());
    ASSERT_NE(pages, nullptr);
    ASSERT_GT(pages->GetPageCount(), 1u);
    // The other tab is clicked first so that the click on the first one is a real change of page;
    // the waits make sure that each change has reached the screen.
    ASSERT_TRUE(suitetest::clickTab(pages, 1));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return !w->m_textCtrlTraceFile->IsShownOnScreen(); }));
    ASSERT_TRUE(suitetest::clickTab(pages, 0));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return w->m_textCtrlTraceFile->IsShownOnScreen(); }));
    EXPECT_TRUE(tracetest::pointerClick(w->m_textCtrlTraceFile, [&] { return w->m_textCtrlTraceFile->HasFocus(); }));
    wxUIActionSimulator keys;
    keys.Text(typed.c_str());
    ASSERT_TRUE(suitetest::pumpUntil([&] { return suitetest::text(w->m_textCtrlTraceFile) == typed; }))
        << suitetest::text(w->m_textCtrlTraceFile);
    suitetest::screenshot(w, "trace_settings_typed");
    // The pointer returned by the lambda counts as true once there is a listener.
    EXPECT_TRUE(
        tracetest::pointerClick(w->FindWindow(ID_TRACE_ACTIVATE), [&] { return w->getTriggeredTraceListener(); }));
    ASSERT_NE(w->getTriggeredTraceListener(), nullptr);
    // What the main window does on TRACE_SETTINGS_OK without a start trigger.
    ASSERT_TRUE(w->getTriggeredTraceListener()->startTracing(nullptr, tarnix::listeners::LS_START));
    // The file did not exist before, so starting the trace has both created it and written its
    // first line.
    EXPECT_EQ(suitetest::readFile(typed).rfind("Start trace on ", 0), 0u);
    EXPECT_EQ(w->m_textCtrlTraceFile->GetToolTipText(), wxString::FromUTF8(typed));
    // The project keeps the typed path.
    std::string stored;
    globalSerializer.restore("trace.file", &stored, "");
    EXPECT_EQ(stored, typed);
}

TEST(TraceFrameScreenshot, ScreenshotIsWritten)
{
    // This test does not use the fixture, so it removes the keys itself; the picture then shows
    // the defaults.
    globalSerializer.remove("trace", true);
    // Without a receiver nobody can be told of an arming; with no keys stored, none takes place
    // here.
    auto* w = new Trace_frame(nullptr, boost::make_shared<tarnix::channel::Channel>(), nullptr);
    // The program's icon, 32 x 32.
    EXPECT_TRUE(w->GetIcon().IsOk());
    EXPECT_EQ(w->GetIcon().GetWidth(), 32);
    suitetest::screenshot(w, "trace_settings");
    // No TearDown does this here, so the window has to be destroyed by the test.
    suitetest::destroyNow(w);
}

} // namespace
