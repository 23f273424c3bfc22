/*
 * Simulates a controller's memory and flash routines, and the two links that reach it.
 * VmSerialPeer turns parity-marked command bytes into reads, writes and routine calls, while
 * UsbAdapterPeer takes framed, checksummed commands and applies them either to the same kind of
 * model or to a sparse 32-bit memory. Flash behaves like the real thing: erasing gives 0xFF and
 * programming can only clear bits. Routine results land in status words in flat memory, which the
 * host then reads back. Counters and failure settings let a caller watch the traffic and provoke
 * errors at a chosen point.
 */
#include <trucksim/vm.h>

#include "support/ByteOrder.h"

#include <algorithm>

namespace trucksim {

namespace {
bool inWindow(std::uint16_t a) { return a >= 0x8000 && a < 0xC000; }
constexpr std::uint16_t kLegacyRoutine = legacy::kRoutineAddress;
} // namespace

VmModel::VmModel(const std::string& id, bool inBootLoader) : boot_(inBootLoader), baud_(inBootLoader ? 7200 : 115200)
{
    // Pages start out erased. Only pages created here exist later: programming skips others, and a
    // memory image must match this set.
    for (int p = 0x20; p <= 0x3F; ++p)
        pages_[std::uint8_t(p)].assign(0x4000, 0xFF);
    // The paged flash of a 512 KB device behind the USB adapter: global
    // addresses 0x780000-0x7FFFFF, pages 0xE0-0xFF.
    for (int p = 0xE0; p <= 0xFF; ++p)
        pages_[std::uint8_t(p)].assign(0x4000, 0xFF);
    using L = VmLayout;
    const std::uint16_t table[] = {L::kInfoWord,
                                   L::kModuleInfo,
                                   0,
                                   L::kRestart,
                                   L::kEepromRoutine,
                                   0,
                                   L::kBlankCheck,
                                   L::kErase,
                                   0,
                                   L::kProgram,
                                   0,
                                   L::kUnlock,
                                   0,
                                   L::kPageSelect,
                                   L::kStatusBase,
                                   std::uint16_t(0x10000 - L::kBootSize),
                                   0,
                                   0,
                                   0,
                                   L::kIdString};
    for (std::size_t i = 0; i < sizeof table / sizeof table[0]; ++i)
        setWord(std::uint16_t(L::kTableBase + 2 * i), table[i]);
    // Copied byte by byte and closed with a zero, so the reader of the table's last pointer can
    // find where the text ends.
    for (std::size_t i = 0; i < id.size(); ++i)
        flat_[L::kIdString + i] = std::uint8_t(id[i]);
    flat_[L::kIdString + id.size()] = 0;
    flat_[L::kPageSelect] = 0x3E;
}

// Window addresses go to the given page. A legacy model has no paging, and an unknown page also
// falls back to flat memory.
std::uint8_t VmModel::peek(std::uint16_t a, std::uint8_t page) const
{
    if (inWindow(a) && !isLegacy) {
        auto it = pages_.find(page);
        if (it != pages_.end())
            return it->second[a - 0x8000];
    }
    return flat_[a];
}

void VmModel::poke(std::uint16_t a, std::uint8_t page, std::uint8_t v)
{
    if (inWindow(a) && !isLegacy) {
        auto it = pages_.find(page);
        if (it != pages_.end()) {
            it->second[a - 0x8000] = v;
            return;
        }
    }
    // These writes feed the FPGA's data stream in order. They are not stored in flat memory and do
    // not reach onWrite.
    if (isLegacy && a >= 0x4000 && a < 0x8000) {
        fpga.push_back(v);
        return;
    }
    // The FPGA's program pulse: bit 3 of 0xB000 cleared, then set.
    if (isLegacy && a == 0xB000 && (v & 0x08) && !(flat_[a] & 0x08)) {
        // Counted on the rising edge only: writing 0x00 then 0x08 gives one pulse, a second 0x08
        // none. The flat byte still holds the old value here, so the store must stay below this
        // test. Each pulse drops the FPGA data collected so far.
        ++fpgaPulses;
        fpga.clear();
    }
    flat_[a] = v;
    if (onWrite)
        onWrite(a, v);
}

bool VmModel::inBootLoaderBlock(std::uint16_t a, std::uint8_t page) const
{
    return !isLegacy && page == 0x3F && a >= 0xC000 - VmLayout::kBootSize && a < 0xC000;
}

void VmModel::write(std::uint16_t a, std::uint8_t v)
{
    // The page is read before the store, so a write to the page register itself takes effect from
    // the next write on. Bytes aimed at the boot loader are dropped silently.
    const std::uint8_t page = flat_[VmLayout::kPageSelect];
    if (!inBootLoaderBlock(a, page))
        poke(a, page, v);
}

std::uint16_t VmModel::word(std::uint16_t a) const
{
    // High byte first. The cast lets the second address wrap from 0xFFFF to 0x0000.
    return std::uint16_t(flat_[a] << 8 | flat_[std::uint16_t(a + 1)]);
}

void VmModel::setWord(std::uint16_t a, std::uint16_t v)
{
    flat_[a] = std::uint8_t(v >> 8);
    flat_[std::uint16_t(a + 1)] = std::uint8_t(v);
}

void VmModel::restart()
{
    ++restarts_;
    // The 32-bit unlock value lies in memory as two words, high word first. It has to be written
    // before the restart; it alone decides between boot loader at 7200 baud and application at
    // 115200.
    const std::uint32_t unlock = std::uint32_t(word(VmLayout::kUnlock)) << 16 | word(VmLayout::kUnlock + 2);
    boot_ = unlock == kVmUnlockValue;
    baud_ = boot_ ? 7200 : 115200;
}

namespace {
constexpr char kMemoryMark[8] = {'V', 'M', 'M', 'E', 'M', 'O', 'R', 'Y'};
} // namespace

// The layout is the mark, the flat memory, then each page as its number followed by its bytes.
// restoreMemory relies on exactly this order.
std::vector<std::uint8_t> VmModel::memoryImage() const
{
    std::size_t size = sizeof kMemoryMark + flat_.size();
    for (const auto& [page, bytes] : pages_)
        size += 1 + bytes.size();
    std::vector<std::uint8_t> out;
    out.reserve(size);
    for (char c : kMemoryMark)
        out.push_back(std::uint8_t(c));
    out.insert(out.end(), flat_.begin(), flat_.end());
    for (const auto& [page, bytes] : pages_) {
        out.push_back(page);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

bool VmModel::restoreMemory(const std::vector<std::uint8_t>& image)
{
    // Size, mark and page numbers are checked before anything is copied, so a rejected image
    // leaves the model as it was.
    const std::size_t size = sizeof kMemoryMark + flat_.size() + pages_.size() * (1 + 0x4000);
    if (image.size() != size || !std::equal(std::begin(kMemoryMark), std::end(kMemoryMark), image.begin()))
        return false;
    std::size_t at = sizeof kMemoryMark + flat_.size();
    for (const auto& [page, bytes] : pages_) {
        if (image[at] != page)
            return false;
        at += 1 + bytes.size();
    }
    std::copy_n(image.begin() + sizeof kMemoryMark, flat_.size(), flat_.begin());
    at = sizeof kMemoryMark + flat_.size();
    for (auto& [page, bytes] : pages_) {
        std::copy_n(image.begin() + std::ptrdiff_t(at + 1), bytes.size(), bytes.begin());
        at += 1 + bytes.size();
    }
    // Mode and baud rate are not part of the image; they are derived again from the restored
    // unlock value, without counting a restart.
    const std::uint32_t unlock = std::uint32_t(word(VmLayout::kUnlock)) << 16 | word(VmLayout::kUnlock + 2);
    boot_ = unlock == kVmUnlockValue;
    baud_ = boot_ ? 7200 : 115200;
    return true;
}

void VmModel::call(std::uint16_t routine, const std::vector<std::uint8_t>& p)
{
    // Gives the i-th big-endian parameter word, or 0 when the list is too short. With three bytes,
    // w(0) is valid and w(1) is 0.
    auto w = [&](std::size_t i) -> std::uint16_t { return i * 2 + 1 < p.size() ? support::load_be16(&p[i * 2]) : 0; };
    const std::uint8_t page = flat_[VmLayout::kPageSelect];
    switch (routine) {
    case VmLayout::kRestart: restart(); break;
    case VmLayout::kEepromRoutine:
        flat_[w(0)] = std::uint8_t(w(1));
        eepromWrites.push_back(w(0));
        break;
    case VmLayout::kBlankCheck: {
        // The end address is exclusive. The result is the first address that is not 0xFF, and
        // 0xC000 if the range is blank or empty.
        std::uint16_t result = 0xC000;
        for (std::uint32_t a = w(0); a < w(1); ++a)
            if (peek(std::uint16_t(a), page) != 0xFF) {
                result = std::uint16_t(a);
                break;
            }
        setWord(VmLayout::kStatusBase + 2, result);
        break;
    }
    case kLegacyRoutine:
        if (!isLegacy)
            break;
        // The parameter count selects the action: one byte starts an erase, three or more start
        // programming, and two do nothing. The bank comes from the routine's own bytes in memory,
        // so these must be in place before the call.
        if (p.size() == 1) {
            legacyBank = word(kLegacyRoutine + legacy::kEraseBankOperands[0] - 1);
            externalFlash.clear();
            stream_ = Stream::LegacyErase;
            erasePolls_ = 0;
        } else if (p.size() >= 3) {
            legacyBank = word(kLegacyRoutine + legacy::kProgramBankOperands[0] - 1);
            stream_ = Stream::LegacyProgram;
            streamAddress_ = w(0);
            streamPage_ = p[2];
            programCalls.emplace_back(streamPage_, streamAddress_);
        }
        break;
    case legacy::kHelperAddress:
        // Copies the image stored in flash (size word at 0xC000) to the FPGA.
        if (isLegacy && word(0xC000) != 0xFFFF)
            for (std::uint32_t i = 0; i < word(0xC000) && 0xC002 + i < 0x10000; ++i)
                fpga.push_back(flat_[0xC002 + i]);
        break;
    case VmLayout::kProgram:
        // Only opens the stream and notes the start. The data bytes follow one at a time through
        // stream; without a third parameter the page is 0.
        stream_ = Stream::Program;
        streamAddress_ = w(0);
        streamPage_ = p.size() > 2 ? p[2] : 0;
        programCalls.emplace_back(streamPage_, streamAddress_);
        break;
    case VmLayout::kErase: {
        const std::uint16_t kind = w(0);
        // A wrong guard word leaves flash untouched and also skips the call counter at the end of
        // this case, so the host sees no progress.
        if ((kind == 0x0040 && w(2) != kSectorEraseGuard) || (kind == 0x0041 && w(2) != kBlockEraseGuard)) {
            ++guardRefusals;
            break;
        }
        if (kind == 0x0040) {
            erasedSectors.emplace_back(page, w(1));
            // Clears 512 bytes from the given address but stops at the window's end: a start of
            // 0xBF00 clears 0xBF00 to 0xBFFF. Boot loader bytes are counted instead of erased.
            for (std::uint32_t a = w(1); a < std::uint32_t(w(1)) + 0x200 && a < 0xC000; ++a)
                if (inBootLoaderBlock(std::uint16_t(a), page))
                    ++bootLoaderWrites;
                else
                    poke(std::uint16_t(a), page, 0xFF);
            // The bytes are already erased, but the status word reports busy until fetch has
            // counted these polls down.
            busyLeft_ = eraseBusyPolls;
            setWord(VmLayout::kStatusBase + 8, 1);
        } else if (kind == 0x0041) {
            // A block of four pages.
            erasedSectors.emplace_back(page, 0);
            for (int q = page; q < page + 4; ++q)
                for (std::uint32_t a = 0x8000; a < 0xC000; ++a)
                    if (inBootLoaderBlock(std::uint16_t(a), std::uint8_t(q)))
                        ++bootLoaderWrites;
                    else
                        poke(std::uint16_t(a), std::uint8_t(q), 0xFF);
            busyLeft_ = eraseBusyPolls;
            setWord(VmLayout::kStatusBase + 8, 1);
        } else if (kind >> 8 == 0x02 || kind >> 8 == 0x03) {
            // A probe of the paged flash: a 128 KB block (one word) or a 1 KB
            // section (three words) of global addresses 0x400000 + page * 0x4000;
            // 0x80 when it holds nothing.
            const std::uint32_t start = std::uint32_t(kind & 0xFF) << 16 | (kind >> 8 == 0x03 ? w(1) : 0);
            const std::uint32_t length = kind >> 8 == 0x02 ? 0x20000 : 0x400;
            bool programmed = false;
            for (std::uint32_t g = start; g < start + length && !programmed; ++g) {
                const auto pg = std::uint8_t((g - 0x400000) >> 14);
                if (pages_.count(pg))
                    programmed = peek(std::uint16_t(0x8000 + (g & 0x3FFF)), pg) != 0xFF;
            }
            flat_[0x0106] = programmed ? 0x00 : 0x80;
        } else {
            flat_[0x0106] = 0x80;
        }
        // Moves on after each erase or probe that was not refused, including kinds that only
        // report 0x80.
        setWord(VmLayout::kStatusBase + 60, std::uint16_t(word(VmLayout::kStatusBase + 60) + 1));
        break;
    }
    default: break;
    }
}

// Switches memory access to flat and makes the serial link wait for a bootstrap program. The
// collected bytes are cleared so that a new one starts from nothing.
void VmModel::makeLegacy()
{
    isLegacy = true;
    baud_ = 7200;
    awaitingBootstrap_ = true;
    startSeen_ = false;
    bootstrap.clear();
}

// Returns 0 when no bootstrap is expected, 1 for a byte used up while looking for the 0xFF start,
// and 2 for a stored program byte. The start byte itself is not stored, and the serial peer echoes
// only on 2.
int VmModel::takeBootstrapByte(std::uint8_t v)
{
    if (!awaitingBootstrap_)
        return 0;
    if (!startSeen_) {
        startSeen_ = v == 0xFF;
        return 1;
    }
    bootstrap.push_back(v);
    if (bootstrap.size() == legacy::kBootstrapLength)
        awaitingBootstrap_ = false;
    return 2;
}

std::uint8_t VmModel::fetch(std::uint16_t a)
{
    if (onFetch)
        onFetch(a);
    // Reading the busy word has a side effect. With two polls left, two reads report 1 and the
    // third 0. Only the high byte's address counts down, so fetching both bytes uses one poll. A
    // set eraseStuck keeps it busy for good.
    if (a == VmLayout::kStatusBase + 8 && !isLegacy) {
        const bool busy = eraseStuck || busyLeft_ > 0;
        if (busyLeft_ > 0)
            --busyLeft_;
        setWord(a, busy ? 1 : 0);
    }
    return read(a);
}

void VmModel::program(std::uint8_t page, std::uint16_t a, std::uint8_t v)
{
    if (inBootLoaderBlock(a, page))
        ++bootLoaderWrites;
    else if (inWindow(a) && pages_.count(page))
        poke(a, page, std::uint8_t(peek(a, page) & v));
}

// Takes one byte of the running routine's data and returns the answer for the wire. With no stream
// open this is a plain echo.
std::uint8_t VmModel::stream(std::uint8_t v)
{
    switch (stream_) {
    case Stream::None: return v;
    case Stream::Program:
    case Stream::LegacyProgram: {
        // A bad echo concerns the answer only; the byte itself is still programmed correctly.
        const bool bad = badEchoAt == streamed++;
        if (stream_ == Stream::Program) {
            program(streamPage_, streamAddress_, v);
        } else {
            const std::uint32_t key = std::uint32_t(streamPage_) << 16 | streamAddress_;
            // A new cell starts erased at 0xFF, while an existing one keeps its value, so the AND
            // below works for both.
            auto it = externalFlash.try_emplace(key, 0xFF).first;
            it->second &= v;
        }
        ++streamAddress_;
        return bad ? std::uint8_t(~v) : v;
    }
    // The byte's value does not matter, each one is a poll. With legacyErasePolls at 2 the third
    // poll answers 1; a negative setting never finishes.
    case Stream::LegacyErase: ++erasePolls_; return legacyErasePolls >= 0 && erasePolls_ > legacyErasePolls ? 1 : 0;
    }
    return v;
}

void VmModel::programRecord(std::uint8_t page, std::uint16_t a, const std::uint8_t* data, int count)
{
    // High pages go to a separate map keyed by page and 16-bit address, and report through the
    // byte at 0x0106 instead of the record counter.
    if (page >= 0x40) {
        for (int i = 0; i < count; ++i) {
            auto it = globalFlash.try_emplace(std::uint32_t(page) << 16 | std::uint16_t(a + i), 0xFF).first;
            it->second &= data[i];
        }
        flat_[0x0106] = flashErrorAt == globalRecords_++ ? 0x00 : 0x80;
        return;
    }
    for (int i = 0; i < count; ++i)
        program(page, std::uint16_t(a + i), data[i]);
    // An empty record leaves the counter alone and does not use up a record number for
    // recordFailAt.
    if (count == 0)
        return;
    const std::uint16_t counter = VmLayout::kStatusBase + 62;
    const std::uint16_t done = word(counter);
    // A good record turns 4 into 5. A failed one stores 0x8001, and as values from 0x8000 up are
    // kept in the error state, later good records cannot hide it until the host rewrites the word.
    setWord(counter, recordFailAt == records_++ || done >= 0x8000 ? 0x8001 : std::uint16_t(done + 1));
}

// ------------------------------------------------------------ serial protocol

void VmSerialPeer::onByte(const WireByte& in, std::vector<std::uint8_t>& out)
{
    // Bytes at another baud rate are lost without an answer, so the host must change speed
    // together with the model.
    if (silent || in.baud != vm_.serialBaud())
        return;
    const std::uint8_t b = in.value;
    // The legacy controller's boot pins take the bootstrap program first;
    // command bytes go unanswered until it runs.
    if (vm_.isLegacy && vm_.awaitingBootstrap()) {
        if (vm_.takeBootstrapByte(b) == 2)
            out.push_back(b);
        return;
    }
    // Mark parity makes a byte a command, answered by its complement, for example 0x80 by 0x7F.
    // Any other byte is data whose meaning depends on the state.
    if (in.parity == Parity::Mark) {
        // A wrong answer returns the command itself instead of its complement, and the command is
        // not carried out.
        const bool wrong = wrongAnswers || commandBytes == wrongAnswerAt;
        ++commandBytes;
        if (wrong) {
            out.push_back(b);
            return;
        }
        switch (b) {
        case 0x80:
            out.push_back(0x7F);
            // The address command works in every state. It ends a running stream and drops old
            // parameters, so each exchange starts clean.
            vm_.endStream();
            state_ = State::AddrHi;
            params_.clear();
            break;
        case 0x00:
            if (state_ != State::AfterAddr)
                return;
            out.push_back(0xFF);
            state_ = State::WriteData;
            break;
        case 0x40:
            if (state_ != State::AfterAddr || addr_ == silentReadAt)
                return;
            // The command's answer is two bytes long: the complement and the first data byte.
            out.push_back(0xBF);
            out.push_back(vm_.fetch(addr_));
            state_ = State::ReadStream;
            break;
        case 0xC0:
            if (state_ != State::AfterAddr)
                return;
            if (addr_ == VmLayout::kProgram && int(vm_.programCalls.size()) == silentAtProgramCall) {
                silent = true;
                return;
            }
            out.push_back(0x3F);
            state_ = State::CallData;
            // The parameters must have arrived after the address and before this command; bytes
            // that follow it are stream data.
            vm_.call(addr_, params_);
            break;
        default: break;
        }
        return;
    }
    switch (state_) {
    case State::Idle: break;
    case State::AddrHi:
        addr_ = std::uint16_t(b << 8);
        out.push_back(b);
        state_ = State::AddrLo;
        break;
    case State::AddrLo:
        addr_ |= b;
        out.push_back(b);
        state_ = State::AfterAddr;
        break;
    case State::AfterAddr:
        // Data after a complete address is kept as parameters; a read or write command makes no
        // use of them.
        params_.push_back(b);
        out.push_back(b);
        break;
    case State::WriteData: {
        const std::uint16_t a = addr_++;
        vm_.write(a, b);
        out.push_back(b);
        if (vm_.isLegacy && a == 0xB02B)
            vm_.setSerialBaud(b == 1 ? 57600 : 115200);
        // Checked on the divisor's low byte, so the high byte has to be written first. The next
        // byte must already come at the new rate.
        if (vm_.inBootLoader() && a == VmLayout::kBaudDivisor + 1 && vm_.word(VmLayout::kBaudDivisor) == 0x000D)
            vm_.setSerialBaud(115200);
        break;
    }
    // The value received only clocks the next byte out. The address goes up first because the
    // command already sent the byte at addr_.
    case State::ReadStream: out.push_back(vm_.fetch(++addr_)); break;
    case State::CallData:
        if (vm_.programming() && vm_.streamed == silentAtStreamed) {
            silent = true;
            return;
        }
        out.push_back(vm_.stream(b));
        break;
    }
}

// ------------------------------------------------------------ USB adapter

std::uint8_t UsbAdapterPeer::crc8(const std::uint8_t* data, std::size_t count)
{
    // CRC-8 with polynomial 0x07, start value 0 and the high bit first. The single byte 0x01 gives
    // 0x07.
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = std::uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// Collects one frame byte by byte and removes the stuffing, then checks the CRC and passes the
// frame to handle. Bytes at 19200 baud are kept apart and only serve the wake-up pattern.
void UsbAdapterPeer::onByte(const WireByte& in, std::vector<std::uint8_t>& out)
{
    const std::uint8_t b = in.value;
    if (in.baud == 19200) {
        static const std::uint8_t kWake[6] = {0x28, 0x29, 0xFF, 0x28, 0x29, 0xFF};
        wakeBytes_.push_back(b);
        // Keeps the last six bytes, so the pattern is found even after noise. It is counted even
        // if wakes is off and the adapter stays asleep.
        if (wakeBytes_.size() > 6)
            wakeBytes_.erase(wakeBytes_.begin());
        if (wakeBytes_.size() == 6 && std::equal(wakeBytes_.begin(), wakeBytes_.end(), kWake)) {
            ++wakeUps;
            wakeBytes_.clear();
            if (wakes)
                asleep = false;
        }
        return;
    }
    if (asleep)
        return;
    switch (state_) {
    case State::Start:
        if (b == 0x7E)
            state_ = State::Ff;
        return;
    case State::Ff:
        if (b == 0xFF) {
            state_ = State::Body;
            body_.clear();
            afterFlag_ = false;
        } else if (b != 0x7E) {
            state_ = State::Start;
        }
        return;
    case State::Body:
        // Inside a frame, 0x7E 0x00 stands for one 0x7E and 0x7E 0xFF starts over. If the CRC
        // itself is 0x7E, the frame ends at once and the 0x00 after it is ignored in the Start
        // state.
        if (afterFlag_) {
            afterFlag_ = false;
            if (b == 0x00)
                return; // the stuffing after a 0x7E
            if (b == 0xFF) {
                body_.clear(); // a new frame began
                return;
            }
        }
        body_.push_back(b);
        if (b == 0x7E)
            afterFlag_ = true;
        break;
    }
    const std::size_t header = long_ ? 7 : 6;
    if (body_.size() < header)
        return;
    // The header's last byte is the data length, and one CRC byte follows the data. A short frame
    // with three data bytes takes 6 + 3 + 1 = 10 bytes, counted after unstuffing.
    const std::size_t total = header + body_[header - 1] + 1;
    if (body_.size() < total)
        return;
    std::vector<std::uint8_t> f(body_.begin(), body_.begin() + long(total));
    state_ = State::Start;
    body_.clear();
    if (crc8(f.data(), total - 1) != f[total - 1]) {
        ++badFrames;
        return;
    }
    f.pop_back();
    frames.push_back(f);
    handle(f, out);
}

// Returns the request's sequence byte so the host can match the two. The long form also keeps the
// module number in the high nibble and carries the value low byte first; the short form has no
// room for it and sends zeros.
void UsbAdapterPeer::ack(const std::vector<std::uint8_t>& f, std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::vector<std::uint8_t> a;
    if (long_)
        a = {std::uint8_t((f[0] & 0xF0) | 1),
             f[1],
             std::uint8_t(value),
             std::uint8_t(value >> 8),
             std::uint8_t(value >> 16),
             std::uint8_t(value >> 24),
             0};
    else
        a = {1, f[1], 0, 0, 0, 0};
    reply(a, out, false);
}

// Replies go unescaped: the program reads them by fixed counts.
void UsbAdapterPeer::reply(const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& out, bool badCrc)
{
    out.push_back(0x7E);
    out.push_back(0xFF);
    out.insert(out.end(), frame.begin(), frame.end());
    out.push_back(std::uint8_t(crc8(frame.data(), frame.size()) ^ (badCrc ? 0x01 : 0x00)));
}

void UsbAdapterPeer::handle(const std::vector<std::uint8_t>& f, std::vector<std::uint8_t>& out)
{
    const std::uint8_t cmd = long_ ? f[0] & 0x0F : f[0];
    // The host's own confirmations are recorded and left unanswered, before the counters below, so
    // they use up neither silentAfter nor dropAcks.
    if (cmd == 1) {
        confirmations.push_back(f[1]);
        return;
    }
    if (silentAfter == 0)
        return;
    // A setting of 3 lets three more commands through and then ignores the rest; a negative one
    // sets no limit.
    if (silentAfter > 0)
        --silentAfter;
    // The command is skipped along with its acknowledgement, so a repeat by the host is the first
    // one to take effect.
    if (dropAcks > 0) {
        --dropAcks;
        return;
    }
    if (!long_) {
        const std::uint8_t page = f[2];
        const std::uint16_t addr = support::load_be16(&f[3]);
        const std::uint8_t n = f[5];
        const std::uint8_t* data = f.data() + 6;
        switch (cmd) {
        case 0x43: ack(f, out, 0); break;
        case 0x44: {
            ack(f, out, 0);
            // A read is acknowledged first, then answered by a second frame with its own sequence
            // number and the bytes.
            const std::uint8_t count = n ? data[0] : 0;
            std::vector<std::uint8_t> r = {0x44, replySeq_++, page, f[3], f[4], count};
            for (std::uint8_t i = 0; i < count; ++i)
                r.push_back(vm_.peek(std::uint16_t(addr + i), page));
            reply(r, out, corruptReplyCrc || addr == corruptReadAt);
            break;
        }
        case 0x45:
            if (addr == refuseWriteAt)
                break;
            for (std::uint8_t i = 0; i < n; ++i)
                if (!vm_.inBootLoaderBlock(std::uint16_t(addr + i), page)) // a plain store: see write()
                    vm_.poke(std::uint16_t(addr + i), page, data[i]);
            ack(f, out, 0);
            break;
        case 0x47:
            vm_.programRecord(page, addr, data, n);
            ack(f, out, 0);
            break;
        case 0xC6: {
            if (n >= 2) {
                const std::uint16_t routine = support::load_be16(&data[0]);
                // The first two data bytes name the routine and the others are its parameters. The
                // page an erase works on comes from the page register, not from this frame.
                vm_.call(routine, std::vector<std::uint8_t>(data + 2, data + n));
            }
            ack(f, out, 0);
            break;
        }
        default: break;
        }
        return;
    }
    const std::uint32_t field = support::load_le32(&f[2]);
    const std::uint8_t n = f[6];
    const std::uint8_t* data = f.data() + 7;
    // The high nibble addresses a module. One with its own entry uses its own memory and status;
    // others share the adapter's, and only those reach the read and write callbacks.
    const auto own = modules32.find(std::uint8_t(f[0] >> 4));
    if (own != modules32.end() && own->second.silent)
        return;
    auto& memory32 = own != modules32.end() ? own->second.memory : this->memory32;
    const std::uint32_t status = own != modules32.end() ? own->second.status : this->status;
    const bool shared = own == modules32.end();
    switch (cmd) {
    case 3: ack(f, out, 0); break;
    case 4: {
        const std::uint8_t count = n ? data[0] : 0;
        if (shared && onRead32)
            onRead32(field, count);
        std::vector<std::uint8_t> r = {std::uint8_t((f[0] & 0xF0) | 1), f[1], f[2], f[3], f[4], f[5], count};
        for (std::uint8_t i = 0; i < count; ++i) {
            auto it = memory32.find(field + i);
            r.push_back(it == memory32.end() ? 0xFF : it->second);
        }
        reply(r, out, corruptReplyCrc);
        break;
    }
    case 5:
        // If the refused address lies anywhere in the range, nothing is stored and no
        // acknowledgement is sent.
        if (refuseWrite32At >= field && refuseWrite32At - field < n)
            break;
        for (std::uint8_t i = 0; i < n; ++i)
            memory32[field + i] = data[i];
        // Runs after the store, so that the callback can read the new bytes from memory.
        if (shared && onWrite32)
            onWrite32(field, n);
        ack(f, out, status);
        break;
    case 7: {
        // Program and erase carry their address high byte first.
        const std::uint32_t at = support::load_be32(&f[2]);
        for (std::uint8_t i = 0; i < n; ++i) {
            auto it = memory32.try_emplace(at + i, 0xFF).first;
            it->second &= data[i];
        }
        ack(f, out, status);
        break;
    }
    case 8: {
        const std::uint32_t at = support::load_be32(&f[2]);
        erased32.push_back(at);
        // Clears the whole 2 KB sector around the address: 0x1234 clears 0x1000 to 0x17FF. Removed
        // cells read as 0xFF.
        for (std::uint32_t a = at & ~0x7FFu; a < (at & ~0x7FFu) + 0x800; ++a)
            memory32.erase(a);
        ack(f, out, status);
        break;
    }
    case 9:
        // The restart command gets no acknowledgement. The unlock value leaves the adapter
        // unlocked; any other value locks it and counts as a normal restart for the callback.
        unlocked = field == kVmUnlockValue;
        if (!unlocked && onRestart)
            onRestart();
        break;
    case 10:
    case 11:
        if (cmd == 11)
            unlocked = false;
        ack(f, out, status);
        break;
    default: ack(f, out, status); break;
    }
}

} // namespace trucksim
