#include <trucksim/brand_truck.h>

#include "support/ByteOrder.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "truck/DeviceContract.h"

namespace trucksim {

namespace {

// The mode numbers that onWrite() accepts; each has its own bank of the objects named by banked().
constexpr int kModes[3] = {1, 2, 4};

// Packs a text so that its first character is the lowest byte and goes out first: "0310" gives
// 0x30313330. Short texts are filled with zeros, long ones cut after four characters.
std::uint32_t text4(const std::string& s)
{
    std::uint8_t b[4] = {};
    for (std::size_t i = 0; i < 4 && i < s.size(); ++i)
        b[i] = std::uint8_t(s[i]);
    return support::load_le32(b);
}

// Objects of a node with their factory values: a run of sub-indices.
struct Run {
    std::uint8_t node;
    std::uint16_t index;
    // Both ends belong to the run: 0x09 to 0x1B makes 19 objects.
    std::uint8_t first, last;
    std::uint32_t value; // factory value of every sub-index of the run
};

// The dictionary of the simulated truck's nodes (its own, not the program's
// tables): every object the service program reads, with plain factory values.
constexpr Run kRuns[] = {
    {4, 0x2003, 0x09, 0x1B, 40},  {4, 0x2004, 0x01, 0x0A, 0},    {4, 0x2006, 0x01, 0x23, 20},
    {4, 0x2007, 0x01, 0x0B, 60},  {4, 0x2008, 0x01, 0x12, 50},   {4, 0x2300, 0x00, 0x00, 0},
    {12, 0x2000, 0x01, 0x08, 0},  {12, 0x2002, 0x01, 0x08, 0},   {12, 0x2004, 0x01, 0x01, 0},
    {2, 0x2098, 0x02, 0x02, 128}, {2, 0x20F3, 0x02, 0x02, 60},   {2, 0x20F9, 0x02, 0x02, 200},
    {2, 0x20CB, 0x01, 0x01, 5},   {2, 0x20CD, 0x01, 0x01, 4},    {2, 0x20DB, 0x01, 0x01, 5},
    {2, 0x20DC, 0x01, 0x01, 4},   {2, 0x2091, 0x01, 0x01, 1},    {2, 0x2300, 0x00, 0x00, 12345},
    {2, 0x2301, 0x02, 0x02, 0},   {2, 0x208C, 0x01, 0x02, 100},  {3, 0x2091, 0x01, 0x01, 1},
    {5, 0x2091, 0x01, 0x01, 1},   {5, 0x2300, 0x00, 0x00, 6789}, {8, 0x2008, 0x01, 0x10, 0},
    {8, 0x2009, 0x03, 0x03, 0},   {8, 0x2002, 0x01, 0x14, 30},
};

} // namespace

std::string brandVariant(int truckType)
{
    static const char* const kVariants[] = {"680C3K", "680C4K", "680CHM", "680C5K", "680C5L", "680C6K"};
    // Types 7 to 12 repeat the variants of 1 to 6, so type 8 gives index 7 % 6 = 1, "680C4K". They
    // differ in the battery type, see brandBatteryType().
    if (truckType >= 1 && truckType <= 12)
        return kVariants[(truckType - 1) % 6];
    if (truckType == 13 || truckType == 14)
        return "660C3K";
    return "665C4K";
}

int brandBatteryType(int truckType)
{
    if (truckType >= 7 && truckType <= 12)
        return 2;
    return (truckType == 14 || truckType == 16) ? 2 : 1;
}

struct BrandTruck::Dev {
    explicit Dev(std::uint8_t id) : node(id) { }
    CanopenNode node;
    // Both maps hold unbanked objects only. The working values live in the node itself, and banked
    // values in the bank maps of BrandTruck.
    std::map<CanopenNode::Object, std::uint32_t> factory, stored;
    std::map<CanopenNode::Object, std::string> texts; // read as 4 bytes and one 7-byte segment
    // Filled by the initiate answer of a text and emptied by the segment answer; empty means that
    // no segment is pending.
    std::string segment; // bytes of the pending segment
};

BrandTruck::BrandTruck(BrandPreset preset) : preset_(std::move(preset))
{
    std::vector<std::uint8_t> ids = {2, 4, 5, 9, 12};
    if (preset_.tractionKind == "DA2M" || preset_.tractionKind == "AEM2")
        ids.push_back(3);
    if (preset_.armrest)
        ids.push_back(8);
    for (auto id : ids)
        devs_[id] = std::make_unique<Dev>(id);
    boot_ = std::make_unique<BrandBootLoaders>(std::set<std::uint8_t>(ids.begin(), ids.end()));
    boot_->onLeave = [this](std::uint8_t node) {
        // The module's software starts again.
        CanopenNode& n = devs_.at(node)->node;
        n.silent = false;
        n.restart(kNmtOperational);
    };

    for (const Run& r : kRuns) {
        auto it = devs_.find(r.node);
        if (it == devs_.end())
            continue;
        for (int sub = r.first; sub <= r.last; ++sub) {
            const CanopenNode::Object o{r.index, std::uint8_t(sub)};
            if (banked(r.node, r.index)) {
                for (int m : kModes)
                    bankFactory_[{r.node, r.index, std::uint8_t(sub), m}] = r.value + std::uint32_t(m);
            } else {
                it->second->factory[o] = r.value;
            }
        }
    }
    Dev& vm = *devs_[4];
    vm.factory[{0x2004, 0x07}] = 1;
    vm.factory[{0x2004, 0x08}] = 4711;
    vm.factory[{0x2004, 0x0A}] = std::uint32_t(brandBatteryType(preset_.truckType));
    vm.factory[{0x2006, 0x03}] = 3;
    vm.factory[{0x2006, 0x17}] = 220; // gear ratio (current map; legacy at 0x1B)
    vm.factory[{0x2006, 0x1B}] = 220;
    vm.factory[{0x2006, 0x22}] = 2019;
    vm.factory[{0x2006, 0x23}] = 0;
    vm.factory[{0x2003, 0x0D}] = 0; // code 96 flag
    for (auto& [id, d] : devs_) {
        d->factory[{0x1017, 0}] = preset_.heartbeatMs;
        d->factory[{0x1010, 1}] = 1;
        d->factory[{0x1011, 1}] = 1;
        d->stored = d->factory;
        for (auto& [o, v] : d->factory)
            d->node.setValue(o.first, o.second, v, o == CanopenNode::Object{0x1017, 0} ? 2 : 4);
    }
    bankRam_ = bankStored_ = bankFactory_;

    // Version and identity texts.
    vm.node.setValue(0x100A, 0, text4(preset_.vmVersion));
    std::string name = "DUREZ";
    name.push_back(char(preset_.generation));
    vm.texts[{0x1008, 0}] = name;
    vm.texts[{0x1009, 0}] = brandVariant(preset_.truckType);
    devs_[2]->texts[{0x1009, 0}] = preset_.tractionKind;
    devs_[5]->texts[{0x1009, 0}] = preset_.liftKind;
    if (has(3))
        devs_[3]->texts[{0x1009, 0}] = preset_.tractionKind == "DA2M" ? "DA2S" : preset_.tractionKind;
    // The traction amplifier's model flags: bit 1 on the 6600's amplifier.
    devs_[2]->factory[{0x214F, 0}] = preset_.tractionKind == "DA2M" ? 2 : 0;
    devs_[2]->node.setValue(0x214F, 0, devs_[2]->factory[{0x214F, 0}]);
    devs_[12]->node.setValue(0x2006, 1, text4("0310"));
    for (auto& [id, d] : devs_)
        if (id != 4 && id != 12)
            d->node.setValue(0x100A, 0, text4("01" + std::to_string(10 + id)));

    for (auto& [id, dp] : devs_) {
        Dev* d = dp.get();
        d->node.bootUpOnStart = true;
        d->node.onRequest = [this, d](const canbus::Frame& f, canbus::Frame* r) { return onRequest(*d, f, r); };
        d->node.onWrite = [this, d](CanopenNode::Object o, const CanopenNode::Bytes& b, bool* s) {
            return onWrite(*d, o, b, s);
        };
        // A module's boot loader reads the module's frames through its receiver.
        if (const std::uint8_t id = d->node.node(); !boot_->moduleReads(id).empty())
            d->node.shareReceiver(boot_->moduleReads(id),
                                  [this, id](const canbus::Frame& f) { return boot_->takeModuleFrame(id, f); });
        d->node.onNmt = [this, d](std::uint8_t cmd) {
            if (cmd == 0x81 || cmd == 0x82) {
                loadStored(*d);
                d->node.setNmtState(kNmtOperational);
            }
        };
    }
}

BrandTruck::~BrandTruck() { stop(); }

bool BrandTruck::start(std::uint16_t busPort)
{
    for (auto& [id, d] : devs_) {
        // A failure returns at once and leaves the nodes before it started; stop() ends them.
        if (!d->node.start(busPort))
            return false;
        d->node.setNmtState(kNmtOperational);
    }
    if (!boot_->start(busPort))
        return false;
    stop_ = false;
    pdo_ = std::thread([this] { pdoLoop(); });
    return true;
}

void BrandTruck::stop()
{
    stop_ = true;
    // The thread sends through the nodes, so it must end before they are stopped.
    if (pdo_.joinable())
        pdo_.join();
    boot_->stop();
    for (auto& [id, d] : devs_)
        d->node.stop();
}

bool BrandTruck::has(std::uint8_t node) const { return devs_.count(node) != 0; }
CanopenNode& BrandTruck::node(std::uint8_t id) { return devs_.at(id)->node; }

bool BrandTruck::banked(std::uint8_t node, std::uint16_t index) const
{
    return (node == 4 && (index == 0x2007 || index == 0x2008)) || (node == 8 && index == 0x2002);
}

std::uint32_t BrandTruck::ram(std::uint8_t node, std::uint16_t index, std::uint8_t sub, int mode) const
{
    // A mode of 0 means the one selected now. For objects without banks the mode is ignored and
    // the value comes from the node.
    if (banked(node, index)) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = bankRam_.find({node, index, sub, mode ? mode : int(mode_)});
        return it == bankRam_.end() ? 0 : it->second;
    }
    return devs_.at(node)->node.value(index, sub);
}

