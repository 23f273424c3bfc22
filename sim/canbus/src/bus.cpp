#include <canbus/bus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <canbus/frame.h>
#include "kvx_frame.h"
#include "local.h"

namespace canbus {

namespace {

// Bytes queued for a node that does not read before frames to it are dropped.
constexpr std::size_t kMaxQueued = 8u << 20;

// The default block of a controller, as the interface reports it before the
// first initialisation.
constexpr unsigned char kDefaultInit[KVX_INIT_PARAMS_SIZE] = {2,    0,    0x55, 0x55, 0x55, 0x55, 0xFF, 0xFF, 0xFF,
                                                              0xFF, 0x00, 0x1C, 0x00, 0,    0,    0,    0,    0};

struct Client {
    int fd = -1; // a node over TCP; -1 for an in-process node and once dropped
    unsigned number = 0;
    kvx_frame_parser parser{};
    std::string out; // bytes not yet sent from out_pos on
    std::size_t out_pos = 0;
    // An in-process node: its mailbox, and what this round queued for it
    // (handed over at the round's end, as a TCP node's bytes are sent then).
    std::shared_ptr<local::Mailbox> box;
    std::vector<KVX_MSG> staged;
    std::size_t staged_bytes = 0;
    local::Filter filter; // the identifiers the node reads; nothing: all
    std::uint32_t lost = 0; // copies dropped since the last overrun record
    KVX_MSG first_loss{}; // stamped when the first of them was dropped
    // True while epoll also watches for room to write; the flush at the end of a round then passes
    // this node over.
    bool want_write = false;
    unsigned char init[KVX_INIT_PARAMS_SIZE];

    bool live() const { return fd >= 0 || box != nullptr; }
    // Bytes waiting for the node: a TCP node's output buffer, an in-process
    // node's records by their size on the link.
    std::size_t queued() const { return box ? box->bytes.load() + staged_bytes : out.size() - out_pos; }
    bool takes(const Frame& f) const
    {
        return !filter || (!f.extended && std::binary_search(filter->begin(), filter->end(), f.id));
    }
};

void set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

struct Bus::Impl {
    int listen_fd = -1;
    int epoll_fd = -1;
    int wake_fd = -1;
    int post_fd = -1; // records handed to deliver() wait for the bus thread
    std::uint16_t port = 0;
    std::thread thread;
    std::map<int, Client> clients;
    std::atomic<std::size_t> max_queued{kMaxQueued};
    // Not reset by stop, so a node of a later run does not take a number already used in
    // request_log.
    unsigned next_number = 1;
    std::chrono::steady_clock::time_point t0;

    mutable std::mutex lock; // guards info and stats
    std::size_t peak_seen = 0; // stats.queue_peak, read by the bus thread without the lock
    std::map<std::pair<int, int>, std::string> info;
    BusStats stats;
    std::atomic<std::uint8_t> can_state{0};
    std::map<unsigned, std::vector<KVX_MSG>> request_log; // under lock
    std::vector<unsigned> connected; // under lock

    // One call of deliver. It lies on that caller's stack and posted holds only its address, so it
    // must be out of the list before deliver returns.
    struct Posted {
        unsigned node;
        KVX_MSG rec;
        bool done = false;
        bool delivered = false;
    };
    std::mutex post_lock;
    std::condition_variable post_done;
    std::vector<Posted*> posted; // under post_lock
    void deliver_posted();

    // The nodes of this process attached in-process (keyed by minus their
    // number in clients).
    std::shared_ptr<local::Inbox> inbox;
    int local_fd = -1;
    std::map<const local::Mailbox*, int> local_keys;
    void take_local();
    void hand_over(Client& c);

