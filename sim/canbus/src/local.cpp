#include "local.h"

#include <unistd.h>

#include <cstring>
#include <map>

namespace canbus::local {

namespace {

// The buses of this process by port. Never destroyed: a bus that lives in a
// static object of a test (or of a module) withdraws from it at the process's
// exit, after the objects of this file may have been destroyed.
struct Registry {
    std::mutex lock;
    std::map<std::uint16_t, std::weak_ptr<Inbox>> buses; // under lock
};

Registry& registry()
{
    static Registry* const r = new Registry;
    return *r;
}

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
    Registry& r = registry();
    std::lock_guard g(r.lock);
    auto it = r.buses.find(port);
    return it == r.buses.end() ? nullptr : it->second.lock();
}

void publish(std::uint16_t port, const std::shared_ptr<Inbox>& inbox)
{
    Registry& r = registry();
    std::lock_guard g(r.lock);
    r.buses[port] = inbox;
}

void withdraw(std::uint16_t port)
{
    Registry& r = registry();
    std::lock_guard g(r.lock);
    r.buses.erase(port);
}

} // namespace canbus::local
