/*
 * Converts between posix times, seconds as doubles and the texts the player shows, reads and
 * stores. Output runs through durationClock or fixedSeconds, input through stringToDouble or the
 * date-time library. Failures come back as values: an empty optional, or an unset ptime that the
 * caller tests with is_special. No state is kept between calls.
 */
#include "suite/trace/TimeText.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <locale>
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace traceplayer {

namespace pt = boost::posix_time;

double timeDurationToDouble(const time_duration& d)
{
    if (d.is_special())
        return 0.0;
    // For a negative duration both parts are negative, so -1.5 s adds up as -1 + -0.5.
    const int32_t whole = static_cast<int32_t>(d.total_seconds());
    return static_cast<double>(whole) + static_cast<double>(d.fractional_seconds()) / 1000000.0;
}

time_duration doubleToTimeDuration(double seconds)
{
    // NaN compares false with both limits below, so it would reach the integer casts, where the
    // result is undefined.
    if (std::isnan(seconds))
        return pt::seconds(0);
    const double limit = static_cast<double>(INT32_MAX);
    if (seconds > limit)
        seconds = limit;
    if (seconds < -limit)
        seconds = -limit;
    // 1.5 gives 1 s and 500000 microseconds, -1.5 gives -1 s and -500000.
    const double whole = std::trunc(seconds);
    const double micros = std::trunc((seconds - whole) * 1000000.0);
    return pt::seconds(static_cast<long>(whole)) + pt::microseconds(static_cast<int64_t>(micros));
}

std::optional<double> stringToDouble(const std::string& text)
{
    std::istringstream in(text);
    // The classic locale keeps the point as decimal sign whatever language the program runs in.
    in.imbue(std::locale::classic());
    double value = 0.0;
    if (!(in >> value))
        return std::nullopt;
    return value;
}

ptime clampTime(const ptime& t, const ptime& lo, const ptime& hi)
{
    // Tested first, or crossed bounds would answer by test order: lo 10:00, hi 09:00 and t 09:30
    // would give 10:00.
    if (lo > hi)
        return hi;
    if (t < lo)
        return lo;
    if (t > hi)
        return hi;
    return t;
}

std::string clockText(long hours, long minutes, long seconds, long micros)
{
    // Four 64-bit values of at most 20 characters, three separators and the terminator need 84
    // bytes.
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld.%06ld", hours, minutes, seconds, micros);
    return buffer;
}

namespace {

std::string fixedSeconds(const time_duration& d)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", timeDurationToDouble(d));
    return buffer;
}

std::string durationClock(time_duration d)
{
    std::string sign;
    // The components of a negative duration are all negative, so the sign is taken off first:
    // -90.5 s gives "-00:01:30.500000".
    if (d.is_negative()) {
        sign = "-";
        d = d.invert_sign();
    }
    return sign + clockText(d.hours(), d.minutes(), d.seconds(), static_cast<long>(d.fractional_seconds()));
}

} // namespace

std::optional<std::string> ptimeToString(const ptime& t, int format, const ptime& begin)
{
    if (format == FORMAT_DATE_TIME) {
        if (t.is_special())
            return pt::to_simple_string(t);
        return durationClock(t.time_of_day());
    }
    if (format == FORMAT_DURATION) {
        if (t.is_special() || begin.is_special())
            return fixedSeconds(pt::seconds(0));
        return fixedSeconds(t - begin);
    }
    return std::nullopt;
}

std::optional<std::string> durationToString(const time_duration& d, int format)
{
    if (format == FORMAT_DATE_TIME)
        return d.is_special() ? pt::to_simple_string(d) : durationClock(d);
    if (format == FORMAT_DURATION)
        return fixedSeconds(d);
    return std::nullopt;
}

ptime stringToPtime(const std::string& text, int format, const ptime& begin)
{
    if (begin.is_special())
        return ptime();
    if (format == FORMAT_DATE_TIME) {
        std::string typed = text;
        // Trailing zeros leave a decimal fraction unchanged: "10:15:30.25000" still means 250000
        // microseconds.
        if (typed.find('.') != std::string::npos)
            typed += "000";
        time_duration d;
        try {
            d = pt::duration_from_string(typed);
        } catch (const std::exception&) {
            return ptime();
        }
        // Hours above 23 pass: "25:00:00" is 01:00 on the day after begin's.
        if (d.is_special() || d.is_negative())
            return ptime();
        return ptime(begin.date()) + d;
    }
    if (format == FORMAT_DURATION) {
        const std::optional<double> seconds = stringToDouble(text);
        if (!seconds || std::isnan(*seconds) || *seconds < 0.0)
            return ptime();
        return begin + doubleToTimeDuration(*seconds);
    }
    return ptime();
}

std::string toIsoText(const ptime& t) { return pt::to_iso_string(t); }

ptime fromIsoText(const std::string& text)
{
    try {
        return pt::from_iso_string(text);
    } catch (const std::exception&) {
        return ptime();
    }
}

std::string offsetText(const time_duration& d) { return pt::to_simple_string(d); }

long daysBetween(const ptime& a, const ptime& b)
{
    if (a.is_special() || b.is_special())
        return 0;
    // Calendar days count, not 24-hour spans: 23:59 to 00:01 gives 1, and an earlier b gives a
    // negative number.
    return (b.date() - a.date()).days();
}

} // namespace traceplayer
