// The battery-state module of generation 3 on the simulated CAN bus: a
// CANopen node (0x42) with two program slots (1 the battery-state
// application, 2 the Wi-Fi chip software) behind the program-download
// objects, the Wi-Fi client configuration and its certificates, and a Wi-Fi
// part that sends its log stream on 0x3C2 while the log output switch
// 0x2701 is 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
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

    // The versions: up to four characters go expedited, a longer text by
    // segmented upload. Slot 1 is 0x100A, slot 2 (Wi-Fi) 0x2021.
    void setVersion(int slot, const std::string& text);
    // Object 0x2700: 1 when the Wi-Fi chip software does not fit.
    void setWifiIncompatible(bool on) { setValue(0x2700, 0, on ? 1 : 0, 1); }

    // Program control 0x1F51.<slot>: 0 stops (boot loader), 3 clears the
    // slot's program, 1 (slot 1) starts the application; each is announced
    // by a boot-up frame announceDelayMs after its answer. The program data
    // 0x1F50.<slot> take block downloads only while the slot is stopped
    // (cleared for a new program), sizes least significant byte first.
    Bytes program(int slot) const { return domain(0x1F50, std::uint8_t(slot)); }
    std::atomic<int> announceDelayMs{20};
    // The program control writes in turn: slot and value.
    std::vector<std::pair<int, int>> controls() const;
    // The Wi-Fi configuration (0x2210) and its certificates (0x2211 CA,
    // 0x2212 client, 0x2213 key) as last downloaded.
    Bytes configuration(std::uint16_t index) const { return domain(index, 0); }

private:
    std::vector<std::pair<int, int>> controls_;
    bool cleared_[3] = {false, false, false};
};

} // namespace trucksim
