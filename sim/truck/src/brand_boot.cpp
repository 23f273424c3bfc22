#include "trucksim/brand_boot.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cstring>

namespace trucksim {

namespace {

constexpr std::uint32_t kRegion2 = 0xF00000, kRegion3 = 0x300000;
constexpr std::uint32_t kRegion1End = 0x10000, kRegion2Size = 1024, kRegion3Size = 14;
constexpr std::uint32_t kFlashSize = 0x40000;
constexpr std::uint32_t kAmpRequest = 0x7B0, kAmpAnswer = 0x7B4;

// The lengths of the amplifiers' erase routines: executing a routine loaded
// with one of them erases the flash.
constexpr std::uint32_t kEraseLengths[] = {194, 114, 746, 130, 158};

// One row for each device byte of the connect request; several device bytes can lead to the same
// node. The parameter area lies right behind the block buffer: 0xFB40 + 128 = 0xFBC0, and 0x300 +
// 64 = 0x340.
struct Family {
    std::uint8_t deviceByte, node;
    std::uint32_t block, ramBuffer, parameter;
    bool highByteFirst;
};
constexpr Family kFamilies[] = {
    {0x02, 2, 128, 0xFB40, 0xFBC0, false}, {0x03, 3, 128, 0xFB40, 0xFBC0, false}, {0x05, 5, 128, 0xFB40, 0xFBC0, false},
    {0x0C, 2, 64, 0xFB40, 0xFB80, false},  {0x08, 2, 64, 0xFB40, 0xFB80, false},  {0x10, 3, 64, 0xFB40, 0xFB80, false},
    {0x14, 5, 64, 0xFB40, 0xFB80, false},  {0x15, 9, 64, 0x300, 0x340, true},
};

std::uint32_t addr24(const std::array<std::uint8_t, 8>& d, int at) { return support::load_le24(d.data() + at); }

} // namespace

// A module takes commands on bootId, data to write on bootId | 1 and read requests on bootId | 3,
// so the low two bits of bootId must be zero.
struct BrandBootLoaders::Module {
    std::uint32_t bootId, commandReply, dataReply;
    bool boot = false;
    bool closed = false; // the closing byte was written since the entry
    bool singleByte = false; // a 0x11 command set the write pointer
    std::uint32_t writePtr = 0, readPtr = 0;
    std::vector<std::uint8_t> r1 = std::vector<std::uint8_t>(kRegion1End - 0x240, 0xFF);
    std::vector<std::uint8_t> r2 = std::vector<std::uint8_t>(kRegion2Size, 0xFF);
    std::vector<std::uint8_t> r3 = std::vector<std::uint8_t>(kRegion3Size, 0xFF);
    int entries = 0, stray = 0;

    // Maps a bus address to its byte, or to null in the gaps between the regions, so callers must
    // test the result. Region 1 begins at 0x240, hence its vector holds 0x10000 - 0x240 = 0xFDC0
    // bytes.
    std::uint8_t* at(std::uint32_t a)
    {
        if (a >= 0x240 && a < kRegion1End)
            return &r1[a - 0x240];
        if (a >= kRegion2 && a < kRegion2 + kRegion2Size)
            return &r2[a - kRegion2];
        if (a >= kRegion3 && a < kRegion3 + kRegion3Size)
            return &r3[a - kRegion3];
        return nullptr;
    }
};

struct BrandBootLoaders::Amp {
    std::uint8_t node;
    const Family* family = nullptr;
    std::uint32_t pointer = 0, loadStart = 0, loadLength = 0;
    std::map<std::uint32_t, std::uint32_t> loaded{}; // routine start -> length written
    std::map<std::uint32_t, std::uint8_t> ram{};
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);
    // Set once three bytes have reached the parameter area; the next execute request then programs
    // a block instead of looking for an erase routine.
    bool addressWritten = false;
    int erases = 0, programs = 0;
};

