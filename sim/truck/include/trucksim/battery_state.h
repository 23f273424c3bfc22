// The battery-state module of generation 3 on the simulated CAN bus: a
// CANopen node (0x42) whose Wi-Fi part sends its log stream on 0x3C2 while
// the log output switch 0x2701 is 1.
#pragma once

#include <cstdint>
#include <vector>

#include <trucksim/canopen_node.h>

namespace trucksim {

class BatteryStateModule : public CanopenNode {
public:
    static constexpr std::uint8_t kNode = 0x42;
    static constexpr std::uint32_t kLogId = 0x3C2;

    BatteryStateModule();
    ~BatteryStateModule() override;

    bool logOutput() const { return value(0x2701, 0) == 1; }
    // Sends the bytes as log frames of up to eight bytes while the output is
    // on; false (nothing sent) while it is off.
    bool log(const std::vector<std::uint8_t>& bytes);
};

}  // namespace trucksim
