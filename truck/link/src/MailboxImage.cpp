// The amplifiers' image files through the vehicle manager's mailbox: load
// (with the regrouping of large section tables), restart with parameter
// defaults, and upload into the same file format.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>

#include "support/ByteOrder.h"
#include "support/Crc.h"
#include "truck/Comm.h"
#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"

namespace {

std::uint16_t At(std::uint16_t offset) { return static_cast<std::uint16_t>(g_vmMailboxAddress + offset); }

void PutLe32(std::ostream& out, std::uint32_t v)
{
    std::uint8_t b[4];
    support::store_le32(b, v);
    out.write(reinterpret_cast<const char*>(b), 4);
}

void AppendCrc(std::vector<std::uint8_t>& out, std::size_t from)
{
    const std::uint16_t crc = support::crc16_arc(out.data() + from, out.size() - from);
    std::uint8_t field[2];
    support::store_le16(field, crc);
    out.insert(out.end(), field, field + 2);
}

constexpr std::size_t kSectionsPerGroup = 6;
constexpr std::size_t kMaxSections = 12;
constexpr std::uint32_t kFraming = 12; // bytes of framing per section
constexpr const char* kBadFile = "Bad or Corrupted load file";

} // namespace

bool CMailboxCanopen::WriteUploadMode(std::uint8_t node, std::uint8_t value)
{
    return Exchange(node, sdo::DownloadUnsized({0x3327, 0}, std::uint32_t(value)));
}

void CMailboxCanopen::ResetParameterDefaults(std::uint8_t node)
{
    std::uint8_t frame[10];
    SdoFrame(node, sdo::DownloadUnsized({0x332F, 0}, 0xFFFFu), frame);
    SendRequest(frame);
    for (int i = 0; i < 100; ++i)
        LinkSleep(10);
    SdoFrame(node, sdo::DownloadUnsized({0x3180, 0}, 0xFFFFu), frame);
    SendRequest(frame);
    for (int i = 0; i < 100; ++i)
        LinkSleep(50);
}

// ------------------------------------------------------------ the split of part 1

int CMailboxCanopen::CountSectionGroups(const std::uint8_t* part1, std::size_t length)
{
    sections.clear();
    groupSizes.clear();
    sectionCount = length > 4 ? part1[4] : 0;
    if (static_cast<std::size_t>(sectionCount) <= kSectionsPerGroup)
        return 0;
    // The table and its check word must lie inside the part.
    if (static_cast<std::size_t>(sectionCount) > kMaxSections || 5 + 8 * std::size_t(sectionCount) + 2 > length)
        return -1;
    for (int i = 0; i < sectionCount; ++i) {
        const std::uint32_t start = support::load_le32(part1 + 5 + 8 * i);
        const std::uint32_t end = support::load_le32(part1 + 9 + 8 * i);
        if (end < start)
            return -1;
        sections.emplace_back(start, end);
    }
    return ComputeGroupSizes();
}

int CMailboxCanopen::ComputeGroupSizes()
{
    // The first group: six sections, their framing, and the header with six
    // table entries. The second: the other sections with a header of their own.
    groupSizes.clear();
    const std::size_t n = sections.size();
    std::uint64_t sum = 0;
    std::size_t inGroup = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += std::uint64_t(sections[i].second) - sections[i].first + 1;
        if (++inGroup == kSectionsPerGroup && groupSizes.empty()) {
            groupSizes.push_back(static_cast<std::uint32_t>(
                std::min<std::uint64_t>(sum + kSectionsPerGroup * kFraming + kSectionsPerGroup * 8 + 7, 0xFFFFFFFFu)));
            sum = 0;
            inGroup = 0;
        }
    }
    if (inGroup > 0)
        groupSizes.push_back(
            static_cast<std::uint32_t>(std::min<std::uint64_t>(sum + inGroup * (kFraming + 8) + 7, 0xFFFFFFFFu)));
    return static_cast<int>(groupSizes.size());
}

bool CMailboxCanopen::GroupSizesMatch() const
{
    // The regrouped part 1 carries one header more: the second group's
    // leading word, section count and check word (7 bytes).
    std::uint64_t total = 0;
    for (std::uint32_t g : groupSizes)
        total += g;
    return groupSizes.size() == 2 && total == std::uint64_t(imageSize1) + 7;
}

