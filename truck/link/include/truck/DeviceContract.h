// Values that the CANopen devices behind the vehicle manager check before
// they accept a program image. They belong to the devices' firmware; the
// simulated devices use the same header.
#pragma once

#include <cstdint>

// Written to object 0x3329 before an image is downloaded into it.
constexpr std::uint32_t kProgramGuard = 0x3329C0DEu;
