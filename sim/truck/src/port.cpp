/*
 * Plays a serial port in memory: every byte written goes straight to the attached peer, and the
 * peer's answer queues in rx_ until read takes it. While pacing is on, ready_ runs parallel to rx_
 * and holds the time at which each queued byte is due, and read keeps bytes back until then. The
 * mutex m_ guards the queues and the line clocks.
 */
#include <trucksim/port.h>

#include <algorithm>
#include <thread>

namespace trucksim {

namespace {

// Waits until t: asleep for most of it, then spinning, so that the wait ends
// within microseconds of t (a sleep alone overshoots by the timer slack).
void WaitUntil(std::chrono::steady_clock::time_point t)
{
    const auto margin = std::chrono::microseconds(200);
    if (t - std::chrono::steady_clock::now() > margin)
        std::this_thread::sleep_until(t - margin);
    while (std::chrono::steady_clock::now() < t) { }
}

} // namespace

std::chrono::nanoseconds FakePort::byteTime() const
{
    // Start bit, eight data bits and stop bit, plus a parity bit if there is one: 9600 baud
    // without parity gives 1041666 ns a byte. A rate of 0 counts as 1, which avoids a division by
    // zero.
    const int bits = 10 + (parity_ == Parity::None ? 0 : 1);
    return std::chrono::nanoseconds(std::int64_t(bits) * 1000000000 / std::int64_t(baud_ ? baud_ : 1));
}

void FakePort::pace(bool on)
{
    std::lock_guard<std::mutex> lock(m_);
    paced_ = on;
    outFree_ = inFree_ = Clock::now();
    // Bytes queued before the switch get a due time of now, so ready_ starts out as long as rx_.
    ready_.assign(rx_.size(), outFree_);
    busy_ = std::chrono::nanoseconds(0);
}

std::chrono::nanoseconds FakePort::lineBusy() const
{
    std::lock_guard<std::mutex> lock(m_);
    return busy_;
}

void FakePort::configure(std::uint32_t baud, Parity parity)
{
    baud_ = baud;
    parity_ = parity;
}

bool FakePort::write(const std::uint8_t* data, std::size_t count)
{
    if (failWrites)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        WireByte b{data[i], parity_, baud_};
        std::vector<std::uint8_t> answer;
        // The peer is called before m_ is taken, so it may call back into this port without a
        // deadlock.
        if (peer_)
            peer_->onByte(b, answer);
        std::lock_guard<std::mutex> lock(m_);
        written_.push_back(b);
        rx_.insert(rx_.end(), answer.begin(), answer.end());
        if (paced_) {
            const auto bt = byteTime();
            // A byte waits for the one before it: three written at once at 9600 baud arrive about
            // 1.04, 2.08 and 3.13 ms later. The answer cannot start before its byte has arrived
            // whole.
            const auto arrived = std::max(Clock::now(), outFree_) + bt;
            outFree_ = arrived;
            // Sums the byte times of both directions, even where they overlap.
            busy_ += bt * std::int64_t(1 + answer.size());
            for (std::size_t k = 0; k < answer.size(); ++k) {
                inFree_ = std::max(inFree_, arrived) + bt;
                ready_.push_back(inFree_);
            }
        }
    }
    return true;
}

std::size_t FakePort::read(std::uint8_t* data, std::size_t count)
{
    std::unique_lock<std::mutex> lock(m_);
    std::size_t n = count < rx_.size() ? count : rx_.size();
    if (paced_ && n > 0) {
        const auto first = ready_.front();
        // Writers can go on during the wait, and a purge may empty the queue, so n is counted
        // again afterwards.
        lock.unlock();
        WaitUntil(first);
        lock.lock();
        const auto now = Clock::now();
        n = 0;
        while (n < count && n < rx_.size() && ready_[n] <= now)
            ++n;
        ready_.erase(ready_.begin(), ready_.begin() + long(n));
    }
    for (std::size_t i = 0; i < n; ++i)
        data[i] = rx_[i];
    rx_.erase(rx_.begin(), rx_.begin() + long(n));
    return n;
}

std::size_t FakePort::pending() const
{
    std::lock_guard<std::mutex> lock(m_);
    return rx_.size();
}

void FakePort::purge()
{
    std::lock_guard<std::mutex> lock(m_);
    rx_.clear();
    ready_.clear();
}

void FakePort::inject(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_);
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
    // Injected bytes take no line time, but read stops at the first byte not yet due, so they
    // still wait behind earlier ones.
    if (paced_)
        ready_.insert(ready_.end(), bytes.size(), Clock::now());
}

std::vector<WireByte> FakePort::written() const
{
    std::lock_guard<std::mutex> lock(m_);
    return written_;
}

void FakePort::clearWritten()
{
    std::lock_guard<std::mutex> lock(m_);
    written_.clear();
}

} // namespace trucksim
