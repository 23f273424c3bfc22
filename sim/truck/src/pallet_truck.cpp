#include <trucksim/pallet_truck.h>

#include "support/ByteOrder.h"

#include <algorithm>
#include <chrono>

#include "truck/DeviceContract.h"

namespace trucksim {

namespace {

// Ones' complement of the byte sum, modulo 256: 66 0E 00 adds up to 0x74 and gives 0x8B.
std::uint8_t Complement(const std::uint8_t* p, std::size_t n)
{
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += p[i];
    return std::uint8_t(~s);
}

// Short data is extended with zeros, so a two-byte write of 00 10 gives 0x1000. SteerNode's
// command bits depend on this.
std::uint32_t Le32(const CanopenNode::Bytes& b)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < b.size() && i < 4; ++i)
        v |= std::uint32_t(b[i]) << (8 * i);
    return v;
}

// The standard CANopen heartbeat, one state byte on 0x700 plus the node number: node 0x26 sends on
// 0x726.
canbus::Frame Heartbeat(std::uint8_t node, std::uint8_t state)
{
    canbus::Frame f;
    f.id = 0x700u + node;
    f.dlc = 1;
    f.data[0] = state;
    return f;
}

// The standard CANopen abort code for data that cannot be stored because of local control.
constexpr std::uint32_t kUnlockAbort = 0x08000021;

} // namespace

// ======================================================================= PalletVm

PalletVm::PalletVm() = default;

// The thread must be joined here, since destroying a joinable std::thread ends the program.
PalletVm::~PalletVm() { stop(); }

bool PalletVm::start(std::uint16_t busPort)
{
    stop();
    bus_.set_filter({0x6C8, 0x6D0, 0x6D1}); // its requests and the boot frames
    if (!bus_.attach(busPort))
        return false;
    stop_ = false;
    thread_ = std::thread([this] { serve(); });
    return true;
}

// The order matters: serve() uses the bus and the queue, so the thread must end before either is
// closed or cleared. It must not be called from the serving thread, which would then join itself.
void PalletVm::stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
    bus_.close();
    pending_.clear();
    pendingCount_ = 0;
}

bool PalletVm::send(const canbus::Frame& f)
{
    // A lock of its own, because reply() sends while onFrame() holds m_, and rekey() sends from
    // the caller's thread.
    std::lock_guard<std::mutex> lock(sendM_);
    return bus_.send(f);
}

void PalletVm::serve()
{
    using clock = std::chrono::steady_clock;
    while (!stop_) {
        // The 20 ms limit lets the loop notice stop_ soon. A queued answer due in 5 ms shortens
        // the wait to 5, and an overdue one makes it 0.
        int wait = 20;
        if (!pending_.empty())
            wait = int(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(pending_.front().due - clock::now()).count(), 0,
                20));
        auto f = bus_.read_frame(wait);
        if (f)
            onFrame(*f);
        else if (bus_.closed())
            return;
        const auto now = clock::now();
        // Only the front is looked at, so answers leave in the order they were queued, even if a
        // later one is due sooner. Turning on silent also drops answers already queued.
        while (!pending_.empty() && pending_.front().due <= now) {
            if (!silent)
                send(pending_.front().frame);
            pending_.pop_front();
            pendingCount_ = pending_.size();
        }
    }
}

void PalletVm::reply(std::uint32_t id, std::initializer_list<std::uint8_t> bytes)
{
    canbus::Frame r;
    r.id = id;
    r.dlc = std::uint8_t(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.data.begin());
    // The edit hook sees the answer even when silent keeps it off the bus.
    if (editReply)
        editReply(r);
    if (silent)
        return;
    // Sends directly only when nothing is queued; otherwise an answer without delay would overtake
    // the earlier ones.
    if (delayMs == 0 && pending_.empty()) {
        send(r);
        return;
    }
    pending_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(int(delayMs)), r});
    pendingCount_ = pending_.size();
}

// Holds m_ while a frame is handled. This mutex isn't recursive, so the handlers and the editReply
// hook must not call methods that lock it; onBoot() therefore compares the routines itself instead
// of calling routinesLoaded(). Frames with another id or an unfitting length are dropped without
// an answer.
void PalletVm::onFrame(const canbus::Frame& f)
{
    std::lock_guard<std::mutex> lock(m_);
    if (f.id == 0x6C8 && f.dlc >= 1)
        onRequest(f);
    else if ((f.id == 0x6D0 && f.dlc == 3) || (f.id == 0x6D1 && f.dlc == 8))
        onBoot(f);
}

