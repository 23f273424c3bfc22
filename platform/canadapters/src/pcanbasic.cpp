// PCANBasic over the simulated bus: channel 0x51 and 0x52, each a node once
// initialised.
#include <canadapters/pcanbasic.h>

#include <windows.h>

#include <cstring>
#include <utility>
#include <vector>

#include <canadapters/control.hpp>
#include "core.hpp"

using canadapters::args;
using canadapters::enter;

namespace {

// Maps PCB channel handles onto a fixed array of bus nodes and translates between PCB_MSG and
// canbus frames. PCB_Initialize opens a channel's link, and the link's thread then queues accepted
// frames and signals the receive event, while PCB_Read takes the queued records one at a time.
// Filter calls change the fields here under the channel's lock and then hand the link a fresh
// acceptance test through update_accept. Entry points ask enter first, so an injected result
// returns before any channel state is touched.
struct Channel {
    std::mutex lock; // guards the fields below
    canadapters::Link link;
    bool initialised = false;
    std::uint16_t btr = 0;
    std::uint32_t event = 0;
    enum { All, None, Ranges } filter = All;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
    std::uint32_t busoff_reset = 0;
};

Channel g_channels[2];

// The subtraction is done in int, so a handle below PCB_CHANNEL_1 gives a negative index and is
// refused. With a count of 1, handle 0x51 gives index 0 and passes, while 0x52 gives 1 and yields
// null.
Channel* channel_of(std::uint16_t h)
{
    int i = h - PCB_CHANNEL_1;
    if (i < 0 || i >= canadapters::pcan_channels())
        return nullptr;
    return &g_channels[i];
}

bool known_btr(std::uint16_t btr)
{
    for (std::uint16_t w : {PCB_BTR_5K, PCB_BTR_10K, PCB_BTR_20K, PCB_BTR_50K, PCB_BTR_100K, PCB_BTR_125K, PCB_BTR_250K,
                            PCB_BTR_500K, PCB_BTR_1M})
        if (w == btr)
            return true;
    return false;
}

// The acceptance test of the channel; under its lock, called by the link's
// own lock holder, so it copies what it needs.
void update_accept(Channel& c)
{
    auto mode = c.filter;
    // The test runs on the link's thread without the channel's lock, so it owns a copy of the
    // ranges. Later edits to c.ranges have no effect until this function is called again.
    auto ranges = c.ranges;
    c.link.set_accept([mode, ranges](const canbus::Frame& f) {
        if (mode == Channel::All)
            return true;
        if (mode == Channel::None)
            return false;
        // Both ends are inclusive and one matching range is enough: 0x10 to 0x12 passes 0x10 and
        // 0x12 but not 0x0F or 0x13.
        for (auto [from, to] : ranges)
            if (f.id >= from && f.id <= to)
                return true;
        return false;
    });
}

void reset_all()
{
    // Walks the array itself instead of using channel_of, so a channel left open is closed even
    // when the settable count has since been lowered.
    for (Channel& c : g_channels) {
        std::lock_guard g(c.lock);
        c.link.close();
        c.initialised = false;
        c.event = 0;
        c.filter = Channel::All;
        c.ranges.clear();
        c.busoff_reset = 0;
        update_accept(c);
    }
}

// The comma expression registers the hook during static initialisation; the bool exists only to
// give that call a place to run.
[[maybe_unused]] const bool g_registered = (canadapters::on_reset(reset_all), true);

} // namespace

namespace canadapters {

bool pcan_queue_status(std::uint16_t h)
{
    Channel* c = channel_of(h);
    if (!c)
        return false;
    std::lock_guard g(c->lock);
    if (!c->initialised)
        return false;
    Rx rx;
    rx.status = true;
    c->link.inject(rx);
    return true;
}

} // namespace canadapters

extern "C" {

uint32_t PCB_Initialize(uint16_t h, uint16_t btr, uint8_t hwType, uint32_t ioPort, uint16_t interrupt)
{
    if (auto r = enter("PCB_Initialize", args(h, btr, hwType, ioPort, interrupt)))
        return static_cast<uint32_t>(*r);
    Channel* c = channel_of(h);
    // Arguments are checked before the channel's state, so an unknown bit timing is refused even
    // on a channel that is already initialised.
    if (!c || !known_btr(btr))
        return PCB_ERR_ILLEGAL;
    std::lock_guard g(c->lock);
    c->btr = btr;
    if (c->initialised)
        return PCB_OK; // a second initialisation keeps the connection
    if (!c->link.open())
        return PCB_ERR_NO_BUS;
    // The callback keeps this pointer for as long as the link does, which works because g_channels
    // has static storage.
    std::uint32_t* event = &c->event;
    c->link.set_notify([event] {
        // Read without the channel's lock: the value is a 32-bit store.
        std::uint32_t e = __atomic_load_n(event, __ATOMIC_ACQUIRE);
        if (e)
            SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(e)));
    });
    // The acceptance test is in place before delivery is turned on, so the first frame already
    // meets the filter.
    update_accept(*c);
    c->link.set_delivery(true);
    c->initialised = true;
    return PCB_OK;
}

uint32_t PCB_Uninitialize(uint16_t h)
{
    if (auto r = enter("PCB_Uninitialize", args(h)))
        return static_cast<uint32_t>(*r);
    Channel* c = channel_of(h);
    if (!c)
        return PCB_ERR_ILLEGAL;
    std::lock_guard g(c->lock);
    if (!c->initialised)
        return PCB_ERR_NOT_INIT;
    c->link.close();
    c->initialised = false;
    return PCB_OK;
}

