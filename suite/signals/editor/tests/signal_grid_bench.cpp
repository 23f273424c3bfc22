// The bit grid's repaint per drag step: 65 signals (the multiplexer and 64
// one-bit signals) on a 900 x 400 grid, the highlighted one moved a cell per
// step, each step painted whole into a buffer as the paint handler does;
// GRID_BENCH_STEPS steps (default 2,000).
#include <wx/app.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "suite/signals/editor/SignalCtrl.h"

int main(int argc, char** argv)
{
    // The application object must be set before wxEntryStart so that the toolkit takes this one;
    // wxEntryCleanup at the end deletes it.
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "the toolkit did not start\n");
        return 1;
    }
    {
        // The inner block ends the bitmap's life before wxEntryCleanup, since a wxBitmap must not
        // outlive the toolkit.
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bench");
        auto* grid = new SignalCtrl(frame, wxID_ANY, wxDefaultPosition, wxSize(900, 400), wxFULL_REPAINT_ON_RESIZE);
        const wxSize size(900, 400);
        grid->ChangeSignal("Muxer", 1, 0, 8);
        for (int i = 0; i < 64; ++i)
            grid->ChangeSignal(wxString::Format("Signal %d", i), static_cast<uint8_t>(i / 8 + 1),
                               static_cast<uint8_t>(i % 8), 1);
        grid->HighlightSignal("Signal 0", true);
        wxBitmap buffer(size);
        std::vector<double> steps;
        const char* env = std::getenv("GRID_BENCH_STEPS");
        // Text that is no number gives 0 from atoi and becomes 1 step, so the mean's divisor and
        // steps.back() have an entry to work on.
        const int kSteps = env ? std::max(1, std::atoi(env)) : 2000;
        for (int step = 0; step < kSteps; ++step) {
            const int w = step % 64;
            // The start cell is window w: step 10 gives byte 2, bit 5, which is window 8 + 7 - 5 =
            // 10. The clock starts after this change, so the change itself is not timed.
            grid->ChangeSignal("Signal 0", static_cast<uint8_t>(w / 8 + 1), static_cast<uint8_t>(7 - w % 8), 4);
            const auto start = std::chrono::steady_clock::now();
            {
                wxMemoryDC dc(buffer);
                grid->paint(dc, size);
            }
            steps.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        // Sorting lets the percentiles be read by index: with 2,000 steps the median is entry
        // 1,000 and the 99th percentile entry 1,980.
        std::sort(steps.begin(), steps.end());
        double sum = 0;
        for (double s : steps)
            sum += s;
        std::printf("grid repaint per drag step, 65 signals, 900 x 400, %d steps:\n", kSteps);
        std::printf("  mean %.3f ms, median %.3f ms, 99th percentile %.3f ms, max %.3f ms (goal: under 5 ms)\n",
                    sum / steps.size(), steps[steps.size() / 2], steps[steps.size() * 99 / 100], steps.back());
        delete frame;
    }
    wxEntryCleanup();
    return 0;
}
