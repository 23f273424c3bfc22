#include "trucksim/battery_state.h"

#include <algorithm>

namespace trucksim {

BatteryStateModule::BatteryStateModule() : CanopenNode(kNode) {
    setValue(0x2701, 0, 0, 1);
    // The switch takes 0 and 1 only.
    onWrite = [](Object object, const Bytes& data, bool*) -> std::uint32_t {
        if (object == Object{0x2701, 0} && (data.size() != 1 || data[0] > 1)) return sdoabort::kGeneral;
        return 0;
    };
}

BatteryStateModule::~BatteryStateModule() { stop(); }

bool BatteryStateModule::log(const std::vector<std::uint8_t>& bytes) {
    if (!logOutput()) return false;
    for (std::size_t at = 0; at < bytes.size(); at += 8) {
        canbus::Frame f;
        f.id = kLogId;
        f.dlc = std::uint8_t(std::min<std::size_t>(8, bytes.size() - at));
        std::copy_n(bytes.begin() + long(at), f.dlc, f.data.begin());
        send(f);
    }
    return true;
}

}  // namespace trucksim
