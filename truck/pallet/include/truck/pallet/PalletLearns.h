// The pallet truck's learn procedures: the steer handle's centre measured
// by the service program on the steer amplifier (node 7) and written back as
// its limits, and the learns the truck runs itself (steer on some models,
// height), which the program starts and polls. Messages go through the
// link's message hook; waits through its sleep hook.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CPalletLink;

namespace pallet {

constexpr std::uint8_t kSteerNode = 7;

// The acceptance windows of a handle input (bounds inclusive, signed).
bool SteerInputAccepted(std::uint16_t model, std::int32_t value);
// The smallest accepted reading; false when none is accepted.
bool SmallestAccepted(std::uint16_t model, const std::vector<std::int32_t>& readings, std::int32_t& m);
// The upper limit as the amplifier takes it at 6000 and above (x 6.5536,
// the integer part).
std::uint32_t ScaledUpperLimit(std::int32_t upper);

// The models whose truck runs the steer learn itself.
bool TruckRunsSteerLearn(std::uint16_t model);

// The learn of the program: reads, checks and writes as described in the
// service manual, "Learn Complete" at the end. Every failed or aborted
// transfer ends it with its message. Returns true when complete.
bool LearnSteer(CPalletLink& link, std::uint16_t model);

// Object 0x3010: sub-index 1 = 702, sub-index 2 = the scaled value. False
// when either write gets no reply or is aborted.
bool WriteScaledUpperLimit(CPalletLink& link, std::uint32_t value);

// The learns run by the truck: start and poll (100 ms apart, at most
// maxPolls), wait 1000 ms and report by the result byte. Returns the byte
// (0 when none came).
enum class TruckLearn { kSteer, kHeight };
std::uint8_t RunTruckLearn(CPalletLink& link, TruckLearn which);
int TruckLearnPolls(TruckLearn which);  // 6 or 600
std::string TruckLearnResultText(TruckLearn which, std::uint8_t result);

}  // namespace pallet
