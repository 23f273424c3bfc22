#include "listeners/BusloadListener.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "channel/FrameTypes.h"

namespace tarnix::listeners {

namespace {

using Bits = unsigned __int128;

// The frame's bits as they go on the bus, the first in the highest place of a
// 128-bit number (the longest frame with its CRC has 118).
struct BitStream {
    Bits bits = 0;
    int count = 0;
    void append(uint32_t value, int width)
    {
        count += width;
        bits |= static_cast<Bits>(value & ((uint64_t{1} << width) - 1)) << (128 - count);
    }
};

// CAN CRC-15 (polynomial 0x4599) of each byte value fed into a register of 0.
constexpr std::array<uint16_t, 256> kCrcTable = [] {
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte << 7;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x4000) ? ((crc << 1) ^ 0x4599) & 0x7FFF : (crc << 1) & 0x7FFF;
        table[byte] = static_cast<uint16_t>(crc);
    }
    return table;
}();

// CAN CRC-15 over the stream's bits, the register starting at 0: a byte at a
// time, then the bits left over one by one.
uint32_t crcOf(const BitStream& s)
{
    uint32_t crc = 0;
    int done = 0;
    for (; done + 8 <= s.count; done += 8) {
        const auto byte = static_cast<uint32_t>(s.bits >> (120 - done)) & 0xFF;
        crc = ((crc << 8) & 0x7FFF) ^ kCrcTable[((crc >> 7) ^ byte) & 0xFF];
    }
    for (; done < s.count; ++done) {
        const uint32_t bit = static_cast<uint32_t>(s.bits >> (127 - done)) & 1u;
        const bool next = (bit ^ (crc >> 14)) & 1u;
        crc = (crc << 1) & 0x7FFF;
        if (next)
            crc ^= 0x4599;
    }
    return crc;
}

// The stuff bits counted: one for every five bits of a run of equal bits
// (a run of 5 to 9 gives one, of 10 to 14 two, ...).
int stuffBits(const BitStream& s)
{
    // The stream in the low places; bit i of same is set when the stream's
    // bits i and i + 1 from its end are equal, and bit i of five when the
    // five from i on are.
    const Bits stream = s.bits >> (128 - s.count);
    const Bits same = ~(stream ^ (stream >> 1)) & ((Bits{1} << (s.count - 1)) - 1);
    Bits five = same & (same >> 1) & (same >> 2) & (same >> 3);
    int stuff = 0;
    while (five != 0) {
        // A block of k set bits of five is a run of k + 4 equal bits.
        const uint64_t low = static_cast<uint64_t>(five);
        const int start = low != 0 ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<uint64_t>(five >> 64));
        const Bits rest = ~(five >> start);
        const uint64_t restLow = static_cast<uint64_t>(rest);
        const int k = restLow != 0 ? __builtin_ctzll(restLow) : 64 + __builtin_ctzll(static_cast<uint64_t>(rest >> 64));
        stuff += (k + 4) / 5;
        five &= ~(((Bits{1} << k) - 1) << start);
    }
    return stuff;
}

} // namespace

uint8_t countMessageBits(const KVX_CAN_MSG* frame, bool extended, bool remote)
{
    BitStream s;
    s.append(1, 1); // start of frame
    if (extended) {
        s.append((frame->id >> 18) & 0x7FF, 11);
        s.append(3, 2); // SRR and IDE
        s.append(frame->id & 0x3FFFF, 18);
    } else {
        s.append(frame->id & 0x7FF, 11);
    }
    s.append(remote ? 0 : 1, 1);
    s.append(extended ? 2 : 0, 2);
    s.append(frame->length & 0x0F, 4);
    if (!remote) {
        // The length comes from the interface; a frame carries at most 8 bytes.
        const int bytes = std::min<int>(frame->length, 8);
        for (int i = 0; i < bytes; ++i)
            s.append(frame->msg[i], 8);
    }
    s.append(crcOf(s), 15);
    return static_cast<uint8_t>(s.count + stuffBits(s) + 13);
}

BusloadListener::BusloadListener(boost::shared_ptr<channel::Channel> channel) : m_Channel(std::move(channel))
{
    m_Channel->registerListener(this);
}

BusloadListener::~BusloadListener()
{
    m_Channel->unregisterListener(this);
    m_Channel.reset();
}

void BusloadListener::count(const KVX_MSG* msg)
{
    if (!channel::isCanFrame(msg->type))
        return;
    KVX_CAN_MSG frame;
    std::memcpy(&frame, msg->payload, sizeof frame);
    m_Bits += countMessageBits(&frame, channel::isExtendedFrame(msg->type), channel::isRemoteFrame(msg->type));
}

void BusloadListener::messageReceived(const KVX_MSG* msg) { count(msg); }

void BusloadListener::messageSent(const KVX_MSG* msg, int tag) { count(msg); }

double BusloadListener::getBusload()
{
    const time::Time now;
    const double t = now - m_IntervalStart;
    const double bits = m_Bits.exchange(0);
    const double rate = m_Channel->getBaudrate();
    m_IntervalStart = now;
    // No time passed, or a channel never initialised: no load to report.
    if (t <= 0 || rate <= 0)
        return 0.0;
    const double capacity = rate * 1000;
    const double offered = std::min(bits / (t / 1000), capacity);
    return offered * 100 / capacity;
}

void BusloadListener::reset()
{
    m_Bits = 0;
    m_IntervalStart.refresh();
}

} // namespace tarnix::listeners