void CMailboxCanopen::WriteSecondGroupHeader(const std::uint8_t* source, std::vector<std::uint8_t>& out)
{
    const std::size_t m = sections.size() - kSectionsPerGroup;
    const std::size_t from = out.size();
    out.insert(out.end(), source, source + 4);
    out.push_back(static_cast<std::uint8_t>(m));
    const std::uint8_t* table = source + 5 + 8 * kSectionsPerGroup;
    out.insert(out.end(), table, table + 8 * m);
    AppendCrc(out, from);
    secondTableLength = static_cast<std::uint32_t>(8 * m);
    secondHeaderLength = static_cast<std::uint32_t>(8 * m + 7);
}

void CMailboxCanopen::RegroupImage(const std::uint8_t* source, std::size_t length, std::vector<std::uint8_t>& out)
{
    out.clear();
    out.reserve(length + 7);
    const std::size_t n = sections.size();
    const std::size_t m = n - kSectionsPerGroup;
    // The second group first: its header, then its sections' data, which
    // follows the first six sections' data in the source.
    WriteSecondGroupHeader(source, out);
    const std::size_t secondData = groupSizes[0] + 8 * m;
    const std::size_t secondLength = groupSizes[1] - secondHeaderLength;
    out.insert(out.end(), source + secondData, source + secondData + secondLength);
    // The first group: the header with six entries and a new check word,
    // then the data of its sections.
    const std::size_t first = out.size();
    out.insert(out.end(), source, source + 4);
    out.push_back(static_cast<std::uint8_t>(kSectionsPerGroup));
    out.insert(out.end(), source + 5, source + 5 + 8 * kSectionsPerGroup);
    AppendCrc(out, first);
    const std::size_t dataStart = 5 + 8 * n + 2;
    out.insert(out.end(), source + dataStart, source + secondData);
    // Then part 2 (and whatever follows the second group's data).
    out.insert(out.end(), source + secondData + secondLength, source + length);
}

std::uint32_t CMailboxCanopen::ImagePartSize(int parts, int part) const
{
    if (parts > 2) {
        if (part == 0)
            return groupSizes.size() > 1 ? groupSizes[1] : 0;
        if (part == 1)
            return groupSizes.empty() ? 0 : groupSizes[0];
        return imageSize2;
    }
    return part == 0 ? imageSize1 : imageSize2;
}

// ------------------------------------------------------------ load

bool CMailboxCanopen::LoadImageFile(const std::string& path, std::uint8_t node, const std::string& deviceName)
{
    // The header's two sizes and the two parts, at most the package bound.
    std::vector<std::uint8_t> file;
    const FileRead read = ReadUserFile(path, kMaxPackageTotal + 8, file);
    if (!read) {
        LinkMessageBox(read.fault == FileRead::Fault::kOpen ? std::string("Unable to open file") : read.Text(path));
        return false;
    }
    // Every size and offset is checked against the file before anything is
    // sent: the parts must be the file's data, and a split part 1 must hold
    // the sections its table names.
    if (file.size() < 8) {
        LinkMessageBox(kBadFile);
        return false;
    }
    imageSize1 = support::load_le32(file.data());
    imageSize2 = support::load_le32(file.data() + 4);
    const std::uint8_t* data = file.data() + 8;
    const std::size_t length = file.size() - 8;
    if (std::uint64_t(imageSize1) + imageSize2 != length) {
        LinkMessageBox(kBadFile);
        return false;
    }
    // Sizes alone are no software: the guard write erases the amplifier.
    if (!DeviceImage::AcceptPlain(length, kMaxPackageTotal, read.whole))
        return false;
    const int groups = CountSectionGroups(data, imageSize1);
    if (groups < 0 || (groups > 0 && !GroupSizesMatch())) {
        LinkMessageBox(kBadFile);
        return false;
    }
    if (groups == 0) {
        partCount = 2;
        return LoadImage(node, deviceName, std::vector<std::uint8_t>(data, data + length));
    }
    std::vector<std::uint8_t> regrouped;
    RegroupImage(data, length, regrouped);
    partCount = groups + 1;
    return LoadImage(node, deviceName, regrouped);
}

