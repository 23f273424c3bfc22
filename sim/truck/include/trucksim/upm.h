// The UPM relay module in the USB adapter's 32-bit module memory: the
// application marker at 0x4004, the address table (T0 to T7) at the address
// the adapter's lock command returns, the texts, the live analog block and
// input byte, the monitored relay, the relay test bits and the
// configuration block (truck data, I/O block, factory marker at C + 0xFC).
// Multi-byte values little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <trucksim/vm.h>

namespace trucksim {

class UpmModule {
public:
    static constexpr std::uint32_t kMarker = 0x4004;
    static constexpr std::uint32_t kTable = 0x20000100;
    static constexpr std::uint32_t kText1 = 0x20000200;
    static constexpr std::uint32_t kVersion = 0x20000220;
    static constexpr std::uint32_t kAnalog = 0x20000240;
    static constexpr std::uint32_t kInputs = 0x20000270;
    static constexpr std::uint32_t kMonitoredRelay = 0x20000271;
    static constexpr std::uint32_t kRelayTest = 0x20000272;
    static constexpr std::uint32_t kConfig = 0x20000400;
    static constexpr std::uint32_t kIoBlock = kConfig + 0x58;
    static constexpr std::uint32_t kFactoryMarker = kConfig + 0xFC;

    UpmModule(UsbAdapterPeer& adapter, const std::string& version = "UPM10.2");
    ~UpmModule();
    UpmModule(const UpmModule&) = delete;
    UpmModule& operator=(const UpmModule&) = delete;

    void setApplication(bool present);
    void setText(std::uint32_t at, const std::string& text, std::size_t field);
    void setWord(std::uint32_t at, std::uint32_t value);
    std::uint32_t word(std::uint32_t at) const;
    std::uint8_t byte(std::uint32_t at) const;
    void setByte(std::uint32_t at, std::uint8_t value);
    // A raw 12-bit reading of one of the eleven analog channels.
    void setReading(int channel, std::uint32_t raw) { setWord(kAnalog + 4 * std::uint32_t(channel), raw); }
    // The digital input bits (bit 0 DIN1 to bit 3 DIN4).
    void setInputs(std::uint8_t bits) { setByte(kInputs, bits); }
    // The module's factory settings, as taken after the marker was cleared
    // and the module restarted.
    void factoryDefaults();
    // Relay r (0 to 3) is forced to the opposite of its normal state.
    bool relayForced(int r) const { return (byte(kRelayTest) >> r & 1) != 0; }
    // Every value written to the relay test byte, in turn.
    std::vector<std::uint8_t> relayTestWrites;
    int restarts = 0;

private:
    UsbAdapterPeer& adapter_;
};

} // namespace trucksim
