// The event channel listener: the bounded queue, delivery one record per idle
// event in arrival order, and a quiet GUI still receiving every record.
#include "suite/kit/EventChannelListener.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/kit/testing/suite_testing.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <thread>
#include <vector>

using tarnix::listeners::LISTENER_STATE;
using tarnix::listeners::LS_RECEIVED;
using tarnix::listeners::LS_SENT;
using tarnix::listeners::LS_STOP;

namespace {

// Keeps plain numbers instead of the message pointers, so the checks do not depend on how long a
// record lives. Only sent frames carry a tag, so tags can be shorter than calls.
struct Recorder : EventChannelListener {
    std::vector<std::pair<char, unsigned>> calls; // 'r' or 's', the frame's time stamp
    std::vector<int> tags;
    void messageReceived(const KVX_MSG* msg) override { calls.push_back({'r', msg->ts_sec}); }
    void messageSent(const KVX_MSG* msg, int tag) override
    {
        calls.push_back({'s', msg->ts_sec});
        tags.push_back(tag);
    }
};

// The time stamp serves as a serial number by which the tests recognise a record and its place in
// the order.
KVX_MSG stamped(unsigned n)
{
    KVX_MSG m{};
    m.type = KVX_MT_STD_DATA;
    m.ts_sec = n;
    return m;
}

// Points the global evtHandler at a fresh frame for each test. Listeners are made in the test
// body, so they live entirely between SetUp and TearDown.
class EventListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "host");
        frame->Show();
        evtHandler = frame->GetEventHandler();
    }
    void TearDown() override
    {
        // Cleared before the frame goes, so that the global never points to a destroyed handler.
        evtHandler = nullptr;
        suitetest::destroyNow(frame);
    }
    // Hands over exactly one idle event without running a loop, which could send several; the
    // tests can thus count one delivery step at a time.
    void idleOnce()
    {
        wxIdleEvent idle;
        frame->GetEventHandler()->ProcessEvent(idle);
    }
    wxFrame* frame = nullptr;
};

TEST_F(EventListenerTest, TheQueueHoldsTwoHundredAndDeliversInOrder)
{
    Recorder listener;
    // Fills the queue to its limit, even numbers as received and odd ones as sent, each with its
    // own number as tag.
    for (unsigned i = 0; i < 200; ++i) {
        KVX_MSG m = stamped(i);
        ASSERT_TRUE(listener.queueMessage(&m, i % 2 ? LS_SENT : LS_RECEIVED, static_cast<int>(i)));
    }
    KVX_MSG extra = stamped(999);
    EXPECT_FALSE(listener.queueMessage(&extra, LS_RECEIVED, 0));

    idleOnce();
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0], std::make_pair('r', 0u));
    // The idle event took out one record, so 199 are left: one more fits, and the next is refused
    // again.
    EXPECT_TRUE(listener.queueMessage(&extra, LS_RECEIVED, 0));
    EXPECT_FALSE(listener.queueMessage(&extra, LS_RECEIVED, 0));

    idleOnce();
    EXPECT_EQ(listener.calls.size(), 2u);
    EXPECT_EQ(listener.calls[1], std::make_pair('s', 1u));
    // Record 0 was a received frame and left no tag; record 1 is the first sent one.
    EXPECT_EQ(listener.tags, std::vector<int>({1}));
}

TEST_F(EventListenerTest, OtherStatesAreDroppedWithoutACall)
{
    Recorder listener;
    KVX_MSG a = stamped(1), b = stamped(2);
    // A record with another state still takes a place in the queue and uses up an idle event: the
    // first one yields no call, the second delivers b.
    listener.queueMessage(&a, LS_STOP, 0);
    listener.queueMessage(&b, LS_RECEIVED, 0);
    idleOnce();
    EXPECT_TRUE(listener.calls.empty());
    idleOnce();
    ASSERT_EQ(listener.calls.size(), 1u);
    tarnix::channel::message* record = nullptr;
    EXPECT_FALSE(listener.getMessageFromQueue(record));
    EXPECT_EQ(record, nullptr);
}

TEST_F(EventListenerTest, AQuietGuiGetsEveryRecord)
{
    Recorder listener;
    suitetest::pump();
    // 150 records stay below the limit of 200, so none is refused although the GUI thread sits in
    // join() and delivers nothing meanwhile.
    std::thread channel([&] {
        for (unsigned i = 0; i < 150; ++i) {
            KVX_MSG m = stamped(i);
            listener.queueMessage(&m, LS_RECEIVED, 0);
        }
    });
    channel.join();
    // Nothing else happens on the GUI: a real loop of the toolkit runs until
    // the records are in.
    suitetest::runLoopUntil([&] { return listener.calls.size() >= 150; });
    // Stops here when the loop ran out of time, before the indexing below could go past the end.
    ASSERT_EQ(listener.calls.size(), 150u);
    for (unsigned i = 0; i < 150; ++i)
        EXPECT_EQ(listener.calls[i].second, i);
}

// No value is checked: a mistake would show as a crash or in a memory checker's report.
TEST_F(EventListenerTest, RecordsLeftAtDestructionAreFreed)
{
    auto* listener = new Recorder;
    KVX_MSG m = stamped(1);
    listener->queueMessage(&m, LS_RECEIVED, 0);
    delete listener;
    // The handler is unbound: idle events reach no freed listener.
    idleOnce();
}

} // namespace
