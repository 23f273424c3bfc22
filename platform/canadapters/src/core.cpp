#include "core.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <vector>

#include <w32/paths.h>

#include <canadapters/control.hpp>

namespace canadapters {

namespace {

struct State {
    // Guards every field below. It may be taken while an adapter's table lock is held, and a
    // Link's lock_ may be taken inside it, so neither may be waited for in the opposite order.
    std::mutex lock;
    std::uint16_t bus_port = 0;
    std::map<std::string, std::deque<int>> next;
    std::map<std::string, int> always;
    std::vector<std::string> log;
    std::vector<void (*)()> resets;
    int vci = 1, pcan = 2, brindle = 2;
    std::set<Link*> links;
};

State& state()
{
    static State* s = new State; // outlives every library's static objects
    return *s;
}

// Asked at each open(), so a new port affects later opens only. A missing or unreadable port file
// leaves 0, which open() treats as failure.
std::uint16_t resolve_port()
{
    State& s = state();
    {
        std::lock_guard g(s.lock);
        if (s.bus_port)
            return s.bus_port;
    }
    if (const char* e = std::getenv("CANADAPTERS_BUS_PORT"); e && *e)
        return static_cast<std::uint16_t>(std::atoi(e));
    std::ifstream in(std::string(W32RuntimeDir()) + "/canbus.port");
    unsigned port = 0;
    in >> port;
    return static_cast<std::uint16_t>(port);
}

} // namespace

// ---------------------------------------------------------------- Link

namespace {
// Frames a full queue dropped, over every channel since the last reset.
std::atomic<std::uint64_t> g_dropped{0};
} // namespace

Link::Link(std::size_t capacity) : capacity_(capacity)
{
    std::lock_guard g(state().lock);
    state().links.insert(this);
}

Link::~Link()
{
    // Closed before the state lock is taken: close() waits for the receive thread, whose notify
    // callback may itself need that lock in enter().
    close();
    std::lock_guard g(state().lock);
    state().links.erase(this);
}

std::size_t Link::queued() const
{
    std::lock_guard g(lock_);
    return rx_.size();
}

bool Link::open()
{
    // Ends a previous session first, as assigning to a thread that is still joinable would
    // terminate the program.
    close();
    std::uint16_t port = resolve_port();
    if (!port || !node_.connect(port))
        return false;
    {
        std::lock_guard g(lock_);
        rx_.clear();
    }
    // Time base and flags are set before the thread starts, because run() reads them at once.
    t0_ = std::chrono::steady_clock::now();
    stop_ = false;
    open_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Link::close()
{
    if (!open_)
        return;
    stop_ = true;
    // Waits for run() to finish its current read and any callback, so close() must not be called
    // from the receive thread itself.
    thread_.join();
    {
        // Keeps the node from being closed in the middle of a send() on another thread.
        std::lock_guard g(send_lock_);
        node_.close();
    }
    open_ = false;
    delivery_ = false;
    std::lock_guard g(lock_);
    rx_.clear();
}

void Link::set_capacity(std::size_t n)
{
    std::lock_guard g(lock_);
    // A capacity of 0 becomes 1. Lowering it below the present fill drops nothing already queued,
    // but new frames are refused until there is room.
    capacity_ = n ? n : 1;
}

void Link::set_accept(Accept a)
{
    // The filter is run with lock_ held, so it must not call back into this link. An empty one
    // passes everything.
    std::lock_guard g(lock_);
    accept_ = std::move(a);
}

void Link::set_notify(Notify n)
{
    std::lock_guard g(lock_);
    notify_ = std::move(n);
}

bool Link::send(const canbus::Frame& f)
{
    std::lock_guard g(send_lock_);
    return open_ && node_.send(f);
}

std::uint32_t Link::now_ms() const
{
    // Counts from open() and wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0_).count());
}

void Link::queue(Rx rx)
{
    Notify notify;
    {
        std::lock_guard g(lock_);
        // Status messages skip the filter but still count against the capacity.
        if (!rx.status && accept_ && !accept_(rx.frame))
            return;
        if (rx_.size() >= capacity_) {
            ++g_dropped;
            return; // a full queue drops, as an adapter's overrun does
        }
        rx_.push_back(rx);
        // Copied under the lock and called after its release, so the callback can call pop() or
        // clear() on this link.
        notify = notify_;
    }
    cv_.notify_all();
    if (notify)
        notify();
}

void Link::inject(Rx rx)
{
    rx.time_ms = now_ms();
    queue(rx);
}

std::optional<Rx> Link::pop(int wait_ms)
{
    // A wait of zero or less returns at once. The predicate makes a waiter sleep on if another
    // reader took the frame first.
    std::unique_lock g(lock_);
    if (rx_.empty() && wait_ms > 0)
        cv_.wait_for(g, std::chrono::milliseconds(wait_ms), [this] { return !rx_.empty(); });
    if (rx_.empty())
        return std::nullopt;
    Rx rx = rx_.front();
    rx_.pop_front();
    return rx;
}

void Link::clear()
{
    std::lock_guard g(lock_);
    rx_.clear();
}

void Link::run()
{
    while (!stop_) {
        auto rec = node_.read(20);
        if (!rec) {
            // An empty read ends the loop only when the node is closed; otherwise stop_ is checked
            // again.
            if (node_.closed())
                return;
            continue;
        }
        auto f = canbus::from_message(*rec);
        if (!f || !delivery_)
            continue;
        Rx rx;
        rx.frame = *f;
        rx.time_ms = now_ms();
        queue(rx);
    }
}

// ---------------------------------------------------------------- calls

std::optional<int> enter(const char* name, const std::string& a)
{
    State& s = state();
    std::lock_guard g(s.lock);
    s.log.push_back(std::string(name) + "(" + a + ")");
    // Queued results go before the standing one: after fail_next with -1 and -13 and fail_always
    // with -2, calls return -1, -13, then -2 each time.
    if (auto it = s.next.find(name); it != s.next.end() && !it->second.empty()) {
        int r = it->second.front();
        it->second.pop_front();
        return r;
    }
    if (auto it = s.always.find(name); it != s.always.end())
        return it->second;
    return std::nullopt;
}

void on_reset(void (*fn)())
{
    State& s = state();
    std::lock_guard g(s.lock);
    s.resets.push_back(fn);
}

int vci_adapters()
{
    std::lock_guard g(state().lock);
    return state().vci;
}

int pcan_channels()
{
    std::lock_guard g(state().lock);
    return state().pcan;
}

int brindle_channels()
{
    std::lock_guard g(state().lock);
    return state().brindle;
}

// ---------------------------------------------------------------- control

void set_bus_port(std::uint16_t port)
{
    std::lock_guard g(state().lock);
    state().bus_port = port;
}

void fail_next(const std::string& call, int result)
{
    std::lock_guard g(state().lock);
    state().next[call].push_back(result);
}

void fail_always(const std::string& call, int result)
{
    std::lock_guard g(state().lock);
    state().always[call] = result;
}

void clear_faults()
{
    std::lock_guard g(state().lock);
    state().next.clear();
    state().always.clear();
}

std::vector<std::string> call_log()
{
    std::lock_guard g(state().lock);
    return state().log;
}

int call_count(const std::string& call)
{
    std::lock_guard g(state().lock);
    // The bracket ends the name, so "canBus" does not count "canBusOn(0)".
    const std::string prefix = call + "(";
    return static_cast<int>(std::count_if(state().log.begin(), state().log.end(),
                                          [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
}

std::size_t queued_frames()
{
    std::lock_guard g(state().lock);
    std::size_t n = 0;
    // Holding the state lock keeps each link alive here, since its destructor needs that lock to
    // leave the set.
    for (Link* l : state().links)
        n += l->queued();
    return n;
}

std::uint64_t dropped_frames() { return g_dropped.load(); }

void clear_log()
{
    std::lock_guard g(state().lock);
    state().log.clear();
}

void set_vci_adapters(int count)
{
    std::lock_guard g(state().lock);
    state().vci = std::clamp(count, 0, 16);
}

void set_pcan_channels(int count)
{
    std::lock_guard g(state().lock);
    state().pcan = std::clamp(count, 0, 2);
}

void set_brindle_channels(int count)
{
    std::lock_guard g(state().lock);
    // Limits out-of-range counts: -1 gives 0, 20 gives 16. Handles already open stay open when the
    // count drops.
    state().brindle = std::clamp(count, 0, 16);
}

void reset()
{
    std::vector<void (*)()> hooks;
    {
        std::lock_guard g(state().lock);
        // Copied so that the hooks run without the lock; destroying a Link inside a hook takes it
        // again.
        hooks = state().resets;
    }
    for (auto fn : hooks)
        fn();
    g_dropped = 0;
    std::lock_guard g(state().lock);
    State& s = state();
    s.next.clear();
    s.always.clear();
    s.log.clear();
    s.vci = 1;
    s.pcan = 2;
    s.brindle = 2;
}

} // namespace canadapters
