// The shared inside of the adapter stand-ins: a channel's node on the
// simulated bus with its receive queue and thread, the call log and the
// injected faults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <canbus/frame.h>
#include <canbus/node.h>

namespace canadapters {

// A received frame or a message made by the adapter itself.
struct Rx {
    canbus::Frame frame;
    std::uint32_t time_ms = 0; // since the link opened
    bool status = false; // not a frame (an adapter status message)
};

// One node on the simulated bus. A thread reads what the bus delivers and
// queues the frames that pass the acceptance test while delivery is on, then
// calls the notify function on that thread.
class Link {
public:
    using Accept = std::function<bool(const canbus::Frame&)>;
    using Notify = std::function<void()>;

    // The receive queue holds 32,768 frames unless the library sets another
    // size: 1.5 s of a full 1 Mbit/s bus (21,000 frames/s), so that a host
    // reading late by a scheduling delay loses nothing.
    explicit Link(std::size_t capacity = 32768);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool open(); // connects to the bus; false when it cannot
    void close();
    bool is_open() const { return open_; }

    void set_capacity(std::size_t n);
    void set_delivery(bool on) { delivery_ = on; }
    bool delivery() const { return delivery_; }
    void set_accept(Accept a);
    void set_notify(Notify n);

    bool send(const canbus::Frame& f);
    // Queues a record as if received (echoes, status messages).
    void inject(Rx rx);
    // The oldest queued record, waiting at most wait_ms (0: not at all).
    std::optional<Rx> pop(int wait_ms = 0);
    void clear();
    std::size_t queued() const;
    std::uint32_t now_ms() const;

private:
    void run();
    void queue(Rx rx);

    canbus::Node node_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> delivery_{false};
    bool open_ = false;
    std::size_t capacity_;
    std::mutex send_lock_;
    mutable std::mutex lock_; // guards the queue, accept_ and notify_
    std::condition_variable cv_;
    std::deque<Rx> rx_;
    Accept accept_;
    Notify notify_;
    std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

// Logs a call and gives the injected result, when one is armed for its name.
std::optional<int> enter(const char* name, const std::string& args);

// The arguments of a log entry, in decimal: "81,796,5,0,0".
template <class... T> std::string args(T... v)
{
    std::string out;
    ((out += (out.empty() ? "" : ",") + std::to_string(static_cast<long long>(v))), ...);
    return out;
}

// Hooks that reset() runs, one per library.
void on_reset(void (*fn)());

// The defaults of the settable counts.
int vci_adapters();
int pcan_channels();
int brindle_channels();

} // namespace canadapters
