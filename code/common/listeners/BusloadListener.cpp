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
    void append(uint64_t value, int width)
    {
        count += width;
        bits |= static_cast<Bits>(value & ((uint64_t{1} << width) - 1)) << (128 - count);
    }
};

// CAN CRC-15 (polynomial 0x4599): the register after the k bits of each value
// (the first in the highest place) fed into a register of 0.
template <int K> constexpr std::array<uint16_t, (1u << K)> MakeCrcTable()
{
    std::array<uint16_t, (1u << K)> table{};
    for (unsigned value = 0; value < (1u << K); ++value) {
        uint32_t crc = 0;
        for (int i = K - 1; i >= 0; --i) {
            const bool next = ((value >> i) ^ (crc >> 14)) & 1u;
            crc = (crc << 1) & 0x7FFF;
            if (next)
                crc ^= 0x4599;
        }
        table[value] = static_cast<uint16_t>(crc);
    }
    return table;
}
constexpr auto kCrc8 = MakeCrcTable<8>();
constexpr auto kCrc7 = MakeCrcTable<7>();
constexpr auto kCrc3 = MakeCrcTable<3>();

// The register after k more bits (the CRC is linear: the register's top k
// bits fold into the new ones, the rest moves up).
template <int K> uint32_t feed(uint32_t crc, uint32_t bits, const std::array<uint16_t, (1u << K)>& table)
{
    return ((crc << K) & 0x7FFF) ^ table[((crc >> (15 - K)) ^ bits) & ((1u << K) - 1)];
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
    // The fields before the data: start of frame, identifier (with SRR and
    // IDE between its parts in an extended frame), RTR, IDE and r0 (r1 and
    // r0), the length: 19 bits, or 39 in an extended frame.
    const uint64_t length = frame->length & 0x0F, rtr = remote ? 0 : 1;
    uint64_t head = 0;
    int headBits = 0;
    if (extended) {
        head = uint64_t{1} << 38 | uint64_t((frame->id >> 18) & 0x7FF) << 27 | uint64_t{3} << 25 |
               uint64_t(frame->id & 0x3FFFF) << 7 | rtr << 6 | uint64_t{2} << 4 | length;
        headBits = 39;
    } else {
        head = uint64_t{1} << 18 | uint64_t(frame->id & 0x7FF) << 7 | rtr << 6 | length;
        headBits = 19;
    }
    BitStream s;
    s.append(head, headBits);
    // The CRC a byte at a time from tables: the head's whole bytes, its last
    // bits (3 or 7), then the data bytes as they stand.
    uint32_t crc = 0;
    for (int at = headBits - 8; at >= 0; at -= 8)
        crc = feed<8>(crc, uint32_t(head >> at) & 0xFF, kCrc8);
    crc = extended ? feed<7>(crc, uint32_t(head) & 0x7F, kCrc7) : feed<3>(crc, uint32_t(head) & 0x7, kCrc3);
    if (!remote) {
        // The length comes from the interface; a frame carries at most 8 bytes.
        const int bytes = std::min<int>(frame->length, 8);
        for (int i = 0; i < bytes; ++i) {
            s.append(frame->msg[i], 8);
            crc = feed<8>(crc, frame->msg[i], kCrc8);
        }
    }
    s.append(crc, 15);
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