std::uint32_t BrandTruck::stored(std::uint8_t node, std::uint16_t index, std::uint8_t sub, int mode) const
{
    std::lock_guard<std::mutex> lock(m_);
    // Reads the values that the last store, restore or construction left behind, not the working
    // ones; an unknown object gives 0.
    if (banked(node, index)) {
        auto it = bankStored_.find({node, index, sub, mode ? mode : int(mode_)});
        return it == bankStored_.end() ? 0 : it->second;
    }
    const Dev& d = *devs_.at(node);
    auto it = d.stored.find({index, sub});
    return it == d.stored.end() ? 0 : it->second;
}

void BrandTruck::setRam(std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::uint32_t v, int mode)
{
    // Changes the working value without an entry in the write log, so writes() shows bus traffic
    // only.
    if (banked(node, index)) {
        std::lock_guard<std::mutex> lock(m_);
        bankRam_[{node, index, sub, mode ? mode : int(mode_)}] = v;
        return;
    }
    devs_.at(node)->node.setValue(index, sub, v);
}

int BrandTruck::stores(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    auto it = stores_.find(node);
    return it == stores_.end() ? 0 : it->second;
}

int BrandTruck::restarts(std::uint8_t node) const
{
    // Counts restarts through object 0x2005 only; NMT resets and returns from the boot loader are
    // not included.
    std::lock_guard<std::mutex> lock(m_);
    auto it = restarts_.find(node);
    return it == restarts_.end() ? 0 : it->second;
}

