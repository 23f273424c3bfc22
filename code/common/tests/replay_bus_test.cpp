// The player task on the simulated bus: repetitions, loops, a full send
// queue, a stopped channel, source errors and the pointer pass-throughs; and
// the round trip of live traffic: recorded by the trace writer on one
// channel, read back and replayed from another, received on a third with the
// same frames in the same order, the player asking for the recorded spacing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "bus_channels.h"
#include "recorder.h"
#include "replay/CanPlayerTask.h"
#include "replay/MfScriptCanRecordProvider.h"
#include "replay/TraceCanRecordProvider.h"
#include "tasks/TimedTaskManager.h"
#include "trace/TraceListener.h"

using namespace kvxtest;
using tarnix::utils::CanPlayerTask;
using tarnix::utils::CanRecord;
using tarnix::utils::MfScriptCanRecordProvider;
using tarnix::utils::TraceCanRecordProvider;
namespace fs = std::filesystem;
namespace pt = boost::posix_time;

namespace {

// Holds the channel's send thread inside its first sent-message call until
// released, so that the send queue fills.
class Gate : public tarnix::listeners::ChannelListener {
public:
    // Blocks the calling thread until open(), or for 30 seconds at most, so a failed test cannot
    // hang its channel. The wait releases the lock, which lets waitEntered and open in; once open,
    // later calls pass straight through.
    void messageSent(const KVX_MSG*, int) override
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Entered = true;
        m_Changed.notify_all();
        m_Changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_Open; });
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_Entered; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Entered = false;
    bool m_Open = false;
};

// What a frame is, without its time.
std::string frameOf(const KVX_MSG& m)
{
    // Type, identifier and length, followed by the data bytes for data frames. Remote frames leave
    // the bytes out, as they carry none, and a length above 8 shows 8 bytes.
    KVX_CAN_MSG f;
    std::memcpy(&f, m.payload, sizeof f);
    std::string s = std::to_string(m.type) + ":" + std::to_string(f.id) + ":" + std::to_string(f.length);
    if (m.type == KVX_MT_STD_DATA || m.type == KVX_MT_EXT_DATA)
        for (int i = 0; i < f.length && i < 8; ++i)
            s += " " + std::to_string(f.msg[i]);
    return s;
}

// Packs a record from a trace into a message and uses the overload above, so that recorded and
// live frames are compared in one and the same format.
std::string frameOf(const CanRecord& r)
{
    KVX_MSG m{};
    m.type = tarnix::channel::canFrameType(r.isExtended(), r.isRemote());
    std::memcpy(m.payload, &r.getFrame(), sizeof(KVX_CAN_MSG));
    return frameOf(m);
}

// Message time in milliseconds, the unit in which processTask gives its waits.
double millis(const KVX_MSG& m) { return m.ts_sec * 1000.0 + m.ts_nsec / 1e6; }

// Channels a and b are started and everything b reports goes to onB; the player tasks send on a.
// Channel c is left for the round trip test.
class Player : public BusChannels {
protected:
    void SetUp() override
    {
        BusChannels::SetUp();
        // Registered before the start, so that nothing on b goes unrecorded.
        b->registerListener(&onB);
        a->start();
        b->start();
    }
    boost::shared_ptr<MfScriptCanRecordProvider> script(const std::string& text)
    {
        const fs::path p = dir / ("s" + std::to_string(++scripts) + ".mf");
        std::ofstream(p, std::ios::binary) << text;
        auto s = boost::make_shared<MfScriptCanRecordProvider>();
        // EXPECT because this function returns a value; ASSERT works in void functions only.
        EXPECT_EQ(s->initRecordProvider(p.string()), 0);
        return s;
    }
    Recorder onB;
    int scripts = 0;
};

TEST_F(Player, OneFrameOneRepetition)
{
    // The last two arguments are the number of repetitions and the wait between them in
    // milliseconds. Each processTask call returns the time until the next one is due, 0 for at
    // once, or a negative value when the task is finished.
    CanPlayerTask task(a, script("D 0x123 1 0x55\n"), 1, 0.0);
    EXPECT_FALSE(task.isFinished());
    EXPECT_EQ(task.processTask(), 0);
    EXPECT_EQ(task.processTask(), -1);
    EXPECT_TRUE(task.isFinished());
    // A finished task stays finished, and the wait below finds its single frame.
    EXPECT_EQ(task.processTask(), -1);
    ASSERT_TRUE(onB.waitFor(1, receivedFrame));
    EXPECT_EQ(onB.all()[0].id(), 0x123u);
}