void PalletVm::onRequest(const canbus::Frame& f)
{
    // Logged before the ignore check, so unanswered requests show up in requests() too.
    requests_.push_back(f);
    if (ignoreRequests > 0) {
        --ignoreRequests;
        return;
    }
    const std::uint8_t* r = f.data.data();
    const std::uint8_t cmd = r[0];
    // Addresses come low byte first, so 00 0E means 0x0E00. Serial, year and type number come high
    // byte first.
    const std::uint16_t address = support::load_le16(&r[1]);
    constexpr std::uint32_t id = 0x6C9;
    // The timer number is part of the command: 0x16 writes timer 2 and 0x96 reads it. Reads reach
    // timers 0 to 13, as 0xA2 is already another command.
    if (cmd >= 0x14 && cmd < 0x29) {
        timers[std::uint8_t(cmd - 0x14)] = {r[1], r[2], r[3], r[4]};
        return reply(id, {cmd, r[1], r[2], r[3], r[4]});
    }
    if (cmd >= 0x94 && cmd < 0xA2) {
        const auto t = timers[std::uint8_t(cmd - 0x94)];
        return reply(id, {cmd, t[0], t[1], t[2], t[3]});
    }
    if (cmd == 0x8B || cmd == 0x8C || (cmd >= 0xBD && cmd <= 0xC3)) {
        const auto b = blocks[cmd];
        return reply(id, {cmd, b[0], b[1], b[2], b[3], b[4], b[5], b[6]});
    }
    switch (cmd) {
    case 0x00: memory[address] = r[3]; return reply(id, {cmd, r[1], r[2], memory[address]});
    case 0x01: eeprom[address] = r[3]; return reply(id, {cmd, r[1], r[2], eeprom[address]});
    case 0x03:
        // Three bytes, high byte first: serial 42 travels as 00 00 2A.
        serial = support::load_be24(r + 1);
        return reply(id, {cmd, std::uint8_t(serial >> 16), std::uint8_t(serial >> 8), std::uint8_t(serial)});
    case 0x04:
        dateA = r[1];
        dateB = r[2];
        year = support::load_be16(&r[3]);
        return reply(id, {cmd, dateA, dateB, std::uint8_t(year >> 8), std::uint8_t(year)});
    case 0x05:
        typeNumber = support::load_be16(&r[1]);
        return reply(id, {cmd, std::uint8_t(typeNumber >> 8), std::uint8_t(typeNumber)});
    case 0x06: value06 = r[1]; return reply(id, {cmd, value06});
    case 0x29: eeParameters[r[1]] = support::load_be16(&r[2]); return reply(id, {cmd, r[1], r[2], r[3]});
    case 0x2A:
        errorLog.clear();
        errorEntries.clear();
        errorLogErased = true;
        return reply(id, {cmd, 1});
    case 0x7F:
        ++bootRequests; // the truck restarts: no answer
        return;
    case 0x80: return reply(id, {cmd, r[1], r[2], memory[address]});
    case 0x81: return reply(id, {cmd, r[1], r[2], eeprom[address]});
    case 0x82: {
        std::uint8_t b[5];
        // The cast wraps the address at 64 K, so a read at 0xFFFE goes on at 0x0000 after two
        // bytes.
        for (int i = 0; i < 5; ++i)
            b[i] = memory[std::uint16_t(address + i)];
        return reply(id, {cmd, r[1], r[2], b[0], b[1], b[2], b[3], b[4]});
    }
    case 0x83: return reply(id, {cmd, std::uint8_t(serial >> 16), std::uint8_t(serial >> 8), std::uint8_t(serial)});
    case 0x84: return reply(id, {cmd, dateA, dateB, std::uint8_t(year >> 8), std::uint8_t(year)});
    case 0x85: return reply(id, {cmd, std::uint8_t(typeNumber >> 8), std::uint8_t(typeNumber)});
    case 0x87: return reply(id, {cmd, software87});
    case 0xA2: return reply(id, {cmd, analog});
    case 0xA9: {
        const std::uint16_t v = eeParameters[r[1]];
        return reply(id, {cmd, r[1], std::uint8_t(v >> 8), std::uint8_t(v)});
    }
    case 0xAA: {
        auto it = errorLog.find(r[1]);
        // An unknown number is answered with 0 in place of the number asked for.
        if (it == errorLog.end())
            return reply(id, {cmd, 0, 0, 0, 0, 0});
        const auto [a, b] = it->second;
        // The first value is split around the second: 0x0102 and 0x0304 go out as 02 03 04 01.
        return reply(id, {cmd, r[1], std::uint8_t(a), std::uint8_t(b >> 8), std::uint8_t(b), std::uint8_t(a >> 8)});
    }
    case 0xAB: {
        const auto e = errorEntries[r[1]];
        return reply(id, {cmd, r[1], e[0], e[1], e[2], e[3], e[4], e[5]});
    }
    case 0xAC: return reply(id, {cmd, std::uint8_t(magic >> 8), std::uint8_t(magic)});
    case 0xAD: ++defaultsResets; return reply(id, {cmd});
    case 0xB3: {
        const auto& s = softwareNumber;
        return reply(id, {cmd, s[0], s[1], s[2], s[3], s[4]});
    }
    case 0xB4: {
        const auto& h = hardwareNumber;
        return reply(id, {cmd, h[0], h[1], h[2], h[3], h[4]});
    }
    case 0xB5: {
        const auto& h = hardwareNumber;
        return reply(id, {cmd, h[0], h[1], h[2], h[3]});
    }
    // Zero stops the amplifier traffic flag and any other value releases it.
    case 0xB6: ampCommStopped = r[1] == 0; return reply(id, {cmd});
    case 0xBC:
        // The weight grows by 50 a second, worked out from the start time, so the polling rate
        // doesn't matter. From 100, it is 225 after 2.5 seconds. The cap keeps the 16-bit value
        // from wrapping to a small one.
        if (learnDriving_) {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                  learnDriveStart_)
                                .count();
            learnWeight = std::uint16_t(std::min<long long>(65535, learnDriveBase_ + ms * 50 / 1000));
        }
        // Weight and result go low byte first here, unlike the serial and year answers.
        return reply(id, {cmd, learnStep, std::uint8_t(learnWeight), std::uint8_t(learnWeight >> 8),
                          std::uint8_t(learnFlag ? 1 : 0), std::uint8_t(learnResult), std::uint8_t(learnResult >> 8)});
    case 0xC4:
    case 0xC5: {
        // The queued results come out one per request: 1, 1, 2 is answered as 1, 1, 2, 2 and so
        // on. An empty queue gives 0.
        auto& results = cmd == 0xC4 ? steerLearnResults : heightLearnResults;
        std::uint8_t result = 0;
        if (!results.empty()) {
            result = results.front();
            if (results.size() > 1)
                results.pop_front(); // the last one stays
        }
        return reply(id, {cmd, 0, 0, result});
    }
    default: return; // not a command of this truck
    }
}

