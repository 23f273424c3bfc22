// The ring and the bounded copies that every plug-in compiles in.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pp_ring.h"

namespace {

TEST(PortRing, Holds99AndWrapsAround)
{
    static pp_ring ring = PP_RING_INIT;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 99; ++i)
            ASSERT_EQ(pp_ring_push(&ring, &i, sizeof i), CANPORT_OK) << round << " " << i;
        EXPECT_TRUE(pp_ring_full(&ring));
        int extra = 1000;
        // The push into a full ring must change nothing: the pops below still give 0 to 98 in
        // order, and 1000 does not appear.
        EXPECT_EQ(pp_ring_push(&ring, &extra, sizeof extra), CANPORT_ERR_RING_FULL);
        for (int i = 0; i < 99; ++i) {
            int v = -1;
            ASSERT_EQ(pp_ring_pop(&ring, &v, sizeof v), CANPORT_OK);
            EXPECT_EQ(v, i);
        }
        // A pop from an empty ring leaves the caller's variable as it was.
        int untouched = 77;
        EXPECT_EQ(pp_ring_pop(&ring, &untouched, sizeof untouched), CANPORT_ERR_NO_FRAME);
        EXPECT_EQ(untouched, 77);
        // The next round starts at another index, so the indices wrap at 100.
        int one = 5;
        ASSERT_EQ(pp_ring_push(&ring, &one, sizeof one), CANPORT_OK);
        ASSERT_EQ(pp_ring_pop(&ring, &one, sizeof one), CANPORT_OK);
    }
}

TEST(PortRing, NeverCopiesMoreThanEightBytes)
{
    struct Case {
        int length;
        int copied;
    };
    const unsigned char src[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The copied count is the length held to the range 0 to 8: -1 copies nothing, 3 copies three
    // bytes and 15 copies eight.
    for (Case c : {Case{-1, 0}, Case{0, 0}, Case{3, 3}, Case{8, 8}, Case{9, 8}, Case{15, 8}, Case{255, 8}}) {
        unsigned char dst[16];
        // 0xEE does not occur in src, so a byte written past the limit shows up in the loop below.
        std::memset(dst, 0xEE, sizeof dst);
        unsigned id = 0;
        int length = 0, type = -1;
        pp_put_frame(&id, dst, &length, &type, 0x123, src, c.length, CANPORT_STD);
        // The length is passed on unchanged even when fewer bytes are copied: 15 stays 15.
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(type, CANPORT_STD);
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(dst[i], i < c.copied ? src[i] : 0xEE) << c.length << " byte " << i;
    }
    unsigned char dst[8];
    std::memset(dst, 0xEE, sizeof dst);
    // The length is 8 here, so it is the type that keeps the data from being copied.
    pp_put_frame(nullptr, dst, nullptr, nullptr, 1, src, 8, CANPORT_EXT_RTR);
    EXPECT_EQ(dst[0], 0xEE) << "no data for a remote frame";
    pp_put_frame(nullptr, nullptr, nullptr, nullptr, 1, src, 8, CANPORT_STD); // null outputs are skipped
    // A null source copies nothing, whatever the length says.
    pp_copy_data(dst, nullptr, 8);
    EXPECT_EQ(dst[0], 0xEE);
}

} // namespace
