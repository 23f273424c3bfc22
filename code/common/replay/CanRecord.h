#pragma once
// One replay record: a wait, a CAN frame to send, or the end of the data.

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include "kvxwin.h"

namespace tarnix::channel {
class Channel;
}

namespace tarnix::utils {

class CanRecord {
public:
    enum Type : int32_t { WAIT = 0, FRAME = 1, END = 2 };

    // An end record.
    CanRecord();
    // A wait of the given milliseconds.
    explicit CanRecord(double waitMilliseconds);
    CanRecord(const KVX_CAN_MSG& frame, bool extended, bool remote);

    void set(double waitMilliseconds);
    void set(const KVX_CAN_MSG& frame, bool extended, bool remote);

    int32_t getType() const { return m_Type; }
    // The wait of a wait record, 0 for any other.
    double getWaitTime() const { return m_Type == WAIT ? m_WaitTime : 0.0; }
    const KVX_CAN_MSG& getFrame() const { return m_Frame; }
    bool isExtended() const { return m_Extended; }
    bool isRemote() const { return m_Remote; }

    // Queues the frame on the channel with tag 0: 0 queued, 1 stopped,
    // 2 suspended, 3 queue full (a missing channel counts as stopped).
    int replay(const boost::shared_ptr<channel::Channel>& channel) const;

private:
    double m_WaitTime = 0.0;
    int32_t m_Type = END;
    KVX_CAN_MSG m_Frame{};
    bool m_Extended = false;
    bool m_Remote = false;
};

} // namespace tarnix::utils
