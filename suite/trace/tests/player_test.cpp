// The trace player window on the simulated bus: a trace recorded from bus
// traffic and a message script are loaded, played, paused, resumed, looped
// and stopped by the window's buttons while another node receives the
// replay; the control states after every command; load errors; the time
// line's typed times, drags and base time; the project keys; screenshots.
#include "suite/trace/tests/trace_testing.h"

#include <wx/choicdlg.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "suite/trace/DateTimeInput.h"
#include "suite/trace/MultiSlider.h"
#include "suite/trace/PlayerActions.h"
#include "suite/trace/TimeText.h"
#include "suite/trace/TracePlayer.h"
#include "suite/trace/Trace_frame.h"
#include "suite/kit/SuiteGlobals.h"
#include "channel/Channel.h"
#include "conditions/Conditions.h"
#include "serializer/Serializer.h"
#include "trace/TraceListener.h"
#include "trace/TriggeredTraceListener.h"

namespace fs = std::filesystem;
namespace pt = boost::posix_time;
using Clock = std::chrono::steady_clock;
using namespace traceplayer;

namespace {

// The frames a node received, each with the time it arrived; the markers
// the test sends behind the replay are only counted.
class Sink : public tarnix::listeners::ChannelListener {
public:
    static constexpr uint32_t kMarker = 0x7F0;
    struct Frame {
        uint32_t id;
        Clock::time_point at;
    };
    void messageReceived(const KVX_MSG* msg) override
    {
        if (msg->type != KVX_MT_STD_DATA)
            return;
        KVX_CAN_MSG f;
        std::memcpy(&f, msg->payload, sizeof f);
        std::lock_guard<std::mutex> lock(m_Lock);
        if (f.id == kMarker)
            ++m_Markers;
        else
            m_Frames.push_back({f.id, Clock::now()});
    }
    size_t markers()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Markers;
    }
    std::vector<Frame> frames()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Frames;
    }
    std::vector<uint32_t> ids()
    {
        std::vector<uint32_t> out;
        for (const Frame& f : frames())
            out.push_back(f.id);
        return out;
    }
    size_t count() { return frames().size(); }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Frames.clear();
    }

private:
    std::mutex m_Lock;
    std::vector<Frame> m_Frames;
    size_t m_Markers = 0;
};

class Player : public TracePlayer {
public:
    Player(boost::shared_ptr<tarnix::channel::Channel> channel)
        : TracePlayer(nullptr, std::move(channel), wxID_ANY, wxT("TracePlayer"))
    { }
    using TracePlayer::m_BaseTime;
    using TracePlayer::m_Begin;
    using tracePlayer::m_ButtonExtended;
    using tracePlayer::m_ButtonLoop;
    using tracePlayer::m_ButtonPlay;
    using tracePlayer::m_ButtonStop;
    using TracePlayer::m_Current;
    using tracePlayer::m_DateStart;
    using TracePlayer::m_End;
    using tracePlayer::m_MenuItemDateTime;
    using tracePlayer::m_MenuItemDuration;
    using tracePlayer::m_MenuItemOpen;
    using tracePlayer::m_MenuItemTimeBase;
    using tracePlayer::m_PanelDate;
    using tracePlayer::m_PanelMain;
    using tracePlayer::m_PanelTime;
    using TracePlayer::m_Rx;
    using tracePlayer::m_Slider;
    using TracePlayer::m_Start;
    using tracePlayer::m_StatusBar;
    using TracePlayer::m_Stop;
    using tracePlayer::m_TextCurrent;
    using tracePlayer::m_TextFile;
    using tracePlayer::m_TextStart;
    using tracePlayer::m_TextStop;
    using TracePlayer::m_TimeFormat;
    using TracePlayer::m_Tx;
    using TracePlayer::validateFileOpen;

    void enterTime(wxTextCtrl* field, const wxString& text)
    {
        field->ChangeValue(text);
        wxCommandEvent e(wxEVT_TEXT_ENTER, field->GetId());
        e.SetEventObject(field);
        field->GetEventHandler()->ProcessEvent(e);
        suitetest::pump();
    }
};

// Each control as the state's row of the table says.
void expectState(Player* p, ActionId state)
{
    SCOPED_TRACE("state " + std::to_string(state));
    EXPECT_EQ(p->getActionState(), state);
    const uint8_t* row = ActionTable[state];
    for (int c = 0; c <= COL_LOOP; ++c) {
        const bool enabled =
            c == COL_MENU_OPEN ? p->m_MenuItemOpen->IsEnabled() : p->FindWindow(ActionControlIds[c])->IsEnabled();
        EXPECT_EQ(enabled, row[c] != 0) << "column " << c;
    }
    EXPECT_EQ(p->m_ButtonPlay->GetValue(), row[COL_PLAY_PRESSED] != 0);
    if (row[COL_RELEASE_LOOP]) {
        EXPECT_FALSE(p->m_ButtonLoop->GetValue());
    }
}

