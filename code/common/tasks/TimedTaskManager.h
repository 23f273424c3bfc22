#pragma once
// The process-wide task scheduler: one dispatcher thread runs every ITask.
// processTask runs with the task list locked, so a task never registers
// another task from inside it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "SingletonAccessor.h"
#include "logging/Logger.h"
#include "tasks/ITask.h"
#include "time/Time.h"

namespace tarnix::tasks {

// One entry of the dispatcher's list.
class Task {
public:
    Task(boost::shared_ptr<ITask> task, double timeLeft);
    // Counts the time since the last update off the time left; true when due.
    bool updateTime(const time::Time& now);
    double getTimeLeft() const { return m_TimeLeft; }
    void setTimeLeft(double timeLeft);
    // After a due task ran: the next run is the given delay after the time it
    // was due, not after it ran (next = previous + delay), so a late run does
    // not push the later ones back and the runs it delayed follow at once.
    // A task more than kCatchUpLimitMs behind (a stalled process) starts
    // afresh from now instead of sending a burst of the runs it missed.
    void scheduleNext(double delay);
    static constexpr double kCatchUpLimitMs = 1000;
    boost::shared_ptr<ITask> getTask() const { return m_Task; }

private:
    boost::shared_ptr<ITask> m_Task;
    double m_TimeLeft;
    time::Time m_LastUpdate;
};

class TimedTaskManager {
public:
    static SingletonAccessor<TimedTaskManager> getInstance();
    static void destroy();

    void registerTask(boost::shared_ptr<ITask> task, uint32_t firstDelay);
    // Marks the task; the dispatcher drops it at its next visit. Takes no lock.
    void unregisterTask(boost::shared_ptr<ITask> task);

    // A manager whose passes the caller runs with runPass (no dispatcher
    // thread); the singleton always has its thread.
    explicit TimedTaskManager(bool startDispatcher);
    ~TimedTaskManager();

    // One pass over the list, starting from the shortest time left so far in
    // microseconds; returns the shortest time left after the pass.
    long runPass(long shortest);
    // The tick the dispatcher sleeps to after a pass that read passTick and
    // left shortest microseconds to the earliest entry: the times left are
    // counted on the millisecond tick, so the entry is due when the tick has
    // moved on by them (rounded up), and one absolute sleep to that tick
    // wakes the thread once a period. An entry due now (or a task returning
    // 0) makes the next pass follow at once.
    static unsigned long long wakeTick(unsigned long long passTick, long shortest);
    size_t getTaskCount();
    // The dispatcher's passes so far.
    unsigned long passCount() const { return m_Passes.load(); }

private:
    friend class SingletonAccessor<TimedTaskManager>;
    TimedTaskManager() : TimedTaskManager(true) { }
    void dispatch();

    logging::Logger m_Logger;
    std::vector<std::unique_ptr<Task>> m_Tasks;
    std::thread m_Dispatcher;
    std::mutex m_ListLock;
    std::condition_variable m_ListCondition;
    bool m_Stopping = false;
    std::atomic<unsigned long> m_Passes{0};

    static TimedTaskManager* m_Instance;
    static int m_RefCount;
    static std::mutex m_RefCountMutex;
};

} // namespace tarnix::tasks
