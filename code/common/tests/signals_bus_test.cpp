// The signal engine on the simulated CAN bus: a manager on one gateway
// channel, a recorder (or a second manager) on another. Received frames
// update signals, generated lists go out at their period, generation and
// controls share a list, signals time out when their frames stop, and the
// channel filter built from identifiers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <boost/make_shared.hpp>
#include <canbus/bus.h>
#include <w32/clock.h>

#include <time.h>

#include "channel/Channel.h"
#include "conditions/Conditions.h"
#include "kvx_env.h"
#include "recorder.h"
#include "serializer/Serializer.h"
#include "signals/SignalManager.h"
#include "signals/SignalSendTask.h"
#include "tasks/TimedTaskManager.h"
#include "time/Time.h"

using namespace tarnix::signals;
using tarnix::channel::Channel;
using tarnix::serializer::Serializer;
using tarnix::tasks::SignalSendTask;
using tarnix::tasks::TimedTaskManager;
using namespace kvxtest;
using namespace std::chrono_literals;

namespace {

struct Observer : listeners::SignalListener {
    std::atomic<int> changes{0}, timeouts{0};
    void valueChanged(boost::shared_ptr<Signal>) override { ++changes; }
    void signalTimeout(boost::shared_ptr<Signal>) override { ++timeouts; }
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The tick frozen where it stands and moved on only by step(), so that the
// scheduler's periods are counted in its own time, however slowly a shared
// machine runs the test.
class SteppedTick {
public:
    SteppedTick()
    {
        s_Now = GetTickCount64();
        W32SetTickSource(&now);
    }
    ~SteppedTick()
    {
        // The real tick again once it has caught up: time never runs backwards.
        while (bootMilliseconds() < s_Now)
            std::this_thread::sleep_for(1ms);
        W32SetTickSource(nullptr);
    }
    void step(ULONGLONG ms) { s_Now += ms; }
    // The time stamp that the channels give a frame received now.
    static double stampNow() { return tarnix::time::Time() - tarnix::time::GlobalStartupTime; }

private:
    static ULONGLONG now() { return s_Now.load(); }
    // The source of the Win32 layer's own tick.
    static ULONGLONG bootMilliseconds()
    {
        timespec ts;
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return ULONGLONG(ts.tv_sec) * 1000u + ULONGLONG(ts.tv_nsec) / 1000000u;
    }
    static inline std::atomic<ULONGLONG> s_Now{0};
};

double stampOf(const Seen& s) { return s.msg.ts_sec * 1000.0 + s.msg.ts_nsec / 1e6; }

class SignalsOnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        const std::string port = std::to_string(bus.port());
        writeConfig("[GW_A]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port +
                    "\n[GW_B]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port + "\n");
        a = boost::make_shared<Channel>();
        b = boost::make_shared<Channel>();
        ASSERT_EQ(a->open("GW_A", 500, true), 0);
        ASSERT_EQ(b->open("GW_B", 500, true), 0);
        a->start();
        b->start();
        // The database: "speed" (plain, 0x123, 40 ms) and "fast" (0x900, an
        // extended identifier, 30 ms), both generatable.
        auto speed = Message::Create("speed", 0x123, 2, 40, true);
        boost::shared_ptr<SignalList> list;
        speed->getListByCount(0, &list);
        list->newSignal("v", "km/h", 2, 0, 16, Signal::FORMAT_UNSIGNED, Signal::TYPE_DOUBLE, Signal::ENDIAN_MOTOROLA, 0)
            ->setLimits(0, 65535);
        auto fast = Message::Create("fast", 0x900, 1, 30, true);
        fast->getListByCount(0, &list);
        list->newSignal("f", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
        doc.store("signals.message[0]", *speed);
        doc.store("signals.message[1]", *fast);
        tasksBefore = scheduler->getTaskCount();
    }
    void TearDown() override
    {
        if (sender)
            sender->clear();
        if (receiver)
            receiver->clear();
        EXPECT_TRUE(tasksBackTo(tasksBefore)) << "the dispatcher kept a cleared task";
        sender.reset();
        receiver.reset();
        a.reset();
        b.reset();
        bus.stop();
    }
    // Returns once the scheduler's pass in progress has ended (the pass holds
    // the task list's lock), so that a step never falls between a task's run
    // and the time its next run is counted from.
    void endOfPass() { scheduler->getTaskCount(); }
    // The scheduler holds no more than n tasks: an unregistered task leaves
    // the list at the dispatcher's next visit, after what it was sending.
    bool tasksBackTo(size_t n)
    {
        return waitUntil([&] { return scheduler->getTaskCount() <= n; });
    }
    // Every frame a sent so far has reached b: a mark sent behind them comes
    // after them on the bus. a has told its listeners of the mark as sent
    // too, so that none registered later hears of it.
    bool flushed()
    {
        const auto mark = [](const Seen& s) { return isFrame(s) && s.id() == kMark; };
        const size_t marks = onB.count(mark);
        Recorder sent;
        a->registerListener(&sent);
        KVX_CAN_MSG f{};
        f.id = kMark;
        const bool done = a->queueMsg(f, false, false, 0) == 0 && onB.waitFor(marks + 1, mark) &&
                          sent.waitFor(1, [&](const Seen& s) { return s.sent && mark(s); });
        a->unregisterListener(&sent);
        return done;
    }
    static constexpr uint32_t kMark = 0x7EE; // an identifier of no message of the database
    size_t framesOf(uint32_t id)
    {
        return onB.count([id](const Seen& s) { return !s.sent && isFrame(s) && s.id() == id; });
    }

    tarnix::SingletonAccessor<TimedTaskManager> scheduler = TimedTaskManager::getInstance();
    canbus::Bus bus;
    Recorder onB;
    Serializer doc{"ostrevi2"};
    boost::shared_ptr<Channel> a, b;
    boost::shared_ptr<SignalManager> sender, receiver;
    size_t tasksBefore = 0;
};

TEST_F(SignalsOnBus, GeneratedSignalsAreReceivedAndTimeOutWhenTheyStop)
{
    sender = SignalManager::Create(a);
    sender->deserialize("signals", doc);
    receiver = SignalManager::Create(b);
    receiver->deserialize("signals", doc);
    b->registerListener(&onB);

    boost::shared_ptr<Signal> out, in;
    ASSERT_EQ(sender->getSignalByName("speed:v", &out), 1);
    ASSERT_EQ(receiver->getSignalByName("speed:v", &in), 1);
    Observer seen;
    in->registerListener(&seen);
    out->updateValue(4660.0);
    const size_t idle = scheduler->getTaskCount();
    sender->enableSignalGeneration(true);
    sender->enableSignalGeneration(true); // once is enough: each list runs once

    ASSERT_TRUE(waitUntil([&] {
        double v;
        in->getValue(&v);
        return v == 4660.0;
    }));
    const auto frames = onB.all();
    for (const Seen& s : frames)
        if (isFrame(s) && s.id() == 0x123) {
            EXPECT_EQ(s.msg.type, KVX_MT_STD_DATA);
            EXPECT_EQ(s.msg.payload[5], 0x12); // Motorola: high byte first
            EXPECT_EQ(s.msg.payload[6], 0x34);
        } else if (isFrame(s) && s.id() == 0x900) {
            EXPECT_EQ(s.msg.type, KVX_MT_EXT_DATA); // 0x800 and above go out extended
        }
    // A new value goes out with the next frame.
    out->updateValue(7.0);
    ASSERT_TRUE(waitUntil([&] {
        double v;
        in->getValue(&v);
        return v == 7.0;
    }));

    // At its period: about 25 frames per second of 40 ms, not one per pass.
    // The tick is stepped one period at a time, and each step waits for its
    // frame: twelve periods give twelve frames.
    const auto speedFrame = [](const Seen& s) { return !s.sent && isFrame(s) && s.id() == 0x123; };
    SteppedTick tick;
    // One period first, until its frame is in: every frame sent before the
    // tick stood still has arrived by then.
    tick.step(40);
    const double stepped = SteppedTick::stampNow();
    ASSERT_TRUE(onB.waitFor(1, [&](const Seen& s) { return speedFrame(s) && stampOf(s) >= stepped - 0.5; }));
    endOfPass();
    onB.clear();
    // Time-outs count from here: on the real tick before, a machine busy with
    // other work can hold a frame back longer than the time-out.
    seen.timeouts = 0;
    for (size_t period = 1; period <= 12; ++period) {
        tick.step(40);
        ASSERT_TRUE(onB.waitFor(period, speedFrame)) << "period " << period;
        endOfPass();
    }
    const size_t n = framesOf(0x123);
    EXPECT_GE(n, 8u);
    EXPECT_LE(n, 16u);
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(seen.timeouts, 0);

    // Switched off: the frames stop, and the receiver's signal times out.
    sender->enableSignalGeneration(false);
    ASSERT_TRUE(waitUntil([&] {
        tick.step(10);
        return seen.timeouts > 0;
    }));
    // Its tasks have left the list and what they sent is in; then periods
    // pass and nothing more comes.
    ASSERT_TRUE(tasksBackTo(idle));
    ASSERT_TRUE(flushed());
    onB.clear();
    for (int period = 0; period < 4; ++period)
        tick.step(40);
    ASSERT_TRUE(flushed());
    EXPECT_EQ(framesOf(0x123), 0u);
    in->unregisterListener(&seen);
}

TEST_F(SignalsOnBus, GenerationAndControlsShareAListAndSingleShotsGoOnce)
{
    sender = SignalManager::Create(a);
    sender->deserialize("signals", doc);
    b->registerListener(&onB);
    boost::shared_ptr<SignalList> speed;
    ASSERT_EQ(sender->getListByName("speed:Default", &speed), 1);

    // Sending: frames keep coming (one every 40 ms); two, as one may have
    // been under way when the sending stopped.
    auto sending = [&] {
        onB.clear();
        return onB.waitFor(
            2, [](const Seen& s) { return !s.sent && isFrame(s) && s.id() == 0x123; }, 20);
    };
    // Stopped: the list's task has left the scheduler, the frame it had
    // under way is in, and none comes after.
    const size_t idle = scheduler->getTaskCount();
    auto silent = [&] {
        if (!tasksBackTo(idle) || !flushed())
            return false;
        onB.clear();
        return flushed() && framesOf(0x123) == 0;
    };
    // Generation on, a control takes the list, generation off: still sent
    // until the control lets go.
    sender->enableSignalGeneration(true);
    EXPECT_FALSE(sender->registerListTask(speed)); // already sent: counted
    sender->enableSignalGeneration(false);
    EXPECT_TRUE(sending());
    EXPECT_TRUE(sender->unregisterListTask(speed));
    EXPECT_TRUE(silent());
    // The reverse order.
    EXPECT_TRUE(sender->registerListTask(speed));
    sender->enableSignalGeneration(true);
    EXPECT_TRUE(sender->unregisterListTask(speed));
    EXPECT_TRUE(sending());
    sender->enableSignalGeneration(false);
    EXPECT_TRUE(silent());

    // A single shot: exactly one frame, whatever the period.
    onB.clear();
    EXPECT_TRUE(sender->registerSingleShot(speed));
    ASSERT_TRUE(onB.waitFor(1, [](const Seen& s) { return isFrame(s) && s.id() == 0x123; }));
    ASSERT_TRUE(tasksBackTo(idle)); // the shot's task is done
    ASSERT_TRUE(flushed());
    EXPECT_EQ(framesOf(0x123), 1u);

    // The tag: other listeners see the task's frames as sent with it.
    Recorder onA;
    a->registerListener(&onA);
    EXPECT_TRUE(sender->registerSingleShot(speed));
    ASSERT_TRUE(onA.waitFor(1, [](const Seen& s) { return s.sent; }));
    EXPECT_EQ(onA.all().front().tag, SignalSendTask::tag());
    a->unregisterListener(&onA);
}

TEST_F(SignalsOnBus, FilterIdsDropTheirFrames)
{
    b->registerListener(&onB);
    EXPECT_EQ(b->addFilterId(0x10, false), 1);
    EXPECT_EQ(b->addFilterId(0x20, false), 1);
    std::unique_ptr<tarnix::conditions::ConditionOperand> filter(b->getCondition());
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getTypeString(), "Condition_Or");
    for (uint32_t id : {0x10u, 0x20u, 0x30u}) {
        KVX_CAN_MSG f{};
        f.id = id;
        f.length = 1;
        a->queueMsg(f, false, false, 0);
    }
    // Sent in this order on one channel: the others came before 0x30.
    ASSERT_TRUE(onB.waitFor(1, [](const Seen& s) { return isFrame(s) && s.id() == 0x30; }));
    EXPECT_EQ(framesOf(0x10) + framesOf(0x20), 0u);
}

} // namespace
