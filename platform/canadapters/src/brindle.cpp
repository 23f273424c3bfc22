// brindleDriver over the simulated bus: each handle is a node while open.
#include <canadapters/brindle.h>

#include <cstring>
#include <map>
#include <memory>

#include <canadapters/control.hpp>
#include "core.hpp"

using canadapters::args;
using canadapters::enter;

namespace {

// Shared ownership lets canRead go on using a handle after it has let go of the tables' lock, even
// if canClose erases the entry meanwhile.
struct Handle {
    int channel = 0;
    canadapters::Link link;
    bool on_bus = false;
    bool echo = false;
    int rate = BRD_RATE_125K;
    brindle_rx_callback callback = nullptr;
};

struct Tables {
    std::mutex lock; // guards everything here and the handles' fields
    bool initialised = false;
    std::map<int, std::shared_ptr<Handle>> handles;
};

Tables& tables()
{
    // Allocated once and not deleted, so no destructor closes links or joins their threads during
    // static destruction at exit.
    static Tables* t = new Tables;
    return *t;
}

std::shared_ptr<Handle> find(Tables& t, int h)
{
    auto it = t.handles.find(h);
    return it == t.handles.end() ? nullptr : it->second;
}

void reset_all()
{
    Tables& t = tables();
    std::lock_guard g(t.lock);
    // Closing ends the receive threads first; a Link destructor run by clear() then finds nothing
    // left to close.
    for (auto& [h, p] : t.handles)
        p->link.close();
    t.handles.clear();
    t.initialised = false;
}

// The initialiser does the work: it registers reset_all during static initialisation, which is how
// canadapters::reset() reaches the handles here.
[[maybe_unused]] const bool g_registered = (canadapters::on_reset(reset_all), true);

using HandlePtr = std::shared_ptr<Handle>;

// Logs the call; then, unless a result is injected or the handle is unknown,
// runs fn(handle) under the tables' lock.
template <class Fn> int on(const char* name, const std::string& a, int handle, Fn fn)
{
    // Tests whether a result was injected, not its value: an injected 0 also ends the call here,
    // reporting success with nothing done.
    if (auto r = enter(name, a))
        return *r;
    Tables& t = tables();
    std::lock_guard g(t.lock);
    // This copy of the pointer keeps the handle alive while fn runs, even when fn erases it from
    // the map, as canClose does.
    HandlePtr p = find(t, handle);
    return p ? fn(p) : BRD_ERR_HANDLE;
}

// An extended remote frame gives 2 | 4 = 6, a standard data frame 1.
unsigned flags_of(const canbus::Frame& f)
{
    return (f.extended ? BRD_MSG_EXT : BRD_MSG_STD) | (f.remote ? BRD_MSG_RTR : 0);
}

} // namespace