    void run();
    void accept_all();
    void on_readable(Client& c);
    void handle(Client& from, const KVX_MSG& rec, std::size_t decoded);
    void queue(Client& to, const KVX_MSG& rec);
    void append(Client& to, const KVX_MSG& rec);
    void report_losses(Client& to);
    void flush(Client& c);
    void drop(int key);
    void stamp(KVX_MSG& rec) const;
};

Bus::Bus() : impl_(std::make_unique<Impl>()) { }

Bus::~Bus() { stop(); }

bool Bus::start(std::uint16_t port)
{
    Impl& m = *impl_;
    if (m.listen_fd >= 0)
        return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    set_nonblocking(fd);
    m.listen_fd = fd;
    m.port = ntohs(addr.sin_port);
    m.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    m.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = m.listen_fd;
    epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.listen_fd, &ev);
    ev.data.fd = m.wake_fd;
    epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.wake_fd, &ev);
    m.post_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ev.data.fd = m.post_fd;
    epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.post_fd, &ev);
    m.local_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ev.data.fd = m.local_fd;
    epoll_ctl(m.epoll_fd, EPOLL_CTL_ADD, m.local_fd, &ev);
    m.inbox = std::make_shared<local::Inbox>();
    m.inbox->wake_fd = m.local_fd;
    m.t0 = std::chrono::steady_clock::now();
    m.thread = std::thread([&m] { m.run(); });
    local::publish(m.port, m.inbox);
    return true;
}

std::uint16_t Bus::port() const { return impl_->port; }

void Bus::stop()
{
    Impl& m = *impl_;
    if (m.listen_fd < 0)
        return;
    local::withdraw(m.port);
    std::uint64_t one = 1;
    if (write(m.wake_fd, &one, sizeof one) < 0) { }
    m.thread.join();
    {
        // Nodes still waiting to attach are refused; what in-process nodes
        // sent since the last round is not carried: the bus is gone.
        std::lock_guard g(m.inbox->m);
        for (auto& item : m.inbox->items)
            if (item.wait)
                item.wait->done = true;
        m.inbox->items.clear();
        m.inbox->wake_fd = -1;
        m.inbox->done.notify_all();
        ::close(m.local_fd);
        m.local_fd = -1;
    }
    m.inbox.reset();
    m.local_keys.clear();
    {
        // Records still waiting are not delivered: the bus is gone.
        std::lock_guard g(m.post_lock);
        for (Impl::Posted* p : m.posted)
            p->done = true;
        m.posted.clear();
        m.post_done.notify_all();
        ::close(m.post_fd);
        m.post_fd = -1;
    }
    for (auto& [fd, c] : m.clients) {
        if (c.box) {
            // An in-process node reads what was handed over, then the close.
            std::lock_guard g(c.box->m);
            c.box->closed = true;
            c.box->ready.notify_all();
            continue;
        }
        if (c.fd < 0)
            continue;
        // Read what is left so that the close goes out as an orderly end of
        // the connection, not as a reset.
        char sink[4096];
        while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) { }
        shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    m.clients.clear();
    {
        std::lock_guard g(m.lock);
        m.connected.clear();
    }
    ::close(m.listen_fd);
    ::close(m.epoll_fd);
    ::close(m.wake_fd);
    m.listen_fd = m.epoll_fd = m.wake_fd = -1;
    m.port = 0;
}

void Bus::set_info(std::uint8_t source, std::uint8_t kind, const std::string& text)
{
    std::lock_guard g(impl_->lock);
    impl_->info[{source, kind}] = text;
}

void Bus::set_queue_limit(std::size_t bytes) { impl_->max_queued = bytes; }

BusStats Bus::stats() const
{
    std::lock_guard g(impl_->lock);
    return impl_->stats;
}

void Bus::set_can_state(std::uint8_t state) { impl_->can_state = state; }

std::vector<unsigned> Bus::nodes() const
{
    std::lock_guard g(impl_->lock);
    return impl_->connected;
}

std::vector<KVX_MSG> Bus::requests(unsigned node) const
{
    std::lock_guard g(impl_->lock);
    auto it = impl_->request_log.find(node);
    return it == impl_->request_log.end() ? std::vector<KVX_MSG>{} : it->second;
}

// Hands the record to the bus thread and waits for it, so it must not be called on that thread.
// The result is true once the record went to queue, even if queue dropped it because the node was
// over its limit.
bool Bus::deliver(unsigned node, const KVX_MSG& rec)
{
    Impl& m = *impl_;
    Impl::Posted p{node, rec};
    std::unique_lock g(m.post_lock);
    if (m.post_fd < 0)
        return false;
    m.posted.push_back(&p);
    std::uint64_t one = 1;
    if (write(m.post_fd, &one, sizeof one) < 0) { }
    // wait gives up post_lock, which deliver_posted needs. The condition is tested on p itself
    // because notify_all wakes every waiting caller.
    m.post_done.wait(g, [&] { return p.done; });
    return p.delivered;
}

