// Values and code that belong to the firmware of the vehicle manager and of
// the devices behind it: the program must send exactly what the controller
// checks. The simulated truck (sim/truck) uses this same header, so these are
// the values of the simulated controllers; a real controller checks its own
// values and refuses ours until they are supplied here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The boot code's unlock value: written to the vehicle manager's unlock
// address (high word first) before a restart that must stay in the boot
// loader, and sent to the USB adapter's devices to unlock their flash.
constexpr std::uint32_t kVmUnlockValue = 0x5AC3A53Cu;

// Third word of the flash erase routine's sector-erase (0x0040) and
// block-erase (0x0041) calls: the routine refuses calls without it.
constexpr std::uint16_t kSectorEraseGuard = 0xE5A5;
constexpr std::uint16_t kBlockEraseGuard = 0xB5A5;

// Written to object 0x3329 before an image is downloaded into it: the
// programming unlock of the amplifiers behind the vehicle manager and of the
// side-loader trucks' power amplifiers on the CAN bus (one amplifier family).
constexpr std::uint32_t kProgramGuard = 0x3329C0DEu;

// Machine code of the legacy controller, of the lengths its loader expects.
// The tables hold no code of the controller yet: a legacy controller cannot
// be set up or programmed until its code is supplied. The erase and program
// routines name their bank register (0xB040) as operands at fixed offsets
// (the operand's low byte at kEraseBankOperands / kProgramBankOperands), so
// that a controller with the register at 0xB060 can be served by patching
// them; the placeholders carry those operands.
namespace legacy {

constexpr std::size_t kBootstrapLength = 256; // loaded through the boot pins
constexpr std::size_t kEepromLength = 43; // at 0x0080
constexpr std::size_t kEraseLength = 95; // at 0xA000, called with 0xFF
constexpr std::size_t kProgramLength = 112; // at 0xA000, streams the data bytes
constexpr std::size_t kHelperLength = 33; // at 0x00C7, copies the stored FPGA image

constexpr std::uint16_t kRoutineAddress = 0xA000;
constexpr std::uint16_t kHelperAddress = 0x00C7;
constexpr std::uint16_t kBankRegister = 0xB040;
constexpr std::uint16_t kAltBankRegister = 0xB060;

constexpr std::array<std::size_t, 6> kEraseBankOperands = {9, 19, 29, 39, 49, 59};
constexpr std::array<std::size_t, 4> kProgramBankOperands = {25, 35, 45, 55};

template <std::size_t N, std::size_t K>
constexpr std::array<std::uint8_t, N> WithBankOperands(const std::array<std::size_t, K>& at)
{
    std::array<std::uint8_t, N> code{};
    for (std::size_t i : at) {
        code[i - 1] = std::uint8_t(kBankRegister >> 8);
        code[i] = std::uint8_t(kBankRegister);
    }
    return code;
}

constexpr std::array<std::uint8_t, kBootstrapLength> kBootstrap{};
constexpr std::array<std::uint8_t, kEepromLength> kEepromRoutine{};
constexpr auto kEraseRoutine = WithBankOperands<kEraseLength>(kEraseBankOperands);
constexpr auto kProgramRoutine = WithBankOperands<kProgramLength>(kProgramBankOperands);
constexpr std::array<std::uint8_t, kHelperLength> kHelperBlock{};

} // namespace legacy

// Pallet trucks. Placeholders: the real controllers' values are not known
// here; these are the ones the simulated pallet truck checks.
namespace pallet {

constexpr std::size_t kLoadRoutineLength = 264; // 33 boot data frames of 8 bytes

// The first-generation vehicle manager's load and erase routines, loaded
// into its boot loader before an erase (placeholder bytes: a counting
// pattern, so that a frame sent out of order or twice shows).
constexpr std::array<std::uint8_t, kLoadRoutineLength> MakeLoadRoutineTable()
{
    std::array<std::uint8_t, kLoadRoutineLength> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
        t[i] = std::uint8_t(0xA5 ^ (i * 7));
    return t;
}
constexpr std::array<std::uint8_t, kLoadRoutineLength> kLoadRoutineTable = MakeLoadRoutineTable();

// Bytes 1 to 3 of the steer amplifier's start-download request (placeholder).
constexpr std::array<std::uint8_t, 3> kSteerStartPattern = {0x5E, 0x7C, 0x01};

// Written to object 0x2106 of a second-generation vehicle manager to unlock
// a download for the chip family (placeholders; the package reader's chip
// family confirmation writes the same values).
constexpr std::uint32_t kTivaUnlockValue = 0x54495641u;
constexpr std::uint32_t kNxpUnlockValue = 0x4E585030u;

} // namespace pallet

// The brand-family counterbalanced trucks (CANopen nodes 2 to 12): the
// signatures their nodes check in object 0x2005 (sub 2 restarts the node,
// sub 1 erases its error log) and the store and restore signatures of
// objects 0x1010 and 0x1011 (the letters "save" and "load", least
// significant byte first).
constexpr std::uint32_t kBrandRestartSignature = 0x74727372u; // "rsrt"
constexpr std::uint32_t kBrandEraseSignature = 0x72617263u; // "crar"
constexpr std::uint32_t kCanopenStoreSignature = 0x65766173u; // "save"
constexpr std::uint32_t kCanopenRestoreSignature = 0x64616F6Cu; // "load"
// Written (least significant byte first) to object 0x2005 of a brand-family
// module (sub 6 vehicle manager, 2 armrest, 3 operator display): the module
// leaves its software for its CAN boot loader.
constexpr std::uint32_t kBrandBootEntrySignature = 0x746F6F62u; // "boot"
