// A worker thread logs 10,000 lines a second for LOG_BENCH_SECONDS (default 5)
// into the logging window while the GUI thread runs its loop with a 10 ms
// timer; prints how late the timer came at worst (goal: under 100 ms) and how
// many rows the window holds at the end.
#include "suite/shell/src/LogFrame.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

using Clock = std::chrono::steady_clock;
using tarnix::logging::Logger;

int main(int argc, char** argv)
{
    // From the environment: the toolkit refuses an argument it does not know.
    const char* env = std::getenv("LOG_BENCH_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 5;
    const int perSecond = 10000;
    // The lines also go to standard error; the figure is about the window.
    std::freopen("/dev/null", "w", stderr);
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::printf("log_bench: no display\n");
        return 1;
    }
    {
        auto* window = new LogFrame(nullptr, wxID_ANY, wxT("Logging Window"), wxDefaultPosition, wxDefaultSize,
                                    wxDEFAULT_FRAME_STYLE);
        window->Show();
        EventLogTarget target(window);
        window->setTarget(&target);
        Logger worker("Worker", &target);
        worker.setLocalLogLevel(Logger::LL_NORMAL);

        std::atomic<bool> done{false};
        std::atomic<long> written{0};
        std::thread thread([&] {
            const auto start = Clock::now();
            for (long i = 0; i < static_cast<long>(seconds) * perSecond; ++i) {
                // Paced: line i is due at i / perSecond seconds.
                const auto due = start + std::chrono::microseconds(i * 1000000 / perSecond);
                std::this_thread::sleep_until(due);
                worker.logf(Logger::LL_NORMAL, "line %ld of the worker\n", i);
                ++written;
            }
            done = true;
        });

        wxGUIEventLoop loop;
        wxTimer tick;
        auto last = Clock::now();
        double worst = 0;
        long ticks = 0;
        tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            const auto now = Clock::now();
            const double late = std::chrono::duration<double, std::milli>(now - last).count() - 10.0;
            if (late > worst)
                worst = late;
            last = now;
            ++ticks;
            if (done)
                loop.Exit();
        });
        tick.Start(10);
        const auto begin = Clock::now();
        loop.Run();
        thread.join();
        // The lines still queued are handled before the window is counted.
        while (wxTheApp->Pending())
            wxTheApp->Dispatch();
        wxTheApp->ProcessPendingEvents();
        const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
        std::printf("log_bench: %ld lines in %.2f s (%.0f lines/s), %ld timer ticks, worst timer delay %.1f ms "
                    "(goal: under 100 ms)\n",
                    written.load(), elapsed, written / elapsed, ticks, worst);
        target.detach();
        window->setTarget(nullptr);
        delete window;
    }
    wxEntryCleanup();
    return 0;
}
