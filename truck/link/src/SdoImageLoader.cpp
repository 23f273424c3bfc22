#include "truck/SdoImageLoader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "LoadRecords.h"
#include "support/ByteOrder.h"
#include "truck/Comm.h"
#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"

// Returns true only when a valid end record was reached; a file that just stops, or has a bad
// record, gives false. The image may then still hold the chunks flushed so far, but it is not
// sealed here.
bool CSdoImageLoader::ReadSRecordImage(MemFile& image, LoadFile& file)
{
    m_staged = 0;
    bool result = false;
    // S1/S2 data records are not this reader's: a file that holds only those
    // ends with an empty image, which must not count as a file read whole.
    bool foreignData = false;
    std::size_t taken = 0;
    // The records' addresses place nothing (the image is their data in
    // turn), but two records over one address are no image of a device.
    DeviceImage placed = DeviceImage::AnyAddress(CMailboxCanopen::kMaxPackageEntry);
    std::optional<WholeFile> whole;
    {
        loadrec::ReadProgress bar(progress, file.GetLength());
        std::string line;
        while (file.ReadString(line)) {
            bar.Line(line.size());
            // A line that is not a record is skipped like a record of a type not taken.
            if (line.size() < 2 || line[0] != 'S')
                continue;
            const char type = line[1];
            if (type == '7' || type == '8' || type == '9') {
                whole = LoadEnd::EndRecord(line, LoadEnd::Format::kSRecord);
                if (!whole) {
                    loadrec::ChecksumError();
                    break;
                }
                // A file with only an S7 line gives true and an empty image, while the same file
                // with S1 or S2 lines gives false. The placement check needs data, so it is
                // skipped when nothing was taken.
                result = !(foreignData && taken == 0);
                if (result && taken != 0)
                    result = placed.Accept(whole);
                break;
            }
            if (type == '1' || type == '2')
                foreignData = true;
            if (type != '3')
                continue;
            std::uint32_t address;
            std::uint8_t data[loadrec::kRecordBuffer];
            std::size_t count;
            // The 4 is the width of an S3 record's address in bytes.
            if (!loadrec::ReadSRecord(line, 4, address, data, count)) {
                loadrec::ChecksumError();
                break;
            }
            taken += count;
            placed.Add(address, count);
            for (std::size_t i = 0; i < count; ++i) {
                imageBuffer[m_staged++] = data[i];
                if (m_staged == kChunkSize) {
                    FlushImageBuffer(image, m_staged, 7);
                    m_staged = 0;
                }
            }
        }
    }
    // The last chunk is usually shorter than kChunkSize and would be lost without this flush.
    // After a full chunk the count is 0 and nothing is written.
    FlushImageBuffer(image, m_staged, 7);
    m_staged = 0;
    if (result)
        image.Seal(whole);
    return result;
}

void CSdoImageLoader::FlushImageBuffer(MemFile& image, std::size_t count, int /*recordSize*/)
{
    if (count != 0)
        image.Write(imageBuffer, count);
}

void CSdoImageLoader::SdoFrame(std::uint8_t node, const sdo::Request& request, std::uint8_t (&frame)[10])
{
    CMailboxCanopen::SdoFrame(node, request, frame);
    frame[0] = static_cast<std::uint8_t>(0xC0 | node >> 3);
}

bool CSdoImageLoader::WaitReplyLong() { return mailbox::WaitReply(reply, mailbox::kLongReplyTimeoutMs, clock); }

// A program-control write whose reply is not waited for: after 2 s the
// mailbox's reply status is cleared.
static bool ProgramDirect(std::uint8_t node, std::uint8_t value)
{
    std::uint8_t frame[10];
    CSdoImageLoader::SdoFrame(node, sdo::DownloadUnsized({0x1F51, 1}, std::uint32_t(value)), frame);
    const std::uint16_t box = g_vmMailboxAddress;
    if (g_pErgIf->WriteBytes(static_cast<std::uint16_t>(box + mailbox::kRequest), frame, 10))
        g_pErgIf->WriteByte(static_cast<std::uint16_t>(box + mailbox::kCommand), mailbox::kSend);
    LinkSleep(2000);
    return g_pErgIf->WriteByte(static_cast<std::uint16_t>(box + mailbox::kStatus), 0);
}

