// Channels and the registry on the simulated interface of the real libkvxwin.so.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <boost/shared_ptr.hpp>
#include "kvxlib.h"

#include "channel/Channel.h"
#include "conditions/Conditions.h"
#include "channel/ChannelManager.h"
#include "kvx_env.h"
#include "time/TimingThread.h"
#include "recorder.h"

using tarnix::channel::Channel;
using tarnix::channel::ChannelManager;
using namespace kvxtest;

namespace {

// Fixture for the tests that open a channel. SetUp runs before every TEST_F body, so the three
// VIRTUAL sections are in the configuration before open() looks one up by name. A test that needs
// another section has to add it here.
class Virtual : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeConfig(
            "[VIRT_A]\nInterfaceType=VIRTUAL\n[VIRT_B]\nInterfaceType=VIRTUAL\n[VIRT_C]\nInterfaceType=VIRTUAL\n");
    }
};

// Recorders get sent and received messages alike. The check on the sent flag keeps a frame of the
// test's own with identifier 0x7FF from counting as one made by the interface.
bool isFixedFrame(const Seen& s) { return !s.sent && s.msg.type == KVX_MT_STD_DATA && s.id() == 0x7FF; }

// Copies the first 13 bytes, so the expected vectors must have exactly 13 entries. A copy is
// compared because the pointer leads to the live block, which later calls on the channel change.
std::vector<uint8_t> block(const KVX_INIT_PARAMS* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + 13);
}

// Always true: a filter that drops every CAN frame.
using DropAll = tarnix::conditions::BoolCondition;

TEST_F(Virtual, OpenWritesTheControllerBlockForTheBitRate)
{
    // Byte 0 is the controller type, byte 1 the mode, and the last three are btr0, btr1 and the
    // output control. Opening with false as third argument differs from true in two places: mode 2
    // instead of 0, and output control 0x00 instead of 0xDA.
    const std::vector<uint8_t> active500 = {2, 0, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1C, 0xDA};
    const std::vector<uint8_t> passive500 = {2, 2, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1C, 0x00};
    {
        Channel c;
        ASSERT_EQ(c.open("VIRT_A", 500, true), 0);
        EXPECT_EQ(block(KVX_GetInitParamsPtr(c.getHandle())), active500);
        EXPECT_DOUBLE_EQ(c.getBaudrate(), 500.0);
        EXPECT_TRUE(c.getState());
        EXPECT_EQ(c.getDevice(), "VIRT_A");

        // Not from the table: computed registers, the rate reported from them.
        EXPECT_EQ(c.setBaudrate(500), 1);
        // Fetched once and read again after the later calls: the channel changes this same block
        // in place, so p shows each new register and mode value.
        const KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(c.getHandle());
        EXPECT_EQ(p->btr0, 0x40);
        EXPECT_EQ(p->btr1, 0x94);
        EXPECT_DOUBLE_EQ(c.getBaudrate(), 500.0);
        // No setting for 2000: the registers stay.
        EXPECT_EQ(c.setBaudrate(2000), 1);
        EXPECT_EQ(p->btr1, 0x94);

        EXPECT_EQ(c.setListenOnly(true), 1);
        EXPECT_EQ(p->mode, 2);
        KVX_INIT_PARAMS copy{};
        // Fills a copy, so the edits below reach the channel only through setInitParams. With btr0
        // 0x03 the prescaler is 4, and btr1 0x1C gives 1 + 13 + 2 = 16 time quanta: 8000 / (4 *
        // 16) = 125.
        c.getInitParams(&copy);
        EXPECT_EQ(copy.mode, 2);
        copy.btr0 = 0x03;
        copy.btr1 = 0x1C;
        EXPECT_EQ(c.setInitParams(&copy), 1);
        EXPECT_DOUBLE_EQ(c.getBaudrate(), 125.0);
    }
    {
        Channel c;
        ASSERT_EQ(c.open("VIRT_A", 500, false), 0);
        EXPECT_EQ(block(KVX_GetInitParamsPtr(c.getHandle())), passive500);
    }
    {
        Channel c;
        // 83 is the whole-number name of 83.333, and the channel reports the rate its registers
        // give, not the number passed in. Hence the comparison with a tolerance.
        ASSERT_EQ(c.open("VIRT_A", 83, true), 0);
        const KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(c.getHandle());
        EXPECT_EQ(p->btr0, 0x41);
        EXPECT_EQ(p->btr1, 0xEF);
        EXPECT_NEAR(c.getBaudrate(), 83.333, 0.0005);
    }
    {
        // The init-params open copies the caller's block and forces the SJA1000.
        KVX_INIT_PARAMS params{};
        params.contr_type = 1;
        params.mode = 0;
        params.btr0 = 0x01;
        params.btr1 = 0x1C;
        params.outp_contr = 0xDA;
        Channel c;
        ASSERT_EQ(c.open("VIRT_B", &params), 0);
        const KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(c.getHandle());
        EXPECT_EQ(p->contr_type, 2);
        EXPECT_EQ(p->btr0, 0x01);
        // The caller's registers were kept: prescaler 2 and 16 quanta give 8000 / (2 * 16) = 250.
        EXPECT_DOUBLE_EQ(c.getBaudrate(), 250.0);
    }
}

