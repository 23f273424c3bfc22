/*
 * Offers a simulated serial line on a Unix socket, using the Telnet com port option for baud rate,
 * parity and control lines. One thread polls for a wake-up, new clients and input; readClient()
 * feeds each byte through take(), which strips the Telnet commands, passes line data to the peer
 * and gathers the answers. send() puts bytes on the line from other threads, and a lock keeps
 * their output apart from the answers. One client is served at a time, and line settings outlive
 * it.
 */
#include "trucksim/com_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace trucksim {
namespace {

// Telnet command bytes, and 44, the number of the com port option.
enum : std::uint8_t {
    kSe = 240,
    kSb = 250,
    kWill = 251,
    kWont = 252,
    kDo = 253,
    kDont = 254,
    kIac = 255,
    kComPort = 44,
};

// 0xFF introduces a command in Telnet, so as data it is sent twice.
void escapeInto(std::string& out, std::uint8_t b)
{
    out += char(b);
    if (b == kIac)
        out += char(kIac);
}

// A server reply: IAC SB 44 <code + 100> <value> IAC SE.
void reply(std::string& out, std::uint8_t code, const std::string& value)
{
    // The value is escaped because it may contain 0xFF, for instance in a baud rate; the framing
    // bytes must not be.
    out += {char(kIac), char(kSb), char(kComPort), char(code + 100)};
    for (char c : value)
        escapeInto(out, std::uint8_t(c));
    out += {char(kIac), char(kSe)};
}

// Binds fd to path; a path too long for an address goes through its
// folder's descriptor.
bool bindTo(int fd, const std::string& path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string name = path;
    int dirFd = -1;
    const std::size_t slash = path.rfind('/');
    if (name.size() >= sizeof a.sun_path && slash != std::string::npos) {
        dirFd = open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return false;
        // The short name goes through the open folder, so dirFd has to stay open until bind() is
        // done.
        name = "/proc/self/fd/" + std::to_string(dirFd) + path.substr(slash);
    }
    bool bound = false;
    // Strictly smaller, to leave room for the terminating zero copied with the name.
    if (name.size() < sizeof a.sun_path) {
        std::memcpy(a.sun_path, name.c_str(), name.size() + 1);
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    if (dirFd >= 0)
        close(dirFd);
    return bound;
}

} // namespace

ComPortPeer::ComPortPeer(BytePeer& peer, const std::string& path) : peer_(peer), path_(path)
{
    if (path_.empty()) {
        // mkdtemp() replaces the six X in place, so dir holds the real folder name afterwards.
        std::string dir = (std::filesystem::temp_directory_path() / "trucksim-line-XXXXXX").string();
        if (!mkdtemp(dir.data())) // mode 0700
            return;
        madeDir_ = dir;
        path_ = dir + "/line";
    }
    // A socket left by a run before is replaced; anything else at the path stays.
    struct stat st { };
    // lstat() does not follow links, so a symbolic link to a socket is left alone.
    if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path_.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // The mode is set before listen(), as no client can connect until then. If any of these steps
    // fails, no thread is started.
    if (!bindTo(fd, path_) || chmod(path_.c_str(), 0600) != 0 || listen(fd, 4) != 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        close(fd);
        return;
    }
    listen_ = fd;
    thread_ = std::thread([this] { serve(); });
}

// The thread is stopped first because it polls the descriptors closed here. The socket is unlinked
// before rmdir(), which removes empty folders only.
ComPortPeer::~ComPortPeer()
{
    stop();
    dropClient();
    if (listen_ >= 0) {
        close(listen_);
        unlink(path_.c_str());
    }
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
    if (!madeDir_.empty())
        rmdir(madeDir_.c_str());
}

void ComPortPeer::stop()
{
    if (thread_.joinable()) {
        // Set before the wake-up so that a write() waiting for a slow client gives up too; the
        // byte in the pipe then ends the poll, which has no timeout. Further calls find no thread
        // to join and do nothing.
        stopping_ = true;
        char c = 0;
        (void)!::write(wake_[1], &c, 1);
        thread_.join();
    }
}

// Takes plain line data and escapes it; write() expects bytes that are already in Telnet form.
void ComPortPeer::send(const std::string& bytes)
{
    std::string out;
    for (char c : bytes)
        escapeInto(out, std::uint8_t(c));
    write(out);
}

void ComPortPeer::write(const std::string& bytes)
{
    // Held for the whole transfer, so that two outputs do not mix and dropClient() cannot close
    // the descriptor in use. Without a client the bytes are dropped.
    std::lock_guard<std::mutex> g(writeLock_);
    const int fd = client_;
    std::size_t done = 0;
    while (fd >= 0 && done < bytes.size() && !stopping_) {
        const ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            done += std::size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            return; // the client is gone; its end is seen by the serving thread
        // The socket is full: wait for room, but at most 100 ms at a time so that stopping_ is
        // seen.
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
}

// Waits until the client's input is read and its answers are written, or until ms have passed.
// With no client and no read in progress it returns true at once.
bool ComPortPeer::waitTaken(int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Input checked before busy_: the serving thread raises busy_ before it reads.
        int unread = 0;
        const int fd = client_;
        if (fd >= 0)
            ioctl(fd, FIONREAD, &unread);
        if (unread == 0 && !busy_.load())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void ComPortPeer::dropClient()
{
    std::lock_guard<std::mutex> g(writeLock_);
    if (client_ >= 0)
        close(client_);
    client_ = -1;
}

void ComPortPeer::serve()
{
    for (;;) {
        pollfd p[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {client_, POLLIN, 0}};
        // Without a client the third entry is left out.
        if (poll(p, client_ >= 0 ? 3 : 2, -1) < 0)
            continue;
        if (p[0].revents)
            return;
        if (client_ >= 0 && p[2].revents && !readClient())
            dropClient();
        if (!(p[1].revents & POLLIN))
            continue;
        // A client that closed before the next one came has its end waiting
        // behind what it wrote last: taken first, so that the next is served.
        while (client_ >= 0) {
            pollfd c{client_, POLLIN, 0};
            if (poll(&c, 1, 0) <= 0)
                break;
            if (!readClient())
                dropClient();
        }
        // Accepted even when a client is present, so that the newcomer sees its connection closed
        // instead of hanging in the queue.
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        if (client_ >= 0) {
            close(fd); // one user at a time
            continue;
        }
        // The Telnet parser starts afresh, as the last client may have left in the middle of a
        // command.
        state_ = In::Data;
        sub_.clear();
        agreed_ = false;
        {
            std::lock_guard<std::mutex> g(writeLock_);
            client_ = fd;
        }
        ++served_;
    }
}

// Returns false when the client has closed or failed, and the caller then drops it. A read that
// found nothing or was interrupted keeps it.
bool ComPortPeer::readClient()
{
    busy_ = true;
    std::uint8_t buf[512];
    const ssize_t n = recv(client_, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) {
        busy_ = false;
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
    std::string out;
    for (ssize_t i = 0; i < n; ++i)
        take(buf[i], out);
    write(out);
    // Lowered after the write, so waitTaken() covers the answers too.
    busy_ = false;
    return true;
}

// The state is kept between calls, so a command split over two reads is still recognised. Cases
// that return have used up the byte; those that break pass it on to the peer.
void ComPortPeer::take(std::uint8_t b, std::string& out)
{
    switch (state_) {
    case In::Data:
        if (b == kIac) {
            state_ = In::Iac;
            return;
        }
        break;
    case In::Iac:
        state_ = In::Data;
        if (b == kWill || b == kWont || b == kDo || b == kDont) {
            verb_ = b;
            state_ = In::Option;
        } else if (b == kSb) {
            sub_.clear();
            state_ = In::Sub;
        }
        if (b != kIac)
            return; // a command; IAC IAC is the data byte 0xFF
        break;
    case In::Option:
        state_ = In::Data;
        // The offer of option 44 is accepted once per client, so repeating it does not start an
        // exchange of confirmations. Other offers and every DO are refused; WONT and DONT need no
        // answer.
        if (verb_ == kWill && b == kComPort && !agreed_) {
            agreed_ = true;
            out += {char(kIac), char(kDo), char(kComPort)};
        } else if (verb_ == kWill && b != kComPort) {
            out += {char(kIac), char(kDont), char(b)};
        } else if (verb_ == kDo) {
            out += {char(kIac), char(kWont), char(b)};
        }
        return;
    case In::Sub:
        if (b == kIac)
            state_ = In::SubIac;
        else if (sub_.size() < 64)
            sub_ += char(b);
        return;
    case In::SubIac:
        if (b == kIac) {
            if (sub_.size() < 64)
                sub_ += char(kIac);
            state_ = In::Sub;
            return;
        }
        state_ = In::Data;
        // Requires the option number and a command code, so command() gets at least one character.
        // Any byte other than SE after IAC discards the content.
        if (b == kSe && sub_.size() >= 2 && std::uint8_t(sub_[0]) == kComPort)
            command(sub_.substr(1), out);
        return;
    }
    std::vector<std::uint8_t> answer;
    // The byte carries the parity and rate in force at this point, so a change in the stream
    // applies to the bytes after it.
    peer_.onByte({b, parity_, baud_}, answer);
    for (std::uint8_t a : answer)
        escapeInto(out, a);
}

// One command of the option (its code, then its value), answered with the
// value now in force; a value 0 asks for it without a change.
void ComPortPeer::command(const std::string& c, std::string& out)
{
    const std::uint8_t code = std::uint8_t(c[0]);
    const std::string value = c.substr(1);
    // A missing value counts as 0, which asks for the setting.
    const std::uint8_t v = value.empty() ? 0 : std::uint8_t(value[0]);
    switch (code) {
    case 0: // SIGNATURE
        reply(out, code, "trucksim");
        return;
    case 1: { // SET-BAUDRATE, four bytes, high first
        if (value.size() != 4)
            return;
        std::uint32_t rate = 0;
        for (char byte : value)
            rate = rate << 8 | std::uint8_t(byte);
        // 9600 arrives as 00 00 25 80; a rate of 0 leaves the setting alone.
        if (rate)
            baud_ = rate;
        // Read once, so that the four bytes of the answer belong to the same rate.
        const std::uint32_t now = baud_;
        reply(out, code, {char(now >> 24), char(now >> 16), char(now >> 8), char(now)});
        return;
    }
    case 2: // SET-DATASIZE
        // A size outside 5 to 8 changes nothing, and the answer shows the client the size still in
        // force.
        if (v >= 5 && v <= 8)
            dataSize_ = v;
        reply(out, code, std::string(1, char(dataSize_)));
        return;
    case 3: // SET-PARITY: 1 none, 2 odd, 3 even, 4 mark, 5 space
        // The option counts from 1 and Parity from 0, so 3 is stored as 2 and the answer adds the
        // 1 again.
        if (v >= 1 && v <= 5)
            parity_ = Parity(v - 1);
        reply(out, code, std::string(1, char(std::uint8_t(parity_.load()) + 1)));
        return;
    case 4: // SET-STOPSIZE: 1, 2, 3 (1.5)
        if (v >= 1 && v <= 3)
            stopSize_ = v;
        reply(out, code, std::string(1, char(stopSize_)));
        return;
    case 5: // SET-CONTROL: asked with 0, 4, 7, 10, 13; set otherwise
        if (v == 0)
            reply(out, code, std::string(1, char(flow_)));
        else if (v == 4)
            reply(out, code, std::string(1, char(breakState_)));
        else if (v == 7)
            reply(out, code, std::string(1, char(dtr_)));
        else if (v == 10)
            reply(out, code, std::string(1, char(rts_)));
        else {
            if (v >= 1 && v <= 3)
                flow_ = v;
            else if (v == 5 || v == 6)
                breakState_ = v;
            else if (v == 8 || v == 9)
                dtr_ = v;
            else if (v == 11 || v == 12)
                rts_ = v;
            // A value above 12 other than the query 13 gets this echo too, though it changes
            // nothing.
            reply(out, code, std::string(1, char(v)));
        }
        return;
    case 10: // SET-LINESTATE-MASK
    case 11: // SET-MODEMSTATE-MASK
    case 12: // PURGE-DATA: nothing waits here, every byte is handed on as it comes
        // The value is confirmed but not stored.
        reply(out, code, std::string(1, char(v)));
        return;
    default: // the flow control notices and anything unknown
        return;
    }
}

} // namespace trucksim
