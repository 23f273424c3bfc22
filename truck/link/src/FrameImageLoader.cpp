#include "truck/FrameImageLoader.h"

#include <cstring>

#include <algorithm>
#include <cstdio>
#include <string>

#include "LoadRecords.h"
#include "truck/Comm.h"
#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"
#include "truck/SdoImageLoader.h"
#include "support/ByteOrder.h"

namespace {

// Sizes of the records inside an image block, independent of how many bytes a line of the source
// file carries. StageRecord fills 255 of them per block: 1530 bytes for S-records, 1275 for Intel
// hex.
constexpr std::size_t kSRecordSize = 6;
constexpr std::size_t kIntelRecordSize = 5;

} // namespace

// Both file readers call this first, so that neither an address nor staged bytes from an earlier
// file run into the new one.
void CFrameImageLoader::Reset()
{
    m_blockAddress = kAddressUnset;
    m_staged = 0;
    block[4] = 0;
    block[5] = 0;
}

// Writes count staged bytes as one or two image blocks, because a header can describe only records
// of equal size. With count 20 and size 6, the first block holds 3 records (18 bytes) and the
// second a single 2-byte record at the address 18 further on. The caller resets m_staged itself.
void CFrameImageLoader::FlushBlock(MemFile& image, std::size_t count, std::size_t size)
{
    auto write = [&](std::size_t records, std::size_t recordSize) {
        for (int i = 0; i < 4; ++i)
            block[i] = static_cast<std::uint8_t>(m_blockAddress >> (8 * i));
        block[4] = static_cast<std::uint8_t>(records);
        block[5] = static_cast<std::uint8_t>(recordSize);
        // The block is written at its full fixed size whatever its records fill, so the bytes
        // behind them are leftovers of earlier contents. Readers must go by count times size.
        image.Write(block, kBlockSize);
        // Moving the address on here lets the remainder, or the next contiguous file record,
        // continue without setting it again.
        m_blockAddress += static_cast<std::uint32_t>(records * recordSize);
    };
    if (count == 0 || size == 0)
        return;
    // Less than one record's worth becomes one short record, with the byte count as its record
    // size.
    if (count < size) {
        write(1, count);
        return;
    }
    const std::size_t records = count / size;
    const std::size_t rest = count % size;
    write(records, size);
    if (rest != 0) {
        // The remainder has to move to the front, since a block's records start right after its
        // head. The first block must be written before this, because the move overwrites its
        // records.
        std::memmove(block + kBlockHead, block + kBlockHead + records * size, rest);
        write(1, rest);
    }
}

// Collects file records into one block as long as their addresses follow on. A gap or a jump back
// flushes what is staged and starts a new block at the new address. A file record may straddle two
// blocks: the flush inside the loop advances m_blockAddress, and the remaining bytes go on from
// there.
void CFrameImageLoader::StageRecord(MemFile& image, std::uint32_t address, const std::uint8_t* data, std::size_t count,
                                    std::size_t size)
{
    // 255 records of the record size fill a block.
    const std::size_t full = 255 * size;
    // With nothing staged there is nothing to flush, so only the start address changes. With 12
    // bytes staged from 0x1000, only a record at 0x100C continues the block.
    if (m_staged == 0 && address != m_blockAddress) {
        m_blockAddress = address;
    } else if (m_staged != 0 && address != m_blockAddress + m_staged) {
        FlushBlock(image, m_staged, size);
        m_staged = 0;
        m_blockAddress = address;
    }
    for (std::size_t i = 0; i < count; ++i) {
        block[kBlockHead + m_staged++] = data[i];
        if (m_staged == full) {
            FlushBlock(image, m_staged, size);
            m_staged = 0;
        }
    }
}