std::vector<BrandTruck::Write> BrandTruck::writes(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    auto it = writes_.find(node);
    return it == writes_.end() ? std::vector<Write>{} : it->second;
}

void BrandTruck::clearWrites()
{
    std::lock_guard<std::mutex> lock(m_);
    writes_.clear();
}

void BrandTruck::scriptPort(std::uint8_t sub, std::vector<std::uint32_t> values)
{
    std::lock_guard<std::mutex> lock(m_);
    // Successive reads step through the values and then repeat the last: {5, 7} is read as 5, 7,
    // 7. A new script starts from its first value, and an empty one leaves the port to the node's
    // server.
    ports_[sub] = std::move(values);
    portReads_[sub] = 0;
}

int BrandTruck::portReads(std::uint8_t sub) const
{
    std::lock_guard<std::mutex> lock(m_);
    auto it = portReads_.find(sub);
    return it == portReads_.end() ? 0 : it->second;
}

void BrandTruck::setPdoData(std::uint32_t id, std::array<std::uint8_t, 8> data)
{
    std::lock_guard<std::mutex> lock(m_);
    // Replaces all eight bytes of this id, including the running count, from the next time the
    // frame is sent.
    pdoData_[id] = data;
}

void BrandTruck::setSilent(bool silent)
{
    for (auto& [id, d] : devs_)
        d->node.silent = silent;
}

