/*
 * Holds one step of a replay as a tagged value: both set overloads overwrite all the fields, so a
 * reused record keeps nothing of its former kind, and replay hands the frame to a channel.
 */
#include "replay/CanRecord.h"

#include "channel/Channel.h"

namespace tarnix::utils {

CanRecord::CanRecord() = default;

CanRecord::CanRecord(double waitMilliseconds) { set(waitMilliseconds); }

CanRecord::CanRecord(const KVX_CAN_MSG& frame, bool extended, bool remote) { set(frame, extended, remote); }

void CanRecord::set(double waitMilliseconds)
{
    m_Type = WAIT;
    m_WaitTime = waitMilliseconds;
    m_Frame = KVX_CAN_MSG{};
    m_Extended = m_Remote = false;
}

void CanRecord::set(const KVX_CAN_MSG& frame, bool extended, bool remote)
{
    m_Type = FRAME;
    m_WaitTime = 0.0;
    m_Frame = frame;
    m_Extended = extended;
    m_Remote = remote;
}

// The type is not looked at: a wait or end record would queue its zeroed frame, so test getType
// first.
int CanRecord::replay(const boost::shared_ptr<channel::Channel>& channel) const
{
    if (!channel)
        return 1;
    return channel->queueMsg(m_Frame, m_Extended, m_Remote, 0);
}

} // namespace tarnix::utils
