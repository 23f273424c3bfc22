#include <trucksim/pallet_info.h>

#include "support/ByteOrder.h"

#include <algorithm>
#include <mutex>

#include <trucksim/pallet_truck.h>

namespace trucksim {

namespace {
void text(std::vector<std::uint8_t>& out, const std::string& s)
{
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
} // namespace

std::vector<std::uint8_t> PalletInfoBlock::content() const
{
    std::vector<std::uint8_t> out{std::uint8_t(reserved >> 8), std::uint8_t(reserved), std::uint8_t(model >> 8),
                                  std::uint8_t(model)};
    text(out, vehicleText);
    // A negative override means the real count. An override changes just this byte: with 9 set and
    // six parameters, six entries still follow.
    out.push_back(std::uint8_t(paramCountOverride >= 0 ? paramCountOverride : int(params.size())));
    for (const auto& p : params) {
        out.push_back(p.number);
        text(out, p.name);
        text(out, p.help);
    }
    out.push_back(std::uint8_t(deviceCountOverride >= 0 ? deviceCountOverride : int(devices.size())));
    for (const auto& d : devices) {
        out.push_back(std::uint8_t(d.type));
        out.push_back(d.node);
        text(out, d.name);
    }
    out.push_back(std::uint8_t(labelCountOverride >= 0 ? labelCountOverride : int(labels.size())));
    for (const auto& l : labels)
        text(out, l);
    if (dropLastNul) {
        // Takes the closing zero off the last label, or the count byte if there are no labels.
        out.pop_back();
    } else {
        out.push_back(std::uint8_t(terminator));
    }
    // Zero means no cut. The length from bytes() is taken after the cut.
    if (truncateTo > 0 && truncateTo < out.size())
        out.resize(truncateTo);
    return out;
}

std::vector<std::uint8_t> PalletInfoBlock::bytes() const
{
    const auto c = content();
    // Big-endian and without its own two bytes: 300 bytes of content start with 01 2C.
    const int length = lengthOverride >= 0 ? lengthOverride : int(c.size());
    std::vector<std::uint8_t> out(c.size() + 2);
    support::store_be16(out.data(), std::uint16_t(length));
    std::copy(c.begin(), c.end(), out.begin() + 2);
    return out;
}

void PalletInfoBlock::load(PalletVm& vm) const
{
    const auto b = bytes();
    std::lock_guard<std::mutex> lock(vm.lock());
    // Cuts the block at the end of memory.
    const std::size_t n = std::min(b.size(), vm.memory.size() - 0x0E00);
    std::copy_n(b.begin(), n, vm.memory.begin() + 0x0E00);
}

PalletInfoBlock PalletInfoBlock::Typical()
{
    PalletInfoBlock b;
    b.params = {
        {1, "Max Speed", "Top speed of the driver"}, {2, "PIN", "Keypad code"},
        {20, "Meter", "Key Hours|Drive Hours|"},     {39, "Access", "How drivers log on"},
        {0x80 | 41, "Accel", "Acceleration rate"},   {48, "Adaptrun", "Traction-speed feature"},
    };
    b.devices = {{'0', 0x26, "Drive Amplifier"}, {'9', 0x07, "Steer Amplifier"}};
    b.labels = {"B3:Horn", "C0:Lights", "G1:Lever", "B1:Pot A"};
    return b;
}

} // namespace trucksim
