// A truck controller on the simulated CAN bus: a CANopen node (see
// canopen_node.h) at its node number that also answers the bridge's identity
// requests 0x62A on 0x5AA from the same dictionary, and sends no boot-up
// message when it starts.
#pragma once

#include <trucksim/canopen_node.h>

namespace trucksim {

class TruckCanNode : public CanopenNode {
public:
    explicit TruckCanNode(std::uint8_t node = 1) : CanopenNode(node)
    {
        bootUpOnStart = false;
        addSdoChannel(0x62A, 0x5AA);
    }
    ~TruckCanNode() override { stop(); }
    void setObject(std::uint16_t index, std::uint8_t sub, std::uint32_t v) { setValue(index, sub, v); }
    std::uint32_t object(std::uint16_t index, std::uint8_t sub) { return value(index, sub); }
};

} // namespace trucksim