void PalletVm::startLearnDrive()
{
    std::lock_guard<std::mutex> lock(m_);
    learnDriving_ = true;
    // Growth starts from the present weight, so a second drive continues where the first one left
    // off.
    learnDriveBase_ = learnWeight;
    learnDriveStart_ = std::chrono::steady_clock::now();
}

void PalletVm::stopLearnDrive()
{
    std::lock_guard<std::mutex> lock(m_);
    // Doesn't work out a final weight; later requests give the value last computed for a 0xBC
    // answer.
    learnDriving_ = false;
}

void PalletVm::rekey()
{
    // Boot mode is on before the frame goes out; otherwise onBoot() could ignore a loader that
    // answers at once.
    boot_ = true;
    canbus::Frame f;
    f.id = 0x6D2;
    f.dlc = 3;
    send(f);
}

bool PalletVm::routinesLoaded() const
{
    std::lock_guard<std::mutex> lock(m_);
    // True when the table has arrived complete and byte for byte, the same test that the erase
    // command makes.
    return routines_.size() == pallet::kLoadRoutineLength &&
           std::equal(routines_.begin(), routines_.end(), pallet::kLoadRoutineTable.begin());
}

bool PalletVm::erased() const
{
    std::lock_guard<std::mutex> lock(m_);
    return erased_;
}

int PalletVm::writesAtOrAbove(std::uint16_t address) const
{
    std::lock_guard<std::mutex> lock(m_);
    // Counts byte writes since the last erase, so an address written twice counts twice.
    return int(std::count_if(written_.begin(), written_.end(), [&](std::uint32_t a) { return a >= address; }));
}

std::vector<std::uint8_t> PalletVm::memoryRange(std::uint32_t from, std::uint32_t to) const
{
    std::lock_guard<std::mutex> lock(m_);
    // The range is half open: the byte at to is left out.
    return {memory.begin() + from, memory.begin() + to};
}

std::vector<canbus::Frame> PalletVm::bootFrames() const
{
    std::lock_guard<std::mutex> lock(m_);
    return bootFrames_;
}

std::vector<canbus::Frame> PalletVm::requests() const
{
    std::lock_guard<std::mutex> lock(m_);
    return requests_;
}

