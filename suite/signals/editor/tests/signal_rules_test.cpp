// The editor's rules without a window: texts of type and source format,
// the length rule, default names, the free multiplexer value, the
// identifier check, computed limits, the range check and number texts.
#include <gtest/gtest.h>

#include <cmath>

#include "suite/signals/editor/SignalRules.h"

using namespace signaleditor;
using tarnix::signals::Message;

// Checks both directions of each mapping and their fallbacks: an unknown type or type text ends as
// Boolean, an unknown format or format text as Unsigned. Neither direction reports an error, so a
// misspelt text silently becomes the fallback.
TEST(SignalRules, TypeAndFormatTexts)
{
    EXPECT_EQ(destTypeText(Signal::TYPE_UINT), "Unsigned Integer");
    EXPECT_EQ(destTypeText(Signal::TYPE_INT), "Integer");
    EXPECT_EQ(destTypeText(Signal::TYPE_DOUBLE), "Double");
    EXPECT_EQ(destTypeText(Signal::TYPE_BOOL), "Boolean");
    EXPECT_EQ(destTypeText(static_cast<Signal::Type>(7)), "Boolean");
    EXPECT_EQ(destTypeFromText("Unsigned Integer"), Signal::TYPE_UINT);
    EXPECT_EQ(destTypeFromText("Integer"), Signal::TYPE_INT);
    EXPECT_EQ(destTypeFromText("Double"), Signal::TYPE_DOUBLE);
    // Matching is case-sensitive, so the lower-case text falls through to Boolean instead of
    // giving TYPE_INT.
    EXPECT_EQ(destTypeFromText("integer"), Signal::TYPE_BOOL);
    EXPECT_EQ(destTypeFromText(""), Signal::TYPE_BOOL);

    const char* const texts[] = {"Unsigned", "Sign and Magnitude", "Ones' complement", "Two's complement",
                                 "Floating point (IEEE 754)"};
    // The array index doubles as the enum value, so the texts must stay in the order of the format
    // values 0 to 4.
    for (int v = 0; v <= 4; ++v) {
        EXPECT_EQ(sourceFormatText(static_cast<Signal::SourceFormat>(v)), texts[v]);
        EXPECT_EQ(sourceFormatFromText(texts[v]), v);
    }
    EXPECT_EQ(sourceFormatText(static_cast<Signal::SourceFormat>(9)), "Unsigned");
    EXPECT_EQ(sourceFormatFromText("unsigned"), Signal::FORMAT_UNSIGNED);
    EXPECT_EQ(sourceFormatFromText("two's complement"), Signal::FORMAT_UNSIGNED);
}

// The limit is the number of bits from the start bit to the top of byte 1, capped at 32: byte 2,
// bit 5 gives 2 * 8 - 5 = 11, while byte 5, bit 7 would give 33 and is cut to 32.
TEST(SignalRules, LengthRule)
{
    EXPECT_EQ(maxLength(1, 3), 5);
    EXPECT_EQ(maxLength(1, 0), 8);
    EXPECT_EQ(maxLength(2, 5), 11);
    EXPECT_EQ(maxLength(2, 3), 13);
    EXPECT_EQ(maxLength(4, 0), 32);
    for (int byte = 5; byte <= 8; ++byte)
        EXPECT_EQ(maxLength(byte, 7), 32);
}

TEST(SignalRules, DefaultNames)
{
    EXPECT_EQ(numberedName("Device ", 3), "Device 3");
    EXPECT_EQ(copyName("Engine", 4), "Engine_4");
    // The sibling check appends "_2" while the candidate is taken.
    const std::vector<wxString> taken = {"Muxer 2", "Muxer 2_2"};
    // An empty result means the name is free; any other result is the next candidate to try.
    auto check = [&](const wxString& name) {
        return std::find(taken.begin(), taken.end(), name) != taken.end() ? name + "_2" : wxString();
    };
    // Two rounds are needed: "Muxer 2" is taken, so is the proposed "Muxer 2_2", and only "Muxer
    // 2_2_2" comes back empty. Checking a proposal just once would return a duplicate.
    EXPECT_EQ(uniqueName("Muxer 2", check), "Muxer 2_2_2");
    EXPECT_EQ(uniqueName("Muxer 3", check), "Muxer 3");
}

