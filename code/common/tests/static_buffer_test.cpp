// The fixed ring behind the pre-trigger buffer and the message views.

#include <gtest/gtest.h>

#include "utils/StaticBuffer.h"

using tarnix::utils::StaticBuffer;

TEST(StaticBuffer, DropsTheOldestToTakeANewElement)
{
    StaticBuffer<int> b(3);
    EXPECT_TRUE(b.isEmpty());
    for (int v = 1; v <= 3; ++v)
        *b.claimSlot() = v;
    EXPECT_TRUE(b.isFull());
    // A full ring gives no slot and doesn't overwrite by itself; the caller has to free the oldest
    // element first.
    EXPECT_EQ(b.claimSlot(), nullptr);
    b.freeSlot();
    *b.claimSlot() = 4;
    EXPECT_TRUE(b.isFull());
    EXPECT_EQ(b.slots(), 3u);
    // Index 0 is the oldest element: after 1 was dropped and 4 added, the ring reads 2, 3, 4.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(*b.at(i), static_cast<int>(i) + 2);
    EXPECT_EQ(b.at(3), nullptr);
    b.clear();
    EXPECT_TRUE(b.isEmpty());
    EXPECT_EQ(b.at(0), nullptr);
    b.freeSlot(); // nothing to drop
    EXPECT_EQ(b.slots(), 0u);
}

TEST(StaticBuffer, CapacityZeroHandsOutNothing)
{
    // A negative capacity has to act like 0.
    for (int capacity : {0, -5}) {
        StaticBuffer<int> b(capacity);
        EXPECT_EQ(b.claimSlot(), nullptr);
        EXPECT_EQ(b.at(0), nullptr);
        EXPECT_EQ(b.slots(), 0u);
    }
}
