// The test kit of the converters and their platform clients: captured log
// lines, a clock that tests drive, and the phrase tables loaded once.
#pragma once

#include "dux/kit/ConverterKit.h"

#include <chrono>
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

// A clock that moves only when the code under test sleeps or waits: every
// sleep and every unsignalled wait advances it by its duration at once.
class ManualClock final : public Clock {
public:
    TimePoint Now() override;
    void Sleep(std::chrono::milliseconds duration) override;
    bool WaitEvent(ManualResetEvent& event, std::chrono::milliseconds timeout) override;

    void Advance(std::chrono::milliseconds duration);
    // The sleeps and waits made so far, in order.
    std::vector<std::chrono::milliseconds> Sleeps() const;

private:
    mutable std::mutex m_lock;
    TimePoint m_now{};
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// A manual clock on which a wait for an event lasts until it is signalled
// (a converter's token thread waits for its stop); sleeps and other waits
// pass at once, as on ManualClock.
class WaitingClock final : public Clock {
public:
    TimePoint Now() override { return m_clock.Now(); }
    void Sleep(std::chrono::milliseconds duration) override { m_clock.Sleep(duration); }
    bool WaitEvent(ManualResetEvent& event, std::chrono::milliseconds) override
    {
        event.Wait();
        return true;
    }
    // The sleeps made so far, in order.
    std::vector<std::chrono::milliseconds> Sleeps() const { return m_clock.Sleeps(); }

private:
    ManualClock m_clock;
};

// Loads the embedded English phrase tables into both managers (once).
void LoadPhrases();

} // namespace VMConverter::testing
