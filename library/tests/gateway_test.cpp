// The gateway back end against a raw TCP peer (exact wire text, split and
// joined frames, junk, closed and silent gateways) and against the simulated bus.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>

#include <w32/clock.h>

#include <canbus/bus.h>
#include "kvxwin.h"
#include "support.hpp"

namespace {

// Eight bytes of time stamp as hex digits, between the three header bytes and the payload.
const std::string kZeroStamp(16, '0');

// The wire text of a record: type, length, aux, zero time stamp, payload hex.
std::string wire(int type, int length, int aux, const std::string &payload_hex)
{
    // Six hex digits and the terminating 0, so type, length and aux must each fit in one byte.
    // Type 1, length 7, aux 0 gives "010700". The length is written as given and not checked
    // against payload_hex, which lets tests build records that announce too much.
    char head[7];
    snprintf(head, sizeof head, "%02x%02x%02x", type, length, aux);
    return "S" + std::string(head) + kZeroStamp + payload_hex + "T";
}

// Each test gets a fresh listening peer and an ini file whose sections point at it, at an
// unresolvable name or at a closed port. Tests call open(), then compare what the peer receives or
// feed it text for the channel to read.
class Gateway : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The peer is a member, so it is constructed and has its port before SetUp runs.
        std::string port = std::to_string(peer.port());
        kvxtest::write_ini(
            "[gw]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port +
            "\n[gwname]\nInterfaceType=SKORNET\nIpAddress=localhost\nIpPort=" + port +
            "\n[gwbadname]\nInterfaceType=SKORNET\nIpAddress=no-such-host.invalid\nIpPort=" + port +
            "\n[gwclosed]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + std::to_string(closed_port()) + "\n");
    }
    void TearDown() override
    {
        // Goes over all handles because a failed ASSERT leaves a test early with its channel open,
        // and the next test expects handle 0 again.
        for (int h = 0; h < KVX_MAX_CHANNELS; ++h)
            KVX_CloseChannel(h);
    }
    static std::uint16_t closed_port()
    {
        kvxtest::RawPeer gone;
        return gone.port(); // nobody listens there once it is gone
    }
    // Opens a channel and takes the opening request off the connection, so that a test's first
    // received() sees only its own traffic. On failure the error is returned without waiting for a
    // connection.
    int open(const char *section = "gw")
    {
        EXPECT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
        int h = KVX_OpenChannel(section);
        if (h >= 0) {
            // Accepting after the open works on one thread because TCP completes the connection
            // from the listen queue.
            EXPECT_TRUE(peer.accept());
            std::string hello = peer.received(1000, "T");
            // One S, 6 header digits, 16 stamp digits, 26 digits for the 13 payload bytes (0x0d)
            // and one T make 50.
            EXPECT_EQ(hello.size(), 50u) << "request 103 with the two event handles";
            // The first 23 characters stop before the payload, whose handle values are not
            // compared.
            EXPECT_EQ(hello.substr(0, 23), "S670d00" + kZeroStamp);
        }
        return h;
    }
    kvxtest::RawPeer peer;
};

