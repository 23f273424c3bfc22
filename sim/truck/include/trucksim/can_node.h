// A truck controller on the simulated CAN bus: a CANopen SDO server (expedited
// uploads and downloads of a small object dictionary) at its node number, and
// the bridge's identity request 0x62A answered on 0x5AA.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <canbus/node.h>

namespace trucksim {

class TruckCanNode {
public:
    explicit TruckCanNode(std::uint8_t node = 1) : node_(node) {}
    ~TruckCanNode() { stop(); }
    bool start(std::uint16_t busPort);  // attaches to the bus and answers on a thread
    void stop();
    bool send(const canbus::Frame& f);   // a frame of its own (status, heartbeat ...)
    void setObject(std::uint16_t index, std::uint8_t sub, std::uint32_t value);
    std::uint32_t object(std::uint16_t index, std::uint8_t sub);
    int requests() const { return requests_; }
    // Fault: this many of the next requests go unanswered.
    std::atomic<int> ignoreRequests{0};

private:
    void serve();
    void answer(const canbus::Frame& f);
    std::uint8_t node_;
    canbus::Node bus_;
    std::mutex m_;
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::uint32_t> objects_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace trucksim
