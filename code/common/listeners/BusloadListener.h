#pragma once
// The bus load of a channel in percent: the bits that its frames occupy on the
// bus, divided by the channel's bit rate.

#include <atomic>
#include <cstdint>

#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

#include "channel/Channel.h"
#include "listeners/ChannelListener.h"
#include "time/Time.h"

namespace tarnix::listeners {

// The number of bits the frame occupies on the bus (stuff bits and the fixed
// tail included), modulo 256.
uint8_t countMessageBits(const KVX_CAN_MSG* frame, bool extended, bool remote);

class BusloadListener : public ChannelListener {
public:
    explicit BusloadListener(boost::shared_ptr<channel::Channel> channel);
    ~BusloadListener() override;

    void messageReceived(const KVX_MSG* msg) override;
    void messageSent(const KVX_MSG* msg, int tag) override;

    // The load of the interval that ends now; starts the next interval.
    double getBusload();
    void reset();

private:
    void count(const KVX_MSG* msg);

    time::Time m_IntervalStart;
    std::atomic<uint32_t> m_Bits{0};
    boost::shared_ptr<channel::Channel> m_Channel;
};

} // namespace tarnix::listeners
