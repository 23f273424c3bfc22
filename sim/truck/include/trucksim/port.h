// The wire between the service program and a simulated truck peer: every byte
// with the parity and baud rate it was sent with, and the peer that answers it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace trucksim {

// Numbered as the Win32 parity codes.
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

struct WireByte {
    std::uint8_t value;
    Parity parity;
    std::uint32_t baud;
};

// A peer on the wire: takes one byte and appends what it sends back.
class BytePeer {
public:
    virtual ~BytePeer() = default;
    virtual void onByte(const WireByte& in, std::vector<std::uint8_t>& out) = 0;
};

// An in-process serial port: the host side sets the line and writes; each
// byte goes to the peer at once and its answer waits in the receive queue.
class FakePort {
public:
    explicit FakePort(BytePeer* peer = nullptr) : peer_(peer) { }
    void attach(BytePeer* peer) { peer_ = peer; }

    void configure(std::uint32_t baud, Parity parity);
    std::uint32_t baud() const { return baud_; }
    Parity parity() const { return parity_; }

    // False (nothing sent) while writes are made to fail.
    bool write(const std::uint8_t* data, std::size_t count);
    std::size_t read(std::uint8_t* data, std::size_t count);
    std::size_t pending() const;
    void purge();
    void inject(const std::vector<std::uint8_t>& bytes); // bytes from the peer out of turn

    void setRts(bool on)
    {
        rtsLog_.push_back(on);
        rts_ = on;
    }
    bool rts() const { return rts_; }
    const std::vector<bool>& rtsLog() const { return rtsLog_; }
    void setBreak(bool on) { break_ = on; }
    bool breakOn() const { return break_; }
    bool dsr = false;
    bool failWrites = false;

    std::vector<WireByte> written() const;
    void clearWritten();

    // Benchmarks only: the line takes each byte as long as its bits take at
    // the baud rate (start, 8 data, parity, stop), one byte at a time each
    // way. A byte written arrives at the peer when its bits are through; each
    // answer byte is readable once its own bits have come back, and a read
    // waits for the first one on its way. Off by default (bytes move at once).
    void pace(bool on);
    // Time the line carried bytes (both ways) while paced.
    std::chrono::nanoseconds lineBusy() const;

private:
    BytePeer* peer_;
    std::uint32_t baud_ = 9600;
    Parity parity_ = Parity::None;
    bool rts_ = false, break_ = false;
    std::vector<bool> rtsLog_;
    mutable std::mutex m_;
    std::vector<WireByte> written_;
    std::vector<std::uint8_t> rx_;
    using Clock = std::chrono::steady_clock;
    bool paced_ = false;
    Clock::time_point outFree_{}, inFree_{};
    std::deque<Clock::time_point> ready_; // when each byte of rx_ has arrived (paced only)
    std::chrono::nanoseconds busy_{0};
    std::chrono::nanoseconds byteTime() const;
};

} // namespace trucksim
