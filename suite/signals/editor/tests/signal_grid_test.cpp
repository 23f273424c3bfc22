// The bit grid's arithmetic: window numbers, the cells of a signal, border
// strips, overlaps and every case of the three drag modes.
#include <gtest/gtest.h>

#include <vector>

#include "suite/signals/editor/SignalGrid.h"

using namespace signalgrid;

namespace {
Position pos(int byte, int bit, int length)
{
    return {static_cast<uint8_t>(byte), static_cast<uint8_t>(bit), static_cast<uint8_t>(length)};
}
} // namespace

TEST(SignalGrid, WindowNumbersOfPoints)
{
    struct Row {
        int w, h, x, y, expected;
    };
    const Row rows[] = {
        {450, 180, 50, 20, 0}, // byte 1, bit 7
        {450, 180, 449, 179, 63}, // byte 8, bit 0
        {450, 180, 49, 100, kNoCell}, // the label column
        {450, 180, 200, 19, kNoCell}, // the label row
        {450, 180, 0, 0, kNoCell},
        {455, 185, 452, 182, 63}, // the left-over pixels belong to the last column and row
        {455, 185, 449, 179, 63},
        {450, 180, 100, 40, 9}, // byte 2, bit 6
        {8, 100, 5, 50, kNoCell}, // narrower than 9 pixels: no data cells
        {100, 8, 50, 5, kNoCell},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.w << "x" << r.h << " at " << r.x << "," << r.y);
        EXPECT_EQ((Geometry{r.w, r.h}.windowNumber(r.x, r.y)), r.expected);
    }
}

TEST(SignalGrid, CellsOfASignal)
{
    EXPECT_EQ(windowOf(1, 7), 0);
    EXPECT_EQ(windowOf(8, 0), 63);
    // Byte 1, bit 0, 8 bits: the first row.
    EXPECT_EQ(startWindow(pos(1, 0, 8)), 7);
    EXPECT_EQ(lastWindow(pos(1, 0, 8)), 0);
    // Byte 2, bit 4, 8 bits: bits 4..7 of byte 2 and 0..3 of byte 1.
    const Position p = pos(2, 4, 8);
    EXPECT_EQ(startWindow(p), 11);
    EXPECT_EQ(lastWindow(p), 4);
    for (int w = 0; w < 64; ++w)
        EXPECT_EQ(covers(p, w), (w >= 4 && w <= 11)) << w;
    EXPECT_EQ(withStart(pos(1, 0, 3), 13), pos(2, 2, 3));
}

