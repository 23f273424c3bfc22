#include <trucksim/lithium_battery.h>

#include "support/ByteOrder.h"

#include <algorithm>

namespace trucksim {

namespace {

// CRC-16, polynomial 0x8021, initial value 0, most significant bit first,
// bit by bit (the battery's own computation).
std::uint16_t BatteryCrc(const std::vector<std::uint8_t>& bytes)
{
    std::uint16_t crc = 0;
    for (std::uint8_t b : bytes) {
        // The byte enters at the top of the register, so its highest bit is handled first. A
        // single byte 0x01 gives 0x0100, reaches 0x8000 after seven shifts, and the eighth leaves
        // 0x8021.
        crc ^= std::uint16_t(b << 8);
        for (int i = 0; i < 8; ++i)
            crc = std::uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x8021 : crc << 1);
    }
    return crc;
}

} // namespace

LithiumBattery::LithiumBattery() : CanopenNode(kNode)
{
    // Creates both log objects, empty, so that they exist before a caller sets any content.
    setLogs({}, {});
    onSdoFrame = [this](const canbus::Frame& f) { return onFirmwareFrame(f); };
    // A plain upload of the general log clears it.
    onRequest = [this](const canbus::Frame& f, canbus::Frame* reply) {
        // Matched in Idle alone, because segment number 64 of a download also starts with 0x40 and
        // its data could look like this request. The fault log, sub-index 2, is not affected.
        if (state_ != State::Idle || f.dlc < 4 || f.data[0] != 0x40 || f.data[1] != 0x10 || f.data[2] != 0x28 ||
            f.data[3] != 0x01)
            return false;
        setDomain(0x2810, 1, {});
        reply->id = 0x580u + kNode;
        reply->dlc = 8;
        reply->data = {0x43, 0x10, 0x28, 0x01, 0, 0, 0, 0};
        return true;
    };
}

// Stopping here, in the derived destructor, means the members that the hooks use through this
// still exist while stop() runs.
LithiumBattery::~LithiumBattery() { stop(); }

void LithiumBattery::setVersion(std::uint8_t controller, std::uint8_t a, std::uint8_t b, std::uint8_t c)
{
    // The first number lands in the lowest byte: version 1, 2, 3 is stored as 0x00030201.
    setValue(0x2203, controller, std::uint32_t(a) | std::uint32_t(b) << 8 | std::uint32_t(c) << 16, 4);
}

// Returns a copy made under the lock. An empty result means either that nothing was loaded for
// this controller or that an image of size zero was.
CanopenNode::Bytes LithiumBattery::firmware(std::uint8_t controller) const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    const auto it = firmware_.find(controller);
    return it == firmware_.end() ? Bytes{} : it->second;
}

void LithiumBattery::setLogs(Bytes general, Bytes fault)
{
    setDomain(0x2810, 1, std::move(general));
    setDomain(0x2810, 2, std::move(fault));
}

std::vector<std::uint8_t> LithiumBattery::downloadSegments() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return segments_;
}

void LithiumBattery::sendStatus()
{
    if (!sendsStatus)
        return;
    canbus::Frame f;
    f.id = kStatusId;
    f.dlc = 8;
    f.data[2] = restarting_ ? 0x20 : 0x00;
    send(f);
}

// The flag has to fall before the send, because sendStatus() builds byte 2 from it.
void LithiumBattery::finishRestart()
{
    restarting_ = false;
    sendStatus();
}

// Sends an SDO response of full length. The list must fit into the frame's data, as the copy does
// not check it.
void LithiumBattery::answer(std::initializer_list<std::uint8_t> bytes)
{
    canbus::Frame f;
    f.id = 0x580u + kNode;
    f.dlc = 8;
    std::copy(bytes.begin(), bytes.end(), f.data.begin());
    send(f);
}

// Returns true when the frame was taken as part of a firmware download. False leaves it unhandled:
// another id or length, or, in Idle, anything but the start of a block download to object 0x2205.
bool LithiumBattery::onFirmwareFrame(const canbus::Frame& f)
{
    if (f.id != 0x600u + kNode || f.dlc != 8)
        return false;
    const auto& d = f.data;
    auto abortWith = [&](std::uint32_t code) {
        state_ = State::Idle;
        answer({0x80, 0x05, 0x22, target_, std::uint8_t(code), std::uint8_t(code >> 8), std::uint8_t(code >> 16),
                std::uint8_t(code >> 24)});
        return true;
    };
    switch (state_) {
    case State::Idle:
        if (d[0] != 0xC2 || d[1] != 0x05 || d[2] != 0x22)
            return false;
        target_ = d[3];
        // target_ is set before this check because abortWith() echoes it in the answer.
        if (target_ < 1 || target_ > 3)
            return abortWith(sdoabort::kNoObject);
        size_ = support::load_le32(&d[4]);
        image_.clear();
        segments_.clear();
        // An image of size zero has no segments, so the end frame is expected next.
        state_ = size_ == 0 ? State::End : State::Segments;
        answer({std::uint8_t(0xA0 | (crcSupport ? 0x04 : 0)), 0x05, 0x22, target_, 127});
        return true;
    case State::Segments: {
        const std::uint8_t seq = d[0] & 0x7F;
        segments_.push_back(d[0]);
        // The seven data bytes arrive in reverse order, so the last byte of the frame comes first
        // in the image. For a 10-byte image the second segment carries three useful bytes in d[7]
        // to d[5]; the end frame then reports 4 unused, and the cut below drops d[4] to d[1].
        for (int i = 7; i >= 1; --i)
            image_.push_back(d[std::size_t(i)]);
        if (d[0] & 0x80) {
            state_ = State::End;
            answer({0xA2, seq, 127});
        } else if (seq == 127) {
            // A full block is acknowledged without leaving Segments, so the next block simply goes
            // on filling the image.
            answer({0xA2, seq, 127});
        }
        return true;
    }
    case State::End: {
        if ((d[0] & 0xE3) != 0xC1)
            return abortWith(sdoabort::kCommand);
        // Bits 2 to 4 hold the number of padding bytes in the last segment: 0xD1 means 4.
        const std::size_t unused = d[0] >> 2 & 7;
        if (unused > image_.size())
            return abortWith(sdoabort::kLength);
        image_.resize(image_.size() - unused);
        if (image_.size() != size_)
            return abortWith(sdoabort::kLength);
        receivedCrc_ = support::load_le16(&d[1]);
        if (crcSupport && receivedCrc_ != BatteryCrc(image_))
            return abortWith(sdoabort::kCrc);
        // Reached after the length and CRC checks, so a failed download leaves the earlier
        // firmware of this controller in place.
        firmware_[target_] = image_;
        state_ = State::Idle;
        // The restart is reported before the answer, so that a client sees
        // it as soon as the download ends.
        restarting_ = true;
        sendStatus();
        answer({0xA1});
        return true;
    }
    }
    return false;
}

} // namespace trucksim
