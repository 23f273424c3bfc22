// A send page with interval 0 and count 100,000 on the simulated bus: the
// frames per second a second node receives and the frames lost on the way
// (goal: 21,000 frames/s, none lost).
#include "suite/kit/testing/suite_testing.h"

#include "suite/shell/src/MessagePanel.h"
#include "suite/shell/src/SendMessage_frame.h"
#include "suite/kit/SuiteGlobals.h"

#include "channel/Channel.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <wx/spinctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Counts frames as they are delivered. The count is atomic because the test polls it meanwhile;
// the two time points are plain and are read once the count has stood still.
class Counter : public tarnix::listeners::ChannelListener {
public:
    void messageReceived(const KVX_MSG* msg) override
    {
        if (msg->type != 1)
            return;
        // fetch_add returns the value before the addition, so just the frame that finds 0 sets the
        // start time.
        if (frames.fetch_add(1) == 0)
            first = Clock::now();
        last = Clock::now();
    }
    std::atomic<size_t> frames{0};
    Clock::time_point first, last;
};

TEST(SendMessageBench, BackToBackPage)
{
    const size_t kFrames = 100000;
    suitetest::BusFixture sim;
    auto sender = boost::make_shared<tarnix::channel::Channel>();
    auto node = boost::make_shared<tarnix::channel::Channel>();
    ASSERT_EQ(sender->open("CHAN00", 1000, true), 0);
    ASSERT_EQ(node->open("CHAN01", 1000, true), 0);
    sender->start();
    node->start();
    Counter counter;
    node->registerListener(&counter);

    // Removes stored pages, so that the window opens with a single new page.
    globalSerializer.remove("sendmsg", true);
    auto* window = new SendMessage_frame(nullptr, sender);
    MessagePanel* page = window->pages().front();
    std::vector<wxSpinCtrl*> spins;
    // The length field is a spin control too and is left out by its id; the two that remain are
    // Count, then Interval.
    for (wxWindow* w : suitetest::descendants(page))
        if (auto* spin = dynamic_cast<wxSpinCtrl*>(w); spin && spin->GetId() != ID_MSG_LENGTH)
            spins.push_back(spin);
    ASSERT_EQ(spins.size(), 2u);
    spins[0]->SetValue(static_cast<int>(kFrames));
    spins[1]->SetValue(0);

    const Clock::time_point start = Clock::now();
    suitetest::click(page, ID_MSG_START);
    ASSERT_TRUE(suitetest::pumpUntil([&] { return !page->isSending(); }, std::chrono::seconds(120)));
    // The last frames still on their way.
    size_t seen = 0;
    // Ends when two readings 300 ms apart agree.
    do {
        seen = counter.frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (counter.frames != seen);
    // With no frame received both points keep their default, the difference is 0 and the rate is
    // printed as 0 instead of dividing by zero.
    const double seconds = std::chrono::duration<double>(counter.last - counter.first).count();
    const size_t received = counter.frames;
    const double rate = seconds > 0 ? static_cast<double>(received) / seconds : 0;
    std::printf("send page: %zu frames queued, %zu received, %zu lost, %.0f frames/s at the node (goal 21000), "
                "%.2f s from Start\n",
                kFrames, received, kFrames - received, rate,
                std::chrono::duration<double>(counter.last - start).count());
    // A lost frame fails the test; the rate is just printed.
    EXPECT_EQ(received, kFrames);

    suitetest::destroyNow(window);
    suitetest::pump();
    // The node was given a plain pointer to counter, which goes out of scope before the node does,
    // so it is taken back first.
    node->unregisterListener(&counter);
    sender->stop();
    node->stop();
}

} // namespace
