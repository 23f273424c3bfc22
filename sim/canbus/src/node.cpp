/*
 * Attaches a node to a bus either through the mailbox and inbox of the same process or over TCP,
 * behind the same send and read calls. A set box_ selects the in-process path; otherwise fd_ is
 * the link. Sending turns a frame into a record and posts or writes it; reading takes one record
 * from the mailbox or the parser, and read_frame picks the frames the filter lets through. The
 * filter outlives an attachment, so it can be set before or after joining.
 */
#include <canbus/node.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "local.h"

namespace canbus {

Node::~Node() { close(); }

bool Node::attach(std::uint16_t port)
{
    close();
    auto inbox = local::find(port);
    if (!inbox)
        return connect(port);
    auto box = std::make_shared<local::Mailbox>();
    local::Inbox::Wait wait;
    local::Inbox::Item item{local::Inbox::Item::Attach, box};
    item.filter = filter_;
    item.wait = &wait;
    // post returns true only once the bus thread has marked wait done, so wait can live on this
    // stack and its number is settled here.
    if (!inbox->post(std::move(item)) || wait.number == 0)
        return false;
    inbox_ = std::move(inbox);
    box_ = std::move(box);
    peer_closed_ = false;
    return true;
}

void Node::set_filter(std::vector<std::uint32_t> ids)
{
    // takes() searches this list by bisection, which needs it ascending.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    filter_ = std::move(ids);
    post_filter();
}

void Node::clear_filter()
{
    filter_.reset();
    post_filter();
}

void Node::post_filter()
{
    // Without a mailbox the filter is only stored: attach hands it over later, while over TCP
    // read_frame applies it on this side.
    if (!box_)
        return;
    local::Inbox::Wait wait;
    local::Inbox::Item item{local::Inbox::Item::SetFilter, box_};
    item.filter = filter_;
    item.wait = &wait;
    inbox_->post(std::move(item));
}

bool Node::takes(const Frame& f) const
{
    // Under a filter extended frames are refused, even when their identifier is in the list.
    return !filter_ || (!f.extended && std::binary_search(filter_->begin(), filter_->end(), f.id));
}

std::uint64_t Node::wakes() const { return wakes_ + (box_ ? box_->handovers.load() : 0); }

bool Node::connect(std::uint16_t port, const std::string& host)
{
    close();
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::connect(fd, res->ai_addr, res->ai_addrlen) == 0;
    freeaddrinfo(res);
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
    peer_closed_ = false;
    // Drops any half-parsed record of an earlier connection.
    kvx_frame_parser_init(&parser_);
    have_ = pos_ = 0;
    return true;
}

void Node::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (box_) {
        inbox_->post({local::Inbox::Item::Leave, box_});
        // Keeps the mailbox's count before it goes, so wakes() does not fall back on closing.
        wakes_ += box_->handovers;
        box_.reset();
        inbox_.reset();
    }
}

bool Node::send(const Frame& f) { return send_record(to_request(f)); }

bool Node::send_record(const KVX_MSG& rec)
{
    if (box_) {
        local::Inbox::Item item{local::Inbox::Item::Record, box_};
        // Cuts the record to what the TCP link would carry, so both paths give the bus the same
        // bytes.
        item.rec = local::as_carried(rec);
        return inbox_->post(std::move(item));
    }
    if (fd_ < 0)
        return false;
    char text[KVX_FRAME_TEXT_MAX];
    std::size_t n = kvx_frame_print(&rec, text), done = 0;
    while (done < n) {
        // The kernel may take part of the text, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into a false return instead of SIGPIPE.
        ssize_t sent = ::send(fd_, text + done, n - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += static_cast<std::size_t>(sent);
    }
    return true;
}

std::optional<KVX_MSG> Node::read(int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    if (box_) {
        local::Mailbox& box = *box_;
        std::unique_lock g(box.m);
        auto ready = [&] { return !box.records.empty() || box.closed; };
        if (timeout_ms < 0)
            box.ready.wait(g, ready);
        else
            box.ready.wait_until(g, deadline, ready);
        // Records still waiting are returned before a closed mailbox is reported.
        if (box.records.empty()) {
            peer_closed_ = box.closed;
            return std::nullopt;
        }
        KVX_MSG rec = box.records.front();
        box.records.pop_front();
        box.bytes -= local::wire_size(rec);
        // exchange clears the flag, so one run of losses is announced once, and only when the
        // mailbox is empty.
        const bool room = box.records.empty() && box.losing.exchange(false);
        // post takes the inbox's lock; releasing this one first avoids holding both.
        g.unlock();
        if (room)
            inbox_->post({local::Inbox::Item::Room, box_});
        return rec;
    }
    KVX_MSG rec{};
    for (;;) {
        // One recv can bring several records: they are returned one per call before the socket is
        // asked again, and parser_ keeps an incomplete one for the next bytes.
        if (pos_ < have_ && kvx_frame_parse(&parser_, buf_, have_, &pos_, &rec, nullptr))
            return rec;
        if (fd_ < 0 || peer_closed_)
            return std::nullopt;
        int wait = -1;
        if (timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd_, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        ssize_t got = recv(fd_, buf_, sizeof buf_, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            peer_closed_ = true;
            return std::nullopt;
        }
        have_ = static_cast<std::size_t>(got);
        pos_ = 0;
        ++wakes_;
    }
}

std::optional<Frame> Node::read_frame(int timeout_ms)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int left = timeout_ms < 0
                       ? -1
                       : static_cast<int>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count());
        // Skipped records share one deadline: of 100 ms, 30 spent leave 70. Once it has passed, 0
        // still takes a record already waiting.
        if (timeout_ms >= 0 && left < 0)
            left = 0;
        auto rec = read(left);
        if (!rec)
            return std::nullopt;
        // Records that are no frame, such as overruns, are discarded here; read() returns them.
        if (auto f = from_message(*rec); f && takes(*f))
            return f;
    }
}

} // namespace canbus
