// Two channels on the simulated CAN bus (gateway interface of the real
// libkvxwin.so): frames queued on one reach the other's listeners; the traffic
// counters, the count-send task, and listeners and tasks coming and going
// while frames flow.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <canbus/bus.h>
#include <w32/clock.h>
#include <w32/testing.h>

#include "channel/Channel.h"
#include "kvx_env.h"
#include "listeners/BusloadListener.h"
#include "listeners/MessageCountListener.h"
#include "recorder.h"
#include "tasks/CountSendTask.h"
#include "tasks/TimedTaskManager.h"
#include "trace/TraceListener.h"

using tarnix::channel::Channel;
using tarnix::listeners::BusloadListener;
using tarnix::listeners::MessageCountListener;
using tarnix::tasks::CountSendTask;
using tarnix::tasks::TimedTaskManager;
using namespace kvxtest;

namespace {

class OnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        const std::string port = std::to_string(bus.port());
        writeConfig("[GW_A]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port +
                    "\n[GW_B]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port +
                    "\n[VIRT_A]\nInterfaceType=VIRTUAL\n");
        a = boost::make_shared<Channel>();
        b = boost::make_shared<Channel>();
        ASSERT_EQ(a->open("GW_A", 500, true), 0);
        ASSERT_EQ(b->open("GW_B", 500, true), 0);
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        bus.stop();
    }

    static KVX_CAN_MSG frame(uint32_t id, uint8_t length)
    {
        KVX_CAN_MSG f{};
        f.id = id;
        f.length = length;
        for (int i = 0; i < length; ++i)
            f.msg[i] = static_cast<uint8_t>(id + i);
        return f;
    }

    canbus::Bus bus;
    Recorder onA, onB; // outlive the channels that call them
    boost::shared_ptr<Channel> a, b;
};

// The trace of a busy bus gathers its lines and writes them a stretch at a
// time: every line still reaches the file in the order its frame passed,
// once, while the channel stays open (the lines of a burst once the bus has
// gone quiet), at the channel's stop, or at the trace's close when that comes
// first.
TEST_F(OnBus, TheTraceOfABurstHoldsEveryLineOnceInOrder)
{
    const uint32_t frames = 3000, kBurst = 500;
    auto frameLines = [](const std::string& text) {
        std::vector<uint32_t> ids;
        std::istringstream in(text);
        // A last line without its end is one the trace is still writing.
        for (std::string line; std::getline(in, line) && !in.eof();)
            if (line.rfind("Rx SD ", 0) == 0)
                ids.push_back(static_cast<uint32_t>(std::stoul(line.substr(26, 10), nullptr, 16)));
        return ids;
    };
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < frames; ++i)
        expected.push_back(i & 0x7FF);
    a->registerListener(&onA);
    a->start();
    b->start();
    w32::testing::TempDir temp{"tarnix_bus_trace"};
    enum End { LeftOpen, ClosedAtOnce, ChannelStopped }; // the stop last: the channel stays stopped
    for (const End end : {LeftOpen, ClosedAtOnce, ChannelStopped}) {
        const char* name = end == LeftOpen ? "open" : end == ClosedAtOnce ? "closed" : "stopped";
        SCOPED_TRACE(name);
        const std::string file = temp.root() / (std::string(name) + ".trace");
        onB.clear();
        {
            tarnix::listeners::TraceListener trace(b, false);
            ASSERT_TRUE(trace.initialize(file, true, tarnix::time::GlobalStartupTime));
            b->registerListener(&onB); // after the trace: it has seen a frame once this has
            // Bursts as long as the send queue takes, each sent (its frames
            // handed to A's listeners) before the next.
            const size_t sentBefore = onA.count([](const Seen& s) { return s.sent; });
            for (uint32_t i = 0; i < frames; i += kBurst) {
                for (uint32_t k = i; k < std::min(frames, i + kBurst); ++k)
                    ASSERT_EQ(a->queueMsg(frame(k & 0x7FF, 0), false, false, 0), 0);
                ASSERT_TRUE(onA.waitFor(
                    sentBefore + std::min(frames, i + kBurst), [](const Seen& s) { return s.sent; }, 30));
            }
            ASSERT_TRUE(onB.waitFor(frames, receivedFrame, 30));
            b->unregisterListener(&onB);
            if (end == LeftOpen) {
                // The file fills up to the last line while the trace runs.
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                while (frameLines(w32::testing::readFile(file)).size() < frames &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_EQ(frameLines(w32::testing::readFile(file)), expected);
            }
            if (end == ChannelStopped) {
                b->stop(); // its receive thread has ended
                EXPECT_EQ(frameLines(w32::testing::readFile(file)), expected);
            }
        }
        const std::string text = w32::testing::readFile(file);
        EXPECT_EQ(frameLines(text), expected);
        ASSERT_GE(text.size(), 12u);
        EXPECT_EQ(text.substr(text.size() - 12), "Stop trace\r\n");
        EXPECT_EQ(text.find("Stop trace"), text.size() - 12);
    }
}