TEST_F(Gateway, RequestsOnTheWire)
{
    int h = open();
    ASSERT_EQ(h, 0);
    KVX_CAN_MSG f{};
    f.id = 0x123;
    f.length = 2;
    f.msg[0] = 0xAB;
    f.msg[1] = 0xCD;
    ASSERT_EQ(KVX_SendMsg(h, 0, &f), 0);
    // The record's length 7 is 4 identifier bytes, 1 length byte and 2 data bytes. The identifier
    // goes low byte first, so 0x123 becomes 23010000.
    EXPECT_EQ(peer.received(1000, "T"), "S01070000000000000000002301000002abcdT");

    KVX_CAN_MSG x{};
    x.id = 0x1FFFFFFF;
    x.length = 1;
    x.msg[0] = 0x11;
    KVX_CAN_MSG r{};
    r.id = 0x7FF;
    r.length = 3;
    r.msg[0] = 0x99; // a remote frame carries no data
    const unsigned char user[3] = {1, 2, 3};
    // Points at the channel's own parameters: a change made through p shows up in the next
    // KVX_CANInit.
    KVX_INIT_PARAMS *p = KVX_GetInitParamsPtr(h);
    // The calls run while the array is being initialised, and a braced list is evaluated from left
    // to right, so the requests leave in the order of the rows.
    struct {
        const char *what;
        int result;
        std::string text;
    } cases[] = {
        {"ext", KVX_SendXMsg(h, 5, &x), wire(0x0f, 6, 5, "ffffff1f0111")},
        {"rtr", KVX_SendRTR(h, 0, &r), wire(0x0d, 5, 0, "ff07000003")},
        {"xrtr", KVX_SendXRTR(h, 2, &x), wire(0x10, 5, 2, "ffffff1f01")},
        {"control", KVX_Control(h, 0x1D05), wire(0x03, 2, 0, "051d")},
        {"init", (p->btr1 = 0x14, KVX_CANInit(h, 1)), wire(0x06, 18, 1, "020055555555ffffffff0014000000000000")},
        {"params", KVX_RequestCANParams(h, 9), wire(0x0b, 0, 0, "")},
        {"state", KVX_RequestCANState(h, 3), wire(0x0e, 0, 3, "")},
        {"info", KVX_RequestInfo(h, 0, 7, 1), wire(0x12, 2, 0, "0701")},
        {"clear messages", KVX_ClearMSGQueue(h), wire(0x08, 0, 0, "")},
        {"clear commands", KVX_ClearCMDQueue(h, 4), wire(0x1c, 0, 0, "")},
        {"queue count", KVX_GetMSGQueueCnt(h), wire(0x15, 0, 0, "")},
        {"exit", KVX_CANExit(h, 0), wire(0xc8, 0, 0, "")},
        {"user", KVX_PutUser(h, user, 3), wire(0x78, 3, 0, "010203")},
        {"firmware", KVX_PutFirmware(h, user, 2), wire(0x64, 2, 0, "0102")},
    };
    std::string all;
    for (const auto &c : cases) {
        EXPECT_EQ(c.result, 0) << c.what;
        all += c.text;
    }
    // Waits for the last row's text, since a plain "T" would already match the first record.
    // Comparing the whole stream also catches extra or reordered requests.
    EXPECT_EQ(peer.received(1000, cases[std::size(cases) - 1].text), all);

    // Closing sends a last initialisation with the outputs switched off.
    p->outp_contr = 0xDA;
    EXPECT_EQ(KVX_CloseChannel(h), 0);
    EXPECT_EQ(peer.received(1000, "T"), wire(0x06, 18, 0, "020055555555ffffffff0014000000000000"));
    // The parameters stay readable after the close, and the 0xDA set above has become 0 there too.
    EXPECT_EQ(KVX_GetInitParamsPtr(h)->outp_contr, 0);
}

