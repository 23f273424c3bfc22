// A peer behind a network serial line: a Unix stream socket that speaks
// Telnet with the Com Port Control Option (RFC 2217), the peer the server.
// The program's serial layer opens the socket as its port; the line settings
// come in the byte stream between the data, so each byte is handed to the
// peer with the rate and parity in force at its place in the stream, however
// late the serving thread reads it. The settings are answered as the option
// has it (code + 100, the value now in force) and stay as last set across
// clients, as a terminal keeps them. One client is served at a time; another
// that connects meanwhile is closed at once (its open reads that as a port
// in use), and the next one is taken once the client before has closed.
// Data bytes 0xFF are doubled (IAC IAC) both ways.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <trucksim/port.h>

namespace trucksim {

class ComPortPeer {
public:
    // Listens on a new socket at path, whose folder should be private to
    // this user; with no path, in a private temporary folder of its own.
    explicit ComPortPeer(BytePeer& peer, const std::string& path = std::string());
    ~ComPortPeer(); // stops serving, removes the socket (and the folder it made)
    ComPortPeer(const ComPortPeer&) = delete;
    ComPortPeer& operator=(const ComPortPeer&) = delete;

    bool ok() const { return listen_ >= 0; }
    const std::string& device() const { return path_; } // the socket's path
    void stop();
    // Sends bytes to the program out of turn (a board that speaks first);
    // dropped while no client is connected, as on a wire nobody listens to.
    void send(const std::string& bytes);
    // Waits until the peer has read and answered every byte the client has
    // written; false when that takes longer than ms.
    bool waitTaken(int ms);

    // The line as last set.
    std::uint32_t baud() const { return baud_; }
    Parity parity() const { return parity_; }
    int clientsServed() const { return served_; }

private:
    enum class In { Data, Iac, Option, Sub, SubIac };
    void serve();
    bool readClient(); // false at the client's end
    void dropClient();
    void take(std::uint8_t b, std::string& out);
    void command(const std::string& sub, std::string& out);
    void write(const std::string& bytes);

    BytePeer& peer_;
    std::string path_, madeDir_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex writeLock_; // the client's descriptor and writes to it
    std::atomic<int> client_{-1};
    std::atomic<bool> busy_{false}; // between a read and the end of its answer
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::thread thread_;

    // The line, kept across clients.
    std::atomic<std::uint32_t> baud_{9600};
    std::atomic<Parity> parity_{Parity::None};
    std::uint8_t dataSize_ = 8, stopSize_ = 1;
    std::uint8_t flow_ = 1, breakState_ = 6, dtr_ = 9, rts_ = 12; // as SET-CONTROL values

    // The stream from the client now served.
    In state_ = In::Data;
    std::uint8_t verb_ = 0;
    std::string sub_;
    bool agreed_ = false; // DO COM-PORT sent to this client
};

} // namespace trucksim
