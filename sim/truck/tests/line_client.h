// The program's side of a network serial line in tests: a client of the Com
// Port Control Option on a Unix socket that sets the line and writes data
// in one stream, and reads back the data and the server's replies apart.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace linetest {

constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240, kWill = 251, kDo = 253, kComPort = 44;

inline std::string bytes(std::initializer_list<std::uint8_t> list) { return std::string(list.begin(), list.end()); }

// IAC SB 44 <code> <value, IAC doubled> IAC SE.
inline std::string command(std::uint8_t code, const std::string& value)
{
    std::string out = bytes({kIac, kSb, kComPort, code});
    for (char c : value) {
        out += c;
        if (std::uint8_t(c) == kIac)
            out += c;
    }
    return out + bytes({kIac, kSe});
}

inline std::string setBaud(std::uint32_t baud)
{
    return command(1, {char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)});
}
// 1 none, 2 odd, 3 even, 4 mark, 5 space.
inline std::string setParity(std::uint8_t code) { return command(3, std::string(1, char(code))); }

class LineClient {
public:
    // Connects; false when nobody listens at path.
    bool connect(const std::string& path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof a.sun_path)
            return false;
        std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Connects and offers the option; true once the server takes it.
    bool open(const std::string& path)
    {
        if (!connect(path) || !send(bytes({kIac, kWill, kComPort})))
            return false;
        return readUntil([&] { return negotiation.find(bytes({kIac, kDo, kComPort})) != std::string::npos; }, 5000);
    }
    ~LineClient() { close(); }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool send(const std::string& stream)
    {
        return ::send(fd_, stream.data(), stream.size(), MSG_NOSIGNAL) == ssize_t(stream.size());
    }
    // Data, IAC doubled.
    bool sendData(const std::string& data)
    {
        std::string out;
        for (char c : data) {
            out += c;
            if (std::uint8_t(c) == kIac)
                out += c;
        }
        return send(out);
    }
    // Reads until count data bytes have come or ms pass without more.
    std::string readData(std::size_t count, int ms = 5000)
    {
        readUntil([&] { return data.size() >= count; }, ms);
        std::string out = data.substr(0, count);
        data.erase(0, out.size());
        return out;
    }
    // Reads until done() or ms pass; false then, or at the server's end.
    template <typename Done> bool readUntil(Done done, int ms)
    {
        while (!done()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0)
                return false;
            std::uint8_t buf[256];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                ended = true;
                return false;
            }
            for (ssize_t i = 0; i < n; ++i)
                take(buf[i]);
        }
        return true;
    }

    std::string data; // data come and not yet read
    std::vector<std::string> replies; // each server reply: its code, then its value
    std::string negotiation; // IAC WILL/WONT/DO/DONT <option> as they came
    bool ended = false;

private:
    void take(std::uint8_t b)
    {
        switch (state_) {
        case 0:
            if (b == kIac)
                state_ = 1;
            else
                data += char(b);
            return;
        case 1:
            state_ = 0;
            if (b == kIac)
                data += char(b);
            else if (b == kSb)
                sub_.clear(), state_ = 3;
            else if (b >= kWill)
                negotiation += bytes({kIac, b}), state_ = 2;
            return;
        case 2:
            negotiation += char(b);
            state_ = 0;
            return;
        case 3:
            if (b == kIac)
                state_ = 4;
            else
                sub_ += char(b);
            return;
        default:
            if (b == kIac) {
                sub_ += char(b);
                state_ = 3;
                return;
            }
            state_ = 0;
            if (b == kSe && sub_.size() >= 2 && std::uint8_t(sub_[0]) == kComPort)
                replies.push_back(sub_.substr(1));
        }
    }

    int fd_ = -1;
    int state_ = 0;
    std::string sub_;
};

} // namespace linetest