suitetest::Modal<wxMultiChoiceDialog> directions(std::vector<int> chosen, int answer = wxID_OK)
{
    return suitetest::Modal<wxMultiChoiceDialog>([chosen, answer](wxMultiChoiceDialog* d) {
        EXPECT_EQ(d->GetTitle(), wxT("Select directions"));
        wxArrayInt selections;
        for (int c : chosen)
            selections.Add(c);
        d->SetSelections(selections);
        // What the OK button does before the dialog ends.
        d->TransferDataFromWindow();
        return answer;
    });
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(suitetest::locations().root()) / "player";
        fs::create_directories(dir);
        ASSERT_EQ(replayer->open("CHAN00", 500, true), 0);
        ASSERT_EQ(node->open("CHAN01", 500, true), 0);
        replayer->start();
        node->start();
        node->registerListener(&sink);
    }
    void TearDown() override
    {
        for (Player* p : players)
            suitetest::destroyNow(p);
        suitetest::pump();
        node->unregisterListener(&sink);
        replayer->stop();
        node->stop();
    }
    Player* player()
    {
        players.push_back(new Player(replayer));
        return players.back();
    }
    std::string path(const std::string& name) { return (dir / name).string(); }

    // The node sends the identifiers with the gaps (ms) before each; the
    // replaying channel records what it receives into a trace file. The
    // gaps as the node saw its own frames go are kept.
    std::string record(const std::vector<uint32_t>& ids, const std::vector<int>& gaps)
    {
        const std::string file = path("bus.trace");
        Sink heard;
        {
            tarnix::listeners::TraceListener trace(replayer, false);
            EXPECT_TRUE(trace.initialize(file, true, tarnix::time::Time()));
            replayer->registerListener(&heard);
            for (size_t i = 0; i < ids.size(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gaps[i]));
                KVX_CAN_MSG f{};
                f.id = ids[i];
                f.length = 1;
                f.msg[0] = static_cast<uint8_t>(i);
                EXPECT_EQ(node->queueMsg(f, false, false, 0), 0);
            }
            EXPECT_TRUE(suitetest::pumpUntil([&] { return heard.count() == ids.size(); }, std::chrono::seconds(10)));
            replayer->unregisterListener(&heard);
        }
        const auto frames = heard.frames();
        recordedGaps.clear();
        for (size_t i = 1; i < frames.size(); ++i)
            recordedGaps.push_back(std::chrono::duration<double, std::milli>(frames[i].at - frames[i - 1].at).count());
        return file;
    }
    void open(Player* p, const std::string& file, std::vector<int> chosen = {0})
    {
        wxTEST_DIALOG(suitetest::click(p, ID_TP_BUTTON_OPEN), tracetest::pick(file), directions(chosen));
    }
    // Every frame the replaying channel sent so far has reached the node: a
    // marker queued behind them has.
    // Every frame the player queued has reached the node: a marker queued
    // behind them on the same channel arrives after them.
    bool drained()
    {
        const size_t before = sink.markers();
        KVX_CAN_MSG f{};
        f.id = Sink::kMarker;
        return replayer->queueMsg(f, false, false, 0) == 0 &&
               suitetest::pumpUntil([&] { return sink.markers() > before; }, std::chrono::seconds(30));
    }
    bool waitForState(Player* p, ActionId state, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return suitetest::pumpUntil([&] { return p->getActionState() == state; }, limit);
    }

    suitetest::BusFixture sim;
    boost::shared_ptr<tarnix::channel::Channel> replayer = boost::make_shared<tarnix::channel::Channel>();
    boost::shared_ptr<tarnix::channel::Channel> node = boost::make_shared<tarnix::channel::Channel>();
    Sink sink;
    std::vector<Player*> players;
    std::vector<double> recordedGaps;
    fs::path dir;
};

const std::vector<uint32_t> kIds = {0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x108};
// The trace source sends frames 100 ms apart or closer back to back: the
// gaps here are longer.
const std::vector<int> kGaps = {0, 150, 120, 200, 110, 160, 130, 140};

