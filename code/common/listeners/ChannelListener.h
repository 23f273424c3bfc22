#pragma once
// The consumer side of a channel: the channel's fan-out hands every received
// and every sent message to its listeners.

#include <kvxwin.h>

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
};

} // namespace tarnix::listeners
