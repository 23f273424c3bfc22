#pragma once
// Counts a channel's sent and received frames, bus errors and overruns, and
// gives the frames per second. Written by the channel's two threads, read and
// reset by the window thread.

#include <atomic>
#include <cstdint>

#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include "channel/Channel.h"
#include "listeners/ChannelListener.h"
#include "time/Time.h"

namespace tarnix::listeners {

class MessageCountListener : public ChannelListener {
public:
    explicit MessageCountListener(boost::shared_ptr<channel::Channel> channel);
    ~MessageCountListener() override;

    void messageReceived(const KVX_MSG* msg) override;
    void messageSent(const KVX_MSG* msg, int tag) override;

    // Frames (both directions) per second since the last query or reset.
    int getMessagesPerSeconds();
    uint32_t getSentCount() const { return m_Sent; }
    uint32_t getReceivedCount() const { return m_Received; }
    uint32_t getBusErrorCount() const { return m_BusErrors; }
    uint32_t getOverrunCount() const { return m_Overruns; }
    int32_t getTxErrorCount() const { return m_Channel->getTxErrorCnt(); }
    void reset();

private:
    std::atomic<uint32_t> m_Sent{0};
    std::atomic<uint32_t> m_Received{0};
    std::atomic<uint32_t> m_SinceQuery{0};
    std::atomic<uint32_t> m_BusErrors{0};
    std::atomic<uint32_t> m_Overruns{0};
    boost::shared_ptr<channel::Channel> m_Channel;
    time::Time m_LastQuery;
};

} // namespace tarnix::listeners
