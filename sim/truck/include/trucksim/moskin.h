// The warehouse accessory monitor in the USB adapter's 32-bit module memory
// (module 0): the application marker at 0x4004, the fifteen-entry address
// table behind the lock command (T0's first byte the layout number 1-6),
// the processor and version texts, the request byte T5, the status, Wi-Fi,
// meter and date/time records and the single bytes T9 and T11-T14. The two
// IPM modules behind it (module numbers 3 and 2) have memories of their
// own with a three-entry table. Multi-byte values little-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <trucksim/vm.h>

namespace trucksim {

class MoskinModule {
public:
    static constexpr std::uint32_t kMarker = 0x4004;
    static constexpr std::uint32_t kTable = 0x20000100;
    static constexpr std::uint32_t kProcessor = 0x20000200; // T1, 20 bytes
    static constexpr std::uint32_t kVersion = 0x20000220; // T2, 8 bytes
    static constexpr std::uint32_t kMailbox = 0x20001000; // T3, the battery-state mailbox
    static constexpr std::uint32_t kRequest = 0x20000230; // T5
    static constexpr std::uint32_t kStatus = 0x20000240; // T6, 20 bytes
    static constexpr std::uint32_t kWifi = 0x20000260; // T7, 89 or 189 bytes
    static constexpr std::uint32_t kMeters = 0x20000330; // T8, 32 bytes
    static constexpr std::uint32_t kCamera = 0x20000350; // T9
    static constexpr std::uint32_t kDateTime = 0x20000360; // T10, 14 bytes
    static constexpr std::uint32_t kT11 = 0x20000370; // T11 to T14, one byte each
    static constexpr std::uint8_t kIpm1 = 3;
    static constexpr std::uint8_t kIpm2 = 2;

    MoskinModule(UsbAdapterPeer& adapter, int layout, const std::string& version = "02.05");
    ~MoskinModule();

    void setLayout(int layout);
    void setApplication(bool present);
    void setText(std::uint32_t at, const std::string& text, std::size_t field);
    // The IPM behind the monitor: its version text, or no application.
    void setIpm(std::uint8_t module, const std::string& version, bool application = true);
    std::uint8_t byte(std::uint32_t at) const;
    void setByte(std::uint32_t at, std::uint8_t value);
    std::uint32_t word(std::uint32_t at) const;
    void setWord(std::uint32_t at, std::uint32_t value);
    std::vector<std::uint8_t> bytes(std::uint32_t at, std::size_t count) const;
    void setBytes(std::uint32_t at, const std::vector<std::uint8_t>& data);
    // Year, month, day, hour, minute, second into the date/time record.
    void setDateTime(int year, int month, int day, int hour, int minute, int second);

    // Reads of the request byte that still see a request before the module
    // takes it (sets the byte to 0); -1: it never takes one.
    int requestPolls = 2;
    std::vector<std::uint8_t> requests; // every request value written to T5, in turn
    int applied = 0; // requests of 1 taken

private:
    void onRead(std::uint32_t address, int count);
    void onWrite(std::uint32_t address, int count);
    UsbAdapterPeer& adapter_;
    std::function<void(std::uint32_t, int)> previousWrite_;
    int pollsLeft_ = 0;
};

} // namespace trucksim
