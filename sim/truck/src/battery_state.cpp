#include <trucksim/battery_state.h>

#include <algorithm>

namespace trucksim {

BatteryStateModule::BatteryStateModule() : CanopenNode(kNode)
{
    setValue(0x2701, 0, 0, 1);
    setValue(0x2700, 0, 0, 1);
    setVersion(1, "3.01");
    setVersion(2, "W1.0");
    for (std::uint8_t slot : {1, 2}) {
        setValue(0x1F51, slot, 1, 1);
        setDomain(0x1F50, slot, {});
    }
    onWrite = [this](Object object, const Bytes& data, bool* store) -> std::uint32_t {
        // The switch takes 0 and 1 only.
        if (object == Object{0x2701, 0} && (data.size() != 1 || data[0] > 1))
            return sdoabort::kGeneral;
        if (object.first == 0x1F51 && (object.second == 1 || object.second == 2) && !data.empty()) {
            const int slot = object.second, value = data[0];
            // Value 1 is accepted for slot 1 only, yet it closes both slots to downloads; 0 closes
            // just the slot addressed, and 3 empties it and opens it.
            if (value != 0 && value != 3 && !(value == 1 && slot == 1))
                return sdoabort::kGeneral;
            controls_.emplace_back(slot, value);
            if (value == 3) {
                setDomain(0x1F50, object.second, {});
                cleared_[slot] = true;
            }
            if (value == 0)
                cleared_[slot] = false;
            if (value == 1)
                cleared_[1] = cleared_[2] = false;
            // Each accepted control is answered by a delayed boot-up message, as if the module had
            // restarted.
            canbus::Frame bootUp;
            bootUp.id = 0x700u + kNode;
            bootUp.dlc = 1;
            sendLater(bootUp, announceDelayMs);
            *store = false;
        }
        return 0;
    };
    onDownloadStart = [this](Object object, std::uint32_t) -> std::uint32_t {
        // The slot number is checked first because it indexes cleared_ next.
        if (object.first == 0x1F50 && (object.second != 1 && object.second != 2))
            return sdoabort::kNoObject;
        if (object.first == 0x1F50 && !cleared_[object.second])
            return sdoabort::kDeviceState; // a program goes only into a cleared slot
        return 0;
    };
}

// Stops here because the members the hooks use are destroyed before the base class's destructor
// runs.
BatteryStateModule::~BatteryStateModule() { stop(); }

void BatteryStateModule::setVersion(int slot, const std::string& text)
{
    const std::uint16_t index = slot == 1 ? 0x100A : 0x2021;
    // Up to four characters are packed low byte first, padded with zeros: "3.01" becomes
    // 0x31302E33. Longer text needs a domain.
    if (text.size() <= 4) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < text.size(); ++i)
            v |= std::uint32_t(std::uint8_t(text[i])) << (8 * i);
        setValue(index, 0, v, 4);
    } else {
        setDomain(index, 0, Bytes(text.begin(), text.end()));
    }
}

std::vector<std::pair<int, int>> BatteryStateModule::controls() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return controls_;
}

bool BatteryStateModule::log(const std::vector<std::uint8_t>& bytes)
{
    if (!logOutput())
        return false;
    // Twenty bytes go out as frames of 8, 8 and 4; an empty list sends nothing and still returns
    // true.
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        canbus::Frame f;
        f.id = kLogId;
        f.dlc = std::uint8_t(std::min<std::size_t>(8, bytes.size() - at));
        std::copy_n(bytes.begin() + long(at), f.dlc, f.data.begin());
        send(f);
    }
    return true;
}

} // namespace trucksim
