// The CANopen node on the simulated bus: a client node on the same bus sends
// the requests frame by frame and checks every answer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <canbus/bus.h>
#include <canbus/node.h>
#include <trucksim/canopen_node.h>

#include "support/ByteOrder.h"

using trucksim::CanopenNode;
namespace abort_ = trucksim::sdoabort;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Each test gets a bus of its own with two members: client, which sends raw frames, and dev, the
// node under test with id 0x26. Requests go out on 0x626 (0x600 + id), answers come back on 0x5A6
// (0x580 + id), and boot-up and heartbeats come on 0x726. The helpers build on each other: ask is
// put and then next, and the two block helpers run whole transfers over them.
class Node : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start(0));
        // The client joins before the node starts, so that it is already listening when the
        // boot-up message is sent.
        ASSERT_TRUE(client.connect(bus.port()));
        ASSERT_TRUE(dev.start(bus.port()));
        // Taking the boot-up frame here also keeps it from being read later as a heartbeat, which
        // uses the same identifier.
        auto boot = next(0x700 + 0x26); // the boot-up message
        ASSERT_TRUE(boot);
        EXPECT_EQ(boot->data[0], 0);
    }
    void TearDown() override
    {
        dev.stop();
        client.close();
        bus.stop();
    }
    // The next frame with the identifier, within ms.
    std::optional<canbus::Frame> next(std::uint32_t id, int ms = 1000)
    {
        // Frames with other identifiers are read and dropped on the way, so waiting for one
        // identifier loses whatever else came before it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            auto f = client.read_frame(10);
            if (f && f->id == id)
                return f;
        }
        return std::nullopt;
    }
    // At most 8 bytes fit a frame, and the copy does not check the count. The ASSERT leaves only
    // this function, so after a failed send the test itself runs on.
    void put(Bytes b, std::uint32_t id = 0x626)
    {
        canbus::Frame f;
        f.id = id;
        f.dlc = std::uint8_t(b.size());
        std::copy(b.begin(), b.end(), f.data.begin());
        ASSERT_TRUE(client.send(f));
    }
    // The first frame on 0x5A6 counts as the answer, even one left over from an earlier request,
    // so a test has to read every answer it provokes before asking again.
    std::optional<canbus::Frame> ask(Bytes b, int ms = 1000)
    {
        put(std::move(b));
        return next(0x5A6, ms);
    }
    // Bytes 4 to 7, low byte first: the abort code in an abort, but also the size in the answer
    // that opens an upload.
    static std::uint32_t code(const canbus::Frame& f) { return support::load_le32(&f.data[4]); }
    // Bytes run 3, 10, 17 and so on, and repeat only after 256, so a segment that is lost, doubled
    // or out of place changes the result.
    static Bytes pattern(std::size_t n)
    {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i)
            b[i] = std::uint8_t(i * 7 + 3);
        return b;
    }

    // A block download of data to 0x3329/0 with the client's CRC when crc; the
    // end answer (or an earlier abort).
    std::optional<canbus::Frame> blockDownload(const Bytes& data, bool crc, std::vector<std::uint8_t>* acks = nullptr)
    {
        const std::uint32_t n = std::uint32_t(data.size());
        // 0xC2 opens a block download with the size given, and bit 2 offers the CRC. Index and
        // size go low byte first: 2000 bytes are 0xD0, 0x07, 0, 0.
        auto r = ask({std::uint8_t(0xC2 | (crc ? 4 : 0)), 0x29, 0x33, 0, std::uint8_t(n), std::uint8_t(n >> 8),
                      std::uint8_t(n >> 16), std::uint8_t(n >> 24)});
        if (!r || r->data[0] == 0x80)
            return r;
        // The node sets the segments per block in its first answer; the loop keeps that number for
        // the whole transfer.
        const std::size_t blk = r->data[4];
        std::size_t pos = 0;
        // Empty data sends no segment at all and goes straight to the end request.
        while (pos < data.size()) {
            std::size_t seq = 0, start = pos;
            bool last = false;
            while (seq < blk && !last) {
                ++seq;
                // Bit 7 marks the segment that reaches the end of the data: 14 bytes end with
                // segment 2, 15 bytes with segment 3, which carries one byte and six zeros.
                last = start + seq * 7 >= data.size();
                Bytes s(8, 0);
                s[0] = std::uint8_t(seq | (last ? 0x80 : 0));
                for (std::size_t i = 0; i < 7 && start + (seq - 1) * 7 + i < data.size(); ++i)
                    s[1 + i] = data[start + (seq - 1) * 7 + i];
                put(s);
            }
            // Segments are not answered singly; one 0xA2 frame per block names the last segment
            // taken in order. Anything else, such as an abort, goes back to the caller.
            auto ack = next(0x5A6);
            if (!ack || ack->data[0] != 0xA2)
                return ack;
            if (acks)
                acks->push_back(ack->data[1]);
            // Goes on after the last acknowledged segment, not the last one sent: an answer of 4
            // moves on 28 bytes, and the fifth segment's data is sent again as number 1 of a new
            // block. The minimum matters for a short last segment, where 3 * 7 = 21 would pass the
            // end of 15 bytes.
            pos = std::min(data.size(), start + std::size_t(ack->data[1]) * 7);
        }
        // Padding in the last segment: 15 bytes leave 6 unused. The outer remainder turns 7 into 0
        // when the data fills its segments exactly.
        const std::uint8_t unused = std::uint8_t(data.empty() ? 0 : (7 - data.size() % 7) % 7);
        // Covers the data without the padding, and is sent even when the CRC was not offered.
        const std::uint16_t c = trucksim::SdoBlockCrc(data.data(), data.size());
        return ask({std::uint8_t(0xC1 | unused << 2), std::uint8_t(c), std::uint8_t(c >> 8), 0, 0, 0, 0, 0});
    }

    // A block upload of 0x332A/sub that fits one block of 127 segments; the
    // bytes, or nothing on a failure.
    std::optional<Bytes> blockUpload(std::uint8_t sub, bool crc)
    {
        auto r = ask({std::uint8_t(0xA0 | (crc ? 4 : 0)), 0x2A, 0x33, sub, 127, 0, 0, 0});
        // The top three bits tell the answer from an abort: 0x80 gives 0x80 here, not 0xC0.
        if (!r || (r->data[0] & 0xE0) != 0xC0)
            return std::nullopt;
        const bool serverCrc = r->data[0] & 0x04;
        // This frame starts the segments and has no answer of its own, hence put and not ask.
        put({0xA3, 0, 0, 0, 0, 0, 0, 0});
        Bytes out;
        std::uint8_t good = 0;
        // Numbers must run from 1 without a gap; a resend is not handled here. At least one
        // segment is expected, even for an empty object.
        for (bool last = false; !last;) {
            auto s = next(0x5A6);
            if (!s || (s->data[0] & 0x7F) != good + 1)
                return std::nullopt;
            out.insert(out.end(), s->data.begin() + 1, s->data.end());
            good = s->data[0] & 0x7F;
            last = s->data[0] & 0x80;
        }
        auto e = ask({0xA2, good, 127, 0, 0, 0, 0, 0});
        if (!e || (e->data[0] & 0xE3) != 0xC1)
            return std::nullopt;
        // The end frame gives the unused bytes of the last segment in bits 2 to 4. An empty object
        // comes as one segment with 7 unused, which leaves nothing. The cut comes before the CRC,
        // which does not cover padding.
        out.resize(out.size() - (e->data[0] >> 2 & 7));
        if (serverCrc && support::load_le16(&e->data[1]) != trucksim::SdoBlockCrc(out.data(), out.size()))
            return std::nullopt;
        put({0xA1, 0, 0, 0, 0, 0, 0, 0});
        return out;
    }

    canbus::Bus bus;
    canbus::Node client;
    CanopenNode dev{0x26};
};

