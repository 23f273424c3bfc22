// The simulated bus against nodes attached over its TCP port and in-process:
// delivery to every other node, the gateway's answers, malformed requests,
// stop, overruns, and the nodes that read only the identifiers they name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <canbus/bus.h>
#include <canbus/node.h>

namespace {

using canbus::Frame;

// A dlc of 0xFF means "as many as there are bytes". Remote frames pass their dlc explicitly, since
// they ask for a length but have no bytes.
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

// Every case of BusTest runs with its nodes attached over TCP and in-process.
enum class Attach { Tcp, InProcess };

class BusTest : public ::testing::TestWithParam<Attach> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        for (auto& n : nodes)
            ASSERT_TRUE(join(n));
    }
    bool join(canbus::Node& n)
    {
        if (GetParam() == Attach::Tcp)
            return n.connect(bus.port());
        return n.attach(bus.port()) && n.in_process();
    }
    canbus::Bus bus;
    canbus::Node nodes[3];
};

INSTANTIATE_TEST_SUITE_P(Nodes, BusTest, ::testing::Values(Attach::Tcp, Attach::InProcess),
                         [](const auto& info) { return info.param == Attach::Tcp ? "Tcp" : "InProcess"; });

TEST_P(BusTest, AFrameReachesEveryOtherNodeButNotTheSender)
{
    const Frame frames[] = {
        make(0x123, false, false, {0xAB, 0xCD}), make(0x7FF, false, false, {1, 2, 3, 4, 5, 6, 7, 8}),
        make(0x1FFFFFFF, true, false, {0x55}),   make(0x100, false, true, {}, 3),
        make(0x18FF0001, true, true, {}, 8),     make(0, false, false, {}),
    };
    for (const auto& f : frames) {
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

TEST_P(BusTest, ANodeAttachedJustBeforeAFrameReceivesIt)
{
    for (int round = 0; round < 50; ++round) {
        canbus::Node late;
        ASSERT_TRUE(join(late));
        const Frame f = make(static_cast<std::uint32_t>(round), false, false, {1});
        ASSERT_TRUE(nodes[0].send(f));
        auto got = late.read_frame(2000);
        ASSERT_TRUE(got) << round;
        EXPECT_EQ(*got, f);
        for (int i : {1, 2})
            ASSERT_TRUE(nodes[i].read_frame(2000));
    }
}

TEST_P(BusTest, AnswersParametersStateAndInformation)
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
        const char* text;
    } infos[] = {{1, 1, "7.1"}, {2, 1, "1.0"}, {1, 2, "0000002"}, {9, 9, ""}};
    for (const auto& c : infos) {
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
        EXPECT_STREQ(reinterpret_cast<const char*>(ans->payload + 2), c.text);
    }
    // Answers go only to the node that asked.
    EXPECT_FALSE(nodes[2].read(100));
}

TEST_P(BusTest, MalformedRequestsAreDroppedAndTheNodeStaysAttached)
{
    KVX_MSG bad{};
    bad.type = KVX_REQ_SEND_MSG;
    bad.length = 5 + 9; // data length 9
    bad.payload[4] = 9;
    KVX_MSG big_id{};
    big_id.type = KVX_REQ_SEND_MSG;
    big_id.length = 5;
    big_id.payload[1] = 0x08; // id 0x800 as a standard frame
    ASSERT_TRUE(nodes[0].send_record(bad));
    ASSERT_TRUE(nodes[0].send_record(big_id));
    // Junk, a frame shorter than a record header and one shorter than its
    // length claims, straight on the wire.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(bus.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string junk = "hello\r\nS0105T S0140000000000000000000000T";
    ASSERT_EQ(send(fd, junk.data(), junk.size(), 0), static_cast<ssize_t>(junk.size()));
    ASSERT_TRUE(nodes[0].send(make(0x42, false, false, {9})));
    auto got = nodes[1].read_frame(2000);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->id, 0x42u);
    // The junk came on a connection of its own, which the bus may serve after
    // the frame above: wait for its rejections.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (bus.stats().rejected < 4 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(bus.stats().rejected, 4u);
    close(fd);
}