// Succeeds only when an S8 or S9 end record is reached and accepted. A file that just stops, or
// has a bad record, gives false, yet the data staged up to then is still flushed, so the caller
// must go by the result and not by the image having content.
bool CFrameImageLoader::ReadSRecordBlocks(MemFile& image, LoadFile& file)
{
    Reset();
    bool result = false;
    std::optional<WholeFile> whole;
    {
        loadrec::ReadProgress bar(progress, file.GetLength());
        std::string line;
        while (file.ReadString(line)) {
            bar.Line(line.size());
            if (line.size() < 2 || line[0] != 'S')
                continue;
            const char type = line[1];
            if (type == '8' || type == '9') {
                whole = LoadEnd::EndRecord(line, LoadEnd::Format::kSRecord);
                result = whole.has_value();
                if (!result)
                    loadrec::ChecksumError();
                break;
            }
            // S1 carries a 2-byte address and S2 a 3-byte one. Other types, such as the S0 header,
            // are passed over without a checksum test.
            if (type != '1' && type != '2')
                continue;
            std::uint32_t address;
            std::uint8_t data[loadrec::kRecordBuffer];
            std::size_t count;
            const bool valid = loadrec::ReadSRecord(line, type == '1' ? 2 : 3, address, data, count);
            if (valid && m_blockAddress == kAddressUnset)
                m_blockAddress = address;
            if (!valid) {
                loadrec::ChecksumError();
                break;
            }
            StageRecord(image, address, data, count, kSRecordSize);
        }
    }
    // Flushes the last, partly filled block. This has to come before Seal, which receives an empty
    // value unless the end record was accepted.
    FlushBlock(image, m_staged, kSRecordSize);
    m_staged = 0;
    image.Seal(whole);
    return result;
}

namespace {

// The sum of the record's bytes from the byte count up to and including the
// checksum is 0 modulo 256 in a valid Intel-hex record. The data bytes go to
// data; false when the record is malformed or its checksum is wrong.
bool ReadIntelRecord(const std::string& line, std::uint32_t& offset, std::uint8_t (&data)[loadrec::kRecordBuffer],
                     std::size_t& count)
{
    std::uint32_t byteCount, type;
    // Positions count from the colon at 0: byte count at 1, offset at 3, type at 7, data from 9.
    // The count is checked against the buffer before any data byte is stored.
    if (!loadrec::Hex(line, 1, 2, byteCount) || !loadrec::Hex(line, 3, 4, offset) || !loadrec::Hex(line, 7, 2, type) ||
        byteCount > loadrec::kRecordBuffer)
        return false;
    count = byteCount;
    std::uint32_t sum = byteCount + (offset >> 8) + (offset & 0xFF) + type;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t byte;
        if (!loadrec::Hex(line, 9 + 2 * i, 2, byte))
            return false;
        data[i] = static_cast<std::uint8_t>(byte);
        sum += byte;
    }
    std::uint32_t checksum;
    if (!loadrec::Hex(line, 9 + 2 * count, 2, checksum))
        return false;
    // For :020000040800F2 the sum is 2 + 0 + 0 + 4 + 8 + 0 = 0x0E, and 0x100 - 0x0E gives 0xF2.
    // The outer mask covers a sum of 0, where the difference is 0x100 and the checksum must be 0.
    return checksum == ((0x100 - (sum & 0xFF)) & 0xFF);
}

} // namespace

// Works like ReadSRecordBlocks, with the difference that the full address is put together from the
// last base record (type 2 or 4) and the 16-bit offset of the data record. Until a base record
// comes, the base is 0.
bool CFrameImageLoader::ReadIntelHexBlocks(MemFile& image, LoadFile& file)
{
    Reset();
    bool result = false;
    std::optional<WholeFile> whole;
    std::uint32_t upper = 0;
    {
        loadrec::ReadProgress bar(progress, file.GetLength());
        std::string line;
        while (file.ReadString(line)) {
            if (line.empty() || line[0] != ':') {
                bar.Skip(line.size());
                continue;
            }
            bar.Line(line.size());
            std::uint32_t type;
            if (!loadrec::Hex(line, 7, 2, type)) {
                loadrec::ChecksumError();
                break;
            }
            if (type == 0x01) {
                whole = LoadEnd::EndRecord(line, LoadEnd::Format::kIntelHex);
                result = whole.has_value();
                if (!result)
                    loadrec::ChecksumError();
                break;
            }
            // Types 3 and 5, which give start addresses, hold no image data and are skipped before
            // their checksum is looked at.
            if (type != 0x00 && type != 0x02 && type != 0x04)
                continue;
            std::uint32_t offset;
            std::uint8_t data[loadrec::kRecordBuffer];
            std::size_t count;
            const bool valid = ReadIntelRecord(line, offset, data, count);
            if (valid && type == 0x00 && m_blockAddress == kAddressUnset)
                m_blockAddress = upper + offset;
            // A base record must carry exactly two data bytes, as load_be16 below reads both.
            if (!valid || (type != 0x00 && count != 2)) {
                loadrec::ChecksumError();
                break;
            }
            if (type == 0x04) {
                // The two bytes are the upper half of the address: 0x0800 gives the base
                // 0x08000000. As a type 2 segment, 0x1000 would give 0x10000.
                upper = std::uint32_t{support::load_be16(data)} << 16;
            } else if (type == 0x02) {
                // A segment base: the segment times 16.
                upper = std::uint32_t{support::load_be16(data)} << 4;
            } else {
                StageRecord(image, upper + offset, data, count, kIntelRecordSize);
            }
        }
    }
    FlushBlock(image, m_staged, kIntelRecordSize);
    m_staged = 0;
    image.Seal(whole);
    return result;
}

