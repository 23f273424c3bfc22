#include "trucksim/port.h"

namespace trucksim {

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
        if (peer_)
            peer_->onByte(b, answer);
        std::lock_guard<std::mutex> lock(m_);
        written_.push_back(b);
        rx_.insert(rx_.end(), answer.begin(), answer.end());
    }
    return true;
}

std::size_t FakePort::read(std::uint8_t* data, std::size_t count)
{
    std::lock_guard<std::mutex> lock(m_);
    std::size_t n = count < rx_.size() ? count : rx_.size();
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
}

void FakePort::inject(const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_);
    rx_.insert(rx_.end(), bytes.begin(), bytes.end());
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
