// What the converters and their platform clients share besides the records:
// a clock and sleeper that tests replace, a manual-reset event, and the text
// conversion at every platform boundary (UTF-8 on the wire and in narrow
// records, wide in the records of the converters).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace VMConverter {

// A manual-reset event: stays signalled from Set until Reset.
class ManualResetEvent {
public:
    explicit ManualResetEvent(bool signalled = false) : m_signalled(signalled) { }
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    void Wait();
    // True when signalled within the time; false on time-out.
    bool WaitFor(std::chrono::milliseconds timeout);

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_signalled;
};

// The time source of every wait the converters make (polls, pauses, token
// renewals). Deadlines use the steady clock.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() = 0;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    // Waits for the event or the time-out; true when the event was signalled.
    // A pause in the caller's own work (a poll) that a stop may cut short.
    virtual bool WaitEvent(ManualResetEvent& event, std::chrono::milliseconds timeout) = 0;
    // The wait of a thread that runs beside the converter's callers until it
    // is stopped (a token's renewal, a session's keep-alive): for the stop,
    // or for the period to pass; true when stopped. Kept apart from WaitEvent
    // so that every clock says how such a thread waits on it.
    virtual bool WaitForStop(ManualResetEvent& stop, std::chrono::milliseconds period) = 0;
};

// The real clock (process-wide, never destroyed).
Clock& SystemClock();

// Wide text of the converters to the narrow UTF-8 text of the platforms and
// back; malformed UTF-8 becomes U+FFFD. Never narrows to the low byte.
std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const std::string& text);

} // namespace VMConverter
