#include <trucksim/amplifier.h>

#include "support/ByteOrder.h"

#include "truck/DeviceContract.h"

namespace trucksim {

namespace {

// 0x332F lies outside these ranges, so the enable can itself be written while it is still 0.
bool NeedsWriteEnable(std::uint16_t index)
{
    return (index >= 0x3100 && index <= 0x317F) || (index >= 0x3200 && index <= 0x32FF) ||
           (index >= 0x33BB && index <= 0x33C0);
}

} // namespace

SideLoaderAmplifier::SideLoaderAmplifier(std::uint8_t node, std::uint16_t version, std::uint16_t heartbeatMs)
    : CanopenNode(node)
{
    uploadSizeIndicated = false;
    setValue(0x3463, 0, version, 2);
    setValue(0x332F, 0, 0);
    setValue(0x343B, 0, 0);
    setValue(0x3180, 0, 0);
    setValue(0x3327, 0, 1);
    setHeartbeat(heartbeatMs);
    onDownloadStart = [this](Object o, std::uint32_t) -> std::uint32_t {
        return o.first == 0x3329 && !unlocked_ ? sdoabort::kDeviceState : 0;
    };
    onWrite = [this](Object o, const Bytes& data, bool* store) -> std::uint32_t {
        if (NeedsWriteEnable(o.first) && value(0x332F, 0) != 1) {
            ++refused_;
            return sdoabort::kDeviceState;
        }
        if (o.first != 0x3329)
            return 0;
        *store = false;
        if (data.size() == 4 && support::load_le32(data.data()) == kProgramGuard) {
            unlocked_ = true;
            return 0;
        }
        // Four bytes count as an unlock attempt only while locked; afterwards any four bytes but
        // the guard value are kept as a part.
        if (data.size() == 4 && !unlocked_)
            return sdoabort::kGeneral; // a wrong unlock value
        parts_.push_back(data);
        return 0;
    };
    onNmt = [this](std::uint8_t command) {
        if (command != 0x81 && command != 0x82)
            return;
        unlocked_ = false;
        // Exactly two parts are published, in arrival order; with one or three, 0x332A stays as it
        // was and the parts are dropped.
        if (parts_.size() == 2) {
            setDomain(0x332A, 1, parts_[0]);
            setDomain(0x332A, 2, parts_[1]);
        }
        parts_.clear();
    };
}

std::vector<CanopenNode::Bytes> SideLoaderAmplifier::loadedParts() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return parts_;
}

bool SideLoaderAmplifier::unlocked() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return unlocked_;
}

int SideLoaderAmplifier::refusedWrites() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return refused_;
}

} // namespace trucksim
