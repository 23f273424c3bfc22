// The listener interface's dispatch and the bus bit count of frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "listeners/BusloadListener.h"
#include "listeners/ChannelListener.h"

using namespace tarnix::listeners;

namespace {
// Counts the calls to each handler and keeps the last tag, which is enough to see where
// queueMessage sent a message.
class ListenerRecorder : public ChannelListener {
public:
    void messageReceived(const KVX_MSG*) override { ++received; }
    void messageSent(const KVX_MSG*, int tag) override
    {
        ++sent;
        lastTag = tag;
    }
    int received = 0, sent = 0, lastTag = 0;
};
} // namespace

TEST(ChannelListener, QueueMessageSplitsReceivedFromEverythingElse)
{
    KVX_MSG msg{};
    ListenerRecorder r;
    // queueMessage returns 1 for received and sent messages alike, and also when the handlers do
    // nothing.
    EXPECT_EQ(r.queueMessage(&msg, LS_RECEIVED, 7), 1);
    EXPECT_EQ(r.received, 1);
    EXPECT_EQ(r.sent, 0);
    EXPECT_EQ(r.queueMessage(&msg, LS_SENT, 0x53535430), 1);
    // The tag reaches messageSent unchanged.
    EXPECT_EQ(r.lastTag, 0x53535430);
    r.queueMessage(&msg, LS_START, 1);
    r.queueMessage(&msg, LS_STOP, 2);
    // One sent message plus the start and the stop: whatever is not LS_RECEIVED goes to
    // messageSent.
    EXPECT_EQ(r.sent, 3);
    EXPECT_EQ(r.received, 1);

    ChannelListener plain; // overrides nothing: ignores everything
    EXPECT_EQ(plain.queueMessage(&msg, LS_RECEIVED, 0), 1);
}

TEST(CountMessageBits, MatchesTheBusLengthOfEachFrameKind)
{
    struct Case {
        uint32_t id;
        uint8_t length;
        std::vector<uint8_t> data;
        bool extended, remote;
        int bits;
    };
    // The first row by hand: 19 bits up to the length field and 15 of CRC make 34, the fixed 13
    // make 47. Eleven zeros in the identifier add two stuff bits and the six zeros before the CRC
    // one more: 50.
    const Case cases[] = {
        {0, 0, {}, false, false, 50},
        {0x123, 2, {0x11, 0x22}, false, false, 63},
        {0x100, 0, {}, true, true, 73},
        {0x1FFFFFFF, 8, {0, 0, 0, 0, 0, 0, 0, 0}, true, false, 152},
    };
    for (const Case& c : cases) {
        KVX_CAN_MSG frame{};
        frame.id = c.id;
        frame.length = c.length;
        // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
        if (!c.data.empty())
            std::memcpy(frame.msg, c.data.data(), c.data.size());
        EXPECT_EQ(countMessageBits(&frame, c.extended, c.remote), c.bits) << std::hex << c.id;
    }
}

TEST(CountMessageBits, RemoteFramesCarryNoDataAndLengthsStayWithinEightBytes)
{
    KVX_CAN_MSG frame{};
    frame.id = 0x100;
    frame.length = 0;
    // The reference for the check below: the same remote frame with length 0.
    const int empty = countMessageBits(&frame, true, true);
    frame.length = 8;
    std::memset(frame.msg, 0xAA, 8);
    // Only the 4-bit length field differs from the empty remote frame.
    EXPECT_NE(countMessageBits(&frame, true, true), 0);
    // If the length of 8 brought data bits with it, the count would grow by at least 64. With
    // none, just the stuffing can differ, through the length field and the CRC.
    EXPECT_LT(std::abs(countMessageBits(&frame, true, true) - empty), 4);

    // A length from the interface above 8 counts as 8 data bytes.
    KVX_CAN_MSG eight{};
    eight.id = 0x1FFFFFFF;
    eight.length = 8;
    KVX_CAN_MSG oversized = eight;
    // 255 puts 15 into the 4-bit length field, while the data stays at 8 bytes.
    oversized.length = 255;
    const int a = countMessageBits(&eight, true, false);
    const int b = countMessageBits(&oversized, true, false);
    EXPECT_LT(std::abs(a - b), 8); // the same data bits, another length field
}

TEST(CountMessageBits, RunsOfEqualBitsInEveryFieldAreStuffed)
{
    // Every data byte the same; long runs of equal bits across identifier,
    // data and CRC, none at all (0xAA), and a length field beyond 8.
    struct Case {
        uint32_t id;
        uint8_t length;
        uint8_t fill;
        bool extended, remote;
        int bits;
    };
    // A standard frame with 8 bytes has 19 + 64 + 15 + 13 = 111 bits before stuffing, which is
    // exactly the 0xAA row: no run of five anywhere. The all-zero row reaches 126, so 15 stuff
    // bits. Length 12 still carries 8 data bytes.
    const Case cases[] = {
        {0, 8, 0x00, false, false, 126},         {0x7FF, 8, 0xFF, false, false, 127},
        {0x555, 8, 0xAA, false, false, 111},     {0, 8, 0x00, true, false, 150},
        {0x1FFFFFFF, 8, 0xFF, true, false, 150}, {0x7FF, 0, 0x00, false, true, 50},
        {0x7FF, 12, 0x00, false, false, 126},    {0x0F0, 4, 0x0F, false, false, 80},
        {0x3FFFF, 3, 0x80, true, false, 101},
    };
    for (const Case& c : cases) {
        KVX_CAN_MSG frame{};
        frame.id = c.id;
        frame.length = c.length;
        // The whole array is filled, also beyond the frame's length, so bytes counted by mistake
        // would change the result.
        std::memset(frame.msg, c.fill, sizeof frame.msg);
        EXPECT_EQ(countMessageBits(&frame, c.extended, c.remote), c.bits)
            << std::hex << c.id << " " << int(c.length) << " " << int(c.fill);
    }
}