TEST_F(PlayerTest, RecordedTraceIsReplayedWithItsGapsPausedResumedLoopedAndStopped)
{
    const std::string file = record(kIds, kGaps);
    sink.clear();
    Player* p = player();
    expectState(p, NO_FILE);
    open(p, file);
    expectState(p, STOPPED);
    EXPECT_TRUE(p->m_Rx);
    EXPECT_FALSE(p->m_Tx);
    EXPECT_EQ(suitetest::text(p->m_TextFile), file);
    EXPECT_EQ(p->m_StatusBar->GetStatusText(2), wxString::FromUTF8("Format: hh:mm:ss.\xC2\xB5s"));
    EXPECT_TRUE(p->m_Slider->IsEnabled());
    EXPECT_EQ(p->m_Slider->GetCount(), 3u);

    // The whole replay: every frame in order, with the recorded gaps.
    const size_t idle = suitetest::scheduledTasks(); // before the replay's tasks
    tracetest::mouseClick(p->m_ButtonPlay);
    expectState(p, PLAYING);
    EXPECT_TRUE(p->m_Slider->IsLocked(1));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() == kIds.size(); }, std::chrono::seconds(10)));
    const Clock::time_point last = sink.frames().back().at;
    ASSERT_TRUE(waitForState(p, STOPPED, std::chrono::seconds(2)));
    const double toStopped = std::chrono::duration<double, std::milli>(Clock::now() - last).count();
    // How soon the player is back is a matter for suite_trace_player_bench;
    // here it is enough that it comes back within the wait above.
    std::printf("back in STOPPED %.1f ms after the last frame\n", toStopped);
    expectState(p, STOPPED);
    EXPECT_EQ(p->m_Current, p->m_Stop);
    EXPECT_EQ(sink.ids(), kIds);
    const auto frames = sink.frames();
    std::vector<double> errors;
    for (size_t i = 1; i < frames.size(); ++i) {
        const double gap = std::chrono::duration<double, std::milli>(frames[i].at - frames[i - 1].at).count();
        errors.push_back(std::abs(gap - recordedGaps[i - 1]));
    }
    // The timing's accuracy is measured by suite_trace_player_bench. What
    // holds on any machine, however loaded: the replay keeps the recorded
    // gaps rather than sending the frames back to back. The gaps heard while
    // recording carry the delivery's own delays, so the floor is half their
    // span: a replay that dropped the gaps takes a few milliseconds.
    std::printf("median gap error %.2f ms\n", median(errors));
    const double span = std::chrono::duration<double, std::milli>(frames.back().at - frames.front().at).count();
    double recordedSpan = 0;
    for (size_t i = 1; i < frames.size(); ++i)
        recordedSpan += recordedGaps[i - 1];
    EXPECT_GE(span, recordedSpan / 2);

    // Start after the end begins again at the start pointer; a pause keeps
    // the place, and the resume goes on from there.
    sink.clear();
    tracetest::mouseClick(p->m_ButtonPlay);
    expectState(p, PLAYING);
    ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() >= 3; }));
    tracetest::mouseClick(p->m_ButtonPlay);
    expectState(p, PAUSED);
    EXPECT_FALSE(p->m_Slider->IsLocked(1));
    // The replay's tasks have left the scheduler (a task under way ends its
    // run first); a frame sent just before the pause may still be on its way.
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle));
    ASSERT_TRUE(drained());
    const size_t atPause = sink.count();
    ASSERT_TRUE(drained());
    EXPECT_EQ(sink.count(), atPause);
    tracetest::mouseClick(p->m_ButtonPlay);
    expectState(p, PLAYING);
    ASSERT_TRUE(waitForState(p, STOPPED, std::chrono::seconds(30)));
    // The last frame may still be on its way to the node when the player stops.
    ASSERT_TRUE(drained());
    const std::vector<uint32_t> both = sink.ids();
    EXPECT_EQ(both.front(), kIds.front());
    EXPECT_EQ(both.back(), kIds.back());
    EXPECT_TRUE(std::is_sorted(both.begin(), both.end()));
    EXPECT_GE(both.size(), kIds.size());
    EXPECT_EQ(both.size(), kIds.size());

    // Stop while playing: back to the start pointer.
    sink.clear();
    tracetest::mouseClick(p->m_ButtonPlay);
    ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() >= 2; }));
    suitetest::click(p, ID_TP_BUTTON_STOP);
    expectState(p, STOPPED);
    EXPECT_EQ(p->m_Current, p->m_Start);
    EXPECT_DOUBLE_EQ(p->m_Slider->GetSlider(1), p->m_Slider->GetSlider(0));

    // Loop: the replay starts again at the start pointer until stopped.
    sink.clear();
    tracetest::mouseClick(p->m_ButtonLoop);
    EXPECT_TRUE(p->m_ButtonLoop->GetValue());
    tracetest::mouseClick(p->m_ButtonPlay);
    expectState(p, PLAYING);
    EXPECT_FALSE(p->m_ButtonLoop->IsEnabled());
    ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() >= kIds.size() + 2; }, std::chrono::seconds(10)));
    expectState(p, PLAYING);
    const std::vector<uint32_t> looped = sink.ids();
    EXPECT_EQ(looped[kIds.size()], kIds.front());

    // Closing pauses and only hides.
    p->Show();
    suitetest::pump();
    EXPECT_FALSE(p->Close());
    suitetest::pump();
    EXPECT_FALSE(p->IsShown());
    expectState(p, PAUSED);
    const size_t atClose = sink.count();
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle));
    ASSERT_TRUE(drained());
    EXPECT_LE(sink.count(), atClose + 1);
    EXPECT_EQ(suitetest::text(p->m_TextFile), file);
    suitetest::click(p, ID_TP_BUTTON_STOP);
    expectState(p, STOPPED);
    EXPECT_TRUE(p->m_ButtonLoop->GetValue());
}

TEST_F(PlayerTest, MessageScriptPlaysInTheDurationFormat)
{
    const std::string file = path("s.mf");
    suitetest::writeFile(file, "D 0x201 1 0x01\nW 60\nD 0x202 1 0x02\nW 40\nD 0x203 0\n");
    Player* p = player();
    wxTEST_DIALOG(suitetest::click(p, ID_TP_BUTTON_OPEN), tracetest::pick(file));
    expectState(p, STOPPED);
    EXPECT_EQ(p->m_TimeFormat, FORMAT_DURATION);
    EXPECT_FALSE(p->m_MenuItemDateTime->IsEnabled());
    EXPECT_TRUE(p->m_MenuItemDuration->IsChecked());
    EXPECT_FALSE(p->m_MenuItemTimeBase->IsEnabled());
    EXPECT_EQ(p->m_StatusBar->GetStatusText(1), wxT("Left: 0.100000"));
    tracetest::mouseClick(p->m_ButtonPlay);
    ASSERT_TRUE(waitForState(p, STOPPED));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() >= 3; })); // the last one may still be on its way
    EXPECT_EQ(sink.ids(), (std::vector<uint32_t>{0x201, 0x202, 0x203}));
}