TEST_F(Player, EndlessRepetitionsWaitBetweenPasses)
{
    // A repetition count of 0 means endless. One pass is frame, script wait of 20, frame, and then
    // the 500 between passes, which gives the four results checked in the loop.
    CanPlayerTask task(a, script("D 0x10 0\nW 20\nD 0x11 0\n"), 0, 500.0);
    for (int pass = 0; pass < 3; ++pass) {
        EXPECT_EQ(task.processTask(), 0);
        EXPECT_EQ(task.processTask(), 20);
        EXPECT_EQ(task.processTask(), 0);
        EXPECT_EQ(task.processTask(), 500);
    }
    EXPECT_FALSE(task.isFinished());
    // Three passes with two frames each.
    ASSERT_TRUE(onB.waitFor(6, receivedFrame));
    // Ended from outside: a count of 1 ends it at the next end of the data.
    task.setLoops(1);
    EXPECT_EQ(task.processTask(), 0);
    EXPECT_EQ(task.processTask(), 20);
    EXPECT_EQ(task.processTask(), 0);
    EXPECT_EQ(task.processTask(), -1);
    EXPECT_TRUE(task.isFinished());
}

TEST_F(Player, LoopsSetDuringTheFirstPass)
{
    CanPlayerTask task(a, script("D 0x1 0\nD 0x2 0\n"), 3, 10.0);
    EXPECT_EQ(task.processTask(), 0);
    // Set after the first of two frames: the pass under way is still completed, and the task ends
    // after it without the wait of 10.
    task.setLoops(1);
    EXPECT_EQ(task.processTask(), 0);
    EXPECT_EQ(task.processTask(), -1);
    EXPECT_TRUE(task.isFinished());
    // Three repetitions left alone give three passes.
    CanPlayerTask three(a, script("D 0x3 0\n"), 3, 10.0);
    std::vector<double> results;
    // The limit of 20 ends the loop if the task never reports an end; empty() is asked first
    // because back() needs an element.
    while (results.size() < 20 && (results.empty() || results.back() >= 0))
        results.push_back(three.processTask());
    // A wait stands between passes but not after the last one, where -1 follows at once.
    EXPECT_EQ(results, (std::vector<double>{0, 10, 0, 10, 0, -1}));
}

