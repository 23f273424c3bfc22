/*
 * Tallies the frames, bus errors and overruns that a channel hands over, in atomics that need no
 * lock. The object stays registered from construction to destruction, and its shared pointer keeps
 * the channel alive until it has unregistered. Totals run until a reset, while a separate counter
 * restarts at each rate query.
 */
#include "listeners/MessageCountListener.h"

#include <cmath>

#include "channel/FrameTypes.h"

namespace tarnix::listeners {

MessageCountListener::MessageCountListener(boost::shared_ptr<channel::Channel> channel) : m_Channel(std::move(channel))
{
    reset();
    m_Channel->registerListener(this);
}

MessageCountListener::~MessageCountListener()
{
    m_Channel->unregisterListener(this);
    m_Channel.reset();
}

void MessageCountListener::messageReceived(const KVX_MSG* msg)
{
    if (channel::isCanFrame(msg->type)) {
        ++m_Received;
        ++m_SinceQuery;
    } else if (msg->type == KVX_MT_BUS_ERROR) {
        ++m_BusErrors;
    } else if (msg->type == KVX_MT_OVERRUN) {
        m_Overruns += msg->payload[1] & 0x7F; // without the hardware bit
    }
}

void MessageCountListener::messageSent(const KVX_MSG* msg, int tag)
{
    if (channel::isCanFrame(msg->type)) {
        ++m_Sent;
        ++m_SinceQuery;
    }
}

int MessageCountListener::getMessagesPerSeconds()
{
    const time::Time now;
    const double ms = now - m_LastQuery;
    // Read and zeroed in one step, so a frame arriving meanwhile counts for the next interval. 50
    // frames in 200 ms give 250.
    const double frames = m_SinceQuery.exchange(0);
    m_LastQuery = now;
    if (ms <= 0)
        return 0;
    return static_cast<int>(std::trunc(frames * 1000 / ms));
}

void MessageCountListener::reset()
{
    m_Sent = 0;
    m_Received = 0;
    m_SinceQuery = 0;
    m_BusErrors = 0;
    m_Overruns = 0;
    m_Channel->resetTxErrorCnt();
    m_LastQuery.refresh();
}

} // namespace tarnix::listeners
