// CErgIf: the link into the vehicle manager's memory, over the serial cable
// (g_pComm, byte-echo requests: command bytes with mark parity answered by
// their complement, address and data bytes with space parity echoed) or over
// the USB adapter (a CUsbLink of its own). Multi-byte values go high byte first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "truck/WholeFile.h"

class CUsbLink;
class LoadFile;
class MemFile;

// One record of the vehicle manager's memory image (comm types 1 to 3), as
// written to the image file: data count (at most 32), page, address (low
// byte first), 32 data bytes.
struct VmImageRecord {
    static constexpr std::size_t kSize = 36;
    static constexpr std::size_t kData = 32;
    std::uint8_t count = 0;
    std::uint8_t page = 0;
    std::uint16_t address = 0;
    std::uint8_t data[kData] = {};

    // The record's kSize bytes as written, and the record of the kSize bytes
    // at b (a count past kData reads as kData).
    void Encode(std::uint8_t (&out)[kSize]) const;
    static VmImageRecord Decode(const std::uint8_t* b);
};

// One flash block of a module (comm type 4): data count (at most 224), bits
// 16-23 of the start address, bits 0-15 (low byte first), 224 data bytes.
constexpr std::size_t kFlashBlockSize = 228;
constexpr std::size_t kFlashBlockData = 224;

class CErgIf {
public:
    CErgIf();
    virtual ~CErgIf();

    bool WriteByte(std::uint16_t address, std::uint8_t value);
    bool WriteWord(std::uint16_t address, std::uint16_t value);
    std::uint8_t ReadByte(std::uint16_t address, std::uint8_t page = 0);
    std::uint16_t ReadWord(std::uint16_t address, std::uint8_t page = 0);
    bool WriteBytes(std::uint16_t address, const std::uint8_t* data, int count);
    bool ReadBytes(std::uint16_t address, std::uint8_t* buffer, int count, std::uint8_t page = 0);
    bool WriteWords(std::uint16_t address, const std::uint16_t* words, int count);
    bool ReadMemory32(std::uint32_t address, std::uint8_t* buffer, int count);
    bool WriteMemory32(std::uint32_t address, const std::uint8_t* data, int count);
    bool RunVmCommand(std::uint8_t page, std::uint16_t* out);
    bool Connect(bool showProgress);
    bool ConnectSerial(std::uint32_t baud, std::uint8_t baudCode, bool showProgress);
    bool ConnectAttempts();
    bool ConnectSerialAttempt(std::uint32_t baud, std::uint8_t baudCode);
    bool WakeSerial();
    bool ReadAddressTable();
    bool DetectS12();
    bool ResetToBootLoader();
    bool EnterProgramMode();
    void Synchronize();
    bool Restart();
    bool PingUsbLink();

    // Software programming: read a load file and program the controller
    // by comm type (1 legacy, 2 S12, 3 through the USB adapter with 64 KB
    // pages, 4 a module with 32-bit flash). The controller stays in its boot
    // loader afterwards; callers restart it.
    bool LoadFile(const std::string& path, const std::string& version);
    bool ReadSRecordFile(MemFile& out, ::LoadFile& file);
    // A module's binary image file, read by the bounded reader; false after the message.
    bool ReadBinaryFile(MemFile& out, const std::string& path);
    // The flash blocks of the image records, sealed with whole, the proof of
    // the records' file.
    bool BuildFlashBlocks(const std::uint8_t* records, std::size_t length, MemFile& out,
                          const std::optional<WholeFile>& whole);
    bool ProgramSoftware(MemFile& image, const std::string& version);
    bool LoadTruckSoftware(MemFile& image, const std::string& version);
    bool EraseAndLoad(MemFile& blocks, const std::string& version);
    bool ProgramFpga(MemFile& image, std::size_t length);
    bool EraseSoftware();
    bool EraseFlash();
    // Whether an image of records (comm types 1 to 3) or of flash blocks
    // (comm type 4) may go to the controller: data present, every byte in
    // the controller's flash, no byte given twice. A refused image is
    // reported (DeviceImage) and nothing on the controller changes.
    bool AcceptImage(const MemFile& image) const;
    bool AcceptBlocks(const MemFile& blocks) const;
    bool LoadHelperBlock();
    bool PulseFpgaProgram();
    // The boot loader's area at the top of page 0x3F, as the address table
    // gave it, must be 1 to 0x4000 bytes: erase and programming refuse any
    // other size (0 is also what an unread table leaves) with
    // kBootSizeRefused and false, since they would run over the boot loader.
    bool CheckBootSize() const;
    // After a load that erased the flash and could not write the image
    // whole (its own message first).
    static constexpr const char* kNotLoadedWhole =
        "The truck software was erased and is not loaded whole. Load it again before the truck is used.";
    static constexpr const char* kBootSizeRefused =
        "The truck reports no valid boot loader size. The flash was not erased.";
    // Points the legacy erase and program routines at the bank register at
    // 0xB060, for the rest of the process.
    static void UseAltBankRegister();
    // The legacy routines as they are loaded now.
    static const std::uint8_t* LegacyEraseRoutine();
    static const std::uint8_t* LegacyProgramRoutine();

    // Serial request pieces.
    void SendCommandByte(std::uint8_t c);
    void SendAddress(std::uint16_t a);
    void SendFrameBytes(int count, const std::uint8_t* bytes);
    void SendCallFrame(const std::uint8_t* bytes, int count);
    bool WriteByteUnchecked(std::uint16_t address, std::uint8_t value);
    bool WriteEeprom(std::uint16_t address, const std::uint8_t* data, int count);
    bool ProbeBaud(std::uint32_t baud);

    CUsbLink* m_pUsbLink = nullptr;
    std::uint16_t m_serialAddress = 0;
    std::uint16_t m_modelAddress = 0;
    std::uint16_t m_statusBase = 0;
    std::uint16_t m_pageSelectAddress = 0;
    std::uint16_t m_restartAddress = 0;
    std::uint16_t m_blankCheckRoutine = 0;
    std::uint16_t m_eraseRoutine = 0;
    std::uint16_t m_programRoutine = 0;
    std::uint16_t m_eepromRoutine = 0;
    std::uint16_t m_unlockAddress = 0;
    std::uint16_t m_infoWordAddress = 0;
    std::uint16_t m_moduleInfoBase = 0;
    std::uint16_t m_bootSize = 0;
    int m_tableBase = 0xFECC;
    std::uint32_t m_baudRate = 115200;

private:
    bool UsbPath() const;
    // The erases; in a load (linkLostRaises) a lost serial link raises
    // CComm::CommErr, as it does later in the load, for the caller to report.
    bool EraseLegacyFlash(bool linkLostRaises);
    bool EraseS12Flash(bool linkLostRaises);
    // 0x80 with mark parity answered by 0x7F.
    bool StartAnswered(bool throwOnError);
    bool InEepromWindow(std::uint16_t address, bool byteWrite) const;
    void WriteSpaceEchoed(std::uint8_t b);
    void WriteUnlockWords(std::uint32_t value);
    void SerialRestartCall();
};
