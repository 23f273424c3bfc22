// One SDO request path to a CANopen node: the direct CAN channel (the pallet
// link) or the vehicle manager's mailbox. The package reader's device checks
// go through it.
#pragma once

#include <cstdint>

#include "truck/SdoRequests.h"

// One SDO exchange with a node: a request (truck/SdoRequests.h); with
// waitReply the reply's eight data bytes. False when the request could not be
// sent or no reply came (an abort is a reply: its first byte is 0x80).
class SdoRequestLink {
public:
    virtual ~SdoRequestLink() = default;
    virtual bool SdoRequest(std::uint8_t node, const sdo::Request& request, std::uint8_t (&reply)[8],
                            bool waitReply) = 0;
    // Whether the chip family confirmation waits for the device's answer.
    virtual bool ConfirmationAnswered() const { return true; }
};