TEST_F(Gateway, ReceivesSplitJoinedAndNoisyFrames)
{
    int h = open();
    ASSERT_EQ(h, 0);
    const std::string state = wire(0x0e, 1, 0, "05");
    // Waits once and reads once. A positive wait means that bytes came, not that a record is
    // complete, so the read may still give nullptr.
    auto wait_read = [&] {
        EXPECT_GT(KVX_WaitForEvent(h, 2000, KVX_WAIT_RECEIVE), 0);
        return KVX_Handle(h);
    };
    // Sends "S0e01", which ends inside the header; the channel has to keep it until the rest
    // arrives.
    peer.send(state.substr(0, 5));
    EXPECT_EQ(wait_read(), nullptr) << "half a frame";
    peer.send(state.substr(5));
    KVX_MSG *m = wait_read();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 14);
    EXPECT_EQ(m->length, 1);
    EXPECT_EQ(m->payload[0], 5);

    // Two frames in one receive; the second is read without a new receive,
    // and a wait meanwhile reports it readable.
    peer.send("noise" + wire(0x01, 13, 0, "4301000002ABCD000000000000") +
              wire(0x10, 13, 0, "78563412080102030405060708"));
    m = wait_read();
    ASSERT_NE(m, nullptr);
    KVX_CAN_MSG f;
    std::memcpy(&f, m->payload, sizeof f);
    EXPECT_EQ(m->type, 1);
    EXPECT_EQ(f.id, 0x143u);
    EXPECT_EQ(f.msg[1], 0xCD) << "upper-case digits";
    // With a timeout of 0 this can succeed only because the second record is already held by the
    // channel.
    EXPECT_EQ(KVX_WaitForEvent(h, 0, KVX_WAIT_RECEIVE), 1);
    m = KVX_Handle(h);
    ASSERT_NE(m, nullptr);
    std::memcpy(&f, m->payload, sizeof f);
    EXPECT_EQ(m->type, 16);
    EXPECT_EQ(f.id, 0x12345678u);
    EXPECT_EQ(f.length, 8);
    EXPECT_EQ(KVX_Handle(h), nullptr);
    EXPECT_EQ(KVX_WaitForEvent(h, 30, KVX_WAIT_RECEIVE), 0);
    // With nothing to read, the result is the send bit alone.
    EXPECT_EQ(KVX_WaitForEvent(h, 30, KVX_WAIT_RECEIVE | KVX_WAIT_SEND), 2);
}

// Every record read from the gateway is whole and its length lies inside what came:
// a frame cut short is dropped (it would carry the previous record's bytes), a length
// above the payload is cut to the bytes received, and the longest records (64 payload
// bytes, as a long information answer) come through.
TEST_F(Gateway, RecordsAreWholeAndTheirLengthsBounded)
{
    int h = open();
    ASSERT_EQ(h, 0);
    // Polls for up to about two seconds, because a wait may end before a whole record is there.
    auto next = [&]() -> KVX_MSG * {
        for (int i = 0; i < 20; ++i) {
            if (KVX_MSG *m = KVX_Handle(h))
                return m;
            KVX_WaitForEvent(h, 100, KVX_WAIT_RECEIVE);
        }
        return nullptr;
    };
    // 2 bytes and 58 characters give the announced length of 60. The last character, at payload
    // index 59, is 'A' + 57 % 26, which is 'F'.
    std::string info_hex = "0101"; // source 1, kind 1, then 58 characters
    for (int i = 0; i < 58; ++i) {
        char two[3];
        snprintf(two, sizeof two, "%02x", 'A' + i % 26);
        info_hex += two;
    }
    std::string long_hex;
    for (int i = 0; i < KVX_PAYLOAD_SIZE; ++i)
        long_hex += "5a";
    peer.send(wire(0x01, 13, 0, "4301000002abcd000000000000") + "S010d00T" + wire(0x12, 60, 0, info_hex) +
              wire(0x12, 255, 0, long_hex) + wire(0x0e, 1, 0, "09"));

    KVX_MSG *m = next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 1);
    m = next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 18) << "the truncated frame is dropped, not a copy of the one before";
    EXPECT_EQ(m->length, 60);
    EXPECT_EQ(m->payload[2], 'A');
    EXPECT_EQ(m->payload[59], 'A' + 57 % 26);
    m = next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 18);
    // Without the cut, a caller trusting the length would read past the 64 payload bytes.
    EXPECT_EQ(m->length, KVX_PAYLOAD_SIZE) << "length 255 cut to the payload received";
    EXPECT_EQ(m->payload[63], 0x5a);
    m = next();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 14);
    EXPECT_EQ(m->payload[0], 9);
    EXPECT_EQ(KVX_Handle(h), nullptr);
}

