#pragma once
// The consumer side of a channel: the channel's fan-out hands every received
// and every sent message to its listeners.

#include "kvxwin.h"

namespace tarnix::listeners {

// The direction of a message handed to a listener. A channel only uses
// received and sent; the triggered trace also passes start and stop by hand.
enum LISTENER_STATE { LS_START = 0, LS_STOP = 1, LS_RECEIVED = 2, LS_SENT = 3 };

// Called on the channel's receive thread (received messages) and on its send
// thread (sent messages), possibly at the same time. The message is valid only
// during the call; a listener that keeps one copies it.
class ChannelListener {
public:
    virtual ~ChannelListener() = default;
    virtual void messageReceived(const KVX_MSG* msg) { }
    virtual void messageSent(const KVX_MSG* msg, int tag) { }
    // The entry of the fan-out: received goes to messageReceived, every other
    // state to messageSent.
    virtual int queueMessage(KVX_MSG* msg, LISTENER_STATE state, int tag)
    {
        if (state == LS_RECEIVED)
            messageReceived(msg);
        else
            messageSent(msg, tag);
        return 1;
    }
    // A listener that answers true when it registers is called on the
    // receive thread after each batch, the messages it took at one wake, has
    // passed every listener (idle: its wait for messages timed out, no batch
    // came), until it unregisters. It may leave work of the batch's messages
    // for that call (one write of many lines), while batchListener() names it.
    virtual bool wantsBatchEnds() const { return false; }
    virtual void receiveBatchEnded(bool idle) { }
};

namespace detail {
inline thread_local const ChannelListener* t_BatchListener = nullptr;
}

// The listener that the calling thread is handing a message of a receive
// batch now; null in any other call (the send thread, a direct call).
inline const ChannelListener* batchListener() { return detail::t_BatchListener; }

} // namespace tarnix::listeners
