// The simulated bus against nodes attached over its TCP port: delivery to every
// other node, the gateway's answers, malformed requests, and stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "canbus/bus.h"
#include "canbus/node.h"

namespace {

using canbus::Frame;

Frame make(std::uint32_t id, bool ext, bool rtr, std::initializer_list<std::uint8_t> bytes, std::uint8_t dlc = 0xFF)
{
    Frame f;
    f.id = id;
    f.extended = ext;
    f.remote = rtr;
    f.dlc = dlc != 0xFF ? dlc : static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.data.begin());
    return f;
}

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        for (auto &n : nodes)
            ASSERT_TRUE(n.connect(bus.port()));
    }
    canbus::Bus bus;
    canbus::Node nodes[3];
};

TEST_F(BusTest, AFrameReachesEveryOtherNodeButNotTheSender)
{
    const Frame frames[] = {
        make(0x123, false, false, {0xAB, 0xCD}),
        make(0x7FF, false, false, {1, 2, 3, 4, 5, 6, 7, 8}),
        make(0x1FFFFFFF, true, false, {0x55}),
        make(0x100, false, true, {}, 3),
        make(0x18FF0001, true, true, {}, 8),
        make(0, false, false, {}),
    };
    for (const auto &f : frames) {
        ASSERT_TRUE(nodes[0].send(f));
        for (int i : {1, 2}) {
            auto got = nodes[i].read(2000);
            ASSERT_TRUE(got) << "node " << i << " id " << f.id;
            EXPECT_EQ(got->length, 13);
            auto back = canbus::from_message(*got);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, f);
        }
    }
    EXPECT_FALSE(nodes[0].read(100)) << "the sender hears nothing of its own frames";
    EXPECT_EQ(bus.stats().frames, std::size(frames));
}

TEST_F(BusTest, ANodeAttachedJustBeforeAFrameReceivesIt)
{
    for (int round = 0; round < 50; ++round) {
        canbus::Node late;
        ASSERT_TRUE(late.connect(bus.port()));
        const Frame f = make(static_cast<std::uint32_t>(round), false, false, {1});
        ASSERT_TRUE(nodes[0].send(f));
        auto got = late.read_frame(2000);
        ASSERT_TRUE(got) << round;
        EXPECT_EQ(*got, f);
        for (int i : {1, 2})
            ASSERT_TRUE(nodes[i].read_frame(2000));
    }
}

TEST_F(BusTest, AnswersParametersStateAndInformation)
{
    KVX_MSG req{};
    req.type = KVX_REQ_CAN_PARAMS;
    ASSERT_TRUE(nodes[0].send_record(req));
    auto params = nodes[0].read(2000);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->type, KVX_MT_CAN_PARAMS);
    EXPECT_EQ(params->length, 18);
    const unsigned char defaults[18] = {2, 0, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x1C, 0};
    EXPECT_EQ(std::memcmp(params->payload, defaults, 18), 0);

    KVX_MSG init{};
    init.type = KVX_REQ_CAN_INIT;
    init.length = 18;
    for (int i = 0; i < 18; ++i)
        init.payload[i] = static_cast<unsigned char>(0x30 + i);
    ASSERT_TRUE(nodes[0].send_record(init));
    ASSERT_TRUE(nodes[0].send_record(req));
    params = nodes[0].read(2000);
    ASSERT_TRUE(params);
    EXPECT_EQ(std::memcmp(params->payload, init.payload, 18), 0);

    KVX_MSG state{};
    state.type = KVX_REQ_CAN_STATE;
    ASSERT_TRUE(nodes[1].send_record(state));
    auto st = nodes[1].read(2000);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->type, KVX_MT_CAN_STATE);
    EXPECT_EQ(st->length, 1);
    EXPECT_EQ(st->payload[0], 0);

    bus.set_info(1, 1, "7.1");
    struct {
        std::uint8_t source, kind;
        const char *text;
    } infos[] = {{1, 1, "7.1"}, {2, 1, "1.0"}, {1, 2, "0000002"}, {9, 9, ""}};
    for (const auto &c : infos) {
        KVX_MSG info{};
        info.type = KVX_REQ_INFO;
        info.length = 2;
        info.payload[0] = c.source;
        info.payload[1] = c.kind;
        ASSERT_TRUE(nodes[1].send_record(info));
        auto ans = nodes[1].read(2000);
        ASSERT_TRUE(ans);
        EXPECT_EQ(ans->type, KVX_MT_INFO);
        EXPECT_EQ(ans->payload[0], c.source);
        EXPECT_EQ(ans->payload[1], c.kind);
        EXPECT_STREQ(reinterpret_cast<const char *>(ans->payload + 2), c.text);
    }
    // Answers go only to the node that asked.
    EXPECT_FALSE(nodes[2].read(100));
}

TEST_F(BusTest, MalformedRequestsAreDroppedAndTheNodeStaysAttached)
{
    KVX_MSG bad{};
    bad.type = KVX_REQ_SEND_MSG;
    bad.length = 5 + 9;  // data length 9
    bad.payload[4] = 9;
    KVX_MSG big_id{};
    big_id.type = KVX_REQ_SEND_MSG;
    big_id.length = 5;
    big_id.payload[1] = 0x08;  // id 0x800 as a standard frame
    ASSERT_TRUE(nodes[0].send_record(bad));
    ASSERT_TRUE(nodes[0].send_record(big_id));
    // Junk, a frame shorter than a record header and one shorter than its
    // length claims, straight on the wire.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(bus.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const std::string junk = "hello\r\nS0105T S0140000000000000000000000T";
    ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    ASSERT_TRUE(nodes[0].send(make(0x42, false, false, {9})));
    auto got = nodes[1].read_frame(2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, 0x42u);
    EXPECT_EQ(bus.stats().rejected, 4u);
    close(fd);
}

TEST_F(BusTest, StopClosesEveryNode)
{
    bus.stop();
    for (auto &n : nodes) {
        EXPECT_FALSE(n.read(2000));
        EXPECT_TRUE(n.closed());
    }
    EXPECT_EQ(bus.port(), 0);
}

}  // namespace