bool CMailboxCanopen::LoadImage(std::uint8_t node, const std::string& deviceName,
                                const std::vector<std::uint8_t>& image)
{
    const std::string failure = "Acknowledge timeout. " + deviceName + " not loaded";
    LinkProgress& progress = CurrentLinkProgress();
    progress.Open("Loading Software Version ", "Loading " + deviceName + " software");
    progress.SetRange(0, static_cast<int>(std::min<std::uint64_t>(std::uint64_t(imageSize1) + imageSize2, 0x7FFFFFFF)));
    progress.SetPos(0);
    bool failed = false;
    imageSent = 0;
    try {
        blockBuffer = g_pErgIf->ReadWord(At(mailbox::kBlockBuffer));
        g_pErgIf->WriteByte(At(mailbox::kStatus), 0);
        if (!WriteProgramGuard(node)) {
            failed = true;
        } else {
            const std::uint8_t* cursor = image.data();
            const std::uint8_t* end = image.data() + image.size();
            for (int i = 0; i < partCount; ++i) {
                partRemaining = ImagePartSize(partCount, i);
                if (!TransferImagePart(node, cursor, end, i))
                    failed = true;
            }
        }
    } catch (const CComm::CommErr&) {
        LinkMessageBox(mailbox::kCommError, LINK_MB_ICONSTOP);
        failed = true;
    }
    if (failed) {
        LinkMessageBox(failure);
        try {
            ResetNode(node);
        } catch (const CComm::CommErr&) { }
        progress.Close();
        return false;
    }
    RestartAndResetDefaults(node);
    progress.Close();
    return true;
}

bool CMailboxCanopen::TransferImagePart(std::uint8_t node, const std::uint8_t*& cursor, const std::uint8_t* end, int)
{
    // A part that the image does not hold is not sent.
    if (partRemaining > static_cast<std::size_t>(end - cursor))
        return false;
    const std::uint8_t* part = cursor;
    const std::size_t size = partRemaining;
    // The cursor moves past the whole part, so that the parts after a failed
    // one are still their own bytes.
    cursor += size;
    partRemaining = 0;
    const std::size_t base = imageSent;
    imageSent += size;
    return InitiateImageDownload(node, static_cast<std::uint32_t>(size)) && SendBlocks(node, part, size, base);
}

void CMailboxCanopen::RestartAndResetDefaults(std::uint8_t node)
{
    LinkProgress& progress = CurrentLinkProgress();
    progress.SetStatus("Restarting amplifier ");
    ResetNode(node);
    for (int i = 0; i < 100; ++i)
        LinkSleep(20);
    progress.SetStatus("Resetting parameter defaults ");
    ResetParameterDefaults(node);
    for (int i = 0; i < 100; ++i)
        LinkSleep(2);
    progress.SetStatus("Restarting amplifier ");
    ResetNode(node);
    for (int i = 0; i < 100; ++i)
        LinkSleep(50);
}

// ------------------------------------------------------------ upload

bool CMailboxCanopen::UploadSoftware(std::ostream& file, std::uint8_t node, const std::string& deviceName,
                                     const std::string& version)
{
    LinkProgress& progress = CurrentLinkProgress();
    progress.Open("UpLoading Software Version " + version, "Uploading " + deviceName);
    progress.SetRange(0, 0x30000);
    progress.SetPos(0);
    std::vector<std::uint8_t> block(mailbox::kChunk);
    std::uint32_t sizes[2] = {0, 0};
    std::uint32_t position = 0;
    bool ok = false;
    try {
        g_pErgIf->WriteByte(At(mailbox::kStatus), 0);
        EnterPreOperational(node);
        PutLe32(file, 0);
        PutLe32(file, 0);
        WriteUploadMode(node, 0);
        // One part: blocks until the last, written as they come.
        auto part = [&](std::uint8_t sub, std::uint32_t& size) {
            if (!InitiateBlockUpload(node, sub))
                return false;
            for (;;) {
                int bytes = 0;
                const int result = ReceiveUploadBlock(node, bytes, block.data());
                if (result < 0 || size + std::uint32_t(bytes) > kMaxUploadPart)
                    return false;
                size += static_cast<std::uint32_t>(bytes);
                position += static_cast<std::uint32_t>(bytes);
                progress.SetPos(static_cast<int>(std::min<std::uint32_t>(position, 0x30000)));
                file.write(reinterpret_cast<const char*>(block.data()), bytes);
                if (result == 0)
                    return true;
            }
        };
        if (part(1, sizes[0])) {
            EndBlockUpload(node);
            if (part(2, sizes[1])) {
                progress.SetPos(0x30000);
                EndBlockUpload(node);
                ok = true;
            }
        }
    } catch (const CComm::CommErr&) {
        LinkMessageBox(mailbox::kCommError, LINK_MB_ICONSTOP);
        ok = false;
    }
    progress.Close();
    if (!ok || !file) {
        LinkMessageBox("Unable to upload");
        return false;
    }
    file.seekp(0);
    PutLe32(file, sizes[0]);
    PutLe32(file, sizes[1]);
    file.flush();
    return static_cast<bool>(file);
}
