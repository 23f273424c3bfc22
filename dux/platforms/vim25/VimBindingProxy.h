// The vim25 client of the ESXi session: the generated proxy with the one
// operation of our own, WaitForUpdatesWithOptions, and the bounds every
// context of the session gets.
#pragma once

#include "soapVimServiceProxy.h"

class VimBindingProxy : public VimServiceProxy {
public:
    // A proxy on the caller's context (which it neither owns nor frees),
    // sending to endpoint (copied).
    VimBindingProxy(struct soap* soap, const char* endpoint);
    ~VimBindingProxy() override;

    // WaitForUpdatesEx with the host told to answer within maxWaitSeconds
    // and the reply awaited for at most receiveSeconds: the host answers
    // "no change" (no returnval) before the receive time-out ends the call.
    // A value not above 0 leaves that bound as it is.
    int WaitForUpdatesWithOptions(_ns1__WaitForUpdatesEx* request, int maxWaitSeconds, int receiveSeconds,
                                  _ns1__WaitForUpdatesExResponse& response);

    // The bounds of a received reply: its length, the depth of its elements
    // and the number of items of one list.
    static void limitReplies(struct soap* soap);

private:
    std::string endpoint_;
};

// A new context for vim25 exchanges: persistent connections, the reply
// bounds, the connect time-out set (seconds).
struct soap* vim25_new_context(int connectSeconds);
