// Producers on their own threads at 1 kHz per signal while the window
// redraws and rebuilds (the TSan build runs it for races).
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include <atomic>
#include <thread>

namespace dashtest {
namespace {

TEST_F(DashboardTest, ProducersWhileTheWindowRedrawsAndRebuilds)
{
    const char* names[] = {"Engine:Speed", "Engine:Temp", "Engine:Ratio"};
    for (int i = 0; i < 3; ++i) {
        const std::string row = "signals_layout.row[" + std::to_string(i) + "]";
        project.store(row + ".display[0].source.name", names[i]);
        project.store(row + ".state_indicator[0].source.name", names[i]);
    }
    open();
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    for (const char* name : names) {
        auto s = signal(name);
        // Each thread holds its own copy of the signal handle but shares stop by reference, so the
        // threads must be joined before stop goes out of scope.
        producers.emplace_back([s, &stop] {
            for (int v = 0; !stop; ++v) {
                // Values cycle through 0 to 99, with a time-out mixed in at v = 0, 97, 194 and so
                // on.
                s->updateValue(static_cast<double>(v % 100));
                if (v % 97 == 0)
                    s->updateTimeout();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    for (int pass = 0; pass < 6; ++pass) {
        suitetest::runLoopFor(std::chrono::milliseconds(200));
        wxCommandEvent rebuild(SIGNAL_LAYOUTER_CLOSED);
        // ProcessEvent() runs the rebuild at once on this thread, while the producers keep
        // writing.
        dashboard->GetEventHandler()->ProcessEvent(rebuild);
    }
    stop = true;
    for (std::thread& t : producers)
        t.join();
    // Set after the joins, so no producer can overwrite 123 before it is checked.
    signal("Engine:Speed")->updateValue(123.0);
    redraw();
    auto* value = dynamic_cast<ValueDisplay*>(dashboard->m_Displays.at(0));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->valueText(), "123 km/h");
    // Three rows of two widgets; still 6 after six rebuilds, so a rebuild replaces the list
    // instead of adding to it.
    EXPECT_EQ(dashboard->m_Displays.size(), 6u);
}

} // namespace
} // namespace dashtest
