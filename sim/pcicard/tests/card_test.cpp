// The simulated PCI card as the driver sees it: bridge EEPROMs of both kinds,
// identification, the controller registers, FIFO, transmit and interrupt line.
#include "pcicard/card.h"

#include <gtest/gtest.h>

using pcicard::Access;
using pcicard::Card;
using pcicard::Options;

namespace {

// The length of range 0 decides which bridge the card simulates: the tests see kind 0 with 4096
// and kind 1 with 128. Each place is an index into controllers, and places not listed keep their
// default.
Options fitted(std::uint32_t bar0, std::initializer_list<int> places)
{
    Options o;
    o.bar0_length = bar0;
    for (int p : places)
        o.controllers[p].fitted = true;
    return o;
}

// Offset of controller register r in the second range.
std::uint32_t reg(const Card& c, int ch, int r) { return 0x400 + 0x200 * ch + (c.bridge_kind() == 1 ? r : 4 * r); }

// The kind-0 EEPROM byte read: two writes, poll bit 24, data in bits 0-7.
int read_eeprom0(Card& c, std::uint8_t a, unsigned max_polls)
{
    // The second write repeats the first with bit 24 added, which starts the read. For a = 0x80
    // the values are 0x38000 and then 0x1038000.
    c.write32(0, 0x24, (0x300u | a) << 8);
    c.write32(0, 0x24, (0x10300u | a) << 8);
    // The poll count is bounded so that an engine that stays busy ends in -1, a value no data byte
    // can give.
    for (unsigned i = 0; i < max_polls; ++i) {
        std::uint32_t v = c.read32(0, 0x24);
        // Bit 24 reads as 1 while the engine is busy. The read that finds it clear already carries
        // the data, so no further read follows.
        if (!(v & (1u << 24)))
            return v & 0xFF;
    }
    return -1;
}

// The kind-1 three-wire read of one word.
std::uint16_t read_eeprom1(Card& c, std::uint8_t w)
{
    constexpr std::uint32_t CLK = 1u << 24, CS = 1u << 25, DI = 1u << 26, DO = 1u << 27;
    // v keeps the last value written, so that each change of one line leaves the others, chip
    // select above all, as they were.
    std::uint32_t v = CS;
    c.write32(0, 0x50, v);
    auto clock = [&] {
        // CLK starts low, so the two toggles make one full pulse and leave it low again.
        c.write32(0, 0x50, v ^= CLK);
        c.write32(0, 0x50, v ^= CLK);
    };
    // Eleven bits, sent from bit 10 down: for w = 0x44 they are 0x644, binary 110 0100 0100.
    unsigned bits = (0x6u << 8) | w; // start bit, read opcode 1 0, address
    for (int b = 10; b >= 0; --b) {
        // DI is set while CLK is low, before the pulse that shifts it in.
        v = (v & ~DI) | (((bits >> b) & 1) ? DI : 0);
        c.write32(0, 0x50, v);
        clock();
    }
    std::uint16_t word = 0;
    // The first pulse after the address already yields bit 15; there is no filler bit to skip.
    for (int b = 15; b >= 0; --b) {
        clock();
        if (c.read32(0, 0x50) & DO)
            word |= 1u << b;
    }
    // Dropping chip select ends the access, so that the next read begins with a new start bit.
    c.write32(0, 0x50, 0);
    return word;
}

// Takes a controller out of reset mode. The interrupt enables go in first, so that a cause raised
// as soon as it operates is already enabled.
void operate(Card& c, int ch, std::uint8_t ier)
{
    c.write8(1, reg(c, ch, 4), ier);
    c.write8(1, reg(c, ch, 0), 0x00);
}

} // namespace