TEST_F(Player, FullSendQueueLosesAndDoublesNothing)
{
    Gate gate;
    a->registerListener(&gate);
    ASSERT_EQ(a->queueMsg(frame(0x7), false, false, 0), 0);
    // The filling must not begin earlier: while the send thread still runs, it would take messages
    // out as fast as they come in.
    ASSERT_TRUE(gate.waitEntered()); // the send thread now holds on
    // Starts at 1 for the message the send thread already holds.
    size_t fillers = 1;
    while (a->queueMsg(frame(0x7), false, false, 0) == 0)
        ++fillers;
    ASSERT_GE(fillers, tarnix::channel::Channel::kMaxQueued);

    CanPlayerTask task(a, script("D 0x10 0\nD 0x11 0\nD 0x12 0\n"), 1, 0.0);
    // Five calls for three records, and the task is still not finished: with the queue full,
    // processTask returns 0 and keeps its record for the next call. Had a refused frame been
    // dropped, the third call would have been the last with work to do.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(task.processTask(), 0); // offered again and again
    gate.open();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The task is driven until all its frames are accepted; the short pause lets the send thread
    // make room between attempts.
    while (!task.isFinished() && std::chrono::steady_clock::now() < until)
        if (task.processTask() == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(task.isFinished());
    ASSERT_TRUE(onB.waitFor(fillers + 3, receivedFrame, 30));
    // Leaves time for a doubled frame to arrive, which the wait for the exact number would not
    // notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<uint32_t> ids;
    for (const Seen& s : onB.all())
        if (receivedFrame(s))
            ids.push_back(s.id());
    std::vector<uint32_t> want(fillers, 0x7);
    want.insert(want.end(), {0x10, 0x11, 0x12});
    // Compares order and number in one go: the fillers first, then each script frame once.
    EXPECT_EQ(ids, want);
    // The gate is a local object, so the channel must let go of it before it goes out of scope.
    a->unregisterListener(&gate);
}

TEST_F(Player, StoppedChannelEndsTheTask)
{
    // Endless, so that nothing but the stopped channel can end it.
    CanPlayerTask task(a, script("D 0x1 0\nD 0x2 0\n"), 0, 0.0);
    EXPECT_EQ(task.processTask(), 0);
    a->stop();
    // Unlike a full queue, which is tried again, a stopped channel finishes the task.
    EXPECT_EQ(task.processTask(), -1);
    EXPECT_TRUE(task.isFinished());
}

TEST_F(Player, SourceErrorsEndTheTaskWithTheirCode)
{
    const fs::path p = dir / "bad.trace";
    // The second frame claims two data bytes but has one. The line before it is sound and gives 0;
    // the broken one ends the task with -1, and the third is not sent.
    std::ofstream(p, std::ios::binary) << "Start trace on 2012-Jan-05 10:00:00\r\n"
                                          "Rx SD 000000000 000000000 0x00000001 0 \r\n"
                                          "Rx SD 000000000 010000000 0x00000002 2  0x01\r\n"
                                          "Rx SD 000000000 020000000 0x00000003 0 \r\nStop trace\r\n";
    auto trace = boost::make_shared<TraceCanRecordProvider>(true, true);
    ASSERT_EQ(trace->initRecordProvider(p.string()), 0);
    CanPlayerTask task(a, trace, 1, 0.0);
    EXPECT_EQ(task.processTask(), 0);
    EXPECT_EQ(task.processTask(), -1);
    EXPECT_TRUE(task.isFinished());

    // A script source that was never loaded has no records.
    CanPlayerTask empty(a, boost::make_shared<MfScriptCanRecordProvider>(), 1, 0.0);
    // Here the code is -2, in contrast to the -1 for the broken line above.
    EXPECT_EQ(empty.processTask(), -2);
    EXPECT_TRUE(empty.isFinished());
}

TEST_F(Player, PointersInAbsoluteTime)
{
    const fs::path p = dir / "p.trace";
    // Three frames at 1, 2 and 3 seconds after the start time in the header, so each pointer
    // position stands for a particular frame.
    std::ofstream(p, std::ios::binary) << "Start trace on 2012-Jan-05 10:00:00\r\n"
                                          "Rx SD 000000001 000000000 0x00000001 0 \r\n"
                                          "Rx SD 000000002 000000000 0x00000002 0 \r\n"
                                          "Rx SD 000000003 000000000 0x00000003 0 \r\nStop trace\r\n";
    auto trace = boost::make_shared<TraceCanRecordProvider>(true, true);
    ASSERT_EQ(trace->initRecordProvider(p.string()), 0);
    CanPlayerTask task(a, trace, 1, 0.0);
    const pt::ptime created(boost::gregorian::date(2012, 1, 5), pt::hours(10));
    EXPECT_EQ(task.getCreateTime(0), created);
    // The source counts from the start of the trace; the task adds the creation time, here
    // 10:00:00, which makes this 10:00:01.
    EXPECT_EQ(task.getPointerTime(tarnix::utils::PTR_BEGIN), created + pt::seconds(1));
    EXPECT_EQ(task.getPointerTime(tarnix::utils::PTR_END), created + pt::seconds(3));
    // There is no pointer 5: times come back as not_a_date_time and changes as false, without an
    // effect on the valid pointers.
    EXPECT_TRUE(task.getPointerTime(5).is_not_a_date_time());
    EXPECT_TRUE(task.getCreateTime(5).is_not_a_date_time());
    EXPECT_FALSE(task.updatePointer(5));
    EXPECT_FALSE(task.setPointerTime(created, 5));
    EXPECT_TRUE(task.setPointerTime(created + pt::seconds(2), tarnix::utils::PTR_START));
    EXPECT_TRUE(task.setPointerTime(created + pt::seconds(2), tarnix::utils::PTR_CURRENT));
    EXPECT_TRUE(task.updatePointer(tarnix::utils::PTR_START));
    EXPECT_EQ(task.getPointerTime(tarnix::utils::PTR_START), created + pt::seconds(2));
    // Takes the source back to the start pointer, now at 2 seconds. The next frame is therefore
    // 0x2, and 0x1 is left out.
    trace->resetProvider();
    EXPECT_EQ(task.processTask(), 0);
    ASSERT_TRUE(onB.waitFor(1, receivedFrame));
    EXPECT_EQ(onB.all()[0].id(), 0x2u);
}

// ---------------------------------------------------------------- round trip

TEST_F(Player, LiveTrafficRecordedReadBackAndReplayed)
{
    const fs::path rxFile = dir / "rx.trace", txFile = dir / "tx.trc";
    Recorder recordedOnB, sentOnA, onC;
    c->registerListener(&onC);
    // SetUp starts a and b only, so c has to be started before the first frame is sent.
    c->start();
    // A sends groups of frames with pauses; B records what it receives, A what it sends.
    struct Step {
        KVX_CAN_MSG frame;
        bool extended, remote;
        int pauseAfterMs;
    };
    std::vector<Step> steps;
    auto add = [&](uint32_t id, uint8_t len, bool ext, bool rtr, int pause) {
        steps.push_back({frame(id, len), ext, rtr, pause});
    };
    // The steps mix standard, extended, remote and empty frames. Pauses of 250, 150, 400, 180 and
    // 120 ms lie above the player's limit of 100 ms, while 20 and 0 lie below it.
    add(0x100, 8, false, false, 0);
    add(0x101, 0, false, false, 0);
    add(0x1ABCDEF, 4, true, false, 0);
    add(0x102, 2, false, true, 250);
    add(0x110, 3, false, false, 150);
    add(0x120, 1, false, false, 20);
    add(0x121, 1, false, false, 0);
    add(0x1FFFFFFF, 0, true, true, 400);
    add(0x130, 8, false, false, 180);
    add(0x7FF, 5, false, false, 120);
    add(0x140, 1, false, false, 0);
    {
        // The flag chooses what is written: received frames on b, sent frames on a. Both writers
        // live in this block alone and are gone before their files are read.
        tarnix::listeners::TraceListener rx(b, false), tx(a, true);
        ASSERT_TRUE(rx.initialize(rxFile.string(), true, tarnix::time::Time()));
        ASSERT_TRUE(tx.initialize(txFile.string(), true, tarnix::time::Time()));
        b->registerListener(&recordedOnB); // after the writer: seen here means written there
        // A's send thread tells its listeners after the frame went out, so B
        // can hear the last frame before A's writer has its line.
        a->registerListener(&sentOnA);
        for (const Step& s : steps) {
            ASSERT_EQ(a->queueMsg(s.frame, s.extended, s.remote, 0), 0);
            if (s.pauseAfterMs)
                std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseAfterMs));
        }
        ASSERT_TRUE(recordedOnB.waitFor(steps.size(), receivedFrame, 20));
        ASSERT_TRUE(sentOnA.waitFor(
            steps.size(), [](const Seen& s) { return s.sent && isFrame(s); }, 20));
        // The writers and the recorder part here; from now on the recorded list stays as it is and
        // serves as the reference.
        b->unregisterListener(&recordedOnB);
        a->unregisterListener(&sentOnA);
    }
    std::vector<Seen> recorded = recordedOnB.all();
    // The recorder keeps every kind of message, but just the received frames can be compared with
    // the steps.
    std::erase_if(recorded, [](const Seen& s) { return !receivedFrame(s); });
    ASSERT_EQ(recorded.size(), steps.size());

    // The sent lines of A's trace read back as the same frames.
    {
        // The two flags select received and sent lines, in this order; this trace holds sent ones.
        TraceCanRecordProvider sent(false, true);
        ASSERT_EQ(sent.initRecordProvider(txFile.string()), 0);
        std::vector<std::string> frames;
        CanRecord r;
        // Stops at an error or at the end record. Other records, such as waits, are read over and
        // do not enter the list.
        while (sent.getNextRecord(r) == 0 && r.getType() != CanRecord::END)
            if (r.getType() == CanRecord::FRAME)
                frames.push_back(frameOf(r));
        ASSERT_EQ(frames.size(), recorded.size());
        for (size_t i = 0; i < frames.size(); ++i)
            EXPECT_EQ(frames[i], frameOf(recorded[i].msg)) << i;
    }

    // All frames of the recording must have reached C before its list is cleared, or a late one
    // would be taken for a replayed one.
    ASSERT_TRUE(onC.waitFor(steps.size(), receivedFrame, 20)); // C heard the recording too
    // Waits for the full number on C and compares the frames one by one with the recording. It
    // uses EXPECT because it returns the list, and the loop checks both sizes since a failed wait
    // does not end it.
    auto replayedOnC = [&] {
        EXPECT_TRUE(onC.waitFor(recorded.size(), receivedFrame, 20));
        std::vector<Seen> replayed = onC.all();
        std::erase_if(replayed, [](const Seen& s) { return !receivedFrame(s); });
        EXPECT_EQ(replayed.size(), recorded.size());
        for (size_t i = 0; i < recorded.size() && i < replayed.size(); ++i)
            EXPECT_EQ(frameOf(replayed[i].msg), frameOf(recorded[i].msg)) << "frame " << i;
        return replayed;
    };

    // The player asks for the recorded spacing: every gap above 100 ms is a
    // wait of its length, shorter ones go out back to back. Stepped by hand,
    // so that no scheduling delay enters what is compared.
    std::vector<double> wantWaits;
    // The expected waits come from the recorded times and not from the pauses in the steps, as
    // sleeping may take longer than asked.
    for (size_t i = 1; i < recorded.size(); ++i) {
        const double gap = millis(recorded[i].msg) - millis(recorded[i - 1].msg);
        if (gap > 100)
            wantWaits.push_back(gap);
    }
    {
        onC.clear();
        auto source = boost::make_shared<TraceCanRecordProvider>(true, false);
        ASSERT_EQ(source->initRecordProvider(rxFile.string()), 0);
        CanPlayerTask task(a, source, 1, 0.0);
        std::vector<double> waits;
        // The limit of 1000 calls keeps a task that never finishes from hanging the test; the
        // check after the loop reports it.
        for (int i = 0; i < 1000 && !task.isFinished(); ++i)
            if (const double wait = task.processTask(); wait > 0)
                waits.push_back(wait);
        ASSERT_TRUE(task.isFinished());
        // Checked before the loop, which uses one index for both lists.
        ASSERT_EQ(waits.size(), wantWaits.size());
        for (size_t i = 0; i < waits.size(); ++i)
            EXPECT_NEAR(waits[i], wantWaits[i], 0.002) << "wait " << i;
        replayedOnC();
    }

    // Replayed in time by the task manager: the same frames in the same order.
    // The spacing it kept is printed; a loaded machine delays single frames.
    onC.clear();
    // A new source, because the one before has been read to its end.
    auto source = boost::make_shared<TraceCanRecordProvider>(true, false);
    ASSERT_EQ(source->initRecordProvider(rxFile.string()), 0);
    auto task = boost::make_shared<CanPlayerTask>(a, source, 1, 0.0);
    // Must stay in scope until the task is finished, as the manager runs while it is held.
    auto manager = tarnix::tasks::TimedTaskManager::getInstance(); // runs while held
    manager->registerTask(task, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The manager calls processTask on its own thread; here the test just looks every 10 ms, for a
    // minute at most.
    while (!task->isFinished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(task->isFinished());
    const std::vector<Seen> replayed = replayedOnC();
    std::string timing;
    // Pairs of recorded and replayed gaps, cut to whole milliseconds. They are for reading only
    // and no check depends on them.
    for (size_t i = 1; i < recorded.size() && i < replayed.size(); ++i)
        timing += " " + std::to_string(static_cast<int>(millis(recorded[i].msg) - millis(recorded[i - 1].msg))) + "/" +
                  std::to_string(static_cast<int>(millis(replayed[i].msg) - millis(replayed[i - 1].msg)));
    std::printf("recorded/replayed gaps in ms:%s\n", timing.c_str());
}

} // namespace
