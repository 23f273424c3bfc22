#pragma once
// Periodic work run by the task dispatcher (TimedTaskManager).

#include <atomic>

namespace tarnix::tasks {

class ITask {
public:
    virtual ~ITask() = default;
    // The delay in milliseconds after which the task is due again; 0 means at
    // the dispatcher's next pass, a negative value means finished.
    virtual double processTask() = 0;
    virtual bool isFinished() = 0;

    void scheduleForDeletion() { m_ScheduledForDeletion = true; }
    bool isScheduledForDeletion() const { return m_ScheduledForDeletion; }

private:
    std::atomic<bool> m_ScheduledForDeletion{false};
};

} // namespace tarnix::tasks
