#include "tasks/TimedTaskManager.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>

#include <windows.h>

#include "time/TimingThread.h"

namespace tarnix::tasks {

using logging::Logger;

TimedTaskManager* TimedTaskManager::m_Instance = nullptr;
int TimedTaskManager::m_RefCount = 0;
std::mutex TimedTaskManager::m_RefCountMutex;

Task::Task(boost::shared_ptr<ITask> task, double timeLeft) : m_Task(std::move(task)), m_TimeLeft(timeLeft) { }

bool Task::updateTime(const time::Time& now)
{
    m_TimeLeft -= now - m_LastUpdate;
    m_LastUpdate = now;
    return !(m_TimeLeft > 0);
}

void Task::setTimeLeft(double timeLeft)
{
    m_TimeLeft = timeLeft;
    m_LastUpdate.refresh();
}

void Task::scheduleNext(double delay)
{
    // Found due by updateTime: the time left is 0 or below, by how late the
    // run is, and the last update is the moment it was found due.
    const double late = m_TimeLeft < 0 ? -m_TimeLeft : 0;
    if (delay <= 0 || late >= kCatchUpLimitMs)
        m_TimeLeft = 0; // at the next pass, counted from now
    else
        m_TimeLeft = delay - late; // below 0: due again at once, catching up
}

SingletonAccessor<TimedTaskManager> TimedTaskManager::getInstance()
{
    return SingletonAccessor<TimedTaskManager>::acquire();
}

void TimedTaskManager::destroy() { SingletonAccessor<TimedTaskManager>::release(); }

TimedTaskManager::TimedTaskManager(bool startDispatcher) : m_Logger("TimedTaskManager")
{
    m_Logger.logf(Logger::LL_DEBUG, "TimedTaskManager created\n");
    if (startDispatcher)
        m_Dispatcher = std::thread(&TimedTaskManager::dispatch, this);
}

TimedTaskManager::~TimedTaskManager()
{
    m_Logger.logf(Logger::LL_DEBUG, "Destroying TimedTaskManager\n");
    {
        std::lock_guard<std::mutex> lock(m_ListLock);
        m_Stopping = true;
        m_ListCondition.notify_all();
    }
    if (m_Dispatcher.joinable())
        m_Dispatcher.join();
    std::vector<std::unique_ptr<Task>> doomed;
    {
        std::lock_guard<std::mutex> lock(m_ListLock);
        doomed.swap(m_Tasks);
    }
}

void TimedTaskManager::registerTask(boost::shared_ptr<ITask> task, uint32_t firstDelay)
{
    m_Logger.logf(Logger::LL_DEBUG, "Registering new task(%p)\n", static_cast<void*>(task.get()));
    std::lock_guard<std::mutex> lock(m_ListLock);
    m_Tasks.push_back(std::make_unique<Task>(std::move(task), static_cast<double>(firstDelay)));
    m_ListCondition.notify_all();
}

void TimedTaskManager::unregisterTask(boost::shared_ptr<ITask> task)
{
    m_Logger.logf(Logger::LL_DEBUG, "Unregistering task(%p)\n", static_cast<void*>(task.get()));
    if (task)
        task->scheduleForDeletion();
}

size_t TimedTaskManager::getTaskCount()
{
    std::lock_guard<std::mutex> lock(m_ListLock);
    return m_Tasks.size();
}

long TimedTaskManager::runPass(long shortest)
{
    size_t i = 0;
    while (i < m_Tasks.size()) {
        Task& entry = *m_Tasks[i];
        const time::Time now;
        ITask* task = entry.getTask().get();
        if (task->isScheduledForDeletion()) {
            m_Logger.logf(Logger::LL_VERBOSE, "Deleting task(%p), use count %d\n", static_cast<void*>(task),
                          static_cast<int>(entry.getTask().use_count() - 1));
            m_Tasks.erase(m_Tasks.begin() + static_cast<long>(i));
            i = 0;
            continue;
        }
        if (entry.updateTime(now)) {
            const double next = task->processTask();
            if (next < 0) {
                m_Logger.logf(Logger::LL_DEBUG, "Task return < 0, scheduling for deletion (%p)\n",
                              static_cast<void*>(task));
                task->scheduleForDeletion();
                continue; // the same entry again: it is erased at once
            }
            entry.scheduleNext(next);
            if (shortest > entry.getTimeLeft() * 1000)
                shortest = static_cast<long>(std::trunc(entry.getTimeLeft() * 1000));
        } else if (shortest > entry.getTimeLeft() * 1000) {
            shortest = static_cast<long>(std::trunc(entry.getTimeLeft() * 1000));
        }
        ++i;
    }
    return shortest;
}

namespace {

// Sleeps until the program's millisecond tick (the boot clock's whole
// milliseconds) reads tick.
void sleepUntilTick(unsigned long long tick)
{
    const timespec at{static_cast<time_t>(tick / 1000), static_cast<long>(tick % 1000) * 1000000};
    while (clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &at, nullptr) == EINTR) { }
}

} // namespace

unsigned long long TimedTaskManager::wakeTick(unsigned long long passTick, long shortest)
{
    // The times left were counted on the tick the pass read: the earliest
    // entry is due when the tick has moved on by them, rounded up.
    return passTick + static_cast<unsigned long long>((shortest + 999) / 1000);
}

void TimedTaskManager::dispatch()
{
    time::keepToDueTimes();
    long shortest = 0;
    for (;;) {
        unsigned long long passTick = 0;
        {
            std::unique_lock<std::mutex> lock(m_ListLock);
            m_ListCondition.wait(lock, [this] { return !m_Tasks.empty() || m_Stopping; });
            if (m_Stopping)
                return;
            passTick = GetTickCount64();
            shortest = runPass(shortest);
            ++m_Passes;
        }
        // One sleep to the tick the earliest entry is due at, on the clock the
        // tick reads: a sleep to 1 ms before it and then tick by tick woke the
        // thread twice a period, and each wake on a busy machine may come late.
        if (shortest > 0)
            sleepUntilTick(wakeTick(passTick, shortest));
        shortest = 100000;
    }
}

} // namespace tarnix::tasks