TEST(SignalRules, FreeMultiplexerValue)
{
    // The expected value is the lowest one no list uses, and it is written even when it does not
    // fit: with 0 and 1 taken on a 1-bit multiplexer the result is 2 and the call returns false.
    struct Row {
        std::vector<unsigned> values;
        unsigned muxLength;
        uint64_t expected;
        bool usable;
    };
    const Row rows[] = {
        {{}, 8, 0, true},
        {{0, 1, 3}, 8, 2, true},
        {{1, 0}, 8, 2, true}, // every scan restarts at the first list
        {{0}, 1, 1, true},
        {{0, 1}, 1, 2, false},
        {{5, 9}, 4, 0, true},
        {{0xFFFFFFFFu, 0}, 32, 1, true},
        {{0, 1, 2, 3}, 40, 4, true}, // a stored length above 32 counts as 32
    };
    for (const Row& r : rows) {
        auto message = Message::CreateMuxed("M", 1, 8, 0, 1, static_cast<uint8_t>(r.muxLength));
        for (unsigned v : r.values)
            message->newList("L", v, 0, false);
        // Starts at a number no row expects, so a call that leaves the output untouched is
        // noticed.
        uint64_t value = 99;
        EXPECT_EQ(freeMuxValue(*message, &value), r.usable);
        EXPECT_EQ(value, r.expected);
    }
    // The limit is the first value that no longer fits, which for 32 bits needs a 64-bit type.
    EXPECT_EQ(muxValueLimit(32), uint64_t{1} << 32);
    EXPECT_EQ(muxValueLimit(8), 256u);
}

// parseIdentifier wants the whole text to be hexadecimal and at most 1FFFFFFE, so even 1FFFFFFF,
// which fits 29 bits, is refused. parseHex is lenient: it skips leading blanks, stops at the first
// character that is not a hex digit and gives 0 when there is none.
TEST(SignalRules, IdentifierCheck)
{
    unsigned long v = 0;
    EXPECT_TRUE(parseIdentifier("1FFFFFFE", &v));
    EXPECT_EQ(v, 0x1FFFFFFEul);
    EXPECT_TRUE(parseIdentifier("7ff", &v));
    EXPECT_EQ(v, 0x7FFul);
    for (const char* bad : {"1FFFFFFF", "", "12G4", "12G", "FFFFFFFF"})
        EXPECT_FALSE(parseIdentifier(bad, &v)) << bad;
    EXPECT_EQ(parseHex("0x1A"), 0x1Au);
    EXPECT_EQ(parseHex("  ff zz"), 0xFFu);
    EXPECT_EQ(parseHex("zz"), 0u);
    EXPECT_EQ(hexText(10), "0000000A");
}

// Each limit is the raw limit * factor / divisor + offset. For 8 signed bits with factor 0.5 and
// offset 10 that is -128 * 0.5 + 10 = -54 and 127 * 0.5 + 10 = 73.5. Only TYPE_INT takes a signed
// raw range; TYPE_DOUBLE counts from 0 like the unsigned type.
TEST(SignalRules, ComputedLimits)
{
    struct Row {
        unsigned length;
        Signal::Type type;
        double factor, divisor, offset, min, max;
    };
    const Row rows[] = {
        {8, Signal::TYPE_UINT, 1, 1, 0, 0, 255},
        {8, Signal::TYPE_INT, 1, 1, 0, -128, 127},
        {8, Signal::TYPE_INT, 0.5, 1, 10, -54, 73.5},
        {1, Signal::TYPE_INT, 1, 1, 0, -1, 0},
        {1, Signal::TYPE_BOOL, 1, 1, 0, 0, 1},
        {32, Signal::TYPE_INT, 1, 1, 0, -2147483648.0, 2147483647.0},
        {32, Signal::TYPE_UINT, 1, 1, 0, 0, 4294967295.0},
        {8, Signal::TYPE_UINT, 1, 1, 10, 10, 265},
        {31, Signal::TYPE_DOUBLE, 1, 2, 0, 0, 2147483647.0 / 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.length << " bits, type " << r.type);
        const Limits l = computedLimits(r.length, r.type, r.factor, r.divisor, r.offset);
        EXPECT_DOUBLE_EQ(l.min, r.min);
        EXPECT_DOUBLE_EQ(l.max, r.max);
    }
}