// The grid shows a field on the cells the decoder reads: a Motorola field on
// the run below its start window, an Intel field that crosses a byte from
// (length - 1) / 8 bytes before its start byte on (window = (byte - 1) * 8 +
// 7 - bit).
TEST(SignalGrid, CellsTheDecoderReads)
{
    struct Row {
        const char* name;
        Position p;
        std::vector<int> cells; // least significant bit first
    };
    const Row rows[] = {
        // Bits 1-7 of byte 4, then bits 0-4 of byte 5.
        {"Intel, 12 bits from bit 1 of byte 4", {5, 1, 12, true}, {30, 29, 28, 27, 26, 25, 24, 39, 38, 37, 36, 35}},
        {"Intel inside a byte", {3, 2, 3, true}, {21, 20, 19}},
        {"Intel, 16 bits from bit 0", {2, 0, 16, true}, {7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8}},
        // Bits 4-7 of byte 5, then bits 0-7 of byte 4.
        {"Motorola, 12 bits", {5, 4, 12, false}, {35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24}},
        {"Motorola off the grid", {1, 6, 4, false}, {1, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cellsOf(r.p), r.cells);
        uint64_t mask = 0;
        for (int w : r.cells)
            mask |= uint64_t(1) << w;
        EXPECT_EQ(cellMask(r.p), mask);
        for (int w = 0; w < 64; ++w)
            EXPECT_EQ(covers(r.p, w), (mask >> w & 1) != 0) << w;
    }
    // Brake on bit 0 of byte 4 and Torque, 12 Intel bits from bit 1 of byte 4,
    // share no bit; the same numbers read as Motorola do.
    const Position brake{4, 0, 1, true}, torque{5, 1, 12, true};
    EXPECT_FALSE(overlap(brake, torque));
    EXPECT_FALSE(overlap(torque, brake));
    EXPECT_EQ(overlapLines({{"Brake", brake}, {"Torque", torque}}), "");
    EXPECT_TRUE(overlap(Position{4, 0, 1, false}, Position{5, 1, 12, false}));
    EXPECT_TRUE(overlap(Position{4, 1, 1, true}, torque));
}

TEST(SignalGrid, BorderStrips)
{
    const Geometry g{450, 180};
    // Byte 2, bit 4, 8 bits: last cell window 4 (byte 1, bit 3), start cell byte 2 bit 4.
    const Borders b = bordersOf(pos(2, 4, 8), g);
    EXPECT_EQ(b.leftX, 5 * 50);
    EXPECT_EQ(b.leftY, 1 * 20);
    EXPECT_EQ(b.rightX, 5 * 50);
    EXPECT_EQ(b.rightY, 3 * 20);
    EXPECT_TRUE(isAtBorder(b, 250, 30, Border::Left));
    EXPECT_TRUE(isAtBorder(b, 253, 60, Border::Left));
    EXPECT_FALSE(isAtBorder(b, 254, 30, Border::Left));
    EXPECT_TRUE(isAtBorder(b, 247, 50, Border::Right));
    EXPECT_FALSE(isAtBorder(b, 246, 50, Border::Right));
    EXPECT_FALSE(isAtBorder(b, 250, 61, Border::Either));
    // Bit 0 and byte 8 reach the window's edges, left-over pixels included.
    const Borders edge = bordersOf(pos(8, 0, 1), Geometry{455, 185});
    EXPECT_EQ(edge.rightX, 455);
    EXPECT_EQ(edge.rightY, 185);
}

TEST(SignalGrid, Overlaps)
{
    EXPECT_FALSE(overlap(pos(1, 0, 8), pos(2, 0, 8))); // 0..7 and 8..15 only touch
    EXPECT_TRUE(overlap(pos(1, 0, 8), pos(1, 0, 1))); // same start window
    EXPECT_TRUE(overlap(pos(1, 0, 8), pos(1, 3, 2))); // inside
    EXPECT_TRUE(overlap(pos(2, 4, 8), pos(1, 0, 5))); // partial
    EXPECT_TRUE(overlap(pos(1, 0, 5), pos(2, 4, 8)));
    const std::vector<Named> three = {{"A", pos(1, 0, 8)}, {"B", pos(1, 0, 4)}, {"C", pos(1, 2, 1)}};
    EXPECT_EQ(overlapLines(three), "-> A overlaps B\n-> A overlaps C\n-> B overlaps C\n");
    EXPECT_EQ(overlapLines({{"A", pos(1, 0, 8)}, {"B", pos(2, 0, 8)}}), "");
}

TEST(SignalGrid, DragLeftBorder)
{
    // A 4-bit signal at byte 2, bit 0: S = 15, L = 12.
    const Position p = pos(2, 0, 4);
    EXPECT_EQ(dragLeftBorder(p, 20), pos(2, 0, 1)); // past the start: 1 bit
    EXPECT_FALSE(dragLeftBorder(pos(2, 0, 1), 20)); // already 1 bit
    EXPECT_FALSE(dragLeftBorder(p, 12)); // on the last cell
    EXPECT_EQ(dragLeftBorder(p, 11), pos(2, 0, 5)); // one more bit per cell
    EXPECT_EQ(dragLeftBorder(p, 14), pos(2, 0, 2));
    // From byte 8, bit 0 (S = 63) leftwards: at most 32 bits.
    EXPECT_EQ(dragLeftBorder(pos(8, 0, 4), 32), pos(8, 0, 32));
    EXPECT_EQ(dragLeftBorder(pos(8, 0, 4), 10), pos(8, 0, 32));
    EXPECT_FALSE(dragLeftBorder(pos(8, 0, 32), 10));
}

TEST(SignalGrid, DragRightBorder)
{
    const Position p = pos(2, 0, 4); // S = 15, L = 12
    EXPECT_EQ(dragRightBorder(p, 5), pos(2, 3, 1)); // left of the last cell: 1 bit on it
    EXPECT_FALSE(dragRightBorder(pos(2, 3, 1), 5));
    EXPECT_EQ(dragRightBorder(p, 13), pos(2, 2, 2)); // inside: the start follows
    EXPECT_FALSE(dragRightBorder(p, 15));
    EXPECT_EQ(dragRightBorder(p, 20), pos(3, 3, 9)); // to the right: longer, last cell kept
    EXPECT_EQ(dragRightBorder(p, 63), withStart(pos(1, 0, 32), 12 + 31));
    EXPECT_FALSE(dragRightBorder(pos(1, 7, 32), 63)); // already 32 bits
}

TEST(SignalGrid, DragMove)
{
    // Last cell on window 2 (byte 1, bit 5), 3 bits: S = 4.
    const Position p = withStart(pos(1, 0, 3), 4);
    EXPECT_FALSE(dragMove(p, 30, 30));
    EXPECT_EQ(dragMove(p, 30, 29), withStart(p, 3));
    // Five cells to the left: stops with the last cell on window 0.
    EXPECT_EQ(dragMove(p, 30, 25), withStart(p, 2));
    EXPECT_FALSE(dragMove(withStart(p, 2), 30, 25)); // already at window 0
    // Past window 63 on the right: the start stops there.
    EXPECT_EQ(dragMove(withStart(p, 60), 10, 20), withStart(p, 63));
    EXPECT_FALSE(dragMove(withStart(p, 63), 10, 20));
    EXPECT_EQ(dragMove(p, 10, 12), withStart(p, 6));
}