namespace {

// Mailbox offsets become 16-bit interface addresses here, so g_vmMailboxAddress has to be set
// before any exchange.
std::uint16_t Box(std::uint16_t offset) { return static_cast<std::uint16_t>(g_vmMailboxAddress + offset); }

} // namespace

// Polls the status byte every 10 ms for up to 5 s and leaves the 10-byte answer in reply. Byte 2
// decides: 3 is success, 2 is refusal, 0 asks for more time. Other values count as an answer for
// the caller to interpret, except those above 8 in frames whose first byte is 0xD0 to 0xDF, which
// are dropped while the wait goes on.
bool CFrameImageLoader::WaitFrameReply()
{
    auto now = [this] { return mailbox::NowMs(clock); };
    std::uint64_t deadline = now() + 5000;
    while (now() < deadline) {
        LinkSleep(10);
        if (g_pErgIf->ReadByte(Box(mailbox::kStatus)) != 1)
            continue;
        // The status is cleared only after the reply has been copied. If it stayed 1, the next
        // wait would take this same reply for a new one.
        if (!g_pErgIf->ReadBytes(Box(mailbox::kReply), reply, 10) || !g_pErgIf->WriteByte(Box(mailbox::kStatus), 0))
            return false;
        const std::uint8_t value = reply[2];
        if (value == 3)
            return true;
        if (value == 0) {
            const unsigned ms = static_cast<unsigned>(support::load_le16(reply + 4));
            // The device names the time it needs in milliseconds, and the new deadline is that
            // rounded down to seconds plus one: 2500 ms gives 3 s from now. Each such reply renews
            // the deadline, so the total wait has no fixed limit.
            deadline = now() + (ms / 1000 + 1) * 1000ull;
            continue;
        }
        if (value == 2)
            return false;
        if ((reply[0] & 0xF0) != 0xD0 || value <= 8)
            return true;
    }
    return false;
}

bool CFrameImageLoader::SendAttention(const CanDeviceEntry& entry)
{
    // The 11-bit identifier is split with its upper 8 bits in the first byte and its lower 3 bits
    // at the top of the second, above a low nibble of 8 for the eight data bytes. Identifier 0x123
    // gives 0x24 and 0x68.
    const std::uint8_t frame[10] = {static_cast<std::uint8_t>(entry.canId >> 3),
                                    static_cast<std::uint8_t>(entry.canId << 5 | 8), 0x10};
    return g_pErgIf->WriteBytes(Box(mailbox::kRequest), frame, 10) &&
           g_pErgIf->WriteByte(Box(mailbox::kCommand), mailbox::kSend) && WaitFrameReply();
}

// An expedited upload request to 0x600 + node whose bytes 2 to 9 are given;
// only an upload response is an answer (an abort carries no version).
static bool Request(CFrameImageLoader& loader, std::uint8_t node, const std::uint8_t (&bytes)[8])
{
    std::uint8_t frame[10];
    CSdoImageLoader::SdoFrame(node, sdo::UploadSegment(false), frame); // the family's header
    std::copy(bytes, bytes + 8, frame + 2);
    return g_pErgIf->WriteBytes(Box(mailbox::kRequest), frame, 10) &&
           g_pErgIf->WriteByte(Box(mailbox::kCommand), mailbox::kSend) && loader.WaitFrameReply() &&
           (loader.reply[2] & 0xE0) == 0x40;
}

// Builds the usual request: command 0x40, the index low byte first, then the subindex. When it
// succeeds, the value lies in reply[6] to reply[9], where the version readers pick it up.
static bool Upload(CFrameImageLoader& loader, std::uint8_t node, std::uint16_t index, std::uint8_t sub)
{
    std::uint8_t bytes[8] = {0x40, 0, 0, sub};
    support::store_le16(bytes + 1, index);
    return Request(loader, node, bytes);
}

// Puts the first three characters of the answer over the start of the existing version text and
// appends the fourth; anything the entry had beyond three characters stays between them. A shorter
// text is padded with blanks first so that the three positions exist. On failure the entry is
// unchanged.
bool CFrameImageLoader::ReadVersionText(CanDeviceEntry& entry)
{
    if (!Upload(*this, entry.node, 0x100A, 0))
        return false;
    std::string text = entry.versionText;
    text.resize(std::max<std::size_t>(text.size(), 3), ' ');
    for (int i = 0; i < 3; ++i)
        text[static_cast<std::size_t>(i)] = static_cast<char>(reply[6 + i]);
    text += static_cast<char>(reply[9]);
    entry.versionText = text;
    return true;
}

