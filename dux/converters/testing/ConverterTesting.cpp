/*
 * Captures logged lines and drives a clock by hand, so that tests can check messages and waits
 * without real delays. Log lines reach the capture through a sink that its constructor installs
 * and its destructor clears. The clock moves its time and records its sleeps under one mutex. A
 * worker in WaitForStop uses up the periods that PassPeriods granted, then blocks on the real
 * event, and AwaitStopWait tells the test when that point is reached.
 */
#include "dux/converters/testing/ConverterTesting.h"

#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <algorithm>

namespace VMConverter::testing {

LogCapture::LogCapture()
{
    // The sink keeps a pointer to this object and may run on any logging thread, hence the lock
    // around the list.
    nbl_logger::SetLogSink([this](int, const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(text);
    });
}

LogCapture::~LogCapture() { nbl_logger::SetLogSink({}); }

std::vector<std::string> LogCapture::Lines() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_lines;
}

bool LogCapture::Has(const std::string& text) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::find(m_lines.begin(), m_lines.end(), text) != m_lines.end();
}

bool LogCapture::HasPart(const std::string& part) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const std::string& line) { return line.find(part) != std::string::npos; });
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_lines.clear();
}

Clock::TimePoint ManualClock::Now()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_now;
}

void ManualClock::Sleep(std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_sleeps.push_back(duration);
    m_now += duration;
}

bool ManualClock::WaitEvent(ManualResetEvent& event, std::chrono::milliseconds timeout)
{
    if (event.IsSet())
        return true;
    // Sleep takes m_lock itself, so the lock must not be held here: std::mutex is not recursive.
    // The full timeout is counted even when the event gets set meanwhile.
    Sleep(timeout);
    return event.IsSet();
}

bool ManualClock::WaitForStop(ManualResetEvent& stop, std::chrono::milliseconds period)
{
    if (stop.IsSet())
        return true;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        // After PassPeriods(2), two calls return false at once, each moving the clock by its
        // period; the third blocks below.
        if (m_periods > 0) {
            --m_periods;
            m_sleeps.push_back(period);
            m_now += period;
            return false;
        }
        ++m_stopWaiters;
    }
    m_changed.notify_all();
    // Waits with the lock released, so other threads can still read or advance the clock. Periods
    // granted from now on do not wake this thread.
    stop.Wait();
    std::lock_guard<std::mutex> hold(m_lock);
    --m_stopWaiters;
    return true;
}

void ManualClock::Advance(std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_now += duration;
}

void ManualClock::PassPeriods(int count)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_periods += count;
}

bool ManualClock::AwaitStopWait(std::chrono::milliseconds bound)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, bound, [this] { return m_stopWaiters > 0; });
}

int ManualClock::StopWaiters() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_stopWaiters;
}

std::vector<std::chrono::milliseconds> ManualClock::Sleeps() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sleeps;
}

void LoadPhrases()
{
    // A local static is initialised once, even when several threads arrive together.
    static const bool loaded = LoadDefaultPhrases();
    (void)loaded;
}

} // namespace VMConverter::testing