// Banked objects and the nodes' text objects are answered here; the rest
// goes to the node's SDO server.
bool BrandTruck::onRequest(Dev& d, const canbus::Frame& f, canbus::Frame* r)
{
    const std::uint8_t id = d.node.node();
    const std::uint8_t cs = f.data[0];
    const std::uint16_t index = support::load_le16(&f.data[1]);
    const std::uint8_t sub = f.data[3];
    r->id = 0x580u + id;
    r->dlc = 8;
    r->data = {};
    if (cs == 0x60 && !d.segment.empty()) {
        // The one segment of a text: seven bytes, the last segment.
        std::string s = d.segment;
        d.segment.clear();
        s.resize(7, '\0');
        r->data[0] = 0x01;
        std::memcpy(&r->data[1], s.data(), 7);
        return true;
    }
    auto text = d.texts.find({index, sub});
    if (cs == 0x40 && text != d.texts.end()) {
        // The first four bytes come with the initiate answer.
        std::string s = text->second;
        std::string first = s.substr(0, std::min<std::size_t>(4, s.size()));
        first.resize(4, '\0');
        r->data = {0x43, f.data[1], f.data[2], sub, 0, 0, 0, 0};
        std::memcpy(&r->data[4], first.data(), 4);
        d.segment = s.size() > 4 ? s.substr(4) : std::string(1, '\0');
        return true;
    }
    if (id == 4 && index == 0x2004 && sub == 7 && cs == 0x40 && lagLeft_.load() > 0) {
        --lagLeft_;
        const std::uint32_t v = std::uint32_t(modeBefore_.load());
        r->data = {0x43, f.data[1], f.data[2], sub};
        for (int i = 0; i < 4; ++i)
            r->data[4 + i] = std::uint8_t(v >> (8 * i));
        return true;
    }
    if (id == 4 && index == 0x2002 && cs == 0x40) {
        std::lock_guard<std::mutex> lock(m_);
        auto it = ports_.find(sub);
        if (it != ports_.end() && !it->second.empty()) {
            const int n = portReads_[sub]++;
            const std::uint32_t v = it->second[std::min<std::size_t>(std::size_t(n), it->second.size() - 1)];
            r->data = {0x43, f.data[1], f.data[2], sub};
            for (int i = 0; i < 4; ++i)
                r->data[4 + i] = std::uint8_t(v >> (8 * i));
            return true;
        }
    }
    if ((id == 2 || id == 3 || id == 5) && cs == 0x40 && index >= 0x2000 && index < 0x2300 && !d.node.has(index, sub)) {
        // The amplifiers' settings objects: every one exists, with 1 until written.
        d.node.setValue(index, sub, 1);
        return false;
    }
    if (!banked(id, index))
        return false;
    std::lock_guard<std::mutex> lock(m_);
    const Key key{id, index, sub, int(mode_)};
    if (cs == 0x40) {
        auto it = bankRam_.find(key);
        if (it == bankRam_.end()) {
            r->data = {0x80, f.data[1], f.data[2], sub, 0x00, 0x00, 0x02, 0x06};
            return true;
        }
        r->data = {0x43, f.data[1], f.data[2], sub};
        for (int i = 0; i < 4; ++i)
            r->data[4 + i] = std::uint8_t(it->second >> (8 * i));
        return true;
    }
    if ((cs & 0xE0) == 0x20 && (cs & 0x02)) {
        const std::uint32_t v = support::load_le32(&f.data[4]);
        bankRam_[key] = v;
        writes_[id].push_back({index, sub, v, int(mode_)});
        r->data = {0x60, f.data[1], f.data[2], sub};
        return true;
    }
    return false;
}