void Bus::Impl::deliver_posted()
{
    std::uint64_t count;
    if (read(post_fd, &count, sizeof count) < 0) { }
    std::lock_guard g(post_lock);
    for (Posted* p : posted) {
        for (auto& [fd, c] : clients)
            if (c.number == p->node && c.live()) {
                queue(c, p->rec);
                p->delivered = true;
            }
        p->done = true;
    }
    posted.clear();
    post_done.notify_all();
}

void Bus::Impl::run()
{
    epoll_event events[64];
    for (;;) {
        int n = epoll_wait(epoll_fd, events, 64, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Connections first: a node whose connect completed before a frame
        // was sent takes part in its delivery. Its connection was queued
        // before the frame arrived, so the listener is ready in the frame's
        // round (unless the round is full); accepting only then spares a
        // failing accept in every other round.
        bool incoming = n == static_cast<int>(std::size(events));
        for (int i = 0; i < n; ++i)
            incoming = incoming || events[i].data.fd == listen_fd;
        if (incoming)
            accept_all();
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == wake_fd)
                return;
            if (fd == post_fd) {
                deliver_posted();
                continue;
            }
            if (fd == local_fd) {
                take_local();
                continue;
            }
            if (fd == listen_fd)
                continue;
            auto it = clients.find(fd);
            if (it == clients.end())
                continue;
            if (events[i].events & EPOLLOUT)
                flush(it->second);
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))
                on_readable(it->second);
        }
        // Frames read in this round go out together, one send per node.
        std::vector<int> gone;
        for (auto& [fd, c] : clients) {
            if (c.box && !c.staged.empty())
                hand_over(c);
            else if (c.out_pos < c.out.size() && !c.want_write)
                flush(c);
            if (!c.live())
                gone.push_back(fd);
        }
        for (int fd : gone)
            clients.erase(fd);
    }
}

void Bus::Impl::accept_all()
{
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        Client c;
        c.fd = fd;
        c.number = next_number++;
        kvx_frame_parser_init(&c.parser);
        std::memcpy(c.init, kDefaultInit, sizeof c.init);
        clients.insert_or_assign(fd, std::move(c)); // may take the place of a node dropped this round
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &ev);
        std::lock_guard g(lock);
        ++stats.nodes_connected;
        connected.push_back(clients.at(fd).number);
    }
}

void Bus::Impl::drop(int key)
{
    auto it = clients.find(key);
    if (it == clients.end() || !it->second.live())
        return;
    if (it->second.box) {
        local_keys.erase(it->second.box.get());
        it->second.box.reset();
        it->second.staged.clear();
        it->second.staged_bytes = 0;
    } else {
        epoll_ctl(epoll_fd, EPOLL_CTL_DEL, key, nullptr);
        ::close(key);
        it->second.fd = -1;
    } // erased after the round
    {
        std::lock_guard g(lock);
        std::erase(connected, it->second.number);
    }
    it->second.out.clear();
    it->second.out_pos = 0;
}

void Bus::Impl::on_readable(Client& c)
{
    char buf[65536];
    for (;;) {
        if (c.fd < 0)
            return;
        ssize_t got = recv(c.fd, buf, sizeof buf, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            drop(c.fd);
            return;
        }
        // Nothing more to read, or interrupted: epoll is level-triggered here and reports the
        // socket again if bytes remain.
        if (got < 0)
            return;
        std::size_t pos = 0;
        KVX_MSG rec;
        std::size_t decoded = 0;
        while (kvx_frame_parse(&c.parser, buf, static_cast<std::size_t>(got), &pos, &rec, &decoded))
            handle(c, rec, decoded);
        // A read that did not fill the 65536 bytes has emptied the socket for now, which saves a
        // recv that would only give EAGAIN.
        if (static_cast<std::size_t>(got) < sizeof buf)
            return;
    }
}

void Bus::Impl::stamp(KVX_MSG& rec) const
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
    rec.ts_sec = static_cast<std::uint32_t>(ns / 1000000000);
    rec.ts_nsec = static_cast<std::uint32_t>(ns % 1000000000);
}

