// The truck CAN channel through the binding and the real libkvxwin.so, on the
// simulated CAN bus with a simulated truck controller: section fallback, bit
// timing by mode, request and reply, the link status per record kind, and the
// controller and the bus going away and coming back.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <canbus/bus.h>
#include <trucksim/can_node.h>

#include "fake_comm.h"
#include "link_env.h"
#include "truck/CanChannel.h"

namespace {

void writeConfig(const std::string& text)
{
    std::ofstream(linktest::stateDir() + "/system/kvxconf.ini", std::ios::trunc) << text;
}

// A receiver as the dialogs' link objects are: one awaited identifier, one reply slot.
class Receiver : public CanReceiver {
public:
    void OnCanMessage(const KVX_MSG* record) override
    {
        ++calls;
        KVX_CAN_MSG m;
        std::memcpy(&m, record->payload, sizeof m);
        if (awaited != 0 && m.id == awaited) {
            reply = m;
            SetEvent(g_canReplyEvent);
        }
    }
    std::atomic<std::uint32_t> awaited{0};
    KVX_CAN_MSG reply{};
    std::atomic<int> calls{0};
};

// An SDO upload under the request contract, up to `attempts` tries of 100 ms.
bool upload(Receiver& rx, std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::uint32_t* value,
            int attempts = 10)
{
    for (int i = 0; i < attempts; ++i) {
        if (g_canHandle < 0 || !g_canReplyEvent)
            return false;
        rx.awaited = 0x580u + node;
        ResetEvent(g_canReplyEvent);
        KVX_CAN_MSG f{};
        f.id = 0x600u + node;
        f.length = 8;
        f.msg[0] = 0x40;
        f.msg[1] = std::uint8_t(index);
        f.msg[2] = std::uint8_t(index >> 8);
        f.msg[3] = sub;
        if (KVX_SendMsg(g_canHandle, 0, &f) != 0)
            continue;
        if (WaitForSingleObject(g_canReplyEvent, 100) != WAIT_OBJECT_0)
            continue;
        if (rx.reply.msg[0] != 0x43)
            return false;
        *value = std::uint32_t(rx.reply.msg[4] | rx.reply.msg[5] << 8 | rx.reply.msg[6] << 16) |
                 std::uint32_t(rx.reply.msg[7]) << 24;
        return true;
    }
    return false;
}

template <class F> bool within(int ms, F done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class OnBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        port = bus.port();
        writeSections();
        truck.setObject(0x1018, 1, 0x12345678);
        ASSERT_TRUE(truck.start(port));
    }
    void TearDown() override
    {
        CloseCanChannel();
        truck.stop();
        bus.stop();
    }
    // No "CHAN00": the channel opens on the next section.
    void writeSections()
    {
        writeConfig("[CHAN01]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + std::to_string(port) + "\n");
    }

    LinkState state;
    canbus::Bus bus;
    std::uint16_t port = 0;
    trucksim::TruckCanNode truck{1};
    Receiver rx;
};

TEST_F(OnBus, EveryModeOpensOnTheNextSectionWithItsBitTiming)
{
    for (int mode = 0; mode <= 11; ++mode) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(OpenCanChannel(mode, &rx));
        ASSERT_GE(g_canHandle, 0);
        EXPECT_NE(g_canReplyEvent, nullptr);
        const KVX_INIT_PARAMS* p = KVX_GetInitParamsPtr(g_canHandle);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->contr_type, 2);
        EXPECT_EQ(p->btr0, mode == 3 ? 0x00 : (mode == 2 || mode == 8) ? 0x01 : 0x03);
        EXPECT_EQ(p->btr1, 0x1C);
        EXPECT_EQ(p->outp_contr, 0xDA);
        EXPECT_EQ(p->acc_code0, 0x55); // the library's, untouched
        EXPECT_EQ(p->acc_mask3, 0xFF);
        CloseCanChannel();
        EXPECT_EQ(g_canHandle, -1);
        EXPECT_EQ(g_canReplyEvent, nullptr);
    }
    EXPECT_TRUE(state.messages.empty());
}

TEST_F(OnBus, RequestGetsItsReplyAndDataSetsTheStatus)
{
    ASSERT_TRUE(OpenCanChannel(0, &rx));
    g_canLinkStatus = CAN_LINK_IDLE;
    std::uint32_t v = 0;
    ASSERT_TRUE(upload(rx, 1, 0x1018, 1, &v));
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(g_canLinkStatus, CAN_LINK_DATA);
    EXPECT_GE(rx.calls, 1);
    std::uint32_t missing = 0;
    EXPECT_FALSE(upload(rx, 1, 0x2000, 0, &missing)); // an abort is an answer, not a value
}