TEST_F(Node, ExpeditedTransfersAndAborts)
{
    dev.setValue(0x3463, 0, 1234, 2);
    dev.setValue(0x1000, 0, 0x191, 4);
    dev.setReadOnly(0x1000, 0);
    auto r = ask({0x40, 0x63, 0x34, 0}); // four bytes, as the service dialogs send
    ASSERT_TRUE(r);
    // 0x4B is 0x43 with the two unused bytes counted in bits 2 and 3.
    EXPECT_EQ(r->data[0], 0x4B); // expedited, two bytes
    EXPECT_EQ(support::load_le16(&r->data[4]), 1234);

    r = ask({0x23, 0x2F, 0x33, 0, 1, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0x60);
    EXPECT_EQ(r->data[1], 0x2F);
    EXPECT_EQ(dev.value(0x332F, 0), 1u);
    // The two 0x99 bytes lie outside the indicated length and must not reach the object.
    r = ask({0x2B, 0x30, 0x33, 0, 0x34, 0x12, 0x99, 0x99}); // two bytes indicated
    ASSERT_TRUE(r);
    EXPECT_EQ(dev.domain(0x3330, 0), (Bytes{0x34, 0x12}));

    // Reads and writes of this object both fail with the given code, but the unknown command 0xE0
    // on it still gets the command abort.
    dev.abortObject(0x3132, 0, 0x06090011);
    const struct {
        Bytes request;
        std::uint32_t code;
    } cases[] = {
        {{0x40, 0x00, 0x20, 1, 0, 0, 0, 0}, abort_::kNoObject},
        {{0x23, 0x00, 0x10, 0, 1, 0, 0, 0}, abort_::kReadOnly},
        {{0x40, 0x32, 0x31, 0, 0, 0, 0, 0}, 0x06090011},
        {{0x23, 0x32, 0x31, 0, 0, 0, 0, 0}, 0x06090011},
        {{0xE0, 0x32, 0x31, 0, 0, 0, 0, 0}, abort_::kCommand},
        {{0x00, 0x32, 0x33, 0, 0, 0, 0, 0}, abort_::kCommand}, // a segment with no transfer
    };
    for (const auto& c : cases) {
        r = ask(c.request);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data[0], 0x80);
        // The abort repeats the request's bytes where the object stands, even for a lone segment,
        // whose bytes there are data.
        EXPECT_EQ(r->data[1], c.request[1]);
        EXPECT_EQ(code(*r), c.code) << std::hex << int(c.request[0]) << " " << int(c.request[2]);
    }
    // Until now a write to an object the test had not set was accepted; from here an unknown
    // object is refused.
    dev.strictDictionary = true;
    r = ask({0x23, 0x00, 0x50, 0, 1, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(code(*r), abort_::kNoObject);
}

TEST_F(Node, SegmentedTransfersCheckTheToggle)
{
    const Bytes text = pattern(19);
    auto r = ask({0x21, 0x08, 0x10, 0, 19, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0x60);
    for (int seg = 0; seg < 3; ++seg) {
        const std::size_t k = std::min<std::size_t>(7, 19 - seg * 7);
        Bytes s(8, 0);
        // Bit 4 is the toggle, bits 1 to 3 the unused bytes, bit 0 the last segment. 19 bytes go
        // as 7, 7 and 5, so the third command is 2 << 1 | 1 = 0x05.
        s[0] = std::uint8_t((seg % 2) << 4 | (7 - k) << 1 | (seg == 2 ? 1 : 0));
        std::copy(text.begin() + seg * 7, text.begin() + seg * 7 + long(k), s.begin() + 1);
        r = ask(s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data[0], 0x20 | (seg % 2) << 4);
    }
    EXPECT_EQ(dev.domain(0x1008, 0), text);

    r = ask({0x40, 0x08, 0x10, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0x41);
    EXPECT_EQ(code(*r), 19u);
    Bytes back;
    for (int seg = 0; seg < 3; ++seg) {
        r = ask({std::uint8_t(0x60 | (seg % 2) << 4), 0, 0, 0, 0, 0, 0, 0});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data[0] & 0x10, (seg % 2) << 4);
        back.insert(back.end(), r->data.begin() + 1, r->data.begin() + 8 - (r->data[0] >> 1 & 7));
        EXPECT_EQ(r->data[0] & 1, seg == 2 ? 1 : 0);
    }
    EXPECT_EQ(back, text);

    // A repeated toggle is aborted and ends the transfer.
    ASSERT_TRUE(ask({0x21, 0x08, 0x10, 0, 14, 0, 0, 0}));
    ASSERT_TRUE(ask({0x00, 1, 2, 3, 4, 5, 6, 7}));
    // The first segment had toggle 0, so the second must have 1.
    r = ask({0x00, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0x80);
    EXPECT_EQ(code(*r), abort_::kToggle);
    // The broken download leaves the old text, as only a finished transfer is stored.
    EXPECT_EQ(dev.domain(0x1008, 0), text);
}

TEST_F(Node, BlockDownloadWithAndWithoutCrc)
{
    for (bool crc : {false, true}) {
        dev.blockCrc = crc;
        // The sizes sit on the edges: nothing, two full segments, one byte more, 127 full segments
        // (889), one byte more, and a longer run.
        for (std::size_t size : {0u, 14u, 15u, 889u, 890u, 2000u}) {
            dev.clearWrites();
            const Bytes data = pattern(size);
            auto e = blockDownload(data, crc);
            ASSERT_TRUE(e) << size;
            EXPECT_EQ(e->data[0], 0xA1) << size << " crc " << crc;
            ASSERT_EQ(dev.writes().size(), 1u);
            EXPECT_EQ(dev.writes()[0].data, data);
        }
    }
    // A wrong CRC and a wrong size are aborted.
    dev.blockCrc = true;
    ASSERT_TRUE(ask({0xC6, 0x29, 0x33, 0, 3, 0, 0, 0}));
    // One segment that is first and last at once, with 3 bytes used and 4 unused, as the end
    // request says.
    put({0x81, 1, 2, 3, 0, 0, 0, 0});
    ASSERT_TRUE(next(0x5A6));
    auto r = ask({0xC1 | 4 << 2, 0x12, 0x34, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(code(*r), abort_::kCrc);
    // Nine bytes are announced and three arrive. Bit 2 is clear, so no CRC is offered and the
    // length is what fails.
    ASSERT_TRUE(ask({0xC2, 0x29, 0x33, 0, 9, 0, 0, 0}));
    put({0x81, 1, 2, 3, 0, 0, 0, 0});
    ASSERT_TRUE(next(0x5A6));
    r = ask({0xC1 | 4 << 2, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(code(*r), abort_::kLength);
}

TEST_F(Node, BlockDownloadAcknowledgesTheLastGoodSegment)
{
    dev.outOfSequenceAt = 5;
    std::vector<std::uint8_t> acks;
    const Bytes data = pattern(1000);
    auto e = blockDownload(data, false, &acks);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data[0], 0xA1);
    EXPECT_EQ(acks.front(), 4); // the client resends from segment 5
    EXPECT_EQ(dev.writes().back().data, data);
    // A sequence number beyond the block size is aborted.
    dev.blockSize = 10;
    ASSERT_TRUE(ask({0xC2, 0x29, 0x33, 0, 100, 0, 0, 0}));
    // The very first segment carries number 11 in a block of 10, and the abort comes without
    // waiting for the block to end.
    auto r = ask({11, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0x80);
    EXPECT_EQ(code(*r), abort_::kSequence);
}

TEST_F(Node, BlockUpload)
{
    // One block each (size below 127 * 7) with and without the CRC, the end
    // frame's unused bytes as the sizes leave them.
    for (bool crc : {false, true}) {
        dev.blockCrc = crc;
        for (std::size_t size : {0u, 14u, 15u, 889u}) {
            dev.setDomain(0x332A, 1, pattern(size));
            auto got = blockUpload(1, crc);
            ASSERT_TRUE(got) << size;
            EXPECT_EQ(*got, pattern(size));
        }
    }
    // Several blocks of 3 segments, acknowledged one by one.
    dev.blockCrc = false;
    // 50 bytes make 8 segments, so the blocks hold 3, 3 and 2, each numbered from 1 again.
    dev.setDomain(0x332A, 2, pattern(50));
    auto r = ask({0xA0, 0x2A, 0x33, 2, 3, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0xC2);
    EXPECT_EQ(code(*r), 50u);
    put({0xA3, 0, 0, 0, 0, 0, 0, 0});
    Bytes out;
    for (int block = 0;; ++block) {
        std::uint8_t seq = 0;
        bool last = false;
        for (int i = 0; i < 3 && !last; ++i) {
            auto s = next(0x5A6);
            ASSERT_TRUE(s);
            seq = s->data[0] & 0x7F;
            EXPECT_EQ(seq, i + 1);
            last = s->data[0] & 0x80;
            out.insert(out.end(), s->data.begin() + 1, s->data.end());
        }
        // The last block is acknowledged too; only then does the node send the end frame.
        put({0xA2, seq, 3, 0, 0, 0, 0, 0});
        if (last)
            break;
        ASSERT_LT(block, 10);
    }
    auto e = next(0x5A6);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data[0], 0xC1 | 6 << 2); // 50 = 7 * 7 + 1
    out.resize(out.size() - 6);
    EXPECT_EQ(out, pattern(50));
    put({0xA1, 0, 0, 0, 0, 0, 0, 0});

    // Without a size in the initiate answer, as the amplifiers answer.
    dev.uploadSizeIndicated = false;
    r = ask({0xA4, 0x2A, 0x33, 2, 127, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0xC0);
    EXPECT_EQ(code(*r), 0u);
    // The upload opened just before was never started; a new opening request is answered all the
    // same.
    r = ask({0xA4, 0x2A, 0x33, 3, 127, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(code(*r), abort_::kNoObject);
}

TEST_F(Node, BlockUploadOutOfSequenceSegmentIsResent)
{
    dev.setDomain(0x332A, 1, pattern(100));
    dev.outOfSequenceAt = 4;
    ASSERT_TRUE(ask({0xA0, 0x2A, 0x33, 1, 127, 0, 0, 0}));
    put({0xA3, 0, 0, 0, 0, 0, 0, 0});
    std::vector<std::uint8_t> numbers;
    // 100 bytes make 15 segments. They are read without checking the order, since one is
    // misnumbered on purpose.
    for (int i = 0; i < 15; ++i) {
        auto s = next(0x5A6);
        ASSERT_TRUE(s);
        numbers.push_back(s->data[0]);
    }
    EXPECT_EQ(numbers[2], 3);
    EXPECT_EQ(numbers[3], 5); // segment 4 sent as 5
    EXPECT_EQ(numbers[14], 0x80 | 15);
    // Acknowledging 3 makes the node send the rest again from segment 4, numbered from 1.
    put({0xA2, 3, 127, 0, 0, 0, 0, 0});
    Bytes rest;
    for (int i = 1;; ++i) {
        auto s = next(0x5A6);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->data[0] & 0x7F, i);
        rest.insert(rest.end(), s->data.begin() + 1, s->data.end());
        if (s->data[0] & 0x80)
            break;
    }
    const Bytes all = pattern(100);
    // Three good segments cover 21 bytes, leaving 79 in 12 segments; the last 5 bytes received are
    // padding.
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + 79), Bytes(all.begin() + 21, all.end()));
}

TEST_F(Node, NmtStatesBootUpAndHeartbeat)
{
    EXPECT_EQ(dev.nmtState(), trucksim::kNmtPreOperational);
    int nmt = 0;
    dev.onNmt = [&](std::uint8_t) { ++nmt; };
    // Network commands go to identifier 0 as command and node id, where id 0 means every node.
    put({0x01, 0x26}, 0);
    put({0x02, 0x27}, 0); // another node's
    dev.setHeartbeat(50);
    auto hb = next(0x726);
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->data[0], trucksim::kNmtOperational);
    put({0x02, 0}, 0); // all nodes
    // This heartbeat may have been sent before the stop took effect, so the state is checked on
    // the one after.
    ASSERT_TRUE(next(0x726));
    hb = next(0x726);
    ASSERT_TRUE(hb);
    EXPECT_EQ(hb->data[0], trucksim::kNmtStopped);
    EXPECT_FALSE(ask({0x40, 0x17, 0x10, 0, 0, 0, 0, 0}, 200)); // no SDO when stopped
    put({0x80, 0x26}, 0);
    hb = next(0x726);
    ASSERT_TRUE(hb);
    auto r = ask({0x40, 0x17, 0x10, 0, 0, 0, 0, 0});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0x4B);
    EXPECT_EQ(r->data[4], 50);
    // A heartbeat could otherwise be taken for the boot-up message that the reset must bring.
    dev.setHeartbeat(0);
    put({0x81, 0x26}, 0);
    auto boot = next(0x726);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->data[0], 0);
    EXPECT_EQ(dev.resets(), 1);
    // The command for node 0x27 is neither logged nor passed to the hook, which leaves four.
    EXPECT_EQ(dev.nmtCommands(), (std::vector<std::uint8_t>{0x01, 0x02, 0x80, 0x81}));
    EXPECT_EQ(nmt, 4);
}

TEST_F(Node, FaultsSilenceDelayAndLateDuplicate)
{
    dev.setValue(0x3463, 0, 77);
    dev.ignoreRequests = 2;
    EXPECT_FALSE(ask({0x40, 0x63, 0x34, 0}, 150));
    EXPECT_FALSE(ask({0x40, 0x63, 0x34, 0}, 150));
    EXPECT_TRUE(ask({0x40, 0x63, 0x34, 0}, 150));
    // Ignored requests are counted as well.
    EXPECT_EQ(dev.requests(), 3);

    dev.silent = true;
    EXPECT_FALSE(ask({0x40, 0x63, 0x34, 0}, 150));
    dev.silent = false;

    dev.delayMs = 300;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(ask({0x40, 0x63, 0x34, 0}, 1000));
    // The bound is 10 ms below the delay set, to leave room for timing.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(290));
    dev.delayMs = 0;

    dev.wrongObjectReplies = 1;
    auto wrong = ask({0x40, 0x63, 0x34, 0});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->data[1], 0x64);
    EXPECT_EQ(ask({0x40, 0x63, 0x34, 0})->data[1], 0x63);

    dev.duplicateReplies = 1;
    dev.duplicateAfterMs = 200;
    EXPECT_TRUE(ask({0x40, 0x63, 0x34, 0}, 150));
    // The copy comes 200 ms after the request was answered, past the 150 ms wait. It must be read
    // here, or the next ask would take it for its own answer.
    auto late = next(0x5A6, 500);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->data[0], 0x43);
    EXPECT_EQ(late->data[4], 77);
    EXPECT_FALSE(next(0x5A6, 300));
}

TEST_F(Node, HooksModelTheDevice)
{
    // A device that takes a download into 0x3329 only after its unlock value,
    // and keeps the parts instead of storing them.
    bool unlocked = false;
    std::vector<Bytes> parts;
    // A code other than 0 refuses the download at its opening request, before any data is sent.
    dev.onDownloadStart = [&](CanopenNode::Object o, std::uint32_t) -> std::uint32_t {
        return o.first == 0x3329 && !unlocked ? abort_::kDeviceState : 0;
    };
    dev.onWrite = [&](CanopenNode::Object o, const Bytes& data, bool* store) -> std::uint32_t {
        if (o.first != 0x3329)
            return 0;
        *store = false;
        // Four bytes are taken as the unlock value, and a wrong one locks the device again. Data
        // of another length is kept as a part.
        if (data.size() == 4) {
            unlocked = data == Bytes{0xDE, 0xC0, 0x29, 0x33};
            return unlocked ? 0 : abort_::kGeneral;
        }
        parts.push_back(data);
        return 0;
    };
    auto r = blockDownload(pattern(20), false);
    ASSERT_TRUE(r);
    EXPECT_EQ(code(*r), abort_::kDeviceState);
    r = ask({0x23, 0x29, 0x33, 0, 1, 2, 3, 4});
    ASSERT_TRUE(r);
    // The general error comes from the write hook. The start hook would have given the device
    // state code, so it does not judge expedited writes.
    EXPECT_EQ(code(*r), abort_::kGeneral);
    r = ask({0x23, 0x29, 0x33, 0, 0xDE, 0xC0, 0x29, 0x33});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0x60);
    r = blockDownload(pattern(20), false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data[0], 0xA1);
    EXPECT_EQ(parts, std::vector<Bytes>{pattern(20)});
    // The write hook cleared store for each write to this object, so the node never created it.
    EXPECT_FALSE(dev.has(0x3329, 0));
}

} // namespace

// Nodes of a device in the process of the bus read only NMT and their own SDO
// channels: transfers with one node and its heartbeats do not wake another;
// an NMT command for all nodes reaches both.
TEST(NodesOfADevice, ANodeNotAddressedIsNotWoken)
{
    canbus::Bus bus;
    ASSERT_TRUE(bus.start(0));
    canbus::Node client;
    ASSERT_TRUE(client.connect(bus.port()));
    CanopenNode a{0x26}, b{0x27};
    ASSERT_TRUE(a.start(bus.port()));
    ASSERT_TRUE(b.start(bus.port()));
    a.setValue(0x3463, 0, 77);
    b.setValue(0x3463, 0, 78);
    a.setHeartbeat(5);
    auto upload = [&](std::uint8_t node) -> std::optional<canbus::Frame> {
        canbus::Frame f;
        f.id = 0x600u + node;
        f.dlc = 8;
        f.data = {0x40, 0x63, 0x34, 0, 0, 0, 0, 0};
        if (!client.send(f))
            return std::nullopt;
        for (;;) {
            auto r = client.read_frame(10000);
            if (!r || r->id == 0x580u + node)
                return r;
        }
    };
    for (int i = 0; i < 200; ++i) {
        auto r = upload(0x26);
        ASSERT_TRUE(r) << i;
        ASSERT_EQ(r->data[4], 77);
    }
    EXPECT_EQ(a.requests(), 200);
    EXPECT_EQ(b.requests(), 0);
    EXPECT_EQ(b.busWakes(), 0u) << "neither the transfers nor the heartbeats woke it";
    EXPECT_GE(a.busWakes(), 1u);

    canbus::Frame nmt;
    nmt.id = 0;
    nmt.dlc = 2;
    nmt.data = {0x01, 0};
    ASSERT_TRUE(client.send(nmt));
    // The bus carries frames in order, and each node takes its own in order:
    // once a node answers a request sent after the command, it has taken it.
    for (std::uint8_t node : {0x26, 0x27}) {
        auto r = upload(node);
        ASSERT_TRUE(r);
    }
    EXPECT_EQ(a.nmtCommands(), (std::vector<std::uint8_t>{0x01}));
    EXPECT_EQ(b.nmtCommands(), (std::vector<std::uint8_t>{0x01}));
    EXPECT_GE(b.busWakes(), 1u);
    EXPECT_LE(b.busWakes(), 2u);
    a.stop();
    b.stop();
}