// The attention frame, then two uploads of index; first gets the 16-bit
// value of the first reply (byte 6 low), reply holds the second.
static bool TwoUploads(CFrameImageLoader& loader, CanDeviceEntry& entry, std::uint16_t index, std::uint8_t sub1,
                       std::uint8_t sub2, unsigned& first)
{
    loader.SendAttention(entry);
    entry.versionText = "????";
    if (!Upload(loader, entry.node, index, sub1))
        return false;
    // Must be saved before the second upload, whose answer overwrites reply.
    first = static_cast<unsigned>(support::load_le16(loader.reply + 6));
    return Upload(loader, entry.node, index, sub2);
}

bool CFrameImageLoader::ReadVersion2009(CanDeviceEntry& entry)
{
    unsigned first = 0;
    if (!TwoUploads(*this, entry, 0x2009, 2, 3, first))
        return false;
    char text[32];
    // Type '7' shows the second value alone, with three digits: 7 gives "007". The others combine
    // both values: 4 and 7 give "04.7".
    if (entry.type == '7')
        std::snprintf(text, sizeof text, "%03d", reply[6]);
    else
        std::snprintf(text, sizeof text, "%02d.%1d", first, reply[6]);
    entry.versionText = text;
    return true;
}

bool CFrameImageLoader::ReadVersion5F01(CanDeviceEntry& entry)
{
    unsigned first = 0;
    if (!TwoUploads(*this, entry, 0x5F01, 0x0E, 0x0F, first))
        return false;
    char text[32];
    // Only the low byte of the first value is used, and the second is padded with a blank and not
    // a zero: 3 and 5 give "3. 5".
    std::snprintf(text, sizeof text, "%d.%2d", first & 0xFF, reply[6]);
    entry.versionText = text;
    return true;
}

bool CFrameImageLoader::ReadVersionWithLetter(CanDeviceEntry& entry)
{
    SendAttention(entry);
    entry.versionText = "????";
    // Goes through Request directly because byte 4 must be 0x10, while Upload leaves the bytes
    // after the subindex at zero.
    if (!Request(*this, entry.node, {0x40, 0x0A, 0x00, 0x09, 0x10, 0x00, 0x00, 0x00}))
        return false;
    char text[32];
    std::snprintf(text, sizeof text, "%02d.%01d", reply[6], reply[7]);
    entry.versionText = text;
    // Turns a revision number into a lower-case letter, 1 being 'a' (0x61). Reply bytes 4, 2 and 3
    // give "04.2c", and 0 adds no letter.
    if (reply[8] != 0)
        entry.versionText += static_cast<char>(0x60 + reply[8]);
    return true;
}

bool CFrameImageLoader::ReadVersion4002(CanDeviceEntry& entry)
{
    SendAttention(entry);
    LinkSleep(1000);
    entry.versionText = "????";
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Clears a status left from an earlier exchange, so that a late reply already waiting is
        // not taken for the answer to this request.
        g_pErgIf->WriteByte(Box(mailbox::kStatus), 0);
        if (!Upload(*this, entry.node, 0x4002, 0))
            continue;
        char text[32];
        // The value is read from its highest byte down: reply[9] is the number before the point,
        // reply[8] the one after it, and reply[7] an optional suffix character that is left out
        // when zero or blank.
        std::snprintf(text, sizeof text, "%02d.%01d", reply[9], reply[8]);
        entry.versionText = text;
        if (reply[7] != 0 && reply[7] != ' ')
            entry.versionText += static_cast<char>(reply[7]);
        return true;
    }
    return false;
}

bool CFrameImageLoader::ReadVersion(CanDeviceEntry& entry)
{
    switch (entry.type) {
    case '6': return ReadVersionText(entry);
    case '5': return ReadVersion5F01(entry);
    case '3': return ReadVersionWithLetter(entry);
    case '1': return ReadVersion4002(entry);
    // Types without a case of their own land here too, among them '7', which ReadVersion2009
    // formats separately.
    default: return ReadVersion2009(entry);
    }
}

// One value shared by all loaders. UploadImage sets it to 6 or 0, and both loads send whatever it
// holds in their 0x05 frame.
std::uint8_t CFrameImageLoader::modeByte = 0;