void PalletVm::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_);
    // Clears just the two frame logs; loaded routines, erase state and memory stay as they are.
    requests_.clear();
    bootFrames_.clear();
}

void PalletVm::onBoot(const canbus::Frame& f)
{
    // Boot frames before rekey() are neither logged nor answered.
    if (!boot_)
        return;
    bootFrames_.push_back(f);
    const std::uint8_t* d = f.data.data();
    if (f.id == 0x6D0) {
        const std::uint8_t sum = Complement(d, 3);
        // A busy answer carries 0 where the checksum belongs, and the command isn't carried out,
        // so the loader has to repeat it.
        if (busyReplies > 0) {
            --busyReplies;
            return reply(0x6D2, {0, d[1], d[2]});
        }
        const std::uint16_t value = support::load_be16(&d[1]);
        switch (d[0]) {
        case 0x66: // load the routines at the value
            // The data frames that follow fill routines_ up to the expected length before any go
            // to memory. The value itself is just echoed.
            routines_.clear();
            routinesExpected_ = pallet::kLoadRoutineLength;
            break;
        case 0x78: { // erase up to the value, with the routines loaded
            const bool ok = routines_.size() == pallet::kLoadRoutineLength &&
                            std::equal(routines_.begin(), routines_.end(), pallet::kLoadRoutineTable.begin());
            // The refusal sends the inverted checksum, which can never match the right one.
            if (!ok)
                return reply(0x6D2, {std::uint8_t(~sum), d[1], d[2]});
            // Clears 0x0E00 to 0x73DF and 0x8000 up to and including the value. Memory outside
            // these two ranges keeps its contents.
            std::fill(memory.begin() + 0x0E00, memory.begin() + 0x73E0, 0xFF);
            std::fill(memory.begin() + 0x8000, memory.begin() + value + 1, 0xFF);
            erased_ = true;
            // The write log starts again with each erase, so writesAtOrAbove() describes the
            // latest run.
            written_.clear();
            break;
        }
        case 0x99: pointer_ = value; break;
        default: break;
        }
        return reply(0x6D2, {sum, d[1], d[2]});
    }
    const std::uint8_t sum = Complement(d, 8);
    // Data goes to the routines until they are full, then to memory once an erase has been done.
    // In between it is acknowledged but not kept. Frames add eight bytes at a time, so the routine
    // length must be a multiple of eight to match.
    if (routines_.size() < routinesExpected_) {
        routines_.insert(routines_.end(), d, d + 8);
    } else if (erased_) {
        for (int i = 0; i < 8; ++i) {
            written_.push_back(pointer_);
            memory[pointer_ & 0xFFFF] = d[i];
            ++pointer_;
        }
    }
    // The answer carries the pointer after the write, so the loader can check its place: a frame
    // written at 0x0E00 is answered with 0x0E08. While routines load, the pointer stands still.
    reply(0x6D2, {sum, std::uint8_t(pointer_ >> 8), std::uint8_t(pointer_)});
}

// ======================================================================= ProgramNode

ProgramNode::ProgramNode(std::uint8_t node) : CanopenNode(node)
{
    blockSizeMsbFirst = true;
    setValue(0x1F51, 1, 1, 1);
    setDomain(0x1F50, 1, {});
    onWrite = [this](Object o, const Bytes& data, bool* store) -> std::uint32_t {
        if (o == Object{0x1F51, 1} && !data.empty()) {
            // Only the value 1 counts as running; any other first byte puts the node in its boot
            // state.
            running = data[0] == 1;
            const canbus::Frame beat = Heartbeat(this->node(), data[0] == 1 ? kNmtOperational : kNmtBoot);
            // With announces off, the state still changes but no heartbeat reports it.
            if (!announces) {
            } else if (announceDelayMs > 0) {
                sendLater(beat, announceDelayMs);
            } else {
                send(beat);
            }
        } else if (o == Object{0x1F50, 2}) {
            // A write to sub 2 serves as the erase command: it empties the program in sub 1 and
            // isn't stored itself.
            ++erases;
            setDomain(0x1F50, 1, {});
            *store = false;
        } else if (o == Object{0x2106, 0}) {
            // A wrong value locks the node again, even if it was open before.
            unlocked_ = Le32(data) == lockValue_;
        }
        return 0;
    };
    onDownloadStart = [this](Object o, std::uint32_t) -> std::uint32_t {
        // Checked when the download starts, so a locked node refuses the program before any of its
        // data is taken.
        if (o == Object{0x1F50, 1} && !unlocked_)
            return kUnlockAbort;
        return 0;
    };
}