void Bus::Impl::handle(Client& from, const KVX_MSG& rec, std::size_t decoded)
{
    if (decoded < KVX_MSG_HEADER || rec.length > KVX_PAYLOAD_SIZE ||
        decoded < static_cast<std::size_t>(KVX_MSG_HEADER + rec.length)) {
        std::lock_guard g(lock);
        ++stats.rejected;
        return;
    }
    if (rec.type != KVX_REQ_SEND_MSG && rec.type != KVX_REQ_SEND_RTR && rec.type != KVX_REQ_SEND_XMSG &&
        rec.type != KVX_REQ_SEND_XRTR) {
        std::lock_guard g(lock);
        request_log[from.number].push_back(rec);
    }
    KVX_MSG reply{};
    switch (rec.type) {
    case KVX_REQ_SEND_MSG:
    case KVX_REQ_SEND_RTR:
    case KVX_REQ_SEND_XMSG:
    case KVX_REQ_SEND_XRTR: {
        auto f = from_request(rec);
        if (!f) {
            std::lock_guard g(lock);
            ++stats.rejected;
            return;
        }
        KVX_MSG msg = to_message(*f, 0, 0);
        stamp(msg);
        std::uint64_t copies = 0, filtered = 0;
        for (auto& [fd, c] : clients) {
            if (&c == &from || !c.live())
                continue;
            if (!c.takes(*f)) {
                ++filtered;
                continue;
            }
            queue(c, msg);
            ++copies;
        }
        std::lock_guard g(lock);
        ++stats.frames;
        stats.deliveries += copies;
        stats.filtered += filtered;
        return;
    }
    case KVX_REQ_CAN_INIT:
        std::memcpy(from.init, rec.payload, rec.length < sizeof from.init ? rec.length : sizeof from.init);
        return;
    case KVX_REQ_CAN_PARAMS:
        reply.type = KVX_MT_CAN_PARAMS;
        reply.length = KVX_INIT_PARAMS_SIZE;
        std::memcpy(reply.payload, from.init, sizeof from.init);
        break;
    case KVX_REQ_CAN_STATE:
        reply.type = KVX_MT_CAN_STATE;
        reply.length = 1;
        reply.payload[0] = can_state; // 0: error active, bus on
        break;
    case KVX_REQ_INFO: {
        std::uint8_t source = rec.length > 0 ? rec.payload[0] : 0;
        std::uint8_t kind = rec.length > 1 ? rec.payload[1] : 0;
        std::string text;
        {
            std::lock_guard g(lock);
            auto it = info.find({source, kind});
            if (it != info.end())
                text = it->second;
            else if ((source == KVX_INFO_SRC_INTERFACE || source == KVX_INFO_SRC_DRIVER) && kind == KVX_INFO_VERSION)
                text = "1.0";
            else if (source == KVX_INFO_SRC_INTERFACE && kind == KVX_INFO_SERIAL) {
                char serial[16];
                std::snprintf(serial, sizeof serial, "%07u", from.number % 10000000u);
                text = serial;
            }
        }
        // The text and its terminator must fit the 64 payload bytes of a record.
        constexpr std::size_t max_text = KVX_PAYLOAD_SIZE - 3;
        if (text.size() > max_text)
            text.resize(max_text);
        reply.type = KVX_MT_INFO;
        reply.payload[0] = source;
        reply.payload[1] = kind;
        std::memcpy(reply.payload + 2, text.data(), text.size());
        reply.length = static_cast<unsigned char>(2 + text.size() + 1);
        break;
    }
    default: return; // taken; it has its effect in the interface only
    }
    stamp(reply);
    queue(from, reply);
}

void Bus::Impl::append(Client& to, const KVX_MSG& rec)
{
    if (to.box) {
        to.staged.push_back(local::as_carried(rec));
        to.staged_bytes += local::wire_size(rec);
        if (to.queued() > peak_seen) {
            peak_seen = to.queued();
            std::lock_guard g(lock);
            stats.queue_peak = peak_seen;
        }
        return;
    }
    // What was sent is removed once it is at least half the buffer, so a node
    // that stays behind holds at most twice the limit.
    if (to.out_pos > 0 && to.out_pos * 2 >= to.out.size()) {
        to.out.erase(0, to.out_pos);
        to.out_pos = 0;
    }
    char text[KVX_FRAME_TEXT_MAX];
    to.out.append(text, kvx_frame_print(&rec, text));
    // The lock is taken only when the peak grows: this runs for every copy.
    if (to.out.size() > peak_seen) {
        peak_seen = to.out.size();
        std::lock_guard g(lock);
        stats.queue_peak = peak_seen;
    }
}

