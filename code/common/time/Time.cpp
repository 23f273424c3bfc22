#include "time/Time.h"

#include <windows.h>

namespace tarnix::time {

namespace {
constexpr uint32_t kNanosPerSecond = 1000000000u;

// Whole seconds and the nanosecond rest of a non-negative millisecond count,
// each cut toward zero.
void split(double milliseconds, uint64_t& whole, uint32_t& rest)
{
    whole = static_cast<uint64_t>(milliseconds / 1000.0);
    rest = static_cast<uint32_t>((milliseconds - static_cast<double>(whole) * 1000.0) * 1000000.0);
}
} // namespace

// Constructed before the other static objects of the program, so that their
// loggers and channels already see the start time.
__attribute__((init_priority(101))) Time GlobalStartupTime;

Time::Time() { refresh(); }

Time::Time(uint32_t seconds, uint32_t nanoseconds) { set(seconds, nanoseconds); }

void Time::refresh()
{
    // The 64-bit tick: a 32-bit one wraps after 49.7 days and would put later
    // times before the program start.
    const ULONGLONG t = GetTickCount64();
    m_Seconds = t / 1000;
    m_Nanoseconds = static_cast<uint32_t>(t % 1000) * 1000000u;
}

void Time::get(uint32_t& seconds, uint32_t& nanoseconds) const
{
    seconds = static_cast<uint32_t>(m_Seconds);
    nanoseconds = m_Nanoseconds;
}

void Time::set(uint32_t seconds, uint32_t nanoseconds)
{
    m_Seconds = seconds + nanoseconds / kNanosPerSecond;
    m_Nanoseconds = nanoseconds % kNanosPerSecond;
}

double Time::difference(const Time& other) const
{
    if (m_Seconds == other.m_Seconds && m_Nanoseconds == other.m_Nanoseconds)
        return 0.0;
    const double seconds = static_cast<double>(static_cast<int64_t>(m_Seconds - other.m_Seconds));
    return seconds * 1000.0 + m_Nanoseconds / 1e6 - other.m_Nanoseconds / 1e6;
}

Time& Time::operator+=(double milliseconds)
{
    if (milliseconds < 0)
        return *this -= -milliseconds;
    uint64_t whole;
    uint32_t rest;
    split(milliseconds, whole, rest);
    m_Seconds += whole;
    m_Nanoseconds += rest;
    if (m_Nanoseconds > kNanosPerSecond - 1) {
        ++m_Seconds;
        m_Nanoseconds -= kNanosPerSecond;
    }
    return *this;
}

Time& Time::operator-=(double milliseconds)
{
    if (milliseconds < 0)
        return *this += -milliseconds;
    uint64_t whole;
    uint32_t rest;
    split(milliseconds, whole, rest);
    m_Seconds -= whole;
    if (rest > m_Nanoseconds) {
        --m_Seconds;
        m_Nanoseconds = m_Nanoseconds + kNanosPerSecond - rest;
    } else {
        m_Nanoseconds -= rest;
    }
    return *this;
}

Time Time::operator+(double milliseconds) const
{
    Time t(static_cast<uint32_t>(m_Seconds), m_Nanoseconds);
    return t += milliseconds;
}

Time Time::operator-(double milliseconds) const
{
    Time t(static_cast<uint32_t>(m_Seconds), m_Nanoseconds);
    return t -= milliseconds;
}

} // namespace tarnix::time
