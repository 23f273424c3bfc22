// CUsbLink: requests to the vehicle manager and the accessory modules through
// the USB adapter, each wrapped in a framed, CRC-8 checked and acknowledged
// packet on the serial port (g_pComm).
//
// On the wire: 0x7E 0xFF, the frame, its CRC-8 (polynomial 0x07, initial 0,
// over the frame bytes); a 0x00 follows every 0x7E of the frame and the CRC.
// Short frame: command, sequence, page, address high, address low, length,
// payload (at most 64). Long frame (comm type 4, and the 32-bit requests):
// g_usbTarget << 4 | command, sequence, 32-bit field, length, payload (at most 255).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/Crc.h"
#include "truck/DeviceContract.h"

// One step of the adapter's CRC-8 and the whole CRC of a block.
inline std::uint8_t Crc8Update(std::uint8_t crc, std::uint8_t byte) { return support::crc8_update(crc, byte); }
inline std::uint8_t Crc8(const std::uint8_t* data, std::size_t count) { return support::crc8(data, count); }

class CUsbLink {
public:
    enum : std::uint8_t {
        CMD_ACK = 1,
        CMD_CONNECT4 = 3,
        CMD_READ32 = 4,
        CMD_WRITE32 = 5,
        CMD_PROGRAM32 = 7,
        CMD_ERASE32 = 8,
        CMD_UNLOCK = 9,
        CMD_STATUS = 10,
        CMD_LOCK = 11,
        CMD_CONNECT = 0x43,
        CMD_READ = 0x44,
        CMD_WRITE = 0x45,
        CMD_PROGRAM = 0x47,
        CMD_WORDS = 0xC6,
    };
    static constexpr int kShortPayload = 64;
    static constexpr int kLongPayload = 255;

    CUsbLink();
    ~CUsbLink();

    bool Connect();
    int SendFrame(std::uint8_t sequence, std::uint8_t* frame, bool wait);
    int SendFrame4(std::uint8_t sequence, std::uint8_t* frame, bool wait);
    bool ReadAck(std::uint8_t sequence);
    int SendAck(std::uint8_t sequence);
    int ReadMemory(std::uint8_t page, std::uint16_t address, std::uint8_t* buffer, int count);
    std::uint16_t ReadWord(std::uint8_t page, std::uint16_t address);
    int WriteMemory(std::uint8_t page, std::uint16_t address, const std::uint8_t* data, int count);
    int ProgramRecord(std::uint8_t page, std::uint16_t address, const std::uint8_t* data, int count);
    int WriteWords(std::uint16_t address, const std::uint16_t* words, int count);
    int ReadMemory32(std::uint32_t address, std::uint8_t* buffer, int count);
    int WriteMemory32(std::uint32_t address, const std::uint8_t* data, int count);
    int ProgramFlash32(std::uint32_t address, const std::uint8_t* data, int count);
    int EraseSector32(std::uint32_t address);
    int SendUnlock();
    int ClearUnlock();
    std::uint32_t ReadStatus();
    std::uint32_t SendLock();
    int EnterBootLoader();
    int ExitProgramMode();
    bool RunVmCommand(std::uint8_t page, std::uint16_t* out);
    bool ErasePagedFlash();
    bool EraseGlobalFlash();

    // Third word of the erase routine's sector-erase (0x0040) and block-erase
    // (0x0041) calls: the routine refuses calls without it.
    static constexpr std::uint16_t kSectorEraseGuard = ::kSectorEraseGuard;
    static constexpr std::uint16_t kBlockEraseGuard = ::kBlockEraseGuard;

    // The escaped bytes of the last frame sent (for the record of a session).
    static std::vector<std::uint8_t> LastSent();

private:
    int SendShort(std::uint8_t command, std::uint8_t page, std::uint16_t address, const std::uint8_t* payload, int n,
                  bool wait);
    int SendLong(std::uint8_t command, std::uint32_t field, bool fieldMsbFirst, const std::uint8_t* payload, int n,
                 bool wait);
    static void BuildWire(const std::uint8_t* frame, int count);
};