std::uint32_t BrandTruck::onWrite(Dev& d, CanopenNode::Object o, const CanopenNode::Bytes& data, bool* store)
{
    const std::uint8_t id = d.node.node();
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < data.size() && i < 4; ++i)
        v |= std::uint32_t(data[i]) << (8 * i);
    {
        std::lock_guard<std::mutex> lock(m_);
        writes_[id].push_back({o.first, o.second, v, int(mode_)});
    }
    if (id == 4 && o == CanopenNode::Object{0x2004, 7}) {
        if (stuckMode) {
            *store = false;
        } else if (v == 1 || v == 2 || v == 4) {
            if (int(v) != mode_) {
                modeBefore_ = mode_.load();
                lagLeft_ = modeLagReads.load();
            }
            mode_ = int(v);
        } else {
            return sdoabort::kGeneral;
        }
        return 0;
    }
    if (o == CanopenNode::Object{0x1010, 1} || (id == 8 && o == CanopenNode::Object{0x2005, 4})) {
        if (v != kCanopenStoreSignature)
            return sdoabort::kGeneral;
        *store = false;
        copyRamToStored(d);
        std::lock_guard<std::mutex> lock(m_);
        ++stores_[id];
        return 0;
    }
    if (o == CanopenNode::Object{0x1011, 1}) {
        if (v != kCanopenRestoreSignature)
            return sdoabort::kGeneral;
        *store = false;
        // The factory values of the objects and of the selected mode become
        // the working and the stored values.
        for (auto& [obj, fv] : d.factory)
            d.node.setValue(obj.first, obj.second, fv, obj == CanopenNode::Object{0x1017, 0} ? 2 : 4);
        std::lock_guard<std::mutex> lock(m_);
        for (auto& [obj, fv] : d.factory)
            d.stored[obj] = fv;
        for (auto& [key, fv] : bankFactory_)
            if (std::get<0>(key) == id && std::get<3>(key) == mode_)
                bankRam_[key] = bankStored_[key] = fv;
        return 0;
    }
    const std::uint8_t bootSub = id == 4 ? 6 : id == 8 ? 2 : id == 12 ? 3 : 0;
    if (bootSub && o == CanopenNode::Object{0x2005, bootSub} && v == kBrandBootEntrySignature) {
        // The module's software stops for its boot loader.
        *store = false;
        boot_->enterModule(id);
        d.node.silent = true;
        return 0;
    }
    if (o == CanopenNode::Object{0x2005, 2}) {
        if (v != kBrandRestartSignature)
            return sdoabort::kGeneral;
        *store = false;
        loadStored(d);
        {
            std::lock_guard<std::mutex> lock(m_);
            ++restarts_[id];
            if (id == 4)
                mode_ = int(d.stored[{0x2004, 7}]) ? int(d.stored[{0x2004, 7}]) : 1;
        }
        d.node.restart(kNmtOperational);
        return 0;
    }
    if (o == CanopenNode::Object{0x2005, 1}) {
        if (v != kBrandEraseSignature)
            return sdoabort::kGeneral;
        *store = false;
        for (int s = 1; s <= 8; ++s)
            if (d.node.has(0x2000, std::uint8_t(s)))
                d.node.setValue(0x2000, std::uint8_t(s), 0);
        return 0;
    }
    return 0;
}

void BrandTruck::copyRamToStored(Dev& d)
{
    const std::uint8_t id = d.node.node();
    std::map<CanopenNode::Object, std::uint32_t> now;
    // The factory map is walked as well, because 0x214F is missing from the stored map until the
    // first store or restore.
    for (auto& [o, v] : d.stored)
        now[o] = d.node.value(o.first, o.second);
    for (auto& [o, v] : d.factory)
        now[o] = d.node.value(o.first, o.second);
    std::lock_guard<std::mutex> lock(m_);
    d.stored = now;
    // Stores the banks of every mode, not just the selected one.
    for (auto& [key, v] : bankRam_)
        if (std::get<0>(key) == id)
            bankStored_[key] = v;
}

void BrandTruck::loadStored(Dev& d)
{
    const std::uint8_t id = d.node.node();
    std::map<CanopenNode::Object, std::uint32_t> stored;
    {
        std::lock_guard<std::mutex> lock(m_);
        // The unbanked values are copied under the lock and written to the node after its release,
        // so m_ is not held during calls into the node.
        stored = d.stored;
        for (auto& [key, v] : bankStored_)
            if (std::get<0>(key) == id)
                bankRam_[key] = v;
    }
    for (auto& [o, v] : stored)
        d.node.setValue(o.first, o.second, v, o == CanopenNode::Object{0x1017, 0} ? 2 : 4);
}

void BrandTruck::pdoLoop()
{
    struct Pdo {
        std::uint32_t id;
        std::uint8_t node;
    };
    static constexpr Pdo kPdos[] = {{0x202, 2}, {0x382, 2}, {0x282, 2}, {0x283, 3}, {0x3A2, 2}, {0x205, 5},
                                    {0x385, 5}, {0x285, 5}, {0x209, 9}, {0x389, 9}, {0x289, 9}};
    std::uint8_t count = 0;
    while (!stop_) {
        ++count;
        for (const Pdo& p : kPdos) {
            auto it = devs_.find(p.node);
            // Silent nodes, such as a module in its boot loader, send no process data either.
            if (it == devs_.end() || it->second->node.silent)
                continue;
            canbus::Frame f;
            f.id = p.id;
            f.dlc = 8;
            // Without data from setPdoData() a frame tells its origin: 0x3A2 carries the count,
            // A2, 03 and node 2. The count goes from 255 back to 0.
            f.data = {count, std::uint8_t(p.id), std::uint8_t(p.id >> 8), p.node, 0, 0, 0, 0};
            {
                std::lock_guard<std::mutex> lock(m_);
                auto data = pdoData_.find(p.id);
                if (data != pdoData_.end())
                    f.data = data->second;
            }
            it->second->node.send(f);
        }
        // About 100 ms between rounds, slept in steps of 10 ms so that stop() need not wait for a
        // whole pause.
        for (int i = 0; i < 10 && !stop_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace trucksim