TEST_F(OnBus, FramesQueuedOnOneChannelReachTheOthersListeners)
{
    a->registerListener(&onA);
    b->registerListener(&onB);
    a->start();
    b->start();
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_EQ(a->queueMsg(frame(0x100 + i, i % 9), false, false, static_cast<int>(i)), 0);
    ASSERT_EQ(a->queueMsg(frame(0x1ABCDEF, 8), true, false, 99), 0);
    ASSERT_TRUE(onB.waitFor(21, receivedFrame));
    ASSERT_TRUE(onA.waitFor(21, [](const Seen& s) { return s.sent; }));

    auto got = onB.all();
    std::erase_if(got, [](const Seen& s) { return !receivedFrame(s); });
    for (uint32_t i = 0; i < 20; ++i) {
        EXPECT_EQ(got[i].msg.type, KVX_MT_STD_DATA);
        EXPECT_EQ(got[i].id(), 0x100 + i);
        EXPECT_EQ(got[i].msg.payload[4], i % 9);
        const KVX_CAN_MSG want = frame(0x100 + i, i % 9);
        EXPECT_EQ(std::memcmp(got[i].msg.payload + 5, want.msg, want.length), 0);
    }
    EXPECT_EQ(got[20].msg.type, KVX_MT_EXT_DATA);
    EXPECT_EQ(got[20].id(), 0x1ABCDEFu);
    auto sent = onA.all();
    std::erase_if(sent, [](const Seen& s) { return !s.sent; });
    EXPECT_EQ(sent[5].tag, 5);
    EXPECT_EQ(sent[20].tag, 99);
    EXPECT_EQ(onA.count(receivedFrame), 0u); // the bus does not echo a node's own frames
    EXPECT_EQ(onB.count([](const Seen& s) { return s.sent; }), 0u);
}

// On a busy bus a receive wake that took more than one message is followed by
// the next no sooner than Channel::kGather later, so that a wake takes what
// came meanwhile instead of waking for every frame or two. Here each step
// sends four frames and waits until the other node has all of them: the wakes
// that took several would come a round trip apart, some tens of microseconds
// on an idle machine. Every frame still arrives, in order.
TEST_F(OnBus, AReceiveWakeOfSeveralMessagesIsFollowedByTheNextNoSoonerThanTheGather)
{
    struct Batches : tarnix::listeners::ChannelListener {
        void messageReceived(const KVX_MSG*) override { ++inBatch; }
        bool wantsBatchEnds() const override { return true; }
        void receiveBatchEnded(bool) override
        {
            if (inBatch == 0)
                return;
            std::lock_guard<std::mutex> lock(m);
            sizes.push_back(inBatch);
            inBatch = 0;
        }
        int inBatch = 0; // the receive thread's own
        std::mutex m;
        std::vector<int> sizes;
    } batches;
    const uint32_t steps = 100, perStep = 4;
    a->start();
    b->start();
    ASSERT_TRUE(b->registerListener(&onB));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(b->registerListener(&batches));
    for (uint32_t step = 0; step < steps; ++step) {
        for (uint32_t k = 0; k < perStep; ++k)
            ASSERT_EQ(a->queueMsg(frame((step * perStep + k) & 0x7FF, 1), false, false, 0), 0);
        ASSERT_TRUE(onB.waitFor((step + 1) * perStep, receivedFrame));
    }
    const auto end = std::chrono::steady_clock::now();
    b->unregisterListener(&batches);
    std::vector<int> sizes;
    {
        std::lock_guard<std::mutex> lock(batches.m);
        sizes = batches.sizes;
    }
    ASSERT_FALSE(sizes.empty());
    // Each wake of several messages but the last is followed by a gap of at
    // least the gather before the next wake, all within the steps (one gather
    // more for a wake that began as the first frame went out).
    size_t several = 0;
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        several += sizes[i] > 1 ? 1 : 0;
    EXPECT_GE(several, 1u);
    EXPECT_LE(std::chrono::microseconds(Channel::kGather * static_cast<long>(several)),
              std::chrono::duration_cast<std::chrono::microseconds>(end - start) + Channel::kGather)
        << several << " wakes of several messages in " << sizes.size();
    auto got = onB.all();
    std::erase_if(got, [](const Seen& s) { return !receivedFrame(s); });
    ASSERT_EQ(got.size(), steps * perStep);
    for (uint32_t i = 0; i < steps * perStep; ++i)
        EXPECT_EQ(got[i].id(), i & 0x7FF);
}