// The array type accepts exactly four characters and a closing zero. The first one goes into the
// low byte: "1.02" becomes 0x32302E31.
void ProgramNode::setVersion(const char (&text)[5])
{
    setValue(0x100A, 0,
             std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
                 std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24);
}

void ProgramNode::setIdentity(std::uint32_t chipKey, std::uint8_t level, std::uint32_t lockValue)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    setValue(0x2105, 0, chipKey);
    // Holds the level and its complement two bytes higher: level 2 gives 0xFFFD0002.
    setValue(0x2104, 0, std::uint32_t(level) | std::uint32_t(std::uint8_t(~level)) << 16 | 0xFF000000u);
    lockValue_ = lockValue;
    // A lock value of 0 means no lock, so programming is open from the start.
    unlocked_ = lockValue == 0;
}

// ======================================================================= AmpNode

AmpNode::AmpNode(std::uint8_t node, char kind) : CanopenNode(node)
{
    uploadSizeIndicated = false;
    // Kind 'E' has this object and 0x3FFF, 'N' has this one but stays silent on 0x3FFF, and other
    // kinds get neither setting.
    if (kind == 'E' || kind == 'N')
        setValue(0x1018, 3, 1);
    if (kind == 'E')
        setValue(0x3FFF, 0, 0x45);
    // Bytes 1 and 2 of an SDO request hold the index low byte first, so FF 3F is 0x3FFF. Returning
    // true takes the frame, and no abort is sent either.
    if (kind == 'N') // no answer at all for the object kind E amplifiers have
        onSdoFrame = [](const canbus::Frame& f) { return f.data[1] == 0xFF && f.data[2] == 0x3F; };
    setValue(0x3180, 0, 0);
    setDomain(0x332A, 1, {});
    setDomain(0x332A, 2, {});
    onDownloadStart = [this](Object o, std::uint32_t) -> std::uint32_t {
        if (o == Object{0x3329, 0} && !erased_)
            return sdoabort::kDeviceState;
        return 0;
    };
    onWrite = [this](Object o, const Bytes& data, bool* store) -> std::uint32_t {
        if (o == Object{0x3329, 0}) {
            *store = false;
            // Four bytes holding the guard value start a new run and drop the old images. Any
            // other write to this object counts as an image and needs that erase first.
            if (data.size() == 4 && Le32(data) == kProgramGuard) {
                erased_ = true;
                ++erases_;
                images_.clear();
                return 0;
            }
            if (!erased_)
                return sdoabort::kDeviceState;
            images_.push_back(data);
            // The first two images can be read back from 0x332A sub 1 and 2; further ones are kept
            // for images() alone.
            if (images_.size() <= 2)
                setDomain(0x332A, std::uint8_t(images_.size()), data);
        } else if (o == Object{0x3180, 0} && Le32(data) == 0xFFFFFFFFu) {
            ++defaults_;
        }
        return 0;
    };
    // The NMT commands reset node and reset communication end the run, so the next image needs a
    // new guard write. Images and counters survive.
    onNmt = [this](std::uint8_t command) {
        if (command == 0x81 || command == 0x82)
            erased_ = false;
    };
}

std::vector<CanopenNode::Bytes> AmpNode::images() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return images_;
}

int AmpNode::erases() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return erases_;
}

int AmpNode::defaultsWrites() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return defaults_;
}

// ======================================================================= FAmpNode

FAmpNode::FAmpNode(std::uint8_t node) : CanopenNode(node)
{
    setValue(0x1018, 3, 2);
    // Two program slots with the same set of objects; 0x1F56 differs, 0x1001 for slot 1 and 0x1002
    // for slot 2.
    for (std::uint8_t k = 1; k <= 2; ++k) {
        setValue(0x1F51, k, 1, 1);
        setValue(0x1F56, k, 0x1000u + k);
        setValue(0x1F57, k, 0);
        setDomain(0x1F50, k, {});
    }
    flash_ = {0};
    onWrite = [this](Object o, const Bytes& data, bool*) -> std::uint32_t {
        if (o.first == 0x1F51 && !data.empty())
            controls_.emplace_back(o.second, data[0]);
        // A write to the program data of either slot starts the status sequence from its first
        // value again.
        if (o.first == 0x1F50)
            flashAt_ = 0;
        return 0;
    };
    onUpload = [this](Object o) {
        if (o.first == 0x1F57 && !flash_.empty()) {
            // Sets the object just as it is being read, so the reader gets the next value. The
            // list 1, 1, 0 reads as 1, 1, 0, 0 and so on, because the index is held at the last
            // entry. Both slots share one position.
            setValue(0x1F57, o.second, flash_[std::min(flashAt_, flash_.size() - 1)]);
            ++flashAt_;
        }
    };
}

