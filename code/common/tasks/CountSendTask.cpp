/*
 * Each run tries to queue the stored frame once, and the channel's answer decides what follows.
 * Stopped ends the task; suspended and full return before the countdown, so retries use up none of
 * the count. The returned delay tells the dispatcher when to call again.
 */
#include "tasks/CountSendTask.h"

#include <cstring>

#include "channel/FrameTypes.h"

namespace tarnix::tasks {

CountSendTask::CountSendTask(boost::shared_ptr<channel::Channel> channel, const KVX_CAN_MSG& frame, uint8_t type,
                             uint32_t count, double period)
    : m_Channel(std::move(channel)), m_Count(static_cast<int32_t>(count)), m_Period(period)
{
    std::memset(&m_Message, 0, sizeof m_Message);
    m_Message.type = type;
    std::memcpy(m_Message.payload, &frame, sizeof frame);
}

CountSendTask::CountSendTask(boost::shared_ptr<channel::Channel> channel, const KVX_CAN_MSG& frame, bool extended,
                             bool remote, uint32_t count, double period)
    : CountSendTask(std::move(channel), frame, channel::canFrameType(extended, remote), count, period)
{ }

double CountSendTask::processTask()
{
    KVX_CAN_MSG frame;
    std::memcpy(&frame, m_Message.payload, sizeof frame);
    switch (m_Channel->queueMsg(frame, m_Message.type, 0)) {
    case 1: // channel stopped
        m_Finished = true;
        return -1;
    case 2: // suspended: try again a period later, not counted
        return m_Period;
    case 3: // queue full: try again at the next pass, not counted
        return 0;
    default: break;
    }
    // Tested before the decrement, so an endless task's count stays 0.
    if (m_Count == 0)
        return m_Period;
    // With count 3 the runs leave 2, 1 and 0: the third finishes without waiting another period.
    if (--m_Count > 0)
        return m_Period;
    m_Finished = true;
    return -1;
}

} // namespace tarnix::tasks
