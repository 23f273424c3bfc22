/*
 * Builds the event from a flag under a mutex and a condition variable, and the real clock on the
 * steady clock and that event's timed wait.
 */
#include "dux/kit/ConverterKit.h"

#include "dux/texts/TextCodec.h"

#include <thread>

namespace VMConverter {

void ManualResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_signalled = true;
    }
    // Notified once the inner scope has released the lock, so a woken thread does not run straight
    // into it.
    m_changed.notify_all();
}

void ManualResetEvent::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_signalled = false;
}

bool ManualResetEvent::IsSet() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_signalled;
}

void ManualResetEvent::Wait()
{
    std::unique_lock<std::mutex> hold(m_lock);
    // The flag is tested before sleeping and after each wake-up, so an event already set returns
    // at once and a spurious wake-up waits on.
    m_changed.wait(hold, [this] { return m_signalled; });
}

bool ManualResetEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> hold(m_lock);
    return m_changed.wait_for(hold, timeout, [this] { return m_signalled; });
}

namespace {

class RealClock final : public Clock {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void Sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
    bool WaitEvent(ManualResetEvent& event, std::chrono::milliseconds timeout) override
    {
        return event.WaitFor(timeout);
    }
    bool WaitForStop(ManualResetEvent& stop, std::chrono::milliseconds period) override { return stop.WaitFor(period); }
};

} // namespace

Clock& SystemClock()
{
    // Never deleted, so a thread still waiting while statics are destroyed keeps a valid clock.
    static RealClock* clock = new RealClock;
    return *clock;
}

std::string ToUtf8(const std::wstring& text) { return dux_formats::WideToUtf8(text); }

std::wstring FromUtf8(const std::string& text) { return dux_formats::Utf8ToWide(text); }

} // namespace VMConverter
