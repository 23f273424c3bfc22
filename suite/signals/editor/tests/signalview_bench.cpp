// 1,000 signals changed at 1 kHz each for 10 s while a view shows them: the
// GUI time per handled update and the events queued per row (goal: at most
// one queued event per row at any time, and the GUI keeps up).
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "suite/signals/editor/SignalViewListCtrl.h"
#include "suite/kit/SuiteGlobals.h"

using tarnix::signals::Message;
using tarnix::signals::Signal;
using tarnix::signals::SignalList;
using tarnix::signals::SignalManager;
using Clock = std::chrono::steady_clock;

namespace {
struct View : SignalViewListCtrl {
    using SignalViewListCtrl::SignalViewListCtrl;
    std::atomic<long> queued{0};
    std::atomic<long> handled{0};
    std::vector<double> micros;
    void QueueEvent(wxEvent* event) override
    {
        if (event->GetEventType() == UPDATE_SIGNAL_VALUE)
            ++queued;
        SignalViewListCtrl::QueueEvent(event);
    }
    bool TryBefore(wxEvent& event) override
    {
        if (event.GetEventType() != UPDATE_SIGNAL_VALUE)
            return SignalViewListCtrl::TryBefore(event);
        const auto start = Clock::now();
        on_UpdateValue(static_cast<wxCommandEvent&>(event));
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        ++handled;
        return true;
    }
    long pendingRows()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        long n = 0;
        for (const auto& [path, flag] : m_PendingUpdates)
            n += flag;
        return n;
    }
};
} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1; // the toolkit is not to read the duration
    if (!wxEntryStart(wxArgc, argv) || !wxTheApp->CallOnInit()) {
        std::printf("no display\n");
        return 1;
    }
    // On a machine with fewer cores than producers the view may never catch
    // up; the figure then is that it did not, and the run still ends.
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds + 60));
        std::printf("1000 signals at 1 kHz for %d s: the view had not caught up %d s after the end\n", seconds, 60);
        std::fflush(stdout);
        std::_Exit(0);
    }).detach();
    {
        for (int m = 0; m < 125; ++m) {
            auto message = Message::Create("M" + std::to_string(m), 0x100 + m, 8, 0, false);
            boost::shared_ptr<SignalList> list;
            message->getListByCount(0, &list);
            for (int s = 0; s < 8; ++s)
                list->newSignal("S" + std::to_string(s), "", s + 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT,
                                Signal::ENDIAN_INTEL, 0);
            globalSerializer.store("signals.message[" + std::to_string(m) + "]", *message);
        }
        auto manager = SignalManager::Create(boost::make_shared<tarnix::channel::Channel>());
        manager->deserialize("signals", globalSerializer);
        std::vector<boost::shared_ptr<Signal>> signals;
        std::vector<boost::shared_ptr<Message>> messages;
        manager->getMessages(&messages);
        for (const auto& message : messages) {
            std::vector<boost::shared_ptr<Signal>> own;
            message->getSignals(&own);
            signals.insert(signals.end(), own.begin(), own.end());
        }
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(500, 700));
        auto* view =
            new View(frame, wxID_ANY, wxDefaultPosition, wxSize(500, 700), wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT,
                     wxDefaultValidator, "wxTreeListCtrl", SignalViewListCtrl::RX_SIGNALS);
        frame->Show();
        view->setSignalManager(manager);
        wxCommandEvent fill(FILL_SIGNAL_VIEW);
        view->GetEventHandler()->ProcessEvent(fill);

        std::atomic<bool> stop{false};
        std::vector<std::thread> producers;
        for (int t = 0; t < 4; ++t)
            producers.emplace_back([&, t] {
                auto next = Clock::now();
                for (unsigned tick = 0; !stop; ++tick) {
                    for (size_t i = t; i < signals.size(); i += 4)
                        signals[i]->updateValue(static_cast<double>(tick % 250));
                    next += std::chrono::milliseconds(1);
                    std::this_thread::sleep_until(next);
                }
            });
        long maxPending = 0;
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        // The view's queue is worked off in slices (one event per call), so
        // that the loop sees the time: the application's own loop over
        // pending events would not return while the producers refill it.
        while (Clock::now() < end) {
            maxPending = std::max(maxPending, view->pendingRows());
            for (int k = 0; k < 2000; ++k)
                view->GetEventHandler()->ProcessPendingEvents();
        }
        stop = true;
        for (auto& p : producers)
            p.join();
        wxTheApp->ProcessPendingEvents();
        auto& m = view->micros;
        std::sort(m.begin(), m.end());
        const auto at = [&](double q) { return m.empty() ? 0.0 : m[std::min(m.size() - 1, size_t(q * m.size()))]; };
        std::printf("1000 signals at 1 kHz for %d s: %ld updates queued, %ld handled (%.0f per second); GUI time per "
                    "update median %.1f us, 99th percentile %.1f us, max %.1f us; rows pending at once at most %ld "
                    "of 1000 (at most one event per row)\n",
                    seconds, view->queued.load(), view->handled.load(), double(view->handled.load()) / seconds, at(0.5),
                    at(0.99), m.empty() ? 0 : m.back(), maxPending);
        view->removeSignalManager();
        manager->clear();
        frame->Destroy();
        wxTheApp->ProcessPendingEvents();
    }
    wxEntryCleanup();
    return 0;
}