TEST_F(PlayerTest, LoadErrors)
{
    const std::string header = "Start trace on 2012-Jan-05 10:00:00\r\n";
    const std::string frame = "Rx SD 000000000 000000000 0x00000001 0 \r\n";
    struct Row {
        const char* name;
        std::string file;
        std::string text;
        std::string message;
    };
    const Row rows[] = {
        {"upper-case extension", "a.TRC", header + frame, "Unkown file extension, please try another file."},
        {"no point", "trace_file", header + frame, "Unkown file extension, please try another file."},
        {"start equals stop", "one.trace", header + frame + "Stop trace\r\n",
         "The time for start and stop cannot be equal."},
        {"-7", "", "", "Error: Cannot open the given file.\n"},
        {"-6", "empty.trace", "", "Error: Given file is empty.\n"},
        {"-6, a script", "empty.mf", "", "Error: Given file is empty.\n"},
        {"-6, a script of blank lines", "blank.mf", " \r\n\t\n\n", "Error: Given file is empty.\n"},
        {"-9, a script above 4 MiB", "large.mf", std::string((4 << 20) + 1, '\n'),
         "Error: The message script is larger than 4 MiB.\n"},
        {"-4", "nodate.trace", "Start trace\r\n" + frame, "Error: Cannot read base date.\n"},
        {"-3", "header.trace", header + "Stop trace\r\n", "Error: Cannot read trace format.\n"},
        {"-1, a script with nothing to send", "bad.mf", "W 10\n; standard identifier above 0x7FF\nD 0x800 0\n",
         "Error: Cannot read message format in line 3.\n"},
    };
    Player* p = player();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string file = r.file.empty() ? path("missing.trace") : path(r.file);
        if (!r.file.empty())
            suitetest::writeFile(file, r.text);
        p->m_Rx = true;
        bool loaded = true;
        wxTEST_DIALOG(loaded = p->validateFileOpen(file), suitetest::Message(wxID_OK, r.message, "Error"));
        EXPECT_FALSE(loaded);
        expectState(p, NO_FILE);
        EXPECT_FALSE(p->m_Rx);
    }
    // The direction dialog: cancelled, no message; nothing chosen, a message.
    // (The trace is written, not recorded: a loaded machine may send two
    // recorded frames back to back, with one time stamp.)
    const std::string file = path("good.trace");
    suitetest::writeFile(file, header + frame + "Rx SD 000000000 050000000 0x00000002 0 \r\nStop trace\r\n");
    wxTEST_DIALOG(suitetest::click(p, ID_TP_BUTTON_OPEN), tracetest::pick(file), directions({0}, wxID_CANCEL));
    expectState(p, NO_FILE);
    wxTEST_DIALOG(suitetest::click(p, ID_TP_BUTTON_OPEN), tracetest::pick(file), directions({}),
                  suitetest::Message(wxID_OK, "Error, no direction selected.", "Error"));
    expectState(p, NO_FILE);
    // Opening again forgets the directions: the dialog is asked again.
    open(p, file, {0, 1});
    expectState(p, STOPPED);
    EXPECT_TRUE(p->m_Rx && p->m_Tx);
    open(p, file, {1});
    EXPECT_FALSE(p->m_Rx);
    EXPECT_TRUE(p->m_Tx);
}

TEST_F(PlayerTest, AnArmedTraceNeverWritesIntoTheReplayedFile)
{
    // The trace was deactivated, its trigger left armed on the replaying
    // channel: any frame, sent or received, starts a recording appended to
    // the very file the player is about to replay.
    const std::string file = record(kIds, kGaps);
    const std::string recorded = suitetest::readFile(file);
    sink.clear();
    tarnix::conditions::CanMsgCountCondition anyFrame(1);
    tarnix::listeners::TriggeredTraceListener armed(replayer, file, false, &anyFrame, nullptr, false, false, 0, 0);

    Player* p = player();
    p->Show();
    suitetest::settle();
    wxWindow* openButton = p->FindWindow(ID_TP_BUTTON_OPEN);
    wxTEST_DIALOG(EXPECT_TRUE(tracetest::pointerClick(openButton, [&] { return p->getActionState() == STOPPED; })),
                  tracetest::pick(file), directions({0}),
                  suitetest::Message(wxID_OK,
                                     "The armed trace writes into this file. While the file is loaded here, the "
                                     "trace writes nothing into it.",
                                     "Warning"));
    ASSERT_TRUE(tracetest::pointerClick(p->m_ButtonPlay, [&] { return sink.count() == kIds.size(); }));
    ASSERT_TRUE(waitForState(p, STOPPED));
    EXPECT_EQ(sink.ids(), kIds);
    EXPECT_FALSE(armed.isTracing());
    EXPECT_EQ(suitetest::readFile(file), recorded) << "the replayed file was written into";

    // Once the player is gone the file is no longer read: the armed trace
    // records again.
    suitetest::destroyNow(p);
    players.clear();
    suitetest::pump();
    KVX_CAN_MSG f{};
    f.id = 0x321;
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        node->queueMsg(f, false, false, 0);
        return suitetest::readFile(file).size() > recorded.size();
    }));
}

// The trace settings window with the controls the test sets.
class TraceSettings : public Trace_frame {
public:
    using frameTrace::m_checkEnableStart;
    using frameTrace::m_checkEnableStop;
    using frameTrace::m_radioOverwrite;
    using Trace_frame::Trace_frame;
};

