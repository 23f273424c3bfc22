#include "local.h"

#include <unistd.h>

#include <cstring>
#include <map>

namespace canbus::local {

namespace {

std::mutex g_lock;
std::map<std::uint16_t, std::weak_ptr<Inbox>> g_buses; // under g_lock

} // namespace

KVX_MSG as_carried(const KVX_MSG& rec)
{
    KVX_MSG out{};
    const std::size_t n = KVX_MSG_HEADER + (rec.length > KVX_PAYLOAD_SIZE ? KVX_PAYLOAD_SIZE : rec.length);
    std::memcpy(&out, &rec, n);
    return out;
}

bool Inbox::post(Item item)
{
    Wait* wait = item.wait;
    std::unique_lock g(m);
    if (wake_fd < 0)
        return false;
    const bool idle = items.empty();
    items.push_back(std::move(item));
    if (idle) {
        std::uint64_t one = 1;
        if (write(wake_fd, &one, sizeof one) < 0) { }
    }
    if (wait)
        done.wait(g, [&] { return wait->done; });
    return true;
}

std::shared_ptr<Inbox> find(std::uint16_t port)
{
    std::lock_guard g(g_lock);
    auto it = g_buses.find(port);
    return it == g_buses.end() ? nullptr : it->second.lock();
}

void publish(std::uint16_t port, const std::shared_ptr<Inbox>& inbox)
{
    std::lock_guard g(g_lock);
    g_buses[port] = inbox;
}

void withdraw(std::uint16_t port)
{
    std::lock_guard g(g_lock);
    g_buses.erase(port);
}

} // namespace canbus::local