TEST(PciCard, Kind0SerialThroughEepromEngine)
{
    Options o = fitted(4096, {0});
    o.serial = 12345;
    Card c(o);
    EXPECT_EQ(c.bridge_kind(), 0);
    std::uint32_t serial = 0;
    // The lowest byte comes first: 12345 is 0x3039, so 0x80 gives 0x39 and 0x81 gives 0x30. A read
    // that ended in -1 would set high bits and fail the comparison.
    for (int i = 0; i < 4; ++i)
        serial |= std::uint32_t(read_eeprom0(c, 0x80 + i, 100000)) << (8 * i);
    EXPECT_EQ(serial, 12345u);
    // The engine shows busy for the configured number of polls after each start.
    auto log = c.log();
    EXPECT_EQ(log[0], (Access{0, 0x24, 32, true, 0x38000u}));
    EXPECT_EQ(log[1], (Access{0, 0x24, 32, true, 0x1038000u}));
    // Each of the four bytes costs two writes, three busy polls and the poll that finds the data,
    // 24 accesses in all.
    EXPECT_EQ(log.size(), 4u * (2 + 3 + 1));
}

TEST(PciCard, Kind0EepromThatNeverFinishes)
{
    Options o = fitted(4096, {0});
    o.eeprom_never_ready = true;
    Card c(o);
    EXPECT_EQ(read_eeprom0(c, 0x80, 1000), -1);
}

TEST(PciCard, Kind1SerialThroughThreeWireEeprom)
{
    Options o = fitted(128, {0});
    o.serial = 0x00ABCDEF;
    Card c(o);
    EXPECT_EQ(c.bridge_kind(), 1);
    EXPECT_EQ(read_eeprom1(c, 0x44), 0xCDEF);
    EXPECT_EQ(read_eeprom1(c, 0x45), 0x00AB);
}

TEST(PciCard, IdentificationBytesAndProbe)
{
    Options o = fitted(4096, {0, 2});
    o.id_bytes = {0x55, 0xAA, 0x02, 0x11};
    Card c(o);
    EXPECT_EQ(c.read8(1, 0), 0x55);
    EXPECT_EQ(c.read8(1, 4), 0xAA);
    EXPECT_EQ(c.read8(1, 8), 0x02);
    EXPECT_EQ(c.read8(1, 16), 0x11);
    std::uint8_t expect[4] = {0x87, 0x00, 0x87, 0x00};
    // Only a fitted place gives back what was written to register 31; an empty one reads 0.
    for (int ch = 0; ch < 4; ++ch) {
        c.write8(1, reg(c, ch, 31), 0x87);
        EXPECT_EQ(c.read8(1, reg(c, ch, 31)), expect[ch]) << ch;
    }
}

