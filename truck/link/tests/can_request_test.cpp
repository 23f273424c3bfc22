// The one CAN request of the truck program, through the real libkvxwin.so on
// the simulated bus against a simulated CANopen node: the reply matched to its
// request, a late answer of an earlier request passed over, a frame from before
// the wait never taken, the attempts, and the reason of every failure.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <canbus/bus.h>
#include <trucksim/can_node.h>

#include "fake_comm.h"
#include "link_env.h"
#include "support/ByteOrder.h"
#include "truck/CanChannel.h"
#include "truck/CanRequest.h"

namespace {

// A receiver as the dialogs' link objects are: every frame offered to its request first.
class RequestReceiver : public CanReceiver {
public:
    void OnCanMessage(const KVX_MSG* record) override
    {
        KVX_CAN_MSG m;
        std::memcpy(&m, record->payload, sizeof m);
        if (!request.Offer(m))
            ++others;
    }
    CanRequest request;
    std::atomic<int> others{0};
};

constexpr std::uint8_t kNode = 1;

KVX_CAN_MSG Upload(std::uint16_t index, std::uint8_t sub) { return SdoFrame(0x600 + kNode, sdo::Upload({index, sub})); }

class Request : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        std::ofstream(linktest::stateDir() + "/system/kvxconf.ini", std::ios::trunc)
            << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << bus.port() << "\n";
        node.setValue(0x1018, 1, 0x12345678);
        node.setValue(0x1018, 2, 0x0000ABCD);
        node.strictDictionary = true;
        ASSERT_TRUE(node.start(bus.port()));
        ASSERT_TRUE(OpenCanChannel(0, &rx));
    }
    void TearDown() override
    {
        CloseCanChannel();
        node.stop();
        bus.stop();
    }

public:
    CanRequest::Result upload(std::uint16_t index, std::uint8_t sub, DWORD ms, int attempts)
    {
        const KVX_CAN_MSG f = Upload(index, sub);
        return rx.request.Exchange(f, 0x580 + kNode, ms, attempts, SdoAnswerTo(f));
    }

    LinkState state;
    canbus::Bus bus;
    trucksim::CanopenNode node{kNode};
    RequestReceiver rx;
};

TEST_F(Request, TheReplyOfItsObjectIsTaken)
{
    const auto r = upload(0x1018, 1, 500, 10);
    ASSERT_TRUE(r) << r.reason;
    EXPECT_EQ(r.attempts, 1);
    const KVX_CAN_MSG reply = rx.request.Reply();
    EXPECT_EQ(reply.msg[0], 0x43);
    EXPECT_EQ(support::load_le32(reply.msg + 4), 0x12345678u);
}

// The node's first answer names the next object: not the answer, and the next
// attempt's is.
TEST_F(Request, AnAnswerOfAnotherObjectIsPassedOverAndTheNextAttemptSendsAgain)
{
    node.wrongObjectReplies = 1;
    const auto r = upload(0x1018, 1, 150, 10);
    ASSERT_TRUE(r) << r.reason;
    EXPECT_EQ(r.attempts, 2);
    EXPECT_EQ(support::load_le32(rx.request.Reply().msg + 4), 0x12345678u);
}

