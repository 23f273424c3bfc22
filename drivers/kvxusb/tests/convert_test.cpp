// The controller setting of the older interface: the timing the search
// picks and the filter bytes, for the bit rates the system uses.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include "kvxusb.h"
}

namespace {

// The two bit timing registers travel in payload[10] and payload[11]; the last five of the 18
// payload bytes stay zero from m{}.
KVX_MSG init_record(unsigned char btr0, unsigned char btr1)
{
    KVX_MSG m{};
    m.type = KVX_REQ_CAN_INIT;
    m.length = 18;
    const unsigned char p[13] = {2, 0, 0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, btr0, btr1, 0};
    std::memcpy(m.payload, p, sizeof p);
    return m;
}

struct Timing {
    unsigned char btr0, btr1;
    int exponent, prescaler, propagation, phase1, phase2;
};

TEST(ConvertInit, TimingOfTheCommonRates)
{
    // Each row keeps the bit length of its input. 0x31/0x1C means divider 50 and 1 + 13 + 2 = 16
    // quanta, 800 clocks a bit; the expected result has divider 2^2 * 10 = 40 and 1 + 8 + 8 + 3 =
    // 20 quanta, again 800.
    const Timing cases[] = {
        {0x00, 0x1C, 0, 1, 5, 8, 2}, // 500 kbit/s, 87 %
        {0x03, 0x1C, 0, 4, 5, 8, 2}, // 125 kbit/s
        {0x00, 0x14, 0, 1, 1, 4, 2}, // 1 Mbit/s, 75 %
        {0x31, 0x1C, 2, 10, 8, 8, 3}, // 10 kbit/s
    };
    for (const auto &c : cases) {
        KVX_MSG m = init_record(c.btr0, c.btr1);
        ASSERT_EQ(UsbConvertInit(&m), 0) << std::hex << int(c.btr0) << " " << int(c.btr1);
        EXPECT_EQ(m.payload[0], 4);
        EXPECT_EQ(m.length, 18);
        EXPECT_EQ(m.payload[5], c.exponent);
        EXPECT_EQ((m.payload[1] & 0x0F) + 1, c.prescaler);
        EXPECT_EQ((m.payload[1] >> 5) + 1, c.propagation);
        EXPECT_EQ((m.payload[2] & 7) + 1, c.phase1);
        EXPECT_EQ(((m.payload[2] >> 3) & 7) + 1, c.phase2);
        EXPECT_EQ(m.payload[3], 0x4C);
        EXPECT_EQ(m.payload[4], 0x00);
    }
    KVX_MSG m = init_record(0x00, 0x1C);
    UsbConvertInit(&m);
    // 0x80 is propagation 5, stored as 4 in the top three bits, with prescaler 1 stored as 0 in
    // the low four.
    EXPECT_EQ(m.payload[1], 0x80);
    EXPECT_EQ(m.payload[2], 0x0F);
    m = init_record(0x03, 0x1C);
    UsbConvertInit(&m);
    EXPECT_EQ(m.payload[1], 0x83);
    EXPECT_EQ(m.payload[2], 0x0F);
}

TEST(ConvertInit, FilterBytesAndSamplingBits)
{
    // Bit 7 of btr1 comes back as bit 4 of payload[1], and the top two bits of btr0 as the top two
    // of payload[2].
    KVX_MSG m = init_record(0xC0, 0x9C); // jump width bits and triple sampling
    ASSERT_EQ(UsbConvertInit(&m), 0);
    const unsigned char filter[12] = {0xAA, 0x02, 0x55, 0x55, 0x55, 0x55, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(m.payload + 6, filter, sizeof filter));
    EXPECT_EQ(m.payload[1] & 0x10, 0x10);
    EXPECT_EQ(m.payload[2] & 0xC0, 0xC0);
}

TEST(ConvertInit, OtherControllerTypeLeftAlone)
{
    KVX_MSG m = init_record(0x00, 0x1C);
    m.payload[0] = 1;
    KVX_MSG before = m;
    // Leaving a record as it is counts as success, so a result of 0 does not tell whether the
    // record was converted.
    EXPECT_EQ(UsbConvertInit(&m), 0);
    EXPECT_EQ(0, std::memcmp(&m, &before, sizeof m));
}

TEST(ConvertInit, NoTimingFitsFails)
{
    KVX_MSG m = init_record(0x00, 0x00); // 2.67 Mbit/s: above any rate of the older controller
    EXPECT_LT(UsbConvertInit(&m), 0);
}

} // namespace