BrandBootLoaders::BrandBootLoaders(std::set<std::uint8_t> nodes)
{
    // Nodes outside these two groups are passed over. The maps own the objects through raw
    // pointers, which the destructor deletes.
    for (std::uint8_t n : nodes) {
        if (n == 4)
            modules_[n] = new Module{0x440, 0x240, 0x242};
        if (n == 8)
            modules_[n] = new Module{0x4B0, 0x2B0, 0x2B2};
        if (n == 12)
            modules_[n] = new Module{0x60C, 0x58C, 0x58E};
        if (n == 2 || n == 3 || n == 5 || n == 9)
            amps_[n] = new Amp{n};
    }
}

BrandBootLoaders::~BrandBootLoaders()
{
    // The bus thread must have ended before the objects it works on are deleted.
    stop();
    for (auto& [n, m] : modules_)
        delete m;
    for (auto& [n, a] : amps_)
        delete a;
}

bool BrandBootLoaders::start(std::uint16_t busPort)
{
    // The amplifier request is all this attachment reads: the modules' boot
    // loaders read through their modules' receivers.
    bus_.set_filter({kAmpRequest});
    if (!bus_.attach(busPort))
        return false;
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

void BrandBootLoaders::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    // A module's receiver may be answering through the attachment.
    std::lock_guard<std::mutex> lock(sendM_);
    bus_.close();
}

void BrandBootLoaders::serve()
{
    while (!stop_) {
        // A read without a frame does not end the loop; it lets the loop look at stop_ again.
        // Apart from stop_, only a closed bus ends it.
        auto f = bus_.read_frame(20);
        if (f)
            onFrame(*f);
        else if (bus_.closed())
            return;
    }
}

// The amplifier's thread and the modules' receivers answer: the count of
// answers left is taken under the send's lock.
bool BrandBootLoaders::answer(std::uint32_t id, const std::uint8_t* data, int length)
{
    std::lock_guard<std::mutex> lock(sendM_);
    const long left = answersLeft.load();
    if (left == 0)
        return false;
    if (left > 0)
        answersLeft.store(left - 1);
    canbus::Frame f;
    f.id = id;
    f.dlc = std::uint8_t(length);
    if (length > 0)
        std::memcpy(f.data.data(), data, std::size_t(length));
    ++answers;
    return bus_.send(f);
}

bool BrandBootLoaders::answer(std::uint32_t id, std::initializer_list<std::uint8_t> data)
{
    return answer(id, data.begin(), int(data.size()));
}

void BrandBootLoaders::onFrame(const canbus::Frame& f)
{
    if (!f.extended && !f.remote && f.id == kAmpRequest)
        onAmp(f);
}

std::vector<std::uint32_t> BrandBootLoaders::moduleReads(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    auto it = modules_.find(node);
    if (it == modules_.end())
        return {};
    const std::uint32_t id = it->second->bootId;
    return {id, id + 1, id + 2, id + 3};
}

bool BrandBootLoaders::takeModuleFrame(std::uint8_t node, const canbus::Frame& f)
{
    if (f.extended || f.remote)
        return false;
    bool left = false;
    {
        std::lock_guard<std::mutex> lock(m_);
        auto it = modules_.find(node);
        if (it == modules_.end())
            return false;
        Module& m = *it->second;
        if (!m.boot || (f.id & ~3u) != m.bootId)
            return false;
        onModule(m, f);
        left = !m.boot;
    }
    if (left && onLeave)
        onLeave(node);
    return true;
}