// A frame queued with nothing ahead of it goes on the interface at once, on
// the queueing thread, not after the send thread's wake-up: here that thread
// is held inside a listener's fan-out of the frame before, and the frame
// still reaches the other node; the listeners then see both in order.
TEST_F(OnBus, AFrameQueuedWithNothingAheadGoesOutWithoutTheSendThread)
{
    struct Holding : Recorder {
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, release = false;
        void messageSent(const KVX_MSG* msg, int tag) override
        {
            Recorder::messageSent(msg, tag);
            std::unique_lock<std::mutex> lock(m);
            inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
        }
    } holding;
    a->registerListener(&holding);
    b->registerListener(&onB);
    a->start();
    b->start();
    ASSERT_EQ(a->queueMsg(frame(0x101, 1), false, false, 1), 0);
    {
        std::unique_lock<std::mutex> lock(holding.m);
        ASSERT_TRUE(holding.cv.wait_for(lock, std::chrono::seconds(5), [&] { return holding.inside; }));
    }
    ASSERT_EQ(a->queueMsg(frame(0x102, 2), false, false, 2), 0);
    const bool arrived = onB.waitFor(2, receivedFrame);
    {
        std::lock_guard<std::mutex> lock(holding.m);
        holding.release = true;
        holding.cv.notify_all();
    }
    EXPECT_TRUE(arrived) << "the second frame waited for the send thread";
    ASSERT_TRUE(holding.waitFor(2, [](const Seen& s) { return s.sent; }));
    a->stop();
    auto sent = holding.all();
    std::erase_if(sent, [](const Seen& s) { return !s.sent; });
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].tag, 1);
    EXPECT_EQ(sent[1].tag, 2);
    EXPECT_EQ(sent[1].id(), 0x102u);
}