void FAmpNode::setFlashStatus(std::vector<std::uint8_t> values)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    // With an empty list, 0x1F57 keeps the value it had.
    flash_ = std::move(values);
    flashAt_ = 0;
}

std::vector<std::pair<int, std::uint8_t>> FAmpNode::controls() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return controls_;
}

// ======================================================================= SteerNode

SteerNode::SteerNode() : CanopenNode(0x07)
{
    acceptShortDownloads = true;
    setValue(0x3002, 0, 0x00000100);
    // The record loader sees each SDO frame first; when handle() returns false, the usual object
    // access goes on.
    onSdoFrame = [this](const canbus::Frame& f) { return handle(f); };
    onWrite = [this](Object o, const Bytes& data, bool*) -> std::uint32_t {
        if (o == Object{0x3002, 0} && data.size() >= 2) {
            // A command is a bit that the write sets.
            const std::uint32_t set = Le32(data) & ~value(0x3002, 0);
            // Just newly set bits count. With 0x0100 stored, writing 0x1100 counts one save, and
            // writing it again counts none until the bit has been cleared.
            if (set & 0x1000)
                ++saves_;
            if (set & 0x2000)
                ++loads_;
            if (set & 0x4000)
                ++restores_;
        }
        // Sub 1 selects an address and a read of sub 2 fetches the word there, so the address must
        // be written first.
        if (o == Object{0x3010, 1})
            window_ = Le32(data);
        // Tests bit 0x8000 itself, set before or not. The frame that follows 40 ms later has the
        // same id and length as the one rekey() sends.
        if (o == Object{0x3002, 0} && data.size() >= 2 && (data[1] & 0x80) && startupOnReset) {
            canbus::Frame s;
            s.id = 0x587;
            s.dlc = 8;
            sendLater(s, 40);
        }
        return 0;
    };
    onUpload = [this](Object o) {
        if (o == Object{0x3010, 2}) {
            auto it = memoryWords_.find(window_);
            // An address without a word reads as 0.
            setValue(0x3010, 2, it == memoryWords_.end() ? 0 : it->second);
        }
    };
}

void SteerNode::loadParameters()
{
    struct Entry {
        std::uint16_t index;
        std::uint8_t sub;
        int size;
        std::uint32_t value;
    };
    // Sizes as the amplifier keeps them; values of a typical set-up.
    static const Entry kObjects[] = {
        {0x3003, 0, 4, 0},          {0x3001, 0, 4, 0x00020031}, {0x3000, 0, 4, 0x0107},     {0x60FD, 0, 2, 0x0021},
        {0x3020, 1, 2, 0xA55A},     {0x3020, 2, 2, 0xA55A},     {0x60F6, 1, 2, 0x0200},     {0x60F6, 2, 2, 0x0010},
        {0x3095, 1, 2, 250},        {0x3095, 2, 2, 4750},       {0x3095, 3, 2, 250},        {0x3095, 4, 2, 4750},
        {0x3095, 5, 2, 100},        {0x3095, 6, 2, 900},        {0x3095, 7, 2, 5000},       {0x3095, 8, 2, 400},
        {0x2401, 1, 4, 0xFFFFFFF6}, {0x3040, 1, 2, 300},        {0x3040, 2, 2, 150},        {0x3040, 3, 2, 20},
        {0x3040, 4, 2, 500},        {0x3040, 16, 2, 8000},      {0x3040, 17, 2, 10},        {0x60FB, 1, 2, 120},
        {0x60FB, 4, 2, 3000},       {0x60FB, 5, 2, 50},         {0x6067, 0, 2, 30},         {0x30E6, 1, 2, 5},
        {0x30E6, 2, 2, 8},          {0x607D, 1, 2, 0xFFF6},     {0x607D, 2, 2, 0xFFF6},     {0x6065, 0, 2, 400},
        {0x6066, 0, 2, 250},        {0x2070, 3, 2, 1},          {0x2070, 4, 2, 2},          {0x2070, 5, 2, 3},
        {0x30E5, 1, 2, 12},         {0x30E5, 2, 2, 4},          {0x30E0, 0, 2, 0},          {0x2021, 0, 2, 1},
        {0x30FF, 1, 2, 0},          {0x30FF, 2, 2, 100},        {0x30F0, 1, 2, 1},          {0x30F0, 2, 2, 64},
        {0x6410, 3, 2, 30},         {0x6410, 21, 4, 24000},     {0x6410, 22, 2, 3000},      {0x6410, 23, 2, 50},
        {0x6080, 0, 4, 4000},       {0x6091, 1, 4, 1},          {0x6091, 2, 4, 90},         {0x1400, 1, 4, 0x207},
        {0x1400, 2, 1, 0xFF},       {0x1600, 0, 1, 2},          {0x1600, 1, 4, 0x60400010}, {0x1600, 2, 4, 0x607A0020},
        {0x1600, 3, 4, 0},          {0x1600, 4, 4, 0},          {0x1800, 1, 4, 0x187},      {0x1800, 2, 1, 0xFF},
        {0x1800, 3, 2, 100},        {0x1A00, 0, 1, 4},          {0x1A00, 1, 4, 0x60410010}, {0x1A00, 2, 4, 0x60640020},
        {0x1A00, 3, 4, 0},          {0x1A00, 4, 4, 0},          {0x6510, 161, 2, 7},        {0x604D, 0, 1, 2},
        {0x30C5, 1, 2, 10},         {0x30C5, 2, 2, 20},         {0x30A5, 1, 2, 30},         {0x30A5, 2, 2, 40},
        {0x30A0, 1, 2, 50},         {0x30A0, 2, 2, 60},         {0x6075, 0, 4, 25000},      {0x6072, 0, 2, 1000},
        {0x606F, 0, 2, 10},         {0x606D, 0, 2, 20},         {0x60F9, 1, 2, 300},        {0x60F9, 2, 2, 20},
        {0x60F9, 4, 2, 5},          {0x3004, 0, 4, 0},          {0x3005, 0, 4, 0},          {0x30C1, 1, 2, 1},
        {0x30C1, 2, 2, 2},          {0x30C1, 3, 2, 3},          {0x3006, 0, 4, 0},
    };
    std::lock_guard<std::recursive_mutex> lock(m_);
    for (const Entry& e : kObjects)
        setValue(e.index, e.sub, e.value, e.size);
    // Keeps a heartbeat that was set before the parameters were loaded.
    if (!has(0x1017, 0))
        setHeartbeat(0);
    setValue(0x3010, 1, 0);
    setValue(0x3010, 2, 0);
    // Together these words repeat the value of object 0x3001, low word first: 0x0031 and 0x0002
    // make 0x00020031.
    memoryWords_[0x200] = 0x0031;
    memoryWords_[0x202] = 0x0002;
}