TEST_F(Gateway, JunkFromTheGatewayNeverBreaksTheReader)
{
    int h = open();
    ASSERT_EQ(h, 0);
    // The fixed seed makes the junk the same on every run.
    std::mt19937 rng(7);
    // S, T and hex digits are included so that the junk also forms record starts, ends and
    // fragments by chance.
    const std::string alphabet = "ST0123456789abcdefXYZ\n";
    for (int round = 0; round < 200; ++round) {
        std::string junk;
        int n = static_cast<int>(rng() % 400);
        for (int i = 0; i < n; ++i)
            junk += alphabet[rng() % alphabet.size()];
        if (round % 10 == 0)
            junk += "S" + std::string(300, 'f') + "T"; // longer than a record
        peer.send(junk);
        // Empties the channel in each round, whatever records the junk happened to form, so that
        // leftovers are not taken for the final one.
        while (KVX_WaitForEvent(h, 5, KVX_WAIT_RECEIVE) > 0)
            while (KVX_Handle(h)) { }
    }
    // A well-formed frame after the junk still comes through.
    peer.send("S" + wire(0x0e, 1, 0, "07"));
    // The text just sent has two S in a row, as wire() adds its own; the record must be read from
    // the second.
    KVX_MSG *m = nullptr;
    for (int i = 0; i < 50 && !m; ++i) {
        KVX_WaitForEvent(h, 100, KVX_WAIT_RECEIVE);
        m = KVX_Handle(h);
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, 14);
    EXPECT_EQ(m->payload[0], 7);
}

TEST_F(Gateway, AGatewayThatGoesAwayGivesInterfaceRemoved)
{
    // The first pass closes the connection normally, the second resets it. Both must look the same
    // to the caller, and the handle must be free again for the second pass.
    for (bool reset : {false, true}) {
        int h = open();
        ASSERT_EQ(h, 0);
        peer.close_connection(reset);
        EXPECT_GT(KVX_WaitForEvent(h, 2000, KVX_WAIT_RECEIVE), 0);
        // The removal is reported on every read, not just once, so a caller that misses one still
        // learns of it.
        for (int i = 0; i < 3; ++i) {
            KVX_MSG *m = KVX_Handle(h);
            ASSERT_NE(m, nullptr) << (reset ? "reset" : "closed");
            EXPECT_EQ(m->type, KVX_MT_REMOVED);
            EXPECT_EQ(m->length, 0);
        }
        EXPECT_EQ(KVX_CloseChannel(h), 0);
    }
}

TEST_F(Gateway, AGatewayThatStopsReadingFillsTheSendBuffer)
{
    int h = open();
    ASSERT_EQ(h, 0);
    KVX_CAN_MSG f{};
    f.id = 0x100;
    f.length = 8;
    int rc = 0;
    long sent = 0;
    // The peer reads nothing meanwhile, so the buffers between the two fill up. The cap ends the
    // loop should no error ever come.
    while (rc == 0 && sent < 5000000) {
        rc = KVX_SendMsg(h, 0, &f);
        ++sent;
    }
    EXPECT_TRUE(rc == KVX_ERR_NO_INTERFACE_PRESENT || rc == KVX_ERR_CAN_NO_TRANSMIT_BUF) << rc << " after " << sent;
    // Once the gateway reads again, sending goes on.
    std::string text = peer.received(200);
    // Reading at the peer is what makes room again for the send below.
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(KVX_SendMsg(h, 0, &f), 0);
}

std::atomic<ULONGLONG> running_now{0};
// Returns the old value and adds one, so successive reads give 0, 1, 2. Library timeouts measured
// with this tick pass without waiting in real time.
ULONGLONG running_tick() { return running_now.fetch_add(1); }

TEST_F(Gateway, ASilentGatewayTimesOut)
{
    int h = open();
    ASSERT_EQ(h, 0);
    // Installed after open(), so that connecting still runs on the normal tick.
    W32SetTickSource(running_tick); // every read of the tick is 1 ms later
    EXPECT_STREQ(KVX_GetInfo(h, 1, 1), "TIMEOUT");
    EXPECT_EQ(KVX_GetCANState(h), KVX_ERR_TRANSMISSION_TIMEOUT);
    // The checks above are EXPECT, not ASSERT, so a failure still reaches this line and later
    // tests do not inherit the running tick.
    W32SetTickSource(nullptr);
}