uint32_t PCB_Present(uint16_t h)
{
    if (auto r = enter("PCB_Present", args(h)))
        return static_cast<uint32_t>(*r);
    return channel_of(h) ? 1 : 0;
}

uint32_t PCB_Read(uint16_t h, PCB_MSG* msg, PCB_TIME* time)
{
    if (auto r = enter("PCB_Read", args(h)))
        return static_cast<uint32_t>(*r);
    Channel* c = channel_of(h);
    if (!c || !msg)
        return PCB_ERR_ILLEGAL;
    {
        // The lock covers only the state check and is released before the queue is read.
        std::lock_guard g(c->lock);
        if (!c->initialised)
            return PCB_ERR_NOT_INIT;
    }
    auto rx = c->link.pop();
    if (!rx)
        return PCB_ERR_QUEUE_EMPTY;
    // Clearing the whole message first leaves id, length and data at zero for a status record,
    // which sets only its type.
    std::memset(msg, 0, sizeof *msg);
    if (rx->status) {
        msg->type = PCB_TYPE_STATUS;
    } else {
        msg->id = rx->frame.id;
        msg->type =
            static_cast<uint8_t>((rx->frame.remote ? PCB_TYPE_RTR : 0) | (rx->frame.extended ? PCB_TYPE_EXT : 0));
        msg->length = rx->frame.dlc;
        std::memcpy(msg->data, rx->frame.data.data(), 8);
    }
    if (time) {
        time->millis = rx->time_ms;
        time->overflow = 0;
        time->micros = 0;
    }
    return PCB_OK;
}

uint32_t PCB_Write(uint16_t h, const PCB_MSG* msg)
{
    // The log arguments below read from msg, so null is handled first. The call is still logged,
    // and an injected result still wins over PCB_ERR_ILLEGAL.
    if (!msg)
        return enter("PCB_Write", args(h)).value_or(PCB_ERR_ILLEGAL);
    if (auto r = enter("PCB_Write", args(h, msg->id, msg->type, msg->length)))
        return static_cast<uint32_t>(*r);
    Channel* c = channel_of(h);
    if (!c)
        return PCB_ERR_ILLEGAL;
    canbus::Frame f;
    f.id = msg->id;
    f.extended = (msg->type & PCB_TYPE_EXT) != 0;
    f.remote = (msg->type & PCB_TYPE_RTR) != 0;
    // The length check must come before the copy below, which trusts it to stay within 8 bytes.
    // Identifiers are limited to 29 bits when extended and 11 bits otherwise, so 0x800 needs
    // PCB_TYPE_EXT.
    if (msg->length > 8 || (msg->type & ~(PCB_TYPE_RTR | PCB_TYPE_EXT)) || f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu))
        return PCB_ERR_ILLEGAL;
    f.dlc = msg->length;
    if (!f.remote)
        std::memcpy(f.data.data(), msg->data, msg->length);
    std::lock_guard g(c->lock);
    if (!c->initialised)
        return PCB_ERR_NOT_INIT;
    return c->link.send(f) ? PCB_OK : PCB_ERR_NO_BUS;
}

uint32_t PCB_FilterRange(uint16_t h, uint32_t from, uint32_t to, uint8_t mode)
{
    if (auto r = enter("PCB_FilterRange", args(h, from, to, mode)))
        return static_cast<uint32_t>(*r);
    Channel* c = channel_of(h);
    if (!c || mode > 1 || from > to)
        return PCB_ERR_ILLEGAL;
    std::lock_guard g(c->lock);
    if (!c->initialised)
        return PCB_ERR_NOT_INIT;
    // The first range replaces an all-or-none filter; further calls add to the list, so the
    // channel passes the union of the ranges.
    if (c->filter != Channel::Ranges)
        c->ranges.clear();
    c->filter = Channel::Ranges;
    c->ranges.emplace_back(from, to);
    update_accept(*c);
    return PCB_OK;
}

uint32_t PCB_SetParam(uint16_t h, uint8_t param, void* buffer, uint32_t size)
{
    // Read before enter so that the log shows the value; it stays 0 when the buffer is null or not
    // 4 bytes long.
    std::uint32_t value = 0;
    if (buffer && size == 4)
        std::memcpy(&value, buffer, 4);
    if (auto r = enter("PCB_SetParam", args(h, param, value, size)))
        return static_cast<uint32_t>(*r);
    Channel* c = channel_of(h);
    if (!c || !buffer || size != 4)
        return PCB_ERR_ILLEGAL;
    std::lock_guard g(c->lock);
    switch (param) {
    // The release store pairs with the acquire load in the notify callback, which doesn't take
    // this lock. A value of 0 turns signalling off.
    case PCB_PARAM_RX_EVENT: __atomic_store_n(&c->event, value, __ATOMIC_RELEASE); return PCB_OK;
    case PCB_PARAM_FILTER:
        if (value > 1)
            return PCB_ERR_ILLEGAL;
        c->filter = value ? Channel::All : Channel::None;
        c->ranges.clear();
        update_accept(*c);
        return PCB_OK;
    case PCB_PARAM_BUSOFF_RESET: c->busoff_reset = value; return PCB_OK;
    default: return PCB_ERR_ILLEGAL;
    }
}

} // extern "C"
