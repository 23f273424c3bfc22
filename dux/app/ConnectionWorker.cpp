/*
 * Polls a done flag, pumping messages every 10 ms or so, and reads the result only after the join.
 */
#include "dux/app/ConnectionWorker.h"

#include "afxwin.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
// A count, not a flag, as pumped messages can start another run.
std::atomic<int> g_running{0};
}

int ConnectionWorker::Run(const std::function<int()>& attempt)
{
    std::atomic<bool> done{false};
    int result = -1;
    ++g_running;
    std::thread worker([&] {
        result = attempt();
        done = true;
    });
    while (!done) {
        AfxPumpMessages_();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    --g_running;
    return result;
}

bool ConnectionWorker::Busy() { return g_running > 0; }