TEST_F(Gateway, OpenFailures)
{
    EXPECT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
    EXPECT_EQ(KVX_OpenChannel("gwclosed"), KVX_ERR_NO_INTERFACE_PRESENT);
    EXPECT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
    // The top-level name "invalid" is reserved and never resolves; this gives a different error
    // from a refused connection.
    EXPECT_EQ(KVX_OpenChannel("gwbadname"), KVX_ERR_WRONG_PARAMETERS);
    // Getting handle 0 also shows that the two failed opens used up no channel.
    EXPECT_EQ(open("gwname"), 0) << "a host name is resolved";
}

TEST(GatewayPort, AMissingPortIsPort65535)
{
    kvxtest::RawPeer peer(65535);
    if (!peer.listening())
        GTEST_SKIP() << "port 65535 is taken on this machine";
    // The section has no IpPort line, so the connection reaches the peer only if 65535 is the
    // default.
    kvxtest::write_ini("[gw]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\n");
    ASSERT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
    int h = KVX_OpenChannel("gw");
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(peer.accept());
    KVX_CloseChannel(h);
}

TEST(GatewayBus, TheSimulatedBusAnswersLikeAGateway)
{
    canbus::Bus bus;
    ASSERT_TRUE(bus.start(0));
    kvxtest::write_ini("[bus]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + std::to_string(bus.port()) +
                       "\n");
    ASSERT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
    int h = KVX_OpenChannel("bus");
    ASSERT_EQ(h, 0);
    EXPECT_STREQ(KVX_GetInfo(h, 1, 1), "1.0");
    EXPECT_STREQ(KVX_GetInfo(h, 1, 2), "0000001");
    EXPECT_EQ(KVX_GetCANState(h), 0);
    // Changes a parameter, sends the set to the bus and asks for it back; the 18 bytes returned
    // must equal the channel's own copy.
    KVX_GetInitParamsPtr(h)->btr0 = 0x01;
    ASSERT_EQ(KVX_CANInit(h, 0), 0);
    ASSERT_EQ(KVX_RequestCANParams(h, 0), 0);
    KVX_MSG *m = KVX_WaitForMType(h, KVX_MT_CAN_PARAMS);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::memcmp(m->payload, KVX_GetInitParamsPtr(h), 18), 0);

    // A second gateway channel in the same process reads its own connection.
    ASSERT_EQ(KVX_InitLibrary(static_cast<int>(getpid())), 1);
    int h2 = KVX_OpenChannel("bus");
    ASSERT_EQ(h2, 1);
    for (int round = 0; round < 20; ++round) {
        // Even rounds send from h2 to h and odd rounds the other way, so a channel reading the
        // other's connection would show up in either direction.
        int from = round % 2 ? h : h2, to = round % 2 ? h2 : h;
        KVX_CAN_MSG f{};
        f.id = static_cast<unsigned>(0x100 + round);
        f.length = 1;
        f.msg[0] = static_cast<unsigned char>(round);
        ASSERT_EQ(KVX_SendMsg(from, 0, &f), 0);
        ASSERT_GT(KVX_WaitForEvent(to, 2000, KVX_WAIT_RECEIVE), 0);
        KVX_MSG *got = KVX_Handle(to);
        ASSERT_NE(got, nullptr) << round;
        KVX_CAN_MSG back;
        std::memcpy(&back, got->payload, sizeof back);
        EXPECT_EQ(back.id, f.id);
        EXPECT_EQ(back.msg[0], f.msg[0]);
        // Checked once the receiver has the frame, when the bus has already passed it on.
        EXPECT_EQ(KVX_Handle(from), nullptr) << "nothing for the sender";
    }
    EXPECT_EQ(KVX_CloseChannel(h), 0);
    EXPECT_EQ(KVX_CloseChannel(h2), 0);
}

} // namespace

int main(int argc, char **argv)
{
    // Runs before any test writes its ini file, which is why this program has its own main.
    kvxtest::isolate("kvx_gateway");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