// A node with a small receive buffer that reads only when the test says.
class SlowNode {
public:
    explicit SlowNode(std::uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096;
        // Set before connect, so that the small receive window already applies when the connection
        // is set up.
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Kept for connected(), because gtest's ASSERT macros cannot be used in a constructor.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        kvx_frame_parser_init(&parser_);
    }
    ~SlowNode() { close(fd_); }
    bool connected() const { return connected_; }
    // Reads at most max bytes (waiting up to timeout_ms for the first) and
    // parses them into records; false when nothing came.
    bool read_some(std::size_t max, int timeout_ms)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return false;
        char buf[65536];
        ssize_t got = recv(fd_, buf, std::min(max, sizeof buf), 0);
        if (got <= 0)
            return false;
        std::size_t pos = 0, n = 0;
        KVX_MSG rec;
        // A chunk may end inside a record; parser_ outlives the call, so the next chunk continues
        // it.
        while (kvx_frame_parse(&parser_, buf, static_cast<std::size_t>(got), &pos, &rec, &n))
            records.push_back(rec);
        return true;
    }
    std::vector<KVX_MSG> records;

private:
    int fd_ = -1;
    bool connected_ = false;
    kvx_frame_parser parser_{};
};

// Polls for up to 1000 times 10 ms, about 10 seconds. The final test is for equality, so a bus
// that counted more than n frames fails too.
bool wait_for_frames(const canbus::Bus& bus, std::uint64_t n)
{
    for (int i = 0; i < 1000 && bus.stats().frames < n; ++i)
        usleep(10000);
    return bus.stats().frames == n;
}

