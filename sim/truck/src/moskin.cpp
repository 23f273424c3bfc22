#include <trucksim/moskin.h>

namespace trucksim {

namespace {
constexpr std::uint32_t kIpmTable = 0x20000100;
constexpr std::uint32_t kIpmText = 0x20000200;
constexpr std::uint32_t kIpmVersion = 0x20000220;

// Low byte first, the order word() reads back: 0x20000200 is stored as 00 02 00 20.
void Put(std::map<std::uint32_t, std::uint8_t>& memory, std::uint32_t at, std::uint32_t v)
{
    for (std::uint32_t i = 0; i < 4; ++i)
        memory[at + i] = std::uint8_t(v >> (8 * i));
}
// The whole field is written, so zeros wipe the rest of a longer old text. Text that fills the
// field gets no closing zero.
void PutText(std::map<std::uint32_t, std::uint8_t>& memory, std::uint32_t at, const std::string& text,
             std::size_t field)
{
    for (std::size_t i = 0; i < field; ++i)
        memory[at + std::uint32_t(i)] = i < text.size() ? std::uint8_t(text[i]) : 0;
}
} // namespace

MoskinModule::MoskinModule(UsbAdapterPeer& adapter, int layout, const std::string& version) : adapter_(adapter)
{
    adapter_.status = kTable;
    const std::uint32_t table[15] = {0,       kProcessor, kVersion,  kMailbox, 0,        kRequest, kStatus, kWifi,
                                     kMeters, kCamera,    kDateTime, kT11,     kT11 + 1, kT11 + 2, kT11 + 3};
    // Entries lie four bytes apart, so entry 5, kRequest, is at kTable + 20. Entry 0 is a
    // placeholder that setLayout() fills next.
    for (std::uint32_t i = 0; i < 15; ++i)
        setWord(kTable + 4 * i, table[i]);
    setLayout(layout);
    setApplication(true);
    setText(kProcessor, "MK22FN512VLH12", 20);
    setText(kVersion, version, 8);
    setByte(kRequest, 0);
    // Bytes never set read back as 0xFF through byte(), so these areas need explicit zeros.
    for (std::uint32_t i = 0; i < 20; ++i)
        setByte(kStatus + i, 0);
    for (std::uint32_t i = 0; i < 189; ++i)
        setByte(kWifi + i, 0);
    for (std::uint32_t i = 0; i < 32; ++i)
        setByte(kMeters + i, 0);
    setByte(kCamera, 0);
    for (std::uint32_t i = 0; i < 4; ++i)
        setByte(kT11 + i, 0);
    setDateTime(2024, 2, 29, 13, 30, 0);
    setIpm(kIpm1, "01.03");
    setIpm(kIpm2, "01.04");
    // A gateway made before the module keeps its hook behind the module's.
    previousWrite_ = adapter_.onWrite32;
    adapter_.onRead32 = [this](std::uint32_t a, int n) { onRead(a, n); };
    adapter_.onWrite32 = [this](std::uint32_t a, int n) {
        onWrite(a, n);
        if (previousWrite_)
            previousWrite_(a, n);
    };
}

MoskinModule::~MoskinModule()
{
    // The hooks capture this and must go before the object does.
    adapter_.onRead32 = nullptr;
    adapter_.onWrite32 = previousWrite_;
}

// Just the low byte of the layout survives; the other three bytes of entry 0 become zero.
void MoskinModule::setLayout(int layout) { setWord(kTable, std::uint32_t(layout) & 0xFF); }

void MoskinModule::setApplication(bool present) { setWord(kMarker, present ? 0x00000001 : 0xFFFFFFFF); }

void MoskinModule::setText(std::uint32_t at, const std::string& text, std::size_t field)
{
    PutText(adapter_.memory32, at, text, field);
}

void MoskinModule::setIpm(std::uint8_t module, const std::string& version, bool application)
{
    auto& ipm = adapter_.modules32[module];
    ipm.status = kIpmTable;
    Put(ipm.memory, kMarker, application ? 0x00000001 : 0xFFFFFFFF);
    Put(ipm.memory, kIpmTable, 0);
    Put(ipm.memory, kIpmTable + 4, kIpmText);
    Put(ipm.memory, kIpmTable + 8, kIpmVersion);
    PutText(ipm.memory, kIpmText, "IPM", 20);
    PutText(ipm.memory, kIpmVersion, version, 8);
}

std::uint8_t MoskinModule::byte(std::uint32_t at) const
{
    // A lookup with find leaves the map as it is, where operator[] would add a zero byte.
    auto it = adapter_.memory32.find(at);
    return it == adapter_.memory32.end() ? 0xFF : it->second;
}

void MoskinModule::setByte(std::uint32_t at, std::uint8_t v) { adapter_.memory32[at] = v; }

std::uint32_t MoskinModule::word(std::uint32_t at) const
{
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        v |= std::uint32_t(byte(at + i)) << (8 * i);
    return v;
}

void MoskinModule::setWord(std::uint32_t at, std::uint32_t v) { Put(adapter_.memory32, at, v); }

std::vector<std::uint8_t> MoskinModule::bytes(std::uint32_t at, std::size_t count) const
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(byte(at + std::uint32_t(i)));
    return out;
}

void MoskinModule::setBytes(std::uint32_t at, const std::vector<std::uint8_t>& data)
{
    for (std::size_t i = 0; i < data.size(); ++i)
        setByte(at + std::uint32_t(i), data[i]);
}

void MoskinModule::setDateTime(int year, int month, int day, int hour, int minute, int second)
{
    // Seven 16-bit values, low byte first and the last one zero: 2024 is stored as E8 07.
    const int v[7] = {year, month, day, hour, minute, second, 0};
    for (std::uint32_t i = 0; i < 7; ++i) {
        setByte(kDateTime + 2 * i, std::uint8_t(v[i]));
        setByte(kDateTime + 2 * i + 1, std::uint8_t(v[i] >> 8));
    }
}

// Reacts when the span read covers kRequest and a request is waiting. With requestPolls at 2, two
// such reads leave the byte alone and the third clears it; a negative requestPolls keeps it
// pending.
void MoskinModule::onRead(std::uint32_t address, int count)
{
    if (address > kRequest || address + std::uint32_t(count) <= kRequest || byte(kRequest) == 0)
        return;
    if (requestPolls < 0 || pollsLeft_-- > 0)
        return;
    if (byte(kRequest) == 1)
        ++applied;
    setByte(kRequest, 0);
}

void MoskinModule::onWrite(std::uint32_t address, int count)
{
    if (address > kRequest || address + std::uint32_t(count) <= kRequest)
        return;
    // The logged value is what memory holds when the hook runs. Each new request restarts the
    // countdown.
    requests.push_back(byte(kRequest));
    pollsLeft_ = requestPolls;
}

} // namespace trucksim