namespace {

// One command frame at offset 3 (the identifier bytes are in place), sent.
bool SendFrame(CFrameImageLoader& loader, std::initializer_list<std::uint8_t> bytes)
{
    std::uint8_t frame[8] = {};
    std::copy(bytes.begin(), bytes.end(), frame);
    return g_pErgIf->WriteBytes(Box(3), frame, 8) && g_pErgIf->WriteByte(Box(mailbox::kCommand), mailbox::kSend) &&
           loader.WaitFrameReply();
}

// Every block's records fit its data: count times size at most 1530.
bool BlocksFit(const std::vector<std::uint8_t>& data)
{
    if (data.empty() || data.size() % CFrameImageLoader::kBlockSize != 0)
        return false;
    for (std::size_t at = 0; at < data.size(); at += CFrameImageLoader::kBlockSize)
        if (std::size_t(data[at + 4]) * data[at + 5] > CFrameImageLoader::kBlockData)
            return false;
    return true;
}

// The whole block image; "Bad file size" and false when it is none.
bool ReadBlockImage(MemFile& image, std::vector<std::uint8_t>& data)
{
    // The buffer is sized from the image before the read, and the position is set back to the
    // start because building the image leaves it elsewhere.
    data.assign(image.GetLength(), 0);
    image.SeekToBegin();
    if (!data.empty())
        image.Read(data.data(), data.size());
    if (!BlocksFit(data)) {
        LinkMessageBox("Bad file size");
        return false;
    }
    // Records present, none over another, within the largest image taken.
    DeviceImage checked = DeviceImage::AnyAddress(CMailboxCanopen::kMaxPackageEntry);
    for (std::size_t at = 0; at < data.size(); at += CFrameImageLoader::kBlockSize)
        checked.Add(support::load_le32(&data[at]), std::uint64_t(data[at + 4]) * data[at + 5]);
    return checked.Accept(image.Whole());
}

// Block n of the image in the loader's block: its records and whether they
// are all equal (a fill block, of which one record is staged).
struct StagedBlock {
    std::uint8_t count, size;
    std::size_t bytes;
    // Points into the loader's block, so it holds only until the next TakeBlock on the same
    // loader.
    const std::uint8_t* records;
    bool fill;
};

StagedBlock TakeBlock(const std::vector<std::uint8_t>& data, std::size_t n,
                      std::uint8_t (&block)[CFrameImageLoader::kBlockSize])
{
    std::copy(data.begin() + static_cast<long>(n * CFrameImageLoader::kBlockSize),
              data.begin() + static_cast<long>((n + 1) * CFrameImageLoader::kBlockSize), block);
    StagedBlock b{block[4], block[5], std::size_t(block[4]) * block[5], block + CFrameImageLoader::kBlockHead, false};
    // The test is on single bytes: a block of 255 records of 6 bytes all equal to 0xFF needs just
    // 6 bytes staged, not 1530. An empty block is not a fill block.
    b.fill =
        b.bytes > 0 && std::all_of(b.records, b.records + b.bytes, [&](std::uint8_t x) { return x == b.records[0]; });
    return b;
}

bool WriteIdentifier(const CanDeviceEntry& entry)
{
    const std::uint8_t id[2] = {static_cast<std::uint8_t>(entry.canId >> 3),
                                static_cast<std::uint8_t>(entry.canId << 5 | 8)};
    return g_pErgIf->WriteBytes(Box(mailbox::kRequest), id, 2);
}

bool SendHeader(CFrameImageLoader& loader, const StagedBlock& b)
{
    const std::uint8_t* a = loader.block;
    // The address goes out as it stands in the block head, low byte first.
    return SendFrame(loader, {0x07, 0x01, b.count, b.size, a[0], a[1], a[2], a[3]});
}

// The data frame's two bytes and the transfer command.
bool StartTransfer(std::uint8_t command)
{
    const std::uint8_t dataFrame[2] = {0x06, 0x01};
    return g_pErgIf->WriteBytes(Box(3), dataFrame, 2) && g_pErgIf->WriteByte(Box(mailbox::kCommand), command);
}

} // namespace