extern "C" {

int canInitializeLib(void)
{
    if (auto r = enter("canInitializeLib", ""))
        return *r;
    Tables& t = tables();
    std::lock_guard g(t.lock);
    t.initialised = true;
    return BRD_OK;
}

// Works before canInitializeLib too, since the count comes from the control settings.
int canGetNumberOfChannels(int* count)
{
    if (auto r = enter("canGetNumberOfChannels", ""))
        return *r;
    if (!count)
        return BRD_ERR_PARAM;
    *count = canadapters::brindle_channels();
    return BRD_OK;
}

int canOpenChannel(int channel, int* handle)
{
    if (auto r = enter("canOpenChannel", args(channel)))
        return *r;
    Tables& t = tables();
    std::lock_guard g(t.lock);
    if (!t.initialised)
        return BRD_ERR_NOT_INIT;
    if (!handle)
        return BRD_ERR_PARAM;
    if (channel < 0 || channel >= canadapters::brindle_channels())
        return BRD_ERR_NOTFOUND;
    // Settled before the new handle is added; otherwise it would find itself and every open would
    // report BRD_OPEN_SHARED.
    bool shared = false;
    for (auto& [h, p] : t.handles)
        shared = shared || p->channel == channel;
    auto p = std::make_shared<Handle>();
    p->channel = channel;
    // The node connects here, not in canBusOn, which only lets its frames through. On failure the
    // map and *handle are unchanged.
    if (!p->link.open())
        return BRD_ERR_NO_BUS;
    // Takes the lowest free number, so numbers are reused: with 0, 1 and 2 open, closing 1 makes
    // the next open return 1.
    int h = 0;
    while (t.handles.count(h))
        ++h;
    t.handles[h] = p;
    *handle = h;
    // BRD_OPEN_SHARED is negative, yet *handle is valid and needs its own canClose.
    return shared ? BRD_OPEN_SHARED : BRD_OK;
}

int canClose(int handle)
{
    return on("canClose", args(handle), handle, [&](HandlePtr& p) -> int {
        tables().handles.erase(handle); // under the lock that on() holds
        p->link.close();
        return BRD_OK;
    });
}

int canSetBitRate(int handle, int rate)
{
    return on("canSetBitRate", args(handle, rate), handle, [&](HandlePtr& p) -> int {
        if (rate != BRD_RATE_1M && rate != BRD_RATE_500K && rate != BRD_RATE_250K && rate != BRD_RATE_125K)
            return BRD_ERR_PARAM;
        p->rate = rate;
        return BRD_OK;
    });
}

int canIoCtl(int handle, unsigned request, void* buffer, unsigned size)
{
    // Read before on() so that the log entry shows the value; it is logged as 0 when buffer is
    // null or size is not 4.
    std::uint32_t value = 0;
    if (buffer && size == 4)
        std::memcpy(&value, buffer, 4);
    return on("canIoCtl", args(handle, request, value, size), handle, [&](HandlePtr& p) -> int {
        if (request != BRD_IOCTL_ECHO || !buffer || size != 4)
            return BRD_ERR_PARAM;
        p->echo = value != 0;
        return BRD_OK;
    });
}

static int bus_call(const char* name, int handle, bool onBus)
{
    return on(name, args(handle), handle, [&](HandlePtr& p) -> int {
        p->on_bus = onBus;
        // The node stays connected: off the bus its receive thread still reads frames but discards
        // them.
        p->link.set_delivery(onBus);
        if (!onBus)
            p->link.clear();
        return BRD_OK;
    });
}

int canBusOn(int handle) { return bus_call("canBusOn", handle, true); }

int canBusOff(int handle) { return bus_call("canBusOff", handle, false); }

int canWrite(int handle, unsigned id, const void* data, unsigned length, unsigned flags)
{
    return on("canWrite", args(handle, id, length, flags), handle, [&](HandlePtr& p) -> int {
        canbus::Frame f;
        f.id = id;
        f.extended = (flags & BRD_MSG_EXT) != 0;
        f.remote = (flags & BRD_MSG_RTR) != 0;
        // Checked before the bus state, so a bad frame gives BRD_ERR_PARAM even off the bus. Flags
        // 0 count as standard, 3 names both formats and is refused, 8 is an unknown bit.
        // Identifier 0x800 needs BRD_MSG_EXT.
        if (length > 8 || (flags & ~7u) || ((flags & BRD_MSG_EXT) && (flags & BRD_MSG_STD)) ||
            f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu) || (!data && !f.remote && length > 0))
            return BRD_ERR_PARAM;
        if (!p->on_bus)
            return BRD_ERR_STATE;
        f.dlc = static_cast<std::uint8_t>(length);
        if (!f.remote)
            std::memcpy(f.data.data(), data, length);
        if (!p->link.send(f))
            return BRD_ERR_NO_BUS;
        // The echo passes the same filter and queue limit as a received frame, so it can be lost
        // while the write still returns BRD_OK.
        if (p->echo) {
            canadapters::Rx rx;
            rx.frame = f;
            p->link.inject(rx);
        }
        return BRD_OK;
    });
}

int canRead(int handle, unsigned* id, void* data, int* length, unsigned* flags, unsigned* time)
{
    if (auto r = enter("canRead", args(handle)))
        return *r;
    // The tables' lock covers the lookup only; the link guards its own queue.
    std::shared_ptr<Handle> p;
    {
        Tables& t = tables();
        std::lock_guard g(t.lock);
        p = find(t, handle);
    }
    if (!p)
        return BRD_ERR_HANDLE;
    auto rx = p->link.pop();
    if (!rx)
        return BRD_ERR_NOMSG;
    // The frame has left the queue by now, so a field whose pointer is null cannot be fetched by a
    // second read.
    if (id)
        *id = rx->frame.id;
    if (length)
        *length = rx->frame.dlc;
    if (flags)
        *flags = flags_of(rx->frame);
    if (time)
        *time = rx->time_ms;
    if (data && !rx->frame.remote)
        std::memcpy(data, rx->frame.data.data(), rx->frame.dlc);
    return BRD_OK;
}

int canSetRxCallback(int handle, int reserved, brindle_rx_callback callback)
{
    return on("canSetRxCallback", args(handle, reserved), handle, [&](HandlePtr& p) -> int {
        p->callback = callback;
        // Runs on the link's receive thread (or on the writer's thread for an echo).
        p->link.set_notify([handle, callback] {
            // The frame's fields are passed as 0, so the receiver has to fetch the frame with
            // canRead.
            if (callback)
                callback(handle, 0, 0, 0, 0, 0);
        });
        return BRD_OK;
    });
}

int canSetAcceptanceFilters(int handle, unsigned code, unsigned mask, int extended)
{
    return on("canSetAcceptanceFilters", args(handle, code, mask, extended), handle, [&](HandlePtr& p) -> int {
        if (extended != 0 && extended != 1)
            return BRD_ERR_PARAM;
        // Replaces the earlier pattern. Code 0x120 with mask 0x7F0 passes the standard identifiers
        // 0x120 to 0x12F; mask 0 passes every frame.
        p->link.set_accept([code, mask](const canbus::Frame& f) { return (f.id & mask) == (code & mask); });
        return BRD_OK;
    });
}

} // extern "C"
