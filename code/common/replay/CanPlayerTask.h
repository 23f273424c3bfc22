#pragma once
// Replays the records of a replay source on a channel, as a task of the timed
// task scheduler: at each call one record; a frame is queued, a wait becomes
// the task's delay, the end of the data starts the next repetition or ends the
// task. It forwards the source's pointers in absolute time.

#include <cstdint>
#include <mutex>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "logging/Logger.h"
#include "replay/CanRecord.h"
#include "replay/CanRecordProvider.h"
#include "tasks/ITask.h"

namespace tarnix::channel {
class Channel;
}

namespace tarnix::utils {

class CanPlayerTask : public tasks::ITask, public logging::Logger {
public:
    // repetitions 0 is endless; the wait between repetitions is in milliseconds.
    CanPlayerTask(boost::shared_ptr<channel::Channel> channel, boost::shared_ptr<CanRecordProvider> source,
                  int repetitions, double waitBetween);

    double processTask() override;
    bool isFinished() override;

    virtual void setLoops(int repetitions);
    virtual bool setPointerTime(boost::posix_time::ptime time, uint8_t pointer);
    virtual bool updatePointer(uint8_t pointer);
    virtual boost::posix_time::ptime getCreateTime(uint8_t pointer);
    virtual boost::posix_time::ptime getPointerTime(uint8_t pointer);

private:
    bool m_Running = true;
    bool m_Endless;
    bool m_FetchNext = true;
    CanRecord m_Record;
    boost::shared_ptr<CanRecordProvider> m_Source;
    boost::shared_ptr<channel::Channel> m_Channel;
    int32_t m_RepetitionsLeft;
    double m_WaitBetween;
    std::mutex m_Lock;
};

} // namespace tarnix::utils
