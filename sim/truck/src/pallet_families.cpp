#include <trucksim/pallet_families.h>

namespace trucksim {

namespace {

// Reads at most four bytes, low byte first; missing ones count as zero, so D2 04 gives 1234.
std::uint32_t Le32(const CanopenNode::Bytes& b)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < b.size() && i < 4; ++i)
        v |= std::uint32_t(b[i]) << (8 * i);
    return v;
}

// The first family's parameter objects and their start values.
struct Start {
    std::uint16_t index;
    std::uint32_t value;
};
constexpr Start k3700[] = {
    {0x3117, 1234}, {0x3118, 0},  {0x3119, 2015}, {0x3106, 3700}, {0x3102, 100}, {0x3103, 66}, {0x310A, 2},
    {0x310B, 5},    {0x310C, 50}, {0x310D, 3},    {0x310E, 0},    {0x310F, 0},   {0x3111, 21}, {0x3112, 75},
    {0x3113, 200},  {0x3114, 0},  {0x3115, 0},    {0x3116, 2},    {0x3110, 2},   {0x33BE, 10}, {0x33BB, 0},
    {0x33BF, 20},   {0x33BC, 0},  {0x33C0, 30},   {0x33BD, 0},    {0x3132, 0},   {0x3133, 0},  {0x3134, 0},
    {0x3136, 0},    {0x3135, 1},  {0x3100, 90},   {0x3101, 90},
};

// 0x2008 starts at 0, so gated writes are refused until it becomes 1.
constexpr Start k3710[] = {
    {0x4017, 1234}, {0x4018, 0},  {0x4019, 2020}, {0x4002, 100}, {0x4003, 66}, {0x400A, 2},   {0x400B, 3}, {0x400C, 50},
    {0x400D, 3},    {0x400E, 0},  {0x400F, 0},    {0x4011, 21},  {0x4012, 75}, {0x4013, 200}, {0x4014, 0}, {0x4015, 0},
    {0x4016, 2},    {0x404F, 1},  {0x4027, 11},   {0x4050, 0},   {0x4058, 0},  {0x4010, 2},   {0x4566, 0}, {0x4567, 0},
    {0x4568, 0},    {0x455C, 0},  {0x4051, 0},    {0x4052, 0},   {0x4053, 0},  {0x4055, 0},   {0x4060, 0}, {0x4054, 1},
    {0x4000, 90},   {0x4001, 90}, {0x455A, 0},    {0x455E, 0},   {0x2008, 0},
};

bool gated3700(std::uint16_t index)
{
    // The lock object 0x332F lies outside both ranges; otherwise nobody could open the gate by a
    // write.
    return (index >= 0x3100 && index <= 0x317F) || (index >= 0x33BB && index <= 0x33C0);
}

bool gated3710(std::uint16_t index)
{
    // 0x2008 is outside these ranges, and so are the commands 0x4527 and 0x4536, which therefore
    // work while the gate is closed.
    return (index >= 0x4000 && index <= 0x40FF) || (index >= 0x4537 && index <= 0x4539) || index == 0x455A ||
           index == 0x455B || index == 0x455E;
}

} // namespace

// ================================================================== Pallet3700Amp

Pallet3700Amp::Pallet3700Amp() : AmpNode(0x26, 0)
{
    for (const Start& s : k3700)
        setValue(s.index, 0, s.value);
    setValue(0x332F, 0, 0);
    setVersion(12, 3, 190);
    // These two objects tell the amplifiers apart: both are missing here, Pallet3710Amp has just
    // 0x2003 sub 2, and WrongKindAmp answers both.
    abortObject(0x3FFF, 0, sdoabort::kNoObject);
    abortObject(0x2003, 2, sdoabort::kNoObject);
    // Keeps a copy of the AmpNode handler before replacing it. Without the call to it below,
    // erasing and image loading through 0x3329 would stop working.
    auto loader = onWrite;
    onWrite = [this, loader](Object o, const Bytes& data, bool* store) -> std::uint32_t {
        // The gate is looked up at each write, so putting another value into 0x332F closes it
        // again.
        if (gated3700(o.first) && value(0x332F, 0) != 1) {
            ++refused_;
            return sdoabort::kDeviceState;
        }
        return loader ? loader(o, data, store) : 0;
    };
}

