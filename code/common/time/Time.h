#pragma once
// Program time of the suite: seconds and nanoseconds taken from the platform's
// millisecond tick, with all arithmetic in milliseconds.

#include <cstdint>

namespace tarnix::time {

class Time {
public:
    // The current tick.
    Time();
    Time(const Time& other) = default;
    Time(uint32_t seconds, uint32_t nanoseconds);
    Time& operator=(const Time& other) = default;

    // Sets the value from the platform's millisecond tick.
    void refresh();
    // The low 32 bits of the seconds, and the nanoseconds.
    void get(uint32_t& seconds, uint32_t& nanoseconds) const;
    // Sets both, clearing the high word of the seconds.
    void set(uint32_t seconds, uint32_t nanoseconds);

    // Milliseconds from other to this (negative when other is later).
    double difference(const Time& other) const;
    double operator-(const Time& other) const { return difference(other); }

    bool operator>=(const Time& other) const { return difference(other) >= 0; }
    bool operator>(const Time& other) const { return difference(other) > 0; }
    bool operator<=(const Time& other) const { return difference(other) <= 0; }
    bool operator!=(const Time& other) const { return difference(other) != 0; }

    Time& operator+=(double milliseconds);
    Time& operator-=(double milliseconds);
    Time operator+(double milliseconds) const;
    Time operator-(double milliseconds) const;

private:
    uint64_t m_Seconds = 0;
    uint32_t m_Nanoseconds = 0;
};

// Taken when the program starts: the zero of log and message time stamps.
extern Time GlobalStartupTime;

} // namespace tarnix::time
