#include "listeners/BusloadListener.h"

#include <algorithm>
#include <cstring>

#include "channel/FrameTypes.h"

namespace tarnix::listeners {

namespace {

constexpr int kBitWords = 5; // 160 bits, more than the longest frame

// Appends width bits of value, most significant first; returns the new count.
int setfield(uint32_t* bits, int count, uint32_t value, int width)
{
    for (int i = width - 1; i >= 0; --i, ++count)
        if ((value >> i) & 1u)
            bits[count / 32] |= 1u << (31 - count % 32);
    return count;
}

bool bitAt(const uint32_t* bits, int index) { return (bits[index / 32] >> (31 - index % 32)) & 1u; }

// CAN CRC-15 (polynomial 0x4599, register starting at 0) over the first n bits.
uint32_t generate_CRC(const uint32_t* bits, int n)
{
    uint32_t crc = 0;
    for (int i = 0; i < n; ++i) {
        const bool next = bitAt(bits, i) ^ ((crc >> 14) & 1u);
        crc = (crc << 1) & 0x7FFF;
        if (next)
            crc ^= 0x4599;
    }
    return crc;
}

} // namespace

uint8_t countMessageBits(const KVX_CAN_MSG* frame, bool extended, bool remote)
{
    uint32_t bits[kBitWords] = {};
    int n = setfield(bits, 0, 1, 1); // start of frame
    if (extended) {
        n = setfield(bits, n, (frame->id >> 18) & 0x7FF, 11);
        n = setfield(bits, n, 3, 2); // SRR and IDE
        n = setfield(bits, n, frame->id & 0x3FFFF, 18);
    } else {
        n = setfield(bits, n, frame->id & 0x7FF, 11);
    }
    n = setfield(bits, n, remote ? 0 : 1, 1);
    n = setfield(bits, n, extended ? 2 : 0, 2);
    n = setfield(bits, n, frame->length & 0x0F, 4);
    if (!remote) {
        // The length comes from the interface; a frame carries at most 8 bytes.
        const int bytes = std::min<int>(frame->length, 8);
        for (int i = 0; i < bytes; ++i)
            n = setfield(bits, n, frame->msg[i], 8);
    }
    n = setfield(bits, n, generate_CRC(bits, n), 15);

    int stuff = 0;
    int run = 1;
    for (int i = 1; i < n; ++i) {
        if (bitAt(bits, i) == bitAt(bits, i - 1)) {
            if (++run == 5) {
                ++stuff;
                run = 0;
            }
        } else {
            run = 1;
        }
    }
    return static_cast<uint8_t>(n + stuff + 13);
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