// Counts the frames of one identifier that a channel sent.
class SentCounter : public tarnix::listeners::ChannelListener {
public:
    explicit SentCounter(uint32_t id) : m_Id(id) { }
    void messageSent(const KVX_MSG* msg, int) override
    {
        KVX_CAN_MSG f;
        std::memcpy(&f, msg->payload, sizeof f);
        if (msg->type == KVX_MT_STD_DATA && f.id == m_Id)
            ++count;
    }
    std::atomic<int> count{0};

private:
    uint32_t m_Id;
};

// A trace armed by Activate without a start trigger records at once (the
// main window starts it on TRACE_SETTINGS_OK). In either order, nothing is
// written into the file while the player has it loaded, with Loop too, and
// the trace writes again once the player lets the file go.
TEST_F(PlayerTest, ARunningTraceWritesNothingIntoTheLoadedFile)
{
    struct Case {
        const char* name;
        bool traceFirst;
        bool loop;
    };
    const Case cases[] = {
        {"trace first", true, false}, {"trace first, loop", true, true}, {"player first, loop", false, true}};
    const std::string file = path("running.trace");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        globalSerializer.remove("trace", true);
        if (c.traceFirst)
            suitetest::writeFile(file, "");
        else
            fs::copy_file(record(kIds, kGaps), file, fs::copy_options::overwrite_existing);
        auto* settings = new TraceSettings(nullptr, replayer, nullptr);
        settings->m_radioOverwrite->SetValue(true);
        settings->m_checkEnableStart->SetValue(false);
        settings->m_checkEnableStop->SetValue(false);
        wxTEST_DIALOG(suitetest::click(settings, ID_TRACE_SELECT_FILE), tracetest::pick(file));
        settings->Show();
        suitetest::settle();
        wxWindow* activate = settings->FindWindow(ID_TRACE_ACTIVATE);
        auto arm = [&] {
            ASSERT_TRUE(tracetest::pointerClick(activate, [&] { return settings->getTriggeredTraceListener(); }));
            // What the main window does on TRACE_SETTINGS_OK without a start trigger.
            ASSERT_TRUE(settings->getTriggeredTraceListener()->startTracing(nullptr, tarnix::listeners::LS_START));
        };
        auto nodeSends = [&](uint32_t id) {
            KVX_CAN_MSG f{};
            f.id = id;
            f.length = 1;
            return node->queueMsg(f, false, false, 0) == 0;
        };

        if (c.traceFirst) {
            arm();
            // The node's frames are recorded, with gaps the player keeps.
            for (size_t i = 0; i < 3; ++i) {
                if (i != 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(150));
                ASSERT_TRUE(nodeSends(kIds[i]));
                ASSERT_TRUE(suitetest::pumpUntil([&] {
                    return suitetest::readFile(file).find(" 0x0000010" + std::to_string(i + 1) + " ") !=
                           std::string::npos;
                }));
            }
        }
        const std::string recorded = suitetest::readFile(file);
        sink.clear();
        Player* p = player();
        p->Show();
        suitetest::settle();
        wxWindow* openButton = p->FindWindow(ID_TP_BUTTON_OPEN);
        if (c.traceFirst) {
            wxTEST_DIALOG(
                EXPECT_TRUE(tracetest::pointerClick(openButton, [&] { return p->getActionState() == STOPPED; })),
                tracetest::pick(file), directions({0}),
                suitetest::Message(wxID_OK,
                                   "The armed trace writes into this file. While the file is loaded here, the "
                                   "trace writes nothing into it.",
                                   "Warning"));
        } else {
            wxTEST_DIALOG(
                EXPECT_TRUE(tracetest::pointerClick(openButton, [&] { return p->getActionState() == STOPPED; })),
                tracetest::pick(file), directions({0}));
        }
        ASSERT_EQ(p->getActionState(), STOPPED);
        if (!c.traceFirst) {
            // The player has the file: Activate is refused, nothing is armed.
            settings->Show();
            suitetest::settle();
            bool refused = false;
            wxTEST_DIALOG(EXPECT_TRUE(tracetest::pointerClick(activate, [&] { return refused; })),
                          suitetest::Modal<wxMessageDialog>([&](wxMessageDialog* d) {
                              EXPECT_EQ(d->GetMessage(), wxT("Error the trace file is loaded in the trace player. "
                                                             "Choose another file."));
                              refused = true;
                              return wxID_OK;
                          }));
            EXPECT_EQ(settings->getTriggeredTraceListener(), nullptr);
            settings->Hide();
        }
        const size_t frames = c.traceFirst ? 3 : kIds.size();
        if (c.loop) {
            ASSERT_TRUE(tracetest::pointerClick(p->m_ButtonLoop, [&] { return p->m_ButtonLoop->GetValue(); }));
        }
        ASSERT_TRUE(tracetest::pointerClick(
            p->m_ButtonPlay, [&] { return sink.count() >= (c.loop ? 2 * frames + 1 : frames); },
            std::chrono::seconds(30)));
        suitetest::screenshot(p, std::string("player_running_trace_") + (c.traceFirst ? "first" : "second"));
        if (c.loop) {
            ASSERT_TRUE(tracetest::pointerClick(p->FindWindow(ID_TP_BUTTON_STOP),
                                                [&] { return p->getActionState() == STOPPED; }));
        }
        ASSERT_TRUE(waitForState(p, STOPPED));
        // Every frame the replaying channel sent was handed to the trace
        // before the marker sent behind them.
        SentCounter marker(Sink::kMarker);
        replayer->registerListener(&marker);
        ASSERT_TRUE(drained());
        ASSERT_TRUE(suitetest::pumpUntil([&] { return marker.count.load() > 0; }));
        replayer->unregisterListener(&marker);
        EXPECT_EQ(suitetest::readFile(file), recorded) << "the loaded file was written into";

        // The player lets the file go: the trace writes again.
        suitetest::destroyNow(p);
        players.clear();
        suitetest::pump();
        if (!c.traceFirst) {
            settings->Show();
            suitetest::settle();
            arm();
        }
        ASSERT_TRUE(nodeSends(0x321));
        EXPECT_TRUE(
            suitetest::pumpUntil([&] { return suitetest::readFile(file).find(" 0x00000321 ") != std::string::npos; }));
        suitetest::destroyNow(settings);
        suitetest::pump();
    }
    globalSerializer.remove("trace", true);
}

