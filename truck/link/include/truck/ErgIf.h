// CErgIf: the link into the vehicle manager's memory, over the serial cable
// (g_pComm, byte-echo requests: command bytes with mark parity answered by
// their complement, address and data bytes with space parity echoed) or over
// the USB adapter (a CUsbLink of its own). Multi-byte values go high byte first.
#pragma once

#include <cstdint>

class CUsbLink;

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
    bool WakeSerial();
    bool ReadAddressTable();
    bool DetectS12();
    bool ResetToBootLoader();
    bool EnterProgramMode();
    void Synchronize();
    bool Restart();
    bool PingUsbLink();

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
    // 0x80 with mark parity answered by 0x7F.
    bool StartAnswered(bool throwOnError);
    bool InEepromWindow(std::uint16_t address, bool byteWrite) const;
    void WriteSpaceEchoed(std::uint8_t b);
    void WriteUnlockWords(std::uint32_t value);
    void SerialRestartCall();
};