void Pallet3700Amp::setVersion(std::uint16_t major, std::uint16_t minor, std::uint16_t vcl)
{
    // The last argument is the object's size, here two bytes.
    setValue(0x346A, 0, major, 2);
    setValue(0x346B, 0, minor, 2);
    setValue(0x3463, 0, vcl, 2);
}

int Pallet3700Amp::refusedWrites() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return refused_;
}

// ================================================================== Pallet3710Amp

Pallet3710Amp::Pallet3710Amp(const std::string& vehicleName) : CanopenNode(0x26)
{
    for (const Start& s : k3710)
        setValue(s.index, 0, s.value);
    abortObject(0x3FFF, 0, sdoabort::kNoObject);
    setValue(0x2003, 2, 1);
    setVehicleName(vehicleName);
    setValue(0x2011, 2, 1, 2);
    setValue(0x2011, 3, 2, 2);
    setValue(0x2011, 6, 3, 2);
    setValue(0x100A, 0, 0x312E3033); // "30.1"
    // 128 objects make 64 pairs of error and time, so setRingEntry() takes k from 0 to 63.
    for (int j = 0; j < 128; ++j)
        setValue(std::uint16_t(0x4400 + j), 0, 0);
    setRingPosition(1);
    onWrite = [this](Object o, const Bytes& data, bool* store) -> std::uint32_t {
        const std::uint32_t v = Le32(data);
        // The gate comes first, so a refused write is counted but neither logged nor allowed to
        // latch a meter.
        if (gated3710(o.first) && value(0x2008, 0) != 1) {
            ++refused_;
            return sdoabort::kDeviceState;
        }
        // Acts on the value 1 alone; any other value passes through as a plain write.
        if (o.first == 0x4536 && v == 1) {
            ++stores_;
            *store = false;
        } else if (o.first == 0x4527 && v == 1) {
            ++clears_;
            *store = false;
            for (int j = 0; j < 128; ++j)
                setValue(std::uint16_t(0x4400 + j), 0, 0);
        } else if (o.first == 0x455A || o.first == 0x455E) {
            // The handler relies on running before the new value is stored: value() must still
            // give the old bits for the comparison below.
            const std::uint32_t old = value(o.first, 0);
            userBits_.push_back({o.first, v, std::chrono::steady_clock::now()});
            // A changed bit latches its meter's set value.
            struct Latch {
                std::uint16_t userBit;
                std::uint32_t bit;
                std::uint16_t set, meter;
            };
            static constexpr Latch latches[] = {{0x455A, 1, 0x4537, 0x4566},
                                                {0x455A, 2, 0x4538, 0x4567},
                                                {0x455A, 4, 0x4539, 0x4568},
                                                {0x455E, 1, 0x455B, 0x455C}};
            // A latch needs a bit going from 0 to 1. If 0x455A goes from 1 to 3, only bit 2 is
            // new, so 0x4538 is copied to 0x4567; clearing bits copies nothing.
            for (const Latch& l : latches)
                if (l.userBit == o.first && ((old ^ v) & l.bit) && (v & l.bit))
                    setValue(l.meter, 0, value(l.set, 0));
        }
        return 0;
    };
}

// The name is stored as bare characters with no closing zero.
void Pallet3710Amp::setVehicleName(const std::string& name) { setDomain(0x20A3, 0, Bytes(name.begin(), name.end())); }