TEST_F(PlayerTest, DamagedLinesAreCountedWhenTheLoadEnds)
{
    struct Case {
        const char* file;
        std::string text;
        std::string warning;
    };
    const Case cases[] = {
        {"damaged.trace",
         "Start trace on 2012-Jan-05 10:00:00\r\n"
         "Rx SD 000000000 000000000 0x00000201 0 \r\n"
         "Rx SD 000000000 0100\r\n" // cut short
         "Rx SD 000000000 020000000 0x00000202 0 \r\n" +
             std::string("\x7f\x00\x01\xfe\xff binary\r\n", 14) +
             "Rx BE 000000000 030000000 BusError 0x12 (bit error, dirIN) Rx Errors 1 Tx Errors 0\r\n"
             "Rx SD 000000000 040000000 0x00000203 0 \r\n"
             "Stop trace\r\n",
         "2 damaged lines of the file are not replayed, the first is line 3."},
        // Each kind of script line that cannot be read whole: none of them
        // goes out as another frame.
        {"damaged.mf",
         "D 0x201 0\n"
         "D 7FF 2 AA BB\n" // hexadecimal without its prefix
         "D 0x1D0 9 1\n" // length 9
         "D 0x800 0\n" // standard identifier above 0x7FF
         "D 0x202 1 12345\n" // a byte read only in part
         "W 10ms\n"
         "D 0x202 0\n"
         "D 0x203 1 0x03\n",
         "5 damaged lines of the file are not replayed, the first is line 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        sink.clear();
        const std::string file = path(c.file);
        suitetest::writeFile(file, c.text);
        Player* p = player();
        p->Show();
        suitetest::settle();
        const bool trace = std::string(c.file).find(".trace") != std::string::npos;
        if (trace) {
            wxTEST_DIALOG(EXPECT_TRUE(tracetest::pointerClick(p->FindWindow(ID_TP_BUTTON_OPEN),
                                                              [&] { return p->getActionState() == STOPPED; })),
                          tracetest::pick(file), directions({0}), suitetest::Message(wxID_OK, c.warning, "Warning"));
        } else {
            wxTEST_DIALOG(EXPECT_TRUE(tracetest::pointerClick(p->FindWindow(ID_TP_BUTTON_OPEN),
                                                              [&] { return p->getActionState() == STOPPED; })),
                          tracetest::pick(file), suitetest::Message(wxID_OK, c.warning, "Warning"));
        }
        // What can be read is replayed, in order.
        ASSERT_TRUE(tracetest::pointerClick(p->m_ButtonPlay, [&] { return sink.count() == 3; }));
        EXPECT_EQ(sink.ids(), (std::vector<uint32_t>{0x201, 0x202, 0x203}));
        ASSERT_TRUE(waitForState(p, STOPPED));
        ASSERT_TRUE(drained());
        EXPECT_EQ(sink.ids(), (std::vector<uint32_t>{0x201, 0x202, 0x203})) << "a damaged line was sent";
        suitetest::destroyNow(p);
        players.clear();
        suitetest::pump();
    }
}

TEST_F(PlayerTest, TimeLineTypedTimesDragsAndBase)
{
    const std::string file = record(kIds, kGaps);
    Player* p = player();
    open(p, file);
    p->Show();
    tracetest::mouseClick(p->m_ButtonExtended);
    EXPECT_TRUE(p->m_PanelTime->IsShown());
    EXPECT_FALSE(p->m_PanelDate->IsShown());
    const pt::ptime begin = p->m_Begin;
    // A typed time of day lands on the pointer's day and is held between its bounds.
    const pt::ptime mid = begin + pt::milliseconds(300);
    p->enterTime(p->m_TextCurrent, wxString::FromUTF8(*traceplayer::ptimeToString(mid, 0, begin)));
    EXPECT_EQ(p->m_Current, mid);
    p->enterTime(p->m_TextStart, wxT("00:00:00"));
    EXPECT_EQ(p->m_Start, begin);
    wxTEST_DIALOG(p->enterTime(p->m_TextStop, wxT("letters")), suitetest::Message(wxID_OK, "Invalid input", "Error"));
    EXPECT_EQ(suitetest::text(p->m_TextStop), *traceplayer::ptimeToString(p->m_Stop, 0, begin));
    // Duration format: seconds from the first record; negative input is refused.
    p->ProcessCommand(ID_TP_MENU_DURATION);
    suitetest::pump();
    EXPECT_EQ(p->m_TimeFormat, FORMAT_DURATION);
    EXPECT_FALSE(p->m_MenuItemTimeBase->IsEnabled());
    EXPECT_EQ(suitetest::text(p->m_TextCurrent), "0.300000");
    p->enterTime(p->m_TextCurrent, wxT("0.5s"));
    EXPECT_EQ(p->m_Current, begin + pt::milliseconds(500));
    wxTEST_DIALOG(p->enterTime(p->m_TextCurrent, wxT("-1")), suitetest::Message(wxID_OK, "Invalid input", "Error"));
    EXPECT_EQ(p->m_Current, begin + pt::milliseconds(500));
    p->ProcessCommand(ID_TP_MENU_DATE_TIME);
    suitetest::pump();
    EXPECT_TRUE(p->m_MenuItemTimeBase->IsEnabled());

    // Dragging the start pointer past the current one leaves it there.
    wxMultiSliderEvent motion(wxEVT_MULTI_SLIDER_MOTION, p->m_Slider->GetId());
    motion.SetIdx(0);
    motion.SetUnits(5.0);
    p->m_Slider->GetEventHandler()->ProcessEvent(motion);
    EXPECT_EQ(p->m_Start, p->m_Current);
    EXPECT_EQ(p->m_StatusBar->GetStatusText(0).BeforeFirst(':'), wxT("Start"));
    wxMultiSliderEvent set(wxEVT_MULTI_SLIDER_SET, p->m_Slider->GetId());
    set.SetIdx(0);
    set.SetUnits(5.0);
    p->m_Slider->GetEventHandler()->ProcessEvent(set);
    EXPECT_EQ(p->m_StatusBar->GetStatusText(0), wxEmptyString);

    // The base time: OK unchanged keeps the exact base; a day later moves every time.
    const pt::ptime base = p->m_BaseTime;
    const pt::ptime start = p->m_Start;
    const double startUnits = p->m_Slider->GetSlider(0);
    wxTEST_DIALOG(p->ProcessCommand(ID_TP_MENU_TIME_BASE), suitetest::Modal<DateTimeInput>([&](DateTimeInput* d) {
                      EXPECT_EQ(d->getTime(), base);
                      return wxID_OK;
                  }));
    EXPECT_EQ(p->m_BaseTime, base);
    wxTEST_DIALOG(p->ProcessCommand(ID_TP_MENU_TIME_BASE), suitetest::Modal<DateTimeInput>([&](DateTimeInput* d) {
                      d->setTime(base + pt::hours(24));
                      return wxID_OK;
                  }));
    EXPECT_EQ(p->m_BaseTime, base + pt::hours(24));
    EXPECT_EQ(p->m_Start, start + pt::hours(24));
    EXPECT_DOUBLE_EQ(p->m_Slider->GetSlider(0), startUnits);
    // The close box gives 16: the base stays.
    wxTEST_DIALOG(p->ProcessCommand(ID_TP_MENU_TIME_BASE), suitetest::Modal<DateTimeInput>([&](DateTimeInput* d) {
                      d->setTime(base);
                      return DateTimeInput::kClosed;
                  }));
    EXPECT_EQ(p->m_BaseTime, base + pt::hours(24));
}

TEST_F(PlayerTest, SettingsRoundTrip)
{
    const std::string file = record(kIds, kGaps);
    tarnix::serializer::Serializer project("ostrevi2");
    Player* fresh = player();
    fresh->serialize("player", project);
    std::string stored = "absent";
    project.restore("player.file", &stored, "absent");
    EXPECT_EQ(stored, "absent"); // never loaded: nothing written

    Player* p = player();
    open(p, file);
    tracetest::mouseClick(p->m_ButtonLoop);
    tracetest::mouseClick(p->m_ButtonExtended);
    const pt::ptime begin = p->m_Begin;
    p->enterTime(p->m_TextCurrent,
                 wxString::FromUTF8(*traceplayer::ptimeToString(begin + pt::milliseconds(250), 0, begin)));
    p->serialize("player", project);
    std::string current;
    project.restore("player.current", &current, "");
    EXPECT_EQ(current, traceplayer::toIsoText(begin + pt::milliseconds(250)));
    EXPECT_NE(current.find('.'), std::string::npos);

    // A base that is not the file's own and a whole-second start are kept as stored.
    const pt::ptime otherBase = pt::time_from_string("2020-02-02 20:20:20");
    project.store("player.base", traceplayer::toIsoText(otherBase));
    Player* q = player();
    q->deserialize("player", project);
    suitetest::pump();
    expectState(q, STOPPED);
    EXPECT_TRUE(q->m_Rx);
    EXPECT_FALSE(q->m_Tx);
    EXPECT_EQ(q->m_BaseTime, otherBase);
    EXPECT_EQ(q->m_Current, begin + pt::milliseconds(250));
    EXPECT_TRUE(q->m_ButtonLoop->GetValue());
    EXPECT_TRUE(q->m_ButtonExtended->GetValue());
    EXPECT_TRUE(q->m_PanelTime->IsShown());
    EXPECT_EQ(q->m_TimeFormat, FORMAT_DATE_TIME);

    // Unreadable times keep the load's positions; a format other than 0 and 1 becomes 0.
    project.store("player.current", std::string("garbage"));
    project.store("player.timeFormat", 7);
    Player* r = player();
    wxTEST_DIALOG(r->deserialize("player", project),
                  suitetest::Message(wxID_OK, "Error while restoring slider positions", "Error"),
                  suitetest::Message(wxID_OK, "Error while restoring TimeFormat, using default", "Warning"));
    expectState(r, STOPPED);
    EXPECT_EQ(r->m_Current, r->m_Begin);
    EXPECT_EQ(r->m_TimeFormat, FORMAT_DATE_TIME);
    EXPECT_TRUE(r->m_MenuItemDateTime->IsChecked());

    // Back in NO_FILE after a load: an empty file, and nothing restored.
    wxTEST_DIALOG(r->validateFileOpen(path("nothing.xyz")),
                  suitetest::Message::containing(wxID_OK, "Unkown file extension"));
    tarnix::serializer::Serializer empty("ostrevi2");
    r->serialize("player", empty);
    stored = "absent";
    empty.restore("player.file", &stored, "absent");
    EXPECT_EQ(stored, "");
    Player* s = player();
    s->deserialize("player", empty);
    expectState(s, NO_FILE);
}

TEST_F(PlayerTest, DestroyedMidReplayAndPointersMovedDuringIt)
{
    const std::string file = record(kIds, kGaps);
    const size_t idle = suitetest::scheduledTasks();
    for (int round = 0; round < 2; ++round) {
        Player* p = new Player(replayer);
        open(p, file);
        tracetest::mouseClick(p->m_ButtonPlay);
        ASSERT_TRUE(suitetest::pumpUntil([&] { return sink.count() >= 2; }));
        // The GUI moves the stop pointer while the dispatcher replays.
        for (int i = 0; i < 20; ++i) {
            wxMultiSliderEvent motion(wxEVT_MULTI_SLIDER_MOTION, p->m_Slider->GetId());
            motion.SetIdx(2);
            motion.SetUnits(p->m_Slider->GetMaxUnits() - 0.01 * i);
            p->m_Slider->GetEventHandler()->ProcessEvent(motion);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            suitetest::pump();
        }
        suitetest::destroyNow(p);
        sink.clear();
    }
    // Nothing of the players runs on: their tasks have left the scheduler,
    // and what they sent before is in.
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle));
    ASSERT_TRUE(drained());
    EXPECT_LE(sink.count(), 1u);
}

