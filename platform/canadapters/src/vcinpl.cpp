// VCINPL over the simulated bus: a settable number of adapters, each a node
// while its device is open.
#include <canadapters/vcinpl.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <canadapters/control.hpp>
#include "core.hpp"

using canadapters::args;
using canadapters::enter;

namespace {

// Implements the VNP calls as handle lookups over one set of locked tables, where device,
// controller and channel handles lead to a shared Device. A device must be opened first, and its
// controller and channel are then opened, initialised and started or activated separately.
// Received frames flow only while the controller is started and the channel is active, which
// update recomputes after each change to either. Most calls go through on, which logs, applies
// injected results, locks and looks up the handle; VNP_ChannelRead does this itself so that it can
// wait without the lock.
constexpr std::uint32_t kDeviceIdBase = 0x1000;

// One adapter while it is open, with its single controller and single channel folded in. A handle
// of 0 means that part is not open, which works because handles are given out from 0x100 upwards.
struct Device {
    int adapter = 0;
    canadapters::Link link;
    VNP_HANDLE controller = 0, channel = 0;
    bool controller_init = false, started = false;
    bool channel_init = false, active = false;
    std::pair<std::uint32_t, std::uint32_t> filter{0, 0}; // code, mask: all pass
    std::vector<std::pair<std::uint32_t, std::uint32_t>> added;
};

struct Tables {
    std::mutex lock; // guards everything here and the devices' fields
    // One counter serves enumerations, devices, controllers and channels, so a handle of one kind
    // isn't found in another kind's table. Closing or resetting doesn't turn it back, so an old
    // handle is refused instead of reaching a newer object.
    VNP_HANDLE next = 0x100;
    std::map<VNP_HANDLE, int> enumerations; // handle -> adapters listed so far
    std::map<VNP_HANDLE, std::shared_ptr<Device>> devices, controllers, channels;
};

Tables& tables()
{
    // Built on first use and deliberately not deleted, so it stays valid for calls made while
    // static objects are being destroyed at exit.
    static Tables* t = new Tables;
    return *t;
}

// Under the lock: what the device passes, and whether frames flow.
void update(Device& d)
{
    // The link's thread runs the test without the tables' lock, so it gets copies. Whoever changes
    // filter, added, started or active must call update again for the change to take effect.
    auto filter = d.filter;
    auto added = d.added;
    d.link.set_accept([filter, added](const canbus::Frame& f) {
        // Only bits set in the mask are compared. Code 0x21 with mask 0xFFF passes 0x21 and
        // refuses 0x20; a mask of 0 compares nothing and passes every identifier.
        if ((f.id & filter.second) == (filter.first & filter.second))
            return true;
        for (auto [code, mask] : added)
            if ((f.id & mask) == (code & mask))
                return true;
        return false;
    });
    d.link.set_delivery(d.started && d.active);
}

std::shared_ptr<Device> find(std::map<VNP_HANDLE, std::shared_ptr<Device>>& m, VNP_HANDLE h)
{
    // A lookup with operator[] would add an empty entry for an unknown handle. The returned
    // shared_ptr also keeps the device alive if the tables drop it meanwhile.
    auto it = m.find(h);
    return it == m.end() ? nullptr : it->second;
}

void close_device(Tables& t, VNP_HANDLE h)
{
    // This copy holds the device through the erasures below, so its link can still be closed
    // afterwards. Erasing handle 0 for a part that was not opened does nothing.
    auto d = find(t.devices, h);
    if (!d)
        return;
    t.controllers.erase(d->controller);
    t.channels.erase(d->channel);
    t.devices.erase(h);
    d->link.close();
}

void reset_all()
{
    Tables& t = tables();
    std::lock_guard g(t.lock);
    // Each pass erases the entry it was given, so the loop takes the new first entry instead of
    // keeping an iterator.
    while (!t.devices.empty())
        close_device(t, t.devices.begin()->first);
    t.enumerations.clear();
}

[[maybe_unused]] const bool g_registered = (canadapters::on_reset(reset_all), true);

using Objects = std::map<VNP_HANDLE, std::shared_ptr<Device>>;
using DevicePtr = std::shared_ptr<Device>;

// Logs the call; then, unless a result is injected or h names no object of
// the table, runs fn(tables, device of h) under the tables' lock.
template <class Fn> uint32_t on(const char* name, const std::string& a, Objects Tables::*table, VNP_HANDLE h, Fn fn)
{
    if (auto r = enter(name, a))
        return static_cast<uint32_t>(*r);
    Tables& t = tables();
    std::lock_guard g(t.lock);
    // Holding its own reference lets fn erase table entries, as VNP_DeviceClose does, without
    // destroying the device it is working on.
    DevicePtr d = find(t.*table, h);
    return static_cast<uint32_t>(d ? fn(t, d) : VNP_ERR_HANDLE);
}

} // namespace

