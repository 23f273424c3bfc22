// Paint time of the time chart: 10 series of 1 kHz over a 10 s window, so
// that every paint walks 100,000 samples (goal: under 20 ms a paint).
// CHART_BENCH_PAINTS sets the number of paints measured (default 50).
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include <w32/clock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "suite/signals/dashboard/ChartDisplay.h"
#include "suite/signals/dashboard/tests/bench_signals.h"
#include "signals/Signal.h"

namespace {

using namespace tarnix::suite::modules::signals;
using tarnix::signals::Signal;

constexpr int kSeries = 10;
constexpr int kWindowMs = 10000;

// The tick count that the code under test reads while tick() is installed; it moves only when main
// advances it.
std::atomic<ULONGLONG> g_Tick{0};
ULONGLONG tick() { return g_Tick; }

} // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the toolkit\n");
        return 1;
    }
    const char* env = std::getenv("CHART_BENCH_PAINTS");
    // atoi gives 0 for text that is no number, and max raises that to 1, so there is at least one
    // time to average and sort.
    const int paints = env ? std::max(1, std::atoi(env)) : 50;

    std::vector<boost::shared_ptr<Signal>> signals;
    auto manager = benchSignals(kSeries, &signals);

    // The tick held and moved by the feed, so the samples lie 1 ms apart.
    g_Tick = GetTickCount64() - 2 * kWindowMs;
    // Installed before the chart and the samples exist, so that both go by the same clock.
    W32SetTickSource(&tick);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "chart");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* chart = new ChartDisplay(frame, *sizer, nullptr, "bench", 800, 400, 40, 1000, kWindowMs / 1000);
    auto scale = std::make_shared<ChartScale>(chart, 0, 1000, 100, true, true);
    for (int i = 0; i < kSeries; ++i)
        scale->addSignal(std::make_shared<ChartSignal>(scale, signals[i], "S", i % 2 ? "blue" : "red", true));
    chart->AddScale(scale);
    frame->SetSizerAndFit(sizer);
    // 10,000 steps of 1 ms for 10 signals make the 100,000 samples. The tick moves before the
    // updates, so all series share a time stamp at each step. Values run from 50 to 950, inside
    // the limits set by benchSignals, and the 300 offset shifts each series against the next.
    for (int t = 0; t < kWindowMs; ++t) {
        ++g_Tick;
        for (int i = 0; i < kSeries; ++i)
            signals[i]->updateValue(500.0 + 450.0 * std::sin((t + 300.0 * i) / 700.0));
    }
    std::vector<double> times;
    // The tick stands still from here on, so each paint draws the same window. renderChart is
    // called directly, with no event loop in the measurement.
    for (int k = 0; k < paints; ++k) {
        const auto start = std::chrono::steady_clock::now();
        chart->renderChart();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // Sorted, the last entry is the maximum and the middle one the median; for 50 paints that is
    // index 25, the upper of the two middle values.
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    std::printf("series: %d of 1 kHz over %d s, %d samples a paint\n", kSeries, kWindowMs / 1000,
                scale->getSignalAt(0)->getValueCnt() * kSeries);
    std::printf("chart paint: mean %.2f ms, median %.2f ms, max %.2f ms over %d paints (goal: under 20 ms)\n",
                sum / times.size(), times[times.size() / 2], times.back(), paints);
    frame->Destroy();
    // Destroy only queues the frame for deletion. This call carries it out, so the chart is gone
    // before the tick source is reset and the toolkit shut down.
    wxTheApp->ProcessPendingEvents();
    W32SetTickSource(nullptr);
    wxEntryCleanup();
    return 0;
}