void SteerNode::setMemoryWord(std::uint32_t address, std::uint16_t word)
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    memoryWords_[address] = word;
}

int SteerNode::flashSaves() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return saves_;
}

int SteerNode::flashLoads() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return loads_;
}

std::vector<int> SteerNode::downloadLengths() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return downloadLengths_;
}

int SteerNode::defaultRestores() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return restores_;
}

void SteerNode::rekey()
{
    {
        // Leaves the loader before the start frame is sent, so a start pattern sent in answer
        // isn't undone here.
        std::lock_guard<std::recursive_mutex> lock(m_);
        bootState_ = false;
        inRecord_ = false;
    }
    canbus::Frame s;
    s.id = 0x587;
    s.dlc = 8;
    send(s);
}

std::vector<CanopenNode::Bytes> SteerNode::records() const
{
    std::lock_guard<std::recursive_mutex> lock(m_);
    return records_;
}

std::uint16_t SteerNode::Crc(const std::uint8_t* p, std::size_t n)
{
    // Works bit by bit from the high end, starting at 0. No data gives 0, and the single byte 01
    // gives 0x8021, since its bit reaches the top just before the eighth shift.
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc = std::uint16_t(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x8021) : std::uint16_t(crc << 1);
    }
    return crc;
}

// Returns true when the frame has been taken and answered. The start pattern opens the loader, a
// record opening follows, then numbered segments and an end frame; frames that don't fit the
// present step go on to the usual SDO handling.
bool SteerNode::handle(const canbus::Frame& f)
{
    // Logs the frame length of download requests, such as command 0x2B, where the top three bits
    // are 1. It comes before the length check so that short frames are logged too.
    if (!bootState_ && (f.data[0] >> 5) == 1)
        downloadLengths_.push_back(f.dlc);
    if (f.dlc != 8)
        return false;
    const std::uint8_t* d = f.data.data();
    canbus::Frame r;
    r.id = 0x587;
    r.dlc = 8;
    // Accepted in any state, so a loader can start over in the middle of a record; the open record
    // is then dropped.
    if (d[0] == 0xC0 && std::equal(d + 1, d + 4, pallet::kSteerStartPattern.begin())) {
        ++startRequests;
        bootState_ = true;
        inRecord_ = false;
        r.data = {0xA0, d[1], d[2], d[3], 0, 0, 0, 0};
        send(r);
        return true;
    }
    if (!bootState_)
        return false;
    if (d[0] == 0xC6 && d[1] == 0x33 && d[2] == 0x33 && d[3] == 0x01) {
        inRecord_ = true;
        // The length is a single byte, so a record holds at most 255 bytes, sent in up to 37
        // segments.
        recordLength_ = d[4];
        nextSegment_ = 1;
        record_.clear();
        // Bit 2 of the answer tells the loader that the checksum will be verified.
        r.data = {std::uint8_t(crcWanted ? 0xA4 : 0xA0), 0x33, 0x33, 0x01, 0, 0, 0, 0};
        send(r);
        return true;
    }
    if (!inRecord_)
        return false;
    auto abortRecord = [&](std::uint32_t code) {
        // Closing the record means the loader must open it again from the first segment. The abort
        // code goes out low byte first.
        inRecord_ = false;
        r.data = {0x80,
                  0x33,
                  0x33,
                  0x01,
                  std::uint8_t(code),
                  std::uint8_t(code >> 8),
                  std::uint8_t(code >> 16),
                  std::uint8_t(code >> 24)};
        send(r);
        return true;
    };
    if (d[0] < 0x80) {
        // Numbers must follow one another from 1; a repeated or skipped segment ends the record.
        if (d[0] != nextSegment_)
            return abortRecord(sdoabort::kSequence);
        ++nextSegment_;
        // Adds all seven data bytes, padding included; the end frame tells how many of them to
        // drop.
        record_.insert(record_.end(), d + 1, d + 8);
        r.data = {0xA2, d[0], 0, 0, 0, 0, 0, 0};
        send(r);
        return true;
    }
    if ((d[0] & 0xE3) == 0xC1) {
        // Bits 2 to 4 give the unused bytes of the last segment. Ten bytes need two segments, so
        // four are unused and the end frame starts with 0xD1.
        const std::size_t unused = (d[0] >> 2) & 7;
        // The first comparison keeps the unsigned subtraction from wrapping when more bytes are
        // called unused than arrived.
        if (record_.size() < unused || record_.size() - unused != recordLength_)
            return abortRecord(sdoabort::kLength);
        // The padding is cut off before the check, so the checksum covers just the real bytes.
        record_.resize(recordLength_);
        if (crcWanted && Crc(record_.data(), record_.size()) != support::load_le16(&d[1]))
            return abortRecord(sdoabort::kCrc);
        records_.push_back(record_);
        inRecord_ = false;
        r.data = {0xA1, 0, 0, 0, 0, 0, 0, 0};
        send(r);
        return true;
    }
    return false;
}