// Once a node that lost copies has room again, overrun records {frames,
// count} go behind what was waiting for it. A record counts at most 127
// copies (bit 7 is the hardware flag), so a longer run of losses takes as
// many records as its count needs: the counts add up to every copy lost.
void Bus::Impl::report_losses(Client& to)
{
    if (to.lost == 0 || to.queued() > max_queued)
        return;
    KVX_MSG rec = to.first_loss;
    rec.type = KVX_MT_OVERRUN;
    rec.length = 2;
    rec.payload[0] = 1;
    std::uint64_t records = 0;
    while (to.lost != 0) {
        const std::uint32_t count = to.lost > 127 ? 127 : to.lost;
        rec.payload[1] = static_cast<unsigned char>(count);
        to.lost -= count;
        append(to, rec);
        ++records;
    }
    std::lock_guard g(lock);
    stats.overruns += records;
}

void Bus::Impl::queue(Client& to, const KVX_MSG& rec)
{
    if (to.queued() > max_queued) {
        if (to.lost++ == 0)
            stamp(to.first_loss);
        if (to.box)
            to.box->losing = true;
        std::lock_guard g(lock);
        ++stats.dropped;
        return;
    }
    report_losses(to);
    append(to, rec);
}

void Bus::Impl::flush(Client& c)
{
    while (c.fd >= 0 && c.out_pos < c.out.size()) {
        ssize_t sent = send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
        if (sent > 0) {
            c.out_pos += static_cast<std::size_t>(sent);
            // Sending made room, so losses are reported even if no new frame comes. append may
            // shift the buffer and reset out_pos; the loop reads both anew.
            report_losses(c);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket is full: run calls flush again when epoll reports room.
            if (!c.want_write) {
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLOUT;
                ev.data.fd = c.fd;
                epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
                c.want_write = true;
            }
            return;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        drop(c.fd);
        return;
    }
    // All is sent. EPOLLOUT must go off again, or epoll would report the idle, writable socket in
    // every round.
    if (c.fd >= 0) {
        c.out.clear();
        c.out_pos = 0;
        if (c.want_write) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = c.fd;
            epoll_ctl(epoll_fd, EPOLL_CTL_MOD, c.fd, &ev);
            c.want_write = false;
        }
    }
}

// Takes what the in-process nodes handed the bus since the last round, in
// the order they handed it.
void Bus::Impl::take_local()
{
    std::uint64_t count;
    if (read(local_fd, &count, sizeof count) < 0) { }
    std::vector<local::Inbox::Item> items;
    {
        std::lock_guard g(inbox->m);
        items.swap(inbox->items);
    }
    for (auto& item : items) {
        auto key = local_keys.find(item.box.get());
        switch (item.kind) {
        case local::Inbox::Item::Attach: {
            if (key != local_keys.end())
                break;
            Client c;
            c.number = next_number++;
            c.box = item.box;
            c.filter = std::move(item.filter);
            std::memcpy(c.init, kDefaultInit, sizeof c.init);
            const int k = -static_cast<int>(c.number);
            local_keys[c.box.get()] = k;
            item.wait->number = c.number;
            clients.insert_or_assign(k, std::move(c));
            std::lock_guard g(lock);
            ++stats.nodes_connected;
            connected.push_back(item.wait->number);
            break;
        }
        case local::Inbox::Item::Record:
            if (key != local_keys.end())
                handle(clients.at(key->second), item.rec, local::wire_size(item.rec) / 2 - 1);
            break;
        case local::Inbox::Item::SetFilter:
            if (key != local_keys.end())
                clients.at(key->second).filter = std::move(item.filter);
            break;
        case local::Inbox::Item::Room:
            if (key != local_keys.end())
                report_losses(clients.at(key->second));
            break;
        case local::Inbox::Item::Leave:
            if (key != local_keys.end())
                drop(key->second);
            break;
        }
    }
    std::lock_guard g(inbox->m);
    for (auto& item : items)
        if (item.wait)
            item.wait->done = true;
    inbox->done.notify_all();
}

// Hands what this round queued to an in-process node, with one wake.
void Bus::Impl::hand_over(Client& c)
{
    {
        std::lock_guard g(c.box->m);
        c.box->records.insert(c.box->records.end(), c.staged.begin(), c.staged.end());
        c.box->bytes += c.staged_bytes;
        ++c.box->handovers;
    }
    c.box->ready.notify_one();
    c.staged.clear();
    c.staged_bytes = 0;
}

} // namespace canbus
