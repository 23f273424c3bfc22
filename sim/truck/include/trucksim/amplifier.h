// A side-loader truck's power amplifier on the simulated CAN bus: a CANopen
// node with the amplifier's own objects. Its software version (0x3463), the
// write enable (0x332F: parameter objects 0x3100-0x317F, 0x3200-0x32FF and the hour meters
// 0x33BB-0x33C0 take writes only while it is 1), the program download object
// 0x3329 (a block download there needs the unlock value written to it
// first), the two uploadable software parts (0x332A sub-indices 1 and 2) and
// the upload mode (0x3327). The parts a download delivers become the
// uploadable parts at the next reset, as a new program would report them.
#pragma once

#include <vector>

#include <trucksim/canopen_node.h>

namespace trucksim {

class SideLoaderAmplifier : public CanopenNode {
public:
    explicit SideLoaderAmplifier(std::uint8_t node, std::uint16_t version = 1234, std::uint16_t heartbeatMs = 100);
    ~SideLoaderAmplifier() override { stop(); }

    // The parts downloaded to 0x3329 since the last reset, in turn.
    std::vector<Bytes> loadedParts() const;
    bool unlocked() const;
    // Parameter writes refused because the write enable was not set.
    int refusedWrites() const;

private:
    std::vector<Bytes> parts_;
    bool unlocked_ = false;
    int refused_ = 0;
};

} // namespace trucksim
