// The trace player's conversions between seconds, durations, typed texts and
// the project's ISO form.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "suite/trace/TimeText.h"

using namespace traceplayer;
namespace pt = boost::posix_time;

namespace {
// One hour before midnight on the last day of a month, so an offset of two hours already lands on
// 2024-02-01 and a day change shows in the results.
const ptime kBegin = pt::time_from_string("2024-01-31 23:00:00.000000");
ptime at(const char* text) { return pt::time_from_string(text); }
} // namespace

TEST(TimeText, SecondsAndDurations)
{
    EXPECT_EQ(doubleToTimeDuration(12.5), pt::seconds(12) + pt::microseconds(500000));
    EXPECT_EQ(doubleToTimeDuration(0.000001), pt::microseconds(1));
    // Digits below a microsecond are cut off, not rounded: 3.9999999 stays at 3.999999 and does
    // not become 4 seconds.
    EXPECT_EQ(doubleToTimeDuration(3.9999999), pt::seconds(3) + pt::microseconds(999999));
    // The sign covers both the whole seconds and the fraction, so -1.25 is 1.25 seconds backwards,
    // not -1 plus 0.25.
    EXPECT_EQ(doubleToTimeDuration(-1.25), -(pt::seconds(1) + pt::microseconds(250000)));
    // A hostile value saturates instead of overflowing the count.
    EXPECT_EQ(doubleToTimeDuration(1e300), pt::seconds(INT32_MAX));
    // NaN has no place on the time line and becomes a zero duration.
    EXPECT_EQ(doubleToTimeDuration(std::nan("")), pt::seconds(0));

    EXPECT_DOUBLE_EQ(timeDurationToDouble(pt::seconds(12) + pt::microseconds(500000)), 12.5);
    // Hours beyond a day count in full: 25 * 3600 = 90000 seconds, and the single microsecond must
    // survive next to them.
    EXPECT_DOUBLE_EQ(timeDurationToDouble(pt::hours(25) + pt::microseconds(1)), 90000.000001);
    // A special value has no length to convert, so the result is 0.0.
    EXPECT_DOUBLE_EQ(timeDurationToDouble(pt::time_duration(pt::not_a_date_time)), 0.0);
}

