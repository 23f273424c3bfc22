// How closely the dispatcher keeps a 100 ms task's period: runs one for two
// seconds and prints the mean and the worst period measured on a steady clock.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>

#include "tasks/TimedTaskManager.h"

namespace {
class Periodic : public tarnix::tasks::ITask {
public:
    // Runs on the dispatcher's thread, so the lock guards runs against main. The returned 100 is
    // the delay in milliseconds until the next run.
    double processTask() override
    {
        std::lock_guard<std::mutex> lock(m);
        runs.push_back(std::chrono::steady_clock::now());
        return 100;
    }
    bool isFinished() override { return false; }
    std::mutex m;
    std::vector<std::chrono::steady_clock::time_point> runs;
};
} // namespace

int main()
{
    auto task = boost::make_shared<Periodic>();
    {
        auto manager = tarnix::tasks::TimedTaskManager::getInstance();
        manager->registerTask(task, 100);
        // The extra 50 ms put the end between two due times, so a little jitter doesn't decide
        // whether the last run is counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(2050));
        manager->unregisterTask(task);
    }
    std::lock_guard<std::mutex> lock(task->m);
    const auto& runs = task->runs;
    // A period needs two runs; with fewer, the division by runs.size() - 1 below would have no
    // valid divisor.
    if (runs.size() < 2) {
        std::printf("task ran %zu times\n", runs.size());
        return 1;
    }
    double sum = 0, worst = 0;
    for (size_t i = 1; i < runs.size(); ++i) {
        const double ms = std::chrono::duration<double, std::milli>(runs[i] - runs[i - 1]).count();
        sum += ms;
        // The worst deviation ignores its sign, while the mean is printed with it, so early and
        // late periods can cancel there.
        worst = std::max(worst, std::fabs(ms - 100.0));
    }
    const double mean = sum / double(runs.size() - 1);
    std::printf("100 ms task: %zu runs, mean period %.3f ms (off by %.3f ms), worst period off by %.3f ms\n",
                runs.size(), mean, mean - 100.0, worst);
    return 0;
}