// The extended rows opened as the expander's click does.
void openExtended(Player* p)
{
    p->m_ButtonExtended->SetValue(true);
    wxCommandEvent click(wxEVT_BUTTON, ID_TP_BUTTON_EXTENDED);
    click.SetEventObject(p->m_ButtonExtended);
    p->ProcessWindowEvent(click);
    suitetest::pump();
}

// A player loaded with a trace of 2.5 s, across midnight or within one day,
// shown with the extended rows open or closed. Each picture is taken by a
// program run of its own: on the test display (no window manager) a window
// made after another shown one is not drawn.
Player* shotPlayer(bool acrossMidnight, bool extended)
{
    const std::string file = (fs::path(suitetest::locations().root()) / "shot.trace").string();
    suitetest::writeFile(file, std::string("Start trace on 2012-Jan-05 ") + (acrossMidnight ? "23:59:59" : "10:00:00") +
                                   "\r\n"
                                   "Rx SD 000000000 000000000 0x00000001 1  01\r\n"
                                   "Rx SD 000000002 500000000 0x00000002 1  02\r\n"
                                   "Stop trace\r\n");
    // The pictures need no replay: the channel is not opened.
    auto* p = new Player(boost::make_shared<tarnix::channel::Channel>());
    p->m_Rx = true;
    EXPECT_TRUE(p->validateFileOpen(file));
    if (extended)
        openExtended(p);
    return p;
}

