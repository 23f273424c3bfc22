#pragma once
// Queues one CAN frame on a channel a given number of times (0: endlessly)
// at a fixed period.

#include <atomic>
#include <cstdint>

#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include "channel/Channel.h"
#include "tasks/ITask.h"

namespace tarnix::tasks {

class CountSendTask : public ITask {
public:
    CountSendTask(boost::shared_ptr<channel::Channel> channel, const KVX_CAN_MSG& frame, uint8_t type, uint32_t count,
                  double period);
    CountSendTask(boost::shared_ptr<channel::Channel> channel, const KVX_CAN_MSG& frame, bool extended, bool remote,
                  uint32_t count, double period);

    double processTask() override;
    bool isFinished() override { return m_Finished; }

private:
    boost::shared_ptr<channel::Channel> m_Channel;
    KVX_MSG m_Message;
    int32_t m_Count;
    double m_Period;
    std::atomic<bool> m_Finished{false};
};

} // namespace tarnix::tasks
