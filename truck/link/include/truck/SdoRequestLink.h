// One SDO request path to a CANopen node: the direct CAN channel (the pallet
// link) or the vehicle manager's mailbox. The package reader's device checks
// go through it.
#pragma once

#include <cstdint>

// One SDO exchange with a node: eight request bytes; with waitReply the
// reply's eight data bytes. False when the request could not be sent or no
// reply came (an abort is a reply: its first byte is 0x80).
class SdoRequestLink {
public:
    virtual ~SdoRequestLink() = default;
    virtual bool SdoRequest(std::uint8_t node, const std::uint8_t (&request)[8], std::uint8_t (&reply)[8],
                            bool waitReply) = 0;
    // Whether the chip family confirmation waits for the device's answer.
    virtual bool ConfirmationAnswered() const { return true; }
};
