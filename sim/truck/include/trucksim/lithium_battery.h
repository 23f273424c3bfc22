// The lithium-ion battery's management system on the simulated CAN bus: a
// CANopen node (0x1C) with the versions of its three controllers (0x2203.1-3),
// its own firmware download into 0x2205.<controller> (SDO block download
// whose segments carry their seven bytes in reverse order, checked by a
// CRC-16 of polynomial 0x8021), its general and fault logs (0x2810.1 and .2,
// read by block upload; a plain upload of 0x2810.1 clears the general log)
// and its status frame 0x19C, whose bit 5 of byte 2 is set while it restarts.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include <trucksim/canopen_node.h>

namespace trucksim {

class LithiumBattery : public CanopenNode {
public:
    static constexpr std::uint8_t kNode = 0x1C;
    static constexpr std::uint32_t kStatusId = 0x19C;

    LithiumBattery();
    ~LithiumBattery() override;

    // Controller 1 BMC, 2 BMU, 3 LIBUI.
    void setVersion(std::uint8_t controller, std::uint8_t a, std::uint8_t b, std::uint8_t c);
    Bytes firmware(std::uint8_t controller) const;
    void setLogs(Bytes general, Bytes fault);
    Bytes generalLog() const { return domain(0x2810, 1); }

    // Announces CRC support in the download's initiate answer.
    std::atomic<bool> crcSupport{true};
    // False: the battery sends no status frames at all.
    std::atomic<bool> sendsStatus{true};
    // A download that completes starts a restart: the status frame reports
    // it until finishRestart().
    bool restarting() const { return restarting_; }
    void finishRestart();
    void sendStatus();
    // The sequence bytes of the last download's segments, in turn.
    std::vector<std::uint8_t> downloadSegments() const;
    // The end request's CRC of the last download as sent.
    std::uint16_t receivedCrc() const { return receivedCrc_; }

private:
    bool onFirmwareFrame(const canbus::Frame& f);
    void answer(std::initializer_list<std::uint8_t> bytes);

    enum class State { Idle, Segments, End };
    State state_ = State::Idle;
    std::uint8_t target_ = 0;
    std::uint32_t size_ = 0;
    Bytes image_;
    std::vector<std::uint8_t> segments_;
    std::map<std::uint8_t, Bytes> firmware_;
    std::atomic<bool> restarting_{false};
    std::atomic<std::uint16_t> receivedCrc_{0};
};

} // namespace trucksim