extern "C" {

uint32_t VNP_EnumOpen(VNP_HANDLE* e)
{
    if (auto r = enter("VNP_EnumOpen", ""))
        return static_cast<uint32_t>(*r);
    if (!e)
        return static_cast<uint32_t>(VNP_ERR_ARGS);
    Tables& t = tables();
    std::lock_guard g(t.lock);
    *e = t.next++;
    t.enumerations[*e] = 0;
    return VNP_OK;
}

uint32_t VNP_EnumClose(VNP_HANDLE e)
{
    if (auto r = enter("VNP_EnumClose", args(e)))
        return static_cast<uint32_t>(*r);
    Tables& t = tables();
    std::lock_guard g(t.lock);
    return t.enumerations.erase(e) ? VNP_OK : static_cast<uint32_t>(VNP_ERR_HANDLE);
}

uint32_t VNP_EnumNext(VNP_HANDLE e, VNP_DEVICE_INFO* info)
{
    if (auto r = enter("VNP_EnumNext", args(e)))
        return static_cast<uint32_t>(*r);
    Tables& t = tables();
    std::lock_guard g(t.lock);
    auto it = t.enumerations.find(e);
    // An unknown handle is reported ahead of a null info.
    if (it == t.enumerations.end() || !info)
        return static_cast<uint32_t>(it == t.enumerations.end() ? VNP_ERR_HANDLE : VNP_ERR_ARGS);
    // The count is read on every call. With two adapters, successive calls give ids 0x1000 and
    // 0x1001 and then VNP_ERR_NO_MORE.
    if (it->second >= canadapters::vci_adapters())
        return static_cast<uint32_t>(VNP_ERR_NO_MORE);
    std::memset(info, 0, sizeof *info);
    info->deviceId = kDeviceIdBase + static_cast<std::uint32_t>(it->second);
    std::snprintf(info->name, sizeof info->name, "simulated adapter %d", it->second);
    info->busCount = 1;
    ++it->second;
    return VNP_OK;
}

uint32_t VNP_DeviceOpen(uint32_t id, VNP_HANDLE* device)
{
    if (auto r = enter("VNP_DeviceOpen", args(id)))
        return static_cast<uint32_t>(*r);
    if (!device)
        return static_cast<uint32_t>(VNP_ERR_ARGS);
    int adapter = static_cast<int>(id - kDeviceIdBase);
    // The lower bound needs its own test because the subtraction wraps: id 0x0FFF would become
    // adapter -1 and slip past the upper bound.
    if (id < kDeviceIdBase || adapter >= canadapters::vci_adapters())
        return static_cast<uint32_t>(VNP_ERR_ARGS);
    Tables& t = tables();
    std::lock_guard g(t.lock);
    for (auto& [h, d] : t.devices)
        if (d->adapter == adapter)
            return static_cast<uint32_t>(VNP_ERR_STATE); // opened once at a time
    auto d = std::make_shared<Device>();
    d->adapter = adapter;
    // The link opens before a handle is made, so a failure leaves the tables and the caller's
    // variable unchanged.
    if (!d->link.open())
        return static_cast<uint32_t>(VNP_ERR_NO_BUS);
    update(*d);
    *device = t.next++;
    t.devices[*device] = d;
    return VNP_OK;
}

uint32_t VNP_DeviceClose(VNP_HANDLE h)
{
    return on("VNP_DeviceClose", args(h), &Tables::devices, h, [&](Tables& t, DevicePtr&) -> int {
        // Also removes the handles of the device's controller and channel, so the caller need not
        // close those first and later calls with them get VNP_ERR_HANDLE.
        close_device(t, h);
        return VNP_OK;
    });
}

uint32_t VNP_ControllerOpen(VNP_HANDLE device, uint32_t bus, VNP_HANDLE* controller)
{
    return on("VNP_ControllerOpen", args(device, bus), &Tables::devices, device, [&](Tables& t, DevicePtr& d) -> int {
        if (bus != 0 || !controller)
            return VNP_ERR_ARGS;
        // A device has one controller at a time; it must be closed before another can be opened.
        if (d->controller)
            return VNP_ERR_STATE;
        d->controller = *controller = t.next++;
        t.controllers[d->controller] = d;
        return VNP_OK;
    });
}

uint32_t VNP_ControllerClose(VNP_HANDLE h)
{
    return on("VNP_ControllerClose", args(h), &Tables::controllers, h, [&](Tables& t, DevicePtr& d) -> int {
        t.controllers.erase(h);
        d->controller = 0;
        d->controller_init = d->started = false;
        // Closing puts the pass-all filter back, so the next controller opened on this device
        // doesn't inherit the old one.
        d->filter = {0, 0};
        d->added.clear();
        update(*d);
        return VNP_OK;
    });
}

uint32_t VNP_ControllerInit(VNP_HANDLE h, uint8_t mode, uint8_t btr0, uint8_t btr1)
{
    return on("VNP_ControllerInit", args(h, mode, btr0, btr1), &Tables::controllers, h,
              [&](Tables&, DevicePtr& d) -> int {
                  if (mode != VNP_MODE_STD_EXT)
                      return VNP_ERR_ARGS;
                  // A running controller must be stopped or reset before it can be initialised
                  // again.
                  if (d->started)
                      return VNP_ERR_STATE;
                  d->controller_init = true;
                  return VNP_OK;
              });
}

uint32_t VNP_ControllerReset(VNP_HANDLE h)
{
    return on("VNP_ControllerReset", args(h), &Tables::controllers, h, [&](Tables&, DevicePtr& d) -> int {
        // Stops reception and requires a new VNP_ControllerInit before the next start. Unlike
        // closing, it keeps the filters and the handle.
        d->started = false;
        d->controller_init = false;
        update(*d);
        return VNP_OK;
    });
}

uint32_t VNP_ControllerStart(VNP_HANDLE h, int start)
{
    return on("VNP_ControllerStart", args(h, start), &Tables::controllers, h, [&](Tables&, DevicePtr& d) -> int {
        // Only starting needs an initialised controller; stopping is accepted in either state.
        if (start && !d->controller_init)
            return VNP_ERR_STATE;
        d->started = start != 0;
        update(*d);
        return VNP_OK;
    });
}

static uint32_t filter_call(const char* name, VNP_HANDLE h, int select, uint32_t code, uint32_t mask, bool add)
{
    return on(name, args(h, select, code, mask), &Tables::controllers, h, [&](Tables&, DevicePtr& d) -> int {
        if (select != 0)
            return VNP_ERR_ARGS;
        // Adding widens what passes, and setting replaces the base filter and drops the added
        // ones. Since the base filter starts as pass-all, an add narrows nothing until a set has
        // replaced it.
        if (add) {
            d->added.emplace_back(code, mask);
        } else {
            d->filter = {code, mask};
            d->added.clear();
        }
        update(*d);
        return VNP_OK;
    });
}

uint32_t VNP_FilterSet(VNP_HANDLE h, int select, uint32_t code, uint32_t mask)
{
    return filter_call("VNP_FilterSet", h, select, code, mask, false);
}

uint32_t VNP_FilterAdd(VNP_HANDLE h, int select, uint32_t code, uint32_t mask)
{
    return filter_call("VNP_FilterAdd", h, select, code, mask, true);
}

uint32_t VNP_ChannelOpen(VNP_HANDLE device, uint32_t bus, int exclusive, VNP_HANDLE* channel)
{
    return on("VNP_ChannelOpen", args(device, bus, exclusive), &Tables::devices, device,
              [&](Tables& t, DevicePtr& d) -> int {
                  if (bus != 0 || !channel)
                      return VNP_ERR_ARGS;
                  if (d->channel)
                      return VNP_ERR_STATE;
                  d->channel = *channel = t.next++;
                  t.channels[d->channel] = d;
                  return VNP_OK;
              });
}

uint32_t VNP_ChannelClose(VNP_HANDLE h)
{
    return on("VNP_ChannelClose", args(h), &Tables::channels, h, [&](Tables& t, DevicePtr& d) -> int {
        t.channels.erase(h);
        d->channel = 0;
        d->channel_init = d->active = false;
        update(*d);
        // The queue is emptied after delivery is turned off; the other way round, new frames could
        // refill it and be left for the next channel.
        d->link.clear();
        return VNP_OK;
    });
}

uint32_t VNP_ChannelInit(VNP_HANDLE h, uint16_t rxSize, uint16_t rxThreshold, uint16_t txSize, uint16_t txThreshold)
{
    return on("VNP_ChannelInit", args(h, rxSize, rxThreshold, txSize, txThreshold), &Tables::channels, h,
              [&](Tables&, DevicePtr& d) -> int {
                  if (rxSize == 0 || txSize == 0)
                      return VNP_ERR_ARGS;
                  // The receive size becomes the link's queue capacity in frames, in place of the
                  // Link default.
                  d->link.set_capacity(rxSize);
                  d->channel_init = true;
                  return VNP_OK;
              });
}

uint32_t VNP_ChannelActivate(VNP_HANDLE h, int active)
{
    return on("VNP_ChannelActivate", args(h, active), &Tables::channels, h, [&](Tables&, DevicePtr& d) -> int {
        // Activation needs an earlier VNP_ChannelInit, while deactivation is accepted at any time.
        // Frames already queued stay readable after it.
        if (active && !d->channel_init)
            return VNP_ERR_STATE;
        d->active = active != 0;
        update(*d);
        return VNP_OK;
    });
}

uint32_t VNP_ChannelRead(VNP_HANDLE h, int32_t waitMs, VNP_MSG* msg)
{
    if (auto r = enter("VNP_ChannelRead", args(h, waitMs)))
        return static_cast<uint32_t>(*r);
    // The reference outlives the locked block, so the device stays alive during the wait even if
    // another thread closes it.
    std::shared_ptr<Device> d;
    {
        Tables& t = tables();
        std::lock_guard g(t.lock);
        d = find(t.channels, h);
        if (!d)
            return static_cast<uint32_t>(VNP_ERR_HANDLE);
        if (!msg)
            return static_cast<uint32_t>(VNP_ERR_ARGS);
    }
    // Waiting happens without the tables' lock, so other VNP calls can proceed. A negative wait
    // becomes 2^30 ms, about 12.4 days, in place of waiting forever.
    auto rx = d->link.pop(waitMs < 0 ? 1 << 30 : waitMs);
    if (!rx)
        return static_cast<uint32_t>(VNP_ERR_TIMEOUT);
    std::memset(msg, 0, sizeof *msg);
    msg->time = rx->time_ms;
    msg->id = rx->frame.id;
    msg->kind = VNP_KIND_DATA;
    // The length shares this byte with the type bits, so a remote frame of length 4 reads as 4 |
    // VNP_FLAG_RTR.
    msg->flags = static_cast<uint8_t>((rx->frame.dlc & VNP_FLAG_LENGTH) | (rx->frame.remote ? VNP_FLAG_RTR : 0) |
                                      (rx->frame.extended ? VNP_FLAG_EXT : 0));
    std::memcpy(msg->data, rx->frame.data.data(), 8);
    return VNP_OK;
}

uint32_t VNP_ChannelWrite(VNP_HANDLE h, int32_t waitMs, const VNP_MSG* msg)
{
    // The log arguments below read from msg, so null has to be dealt with first; the call is still
    // logged.
    if (!msg)
        return enter("VNP_ChannelWrite", args(h, waitMs)).value_or(VNP_ERR_ARGS);
    return on("VNP_ChannelWrite", args(h, waitMs, msg->id, msg->flags), &Tables::channels, h,
              [&](Tables&, DevicePtr& d) -> int {
                  canbus::Frame f;
                  f.id = msg->id;
                  f.remote = (msg->flags & VNP_FLAG_RTR) != 0;
                  f.extended = (msg->flags & VNP_FLAG_EXT) != 0;
                  f.dlc = msg->flags & VNP_FLAG_LENGTH;
                  // Message errors are reported before state errors. The length field can hold
                  // more than 8, so this check also bounds the copy below.
                  if (msg->kind != VNP_KIND_DATA || f.dlc > 8 || f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu))
                      return VNP_ERR_ARGS;
                  // Sending needs both halves running: an active channel on a controller that
                  // isn't started is refused.
                  if (!d->active || !d->started)
                      return VNP_ERR_STATE;
                  if (!f.remote)
                      std::memcpy(f.data.data(), msg->data, f.dlc);
                  return d->link.send(f) ? VNP_OK : VNP_ERR_NO_BUS;
              });
}

} // extern "C"
