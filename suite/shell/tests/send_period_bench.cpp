// A send page with interval 10 ms on the simulated bus, on an idle machine and
// beside one busy loop per core: the mean, the 99th percentile and the worst
// gap between the frames a second node receives (goal: a mean of 10 ms);
// SEND_PERIOD_BENCH_FRAMES frames a run (default 300).
#include "suite/kit/testing/suite_testing.h"

#include "suite/shell/src/MessagePanel.h"
#include "suite/shell/src/SendMessage_frame.h"
#include "suite/kit/SuiteGlobals.h"

#include "channel/Channel.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <wx/spinctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Stamps each accepted message on arrival; the mutex lets the test poll count() while stamps are
// still being added.
class Arrivals : public tarnix::listeners::ChannelListener {
public:
    void messageReceived(const KVX_MSG* msg) override
    {
        // Other message types leave no stamp, so they can't split a gap between two frames.
        if (msg->type != 1)
            return;
        std::lock_guard<std::mutex> lock(m);
        times.push_back(Clock::now());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m);
        return times.size();
    }
    std::mutex m;
    std::vector<Clock::time_point> times;
};

// Busy loops, one per core, while it lives.
class Load {
public:
    explicit Load(bool on)
    {
        if (!on)
            return;
        // hardware_concurrency() may return 0 when the core count is unknown; max then still gives
        // one loop.
        for (unsigned i = 0, n = std::max(1u, std::thread::hardware_concurrency()); i < n; ++i)
            m_threads.emplace_back([this] {
                // volatile keeps the compiler from dropping the additions, so the loop does real
                // work.
                volatile unsigned long spin = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~Load()
    {
        // Must be set before the joins: the loops end only on this flag, and join() would
        // otherwise wait forever.
        m_stop = true;
        for (std::thread& t : m_threads)
            t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

TEST(SendPeriodBench, TenMillisecondPage)
{
    const char* env = std::getenv("SEND_PERIOD_BENCH_FRAMES");
    const int kFrames = env ? std::max(20, std::atoi(env)) : 300;
    suitetest::BusFixture sim;
    auto sender = boost::make_shared<tarnix::channel::Channel>();
    auto node = boost::make_shared<tarnix::channel::Channel>();
    ASSERT_EQ(sender->open("CHAN00", 1000, true), 0);
    ASSERT_EQ(node->open("CHAN01", 1000, true), 0);
    sender->start();
    node->start();

    globalSerializer.remove("sendmsg", true);
    auto* window = new SendMessage_frame(nullptr, sender);
    MessagePanel* page = window->pages().front();
    std::vector<wxSpinCtrl*> spins;
    for (wxWindow* w : suitetest::descendants(page))
        if (auto* spin = dynamic_cast<wxSpinCtrl*>(w); spin && spin->GetId() != ID_MSG_LENGTH)
            spins.push_back(spin);
    ASSERT_EQ(spins.size(), 2u);
    spins[0]->SetValue(kFrames);
    spins[1]->SetValue(10);

    for (bool loaded : {false, true}) {
        Arrivals arrivals;
        node->registerListener(&arrivals);
        {
            Load load(loaded);
            suitetest::click(page, ID_MSG_START);
            ASSERT_TRUE(suitetest::pumpUntil([&] { return !page->isSending(); }, std::chrono::seconds(60)));
            suitetest::pumpUntil([&] { return arrivals.count() >= static_cast<size_t>(kFrames); },
                                 std::chrono::seconds(5));
        }
        node->unregisterListener(&arrivals);
        std::vector<double> gaps;
        for (size_t i = 1; i < arrivals.times.size(); ++i)
            gaps.push_back(
                std::chrono::duration<double, std::milli>(arrivals.times[i] - arrivals.times[i - 1]).count());
        ASSERT_GT(gaps.size(), 10u);
        double sum = 0;
        for (double g : gaps)
            sum += g;
        std::sort(gaps.begin(), gaps.end());
        const double p99 = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
        std::printf("10 ms send page, %s: %zu frames, mean %.3f ms, p99 %.3f ms, worst %.3f ms, span %.3f s\n",
                    loaded ? "one busy loop per core" : "idle", arrivals.times.size(), sum / double(gaps.size()), p99,
                    gaps.back(), std::chrono::duration<double>(arrivals.times.back() - arrivals.times.front()).count());
    }

    suitetest::destroyNow(window);
    suitetest::pump();
    sender->stop();
    node->stop();
}

} // namespace