// A node that does not read loses the copies beyond the limit and learns of
// every one: each run of losses ends in overrun records {frames, count} at the
// place of the gap, behind the frames that were waiting, whose counts (at most
// 127 each) add up to the copies lost.
TEST(BusOverload, ANodeThatDoesNotReadGetsOverrunRecordsAtTheGaps)
{
    canbus::Bus bus;
    bus.set_queue_limit(16 * 1024);
    ASSERT_TRUE(bus.start(0));
    SlowNode slow(bus.port());
    ASSERT_TRUE(slow.connected());
    canbus::Node sender;
    ASSERT_TRUE(sender.connect(bus.port()));
    // About 10 MB of text: more than the kernel may buffer on the way to the
    // node, so that the bus itself must drop.
    constexpr std::uint64_t n = 200000;
    for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sender.send(make(0x100, false, false, {static_cast<std::uint8_t>(i), 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_TRUE(wait_for_frames(bus, n));
    // Read only after the bus has counted all n frames. The sender gets no copy of its own frames,
    // so each loss counted here is one of the slow node's.
    const std::uint64_t dropped = bus.stats().dropped;
    ASSERT_GT(dropped, 0u);

    // Reads until nothing has come for 500 ms, which gives the bus room to send what is still
    // waiting, the last overrun records included.
    while (slow.read_some(65536, 500)) { }
    std::uint64_t frames = 0, lost = 0, overruns = 0, seq = 0;
    bool in_order = true;
    for (const KVX_MSG& r : slow.records) {
        if (r.type == KVX_MT_STD_DATA) {
            // The first data byte is the low byte of the frame's number, and seq is the number
            // expected next. After frames 0 to 99 and overrun counts of 127 and 73, seq is 300, so
            // the next frame must carry 300 - 256 = 44.
            in_order = in_order && r.payload[5] == static_cast<std::uint8_t>(seq);
            ++seq;
            ++frames;
        } else if (r.type == KVX_MT_OVERRUN) {
            ++overruns;
            EXPECT_EQ(r.length, 2);
            EXPECT_EQ(r.payload[0], 1);
            EXPECT_GE(r.payload[1], 1);
            EXPECT_LE(r.payload[1], 127);
            lost += r.payload[1];
            seq += r.payload[1];
        }
    }
    EXPECT_EQ(frames + dropped, n);
    EXPECT_GE(overruns, 1u);
    EXPECT_EQ(bus.stats().overruns, overruns);
    // Also catches a count that is wrong by a multiple of 256, which the one-byte sequence check
    // cannot see.
    EXPECT_EQ(lost, dropped) << "every loss reported, the last ones too";
    EXPECT_TRUE(in_order) << "every gap is where its record is";
}

// A node that reads, but slower than frames come, keeps the output buffer at
// the limit: what it has taken is removed, not kept until it catches up.
TEST(BusOverload, ASlowNodeHoldsAtMostTwiceTheLimit)
{
    constexpr std::size_t limit = 16 * 1024;
    canbus::Bus bus;
    bus.set_queue_limit(limit);
    ASSERT_TRUE(bus.start(0));
    SlowNode slow(bus.port());
    ASSERT_TRUE(slow.connected());
    canbus::Node sender;
    ASSERT_TRUE(sender.connect(bus.port()));
    // Atomic because this thread sets it while the reader thread polls it.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            // About 4,000 frames a second: far behind a sender on loopback.
            slow.read_some(512, 1);
            usleep(5000);
        }
    });
    constexpr std::uint64_t n = 60000;
    for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sender.send(make(0x100, false, false, {1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_TRUE(wait_for_frames(bus, n));
    done = true;
    // The reader uses slow, so it has to end before slow is destroyed.
    reader.join();
    const auto stats = bus.stats();
    EXPECT_GT(stats.dropped, 0u) << "the node stayed behind";
    // With this limit the bound is 32768 bytes plus the text of two frames.
    EXPECT_LE(stats.queue_peak, 2 * limit + 2 * KVX_FRAME_TEXT_MAX);
}

TEST_P(BusTest, StopClosesEveryNode)
{
    bus.stop();
    for (auto& n : nodes) {
        EXPECT_FALSE(n.read(2000));
        EXPECT_TRUE(n.closed());
    }
    EXPECT_EQ(bus.port(), 0);
}

} // namespace

namespace {

// The record length is the number of bytes given; the rest of the payload stays zero.
KVX_MSG request(unsigned char type, std::initializer_list<unsigned char> bytes)
{
    KVX_MSG r{};
    r.type = type;
    r.length = static_cast<unsigned char>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.payload);
    return r;
}

} // namespace

TEST_P(BusTest, RequestsAreLoggedPerNodeAndTheStateByteIsSettable)
{
    std::vector<unsigned> numbers;
    for (int i = 0; i < 100 && numbers.size() < 3; ++i) {
        numbers = bus.nodes();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(numbers, (std::vector<unsigned>{1, 2, 3}));

    bus.set_can_state(0xC5);
    ASSERT_TRUE(nodes[1].send_record(request(KVX_REQ_INFO, {1, 2})));
    ASSERT_TRUE(nodes[1].send(make(0x10, false, false, {1}))); // frames are not logged
    ASSERT_TRUE(nodes[1].send_record(request(KVX_REQ_CAN_STATE, {})));
    std::optional<KVX_MSG> info = nodes[1].read(2000);
    std::optional<KVX_MSG> state = nodes[1].read(2000);
    ASSERT_TRUE(info && state);
    EXPECT_EQ(info->type, KVX_MT_INFO);
    EXPECT_EQ(state->type, KVX_MT_CAN_STATE);
    EXPECT_EQ(state->payload[0], 0xC5);

    const std::vector<KVX_MSG> log = bus.requests(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].type, KVX_REQ_INFO);
    EXPECT_EQ(log[0].payload[1], 2);
    EXPECT_EQ(log[1].type, KVX_REQ_CAN_STATE);
    EXPECT_TRUE(bus.requests(1).empty());
    EXPECT_TRUE(bus.requests(7).empty());
}

TEST_P(BusTest, AnyRecordIsDeliveredToOneNodeOnly)
{
    for (int i = 0; i < 100 && bus.nodes().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const unsigned char types[] = {KVX_MT_CAN_PARAMS, KVX_MT_CAN_STATE, KVX_MT_INFO, KVX_MT_OVERRUN, 23};
    const unsigned char lengths[] = {0, 1, 18, 64, 70};
    for (unsigned char type : types)
        for (unsigned char length : lengths) {
            SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(length));
            KVX_MSG rec{};
            rec.type = type;
            rec.length = length;
            rec.ts_sec = 7;
            for (int i = 0; i < KVX_PAYLOAD_SIZE; ++i)
                rec.payload[i] = static_cast<unsigned char>(i + 1);
            ASSERT_TRUE(bus.deliver(3, rec));
            std::optional<KVX_MSG> got = nodes[2].read(2000);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->type, type);
            EXPECT_EQ(got->length, length);
            EXPECT_EQ(got->ts_sec, 7u);
            const int sent = length > 64 ? 64 : length; // payload bytes that travel
            if (sent > 0) {
                EXPECT_EQ(got->payload[sent - 1], sent);
            }
        }
    EXPECT_FALSE(nodes[0].read(100));
    EXPECT_FALSE(nodes[1].read(100));
    EXPECT_FALSE(bus.deliver(9, KVX_MSG{}));
    bus.stop();
    EXPECT_FALSE(bus.deliver(3, KVX_MSG{}));
}

