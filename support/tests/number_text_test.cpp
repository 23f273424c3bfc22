// The one reader of typed and filed numbers: what it takes, what it refuses and why.
#include <gtest/gtest.h>

#include <cmath>

#include "support/NumberText.h"

namespace {

using support::NumberFault;
using support::NumberLimits;

TEST(NumberText, TheWholeTextIsOneFiniteNumberInsideItsField)
{
    const NumberLimits drag{3.5, 10.0, false};
    // The rows below expect the combined limits to run from 2016 to 65535 and to keep the demand
    // for a whole number.
    const NumberLimits year = support::Within({2016, 65535, true}, support::WordLimits(16, false));
    // The largest double has 309 digits, so 320 nines pass the shape check and overflow in the
    // conversion. The string must outlive the table, which holds its c_str().
    const std::string huge(320, '9'); // beyond the largest double
    struct Case {
        const char* text;
        NumberLimits limits;
        NumberFault fault;
        double value;
    };
    // "1e999" is expected as kNotANumber and not as kNotFinite, because the letter is refused
    // before any conversion takes place.
    const Case cases[] = {
        {"8", drag, NumberFault::kNone, 8},
        {"  4.25\t", drag, NumberFault::kNone, 4.25},
        {"+5", drag, NumberFault::kNone, 5},
        {"", drag, NumberFault::kEmpty, 0},
        {"   ", drag, NumberFault::kEmpty, 0},
        {"nan", drag, NumberFault::kNotANumber, 0},
        {"NaN", drag, NumberFault::kNotANumber, 0},
        {"inf", drag, NumberFault::kNotANumber, 0},
        {"-infinity", drag, NumberFault::kNotANumber, 0},
        {"1e999", drag, NumberFault::kNotANumber, 0},
        {"1e3", drag, NumberFault::kNotANumber, 0},
        {".5e1", drag, NumberFault::kNotANumber, 0},
        {"4abc", drag, NumberFault::kNotANumber, 0},
        {"1-2", drag, NumberFault::kNotANumber, 0},
        {"1.2.3", drag, NumberFault::kNotANumber, 0},
        {"0x5", drag, NumberFault::kNotANumber, 0},
        {"--5", drag, NumberFault::kNotANumber, 0},
        {"-", drag, NumberFault::kNotANumber, 0},
        {".", drag, NumberFault::kNotANumber, 0},
        {"3.4", drag, NumberFault::kBelow, 3.4},
        {"10.01", drag, NumberFault::kAbove, 10.01},
        {"2016", year, NumberFault::kNone, 2016},
        {"65535", year, NumberFault::kNone, 65535},
        {"70000", year, NumberFault::kAbove, 70000},
        {"65536", year, NumberFault::kAbove, 65536},
        {"2015", year, NumberFault::kBelow, 2015},
        {"2016.5", year, NumberFault::kNotWhole, 2016.5},
        {"2016.", year, NumberFault::kNotWhole, 2016},
        {huge.c_str(), drag, NumberFault::kNotFinite, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto read = support::ReadNumber(std::string_view(c.text), c.limits);
        EXPECT_EQ(read.fault, c.fault);
        // The values of the other faults are not compared, so the last column of the kNotWhole
        // rows is not checked. Exact equality works here because the literal and the text round to
        // the same double.
        if (c.fault == NumberFault::kNone || c.fault == NumberFault::kBelow || c.fault == NumberFault::kAbove) {
            EXPECT_EQ(read.value, c.value);
        }
        // Every row is plain ASCII, so copying char by char gives the same text in wide form, and
        // both overloads must report the same fault.
        const std::wstring wide(c.text, c.text + std::char_traits<char>::length(c.text));
        EXPECT_EQ(support::ReadNumber(std::wstring_view(wide), c.limits).fault, c.fault);
    }
    // A character beyond ASCII is no digit, whatever it narrows to.
    EXPECT_EQ(support::ReadNumber(std::wstring_view(L"\u0667"), drag).fault, NumberFault::kNotANumber);
}

TEST(NumberText, WordsAndTheirTexts)
{
    EXPECT_EQ(support::WordLimits(16, false).max, 65535);
    EXPECT_EQ(support::WordLimits(16, true).min, -32768);
    // 2^32 - 1 is exact in a double, whose whole numbers are exact up to 2^53.
    EXPECT_EQ(support::WordLimits(32, false).max, 4294967295.0);
    EXPECT_EQ(support::NumberText(std::nan("")), "nan");
    EXPECT_EQ(support::NumberText(-INFINITY), "-inf");
    EXPECT_EQ(support::NumberText(3.5), "3.5");
    EXPECT_EQ(support::NumberText(70000), "70000");
    EXPECT_EQ(support::NumberText(100000), "100000");
    // This value and the next lie one past the unsigned and the signed 32-bit range, so a detour
    // through a 32-bit integer would show.
    EXPECT_EQ(support::NumberText(4294967296.0), "4294967296");
    EXPECT_EQ(support::NumberText(-2147483649.0), "-2147483649");
    // "0.001" and "1e-03" are equally long, and to_chars prefers the fixed form on a tie.
    EXPECT_EQ(support::NumberText(0.001), "0.001");
}

} // namespace