// The abort of an earlier request that timed out comes while the next one
// waits: it names the earlier object and is no answer to this one.
TEST_F(Request, ALateAbortOfAnEarlierRequestIsNotTakenAsData)
{
    node.delayMs = 200;
    const auto missing = upload(0x2222, 0, 50, 1);
    EXPECT_EQ(missing.failure, CanRequest::Failure::kTimedOut);
    const auto r = upload(0x1018, 2, 1000, 1);
    ASSERT_TRUE(r) << r.reason;
    const KVX_CAN_MSG reply = rx.request.Reply();
    EXPECT_EQ(reply.msg[0], 0x43);
    EXPECT_EQ(support::load_le32(reply.msg + 4), 0xABCDu);
    // the abort reached the receiver and went past the request
    EXPECT_TRUE([&] {
        for (int i = 0; i < 200 && rx.others.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return rx.others.load() > 0;
    }());
}

// Heartbeats of the node before its boot loader went silent: a wait for the
// restarted software's heartbeat from now on takes none of them, and takes
// the first that comes after it began.
TEST_F(Request, AHeartbeatFromBeforeTheWaitIsNotARestart)
{
    node.setHeartbeat(10);
    for (int i = 0; i < 400 && rx.others.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(rx.others.load(), 3);
    node.setHeartbeat(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto operational = [](const KVX_CAN_MSG& m) {
        return m.msg[0] == 0x05 ? CanRequest::Take::kReply : CanRequest::Take::kPass;
    };
    node.setNmtState(0x05);
    const auto silent = rx.request.Await(0x700 + kNode, 150, operational);
    EXPECT_EQ(silent.failure, CanRequest::Failure::kTimedOut);
    EXPECT_EQ(silent.reason, "no answer on 0x701 within 150 ms");

    std::thread restart([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        node.setHeartbeat(10);
    });
    const auto r = rx.request.Await(0x700 + kNode, 2000, operational);
    restart.join();
    ASSERT_TRUE(r) << r.reason;
    EXPECT_EQ(rx.request.Reply().msg[0], 0x05);
}

TEST_F(Request, EachFailureSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void(Request&)> arrange;
        CanRequest::Failure failure;
        std::string reason;
        int attempts;
    };
    const Case cases[] = {
        {"silent node", [](Request& t) { t.node.silent = true; }, CanRequest::Failure::kTimedOut,
         "no answer on 0x581 to 0x601 [40 18 10 01 00 00 00 00] within 40 ms (3 attempts)", 3},
        {"closed channel", [](Request&) { CloseCanChannel(); }, CanRequest::Failure::kClosed,
         "the CAN channel is not open", 0},
        {"cancelled", [](Request& t) { t.rx.request.Cancel(); }, CanRequest::Failure::kCancelled,
         "the request 0x601 [40 18 10 01 00 00 00 00] was cancelled", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(*this);
        const auto r = upload(0x1018, 1, 40, 3);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.attempts, c.attempts);
        node.silent = false;
        rx.request.Resume();
        if (g_canHandle < 0) {
            ASSERT_TRUE(OpenCanChannel(0, &rx));
        }
    }
}

// An answer the request cannot use (kRetry) ends its attempt: the next one
// sends again, and after the last the failure says so.
TEST_F(Request, AnUnusableAnswerIsRetriedAndReportedAsRefused)
{
    int seen = 0;
    const KVX_CAN_MSG f = Upload(0x1018, 1);
    const auto r = rx.request.Exchange(f, 0x581, 500, 4, [&](const KVX_CAN_MSG&) {
        ++seen;
        return CanRequest::Take::kRetry;
    });
    EXPECT_EQ(r.failure, CanRequest::Failure::kRefused);
    EXPECT_EQ(r.attempts, 4);
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(r.reason, "the answers on 0x581 to 0x601 [40 18 10 01 00 00 00 00] did not fit the request (4 attempts)");
}

// Segments taken one by one (kMore) until the last: a block's receive.
TEST_F(Request, PartsOfAnAnswerAreKeptUntilItsLast)
{
    std::vector<std::uint8_t> got;
    const auto segment = [&](const KVX_CAN_MSG& m) {
        got.push_back(m.msg[0]);
        return m.msg[0] & 0x80 ? CanRequest::Take::kReply : CanRequest::Take::kMore;
    };
    ASSERT_TRUE(rx.request.Post(SdoFrame(0x123, sdo::UploadSegment(false)), 0x1FE, segment));
    for (std::uint8_t s : {1, 2, 0x83}) {
        canbus::Frame f{};
        f.id = 0x1FE;
        f.dlc = 8;
        f.data[0] = s;
        node.send(f);
    }
    const auto r = rx.request.Wait(1000);
    ASSERT_TRUE(r) << r.reason;
    EXPECT_EQ(got, (std::vector<std::uint8_t>{1, 2, 0x83}));
}

} // namespace