namespace {

// What both loads share: the block image checked, the progress window, the
// block buffer's address, the closing frames after a body that got through,
// the link error and the failure text.
template <typename Body>
bool RunBlockLoad(CFrameImageLoader& loader, MemFile& image, const CanDeviceEntry& entry, Body&& body)
{
    std::vector<std::uint8_t> data;
    if (!ReadBlockImage(image, data))
        return false;
    LinkProgress& bar = CurrentLinkProgress();
    bar.Open("Loading Software Version ", "Loading " + entry.name + " software");
    bar.SetRange(0, 100);
    bar.SetPos(0);
    bool loaded = false;
    try {
        const std::uint16_t buffer = g_pErgIf->ReadWord(Box(mailbox::kBlockBuffer));
        g_pErgIf->WriteByte(Box(mailbox::kStatus), 0);
        // The closing frames are sent only after a complete body. The answer to the first is not
        // considered; the load counts as done when the last one is acknowledged.
        if (body(data, data.size() / CFrameImageLoader::kBlockSize, buffer, bar)) {
            SendFrame(loader, {0x08, 0x01});
            loaded = SendFrame(loader, {0x04, 0x01});
        }
    } catch (const CComm::CommErr&) {
        LinkMessageBox(mailbox::kCommError, LINK_MB_ICONSTOP);
        bar.Close();
        return false;
    }
    if (!loaded)
        LinkMessageBox("Acknowledge timeout. " + entry.name + " not loaded");
    bar.Close();
    return loaded;
}

} // namespace

// Sends one block at a time: the next is staged only after the previous transfer has been
// answered, so the buffer is never overwritten while in use.
bool CFrameImageLoader::LoadBlocks(MemFile& image, const CanDeviceEntry& entry)
{
    const bool low = entry.type < '5';
    return RunBlockLoad(
        *this, image, entry,
        [&](const std::vector<std::uint8_t>& data, std::size_t blocks, std::uint16_t buffer, LinkProgress& bar) {
            bool ok = WriteIdentifier(entry);
            if (ok && entry.type == '6') {
                ok = SendFrame(*this, {0x01});
                if (ok)
                    SendFrame(*this, {0x04, 0x01});
            }
            ok = ok && SendFrame(*this, {0x05, 0x01, modeByte}) && SendFrame(*this, {0xFE, 0x01, 0xAA});
            // The loop runs one pass beyond the last block. That pass only waits for the reply to
            // the final transfer and then leaves; ending at n < blocks would lose that answer.
            for (std::size_t n = 0; ok; ++n) {
                bar.SetPos(static_cast<int>(n * 100 / blocks));
                if (n > 0 && !WaitFrameReply())
                    return false;
                if (n == blocks)
                    break;
                const StagedBlock b = TakeBlock(data, n, block);
                const std::size_t staged = b.fill ? b.size : b.bytes;
                // Records must be in the buffer before the header and the transfer command go out.
                // Types below '5' use commands 4 and 5, the others 2 and 3, with the odd one for a
                // fill block.
                ok = (staged == 0 || g_pErgIf->WriteBytes(buffer, b.records, static_cast<int>(staged))) &&
                     SendHeader(*this, b) && StartTransfer(b.fill ? (low ? 5 : 3) : (low ? 4 : 2));
            }
            return ok;
        });
}

// Overlaps the work of LoadBlocks: while the device is still taking one block, the next is already
// copied into the parts of the buffer that have become free. The first block has nothing ahead of
// it and is staged whole before the opening frames.
bool CFrameImageLoader::LoadBlocksStreamed(MemFile& image, const CanDeviceEntry& entry)
{
    return RunBlockLoad(
        *this, image, entry,
        [&](const std::vector<std::uint8_t>& data, std::size_t blocks, std::uint16_t buffer, LinkProgress& bar) {
            bool ok = true;
            std::size_t previousCount = 0, previousSize = 0;
            for (std::size_t n = 0; ok && n < blocks; ++n) {
                bar.SetPos(static_cast<int>(n * 100 / blocks));
                const StagedBlock b = TakeBlock(data, n, block);
                const std::size_t staged = b.fill ? b.size : b.bytes;
                if (n == 0) {
                    ok = (staged == 0 || g_pErgIf->WriteBytes(buffer, b.records, static_cast<int>(staged))) &&
                         WriteIdentifier(entry) && SendFrame(*this, {0x05, 0x01, modeByte}) &&
                         SendFrame(*this, {0xFE, 0x01, 0xAA});
                } else {
                    ok = StageWhilePassing(buffer, b.records, staged, b.fill, previousCount, previousSize);
                }
                const std::uint8_t* a = block;
                const std::uint8_t header[8] = {0x07, 0x01, b.count, b.size, a[0], a[1], a[2], a[3]};
                // The header is written first, but its send command waits for the previous
                // transfer's reply. The passed-on count is set to zero before the new transfer
                // starts, since the next StageWhilePassing would otherwise see the old block's
                // count and overwrite records still to be sent.
                ok = ok && g_pErgIf->WriteBytes(Box(3), header, 8) && (n == 0 || WaitFrameReply()) &&
                     g_pErgIf->WriteByte(Box(mailbox::kCommand), mailbox::kSend) && WaitFrameReply() &&
                     g_pErgIf->WriteByte(Box(mailbox::kPassedCount), 0) && StartTransfer(b.fill ? 3 : 2);
                previousCount = b.count;
                previousSize = b.size;
            }
            // The reply to the last transfer has no following block to collect it, so it is
            // awaited here.
            return ok && WaitFrameReply();
        });
}