namespace {

// The count bit by bit, as the bus sends the frame: the oracle of the count
// that works on whole words.
int countBitByBit(const KVX_CAN_MSG& frame, bool extended, bool remote)
{
    // One element per bit in sending order. The CRC is computed over this list and stuffing looks
    // at neighbours in it, so the order of the field calls below matters.
    std::vector<int> bits;
    // Appends the lowest width bits of value, highest first: field(2, 2) adds 1 and then 0.
    auto field = [&bits](uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i)
            bits.push_back(int((value >> i) & 1u));
    };
    field(1, 1);
    if (extended) {
        // The 29-bit identifier goes in two pieces, the upper 11 bits and the lower 18, with two
        // set bits between them.
        field((frame.id >> 18) & 0x7FF, 11);
        field(3, 2);
        field(frame.id & 0x3FFFF, 18);
    } else {
        field(frame.id & 0x7FF, 11);
    }
    field(remote ? 0 : 1, 1);
    field(extended ? 2 : 0, 2);
    // The field takes the low four bits of the length, while the data loop below stops at 8 bytes.
    // A length of 12 therefore writes 12 here and sends 8 bytes.
    field(frame.length & 0x0F, 4);
    if (!remote)
        for (int i = 0; i < std::min<int>(frame.length, 8); ++i)
            field(frame.msg[i], 8);
    // A 15-bit shift register fed with every bit listed so far. It has to be finished before its
    // own bits are appended.
    uint32_t crc = 0;
    for (int bit : bits) {
        const bool next = (bit ^ int(crc >> 14)) & 1;
        crc = (crc << 1) & 0x7FFF;
        if (next)
            crc ^= 0x4599;
    }
    field(crc, 15);
    // The run starts at 1 for the first bit. At the fifth equal bit a stuff bit is counted and the
    // run restarts from 0, so ten equal bits give two.
    int stuff = 0, run = 1;
    for (size_t i = 1; i < bits.size(); ++i) {
        if (bits[i] == bits[i - 1]) {
            if (++run == 5) {
                ++stuff;
                run = 0;
            }
        } else {
            run = 1;
        }
    }
    // The 13 closing bits are added after the loop because they take no part in stuffing.
    return int(bits.size()) + stuff + 13;
}

} // namespace

TEST(CountMessageBits, EqualsTheCountBitByBitOnATableOfFrames)
{
    // Frames of every kind and length, with identifiers and bytes that make
    // runs of every length: all bits equal, alternating, and a fixed sequence
    // of pseudo-random ones (the same in every run).
    std::vector<KVX_CAN_MSG> frames;
    // Must not be zero: the shifts and exclusive ors below would then yield zero forever.
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const uint8_t fills[] = {0x00, 0xFF, 0xAA, 0x55, 0x0F, 0xF0, 0x80, 0x01};
    // All values of the 4-bit length field, including 9 to 15, where the data stays at 8 bytes.
    for (uint8_t length = 0; length <= 15; ++length) {
        for (uint8_t fill : fills) {
            // Identifiers above 0x7FF are also counted as standard frames below, so both sides
            // must cut them to 11 bits in the same way.
            for (uint32_t id : {0u, 0x7FFu, 0x555u, 0x1FFFFFFFu, 0x3FFFFu, 0x1F000000u}) {
                KVX_CAN_MSG frame{};
                frame.id = id;
                frame.length = length;
                std::memset(frame.msg, fill, sizeof frame.msg);
                frames.push_back(frame);
            }
        }
        for (int i = 0; i < 2000; ++i) {
            KVX_CAN_MSG frame{};
            const uint64_t bits = next();
            frame.id = uint32_t(bits) & 0x1FFFFFFF;
            frame.length = length;
            const uint64_t data = next();
            std::memcpy(frame.msg, &data, sizeof frame.msg);
            frames.push_back(frame);
        }
    }
    int compared = 0;
    for (const KVX_CAN_MSG& frame : frames) {
        for (const bool extended : {false, true}) {
            for (const bool remote : {false, true}) {
                // ASSERT rather than EXPECT: the first difference ends the test instead of
                // printing thousands of them.
                ASSERT_EQ(countMessageBits(&frame, extended, remote), countBitByBit(frame, extended, remote))
                    << std::hex << frame.id << " " << int(frame.length) << " " << extended << remote;
                ++compared;
            }
        }
    }
    // Guards against loops that run empty. 16 lengths with 48 + 2000 frames each are 32768 frames,
    // times four kinds 131072 comparisons.
    EXPECT_GT(compared, 100000);
}
