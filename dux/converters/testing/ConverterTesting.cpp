/*
 * Gives tests a record of the log lines and a clock whose time passes without real waiting. Log
 * lines arrive through the logger's sink, and sleeps only add to a stored time. A mutex guards the
 * state of both, so code under test may log or sleep on other threads.
 */
#include "dux/converters/testing/ConverterTesting.h"

#include "dux/texts/Logger.h"
#include "dux/texts/LanguageManager.h"

#include <algorithm>

namespace VMConverter::testing {

LogCapture::LogCapture()
{
    nbl_logger::SetLogSink([this](int, const std::string& text) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines.push_back(text);
    });
}

// The sink holds this object's address, so it must be removed before the lines are destroyed.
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
    // Called without holding m_lock, because Sleep takes it and std::mutex cannot be locked twice
    // by one thread.
    Sleep(timeout);
    return event.IsSet();
}

void ManualClock::Advance(std::chrono::milliseconds duration)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // Not recorded: Sleep(5ms) then Advance(10ms) moves time by 15 ms, but Sleeps() holds only 5.
    m_now += duration;
}

std::vector<std::chrono::milliseconds> ManualClock::Sleeps() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_sleeps;
}

void LoadPhrases()
{
    static const bool loaded = LoadDefaultPhrases();
    (void)loaded;
}

} // namespace VMConverter::testing