TEST_F(OnBus, CountersFollowTheTraffic)
{
    a->start();
    b->start();
    MessageCountListener countA(a), countB(b);
    BusloadListener loadA(a);
    b->registerListener(&onB);
    for (int i = 0; i < 30; ++i)
        a->queueMsg(frame(0x123, 2), false, false, 0);
    a->queueMsg(frame(0x321, 0), false, true, 0); // remote
    ASSERT_TRUE(onB.waitFor(31, receivedFrame));
    for (int i = 0; i < 200 && countA.getSentCount() < 31; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(countA.getSentCount(), 31u);
    EXPECT_EQ(countA.getReceivedCount(), 0u);
    EXPECT_EQ(countB.getReceivedCount(), 31u);
    EXPECT_EQ(countB.getSentCount(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the millisecond tick move on
    EXPECT_GT(countA.getMessagesPerSeconds(), 0);
    EXPECT_GT(loadA.getBusload(), 0.0);
    EXPECT_EQ(countA.getTxErrorCount(), 0);
    countA.reset();
    EXPECT_EQ(countA.getSentCount(), 0u);
}

std::atomic<ULONGLONG> g_busTick{5000000};
ULONGLONG busTick() { return g_busTick.load(); }

KVX_MSG busRecord(uint8_t type, uint32_t id, uint8_t length)
{
    KVX_MSG m{};
    m.type = type;
    KVX_CAN_MSG f{};
    f.id = id;
    f.length = length;
    std::memcpy(m.payload, &f, sizeof f);
    m.length = static_cast<uint8_t>(length + 5);
    return m;
}

TEST_F(OnBus, BusLoadAndRatesOverAnInterval)
{
    // The channel gives the bit rate (500 kbit/s); the messages are handed in
    // directly and the time comes from a fake tick.
    W32SetTickSource(busTick);
    {
        BusloadListener load(a);
        MessageCountListener count(a);
        const KVX_MSG empty = busRecord(KVX_MT_STD_DATA, 0, 0); // 50 bits
        for (int i = 0; i < 500; ++i)
            load.messageReceived(&empty);
        g_busTick += 500;
        EXPECT_DOUBLE_EQ(load.getBusload(), 10.0);
        for (int i = 0; i < 8000; ++i)
            load.messageSent(&empty, 0);
        g_busTick += 500;
        EXPECT_DOUBLE_EQ(load.getBusload(), 100.0); // never above capacity
        const KVX_MSG state = busRecord(KVX_MT_CAN_STATE, 0, 0);
        load.messageReceived(&state);
        g_busTick += 500;
        EXPECT_DOUBLE_EQ(load.getBusload(), 0.0);
        EXPECT_DOUBLE_EQ(load.getBusload(), 0.0); // no time passed

        count.reset();
        for (int i = 0; i < 25; ++i) {
            count.messageReceived(&empty);
            count.messageSent(&empty, 0);
        }
        KVX_MSG overrun{};
        overrun.type = KVX_MT_OVERRUN;
        overrun.payload[1] = 0x85;
        count.messageReceived(&overrun);
        KVX_MSG busError{};
        busError.type = KVX_MT_BUS_ERROR;
        count.messageReceived(&busError);
        count.messageSent(&busError, 0);
        g_busTick += 500;
        EXPECT_EQ(count.getMessagesPerSeconds(), 100);
        g_busTick += 1;
        EXPECT_EQ(count.getMessagesPerSeconds(), 0);
        EXPECT_EQ(count.getOverrunCount(), 5u);
        EXPECT_EQ(count.getBusErrorCount(), 1u);
        EXPECT_EQ(count.getReceivedCount(), 25u);
        EXPECT_EQ(count.getSentCount(), 25u);
    }
    W32SetTickSource(nullptr);
}

TEST_F(OnBus, CountSendTaskQueuesItsCountThenFinishes)
{
    b->registerListener(&onB);
    a->start();
    b->start();
    auto three = boost::make_shared<CountSendTask>(a, frame(0x42, 1), false, false, 3, 10.0);
    {
        auto manager = TimedTaskManager::getInstance();
        manager->registerTask(three, 0);
        ASSERT_TRUE(onB.waitFor(3, receivedFrame));
        for (int i = 0; i < 200 && !three->isFinished(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(three->isFinished());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(onB.count(receivedFrame), 3u);
    }
    // On a stopped channel it ends at its first run, having queued nothing.
    auto idle = boost::make_shared<CountSendTask>(b, frame(0x43, 0), static_cast<uint8_t>(KVX_MT_STD_DATA), 0, 10.0);
    b->stop();
    EXPECT_EQ(idle->processTask(), -1);
    EXPECT_TRUE(idle->isFinished());
}

TEST_F(OnBus, ListenersAndTasksComeAndGoWhileFramesFlow)
{
    a->start();
    b->start();
    auto manager = TimedTaskManager::getInstance();
    // Endless traffic both ways.
    auto ab = boost::make_shared<CountSendTask>(a, frame(0x10, 8), false, false, 0, 1.0);
    auto ba = boost::make_shared<CountSendTask>(b, frame(0x20, 4), false, false, 0, 1.0);
    manager->registerTask(ab, 0);
    manager->registerTask(ba, 0);
    MessageCountListener countA(a);

    std::atomic<bool> done{false};
    auto churnListeners = [&](boost::shared_ptr<Channel> channel, unsigned seed) {
        std::mt19937 random(seed);
        while (!done) {
            // Destroyed right after it unregisters: no call may reach it later.
            auto listener = std::make_unique<Recorder>();
            channel->registerListener(listener.get());
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            channel->unregisterListener(listener.get());
            listener.reset();
            auto counter = std::make_unique<BusloadListener>(channel);
            counter.reset();
        }
    };
    auto churnTasks = [&] {
        while (!done) {
            auto t = boost::make_shared<CountSendTask>(a, frame(0x30, 2), false, false, 5, 0.0);
            manager->registerTask(t, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            manager->unregisterTask(t);
        }
    };
    std::thread l1(churnListeners, a, 1), l2(churnListeners, b, 2), l3(churnListeners, b, 3), t1(churnTasks);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    done = true;
    l1.join();
    l2.join();
    l3.join();
    t1.join();
    manager->unregisterTask(ab);
    manager->unregisterTask(ba);
    EXPECT_GT(countA.getSentCount(), 0u);
    EXPECT_GT(countA.getReceivedCount(), 0u);
}

TEST_F(OnBus, RemovedInterfaceReachesTheListeners)
{
    a->registerListener(&onA);
    a->start();
    bus.stop(); // the gateway goes away
    ASSERT_TRUE(onA.waitFor(1, [](const Seen& s) { return s.msg.type == KVX_MT_REMOVED; }));
    a->stop();
}

} // namespace