void Pallet3710Amp::setSerial(std::uint32_t serial)
{
    // The serial is split into 16-bit halves: 70000 becomes 4464 here and 1 in 0x4018, and
    // serial() adds 4464 + 65536 again.
    setValue(0x4017, 0, serial & 0xFFFF);
    setValue(0x4018, 0, serial >> 16);
}

std::uint32_t Pallet3710Amp::serial() const { return (value(0x4017, 0) & 0xFFFF) + value(0x4018, 0) * 65536u; }

void Pallet3710Amp::setRingEntry(int k, std::uint32_t error, std::uint32_t time)
{
    // Entry k takes two neighbouring objects: entry 3 uses 0x4406 for the error and 0x4407 for the
    // time.
    setValue(std::uint16_t(0x4400 + 2 * k), 0, error);
    setValue(std::uint16_t(0x4400 + 2 * k + 1), 0, time);
}

void Pallet3710Amp::setFault(std::uint16_t object, std::uint32_t count, std::uint32_t last, std::uint32_t first,
                             std::uint32_t type)
{
    setValue(object, 3, count);
    setValue(object, 4, last);
    setValue(object, 5, first);
    setValue(object, 6, type);
}

std::vector<Pallet3710Amp::UserBitWrite> Pallet3710Amp::userBitWrites() const
{
    // Returns a copy made under the lock, so the caller's list doesn't change when more writes
    // arrive.
    std::lock_guard<std::recursive_mutex> lock(m_);
    return userBits_;
}

int Pallet3710Amp::stores() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return stores_;
}

int Pallet3710Amp::clears() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return clears_;
}

int Pallet3710Amp::refusedWrites() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return refused_;
}

// ================================================================== WrongKindAmp

WrongKindAmp::WrongKindAmp() : CanopenNode(0x26)
{
    // This object sets it apart from Pallet3710Amp, which reports it as missing; the next two
    // values alone would pass for that family.
    setValue(0x3FFF, 0, 0x45);
    setValue(0x2003, 2, 1);
    setDomain(0x20A3, 0, {'3', '7', '1', '0'});
}

// ================================================================== whole trucks

Pallet3700Truck::Pallet3700Truck()
{
    // The same split of 70000 as in Pallet3710Amp::setSerial(), at this family's object numbers.
    amp.setValue(0x3117, 0, 70000 & 0xFFFF);
    amp.setValue(0x3118, 0, 70000 >> 16);
    amp.setValue(0x3119, 0, 2022);
    amp.setValue(0x33BE, 0, kKeyObject);
    amp.setValue(0x33BB, 0, kKeySeconds);
    amp.setValue(0x33BF, 0, kActivityObject);
    amp.setValue(0x33BC, 0, kActivitySeconds);
    amp.setHeartbeat(50);
}

bool Pallet3700Truck::start(std::uint16_t busPort) { return amp.start(busPort); }

Pallet3710Truck::Pallet3710Truck()
{
    amp.setValue(0x4019, 0, 2022);
    amp.setSerial(70000);
    amp.setValue(0x4566, 0, kKeyMeter);
    amp.setValue(0x4567, 0, kActivityMeter);
    amp.setHeartbeat(50);
    psu.setValue(0x6510, 0xA9, 0x00040002);
    psu.setValue(0x6510, 0xAA, 0x00060000);
    sic.setDomain(0x100A, 0, {'S', '1', '.', '0'});
    css.setDomain(0x100A, 0, {'C', '2', '.', '0'});
}

bool Pallet3710Truck::start(std::uint16_t busPort)
{
    // Stops at the first node that fails. Nodes started before it keep running until stop().
    for (CanopenNode* n : {static_cast<CanopenNode*>(&amp), &psu, &sic, &css})
        if (!n->start(busPort))
            return false;
    return true;
}

void Pallet3710Truck::stop()
{
    for (CanopenNode* n : {static_cast<CanopenNode*>(&amp), &psu, &sic, &css})
        n->stop();
}

} // namespace trucksim
