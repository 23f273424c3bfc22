// The traction amplifiers (node 0x26) of the two pallet-truck families that
// are set up through CANopen objects, and an amplifier of neither kind.
//
// First family (model 3700): both kind probes (0x3FFF, 0x2003 sub 2) are
// aborted; the parameters 0x3100-0x317F and the hour meters 0x33BB-0x33C0
// take writes only while the write mode 0x332F is 1; software version
// 0x346A/0x346B, VCL version 0x3463; it loads and uploads its software as
// an AmpNode does.
//
// Second family (3710, KT2): 0x3FFF is aborted, 0x2003 sub 2 answers, the
// vehicle name 0x20A3 ("3710", "KT2-MRx0" or empty); the parameters
// 0x4000-0x4060 take writes only while the gate 0x2008 is 1; 0x4536 = 1
// stores them; an hour meter is set through 0x4537-0x4539 / 0x455B and takes
// the value when its bit of the user-bit object 0x455A / 0x455E changes; the
// version parts 0x2011 sub 2, 3, 6; the error ring 0x4400-0x447F (error word,
// time) with its position 0x44F9, per-fault counters (sub 3-6) and the clear
// object 0x4527.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <trucksim/canopen_node.h>
#include <trucksim/pallet_truck.h>

namespace trucksim {

class Pallet3700Amp : public AmpNode {
public:
    Pallet3700Amp();
    ~Pallet3700Amp() override { stop(); }
    void setVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t vcl);
    // Parameter writes refused because the write mode was not 1.
    int refusedWrites() const;

private:
    int refused_ = 0;
};

class Pallet3710Amp : public CanopenNode {
public:
    explicit Pallet3710Amp(const std::string& vehicleName = "3710");
    ~Pallet3710Amp() override { stop(); }

    void setVehicleName(const std::string& name);
    void setSerial(std::uint32_t serial); // 0x4017 low word, 0x4018 high word
    std::uint32_t serial() const;
    // Ring slot k (0-63): error word (byte 0 type, byte 1 flash-code key) and time.
    void setRingEntry(int k, std::uint32_t error, std::uint32_t time);
    void setRingPosition(std::int32_t p) { setValue(0x44F9, 0, std::uint32_t(p)); }
    // A fault's counters: occurrences, most recent, first, type (sub 3-6).
    void setFault(std::uint16_t object, std::uint32_t count, std::uint32_t last, std::uint32_t first,
                  std::uint32_t type);

    struct UserBitWrite {
        std::uint16_t object;
        std::uint32_t value;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<UserBitWrite> userBitWrites() const;
    int stores() const;
    int clears() const;
    int refusedWrites() const; // writes refused while the gate was closed

private:
    std::vector<UserBitWrite> userBits_;
    int stores_ = 0;
    int clears_ = 0;
    int refused_ = 0;
};

// A traction amplifier of another kind: it answers the probe 0x3FFF.
class WrongKindAmp : public CanopenNode {
public:
    WrongKindAmp();
    ~WrongKindAmp() override { stop(); }
};

// Whole trucks of the two families, as the program `truck` serves them and
// the setup dialogs' tests drive them: the traction amplifier sending its
// heartbeat (and, on the 3710, the pump controller 7, the SIC 4 and the
// OCSS 0x4B with their versions), serial number 70000, year 2022, and hour
// meters past 10000 h, as a truck in service counts them (the key meter
// 12345.6 h, the activity meter 23456.7 h).
struct Pallet3700Truck {
    // A meter's two objects (0x33BE and 0x33BB for the key meter): the
    // setup reads them as object × 100 + seconds / 60 tenths of an hour.
    static constexpr std::uint32_t kKeyObject = 1234, kKeySeconds = 3360; // 12345.6 h
    static constexpr std::uint32_t kActivityObject = 2345, kActivitySeconds = 4020; // 23456.7 h
    Pallet3700Truck();
    bool start(std::uint16_t busPort);
    void stop() { amp.stop(); }
    Pallet3700Amp amp;
};

struct Pallet3710Truck {
    static constexpr std::uint32_t kKeyMeter = 123456, kActivityMeter = 234567; // tenths of an hour
    Pallet3710Truck();
    bool start(std::uint16_t busPort);
    void stop();
    Pallet3710Amp amp;
    CanopenNode psu{7}, sic{4}, css{0x4B};
};

} // namespace trucksim