// ======================================================================= DriveInfoNode

DriveInfoNode::DriveInfoNode() : CanopenNode(37)
{
    onRequest = [this](const canbus::Frame& f, canbus::Frame* r) {
        // Returning false leaves the frame to others, while true means it was taken, with or
        // without an answer.
        if (f.dlc != 2 || f.data[0] != 0x00)
            return false;
        const std::uint8_t item = f.data[1];
        std::uint16_t v = 0;
        if (item == 4)
            v = date;
        else if (item == 6)
            v = version;
        else if (item == 8)
            v = current;
        else
            return true; // taken, unanswered
        // Node 37 answers on 0x5A5, with the value high byte first after the item number.
        r->id = 0x580u + node();
        r->dlc = 8;
        r->data = {0x00, item, std::uint8_t(v >> 8), std::uint8_t(v), 0, 0, 0, 0};
        return true;
    };
}

void SetTypicalPalletValues(PalletVm& vm)
{
    // Takes the lock itself, so the caller must not already hold it.
    std::lock_guard<std::mutex> lock(vm.lock());
    vm.serial = 42;
    vm.dateA = vm.dateB = 1;
    vm.year = 2024;
    vm.typeNumber = 5410;
    vm.software87 = 97; // the wheelbase
    vm.eeParameters[1] = 20;
    vm.eeParameters[2] = 7;
    vm.eeParameters[129] = 1;
    vm.eeParameters[131] = 3;
    vm.eeParameters[110] = 1;
    vm.timers[1] = {0x01, 0x90, 0, 0};
    vm.timers[2] = {0x00, 0x28, 0, 1};
    // A 0xAB request for entry 1 is answered with AB 01 00 0A 00 32 00 05.
    vm.errorEntries[1] = {0, 10, 0, 50, 0, 5};
    vm.errorEntries[2] = {0, 0, 0x27, 0x0F, 0, 1};
}

} // namespace trucksim
