// A brand-family counterbalanced truck on the simulated CAN bus: the vehicle
// manager (node 4), traction amplifier (2), traction slave (3), lift
// amplifier (5), armrest (8), hydraulic control (9) and operator display
// (12), each a CANopen node with heartbeats, plus the eleven process data
// frames. The mode-dependent objects are kept once per performance mode
// (1 L, 2 P, 4 H, selected by 4:0x2004/7); every node keeps working (RAM)
// and stored values: 0x1010/1 stores, 0x1011/1 restores the factory values,
// 0x2005/2 restarts the node from its stored values. The signatures are
// those of truck/DeviceContract.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "trucksim/brand_boot.h"
#include <trucksim/canopen_node.h>

namespace trucksim {

struct BrandPreset {
    int truckType = 1; // 1 to 16
    bool armrest = false; // node 8 present
    std::string tractionKind = "AC3T"; // hardware version of node 2 ("DA2M" and "AEM2" have a slave)
    std::string liftKind = "AC3P"; // hardware version of node 5
    std::string vmVersion = "05.0"; // software version of node 4 (four characters)
    std::uint8_t generation = 1; // byte 5 of the device name
    std::uint16_t heartbeatMs = 50;
};

// The vehicle manager's variant text of a truck type ("680C3K" ... "665C4K")
// and the battery type (1 or 2) of that type.
std::string brandVariant(int truckType);
int brandBatteryType(int truckType);

class BrandTruck {
public:
    explicit BrandTruck(BrandPreset preset = {});
    ~BrandTruck();
    BrandTruck(const BrandTruck&) = delete;
    BrandTruck& operator=(const BrandTruck&) = delete;

    bool start(std::uint16_t busPort);
    void stop();
    const BrandPreset& preset() const { return preset_; }

    bool has(std::uint8_t node) const;
    // The module and amplifier boot loaders (the modules enter theirs on the
    // boot-entry signature in 0x2005: sub 6 node 4, sub 2 node 8, sub 3 node 12).
    BrandBootLoaders& boot() { return *boot_; }
    CanopenNode& node(std::uint8_t id);

    // The performance mode now selected (1, 2 or 4).
    int mode() const { return mode_; }
    // A working value; for a mode-dependent object the value of `mode` (0:
    // the selected one).
    std::uint32_t ram(std::uint8_t node, std::uint16_t index, std::uint8_t sub, int mode = 0) const;
    std::uint32_t stored(std::uint8_t node, std::uint16_t index, std::uint8_t sub, int mode = 0) const;
    void setRam(std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::uint32_t v, int mode = 0);
    bool banked(std::uint8_t node, std::uint16_t index) const;

    // Records: stores (0x1010 and the armrest's 0x2005/4) and restarts per node.
    int stores(std::uint8_t node) const;
    int restarts(std::uint8_t node) const;
    // Downloads to a node (banked ones included) in turn: object, value, mode.
    struct Write {
        std::uint16_t index;
        std::uint8_t sub;
        std::uint32_t value;
        int mode;
    };
    std::vector<Write> writes(std::uint8_t node) const;
    void clearWrites();

    // The scripted pedal and lever: the vehicle manager's input ports
    // 0x2002 sub 0x0B (port 0, lever), 0x0C (port 1) and 0x0D (port 2,
    // pedal) answer these values in turn, the last one from then on.
    void scriptPort(std::uint8_t sub, std::vector<std::uint32_t> values);
    int portReads(std::uint8_t sub) const;

    // The data of a process data frame from now on (in place of the counting
    // pattern the truck sends by default).
    void setPdoData(std::uint32_t id, std::array<std::uint8_t, 8> data);

    // Faults: the mode write is acknowledged but the mode stays; every node
    // falls silent (no heartbeats, no answers).
    std::atomic<bool> stuckMode{false};
    void setSilent(bool silent);
    // The vehicle manager takes a new mode late: after a write that changes
    // the mode, this many reads of it still answer the mode before.
    std::atomic<int> modeLagReads{0};

private:
    struct Dev;
    using Key = std::tuple<std::uint8_t, std::uint16_t, std::uint8_t, int>;

    bool onRequest(Dev& d, const canbus::Frame& f, canbus::Frame* reply);
    std::uint32_t onWrite(Dev& d, CanopenNode::Object o, const CanopenNode::Bytes& data, bool* store);
    void copyRamToStored(Dev& d);
    void loadStored(Dev& d);
    void pdoLoop();

    BrandPreset preset_;
    std::map<std::uint8_t, std::unique_ptr<Dev>> devs_;
    std::atomic<int> mode_{1};
    std::atomic<int> lagLeft_{0}, modeBefore_{1};
    mutable std::mutex m_;
    std::map<Key, std::uint32_t> bankRam_, bankStored_, bankFactory_;
    std::map<std::uint8_t, int> stores_, restarts_;
    std::map<std::uint8_t, std::vector<Write>> writes_;
    std::map<std::uint8_t, std::vector<std::uint32_t>> ports_;
    std::map<std::uint8_t, int> portReads_;
    std::map<std::uint32_t, std::array<std::uint8_t, 8>> pdoData_;
    std::atomic<bool> stop_{false};
    std::thread pdo_;
    std::unique_ptr<BrandBootLoaders> boot_;
};

} // namespace trucksim