TEST_F(OnBus, OtherFramesSetStatusThreeAndReachNoReceiver)
{
    ASSERT_TRUE(OpenCanChannel(0, &rx));
    ASSERT_TRUE(within(1000, [] { return g_canLinkStatus == CAN_LINK_OTHER; })); // the state replies
    g_canLinkStatus = CAN_LINK_IDLE;
    canbus::Frame f;
    f.id = 0x18FF0001;
    f.extended = true;
    f.dlc = 2;
    ASSERT_TRUE(truck.send(f));
    canbus::Frame r;
    r.id = 0x123;
    r.remote = true;
    ASSERT_TRUE(truck.send(r));
    EXPECT_TRUE(within(1000, [] { return g_canLinkStatus == CAN_LINK_OTHER; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rx.calls, 0);
}

TEST_F(OnBus, ModeSevenOnlyKeepsTheStatus)
{
    ASSERT_TRUE(OpenCanChannel(7, &rx));
    // The thread empties the queue when it starts: send once it reads.
    ASSERT_TRUE(within(1000, [] { return g_canLinkStatus == CAN_LINK_OTHER; }));
    g_canLinkStatus = CAN_LINK_IDLE;
    canbus::Frame f;
    f.id = 0x701;
    f.dlc = 1;
    ASSERT_TRUE(truck.send(f));
    EXPECT_TRUE(within(1000, [] { return g_canLinkStatus == CAN_LINK_DATA; }));
    EXPECT_EQ(rx.calls, 0);
}

TEST_F(OnBus, ReplyAndStatusFollowTheControllerAndTheBus)
{
    ASSERT_TRUE(OpenCanChannel(0, &rx));
    g_canLinkStatus = CAN_LINK_IDLE;
    std::uint32_t v = 0;
    ASSERT_TRUE(upload(rx, 1, 0x1018, 1, &v));

    truck.stop(); // the controller goes quiet: no reply event
    EXPECT_FALSE(upload(rx, 1, 0x1018, 1, &v, 3));
    ASSERT_TRUE(truck.start(port));
    EXPECT_TRUE(upload(rx, 1, 0x1018, 1, &v));

    truck.stop();
    bus.stop(); // the interface is gone
    EXPECT_TRUE(within(3000, [] { return g_canLinkStatus == CAN_LINK_REMOVED; }));
    EXPECT_FALSE(upload(rx, 1, 0x1018, 1, &v, 2));
    CloseCanChannel();
    EXPECT_EQ(g_canHandle, -1);
    EXPECT_EQ(g_canLinkStatus, CAN_LINK_IDLE);

    ASSERT_TRUE(bus.start(0));
    port = bus.port();
    writeSections();
    ASSERT_TRUE(truck.start(port));
    ASSERT_TRUE(OpenCanChannel(0, &rx));
    g_canLinkStatus = CAN_LINK_IDLE;
    v = 0;
    EXPECT_TRUE(upload(rx, 1, 0x1018, 1, &v));
    EXPECT_EQ(v, 0x12345678u);
    EXPECT_EQ(g_canLinkStatus, CAN_LINK_DATA);
}

// Opening while the channel is open closes the earlier opening first: one
// channel and one receive thread, with the new mode and receiver; openings
// in a row use no more of the library's channels than one.
TEST_F(OnBus, ASecondOpenClosesTheFirst)
{
    Receiver other;
    ASSERT_TRUE(OpenCanChannel(0, &rx));
    ASSERT_TRUE(OpenCanChannel(1, &other));
    ASSERT_GE(g_canHandle, 0);
    EXPECT_EQ(g_canMode, 1);
    EXPECT_NE(g_canReplyEvent, nullptr);
    std::uint32_t v = 0;
    ASSERT_TRUE(upload(other, 1, 0x1018, 1, &v));
    EXPECT_EQ(v, 0x12345678u);
    const int calls = rx.calls;
    ASSERT_TRUE(upload(other, 1, 0x1018, 1, &v));
    EXPECT_EQ(rx.calls, calls); // the first receiver hears nothing more

    // More openings in a row than the library has channels.
    for (int i = 0; i < 24; ++i)
        ASSERT_TRUE(OpenCanChannel(i % 12, &rx)) << i;
    CloseCanChannel();
    EXPECT_EQ(g_canHandle, -1);
    EXPECT_EQ(g_canReplyEvent, nullptr);
    EXPECT_TRUE(state.messages.empty());
}

TEST(CanChannel, NoSectionOpensAndClosingAClosedChannelResets)
{
    LinkState state;
    writeConfig("[OTHER]\nInterfaceType=VIRTUAL\n");
    Receiver rx;
    EXPECT_FALSE(OpenCanChannel(1, &rx));
    EXPECT_EQ(g_canHandle, -1);
    ASSERT_EQ(state.messages.size(), 1u);
    EXPECT_EQ(state.messages[0], "Unable to Open USB channel\nTry reconnecting adapter into USB port");
    g_canLinkStatus = CAN_LINK_REMOVED;
    CloseCanChannel();
    EXPECT_EQ(g_canHandle, -1);
    EXPECT_EQ(g_canLinkStatus, CAN_LINK_IDLE);
    EXPECT_EQ(g_canReplyEvent, nullptr);
}

TEST(CanCrc16, CheckValueAndTableEntries)
{
    std::uint32_t crc = 0;
    for (char c : std::string("123456789"))
        crc = Crc16Update(crc, std::uint8_t(c));
    EXPECT_EQ(crc, 0xBB3Du);
    EXPECT_EQ(Crc16Entry(1), 0xC0C1u);
    EXPECT_EQ(Crc16Entry(255), 0x4040u);
}

} // namespace