bool CSdoImageLoader::StopProgramDirect(std::uint8_t node) { return ProgramDirect(node, 0); }

bool CSdoImageLoader::StartProgramDirect(std::uint8_t node) { return ProgramDirect(node, 1); }

// Uploads object 0x100A sub 0 of node; true when an upload response came.
static bool ReadVersionObject(CSdoImageLoader& loader, std::uint8_t node)
{
    std::uint8_t frame[10];
    CSdoImageLoader::SdoFrame(node, sdo::Upload({0x100A, 0}), frame);
    const std::uint16_t box = g_vmMailboxAddress;
    if (!g_pErgIf->WriteBytes(static_cast<std::uint16_t>(box + mailbox::kRequest), frame, 10) ||
        !g_pErgIf->WriteByte(static_cast<std::uint16_t>(box + mailbox::kCommand), mailbox::kSend))
        return false;
    return loader.WaitReplyLong() && (loader.reply[2] & 0xE0) == 0x40;
}

static bool ReadVersionInto(CSdoImageLoader& loader, CanDeviceEntry& entry, const int (&order)[4], bool skipZeros)
{
    // Set before the exchange, so that a device that does not answer shows question marks and not
    // the text of an earlier read.
    entry.versionText = "????";
    if (!ReadVersionObject(loader, entry.node))
        return false;
    std::string text;
    // The order picks which data byte of the reply comes first. With 31 2E 34 00 in reply[6] to
    // reply[9], {6, 7, 8, 9} gives "1.4" and a zero character, which skipZeros drops.
    for (int i : order)
        if (!skipZeros || loader.reply[i] != 0)
            text += static_cast<char>(loader.reply[i]);
    entry.versionText = text;
    return true;
}

bool CSdoImageLoader::ReadVersionText(CanDeviceEntry& entry)
{
    return ReadVersionInto(*this, entry, {6, 7, 8, 9}, false);
}

bool CSdoImageLoader::ReadVersionTextReversed(CanDeviceEntry& entry)
{
    return ReadVersionInto(*this, entry, {9, 8, 7, 6}, false);
}

bool CSdoImageLoader::ReadVersionTextNoZeros(CanDeviceEntry& entry)
{
    return ReadVersionInto(*this, entry, {6, 7, 8, 9}, true);
}

// Lets a device through when its version cannot be read, so only a version that was read can hold
// it back. The bytes are taken in reverse, as in ReadVersionTextReversed, and white space at both
// ends is cut.
bool CSdoImageLoader::PassesVersionGate(const CanDeviceEntry& entry)
{
    if (!ReadVersionObject(*this, entry.node))
        return true;
    std::string text;
    for (int i = 9; i >= 6; --i)
        text += static_cast<char>(reply[i]);
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && space(text[first]))
        ++first;
    text.erase(0, first);
    // This is a text comparison and strict: "1.4" passes, "1.3" itself and an empty text do not. A
    // question mark anywhere passes too.
    return text.compare("1.3") > 0 || text.find('?') != std::string::npos;
}

// Places a request of this family and waits for its reply.
static bool Exchange(CSdoImageLoader& loader, std::uint8_t node, const sdo::Request& request)
{
    std::uint8_t frame[10];
    CSdoImageLoader::SdoFrame(node, request, frame);
    const std::uint16_t box = g_vmMailboxAddress;
    return g_pErgIf->WriteBytes(static_cast<std::uint16_t>(box + mailbox::kRequest), frame, 10) &&
           g_pErgIf->WriteByte(static_cast<std::uint16_t>(box + mailbox::kCommand), mailbox::kSend) &&
           loader.WaitReplyLong();
}

bool CSdoImageLoader::StopProgram(std::uint8_t node)
{
    return Exchange(*this, node, sdo::DownloadUnsized({0x1F51, 1}, 0u));
}

bool CSdoImageLoader::InitiateBlockDownload(std::uint8_t node, std::uint32_t size)
{
    localControlAbort = false;
    if (Exchange(*this, node, sdo::BlockDownloadStart({0x1F50, 1}, size)))
        return (reply[2] & 0xFB) == 0xA0;
    localControlAbort = reply[2] == 0x80 && support::load_le32(reply + 6) == kLocalControlAbort;
    return false;
}