// The next block's staged bytes go to the buffer as far as the records of
// the previous block already passed on have freed it (k records of its
// size), a fill block's one record once it fits whole; the rest when every
// record has passed. False when the passed-on count stops growing for
// kPassedCountLimitMs.
bool CFrameImageLoader::StageWhilePassing(std::uint16_t buffer, const std::uint8_t* records, std::size_t staged,
                                          bool fill, std::size_t previousCount, std::size_t previousSize)
{
    std::size_t written = 0, lastK = 0;
    unsigned idle = 0;
    for (;;) {
        const std::size_t k = std::min<std::size_t>(g_pErgIf->ReadByte(Box(mailbox::kPassedCount)), previousCount);
        const bool allPassed = k >= previousCount;
        // After 10 of 255 six-byte records, the first 60 bytes may be written; at 25 records,
        // bytes 60 to 149 follow. A next block longer than the previous one gets its tail only
        // once all records have passed.
        std::size_t freed = allPassed ? staged : std::min(staged, k * previousSize);
        // A fill record is written in one piece: with 5-byte records ahead of a 6-byte fill
        // record, nothing goes out until two have passed.
        if (fill && freed < staged)
            freed = 0;
        if (freed > written) {
            if (!g_pErgIf->WriteBytes(static_cast<std::uint16_t>(buffer + written), records + written,
                                      static_cast<int>(freed - written)))
                return false;
            written = freed;
        }
        if (allPassed || (fill && written == staged))
            return true;
        // Any change of the count restarts the idle time, so the limit applies to a standstill and
        // not to the whole block.
        if (k != lastK) {
            lastK = k;
            idle = 0;
            continue;
        }
        if (idle >= kPassedCountLimitMs)
            return false;
        LinkSleep(10);
        idle += 10;
    }
}

bool CFrameImageLoader::UploadBlocks(MemFile& image, const CanDeviceEntry& entry)
{
    return UploadImage(image, entry, false);
}

bool CFrameImageLoader::UploadBlocksWide(MemFile& image, const CanDeviceEntry& entry)
{
    return UploadImage(image, entry, true);
}