namespace {

// Frames of sender `s`: identifiers in turn from these, the sender and a
// sequence number in the data.
constexpr std::uint32_t kFloodIds[] = {0x100, 0x101, 0x200, 0x300};

Frame flood_frame(std::uint8_t s, std::uint32_t i)
{
    return make(
        kFloodIds[i % 4], false, false,
        {s, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)});
}

// Reads frames until it has `count` of them (false when one did not come).
bool collect(canbus::Node& node, std::size_t count, std::vector<Frame>& out)
{
    while (out.size() < count) {
        auto f = node.read_frame(10000);
        if (!f)
            return false;
        out.push_back(*f);
    }
    return true;
}

} // namespace

// A flood from a TCP node and an in-process node at once: an observer that
// reads everything sees each sender's frames in turn; a node that reads two
// identifiers, in-process or over TCP, gets every frame of those and no other,
// in the order the observer saw them; an in-process node that reads none of
// them is never woken, and the bus makes no copy for it.
TEST(BusFilter, AFilteredNodeGetsEveryFrameItReadsInOrderAndNoOtherWakesIt)
{
    canbus::Bus bus;
    ASSERT_TRUE(bus.start(0));
    canbus::Node observer, tcp_sender, local_sender, reader, tcp_reader, idle;
    ASSERT_TRUE(observer.connect(bus.port()));
    ASSERT_TRUE(tcp_sender.connect(bus.port()));
    ASSERT_TRUE(local_sender.attach(bus.port()));
    reader.set_filter({0x200, 0x100});
    ASSERT_TRUE(reader.attach(bus.port()));
    tcp_reader.set_filter({0x100, 0x200});
    ASSERT_TRUE(tcp_reader.connect(bus.port()));
    idle.set_filter({0x7FF});
    ASSERT_TRUE(idle.attach(bus.port()));
    ASSERT_TRUE(local_sender.in_process() && reader.in_process() && idle.in_process());
    ASSERT_FALSE(tcp_reader.in_process());

    constexpr std::uint32_t n = 20000; // frames per sender
    std::vector<Frame> seen, got, tcp_got;
    bool seen_ok = false, got_ok = false, tcp_ok = false;
    std::thread readers[] = {
        std::thread([&] { seen_ok = collect(observer, 2 * n, seen); }),
        std::thread([&] { got_ok = collect(reader, n, got); }),
        std::thread([&] { tcp_ok = collect(tcp_reader, n, tcp_got); }),
    };
    std::thread senders[] = {
        std::thread([&] {
            for (std::uint32_t i = 0; i < n; ++i)
                tcp_sender.send(flood_frame(0, i));
        }),
        std::thread([&] {
            for (std::uint32_t i = 0; i < n; ++i)
                local_sender.send(flood_frame(1, i));
        }),
    };
    for (auto& t : senders)
        t.join();
    for (auto& t : readers)
        t.join();
    ASSERT_TRUE(seen_ok && got_ok && tcp_ok) << seen.size() << " " << got.size() << " " << tcp_got.size();

    std::uint32_t next[2] = {0, 0};
    for (const Frame& f : seen) {
        ASSERT_LT(f.data[0], 2);
        ASSERT_EQ(f, flood_frame(f.data[0], next[f.data[0]])) << "each sender's frames in turn";
        ++next[f.data[0]];
    }
    std::vector<Frame> expected;
    for (const Frame& f : seen)
        if (f.id == 0x100 || f.id == 0x200)
            expected.push_back(f);
    EXPECT_TRUE(got == expected) << "the in-process reader: every frame it reads, as the bus carried them";
    EXPECT_TRUE(tcp_got == expected) << "the reader over TCP";

    // Every frame was carried and handed over before the readers had it all.
    EXPECT_EQ(idle.wakes(), 0u);
    EXPECT_GE(reader.wakes(), 1u);
    const canbus::BusStats stats = bus.stats();
    EXPECT_EQ(stats.frames, 2u * n);
    EXPECT_EQ(stats.filtered, 2u * n + n) << "the idle node's copies and half of the reader's";
    EXPECT_EQ(stats.deliveries + stats.filtered, 2u * n * 5) << "one per other node";
    EXPECT_EQ(stats.dropped, 0u);

    // Addressed, the idle node is woken; a filter set while attached holds
    // from the next frame on.
    ASSERT_TRUE(observer.send(make(0x7FF, false, false, {1})));
    auto f = idle.read_frame(10000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, 0x7FFu);
    EXPECT_EQ(idle.wakes(), 1u);
    idle.set_filter({0x300});
    ASSERT_TRUE(observer.send(make(0x7FF, false, false, {2})));
    ASSERT_TRUE(observer.send(make(0x300, false, false, {3})));
    f = idle.read_frame(10000);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, make(0x300, false, false, {3}));
}

