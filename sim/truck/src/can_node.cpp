/*
 * Answers expedited SDO requests on a CAN bus from a table of 32-bit objects. start() connects and
 * runs serve() on a thread, which passes each frame to answer(); the table can be read and set
 * from other threads meanwhile. One mutex guards both the table and sending.
 */
#include "trucksim/can_node.h"

namespace trucksim {

bool TruckCanNode::start(std::uint16_t busPort)
{
    stop();
    if (!bus_.connect(busPort))
        return false;
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void TruckCanNode::stop()
{
    // The thread looks at the flag between reads of at most 50 ms, and the bus is closed after the
    // join so that serve() is done with it.
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    bus_.close();
}

bool TruckCanNode::send(const canbus::Frame& f)
{
    std::lock_guard<std::mutex> lock(m_);
    return bus_.send(f);
}

void TruckCanNode::setObject(std::uint16_t index, std::uint8_t sub, std::uint32_t value)
{
    std::lock_guard<std::mutex> lock(m_);
    objects_[{index, sub}] = value;
}

std::uint32_t TruckCanNode::object(std::uint16_t index, std::uint8_t sub)
{
    std::lock_guard<std::mutex> lock(m_);
    auto it = objects_.find({index, sub});
    return it == objects_.end() ? 0 : it->second;
}

void TruckCanNode::serve()
{
    while (!stop_) {
        auto f = bus_.read_frame(50);
        if (f)
            answer(*f);
        else if (bus_.closed())
            return;
    }
}

void TruckCanNode::answer(const canbus::Frame& f)
{
    std::uint32_t replyId;
    if (!f.extended && !f.remote && f.id == 0x600u + node_)
        replyId = 0x580u + node_;
    else if (!f.extended && !f.remote && f.id == 0x62A)
        replyId = 0x5AA;
    else
        return;
    // An upload request needs its first four bytes (the bridge sends four);
    // every other request is a full frame.
    if (f.dlc != 8 && !(f.dlc >= 4 && f.data[0] == 0x40))
        return;
    // Ignored requests are counted too, so a client's retries show in the count.
    ++requests_;
    if (ignoreRequests > 0) {
        --ignoreRequests;
        return;
    }
    const std::uint16_t index = std::uint16_t(f.data[1] | f.data[2] << 8);
    const std::uint8_t sub = f.data[3];
    canbus::Frame r;
    r.id = replyId;
    r.dlc = 8;
    r.data[1] = f.data[1];
    r.data[2] = f.data[2];
    r.data[3] = sub;
    const std::uint8_t cmd = f.data[0];
    std::unique_lock<std::mutex> lock(m_);
    if (cmd == 0x40) {
        auto it = objects_.find({index, sub});
        std::uint32_t v = 0x06020000;  // object does not exist
        if (it != objects_.end()) {
            r.data[0] = 0x43;
            v = it->second;
        } else {
            r.data[0] = 0x80;
        }
        // The value goes out low byte first: 0x12345678 is sent as 78 56 34 12.
        for (int i = 0; i < 4; ++i)
            r.data[4 + i] = std::uint8_t(v >> (8 * i));
    } else if ((cmd & 0xE3) == 0x23) {
        // The mask leaves out the bits for the unused byte count, so 0x23, 0x27, 0x2B and 0x2F all
        // come here and the four data bytes are stored as one value.
        objects_[{index, sub}] = std::uint32_t(f.data[4] | f.data[5] << 8 | f.data[6] << 16) |
                                 std::uint32_t(f.data[7]) << 24;
        r.data[0] = 0x60;
    } else {
        r.data[0] = 0x80;
        r.data[7] = 0x05;  // command specifier not valid
        r.data[6] = 0x04;
    }
    // Sent directly because m_ is already held here; send() would lock it a second time.
    bus_.send(r);
}

} // namespace trucksim
