// The channel ring under bursts that fill it: losses counted and reported once,
// at the place of the gap, behind the records that were waiting.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

extern "C" {
#include "ring.h"
}

namespace {

// Pairs a ring with the loss state that the PciRing calls take beside it. Both are reset together,
// so a new Channel starts with no loss running.
struct Channel {
    KVX_RING ring;
    KVX_PCI_LOSS loss;
    Channel() { PciRingReset(&ring, &loss); }

    // Claims a slot, fills it and commits it in one step. False means that the claim gave no slot,
    // be it for the delivery setting, a full ring or a loss still running.
    bool put(KVX_PCI_CAUSE cause, unsigned char setting = 1, unsigned char tag = 0)
    {
        // The fixed stamp 7, 9 is what the first test later expects in ts_sec and ts_nsec of the
        // loss record.
        KVX_MSG *m = PciRingClaim(&ring, &loss, cause, setting, 7, 9);
        if (!m)
            return false;
        m->type = cause == KVXPCI_OVERRUN ? 21 : 1;
        m->payload[0] = tag;
        KvxRingCommit(&ring);
        return true;
    }
    void fill()
    {
        for (int i = 0; i < KVX_RING_SIZE; ++i)
            ASSERT_TRUE(put(KVXPCI_FRAME, 1, 1));
    }
    std::vector<KVX_MSG> drain()
    {
        std::vector<KVX_MSG> out;
        KVX_MSG m;
        while (PciRingTake(&ring, &loss, &m))
            out.push_back(m);
        return out;
    }
};

} // namespace

TEST(PciRing, LossesReportedOnceAtTheGap)
{
    struct Case {
        std::vector<KVX_PCI_CAUSE> burst; // what arrives with the ring full
        // The low seven bits of count hold lost frames and bit 7 marks an overrun. In the second
        // case one frame is counted, the overrun sets 0x80 and the two frames after it add
        // nothing, giving 0x81. In the first, five frames give 5 and the bus error shows only in
        // kinds, as 0x04 beside 0x01.
        unsigned char kinds, count;
    } cases[] = {
        {{KVXPCI_FRAME, KVXPCI_FRAME, KVXPCI_FRAME, KVXPCI_FRAME, KVXPCI_FRAME, KVXPCI_BUS_ERROR}, 0x05, 5},
        {{KVXPCI_FRAME, KVXPCI_OVERRUN, KVXPCI_FRAME, KVXPCI_FRAME}, 0x01, 0x81},
        {{KVXPCI_STATE, KVXPCI_FRAME}, 0x03, 1},
        {{KVXPCI_OVERRUN}, 0x01, 0x80},
    };
    for (const auto &t : cases) {
        auto ch = std::make_unique<Channel>();
        ch->fill();
        for (auto c : t.burst)
            EXPECT_FALSE(ch->put(c));
        // Reads make room, but nothing enters until the loss is reported.
        KVX_MSG m;
        for (int i = 0; i < 9; ++i)
            ASSERT_TRUE(PciRingTake(&ch->ring, &ch->loss, &m));
        // Nine free slots do not yet bring in the loss record. After the tenth read it enters, and
        // the next put lands right behind it.
        EXPECT_EQ(ch->ring.count, KVX_RING_SIZE - 9u);
        ASSERT_TRUE(PciRingTake(&ch->ring, &ch->loss, &m));
        EXPECT_TRUE(ch->put(KVXPCI_FRAME, 1, 2));
        auto rest = ch->drain();
        ASSERT_EQ(rest.size(), KVX_RING_SIZE - 10u + 2u);
        for (std::size_t i = 0; i + 2 < rest.size(); ++i)
            ASSERT_EQ(rest[i].payload[0], 1);
        const KVX_MSG &loss = rest[rest.size() - 2];
        EXPECT_EQ(loss.type, 21);
        EXPECT_EQ(loss.length, 2);
        EXPECT_EQ(loss.payload[0], t.kinds);
        EXPECT_EQ(loss.payload[1], t.count);
        EXPECT_EQ(loss.ts_sec, 7u);
        EXPECT_EQ(loss.ts_nsec, 9u);
        EXPECT_EQ(rest.back().payload[0], 2);
    }
}

TEST(PciRing, LostFrameCountStopsAt127)
{
    auto ch = std::make_unique<Channel>();
    ch->fill();
    for (int i = 0; i < 300; ++i)
        EXPECT_FALSE(ch->put(KVXPCI_FRAME));
    KVX_MSG m;
    // These puts extend the loss instead of entering. The loss record is then placed during
    // drain(), with no put to trigger it, and so comes out last.
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(PciRingTake(&ch->ring, &ch->loss, &m));
        EXPECT_FALSE(ch->put(KVXPCI_FRAME)); // room, but the loss is still running
    }
    auto rest = ch->drain();
    ASSERT_EQ(rest.size(), KVX_RING_SIZE - 9u + 1u);
    EXPECT_EQ(rest.back().type, 21);
    // 309 frames were lost, but the count stops at 127, which keeps it from running into bit 7,
    // the overrun mark.
    EXPECT_EQ(rest.back().payload[1], 127);
}

TEST(PciRing, DeliverySettings)
{
    struct Case {
        KVX_PCI_CAUSE cause;
        unsigned char setting;
        bool delivered;
    } cases[] = {
        {KVXPCI_FRAME, 0, false}, {KVXPCI_FRAME, 1, true},     {KVXPCI_FRAME, 2, true},
        {KVXPCI_STATE, 0, false}, {KVXPCI_BUS_ERROR, 3, true}, {KVXPCI_OVERRUN, 0, true},
    };
    for (const auto &t : cases) {
        auto ch = std::make_unique<Channel>();
        // The ring is empty here, so a refused put can only come from the setting. An overrun
        // passes even with setting 0.
        EXPECT_EQ(ch->put(t.cause, t.setting), t.delivered) << int(t.cause) << " " << int(t.setting);
        // A record dropped by its setting starts no loss.
        EXPECT_EQ(ch->loss.lost_kinds, 0);
    }
}

TEST(PciRing, EmptyRingAndWrap)
{
    auto ch = std::make_unique<Channel>();
    KVX_MSG m;
    EXPECT_FALSE(PciRingTake(&ch->ring, &ch->loss, &m));
    for (int round = 0; round < 3; ++round) {
        // Tags wrap at 256, so record 300 carries 44. Comparing them in order would show a lost,
        // repeated or swapped record.
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(ch->put(KVXPCI_FRAME, 1, std::uint8_t(i)));
        auto got = ch->drain();
        ASSERT_EQ(got.size(), 1000u);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(got[i].payload[0], std::uint8_t(i));
    }
    EXPECT_EQ(ch->ring.last_was_read, 1u);
}
