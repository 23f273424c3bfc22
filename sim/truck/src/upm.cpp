/*
 * Presents a module's memory through a USB adapter's 32-bit address map. The constructor writes a
 * pointer table, the texts and input bytes, then the factory settings, and hooks the adapter's
 * restart and write callbacks. Its reads and writes of memory go through byte and setByte, so they
 * see the same cells the adapter's own commands change.
 */
#include <trucksim/upm.h>

namespace trucksim {

UpmModule::UpmModule(UsbAdapterPeer& adapter, const std::string& version) : adapter_(adapter)
{
    adapter_.status = kTable; // what the lock command answers
    const std::uint32_t table[8] = {0, kText1, kVersion, kAnalog, kInputs, kMonitoredRelay, kRelayTest, kConfig};
    for (std::uint32_t i = 0; i < 8; ++i)
        setWord(kTable + 4 * i, table[i]);
    setApplication(true);
    setText(kText1, "UPM-T1", 20);
    setText(kVersion, version, 8);
    for (int c = 0; c < 11; ++c)
        setReading(c, 0);
    setByte(kInputs, 0);
    setByte(kMonitoredRelay, 1);
    setByte(kRelayTest, 0);
    factoryDefaults();
    // A restart after the factory marker was cleared takes the factory
    // settings.
    adapter_.onRestart = [this] {
        ++restarts;
        // An erased marker byte reads 0xFF, not 0, so only an explicitly written zero brings the
        // factory settings back.
        if (byte(kFactoryMarker) == 0)
            factoryDefaults();
    };
    adapter_.onWrite32 = [this](std::uint32_t at, int count) {
        // True when the written range covers the relay byte. Subtracting rather than adding the
        // count avoids wrapping at the top of the address space. The adapter calls this after
        // storing, so byte returns the new value.
        if (at <= kRelayTest && kRelayTest - at < std::uint32_t(count))
            relayTestWrites.push_back(byte(kRelayTest));
    };
}

UpmModule::~UpmModule()
{
    // Both callbacks capture this, so they must be gone before the module is; the adapter has to
    // outlive the module.
    adapter_.onRestart = nullptr;
    adapter_.onWrite32 = nullptr;
}

void UpmModule::factoryDefaults()
{
    // Clears first, because the texts and I/O bytes below are written over this range.
    for (std::uint32_t i = 0x04; i < 0x58; ++i)
        setByte(kConfig + i, 0);
    setText(kConfig + 0x04, "Other", 20);
    setText(kConfig + 0x18, "000000", 20);
    for (std::uint32_t k = 0; k < 6; ++k) {
        const std::uint8_t ain[5] = {9, 1, 1, 50, 0};
        for (std::uint32_t b = 0; b < 5; ++b)
            setByte(kIoBlock + 5 * k + b, ain[b]);
    }
    for (std::uint32_t i = 0x1E; i < 0x2E; i += 2) {
        setByte(kIoBlock + i, 9);
        setByte(kIoBlock + i + 1, 1);
    }
    setByte(kIoBlock, 9);
    setByte(kIoBlock + 0x1E, 0); // DIN1 key on meter
    setByte(kIoBlock + 0x20, 1); // DIN2 deadman meter
    setByte(kFactoryMarker, 1);
}

void UpmModule::setApplication(bool present) { setWord(kMarker, present ? 0x00000001 : 0xFFFFFFFF); }

void UpmModule::setText(std::uint32_t at, const std::string& text, std::size_t field)
{
    for (std::size_t i = 0; i < field; ++i)
        setByte(at + std::uint32_t(i), i < text.size() ? std::uint8_t(text[i]) : 0);
}

void UpmModule::setWord(std::uint32_t at, std::uint32_t v)
{
    for (std::uint32_t i = 0; i < 4; ++i)
        setByte(at + i, std::uint8_t(v >> (8 * i)));
}

std::uint32_t UpmModule::word(std::uint32_t at) const
{
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        v |= std::uint32_t(byte(at + i)) << (8 * i);
    return v;
}

std::uint8_t UpmModule::byte(std::uint32_t at) const
{
    // A lookup with find keeps reads from creating cells; a missing cell stands for erased flash.
    auto it = adapter_.memory32.find(at);
    return it == adapter_.memory32.end() ? 0xFF : it->second;
}

void UpmModule::setByte(std::uint32_t at, std::uint8_t v) { adapter_.memory32[at] = v; }

} // namespace trucksim