TEST(PciCard, ReceivedFramesInRegisters)
{
    // A raw_dlc of -1 leaves the frame's own length in register 16. With 12 the register shows
    // 0x0C, yet only 8 data bytes follow. A standard identifier is left-aligned over two
    // registers: 0x123 gives 0x24 and 0x60.
    struct Case {
        canbus::Frame f;
        int raw_dlc;
        std::vector<std::uint8_t> regs; // registers 16 on
    } cases[] = {
        {{0x123, false, false, 3, {1, 2, 3}}, -1, {0x03, 0x24, 0x60, 1, 2, 3}},
        {{0x7FF, false, true, 0, {}}, 4, {0x44, 0xFF, 0xE0}},
        {{0x1ABCDEF0, true, false, 2, {9, 8}}, -1, {0x82, 0xD5, 0xE6, 0xF7, 0x80, 9, 8}},
        {{0x001, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, 12, {0x0C, 0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    // Both bridge kinds must show the same register contents; only the spacing that reg() works
    // out differs.
    for (int k = 0; k < 2; ++k) {
        Card c(fitted(k ? 128 : 4096, {1}));
        operate(c, 1, 0x8F);
        for (const auto& t : cases) {
            c.inject_frame(1, t.f, t.raw_dlc);
            EXPECT_EQ(c.read8(1, reg(c, 1, 3)) & 0x01, 0x01);
            for (std::size_t i = 0; i < t.regs.size(); ++i)
                EXPECT_EQ(c.read8(1, reg(c, 1, 16 + int(i))), t.regs[i]) << "kind " << k << " reg " << 16 + i;
            // Releases the frame just checked; otherwise the next case would still find it at
            // register 16.
            c.write8(1, reg(c, 1, 1), 0x0C);
            EXPECT_EQ(c.fifo_frames(1), 0u);
        }
    }
}

TEST(PciCard, FifoOverflowSetsOverrunAndReceiveStaysWhileFramesWait)
{
    Card c(fitted(4096, {0}));
    operate(c, 0, 0x8F);
    canbus::Frame f{0x10, false, false, 8, {}}; // 11 bytes in the FIFO
    // Five frames take 55 bytes; the sixth would need 66 and is lost.
    for (int i = 0; i < 6; ++i)
        c.inject_frame(0, f);
    EXPECT_EQ(c.fifo_frames(0), 5u);
    // Reading this register changes it, so both causes are checked in one read.
    EXPECT_EQ(c.read8(1, reg(c, 0, 3)), 0x09); // receive and data overrun
    EXPECT_EQ(c.read8(1, reg(c, 0, 3)), 0x01); // overrun cleared by the read
    EXPECT_EQ(c.read8(1, reg(c, 0, 2)) & 0x02, 0x02); // overrun status until CDO
    c.write8(1, reg(c, 0, 1), 0x0C);
    EXPECT_EQ(c.read8(1, reg(c, 0, 2)) & 0x02, 0);
    EXPECT_EQ(c.fifo_frames(0), 4u);
}

TEST(PciCard, TransmitModes)
{
    Options o = fitted(4096, {0, 1, 2});
    o.controllers[1].tx = pcicard::TxMode::held;
    o.controllers[2].tx = pcicard::TxMode::never;
    Card c(o);
    for (int ch = 0; ch < 3; ++ch) {
        operate(c, ch, 0x8F);
        c.write8(1, reg(c, ch, 16), 0x82); // extended, 2 bytes
        // The 29 identifier bits are left-aligned over four registers: 0x12345678 becomes 0x91,
        // 0xA2, 0xB3, 0xC0.
        c.write8(1, reg(c, ch, 17), 0x12345678 >> 21);
        c.write8(1, reg(c, ch, 18), (0x12345678 >> 13) & 0xFF);
        c.write8(1, reg(c, ch, 19), (0x12345678 >> 5) & 0xFF);
        c.write8(1, reg(c, ch, 20), (0x12345678 << 3) & 0xFF);
        c.write8(1, reg(c, ch, 21), 0xAA);
        c.write8(1, reg(c, ch, 22), 0xBB);
        // The request comes last, once the whole frame is in the buffer.
        c.write8(1, reg(c, ch, 1), 0x01);
    }
    EXPECT_EQ(c.read8(1, reg(c, 0, 2)) & 0x0C, 0x0C);
    EXPECT_EQ(c.read8(1, reg(c, 0, 3)), 0x02);
    EXPECT_EQ(c.read8(1, reg(c, 1, 2)) & 0x0C, 0x00);
    c.complete_transmission(1);
    // Has no effect on a controller in mode never: its status stays 0x00 below.
    c.complete_transmission(2);
    EXPECT_EQ(c.read8(1, reg(c, 1, 2)) & 0x0C, 0x0C);
    EXPECT_EQ(c.read8(1, reg(c, 2, 2)) & 0x0C, 0x00);
    auto sent = c.sent();
    // Controller 2's frame is counted too, so the record does not depend on completion.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].second, (canbus::Frame{0x12345678, true, false, 2, {0xAA, 0xBB}}));
}

TEST(PciCard, TheSentRecordKeepsTheLastFrames)
{
    Options o = fitted(4096, {0});
    o.sent_kept = 2;
    Card c(o);
    operate(c, 0, 0x8F);
    // n is also the data byte, which shows below that frame 1 was dropped and the rest are kept
    // oldest first.
    for (std::uint8_t n = 1; n <= 3; ++n) {
        c.write8(1, reg(c, 0, 16), 0x01); // standard, 1 byte
        c.write8(1, reg(c, 0, 17), 0x20);
        c.write8(1, reg(c, 0, 18), 0x00);
        c.write8(1, reg(c, 0, 19), n);
        c.write8(1, reg(c, 0, 1), 0x01);
    }
    const auto sent = c.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].second.data[0], 2);
    EXPECT_EQ(sent[1].second.data[0], 3);
}

TEST(PciCard, ResetModeOptions)
{
    Options o = fitted(128, {0, 1, 2});
    o.controllers[1].refuse_reset = true;
    o.controllers[2].stuck_in_reset = true;
    Card c(o);
    // Bit 0 expected after writing 1 and then 0: place 0 follows both writes, place 1 never enters
    // reset and place 2 never leaves it.
    std::uint8_t after_set[3] = {1, 0, 1}, after_clear[3] = {0, 0, 1};
    for (int ch = 0; ch < 3; ++ch) {
        c.write8(1, reg(c, ch, 0), 0x01);
        EXPECT_EQ(c.read8(1, reg(c, ch, 0)) & 1, after_set[ch]) << ch;
        c.write8(1, reg(c, ch, 0), 0x00);
        EXPECT_EQ(c.read8(1, reg(c, ch, 0)) & 1, after_clear[ch]) << ch;
    }
}

TEST(PciCard, InterruptLineFollowsBridgeEnableAndPendingCauses)
{
    struct Case {
        std::uint32_t bar0, off, enable, disable, ack;
    } cases[] = {{4096, 0x00, 0x00020002, 0x00000002, 0x00020002}, {128, 0x4C, 0x41, 0x00, 0x441}};
    for (const auto& t : cases) {
        Card c(fitted(t.bar0, {3}));
        int calls = 0;
        c.set_line_listener([&] { ++calls; });
        operate(c, 3, 0x8F);
        // The cause arises while the bridge is still disabled, so it has to be kept until the
        // enable raises the line.
        c.inject_bus_error(3, 0x11, 5, 7);
        EXPECT_FALSE(c.line());
        c.write32(0, t.off, t.enable);
        EXPECT_TRUE(c.line());
        c.write32(0, t.off, t.disable);
        EXPECT_FALSE(c.line());
        // This write does not remove the controller's cause, so the line rises again; it falls
        // only after the controller's registers are read.
        c.write32(0, t.off, t.ack);
        EXPECT_TRUE(c.line());
        EXPECT_EQ(c.read8(1, reg(c, 3, 3)), 0x80);
        EXPECT_EQ(c.read8(1, reg(c, 3, 12)), 0x11);
        EXPECT_EQ(c.read8(1, reg(c, 3, 14)), 5);
        EXPECT_EQ(c.read8(1, reg(c, 3, 15)), 7);
        EXPECT_FALSE(c.line());
        c.inject_error_warning(3, 0xC0);
        EXPECT_TRUE(c.line());
        EXPECT_EQ(c.read8(1, reg(c, 3, 2)) & 0xC0, 0xC0);
        // The checks above see five level changes (up, down, up, down, up), so the listener must
        // also be called at other moments.
        EXPECT_GT(calls, 5);
    }
}

// At 1 Mbit/s a microsecond is one bit: 47 for an empty standard frame, 64 more for 8 data bytes
// and 20 more for an extended identifier. At 250 kbit/s each bit takes 4, so 47 becomes 188.
TEST(PciCard, WireTimeFollowsTheBitRateAndTheFrame)
{
    struct Case {
        std::uint8_t btr0, btr1;
        canbus::Frame frame;
        long us;
    } cases[] = {
        {0x00, 0x14, {0x10, false, false, 0, {}}, 47}, // 1 Mbit/s, the shortest frame
        {0x00, 0x14, {0x10, false, false, 8, {}}, 111},
        {0x00, 0x14, {0x10, true, false, 8, {}}, 131}, // extended identifier
        {0x00, 0x14, {0x10, true, true, 8, {}}, 67}, // a remote frame carries no data
        {0x00, 0x14, {0x10, false, false, 15, {}}, 111}, // at most 8 data bytes
        {0x01, 0x1C, {0x10, false, false, 0, {}}, 188}, // 250 kbit/s
        {0x00, 0x00, {0x10, false, false, 0, {}}, 47}, // never faster than 1 Mbit/s
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.us);
        EXPECT_EQ(pcicard::wire_time(k.btr0, k.btr1, k.frame), std::chrono::microseconds(k.us));
    }
}
