// The test kit of the converters and their platform clients: captured log
// lines, a clock that tests drive, and the phrase tables loaded once.
#pragma once

#include "dux/kit/ConverterKit.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace VMConverter::testing {

// Collects every report_error line while it lives (one at a time).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // True when some line equals text.
    bool Has(const std::string& text) const;
    // True when some line contains part.
    bool HasPart(const std::string& part) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A clock that tests drive. It moves only when the code under test sleeps or
// waits: a sleep, and a wait for an event that is not signalled (a poll, on
// any thread), move it by their length at once. A converter's own thread
// that waits on it for its stop or its period (WaitForStop: a token's
// renewal, a keep-alive) waits until it is stopped, but for the periods the
// test lets pass: on a clock whose waits all passed at once, such a thread
// spun, renewing or calling its peer without end.
class ManualClock final : public Clock {
public:
    TimePoint Now() override;
    void Sleep(std::chrono::milliseconds duration) override;
    bool WaitEvent(ManualResetEvent& event, std::chrono::milliseconds timeout) override;
    bool WaitForStop(ManualResetEvent& stop, std::chrono::milliseconds period) override;

    void Advance(std::chrono::milliseconds duration);
    // Lets the next count waits for a stop pass as their periods would (a
    // renewal or a keep-alive falls due each time), moving the clock.
    void PassPeriods(int count);
    // Waits until a thread waits for its stop with no period left to pass
    // (the converter's thread is idle); false when none did within the bound,
    // a safety net for a loaded machine.
    bool AwaitStopWait(std::chrono::milliseconds bound = std::chrono::minutes(1));
    // The threads waiting for their stop now.
    int StopWaiters() const;
    // The sleeps, the waits and the periods that passed so far, in order.
    std::vector<std::chrono::milliseconds> Sleeps() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    TimePoint m_now{};
    std::vector<std::chrono::milliseconds> m_sleeps;
    int m_periods = 0;
    int m_stopWaiters = 0;
};

// Loads the embedded English phrase tables into both managers (once).
void LoadPhrases();

} // namespace VMConverter::testing