TEST(TracePlayerScreenshots, SmallScreenshotIsWritten)
{
    Player* p = shotPlayer(false, false);
    EXPECT_EQ(p->GetSize(), wxSize(500, 190));
    // The program's icon, 32 x 32.
    EXPECT_TRUE(p->GetIcon().IsOk());
    EXPECT_EQ(p->GetIcon().GetWidth(), 32);
    suitetest::screenshot(p, "player_small");
    suitetest::destroyNow(p);
}

TEST(TracePlayerScreenshots, TimeScreenshotIsWritten)
{
    Player* p = shotPlayer(false, true);
    EXPECT_TRUE(p->m_PanelTime->IsShown());
    EXPECT_FALSE(p->m_PanelDate->IsShown());
    EXPECT_EQ(p->GetSize(), wxSize(500, 235));
    suitetest::screenshot(p, "player_time");
    suitetest::destroyNow(p);
}

TEST(TracePlayerScreenshots, DateScreenshotIsWritten)
{
    Player* p = shotPlayer(true, true);
    EXPECT_TRUE(p->m_PanelTime->IsShown());
    EXPECT_TRUE(p->m_PanelDate->IsShown());
    EXPECT_EQ(p->GetSize(), wxSize(500, 260));
    suitetest::screenshot(p, "player_date");
    suitetest::destroyNow(p);
}

TEST(TracePlayerScreenshots, DialogScreenshotIsWritten)
{
    auto* dialog = new DateTimeInput(nullptr, pt::time_from_string("2012-01-05 23:59:59.250000"), -pt::minutes(90));
    suitetest::screenshot(dialog, "base_dialog");
    suitetest::destroyNow(dialog);
}

} // namespace