// An in-process node that does not read loses the copies beyond the limit as
// a TCP node does, and learns of every one once it has read what waited.
TEST(BusOverload, AnInProcessNodeThatDoesNotReadGetsOverrunRecordsAtTheGaps)
{
    canbus::Bus bus;
    bus.set_queue_limit(16 * 1024);
    ASSERT_TRUE(bus.start(0));
    canbus::Node slow, sender;
    ASSERT_TRUE(slow.attach(bus.port()));
    ASSERT_TRUE(sender.connect(bus.port()));
    constexpr std::uint64_t n = 5000; // about 250 kB on the link
    for (std::uint64_t i = 0; i < n; ++i)
        ASSERT_TRUE(sender.send(make(0x100, false, false, {static_cast<std::uint8_t>(i), 2, 3, 4, 5, 6, 7, 8})));
    ASSERT_TRUE(wait_for_frames(bus, n));
    const std::uint64_t dropped = bus.stats().dropped;
    ASSERT_GT(dropped, 0u);
    EXPECT_LE(bus.stats().queue_peak, 16 * 1024 + 2 * KVX_FRAME_TEXT_MAX);

    std::uint64_t frames = 0, lost = 0, overruns = 0;
    bool in_order = true;
    while (frames + lost < n) {
        auto r = slow.read(10000);
        ASSERT_TRUE(r) << frames << " frames and " << lost << " losses of " << n;
        if (r->type == KVX_MT_STD_DATA) {
            in_order = in_order && r->payload[5] == static_cast<std::uint8_t>(frames + lost);
            ++frames;
        } else if (r->type == KVX_MT_OVERRUN) {
            ++overruns;
            EXPECT_EQ(r->length, 2);
            EXPECT_EQ(r->payload[0], 1);
            EXPECT_GE(r->payload[1], 1);
            EXPECT_LE(r->payload[1], 127);
            lost += r->payload[1];
        }
    }
    EXPECT_EQ(frames + dropped, n);
    EXPECT_EQ(lost, dropped) << "every loss reported, the last ones too";
    EXPECT_EQ(bus.stats().overruns, overruns);
    EXPECT_TRUE(in_order) << "every gap is where its record is";
}