void BrandBootLoaders::onModule(Module& m, const canbus::Frame& f)
{
    if (f.id == m.bootId && f.dlc == 8) {
        const std::uint32_t a = addr24(f.data, 0);
        switch (f.data[4]) {
        case 0x1D:
            m.writePtr = a;
            m.singleByte = false;
            break;
        case 0x18: m.readPtr = a; break;
        case 0x11:
            m.writePtr = a;
            m.singleByte = true;
            break;
        case 0x10:
            // A reset: the module starts its software once the load was closed.
            if (m.closed)
                m.boot = false;
            // This command gets no answer. Without the closing byte the module stays in boot mode
            // and only loses its two pointers.
            m.writePtr = m.readPtr = 0;
            return;
        default: return;
        }
        answer(m.commandReply, {f.data[4]});
    } else if (f.id == (m.bootId | 1) && f.dlc >= 1) {
        for (int i = 0; i < f.dlc; ++i) {
            // A byte outside the regions is dropped and counted, yet the pointer moves on and the
            // frame is acknowledged, so the sender can't tell.
            if (std::uint8_t* p = m.at(m.writePtr))
                *p = f.data[std::size_t(i)];
            else
                ++m.stray;
            ++m.writePtr;
        }
        // The pointer has already moved on, so this is a lone byte written to the last address of
        // region 2, 0xF00000 + 1024 - 1 = 0xF003FF. Data written after a 0x1D command does not
        // close the load even if it ends there.
        if (m.singleByte && f.dlc == 1 && m.writePtr == kRegion2 + kRegion2Size)
            m.closed = true;
        answer(m.dataReply, {0});
    } else if (f.id == (m.bootId | 3)) {
        std::uint8_t out[8] = {};
        // A shortened answer moves the read pointer only by the bytes it carries, so the next read
        // goes on right behind them.
        const int n = std::clamp(moduleReadLength.load(), 0, 8);
        for (int i = 0; i < n; ++i) {
            const std::uint8_t* p = m.at(m.readPtr++);
            out[i] = p ? *p : 0xFF;
        }
        answer(m.dataReply, out, n);
    }
}

void BrandBootLoaders::onAmp(const canbus::Frame& f)
{
    std::lock_guard<std::mutex> lock(m_);
    const auto& d = f.data;
    if (f.dlc < 1)
        return;
    if (d[0] == 0x20 && f.dlc >= 2) {
        // The old connection is dropped first, so an unknown device byte leaves none selected and
        // gets no answer.
        connected_ = nullptr;
        for (const Family& fam : kFamilies) {
            auto it = amps_.find(fam.node);
            if (fam.deviceByte == d[1] && it != amps_.end()) {
                connected_ = it->second;
                connected_->family = &fam;
                connected_->addressWritten = false;
            }
        }
        if (connected_)
            answer(kAmpAnswer, {0x20, d[1]});
        return;
    }
    Amp* a = connected_;
    if (!a)
        return;
    const Family& fam = *a->family;
    switch (d[0]) {
    case 0x50:
        accessText_.assign(reinterpret_cast<const char*>(&d[1]), strnlen(reinterpret_cast<const char*>(&d[1]), 7));
        answer(kAmpAnswer, {0x50});
        break;
    case 0x10:
        a->pointer = a->loadStart = addr24(d, 1);
        a->loadLength = 0;
        answer(kAmpAnswer, {0x10, d[1], d[2], d[3]});
        break;
    case 0x11:
        for (int i = 1; i < f.dlc; ++i)
            a->ram[a->pointer++] = d[std::size_t(i)];
        // loadStart stays while the pointer moves, so the length grows over the frames of one
        // load: 27 frames with 7 bytes and one with 5 are recorded as 194.
        a->loadLength += std::uint32_t(f.dlc - 1);
        a->loaded[a->loadStart] = a->loadLength;
        if (a->loadStart == fam.parameter && a->loadLength >= 3)
            a->addressWritten = true;
        answer(kAmpAnswer, {0x11});
        break;
    case 0x13: {
        const std::uint32_t at = addr24(d, 1);
        // An execute request programs a block if a block address was loaded since the last one;
        // otherwise the length recorded for the routine's start address decides whether it erases.
        if (a->addressWritten) {
            std::uint8_t b[3] = {a->ram[fam.parameter], a->ram[fam.parameter + 1], a->ram[fam.parameter + 2]};
            // With the high byte first, 12 34 00 becomes 34 12 00, which loads as block address
            // 0x001234.
            if (fam.highByteFirst)
                std::swap(b[0], b[1]);
            const std::uint32_t block = support::load_le24(b);
            // A buffer byte that was not loaded counts as 0 and clears its flash byte. The part of
            // a block beyond the end of the flash is dropped.
            for (std::uint32_t i = 0; i < fam.block && block + i < kFlashSize; ++i)
                a->flash[block + i] &= a->ram[fam.ramBuffer + i]; // flash bits are only cleared
            // The address serves one block only; the next one must load it again.
            a->addressWritten = false;
            ++a->programs;
        } else {
            const auto len = a->loaded.find(at);
            const bool erase = len != a->loaded.end() && std::find(std::begin(kEraseLengths), std::end(kEraseLengths),
                                                                   len->second) != std::end(kEraseLengths);
            if (erase) {
                std::fill(a->flash.begin(), a->flash.end(), 0xFF);
                ++a->erases;
            } else if (ignoreUnprotect.exchange(false)) {
                return;
            }
        }
        answer(kAmpAnswer, {0x13});
        break;
    }
    case 0x12: {
        const std::uint32_t at = addr24(d, 1);
        std::uint8_t out[8] = {0x12};
        // Byte 0 repeats the command, which leaves room for seven data bytes. Addresses beyond the
        // flash read as 0xFF, like erased cells.
        for (std::uint32_t i = 0; i < 7; ++i)
            out[1 + i] = at + i < kFlashSize ? a->flash[at + i] : 0xFF;
        answer(kAmpAnswer, out, 1 + std::clamp(ampReadLength.load(), 0, 7));
        break;
    }
    default: break;
    }
}

