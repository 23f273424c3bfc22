// 50 value displays, each on a signal of its own fed at 1 kHz by a producer
// thread, for DASHBOARD_BENCH_SECONDS (default 60): prints the redraw passes
// per second (goal: at most 10), the peak of events waiting in the window's
// queue (goal: bounded) and the GUI thread's CPU time.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "suite/signals/dashboard/Displays.h"
#include "suite/signals/dashboard/SignalsDialog.h"
#include "suite/signals/dashboard/tests/bench_signals.h"
#include "channel/Channel.h"
#include "serializer/Serializer.h"
#include "signals/Message.h"
#include "signals/Signal.h"
#include "signals/SignalList.h"
#include "signals/SignalManager.h"

namespace {

using namespace tarnix::suite::modules::signals;
using tarnix::serializer::Serializer;
using tarnix::signals::Signal;

constexpr int kDisplays = 50;

// Counts redraw passes and how many update events were waiting at most.
struct Dashboard : SignalsDialog {
    using SignalsDialog::SignalsDialog;
    // Atomic because Counter raises it from updates made on the producer threads while the
    // window's handler lowers it on the GUI thread. peak and passes need no such care: the
    // handlers that write them and the code in main that reads them run on one thread.
    std::atomic<long> waiting{0};
    long peak = 0;
    long passes = 0;
    void on_RedrawTimer(wxTimerEvent& event) override
    {
        ++passes;
        SignalsDialog::on_RedrawTimer(event);
    }
    void on_EventUpdateDisplay(DisplayEvent& event) override
    {
        // The old count includes the event being handled: with 3 waiting, now is 3 and waiting
        // drops to 2.
        const long now = waiting--;
        if (now > peak)
            peak = now;
        SignalsDialog::on_EventUpdateDisplay(event);
    }
};

// Counts what is queued for the window, as the displays post it.
struct Counter : tarnix::signals::listeners::SignalListener {
    Dashboard* dashboard;
    explicit Counter(Dashboard* d) : dashboard(d) { }
    void valueChanged(boost::shared_ptr<Signal>) override { ++dashboard->waiting; }
};

// Measures the calling thread alone, so main gets the GUI thread's cost without that of the 50
// producers.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    // Set before wxEntryStart, which keeps an application object that already exists.
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the toolkit\n");
        return 1;
    }
    const char* env = std::getenv("DASHBOARD_BENCH_SECONDS");
    // Zero, negative or unreadable text becomes 1, which also keeps the divisions by seconds below
    // valid.
    const int seconds = env ? std::max(1, std::atoi(env)) : 60;

    std::vector<boost::shared_ptr<Signal>> signals;
    auto manager = benchSignals(kDisplays, &signals);
    Serializer project("ostrevi2");
    for (int i = 0; i < kDisplays; ++i) {
        // Ten displays to a row: i = 37 gives row[3].display[7] with the source M37:S.
        const std::string row = "signals_layout.row[" + std::to_string(i / 10) + "]";
        project.store(row + ".display[" + std::to_string(i % 10) + "].source.name", "M" + std::to_string(i) + ":S");
    }
    auto* dashboard = new Dashboard(nullptr, wxID_ANY, project, manager);
    dashboard->initialize();
    // Registered after the displays, so each count comes with a display's post.
    std::vector<std::unique_ptr<Counter>> counters;
    for (auto& s : signals) {
        // The signal gets a raw pointer. Each counter has its own heap block, so its address holds
        // while the vector grows, and it must live until it is unregistered.
        counters.push_back(std::make_unique<Counter>(dashboard));
        s->registerListener(counters.back().get());
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    // Each thread holds its own share of the signal but only a reference to stop, so all must be
    // joined before main leaves this scope.
    for (auto& s : signals)
        producers.emplace_back([s, &stop] {
            auto next = std::chrono::steady_clock::now();
            for (int v = 0; !stop; ++v) {
                s->updateValue(static_cast<double>(v % 1000));
                // Counted from the last due time, not from now, so the time spent in updateValue
                // does not lower the rate.
                next += std::chrono::milliseconds(1);
                std::this_thread::sleep_until(next);
            }
        });
    // Read after the window is built, so that its construction does not count.
    const double cpuStart = threadCpuSeconds();
    const long passesStart = dashboard->passes;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // CallOnRun is not used here, so the loop is made by hand and set as the active one.
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    while (std::chrono::steady_clock::now() < end) {
        while (loop.Pending())
            loop.Dispatch();
        wxTheApp->ProcessPendingEvents();
        // Waits at most 5 ms, so the end time is checked even when no event comes.
        loop.DispatchTimeout(5);
    }
    // The producers must be finished before the listeners are taken off and the window goes.
    stop = true;
    for (std::thread& t : producers)
        t.join();
    const double cpu = threadCpuSeconds() - cpuStart;
    std::printf("displays: %d, each fed at 1 kHz for %d s\n", kDisplays, seconds);
    std::printf("redraw passes per second: %.2f (goal: at most 10)\n",
                double(dashboard->passes - passesStart) / seconds);
    std::printf("pending update events, peak: %ld (goal: bounded)\n", dashboard->peak);
    std::printf("GUI thread CPU: %.2f s of %d s (%.1f %%)\n", cpu, seconds, 100.0 * cpu / seconds);
    for (size_t i = 0; i < signals.size(); ++i)
        signals[i]->unregisterListener(counters[i].get());
    // A top-level window is only marked for deletion here; the next call carries it out before the
    // toolkit shuts down.
    dashboard->Destroy();
    wxTheApp->ProcessPendingEvents();
    wxEntryCleanup();
    return 0;
}