bool CSdoImageLoader::EndBlockDownload(std::uint8_t node, int n)
{
    return Exchange(*this, node, sdo::BlockDownloadEnd(unsigned(n))) && (reply[2] & 0xE3) == 0xA1;
}

bool CSdoImageLoader::AcceptImage(const MemFile& image)
{
    return DeviceImage::AcceptPlain(image.GetLength(), CMailboxCanopen::kMaxPackageEntry, image.Whole());
}

// Refuses an unaccepted image before the progress window opens or the mailbox is touched. From
// then on both outcomes reach the Close at the end, since link errors are caught on the way.
bool CSdoImageLoader::LoadImage(MemFile& image, const CanDeviceEntry& entry)
{
    if (!AcceptImage(image))
        return false;
    const std::string failure = "Acknowledge timeout. " + entry.name + " not loaded";
    const std::uint16_t box = g_vmMailboxAddress;
    std::vector<std::uint8_t> data(image.GetLength());
    image.SeekToBegin();
    if (!data.empty())
        image.Read(data.data(), data.size());
    LinkProgress& bar = CurrentLinkProgress();
    bar.Open("Loading Software Version ", "Loading " + entry.name + " software");
    bool loaded = false;
    try {
        const std::uint16_t buffer = g_pErgIf->ReadWord(static_cast<std::uint16_t>(box + mailbox::kBlockBuffer));
        g_pErgIf->WriteByte(static_cast<std::uint16_t>(box + mailbox::kStatus), 0);
        bar.SetRange(0, static_cast<int>(data.size()));
        bar.SetPos(0);
        if (InitiateBlockDownload(entry.node, static_cast<std::uint32_t>(data.size()))) {
            bool acknowledged = true;
            int n = 0;
            for (std::size_t sent = 0; sent < data.size() && acknowledged;) {
                const std::size_t chunk = std::min(kChunkSize, data.size() - sent);
                bar.SetPos(static_cast<int>(sent + chunk));
                // A short chunk of 100 bytes leaves 100 % 7 = 2 bytes in its last segment, so n is
                // 5. The outer % 7 turns the 7 of an exact multiple into 0.
                n = chunk < kChunkSize ? (7 - static_cast<int>(chunk % 7)) % 7 : 0;
                // The block must be in the mailbox buffer before kSendBlock starts it, and the
                // next one overwrites that buffer, so the acknowledge is awaited here.
                acknowledged =
                    g_pErgIf->WriteBytes(buffer, data.data() + sent, static_cast<int>(chunk)) &&
                    g_pErgIf->WriteByte(static_cast<std::uint16_t>(box + mailbox::kCommand), mailbox::kSendBlock) &&
                    WaitReplyLong() && (reply[2] & 0xE3) == 0xA2;
                if (!acknowledged)
                    n = 0;
                sent += chunk;
            }
            // The end request comes first in the condition, so it is sent even after a failed
            // block; the load then still counts as failed.
            loaded = EndBlockDownload(entry.node, n) && acknowledged;
        }
        if (loaded) {
            bar.SetStatus("Restarting " + entry.name);
            StartProgramDirect(entry.node);
            // Gives the node another 2 s to restart, on top of the 2 s spent in
            // StartProgramDirect.
            for (int i = 0; i < 100; ++i)
                LinkSleep(20);
        }
    } catch (const CComm::CommErr&) {
        LinkMessageBox(mailbox::kCommError, LINK_MB_ICONSTOP);
        loaded = false;
    }
    // After the remembered abort there is neither a message nor a stop request; the caller sees
    // false and localControlAbort set.
    if (!loaded && !localControlAbort) {
        LinkMessageBox(failure);
        try {
            // The stop uses the same link and can throw as well; uncaught, it would leave the
            // progress window open.
            StopProgramDirect(entry.node);
        } catch (const CComm::CommErr&) {
            // The link is gone: the stop cannot reach the device either.
        }
    }
    bar.Close();
    return loaded;
}