// The given maximum is scaled back to a raw value and compared with the largest one the length
// holds, 2^8 - 1 = 255 for 8 bits. A value equal to that limit passes.
TEST(SignalRules, RangeCheck)
{
    // 300 against the 255 that 8 bits hold.
    RangeCheck c = checkRange(300, 0, 1, 1, 8);
    EXPECT_TRUE(c.fails);
    EXPECT_EQ(c.rangeMaximum, 255u);
    EXPECT_EQ(rangeWarning(c), "Invalid signal range: \nrange maximum:\t255\ngiven maximum:\t300\n\n");
    EXPECT_FALSE(checkRange(255, 0, 1, 1, 8).fails);
    // 32 bits: the full unsigned range, shown as such (not -1).
    c = checkRange(5e9, 0, 1, 1, 32);
    EXPECT_TRUE(c.fails);
    EXPECT_EQ(c.rangeMaximum, 4294967295u);
    EXPECT_NE(rangeWarning(c).Find("4294967295"), wxNOT_FOUND);
    EXPECT_FALSE(checkRange(4294967295.0, 0, 1, 1, 32).fails);
    // Scaled: (max − offset) · divider / multiplier.
    EXPECT_FALSE(checkRange(73.5, 10, 1, 0.5, 8).fails);
    // A maximum that is not a number passes the check instead of raising a warning.
    EXPECT_FALSE(checkRange(std::nan(""), 0, 1, 1, 8).fails);
    // A maximum computed for the width passes, whatever the rounding of the scaling.
    for (double factor : {1e-07, 0.1, 0.3, 1.7, 3.0})
        for (double offset : {0.0, 0.1 + 0.2, -7.7})
            for (unsigned length : {1u, 8u, 13u, 32u}) {
                const Limits l = computedLimits(length, Signal::TYPE_UINT, factor, 1, offset);
                // The argument order differs between the two calls: computedLimits takes factor,
                // divisor, offset, but checkRange takes offset, divisor, factor. All are doubles,
                // so a swap would compile unnoticed.
                EXPECT_FALSE(checkRange(l.max, offset, 1, factor, length).fails) << factor << " " << offset;
            }
    // Bounds the rounding allowance from above: an excess of 0.01 on 8 bits must still fail.
    EXPECT_TRUE(checkRange(255.01, 0, 1, 1, 8).fails);
}

TEST(SignalRules, NumberTextsReadBackToTheirValue)
{
    // The star takes the number of decimals as an argument, so numberText can choose how many a
    // value needs.
    const wxString fixed = "%.*f", scientific = "%.*e";
    EXPECT_EQ(numberText(fixed, 1), "1");
    EXPECT_EQ(numberText(fixed, 0.25), "0.25");
    EXPECT_EQ(numberText(fixed, 1000), "1000");
    EXPECT_EQ(numberText(fixed, 2.5), "2.5");
    // The scientific form keeps two decimals here, while the fixed form drops trailing zeros.
    EXPECT_EQ(numberText(scientific, 0.25), "2.50e-01");
    // 0.1 + 0.2 is the demanding one: it needs 17 significant digits to differ from 0.3 when read
    // back.
    const double values[] = {1e-07, 1.5e-07, 255, 127, 1234.5, -54, 73.5, 4294967295.0, 0.1 + 0.2, 1e20, -2147483648.0};
    for (const wxString& format : {fixed, scientific})
        for (double v : values) {
            const wxString text = numberText(format, v);
            double back = 0;
            ASSERT_TRUE(parseDouble(text, &back)) << text;
            // Compared exactly, without tolerance, since a text that loses the last bit would
            // change a value merely by showing and rereading it.
            EXPECT_EQ(back, v) << format << " " << text;
        }
    double v = 0;
    // The whole text must be a number in the range of a double: trailing characters fail, and so
    // does 1e999, which overflows.
    EXPECT_FALSE(parseDouble("", &v));
    EXPECT_FALSE(parseDouble("abc", &v));
    EXPECT_FALSE(parseDouble("2.5x", &v));
    EXPECT_FALSE(parseDouble("1e999", &v));
}
