// The player's replay rate: a trace of 50,000 frames, 2,000 a second, as the
// trace writer lays them out, replayed by the window onto the simulated bus
// while another node receives. Prints the rate against the recorded rate,
// the timing error of the frames against their recorded times, and the
// window updates a second. Asserts nothing timed.
#include "suite/trace/tests/trace_testing.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "suite/trace/TracePlayer.h"
#include "channel/Channel.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// At 2,000 frames a second, 50,000 frames make a recording of 25 s, well inside the 120 s the
// replay is given below.
constexpr int kFrames = 50000;
constexpr int kRate = 2000;

class Arrivals : public tarnix::listeners::ChannelListener {
public:
    void messageReceived(const KVX_MSG* msg) override
    {
        if (msg->type != KVX_MT_STD_DATA)
            return;
        // The lock lets the test read the times while frames may still be arriving.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_At.push_back(Clock::now());
    }
    // Returns a copy made under the lock, so the caller can walk it without holding up the
    // receiver.
    std::vector<Clock::time_point> all()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_At;
    }

private:
    std::mutex m_Lock;
    std::vector<Clock::time_point> m_At;
};

class Player : public TracePlayer {
public:
    using tracePlayer::m_ButtonPlay;
    using TracePlayer::m_Rx;
    using TracePlayer::TracePlayer;
    using TracePlayer::validateFileOpen;
};

TEST(PlayerBench, ReplayRateTimingAndUpdates)
{
    suitetest::BusFixture sim;
    auto replayer = boost::make_shared<tarnix::channel::Channel>();
    auto node = boost::make_shared<tarnix::channel::Channel>();
    ASSERT_EQ(replayer->open("CHAN00", 1000, true), 0);
    ASSERT_EQ(node->open("CHAN01", 1000, true), 0);
    replayer->start();
    node->start();
    Arrivals arrivals;
    node->registerListener(&arrivals);

    const std::string file = (fs::path(suitetest::locations().root()) / "bench.trace").string();
    {
        // Binary mode keeps the written \r\n as it is on every platform; the enclosing block
        // closes the stream, so the file is complete before the player loads it.
        std::ofstream out(file, std::ios::binary);
        out << "Start trace on 2024-Mar-01 10:00:00\r\n";
        char line[96];
        for (int i = 0; i < kFrames; ++i) {
            // Frames lie 500 µs apart: frame 2001 is at 1,000,500 µs, written as 1 s and 500,000
            // ns. Its identifier is 0x100 + 465 = 0x2D1; the modulo keeps identifiers within 0x100
            // to 0x6FF, valid for standard frames.
            const long micros = static_cast<long>(i) * 1000000L / kRate;
            std::snprintf(line, sizeof line, "Rx SD %09ld %09ld 0x%08X 1  0x%02X\r\n", micros / 1000000,
                          (micros % 1000000) * 1000, 0x100 + i % 0x600, i & 0xFF);
            out << line;
        }
        out << "Stop trace\r\n";
    }

    auto* p = new Player(nullptr, replayer, wxID_ANY, wxT("TracePlayer"));
    // Selects the received direction directly, since the trace holds only Rx lines and no dialog
    // is opened here.
    p->m_Rx = true;
    ASSERT_TRUE(p->validateFileOpen(file));
    int updates = 0;
    p->Bind(wxEVT_TRACE_PLAYER_UPDATE, [&](wxNotifyEvent& e) {
        ++updates;
        // Without Skip the event would end here and not reach the player's own handlers.
        e.Skip();
    });
    const Clock::time_point start = Clock::now();
    tracetest::mouseClick(p->m_ButtonPlay);
    suitetest::pumpUntil([&] { return p->getActionState() == traceplayer::STOPPED; }, std::chrono::seconds(120));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();

    const auto at = arrivals.all();
    std::printf("frames received: %zu of %d\n", at.size(), kFrames);
    // Two arrivals are the least that give a time span to divide by.
    ASSERT_GT(at.size(), 1u);
    const double span = std::chrono::duration<double>(at.back() - at.front()).count();
    // n frames enclose n - 1 gaps: 50,000 arrivals over 24.9995 s give 49,999 / 24.9995 = 2,000 a
    // second.
    const double rate = (at.size() - 1) / span;
    std::vector<double> errors;
    for (size_t i = 0; i < at.size(); ++i) {
        const double got = std::chrono::duration<double, std::milli>(at[i] - at.front()).count();
        // Times count from the first arrival, so its own delay drops out. Frame i is due at i *
        // 0.5 ms; the index stands for the recorded position, so a lost frame shifts each later
        // error by 0.5 ms.
        errors.push_back(std::abs(got - 1000.0 * i / kRate));
    }
    std::sort(errors.begin(), errors.end());
    std::printf("replay rate: %.1f frames/s (recorded %d/s, %+.2f %%)\n", rate, kRate, 100.0 * (rate - kRate) / kRate);
    std::printf("timing error against the recorded times: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n",
                errors[errors.size() / 2], errors[errors.size() * 99 / 100], errors.back());
    std::printf("window updates: %d in %.2f s, %.2f a second (goal: at most 10)\n", updates, wall, updates / wall);
    // The node holds a pointer to this local listener, so it is removed before the test returns.
    node->unregisterListener(&arrivals);
    suitetest::destroyNow(p);
    replayer->stop();
    node->stop();
}

} // namespace
