// Message view benchmark: appends with name lookup and formatting into both
// stores from 1, 2 and 4 producer threads while the GUI side formats the
// visible lines every 100 ms (goal: 21,000 frames/s per view, a full
// 1 Mbit/s bus); then the object view's repaint at 100, 1,000 and 10,000
// objects (goal: under 100 ms at 10,000).
#include "suite/views/ViewMsgListCtrl.h"

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Names one identifier in four, so the run takes both the named and the unnamed path. It keeps no
// state, since several producers call it at once.
struct Names : ViewHost {
    std::string symbolName(unsigned int identifier, unsigned char) override
    {
        return identifier % 4 == 0 ? "EngineSpeed" : "";
    }
};

// Here n counts milliseconds: 1500 becomes 1 s and 500000000 ns. The data bytes count up from n
// and wrap at 256.
KVX_MSG frame(unsigned id, unsigned n)
{
    KVX_MSG m{};
    m.type = KVX_MT_STD_DATA;
    m.length = KVX_CAN_MSG_SIZE;
    m.ts_sec = n / 1000;
    m.ts_nsec = (n % 1000) * 1000000;
    auto* f = reinterpret_cast<KVX_CAN_MSG*>(m.payload);
    f->id = id;
    f->length = 8;
    for (int i = 0; i < 8; ++i)
        f->msg[i] = static_cast<unsigned char>(n + i);
    return m;
}

double threadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Splits 400000 frames among the producers, so each run does the same total work and the rates can
// be compared.
void appends(ViewMsgListCtrl* view, int producers)
{
    const int perProducer = 400000 / producers;
    std::atomic<bool> done{false};
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    // The index p is captured by value because the loop changes it while the threads already run;
    // the rest outlives the threads and is captured by reference.
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // 7 and 2048 have no common factor, so each producer passes through all 2048
                // standard identifiers before one repeats.
                KVX_MSG m = frame(static_cast<unsigned>((i * 7 + p) % 2048), static_cast<unsigned>(i));
                // Odd producers send and even ones receive, so the run with one producer measures
                // the receiving path only.
                if (p % 2)
                    view->messageSent(&m, 0);
                else
                    view->messageReceived(&m);
            }
        });
    // The GUI side: 40 visible lines formatted every 100 ms.
    std::thread reader([&] {
        wxString line;
        while (!done) {
            IMessageBufferModel* model = view->displayedModel();
            const int size = model->size();
            for (int i = 0; i < 40 && i < size; ++i)
                model->getElement(size - 1 - i, line);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (auto& t : threads)
        t.join();
    // The time is taken before the reader is told to stop; otherwise its sleep of up to 100 ms
    // would count as append time.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    reader.join();
    std::printf("appends, %d producer(s): %d frames in %.3f s = %.0f frames/s (goal 21000)\n", producers,
                perProducer * producers, seconds, perProducer * producers / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp());
    wxEntryStart(argc, argv);
    wxTheApp->CallOnInit();
    auto* window = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(820, 700));
    auto* view = new ViewMsgListCtrl(window);
    window->Show();
    Names names;
    view->setMainFrame(&names);

    for (int producers : {1, 2, 4}) {
        view->clearMessageQueue();
        appends(view, producers);
    }

    // The live list as a full bus leaves it: the store full, every line new
    // at each repaint. Processor time of the window thread a repaint, into
    // an off-screen picture and through the window's own paint.
    view->clearMessageQueue();
    for (int i = 0; i < 2000; ++i) {
        KVX_MSG m = frame(static_cast<unsigned>(i * 7 % 2048), static_cast<unsigned>(i));
        view->messageReceived(&m);
    }
    {
        const wxSize client = view->GetClientSize();
        wxBitmap bitmap(client);
        wxMemoryDC dc(bitmap);
        const int rounds = 300;
        view->paint(dc);
        double start = threadSeconds();
        for (int round = 0; round < rounds; ++round)
            view->paint(dc);
        const double offScreen = (threadSeconds() - start) / rounds * 1e3;
        const size_t lines = view->lastPainted().size();
        // Each round asks for a repaint and waits in the event loop for the
        // view's paint event (the toolkit paints on its own schedule).
        int paints = 0;
        view->Bind(wxEVT_PAINT, [&](wxPaintEvent& event) {
            ++paints;
            event.Skip();
        });
        wxGUIEventLoop loop;
        wxEventLoopActivator active(&loop);
        start = threadSeconds();
        for (int round = 0; round < rounds; ++round) {
            const int before = paints;
            view->Refresh(false);
            while (paints == before)
                loop.Dispatch();
        }
        const double onScreen = (threadSeconds() - start) / rounds * 1e3;
        std::printf("live list repaint, %zu lines: %.3f ms processor time off screen, %.3f ms through the window\n",
                    lines, offScreen, onScreen);
    }

    view->setObjectView(true);
    view->setObjectViewSettings(0xF808); // identifier, ..., and data byte 0: many objects
    const wxSize size(800, 680);
    for (int objects : {100, 1000, 10000}) {
        view->clearMessageQueue();
        for (int i = 0; i < objects; ++i) {
            KVX_MSG m = frame(static_cast<unsigned>(i / 256), static_cast<unsigned>(i));
            reinterpret_cast<KVX_CAN_MSG*>(m.payload)->msg[0] = static_cast<unsigned char>(i % 256);
            view->messageReceived(&m);
        }
        wxBitmap bitmap(size);
        wxMemoryDC dc(bitmap);
        view->SetClientSize(size);
        double worst = 0;
        for (int round = 0; round < 5; ++round) {
            const auto start = Clock::now();
            view->paint(dc);
            worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        std::printf("object view repaint, %d objects (%d stored): worst of 5 %.2f ms (goal under 100 ms at 10000)\n",
                    objects, view->displayedModel()->size(), worst);
    }
    window->Destroy();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