void BrandBootLoaders::enterModule(std::uint8_t node)
{
    // A new entry forgets the closing byte and the pointers but keeps the regions and the stray
    // count. Nodes without a module are ignored.
    std::lock_guard<std::mutex> lock(m_);
    auto it = modules_.find(node);
    if (it == modules_.end())
        return;
    it->second->boot = true;
    it->second->closed = false;
    it->second->writePtr = it->second->readPtr = 0;
    ++it->second->entries;
}

bool BrandBootLoaders::inBoot(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    auto it = modules_.find(node);
    return it != modules_.end() && it->second->boot;
}

int BrandBootLoaders::bootEntries(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    auto it = modules_.find(node);
    return it == modules_.end() ? 0 : it->second->entries;
}

std::vector<std::uint8_t> BrandBootLoaders::region(std::uint8_t node, int r) const
{
    std::lock_guard<std::mutex> lock(m_);
    // Throws std::out_of_range for a node without a module. A region number other than 1 or 2
    // means region 3.
    const Module& m = *modules_.at(node);
    return r == 1 ? m.r1 : r == 2 ? m.r2 : m.r3;
}

void BrandBootLoaders::setRegion(std::uint8_t node, int r, std::vector<std::uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_);
    Module& m = *modules_.at(node);
    std::vector<std::uint8_t>& target = r == 1 ? m.r1 : r == 2 ? m.r2 : m.r3;
    // The region keeps its size: short input is filled up with 0xFF and long input is cut, so the
    // bounds in Module::at() stay true.
    bytes.resize(target.size(), 0xFF);
    target = std::move(bytes);
}

int BrandBootLoaders::strayWrites(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    return modules_.at(node)->stray;
}

std::vector<std::uint8_t> BrandBootLoaders::flash(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    return amps_.at(node)->flash;
}

void BrandBootLoaders::setFlash(std::uint8_t node, std::uint32_t address, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lock(m_);
    Amp& a = *amps_.at(node);
    // Overwrites the bytes, unlike programming over the bus, which can only clear bits. Bytes
    // beyond the flash are dropped.
    for (std::size_t i = 0; i < bytes.size() && address + i < kFlashSize; ++i)
        a.flash[address + i] = bytes[i];
}

int BrandBootLoaders::erases(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    return amps_.at(node)->erases;
}

int BrandBootLoaders::programs(std::uint8_t node) const
{
    std::lock_guard<std::mutex> lock(m_);
    return amps_.at(node)->programs;
}

std::string BrandBootLoaders::accessText() const
{
    std::lock_guard<std::mutex> lock(m_);
    return accessText_;
}

} // namespace trucksim