// Asks the device for its memory block by block. The device announces a block with a header, the
// records are requested and read from the buffer, and a further frame calls for the next header
// until the device reports the end. The wide form reads 4-byte addresses and skips the steps tied
// to particular device types.
bool CFrameImageLoader::UploadImage(MemFile& image, const CanDeviceEntry& entry, bool wide)
{
    const char t = entry.type;
    // The expected size serves the progress display only; it does not limit how much is uploaded.
    const std::uint32_t total = wide ? 0x1E000 : t == '7' ? 0xE000 : t == '1' ? 0x40000 : t == '3' ? 0x1C000 : 0x20000;
    std::uint32_t sum = 0;
    // No percentage can equal 101, so the first block always updates the bar.
    int shown = 101;
    unsigned lastBank = 0;
    LinkProgress& bar = CurrentLinkProgress();
    struct Closer {
        LinkProgress& bar;
        ~Closer() { bar.Close(); }
    };
    try {
        const std::uint16_t buffer = g_pErgIf->ReadWord(Box(mailbox::kBlockBuffer));
        g_pErgIf->WriteByte(Box(mailbox::kStatus), 0);
        image.Clear();
        bar.Open("UpLoading Software Version " + entry.versionText, "Uploading " + entry.name);
        // Closes the window on every way out of the try block, and on a communication error before
        // the handler shows its message.
        Closer closer{bar};
        bar.SetRange(0, 100);
        bar.SetPos(0);
        const std::uint8_t id[2] = {static_cast<std::uint8_t>(entry.canId >> 3),
                                    static_cast<std::uint8_t>(entry.canId << 5 | 8)};
        if (!g_pErgIf->WriteBytes(Box(mailbox::kRequest), id, 2))
            return false;
        if (!wide && (t == '6' || t == '5'))
            SendFrame(*this, {0x04, 0x01});
        modeByte = !wide && (t == '1' || t == '2' || t == '3') ? 6 : 0;
        if (!SendFrame(*this, {0x05, 0x01, modeByte}))
            return false;
        const std::uint8_t start[8] = {0xFE, 0x01, 0x55};
        const std::uint8_t next[8] = {0x03, 0x01};
        if (!g_pErgIf->WriteBytes(Box(3), start, 8) || !g_pErgIf->WriteByte(Box(mailbox::kCommand), mailbox::kSend))
            return false;
        for (;;) {
            if (!WaitFrameReply())
                return false;
            // An 8 in byte 2 is the end of the data and a 7 a block header, laid out like the one
            // SendHeader sends: count, size, then the address low byte first.
            if (reply[2] == 8) {
                SendFrame(*this, {0x08, 0x01});
                return SendFrame(*this, {0x04, 0x01});
            }
            if (reply[2] != 7) {
                LinkMessageBox("Upload failed.");
                return false;
            }
            const std::uint8_t count = reply[4], size = reply[5];
            std::uint32_t address = wide ? support::load_le32(&reply[6]) : support::load_le24(&reply[6]);
            // Checked before the records are requested, as they are read into the block buffer
            // below.
            if (std::size_t(count) * size > kBlockData)
                return false;
            if (!wide && (t == '2' || t == '1')) {
                const unsigned bank = reply[8];
                // Counts skipped 16 KB banks as done so that the bar keeps pace. Going from bank
                // 0x32 to 0x35 adds two banks, 32768 bytes; a type '1' device starting at bank
                // 0x32 adds the two from 0x30 on.
                if (lastBank != 0 && lastBank + 1 < bank)
                    sum += (bank - 1 - lastBank) * 16384u;
                else if (lastBank == 0 && t == '1' && bank > 0x30)
                    sum += (bank - 0x30) * 16384u;
                lastBank = bank;
            }
            sum = std::min(sum + std::uint32_t(count) * size, total);
            const int percent = static_cast<int>(std::uint64_t(sum) * 100 / total);
            if (percent != shown) {
                shown = percent;
                bar.SetPos(percent);
            }
            if (!g_pErgIf->WriteBytes(Box(3), next, 8) || !g_pErgIf->WriteByte(Box(mailbox::kCommand), mailbox::kSend))
                return false;
            // The records arrive in the block area; a count that does not
            // reach the header's within 5 s ends the upload.
            const unsigned pause = wide ? 1 : 200;
            unsigned arrived = 0;
            for (unsigned waited = 0;; waited += pause) {
                LinkSleep(pause);
                // During this phase the status byte holds the number of records that have arrived,
                // not the reply flag that WaitFrameReply looks for.
                if ((arrived = g_pErgIf->ReadByte(Box(mailbox::kStatus))) >= count)
                    break;
                if (waited >= 5000)
                    return false;
            }
            arrived = std::min<unsigned>(arrived, count);
            // For type '6' outside the wide form, blocks below 0x10000 are requested but not
            // stored, and the rest move down by that amount: 0x12000 becomes 0x2000 in the image.
            const bool kept = wide || !(t == '6' && address <= 0xFFFF);
            if (arrived == 0) {
                if (!wide)
                    LinkSleep(200);
            } else if (kept) {
                if (!g_pErgIf->ReadBytes(buffer, block + kBlockHead, static_cast<int>(arrived * size)))
                    return false;
                if (!wide)
                    LinkSleep(200);
            }
            if (kept) {
                if (!wide && t == '6')
                    address -= 0x10000;
                m_blockAddress = address;
                // The bytes were read straight into the block and not staged, so the address is
                // set by hand and m_staged plays no part. An empty block writes nothing.
                FlushBlock(image, std::size_t(count) * size, t < '5' ? 6 : 5);
            }
            // The arrival count must be gone before the next frame is sent: a leftover 1 would
            // look like a finished reply to the wait at the top of the loop.
            g_pErgIf->WriteByte(Box(mailbox::kStatus), 0);
            if (arrived == 0) {
                const std::uint8_t two = 2;
                g_pErgIf->WriteBytes(Box(3), &two, 1);
                g_pErgIf->WriteBytes(Box(4), next, 7);
            } else {
                g_pErgIf->WriteBytes(Box(3), next, 8);
            }
            g_pErgIf->WriteByte(Box(mailbox::kCommand), mailbox::kSend);
        }
    } catch (const CComm::CommErr&) {
        LinkMessageBox("Communications error, Download aborted.", LINK_MB_ICONSTOP);
        return false;
    }
}