TEST(CalculateBaudrate, GivesRegistersOrNothing)
{
    // The high byte of a result is btr0, the low byte btr1: 0x41EF for 83 is the pair 0x41, 0xEF
    // that opening at 83 writes. Zero means that there is no setting, which covers rates that
    // cannot be reached as well as zero and negative ones.
    const struct {
        int rate;
        int value;
    } cases[] = {{83, 0x41EF}, {125, 0x41BA}, {500, 0x4094}, {2000, 0}, {1, 0}, {0, 0}, {-5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Channel::calculateBaudrate(c.rate, 8000), c.value) << c.rate;
}

TEST_F(Virtual, ChannelThatIsNotOpenRefuses)
{
    Recorder r; // outlives the channel that calls it
    Channel c;
    KVX_CAN_MSG frame{};
    // The return values do not share one convention. open() gives 0 for success and a negative
    // code on failure, start() and registerListener() give 1 for success and 0 for refusal, and
    // queueMsg() gives 0 for success.
    EXPECT_EQ(c.open("NO_SUCH_SECTION", 500, true), -6);
    EXPECT_FALSE(c.getState());
    EXPECT_EQ(c.getDevice(), "");
    EXPECT_EQ(c.start(), 0);
    EXPECT_EQ(c.registerListener(&r), 0);
    EXPECT_EQ(c.setBaudrate(500), 0);
    EXPECT_EQ(c.suspend(), 1); // a new channel is suspended
    EXPECT_EQ(c.resume(), 0);
    // queueMsg() tells its refusals apart: 1 is a channel that is not running, 2 a suspended one,
    // 3 a full queue.
    EXPECT_EQ(c.queueMsg(frame, false, false, 0), 1);
}

TEST_F(Virtual, RunningChannelDeliversTheSimulatedFrameAboutEvery100Ms)
{
    Recorder r; // outlives the channel that calls it
    Channel c;
    ASSERT_EQ(c.open("VIRT_A", 500, true), 0);
    ASSERT_EQ(c.registerListener(&r), 1);
    ASSERT_EQ(c.start(), 1);
    ASSERT_TRUE(r.waitFor(5, isFixedFrame));
    c.stop();
    std::vector<double> stamps;
    for (const Seen& s : r.all())
        if (isFixedFrame(s)) {
            // Index 4 holds the number of data bytes, so the four data bytes lie at 5 to 8; the
            // checks take the first and the last of them.
            EXPECT_EQ(s.msg.payload[4], 4);
            EXPECT_EQ(s.msg.payload[5], 0x01);
            EXPECT_EQ(s.msg.payload[8], 0x20);
            stamps.push_back(s.msg.ts_sec * 1000.0 + s.msg.ts_nsec / 1e6);
        }
    // The interface makes at most one frame per 100 ms; the stamps are taken
    // when the channel reads them, so a single one may come a little late.
    const double mean = (stamps.back() - stamps.front()) / double(stamps.size() - 1);
    std::printf("mean spacing %.1f ms over %zu frames\n", mean, stamps.size());
    EXPECT_GE(mean, 90.0);
    // The stamps are program time: seconds since start.
    const double now = tarnix::time::Time() - tarnix::time::GlobalStartupTime;
    // Allows one second of tolerance. A stamp counted from a calendar epoch instead of program
    // start would be far beyond it.
    EXPECT_LE(stamps.back(), now + 1);
    EXPECT_EQ(c.queueMsg(KVX_CAN_MSG{}, false, false, 0), 1); // stopped

    // Stopped again, the channel can run again; suspended, it takes nothing in.
    r.clear();
    ASSERT_EQ(c.start(), 1);
    // Starting a channel that already runs is refused with 0 and leaves it running, as the frame
    // awaited next shows.
    EXPECT_EQ(c.start(), 0);
    ASSERT_TRUE(r.waitFor(1, isFixedFrame));
    EXPECT_EQ(c.suspend(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a frame under way arrives
    const size_t before = r.count(isFixedFrame);
    // Time enough for about three frames if the channel still took them in.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(r.count(isFixedFrame), before);
    EXPECT_EQ(c.resume(), 1);
    // The recorder was not cleared, so the wait asks for one frame more than before; waiting for 1
    // would succeed at once on an old frame.
    ASSERT_TRUE(r.waitFor(before + 1, isFixedFrame));
    c.stop();
}

TEST_F(Virtual, SentFramesReachTheListenersWithTheirTagsAndStamp)
{
    Recorder r; // outlives the channel that calls it
    Channel c;
    ASSERT_EQ(c.open("VIRT_A", 500, true), 0);
    c.registerListener(&r);
    c.start();
    KVX_CAN_MSG frame{0x123, 2, {0x11, 0x22}};
    EXPECT_EQ(c.queueMsg(frame, false, false, 7), 0);
    // Both flags set give the extended remote type checked below; both clear, as for the first
    // frame, give standard data.
    EXPECT_EQ(c.queueMsg(KVX_CAN_MSG{0x1234567, 0, {}}, true, true, 8), 0);
    ASSERT_TRUE(r.waitFor(2, [](const Seen& s) { return s.sent; }));
    auto sent = r.all();
    // The interface's own frames arrive in between. With them removed, indexes 0 and 1 are the two
    // sent frames in the order they were queued.
    std::erase_if(sent, [](const Seen& s) { return !s.sent; });
    EXPECT_EQ(sent[0].msg.type, KVX_MT_STD_DATA);
    // The length counts five bytes ahead of the data, so two data bytes make 7.
    EXPECT_EQ(sent[0].msg.length, 7);
    EXPECT_EQ(sent[0].tag, 7);
    EXPECT_EQ(sent[0].id(), 0x123u);
    EXPECT_EQ(sent[1].msg.type, KVX_MT_EXT_RTR);
    EXPECT_EQ(sent[1].tag, 8);
    EXPECT_EQ(c.getTxErrorCnt(), 0);

    EXPECT_EQ(c.suspend(), 1);
    EXPECT_EQ(c.queueMsg(frame, false, false, 0), 2);
    EXPECT_EQ(c.resume(), 1);
    EXPECT_EQ(c.queueMsg(frame, false, false, 0), 0);
}

// The send thread keeps to its due times (no timer slack, a short slice);
// the receive thread is left as the system made it.
TEST_F(Virtual, TheSendThreadKeepsToDueTimes)
{
    // Slack and slice belong to the calling thread, so they are read inside the callbacks:
    // messageSent runs on the send thread, messageReceived on the receive thread. Each flag is set
    // after its values, so once the test sees the flag the values are there.
    struct Timing : tarnix::listeners::ChannelListener {
        std::atomic<uint64_t> sentSlack{0}, sentSlice{0}, receivedSlack{0};
        std::atomic<bool> sent{false}, received{false};
        void messageSent(const KVX_MSG*, int) override
        {
            sentSlack = tarnix::time::timerSlackNanos();
            sentSlice = tarnix::time::sliceNanos();
            sent = true;
        }
        void messageReceived(const KVX_MSG*) override
        {
            receivedSlack = tarnix::time::timerSlackNanos();
            received = true;
        }
    } timing;
    // The baseline for the receive thread. On Linux a new thread inherits its timer slack from the
    // thread that creates it, so an untouched one shows the same value as here.
    const uint64_t ownSlack = tarnix::time::timerSlackNanos();
    // Zero means the system does not report a slice; the slice check is then left out rather than
    // failed.
    const bool slicesShown = tarnix::time::sliceNanos() > 0;
    Channel c;
    ASSERT_EQ(c.open("VIRT_A", 500, true), 0);
    c.registerListener(&timing);
    c.start();
    ASSERT_EQ(c.queueMsg(KVX_CAN_MSG{0x10, 0, {}}, false, false, 0), 0);
    // Polls for up to 500 * 10 ms = 5 s, until both threads have called.
    for (int i = 0; i < 500 && !(timing.sent && timing.received); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c.stop();
    ASSERT_TRUE(timing.sent && timing.received);
    // 1 ns is the smallest slack that can be set; on Linux, setting 0 brings back the default
    // instead.
    EXPECT_EQ(timing.sentSlack.load(), 1u);
    if (slicesShown) {
        EXPECT_EQ(timing.sentSlice.load(), tarnix::time::kDueTimeSliceNanos);
    }
    EXPECT_EQ(timing.receivedSlack.load(), ownSlack);
}

TEST_F(Virtual, FullSendQueueRefusesThe1001stMessage)
{
    // A listener that holds the send thread inside its first call, so that
    // nothing leaves the queue.
    struct Blocking : tarnix::listeners::ChannelListener {
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, release = false;
        void messageSent(const KVX_MSG*, int) override
        {
            std::unique_lock<std::mutex> lock(m);
            inside = true;
            cv.notify_all();
            // Waiting gives up the mutex, which lets the test see inside and later set release.
            // Since release stays true, the calls for the messages still queued pass straight
            // through.
            cv.wait(lock, [&] { return release; });
        }
    } blocking;
    Channel c;
    ASSERT_EQ(c.open("VIRT_A", 500, true), 0);
    c.registerListener(&blocking);
    c.start();
    KVX_CAN_MSG frame{0x10, 0, {}};
    ASSERT_EQ(c.queueMsg(frame, false, false, 0), 0);
    {
        std::unique_lock<std::mutex> lock(blocking.m);
        // The first message must have left the queue before the filling starts. Otherwise it could
        // still take up one place and the count of 1000 below would be off by one.
        ASSERT_TRUE(blocking.cv.wait_for(lock, std::chrono::seconds(5), [&] { return blocking.inside; }));
    }
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(c.queueMsg(frame, false, false, 0), 0) << i;
    EXPECT_EQ(c.queueMsg(frame, false, false, 0), 3);
    {
        std::lock_guard<std::mutex> lock(blocking.m);
        blocking.release = true;
        blocking.cv.notify_all();
    }
    c.stop();
}

TEST_F(Virtual, FilterDropsCanFramesOnlyAndReceivingCanBeSwitchedOff)
{
    Recorder r; // outlives the channel that calls it
    Channel c;
    ASSERT_EQ(c.open("VIRT_A", 500, true), 0);
    c.registerListener(&r);
    c.setCondition(new DropAll(true));
    c.start();
    // The answer is not a CAN frame, so it passes the drop-all filter. Its arrival proves that the
    // receive path works, and that the missing frames below are the filter's doing.
    KVX_RequestCANState(c.getHandle(), 0);
    ASSERT_TRUE(r.waitFor(1, [](const Seen& s) { return s.msg.type == KVX_MT_CAN_STATE; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(250)); // two frames' time
    EXPECT_EQ(r.count(isFixedFrame), 0u);

    // Switching the filter off keeps its condition: after switching it on again getCondition()
    // still returns one.
    c.enableFilter(false);
    ASSERT_TRUE(r.waitFor(1, isFixedFrame));
    c.enableFilter(true);
    // The caller owns what getCondition() returns, hence the unique_ptr.
    std::unique_ptr<tarnix::conditions::ConditionOperand> clone(c.getCondition());
    EXPECT_NE(clone, nullptr);
    EXPECT_TRUE(c.removeCondition());
    EXPECT_FALSE(c.removeCondition());
    EXPECT_EQ(c.getCondition(), nullptr);

    c.enableReceiving(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // what was under way arrives
    r.clear();
    KVX_RequestCANParams(c.getHandle(), 0); // taken from the interface and lost
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(r.all().size(), 0u);
    c.enableReceiving(true);
    // A frame taken in after the switch shows that the channel delivers again, so the answer
    // requested before was lost and not merely late.
    ASSERT_TRUE(r.waitFor(1, isFixedFrame));
    EXPECT_EQ(r.count([](const Seen& s) { return s.msg.type == KVX_MT_CAN_PARAMS; }), 0u);
}

// Registers or unregisters another listener from inside its own call.
class Meddler : public tarnix::listeners::ChannelListener {
public:
    Meddler(Channel& c, tarnix::listeners::ChannelListener* other, bool add) : m_C(c), m_Other(other), m_Add(add) { }
    void messageReceived(const KVX_MSG*) override
    {
        // Acts on the first message only. Without this the adder would register its listener again
        // at every message, and each registration brings its own call.
        if (m_Done.exchange(true))
            return;
        if (m_Add)
            m_C.registerListener(m_Other);
        else
            m_C.unregisterListener(m_Other);
    }

private:
    Channel& m_C;
    tarnix::listeners::ChannelListener* m_Other;
    bool m_Add;
    std::atomic<bool> m_Done{false};
};

TEST_F(Virtual, ListenerChangesDuringAFanOutTakeEffectAtTheRightMessage)
{
    Channel c;
    ASSERT_EQ(c.open("VIRT_A", 500, true), 0);
    Recorder late, early, unregistered;
    Meddler adder(c, &late, true);
    Meddler remover(c, &unregistered, false);
    c.registerListener(&early);
    c.registerListener(&adder);
    c.registerListener(&remover);
    c.registerListener(&unregistered); // after the remover in the list
    c.start();
    // With three messages seen by early, late must have two. The sizes are compared after stop(),
    // when no further call can shift them.
    ASSERT_TRUE(early.waitFor(3, [](const Seen& s) { return !s.sent; }));
    c.stop();
    // The listener added during the first fan-out missed that message; the one
    // removed during it was not called even then.
    EXPECT_EQ(late.all().size() + 1, early.all().size());
    EXPECT_EQ(unregistered.all().size(), 0u);

    Recorder never;
    EXPECT_EQ(c.unregisterListener(&never), 0);
    // The channel is stopped, so no message comes to move the new listener into the active list.
    c.registerListener(&never);
    EXPECT_EQ(c.unregisterListener(&never), 1); // still pending
    EXPECT_EQ(c.unregisterListener(&never), 0);

    // Registered twice: called twice per message until both are unregistered.
    Recorder twice;
    c.registerListener(&twice);
    c.registerListener(&twice);
    c.start();
    ASSERT_TRUE(twice.waitFor(2, [](const Seen& s) { return !s.sent; }));
    EXPECT_EQ(c.unregisterListener(&twice), 1);
    EXPECT_EQ(c.unregisterListener(&twice), 1);
    // Taken after the second unregisterListener() with the channel still running, so one call made
    // after that return would show as a larger size.
    const size_t n = twice.all().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(twice.all().size(), n);
    c.stop(); // before the listeners above go
}

TEST_F(Virtual, RegistryOpensFindsAndClosesBySectionName)
{
    Recorder r;
    boost::shared_ptr<Channel> kept;
    {
        // The registry lives as long as someone holds a pointer from getInstance(). The enclosing
        // block therefore decides when it ends.
        auto manager = ChannelManager::getInstance();
        boost::shared_ptr<Channel> a, b, found;
        EXPECT_EQ(manager->open("NO_SUCH_SECTION", 500, &a, true), -6);
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(manager->GetChannelCount(), 0);
        ASSERT_EQ(manager->open("VIRT_A", 500, &a, true), 0);
        KVX_INIT_PARAMS params{};
        params.btr1 = 0x1C;
        ASSERT_EQ(manager->open("VIRT_B", &params, &b), 0);
        // This form hands no pointer back, so the registry alone holds VIRT_C.
        ASSERT_EQ(manager->open("VIRT_C", 125, false), 0);
        EXPECT_EQ(manager->GetChannelCount(), 3);

        EXPECT_TRUE(manager->getChannelByName("VIRT_B", &found));
        EXPECT_EQ(found, b);
        EXPECT_TRUE(manager->getFirstChannel(&found));
        EXPECT_EQ(found, a);
        // The position is given by section name. The result is false after the last channel and
        // also for a name that is not registered.
        EXPECT_TRUE(manager->getNextChannel("VIRT_A", &found));
        EXPECT_EQ(found, b);
        EXPECT_FALSE(manager->getNextChannel("VIRT_C", &found));
        EXPECT_FALSE(manager->getNextChannel("NONE", &found));
        EXPECT_FALSE(manager->getChannelByName("NONE", &found));

        // The registry answers 0 for success and -1 for an unknown section, unlike the channel's
        // own registerListener(), which answers 1 and 0.
        EXPECT_EQ(manager->registerListener("VIRT_A", &r), 0);
        EXPECT_EQ(manager->registerListener("NONE", &r), -1);
        a->start();
        ASSERT_TRUE(r.waitFor(1, isFixedFrame));
        EXPECT_EQ(manager->unregisterListener("VIRT_A", &r), 0);
        EXPECT_EQ(manager->unregisterListener("NONE", &r), -1);

        EXPECT_EQ(manager->close("VIRT_B"), 0);
        EXPECT_EQ(manager->close("VIRT_B"), -1);
        EXPECT_EQ(manager->GetChannelCount(), 2);
        EXPECT_TRUE(b->getState()); // its holder keeps it open
        kept = a;
    }
    // The registry ended with its last accessor; the channel held here lives on.
    EXPECT_EQ(KVX_Control(kept->getHandle(), 5), 0);
    {
        auto manager = ChannelManager::getInstance();
        // A new registry starts empty: it does not take over the channel that is still open
        // through kept.
        EXPECT_EQ(manager->GetChannelCount(), 0);
    }
    kept.reset();
    KVX_CAN_MSG frame{};
    EXPECT_EQ(KVX_SendMsg(0, 0, &frame), -52); // every channel closed
}

TEST_F(Virtual, DroppingTheLastAccessorClosesEveryChannel)
{
    {
        auto manager = ChannelManager::getInstance();
        ASSERT_EQ(manager->open("VIRT_A", 500, true), 0);
        ASSERT_EQ(manager->open("VIRT_B", 500, true), 0);
        boost::shared_ptr<Channel> a;
        manager->getFirstChannel(&a);
        // Left running on purpose of the check: ending the registry has to close a started channel
        // as well as one never started.
        a->start();
    }
    // Every channel closed: the binding let go of the library.
    KVX_CAN_MSG frame{};
    EXPECT_EQ(KVX_SendMsg(0, 0, &frame), -52);
}

TEST_F(Virtual, FrameTheLibraryRefusesForItsFormIsCountedAndDropped)
{
    Recorder r;
    Channel c;
    ASSERT_EQ(c.open("VIRT_A", 500, true), 0);
    c.registerListener(&r);
    c.start();
    // 0 says only that the message was queued. The library judges its form later, on sending, and
    // the refusal then shows in the error counter.
    EXPECT_EQ(c.queueMsg(KVX_CAN_MSG{0x800, 0, {}}, false, false, 1), 0); // no standard identifier
    EXPECT_EQ(c.queueMsg(KVX_CAN_MSG{0x10, 9, {}}, false, false, 2), 0); // no such length
    // The largest standard identifier and the largest data length, both still accepted. As
    // messages leave in order, seeing this one sent means the two before it have already been
    // counted.
    EXPECT_EQ(c.queueMsg(KVX_CAN_MSG{0x7FF, 8, {}}, false, false, 3), 0);
    ASSERT_TRUE(r.waitFor(1, [](const Seen& s) { return s.sent; }));
    auto sent = r.all();
    std::erase_if(sent, [](const Seen& s) { return !s.sent; });
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tag, 3);
    EXPECT_EQ(c.getTxErrorCnt(), 2);
    c.resetTxErrorCnt();
    EXPECT_EQ(c.getTxErrorCnt(), 0);
    c.stop();
}

} // namespace