TEST(TimeText, LeadingNumbers)
{
    struct Row {
        const char* text;
        std::optional<double> value;
    };
    // The number must come first: leading spaces and a sign are accepted and a trailing unit is
    // ignored, while "s12" gives no value at all. An empty optional keeps a failed parse apart
    // from a typed zero.
    const Row rows[] = {
        {"12.5", 12.5}, {"12.5s", 12.5},       {"  7", 7.0},       {"+3", 3.0},           {"-2.5", -2.5},
        {"1e2", 100.0}, {"abc", std::nullopt}, {"", std::nullopt}, {"s12", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(stringToDouble(r.text), r.value);
    }
}

TEST(TimeText, Clamp)
{
    const ptime lo = at("2024-01-01 10:00:00"), hi = at("2024-01-01 11:00:00");
    EXPECT_EQ(clampTime(at("2024-01-01 09:00:00"), lo, hi), lo);
    EXPECT_EQ(clampTime(at("2024-01-01 12:00:00"), lo, hi), hi);
    EXPECT_EQ(clampTime(at("2024-01-01 10:30:00"), lo, hi), at("2024-01-01 10:30:00"));
    // Bounds the wrong way round give the upper one.
    EXPECT_EQ(clampTime(at("2024-01-01 09:00:00"), hi, lo), lo);
}

TEST(TimeText, TextsInBothFormats)
{
    // A time of day is printed without its date and does not depend on the begin; 13:05 lies
    // before kBegin here.
    EXPECT_EQ(*ptimeToString(at("2024-01-31 13:05:09.000250"), FORMAT_DATE_TIME, kBegin), "13:05:09.000250");
    EXPECT_EQ(*ptimeToString(kBegin + pt::seconds(12) + pt::millisec(500), FORMAT_DURATION, kBegin), "12.500000");
    // 2 and -1 lie just outside the two known formats on either side; both give an empty optional.
    EXPECT_FALSE(ptimeToString(kBegin, 2, kBegin));
    EXPECT_FALSE(ptimeToString(kBegin, -1, kBegin));

    // Hours do not wrap at midnight: 26 hours print as 26, not as 02 of the next day.
    EXPECT_EQ(*durationToString(pt::hours(26) + pt::minutes(3) + pt::microseconds(7), FORMAT_DATE_TIME),
              "26:03:00.000007");
    EXPECT_EQ(*durationToString(pt::seconds(90), FORMAT_DURATION), "90.000000");
    EXPECT_FALSE(durationToString(pt::seconds(1), 7));
}

TEST(TimeText, TypedTimes)
{
    struct Row {
        const char* text;
        int format;
        // A null pointer here means that the text must be refused with not_a_date_time.
        const char* expected;
    };
    // In format 0 the typed hours are added to midnight of the begin's day, so 25:00:00 becomes
    // 01:00 on February 1. In format 1 the count starts at 23:00, so 7200 seconds reach that same
    // time. Negative input is refused in both formats.
    const Row rows[] = {
        // Format 0: a time of day on the first record's day.
        {"12:30", FORMAT_DATE_TIME, "2024-01-31 12:30:00"},
        {"12:30:15.5", FORMAT_DATE_TIME, "2024-01-31 12:30:15.500000"},
        {"12:30:15.1234567", FORMAT_DATE_TIME, "2024-01-31 12:30:15.123456"},
        {"25:00:00", FORMAT_DATE_TIME, "2024-02-01 01:00:00"},
        {"12,30", FORMAT_DATE_TIME, "2024-01-31 12:30:00"},
        {"letters", FORMAT_DATE_TIME, nullptr},
        {"-01:00:00", FORMAT_DATE_TIME, nullptr},
        // Format 1: seconds from the first record, never whole days added.
        {"12.5", FORMAT_DURATION, "2024-01-31 23:00:12.500000"},
        {"7200s", FORMAT_DURATION, "2024-02-01 01:00:00"},
        {"abc", FORMAT_DURATION, nullptr},
        {"-1", FORMAT_DURATION, nullptr},
        {"12", 5, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.text) + " in format " + std::to_string(r.format));
        const ptime t = stringToPtime(r.text, r.format, kBegin);
        if (r.expected)
            EXPECT_EQ(t, at(r.expected));
        else
            EXPECT_TRUE(t.is_not_a_date_time());
    }
}

TEST(TimeText, IsoRoundTripAndRefusals)
{
    EXPECT_EQ(toIsoText(at("2024-01-31 23:59:59")), "20240131T235959");
    // The fraction appears only when it is not zero, so the reader has to take both lengths.
    EXPECT_EQ(toIsoText(at("2024-01-31 23:59:59.250000")), "20240131T235959.250000");
    EXPECT_EQ(toIsoText(ptime()), "not-a-date-time");
    EXPECT_EQ(fromIsoText("20240131T235959.250000"), at("2024-01-31 23:59:59.250000"));
    // A refused text comes back as not_a_date_time, with no exception reaching the caller;
    // "20241399T000000" has the right shape but month 13 and day 99.
    for (const char* bad : {"not-a-date-time", "", "garbage", "20241399T000000", "2024"})
        EXPECT_TRUE(fromIsoText(bad).is_not_a_date_time()) << bad;
}

TEST(TimeText, OffsetsAndDays)
{
    EXPECT_EQ(offsetText(pt::seconds(0)), "00:00:00");
    EXPECT_EQ(offsetText(pt::hours(1) + pt::microseconds(5)), "01:00:00.000005");
    // One minus sign stands in front of the whole text: 90 minutes back is -01:30:00.
    EXPECT_EQ(offsetText(-pt::minutes(90)), "-01:30:00");
    EXPECT_EQ(offsetText(pt::time_duration(pt::not_a_date_time)), "not-a-date-time");
    // Midnights crossed are counted, not spans of 24 hours: two hours from 23:00 reach the next
    // day and give 1, while 59 minutes stop at 23:59 and give 0.
    EXPECT_EQ(daysBetween(kBegin, kBegin + pt::hours(2)), 1);
    EXPECT_EQ(daysBetween(kBegin, kBegin + pt::minutes(59)), 0);
}
