#pragma once
// The trace player's time arithmetic and texts, free of the toolkit: seconds
// as doubles against microsecond durations, the two display formats, the
// typed times, the clamping of a pointer between its neighbours and the
// project's ISO form.

#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace traceplayer {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

// Display formats: times of day, or seconds from the first record.
enum TimeFormat : int { FORMAT_DATE_TIME = 0, FORMAT_DURATION = 1 };

// Whole seconds (a 32-bit count) plus the microseconds as a fraction.
double timeDurationToDouble(const time_duration& d);
// Truncates toward zero to whole seconds and whole microseconds; values
// beyond the 32-bit second count saturate at it.
time_duration doubleToTimeDuration(double seconds);
// The leading decimal number of the text (sign, point and exponent allowed),
// characters after it ignored; none when the text does not begin with one.
std::optional<double> stringToDouble(const std::string& text);

// lo later than hi gives hi; below lo gives lo; above hi gives hi.
ptime clampTime(const ptime& t, const ptime& lo, const ptime& hi);

// "%02ld:%02ld:%02ld.%06ld" of hours, minutes, seconds and microseconds.
std::string clockText(long hours, long minutes, long seconds, long micros);

// The text of a time in a format; none for a format other than 0 and 1.
// Format 0 is the time of day, format 1 the seconds from begin with six decimals.
std::optional<std::string> ptimeToString(const ptime& t, int format, const ptime& begin);
// A duration in a format: hours may pass 23 in format 0.
std::optional<std::string> durationToString(const time_duration& d, int format);

// A typed time: in format 0 a time of day read as the date-time library's
// duration text (a text with a point gets "000" appended) from midnight of
// begin's day; in format 1 seconds from begin. Unset when the text cannot be
// read, when it is negative, and for any other format.
ptime stringToPtime(const std::string& text, int format, const ptime& begin);

// The project form: the ISO basic form, with ".ffffff" only when the fraction
// is not zero; an unset time gives "not-a-date-time".
std::string toIsoText(const ptime& t);
// The reverse; unset when the text cannot be read.
ptime fromIsoText(const std::string& text);

// The base dialog's offset text: hours (two digits at least), minutes and
// seconds, "." and six digits only when there is a fraction, "-" when negative.
std::string offsetText(const time_duration& d);

// Whole days from the day of a to the day of b.
long daysBetween(const ptime& a, const ptime& b);

} // namespace traceplayer
