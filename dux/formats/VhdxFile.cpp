/*
 * Reads, writes and creates VHDX disk images: it converts the on-disk structures to and from
 * memory, opens an image with its chain of parents, and serves sector reads and writes through the
 * block table. ParseFile works in a fixed order (headers, log, region tables, metadata, block
 * table, parent), and later steps use what earlier ones stored. m_bat is the block table in
 * memory: ReadImage looks blocks up in it, WriteImage adds blocks to it, and FlushImage puts it
 * into the file. NewFile writes the structures of an empty image and then sets m_created, from
 * where on payload goes through the queue m_writes until SettleWrites finishes it. A failure
 * leaves its reason in m_transferReason before SetError, or adds it with AddReason afterwards.
 */
#include "dux/formats/VhdxFile.h"

#include "dux/formats/ImageFormats.h"

#include "support/ByteOrder.h"
#include "support/Crc.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/Guid.h"
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/TextCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <new>

using dux_formats::Guid;

namespace {

// Each signature is its four ASCII bytes read as one little-endian number: "head" lies on disk as
// 68 65 61 64, which load_le32 turns into 0x64616568.
constexpr uint32_t SIG_HEAD = 0x64616568; // "head"
constexpr uint32_t SIG_REGI = 0x69676572; // "regi"
constexpr uint32_t SIG_LOGE = 0x65676F6C; // "loge"

// The result of Parse is not looked at, so this is for well-formed literals such as those in the
// constructor; text that comes from a file goes through Guid::Parse with its result checked, as in
// OpenParent.
Guid GuidOf(const wchar_t* text)
{
    Guid g;
    Guid::Parse(text, &g);
    return g;
}

// Rounds up: CeilDiv(5, 4) is (5 + 3) / 4 = 2, and CeilDiv(0, b) is 0. The divisor must not be
// zero, and a + b - 1 must fit in 64 bits.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

} // namespace

// The stored checksum was computed while its own four bytes were zero, so the same has to hold
// when it is computed again. The work is done on a copy because the caller's data is const and
// still needs its stored value for the comparison. checksumOffset + 4 must not exceed size.
uint32_t VhdxChecksum(const uint8_t* data, size_t size, size_t checksumOffset)
{
    std::vector<uint8_t> copy(data, data + size);
    std::memset(copy.data() + checksumOffset, 0, 4);
    return support::crc32c(copy.data(), copy.size());
}

void VhdxHeaderFromDisk(const uint8_t* d, VHDX_HEADER* h)
{
    h->signature = support::load_le32(d);
    h->checksum = support::load_le32(d + 4);
    h->sequenceNumber = support::load_le64(d + 8);
    h->fileWriteGuid = Guid::FromLE(d + 16);
    h->dataWriteGuid = Guid::FromLE(d + 32);
    h->logGuid = Guid::FromLE(d + 48);
    h->logVersion = support::load_le16(d + 64);
    h->version = support::load_le16(d + 66);
    h->logLength = support::load_le32(d + 68);
    h->logOffset = support::load_le64(d + 72);
}

// Writes VHDX_HEADER_SIZE bytes at d. The checksum member of h is ignored, since the value is
// computed here from the finished bytes; changing any byte of d afterwards makes the header
// invalid.
void VhdxHeaderToDisk(const VHDX_HEADER& h, uint8_t* d)
{
    // Clears the reserved bytes and also the checksum field, which must be zero when the sum is
    // taken.
    std::memset(d, 0, VHDX_HEADER_SIZE);
    support::store_le32(d, h.signature);
    support::store_le64(d + 8, h.sequenceNumber);
    h.fileWriteGuid.ToLE(d + 16);
    h.dataWriteGuid.ToLE(d + 32);
    h.logGuid.ToLE(d + 48);
    support::store_le16(d + 64, h.logVersion);
    support::store_le16(d + 66, h.version);
    support::store_le32(d + 68, h.logLength);
    support::store_le64(d + 72, h.logOffset);
    // Has to stay the last store, because the sum covers every field above.
    support::store_le32(d + 4, support::crc32c(d, VHDX_HEADER_SIZE));
}

void VhdxRegionEntryFromDisk(const uint8_t* d, VHDX_REGION_ENTRY* e)
{
    e->guid = Guid::FromLE(d);
    e->fileOffset = support::load_le64(d + 16);
    e->length = support::load_le32(d + 24);
    e->flags = support::load_le32(d + 28);
}

// Needs no clearing first: 16 + 8 + 4 + 4 bytes fill the 32-byte entry completely.
void VhdxRegionEntryToDisk(const VHDX_REGION_ENTRY& e, uint8_t* d)
{
    e.guid.ToLE(d);
    support::store_le64(d + 16, e.fileOffset);
    support::store_le32(d + 24, e.length);
    support::store_le32(d + 28, e.flags);
}

void VhdxMetadataEntryFromDisk(const uint8_t* d, VHDX_METADATA_ENTRY* e)
{
    e->itemId = Guid::FromLE(d);
    e->offset = support::load_le32(d + 16);
    e->length = support::load_le32(d + 20);
    e->flags = support::load_le32(d + 24);
}

// The fields end at byte 28 of the 32-byte entry, so the clearing is what gives the last four
// bytes a defined value.
void VhdxMetadataEntryToDisk(const VHDX_METADATA_ENTRY& e, uint8_t* d)
{
    std::memset(d, 0, 32);
    e.itemId.ToLE(d);
    support::store_le32(d + 16, e.offset);
    support::store_le32(d + 20, e.length);
    support::store_le32(d + 24, e.flags);
}

// Does not look at the signature in the first four bytes; the caller has to compare it, as OpenLog
// does with SIG_LOGE.
void VhdxLogEntryHeaderFromDisk(const uint8_t* d, VHDX_LOG_ENTRY_HEADER* h)
{
    h->checksum = support::load_le32(d + 4);
    h->entryLength = support::load_le32(d + 8);
    h->tail = support::load_le32(d + 12);
    h->sequenceNumber = support::load_le64(d + 16);
    h->descriptorCount = support::load_le32(d + 24);
    h->logGuid = Guid::FromLE(d + 32);
    h->flushedFileOffset = support::load_le64(d + 48);
    h->lastFileOffset = support::load_le64(d + 56);
}

// Stores h.checksum as it is given, unlike VhdxHeaderToDisk: the checksum of a log entry covers
// the whole entry and not just these 64 bytes, so the caller computes it and patches it in at byte
// 4.
void VhdxLogEntryHeaderToDisk(const VHDX_LOG_ENTRY_HEADER& h, uint8_t* d)
{
    std::memset(d, 0, 64);
    std::memcpy(d, "loge", 4);
    support::store_le32(d + 4, h.checksum);
    support::store_le32(d + 8, h.entryLength);
    support::store_le32(d + 12, h.tail);
    support::store_le64(d + 16, h.sequenceNumber);
    support::store_le32(d + 24, h.descriptorCount);
    h.logGuid.ToLE(d + 32);
    support::store_le64(d + 48, h.flushedFileOffset);
    support::store_le64(d + 56, h.lastFileOffset);
}

// Bytes 8 to 15 have two meanings. In a "desc" descriptor they are the leading bytes of the data,
// in a "zero" descriptor the length of the zeroed range. Both members are filled from them, and
// kind says which one counts.
void VhdxLogDescriptorFromDisk(const uint8_t* d, VHDX_LOG_DESCRIPTOR* e)
{
    e->kind = std::memcmp(d, "desc", 4) == 0   ? VHDX_LOG_DESCRIPTOR::Data
              : std::memcmp(d, "zero", 4) == 0 ? VHDX_LOG_DESCRIPTOR::Zero
                                               : VHDX_LOG_DESCRIPTOR::Unknown;
    std::memcpy(e->trailingBytes, d + 4, 4);
    std::memcpy(e->leadingBytes, d + 8, 8);
    e->zeroLength = support::load_le64(d + 8);
    e->fileOffset = support::load_le64(d + 16);
    e->sequenceNumber = support::load_le64(d + 24);
}

// Writes only the members that belong to the kind. For Unknown the signature stays zero, and such
// a descriptor reads back as Unknown.
void VhdxLogDescriptorToDisk(const VHDX_LOG_DESCRIPTOR& e, uint8_t* d)
{
    std::memset(d, 0, 32);
    if (e.kind == VHDX_LOG_DESCRIPTOR::Data) {
        std::memcpy(d, "desc", 4);
        std::memcpy(d + 4, e.trailingBytes, 4);
        std::memcpy(d + 8, e.leadingBytes, 8);
    } else if (e.kind == VHDX_LOG_DESCRIPTOR::Zero) {
        std::memcpy(d, "zero", 4);
        support::store_le64(d + 8, e.zeroLength);
    }
    support::store_le64(d + 16, e.fileOffset);
    support::store_le64(d + 24, e.sequenceNumber);
}

// The identities name the two regions and the metadata items in the file. expectedDataWriteGuid is
// the identity that a child recorded for this file as its parent; when it is zero, CheckHeader
// makes no comparison. chain lists the files already opened on the way down from the topmost
// child, which OpenParent uses to find loops.
CVHDXFile::CVHDXFile(bool readOnly, const Guid& expectedDataWriteGuid, Chain chain)
    : m_batRegionGuid(GuidOf(L"2DC27766-F623-4200-9D64-115E9BFD4A08")),
      m_metadataRegionGuid(GuidOf(L"8B7CA206-4790-4B9A-B8FE-575F050F886E")),
      m_fileParametersGuid(GuidOf(L"CAA16737-FA36-4D43-B3B6-33F0AA44E76B")),
      m_virtualDiskSizeGuid(GuidOf(L"2FA54224-CD1B-4876-B211-5DBED83BF4B8")),
      m_page83Guid(GuidOf(L"BECA12AB-B2E6-4523-93EF-C309E000C746")),
      m_logicalSectorSizeGuid(GuidOf(L"8141BF1D-A96F-4709-BA47-F233A8FAAB5F")),
      m_physicalSectorSizeGuid(GuidOf(L"CDA348C7-445D-4471-9CC9-E9885251C556")),
      m_parentLocatorGuid(GuidOf(L"A8D35F2D-B30B-454D-ABF7-D3D84834AB0C")),
      m_expectedDataWriteGuid(expectedDataWriteGuid), m_readOnly(readOnly), m_chain(std::move(chain))
{ }

CVHDXFile::~CVHDXFile() = default;

// Brings the object back to the state before an open, so that it can be used again. The queue has
// to stop while m_file is still open, since its writes go into that file. Clearing m_logPieces
// matters for the next open, whose header reads must not get the old log laid over them. m_path
// stays, because ParseFile sets it before calling here.
void CVHDXFile::CloseAll()
{
    m_writes.Stop(); // its writes land first
    m_created = false;
    m_file.Close();
    m_logPieces.clear();
    m_logData.clear();
    m_replayedSize = 0;
    m_sizeAtOpen = 0;
    m_parentLocator.clear();
    m_parent.reset();
    m_bat.clear();
    m_batEntries = 0;
}

// An open file handle is not enough: failed opens clear m_bat, which makes the image count as
// closed while the handle may still be there. A disk of no sectors has an empty table and is
// therefore not open by this test either.
bool CVHDXFile::IsOpen() { return m_file.IsOpen() && !m_bat.empty(); }

// Reads structures, and payload too while a replayed log is in force, since this is where the log
// is laid over the file's bytes. On failure the reason is kept in m_transferReason for the
// caller's message; on entry it is cleared, so an old reason cannot attach itself to a new
// failure.
bool CVHDXFile::readStructFromFile(uint64_t offset, void* buffer, size_t bytes)
{
    m_transferReason.clear();
    // A replayed log may have made the file longer than it is (its last
    // entry's size): that stretch is the log's, and only what lies before
    // the file's end is read from it.
    size_t held = bytes;
    // With 4 MiB on disk, 6 MiB after replay and a read of 8192 bytes starting 4096 bytes before
    // the 4 MiB mark, held becomes 4096 and the other half is left to OverlayLog. A read that goes
    // past m_replayedSize keeps its full length and is asked of the file as it is.
    if (!m_logPieces.empty() && offset + bytes > m_sizeAtOpen && offset + bytes <= m_replayedSize)
        held = offset >= m_sizeAtOpen ? 0 : size_t(m_sizeAtOpen - offset);
    const dux::Error failure = m_file.Read(offset, buffer, held);
    if (!failure) {
        if (!m_logPieces.empty())
            OverlayLog(offset, static_cast<uint8_t*>(buffer), bytes);
        return true;
    }
    report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::readStructFromFile: %s", dux::LogText(L"", failure).c_str());
    m_transferReason = failure.Reason();
    return false;
}

// Must be called right after the failed operation, as it takes the cause from the last state of
// m_file. A short write is named in words of its own instead of through the system's error text.
void CVHDXFile::NoteWriteFailure(const std::wstring& what)
{
    const std::wstring why = m_file.LastWasShort() ? L"the write was cut short" : m_file.LastErrorText();
    m_transferReason = what + L" " + m_path + L": " + why;
}

// payload chooses between WriteData and WriteAt for the same range. A false result has its reason
// noted but no error code set; that is left to the caller, which knows whether it was creating,
// flushing or writing.
bool CVHDXFile::writeStructToFile(uint64_t offset, const void* buffer, size_t bytes, bool payload)
{
    if (payload ? m_file.WriteData(offset, buffer, bytes) : m_file.WriteAt(offset, buffer, bytes))
        return true;
    NoteWriteFailure(L"cannot write " + std::to_wstring(bytes) + L" bytes at offset " + std::to_wstring(offset) +
                     L" of");
    return false;
}

// In a file made by NewFile the write goes to the queue, so true means accepted and a failure may
// show up only in a later call or in SettleWrites. In an opened file the write is made directly.
// m_kept is handed on only when the caller allows it and WriteImageKept is running.
bool CVHDXFile::writePayload(uint64_t offset, const void* buffer, size_t bytes, bool kept)
{
    if (!m_created)
        return writeStructToFile(offset, buffer, bytes, true);
    if (m_writes.Write(offset, buffer, bytes, true, kept && m_keepCallerBytes ? &m_kept : nullptr))
        return true;
    NoteWriteFailure(L"cannot write the data of");
    return false;
}

// Has to run before anything depends on the file's contents or length; ReadImage, FlushImage and
// Mount call it. It does nothing for an image that was opened and not created, because
// writePayload writes those directly.
bool CVHDXFile::SettleWrites()
{
    if (!m_created)
        return true;
    uint64_t size = 0;
    // m_nextFreeOffset counts in MiB, so 40 means the file must reach 41943040 bytes. Written data
    // may end inside the last placed block, and without the extension the table would name a block
    // that reaches beyond the file.
    const uint64_t end = m_nextFreeOffset * VHDX_MIB;
    if (m_writes.Finish(false) && m_file.GetSize(&size) && (size >= end || m_file.SetSize(end)))
        return true;
    NoteWriteFailure(L"cannot write the data of");
    SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
    return false;
}

bool CVHDXFile::isFileTypeIdentifier()
{
    uint8_t identifier[520];
    if (!readStructFromFile(0, identifier, sizeof identifier)) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::isFileTypeIdentifier: Read struct IDENTIFIER.");
        return false;
    }
    return std::memcmp(identifier, "vhdxfile", 8) == 0;
}

// Checks one header copy of VHDX_HEADER_SIZE bytes. Failures are logged as warnings only, because
// the other copy may still be good.
bool CVHDXFile::checkCorrectHeader(const uint8_t* disk)
{
    uint32_t signature = support::load_le32(disk);
    if (signature != SIG_HEAD) {
        report_error(LogLevel::Warning, -1, "WARNING: CVHDXFile::checkCorrectHeader: Signature header is fail - %d.",
                     int(signature));
        return false;
    }
    if (VhdxChecksum(disk, VHDX_HEADER_SIZE, 4) != support::load_le32(disk + 4)) {
        report_error(LogLevel::Warning, -1, "WARNING: CVHDXFile::checkCorrectHeader: Checksum header is fail.");
        return false;
    }
    return true;
}

// The file keeps two header copies so that one survives an interrupted update. The valid one with
// the higher sequence number wins: NewFile writes 1 into the first and 2 into the second, so the
// second is current. With equal numbers the second is taken. Returns false, leaving *header alone,
// when neither is valid.
bool CVHDXFile::getCurrentHeader(VHDX_HEADER* header)
{
    std::vector<uint8_t> h1(VHDX_HEADER_SIZE, 0), h2(VHDX_HEADER_SIZE, 0);
    report_error(LogLevel::Info, -1, "INFO: CVHDXFile::getCurrentHeader: Read header 1.");
    // A copy that cannot be read is replaced by zeros, which fail the signature test. That way a
    // read error in one copy is handled like damage and does not stop the use of the other.
    if (!readStructFromFile(VHDX_HEADER1_OFFSET, h1.data(), h1.size()))
        std::fill(h1.begin(), h1.end(), 0);
    report_error(LogLevel::Info, -1, "INFO: CVHDXFile::getCurrentHeader: Read header 2.");
    if (!readStructFromFile(VHDX_HEADER2_OFFSET, h2.data(), h2.size()))
        std::fill(h2.begin(), h2.end(), 0);
    report_error(LogLevel::Info, -1, "INFO: CVHDXFile::getCurrentHeader: Check correct header 1.");
    bool ok1 = checkCorrectHeader(h1.data());
    report_error(LogLevel::Info, -1, "INFO: CVHDXFile::getCurrentHeader: Check correct header 2.");
    bool ok2 = checkCorrectHeader(h2.data());
    VHDX_HEADER a{}, b{};
    VhdxHeaderFromDisk(h1.data(), &a);
    VhdxHeaderFromDisk(h2.data(), &b);
    if (ok1 && ok2)
        *header = a.sequenceNumber > b.sequenceNumber ? a : b;
    else if (ok1)
        *header = a;
    else if (ok2)
        *header = b;
    else
        return false;
    return true;
}

// getRegions walks the entries without bounds checks of its own and relies on the limit on the
// count made here. The count is tested after the checksum, so it is at least the value that was
// written.
bool CVHDXFile::checkCorrectRegionHeader(const uint8_t* table)
{
    uint32_t signature = support::load_le32(table);
    if (signature != SIG_REGI) {
        report_error(LogLevel::Warning, -1,
                     "WARNING: CVHDXFile::checkCorrectRegionHeader: Signature region header is fail - %d.",
                     int(signature));
        return false;
    }
    if (VhdxChecksum(table, VHDX_REGION_TABLE_SIZE, 4) != support::load_le32(table + 4)) {
        report_error(LogLevel::Warning, -1,
                     "WARNING: CVHDXFile::checkCorrectRegionHeader: Checksum region header is fail.");
        return false;
    }
    if (support::load_le32(table + 8) > VHDX_MAX_TABLE_ENTRIES) {
        report_error(LogLevel::Warning, -1,
                     "WARNING: CVHDXFile::checkCorrectRegionHeader: Entry count region header is fail.");
        return false;
    }
    return true;
}

// Must run after OpenLog, since a replayed log can hold newer region tables and the reads here see
// them. A region that no valid copy names keeps found false, and ParseFile and ReadBlockTable
// refuse the file for it.
void CVHDXFile::getRegions(Region* metadata, Region* bat)
{
    // Each copy is read and checked once; one that fails its checks is
    // passed over for the other one, and each region is taken from the first
    // copy that names it.
    std::vector<uint8_t> table(VHDX_REGION_TABLE_SIZE);
    const uint64_t copies[2] = {VHDX_REGION1_OFFSET, VHDX_REGION2_OFFSET};
    for (int copy = 0; copy < 2 && !(metadata->found && bat->found); ++copy) {
        report_error(LogLevel::Info, -1,
                     copy == 0 ? "INFO: CVHDXFile::getRegion: Read region header 1."
                               : "INFO: CVHDXFile::getRegion: Read region header 2.");
        if (!readStructFromFile(copies[copy], table.data(), table.size()) || !checkCorrectRegionHeader(table.data()))
            continue;
        uint32_t count = support::load_le32(table.data() + 8);
        for (uint32_t i = 0; i < count; ++i) {
            VHDX_REGION_ENTRY entry;
            VhdxRegionEntryFromDisk(table.data() + 16 + 32 * size_t(i), &entry);
            // The first entry with an identity wins; a repeated one, in this copy or the other, is
            // ignored because found is already set.
            for (Region* r : {metadata, bat})
                if (!r->found && entry.guid == (r == metadata ? m_metadataRegionGuid : m_batRegionGuid))
                    *r = Region{true, entry.fileOffset, entry.length};
        }
    }
}

// Fills m_parentLocator from the item's key and value pairs. Being non-empty is what marks a
// differencing disk in the rest of the class; a locator with no pairs leaves the image without a
// parent. The bytes come from the file, so each offset and length is checked against the item
// before use.
int32_t CVHDXFile::ParseParentLocator(const std::vector<uint8_t>& item)
{
    if (item.size() < 20) {
        return RefuseAtOpen(L"the parent locator of " + m_path + L" holds " + std::to_wstring(item.size()) +
                            L" bytes, too few for its header");
    }
    // The header takes 20 bytes, with the number of pairs in its last two; entries of 12 bytes
    // follow. Three pairs thus end at byte 20 + 3 * 12 = 56.
    uint16_t pairs = support::load_le16(item.data() + 18);
    for (uint32_t i = 0; i < pairs; ++i) {
        size_t at = 20 + 12 * size_t(i);
        if (at + 12 > item.size()) {
            return RefuseAtOpen(L"entry " + std::to_wstring(i) + L" of the parent locator of " + m_path +
                                L" lies beyond its " + std::to_wstring(item.size()) + L" bytes");
        }
        uint32_t keyOffset = support::load_le32(item.data() + at);
        uint32_t valueOffset = support::load_le32(item.data() + at + 4);
        uint16_t keyLength = support::load_le16(item.data() + at + 8);
        uint16_t valueLength = support::load_le16(item.data() + at + 10);
        // The sum is made in 64 bits: in 32 bits an offset of 0xFFFFFFFF with a length of 2 would
        // wrap to 1 and pass. Offsets count from the start of the item, and lengths are in bytes,
        // not characters.
        if (uint64_t(keyOffset) + keyLength > item.size()) {
            return RefuseAtOpen(L"the key of entry " + std::to_wstring(i) + L" of the parent locator of " + m_path +
                                L" lies beyond its " + std::to_wstring(item.size()) + L" bytes");
        }
        if (uint64_t(valueOffset) + valueLength > item.size()) {
            return RefuseAtOpen(L"the value of entry " + std::to_wstring(i) + L" of the parent locator of " + m_path +
                                L" lies beyond its " + std::to_wstring(item.size()) + L" bytes");
        }
        std::wstring key = dux_formats::Utf16LEToWide(item.data() + keyOffset, keyLength);
        std::wstring value = dux_formats::Utf16LEToWide(item.data() + valueOffset, valueLength);
        // A key that occurs twice keeps its last value.
        m_parentLocator[key] = value;
    }
    return ImageStatus::Success;
}

// Logs the reason, keeps it in m_transferReason and returns OpenFailed. It sets no error code, so
// callers follow it with FailOpen or SetError. The order matters, since SetError puts the kept
// reason behind its phrase.
int32_t CVHDXFile::RefuseAtOpen(const std::wstring& reason)
{
    // A read that failed just before says where the file ends.
    m_transferReason = m_transferReason.empty() ? reason : reason + L" (" + m_transferReason + L")";
    report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: %s.",
                 dux_formats::WideToUtf8(m_transferReason).c_str());
    return ImageStatus::OpenFailed;
}

// Reads the item table and takes the items known here, skipping others without complaint. Later
// code divides by the block and sector sizes, so nothing that uses them may run before this has
// returned Success. Refusals come back without an error code set; ParseFile passes them to
// FailOpen.
int32_t CVHDXFile::ParseMetadata(uint64_t regionOffset, uint32_t regionLength)
{
    const std::wstring region = L"the metadata region at byte " + std::to_wstring(regionOffset) + L" of " + m_path;
    uint8_t head[32];
    if (!readStructFromFile(regionOffset, head, sizeof head))
        return RefuseAtOpen(region + L" cannot be read");
    if (std::memcmp(head, "metadata", 8) != 0)
        return RefuseAtOpen(region + L" does not start with \"metadata\"");
    // The cap limits the allocation below whatever count the file claims. The entries start right
    // behind the 32-byte head.
    uint32_t count = std::min<uint32_t>(support::load_le16(head + 10), VHDX_MAX_TABLE_ENTRIES);
    std::vector<uint8_t> entries(size_t(count) * 32);
    if (!entries.empty() && !readStructFromFile(regionOffset + 32, entries.data(), entries.size()))
        return RefuseAtOpen(L"the " + std::to_wstring(count) + L" entries of " + region + L" cannot be read");
    bool haveParameters = false, haveSize = false, haveLogical = false;
    for (uint32_t i = 0; i < count; ++i) {
        VHDX_METADATA_ENTRY e;
        VhdxMetadataEntryFromDisk(entries.data() + 32 * size_t(i), &e);
        uint64_t at = regionOffset + e.offset;
        // A value must lie inside its region; false when it does not or
        // cannot be read, the refusal made.
        int32_t refusal = ImageStatus::Success;
        // Item offsets count from the start of the region, not of the file. The bound is tested
        // before the read, so a bad offset gets a message of its own instead of fetching bytes of
        // another region. The caller returns refusal when this gives false.
        auto readValue = [&](void* out, size_t bytes, const wchar_t* what) {
            if (uint64_t(e.offset) + bytes > regionLength)
                refusal = RefuseAtOpen(L"the " + std::wstring(what) + L" of " + std::to_wstring(bytes) +
                                       L" bytes at byte " + std::to_wstring(e.offset) + L" of " + region +
                                       L" reaches beyond its " + std::to_wstring(regionLength) + L" bytes");
            else if (!readStructFromFile(at, out, bytes))
                refusal = RefuseAtOpen(L"the " + std::wstring(what) + L" in " + region + L" cannot be read");
            return refusal == ImageStatus::Success;
        };
        uint8_t value[16];
        if (e.itemId == m_fileParametersGuid) {
            if (!readValue(value, 8, L"file parameters"))
                return refusal;
            m_blockSize = support::load_le32(value);
            m_fileParameterFlags = support::load_le32(value + 4);
            haveParameters = true;
        } else if (e.itemId == m_virtualDiskSizeGuid) {
            if (!readValue(value, 8, L"disk size"))
                return refusal;
            m_virtualDiskSize = support::load_le64(value);
            // The three flags record which mandatory items were seen, since the members may still
            // hold values from an earlier open and cannot show it themselves.
            haveSize = true;
        } else if (e.itemId == m_page83Guid) {
            // The identity is read only to prove that it can be; its value is not kept.
            if (!readValue(value, 16, L"page 83 identity"))
                return refusal;
        } else if (e.itemId == m_logicalSectorSizeGuid) {
            if (!readValue(value, 4, L"logical sector size"))
                return refusal;
            m_logicalSectorSize = support::load_le32(value);
            haveLogical = true;
        } else if (e.itemId == m_physicalSectorSizeGuid) {
            if (!readValue(value, 4, L"physical sector size"))
                return refusal;
            m_physicalSectorSize = support::load_le32(value);
        } else if (e.itemId == m_parentLocatorGuid) {
            // This is the one item whose length is taken from the table, so it is limited before
            // memory is allocated for it.
            if (e.length > VHDX_MAX_METADATA_ITEM)
                return RefuseAtOpen(L"the parent locator of " + std::to_wstring(e.length) + L" bytes in " + region +
                                    L" is longer than " + std::to_wstring(VHDX_MAX_METADATA_ITEM));
            std::vector<uint8_t> item(e.length);
            if (!readValue(item.data(), item.size(), L"parent locator"))
                return refusal;
            // Relies on Success being zero, as do the other tests of this form in the open path.
            if (int32_t status = ParseParentLocator(item))
                return status;
        }
    }
    // Every later computation divides by these; a file without them, or with
    // values the format does not allow, is refused here.
    if (!haveParameters || !haveSize || !haveLogical)
        return RefuseAtOpen(region + L" lacks its " +
                            std::wstring(!haveParameters ? L"file parameters"
                                         : !haveSize     ? L"disk size"
                                                         : L"logical sector size"));
    // A power of two shares no bit with the number below it: 0x2000000 & 0x1FFFFFF is 0, while 3
    // MiB gives 0x300000 & 0x2FFFFF = 0x200000 and is refused. Zero would pass that test, which is
    // why the lower limit is needed too.
    if (m_blockSize < VHDX_MIN_BLOCK_SIZE || m_blockSize > VHDX_MAX_BLOCK_SIZE || (m_blockSize & (m_blockSize - 1)))
        return RefuseAtOpen(L"the block size " + std::to_wstring(m_blockSize) + L" in " + region +
                            L" is not a power of two from " + std::to_wstring(VHDX_MIN_BLOCK_SIZE) + L" to " +
                            std::to_wstring(VHDX_MAX_BLOCK_SIZE));
    if (m_logicalSectorSize != 512 && m_logicalSectorSize != 4096)
        return RefuseAtOpen(L"the logical sector size " + std::to_wstring(m_logicalSectorSize) + L" in " + region +
                            L" is neither 512 nor 4096");
    if (m_virtualDiskSize > VHDX_MAX_VIRTUAL_SIZE)
        return RefuseAtOpen(L"the disk size " + std::to_wstring(m_virtualDiskSize) + L" in " + region +
                            L" is larger than the " + std::to_wstring(VHDX_MAX_VIRTUAL_SIZE) + L" a VHDX holds");
    return ImageStatus::Success;
}

// Sets the error code for a failed open and empties the table, so that IsOpen gives false. In
// FailOpen(RefuseAtOpen(...)) the argument is evaluated first, which puts the reason in place
// before SetError runs.
int32_t CVHDXFile::FailOpen(int32_t status)
{
    SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
    m_bat.clear();
    return status;
}

// Decides whether the file is a VHDX that this code can read, and leaves the current header in
// *header for OpenLog. Unlike the other refusals here, a parent with the wrong identity gives
// InvalidFormat, because the file itself may be perfectly readable.
int32_t CVHDXFile::CheckHeader(VHDX_HEADER* header)
{
    if (!isFileTypeIdentifier())
        return FailOpen(RefuseAtOpen(m_path + L" is no VHDX file: it does not start with \"vhdxfile\""));
    if (!getCurrentHeader(header))
        return FailOpen(RefuseAtOpen(L"neither header of " + m_path + L" (at bytes 65536 and 131072) is valid"));
    if (header->version != 1)
        return FailOpen(RefuseAtOpen(L"the header of " + m_path + L" has the version " +
                                     std::to_wstring(header->version) + L", not 1"));
    if (header->logVersion != 0)
        return FailOpen(RefuseAtOpen(L"the header of " + m_path + L" has the log version " +
                                     std::to_wstring(header->logVersion) + L", not 0"));
    // A parent is the disk its child was made from only while its data write
    // identity is the one the child recorded: another file under that name, or
    // the parent written since, would read as a mixture of two disks.
    if (!m_expectedDataWriteGuid.IsZero() && !(m_expectedDataWriteGuid == header->dataWriteGuid)) {
        report_error(LogLevel::Error, -1,
                     "ERROR: CVHDXFile::ParseFile: Parent %s is not the disk its child was made from: its data write "
                     "identity is %s, the child records %s.",
                     dux_formats::WideToUtf8(m_path).c_str(), header->dataWriteGuid.ToString().c_str(),
                     m_expectedDataWriteGuid.ToString().c_str());
        SetError(IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT);
        m_bat.clear();
        return ImageStatus::InvalidFormat;
    }
    return ImageStatus::Success;
}

// Must come before the region tables, metadata and block table are read, since a replay changes
// what those reads return. The log header has to be readable even in a cleanly closed file, but a
// wrong signature there is only a warning; the log GUID in the file header alone decides whether a
// replay is needed.
int32_t CVHDXFile::OpenLog(const VHDX_HEADER& header)
{
    uint8_t log[64];
    if (!readStructFromFile(header.logOffset, log, sizeof log)) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: Read struct log header.");
        const int32_t status = FailOpen(ImageStatus::OpenFailed);
        // AddReason stands after FailOpen because it extends the text that SetError has just made.
        AddReason(L"the log header at byte " + std::to_wstring(header.logOffset) + L" of " + m_path +
                  L" cannot be read");
        return status;
    }
    VHDX_LOG_ENTRY_HEADER logHead;
    VhdxLogEntryHeaderFromDisk(log, &logHead);
    if (support::load_le32(log) != SIG_LOGE)
        report_error(LogLevel::Warning, -1, "WARNING: CVHDXFile::ParseFile: Log header signature is fail - %d.",
                     int(support::load_le32(log)));
    else if (logHead.descriptorCount == 0)
        report_error(LogLevel::Info, -1, "INFO: CVHDXFile::ParseFile: Log is empty.");
    // A log GUID in the header marks a log that was never applied: the block
    // table and metadata on disk may be stale. A file opened for reading gets
    // the log replayed over its reads; one opened for writing is refused.
    if (header.logGuid.IsZero())
        return ImageStatus::Success;
    if (!m_readOnly) {
        report_error(LogLevel::Error, -1,
                     "ERROR: CVHDXFile::ParseFile: The log %s is active (the file was not closed cleanly); it is "
                     "not opened for writing.",
                     header.logGuid.ToString().c_str());
        const int32_t status = FailOpen(ImageStatus::OpenFailed);
        AddReason(m_path + L" was not closed cleanly: its log is active, and such a file is only read");
        return status;
    }
    std::string reason;
    // On success the pieces are in m_logPieces, and from here on readStructFromFile lays them over
    // what it reads, while readPayload gives up its direct path.
    if (!ReplayLog(header, &reason)) {
        report_error(LogLevel::Error, -1,
                     "ERROR: CVHDXFile::ParseFile: The log %s is active (the file was not closed cleanly) and "
                     "cannot be replayed: %s.",
                     header.logGuid.ToString().c_str(), reason.c_str());
        const int32_t status = FailOpen(ImageStatus::OpenFailed);
        AddReason(m_path + L" was not closed cleanly and its log cannot be replayed: " +
                  dux_formats::Utf8ToWide(reason));
        return status;
    }
    report_error(LogLevel::Info, -1, "INFO: CVHDXFile::ParseFile: Log %s replayed in memory (%zu pieces).",
                 header.logGuid.ToString().c_str(), m_logPieces.size());
    return ImageStatus::Success;
}

// Looks at the first chunk's entries only, or fewer when the region is shorter. With a chunk ratio
// of 128 that is 129 entries, 1032 bytes. A table that is missing or cannot be read is no reason
// to refuse, as a disk without sectors needs no entries.
int32_t CVHDXFile::RefuseBlocksOfEmptyDisk(const Region& batRegion, uint64_t fileSize)
{
    std::vector<uint8_t> first(size_t(std::min<uint64_t>(uint64_t(m_chunkRatio) + 1, batRegion.length / 8)) * 8);
    // The offset is compared first, so that fileSize - batRegion.offset cannot wrap below zero.
    if (batRegion.offset > fileSize || first.size() > fileSize - batRegion.offset || first.empty() ||
        !readStructFromFile(batRegion.offset, first.data(), first.size()))
        return ImageStatus::Success;
    for (size_t i = 0; i < first.size() / 8; ++i) {
        const uint64_t state = support::load_le64(first.data() + 8 * i) & VHDX_BAT_STATE_MASK;
        if (state == VHDX_BLOCK_FULLY_PRESENT || state == VHDX_BLOCK_PARTIALLY_PRESENT) {
            RefuseAtOpen(L"the disk of " + m_path + L" has no sectors, yet entry " + std::to_wstring(i) +
                         L" of its block table holds a block");
            m_bat.clear();
            SetError(IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT);
            return ImageStatus::InvalidFormat;
        }
    }
    return ImageStatus::Success;
}

// Works out how many entries the disk needs, checks that the region and the file can hold them,
// and loads them into m_bat. It needs the sizes that ParseMetadata has checked, and m_sizeAtOpen
// and the log already settled for its read.
int32_t CVHDXFile::ReadBlockTable(const Region& batRegion)
{
    uint64_t fileSize = 0;
    m_file.GetSize(&fileSize);
    // The chunk ratio is the number of payload blocks covered by one sector bitmap block, whose 1
    // MiB holds 2^23 bits, one per sector. With 512-byte sectors and 32 MiB blocks it is 2^32 /
    // 2^25 = 128.
    m_chunkRatio = uint32_t((uint64_t(1) << 23) * m_logicalSectorSize / m_blockSize);
    uint64_t dataBlocks = CeilDiv(m_virtualDiskSize, m_blockSize);
    // The table holds groups of chunk ratio payload entries followed by one bitmap entry. A 10 GiB
    // disk of 32 MiB blocks has 320 blocks: three full groups make 3 * 129 = 387 entries to read,
    // but the last payload entry is already reached with 320 + 319 / 128 = 322, so a table that
    // stops there is accepted. The case of no blocks is separate because dataBlocks - 1 would
    // wrap.
    uint64_t entriesRead = (uint64_t(m_chunkRatio) + 1) * CeilDiv(dataBlocks, m_chunkRatio);
    uint64_t entriesNeeded = dataBlocks == 0 ? 0 : dataBlocks + (dataBlocks - 1) / m_chunkRatio;
    const uint64_t batOffset = batRegion.offset;
    const uint32_t batLength = batRegion.length;
    if (!batRegion.found)
        return FailOpen(RefuseAtOpen(L"neither region table of " + m_path + L" names a block table"));
    // The table read never reaches past its region, nor past the file.
    entriesRead = std::min<uint64_t>(entriesRead, batLength / 8);
    // fileSize - batOffset is evaluated only after batOffset was found to lie within the file, so
    // the subtraction cannot wrap.
    if (entriesRead < entriesNeeded || batOffset > fileSize || entriesRead * 8 > fileSize - batOffset)
        return FailOpen(RefuseAtOpen(L"the block table region of " + std::to_wstring(batLength) + L" bytes at byte " +
                                     std::to_wstring(batOffset) + L" of " + m_path + L" (" + std::to_wstring(fileSize) +
                                     L" bytes) cannot hold the " + std::to_wstring(entriesNeeded) +
                                     L" entries of its disk"));
    // A disk of no sectors has no blocks: a table that places one is a
    // damaged size field, and the data it holds would be dropped unread.
    if (dataBlocks == 0)
        if (int32_t status = RefuseBlocksOfEmptyDisk(batRegion, fileSize))
            return status;
    std::vector<uint8_t> raw;
    // The size of these buffers comes from the file, so running out of memory is treated as an
    // ordinary outcome with a status of its own.
    try {
        raw.resize(size_t(entriesRead) * 8);
        m_bat.assign(size_t(entriesRead), 0);
    } catch (const std::bad_alloc&) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: Read BAT sector.");
        SetError(IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY);
        m_bat.clear();
        return ImageStatus::OutOfMemory;
    }
    if (!readStructFromFile(batOffset, raw.data(), raw.size()))
        return FailOpen(RefuseAtOpen(L"the block table of " + m_path + L" cannot be read"));
    m_batOffset = batOffset;
    m_batEntries = uint32_t(entriesRead);
    return ParseBlockTable(raw, fileSize);
}

// Decodes the entries into m_bat, which ReadBlockTable has already given its size, and finds where
// new blocks may go. A refusal empties m_bat again, so that a half-decoded table is not used for
// reads.
int32_t CVHDXFile::ParseBlockTable(const std::vector<uint8_t>& raw, uint64_t fileSize)
{
    uint64_t highest = 0;
    // A refusal of the table: the reason is logged and follows the phrase.
    auto refuseTable = [&](const std::wstring& reason) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: %s.", dux_formats::WideToUtf8(reason).c_str());
        m_bat.clear();
        SetError(IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT);
        AddReason(reason);
        return ImageStatus::InvalidFormat;
    };
    for (size_t i = 0; i < m_bat.size(); ++i) {
        m_bat[i] = support::load_le64(raw.data() + 8 * i);
        const uint64_t state = m_bat[i] & VHDX_BAT_STATE_MASK;
        const std::wstring entry = L"entry " + std::to_wstring(i) + L" of the block table of " + m_path;
        // Offset 0 holds the file's identifier and headers, never a block.
        if ((state == VHDX_BLOCK_FULLY_PRESENT || state == VHDX_BLOCK_PARTIALLY_PRESENT) &&
            (m_bat[i] & VHDX_BAT_OFFSET_MASK) == 0)
            return refuseTable(entry + L" marks a block present (state " + std::to_wstring(state) +
                               L") at file offset 0, where the file's headers lie");
        // A partly present block takes the rest of its sectors from a parent:
        // in a file without one the table is damaged, and those sectors would
        // read as zeros whatever the disk held.
        if (state == VHDX_BLOCK_PARTIALLY_PRESENT && m_parentLocator.empty())
            return refuseTable(entry + L" marks a block partially present (state " + std::to_wstring(state) +
                               L") in a file without a parent");
        // Only the furthest placed block matters for the next free offset. Entry 0 is counted
        // whatever its state.
        if (i == 0 || state == VHDX_BLOCK_FULLY_PRESENT)
            highest = std::max(highest, (m_bat[i] & VHDX_BAT_OFFSET_MASK) / VHDX_MIB);
    }
    // New blocks also go behind everything the file already holds.
    m_nextFreeOffset = std::max(highest + m_blockSize / VHDX_MIB, CeilDiv(fileSize, VHDX_MIB));
    return ImageStatus::Success;
}

// Opens the image and, through OpenParent, its parents. After a failure the reason is in the error
// text. The helpers set the error code themselves except for ParseMetadata, whose status is passed
// through FailOpen here.
int32_t CVHDXFile::ParseFile(const wchar_t* path)
{
    m_path = path ? path : L"";
    CloseAll();
    std::string pathText = dux_formats::WideToUtf8(m_path);
    if (!m_file.OpenExisting(m_path, !m_readOnly)) {
        int code = m_file.LastError();
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: Error opening file %s - %ld. %s",
                     pathText.c_str(), long(code), format_error(code).c_str());
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
        AddReason(m_path + L": " + m_file.LastErrorText());
        // A file that does not exist is reported as FileExists; OpenParent turns that status into
        // OpenFailed when it concerns a parent.
        return code == ENOENT ? ImageStatus::FileExists : ImageStatus::OpenFailed;
    }
    // The size is taken before any replay, because readStructFromFile needs to know where the
    // file's own bytes end.
    m_file.GetSize(&m_sizeAtOpen);
    VHDX_HEADER header{};
    if (int32_t status = CheckHeader(&header))
        return status;
    if (int32_t status = OpenLog(header))
        return status;
    Region metadataRegion, batRegion;
    getRegions(&metadataRegion, &batRegion);
    if (!metadataRegion.found)
        return FailOpen(RefuseAtOpen(L"neither region table of " + m_path + L" names a metadata region"));
    if (int32_t status = ParseMetadata(metadataRegion.offset, metadataRegion.length))
        return FailOpen(status);
    if (int32_t status = ReadBlockTable(batRegion))
        return status;
    if (m_parentLocator.empty())
        return ImageStatus::Success;
    return OpenParent();
}

// Finds the parent through the relative_path of the locator and opens it by the same ParseFile,
// which goes on to the parent's own parent. Problems with the linkage entries only cause warnings,
// whereas a missing or unusable path fails the open.
int32_t CVHDXFile::OpenParent()
{
    Guid linkage;
    auto it = m_parentLocator.find(L"parent_linkage");
    if (it == m_parentLocator.end())
        report_error(LogLevel::Warning, -1, "WARNING: CVHDXFile::ParseFile: Not found parent linkage.");
    else if (!Guid::Parse(it->second, &linkage)) {
        report_error(LogLevel::Warning, -1, "WARNING: CVHDXFile::ParseFile: Failed to get parent linkage.");
        // Drops whatever was parsed; the parent is then opened without a usable identity to
        // compare with.
        linkage = Guid();
    }
    it = m_parentLocator.find(L"parent_linkage2");
    if (it == m_parentLocator.end())
        report_error(LogLevel::Warning, -1, "WARNING: CVHDXFile::ParseFile: Not found parent linkage 2.");
    else if (it->second != L"{00000000-0000-0000-0000-000000000000}")
        report_error(LogLevel::Warning, -1, "WARNING: CVHDXFile::ParseFile: parent linkage 2 not valid - %s",
                     dux_formats::WideToUtf8(it->second).c_str());
    it = m_parentLocator.find(L"relative_path");
    if (it == m_parentLocator.end()) {
        RefuseAtOpen(L"the parent locator of " + m_path + L" has no relative_path");
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
        return ImageStatus::OpenFailed;
    }
    std::wstring parentPath;
    switch (dux_formats::ResolveParentPath(m_path, it->second, &parentPath)) {
    case dux_formats::ParentPathError::None: break;
    case dux_formats::ParentPathError::RelativePath:
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: Relative path not valid - %s.",
                     dux_formats::WideToUtf8(it->second).c_str());
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
        AddReason(L"the parent's path " + it->second + L" in " + m_path +
                  L" starts with neither .\\ nor ..\\, as a relative path does");
        return ImageStatus::OpenFailed;
    }
    // A chain that leads back to one of its own files would never end.
    Chain chain = m_chain;
    uint64_t dev = 0, ino = 0;
    if (m_file.Identity(&dev, &ino))
        chain.emplace_back(dev, ino);
    dux_formats::DiskFile probe;
    // The probe is opened for reading just to learn the parent's identity, before a CVHDXFile is
    // made for it. Where no identity can be had, the loop test is skipped.
    if (probe.OpenExisting(parentPath, false) && probe.Identity(&dev, &ino) &&
        std::find(chain.begin(), chain.end(), std::make_pair(dev, ino)) != chain.end()) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: Parent chain loops back to %s.",
                     dux_formats::WideToUtf8(parentPath).c_str());
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
        AddReason(L"the chain of parents of " + m_path + L" leads back to " + parentPath);
        return ImageStatus::OpenFailed;
    }
    probe.Close();
    // At this point the chain already includes this file, so the parent is refused once the
    // limit's number of files lies on the path to it.
    if (int(chain.size()) >= VHDX_MAX_CHAIN_DEPTH) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: Parent chain is deeper than %d files.",
                     VHDX_MAX_CHAIN_DEPTH);
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
        AddReason(L"the chain of parents of " + m_path + L" is deeper than " + std::to_wstring(VHDX_MAX_CHAIN_DEPTH) +
                  L" files");
        return ImageStatus::OpenFailed;
    }
    report_error(LogLevel::Info, -1, "INFO: CVHDXFile::ParseFile: Parse parent.");
    m_parent.reset();
    m_parent = std::make_unique<CVHDXFile>(m_readOnly, linkage, std::move(chain));
    int32_t status = m_parent->ParseFile(parentPath.c_str());
    if (status != ImageStatus::Success) {
        // The child opened and its parent did not: an open failure of this
        // image (a missing parent is no "file exists", a creation's status).
        m_errorText = L"the parent " + parentPath + L" of " + m_path + L" cannot be opened: " + m_parent->m_errorText;
        return status == ImageStatus::FileExists ? ImageStatus::OpenFailed : status;
    }
    // Sector numbers are shared along the chain, so the sector sizes must agree.
    if (m_parent->m_logicalSectorSize != m_logicalSectorSize) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ParseFile: Parent logical sector size %u differs from %u.",
                     m_parent->m_logicalSectorSize, m_logicalSectorSize);
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN);
        return ImageStatus::OpenFailed;
    }
    return ImageStatus::Success;
}

// Gives one byte, 0 or 1, per sector: 1 when this file holds the sector, 0 when it comes from the
// parent. count must not be zero, and the range must lie within one chunk; both callers stay
// inside a single block. They also check beforehand that the bitmap block is present.
bool CVHDXFile::ReadBitmapBits(uint64_t bitmapEntry, uint64_t firstSector, uint32_t count, std::vector<uint8_t>* bits)
{
    uint64_t entry = BatEntry(bitmapEntry);
    uint64_t chunkSectors = uint64_t(1) << 23;
    // The bitmap covers one chunk, so the bit is the sector's place in it. Sector 2^23 + 10 with a
    // count of 20 gives firstBit 10, firstByte 1 and lastByte 29 / 8 = 3, so three bytes are read.
    // The first sector is then bit 2 of the first of them, counted from the lowest bit.
    uint64_t firstBit = firstSector % chunkSectors;
    uint64_t firstByte = firstBit / 8;
    uint64_t lastByte = (firstBit + count - 1) / 8;
    std::vector<uint8_t> bytes(size_t(lastByte - firstByte + 1));
    if (!readStructFromFile((entry & VHDX_BAT_OFFSET_MASK) + firstByte, bytes.data(), bytes.size()))
        return false;
    bits->assign(count, 0);
    for (uint32_t k = 0; k < count; ++k) {
        uint64_t bit = firstBit + k;
        (*bits)[k] = (bytes[size_t(bit / 8 - firstByte)] >> (bit % 8)) & 1;
    }
    return true;
}

// Names the block that could not be read in front of the reason left by the failed read, and keeps
// both in m_transferReason before SetError picks them up.
int32_t CVHDXFile::ReadFailure(const std::wstring& what)
{
    // The read logged its own reason where it failed; the text says whose.
    m_transferReason = what + L" of " + m_path + (m_transferReason.empty() ? L"" : L": " + m_transferReason);
    SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
    return ImageStatus::ReadFailed;
}

// Without a log the read goes straight to the file and lets ReadData judge the zeros. With one,
// the bytes are complete only after the overlay, so they are tested here; this path turns *allZero
// off for data and does not turn it on, and a null allZero skips the test.
bool CVHDXFile::readPayload(uint64_t offset, void* buffer, size_t bytes, bool* allZero)
{
    if (m_logPieces.empty()) {
        m_transferReason.clear();
        const dux::Error failure = m_file.ReadData(offset, buffer, bytes, allZero);
        if (!failure)
            return true;
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::readPayload: %s", dux::LogText(L"", failure).c_str());
        m_transferReason = failure.Reason();
        return false;
    }
    // The log's overlay is the plain read's.
    if (!readStructFromFile(offset, buffer, bytes))
        return false;
    if (allZero && *allZero && !IsZeroBuffer(buffer, bytes))
        *allZero = false;
    return true;
}

// The parent's error text replaces this image's, so that the message names the file in which the
// read really failed.
int32_t CVHDXFile::ReadFromParent(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    int32_t status = m_parent->ReadImage(buffer, firstSector, count, allZero);
    if (status != ImageStatus::Success) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::Read: Read from parent");
        m_errorText = m_parent->m_errorText;
    }
    return status;
}

// Reads sectors by taking the range apart at block boundaries and choosing a source for each part:
// this file, the parent, or zeros. Parts filled with zeros leave *allZero as it is, so one flag
// can serve for the whole range.
int32_t CVHDXFile::ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    if (!IsOpen())
        return ImageStatus::NotOpen;
    const uint64_t s = SectorsPerBlock();
    const uint32_t L = m_logicalSectorSize;
    auto* out = static_cast<uint8_t*>(buffer);
    bool hasLocator = !m_parentLocator.empty();
    if (hasLocator && !m_parent) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::Read: Parent is fail");
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::ReadFailed;
    }
    if (!SettleWrites()) // a created file reads what was written to it
        return ImageStatus::ReadFailed;
    while (count > 0) {
        uint64_t block = firstSector / s;
        uint32_t offset = uint32_t(firstSector % s);
        // With 65536 sectors per block, a read of 10 sectors from 65530 becomes 6 sectors at
        // offset 65530 of block 0 and then 4 at offset 0 of block 1.
        uint32_t part = uint32_t(std::min<uint64_t>(s - offset, count));
        size_t bytes = size_t(part) * L;
        uint64_t index = DataEntryIndex(block);
        uint64_t entry = BatEntry(index);
        uint64_t state = entry & VHDX_BAT_STATE_MASK;
        uint64_t fileOffset = entry & VHDX_BAT_OFFSET_MASK;
        if (state == VHDX_BLOCK_FULLY_PRESENT && fileOffset != 0) {
            if (!readPayload(fileOffset + uint64_t(offset) * L, out, bytes, allZero)) {
                return ReadFailure(L"payload block " + std::to_wstring(index));
            }
        } else if (!hasLocator) {
            std::memset(out, 0, bytes);
        } else if (state == VHDX_BLOCK_NOT_PRESENT) {
            if (int32_t status = ReadFromParent(out, firstSector, part, allZero))
                return status;
        } else if (state == VHDX_BLOCK_PARTIALLY_PRESENT && fileOffset != 0) {
            uint64_t bitmapIndex = BitmapEntryIndex(block);
            uint64_t bitmapEntry = BatEntry(bitmapIndex);
            if ((bitmapEntry & VHDX_BAT_STATE_MASK) != VHDX_BLOCK_FULLY_PRESENT ||
                (bitmapEntry & VHDX_BAT_OFFSET_MASK) == 0) {
                report_error(LogLevel::Error, -1,
                             "ERROR: CVHDXFile::Read: Sector bitmap block - %d is invalid param state - %d",
                             int(bitmapIndex), int(bitmapEntry & VHDX_BAT_STATE_MASK));
                SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                return ImageStatus::ReadFailed;
            }
            std::vector<uint8_t> bits;
            if (!ReadBitmapBits(bitmapIndex, firstSector, part, &bits)) {
                return ReadFailure(L"sector bitmap block " + std::to_wstring(bitmapIndex));
            }
            // Neighbouring sectors from the same source are read in one go: the bits 1 1 0 0 0 1
            // give two sectors from this file, three from the parent and one from this file again.
            uint32_t j = 0;
            while (j < part) {
                uint8_t own = bits[j];
                uint32_t run = 1;
                while (j + run < part && bits[j + run] == own)
                    ++run;
                uint8_t* dest = out + size_t(j) * L;
                size_t runBytes = size_t(run) * L;
                if (own) {
                    if (!readPayload(fileOffset + uint64_t(offset + j) * L, dest, runBytes, allZero)) {
                        return ReadFailure(L"payload block " + std::to_wstring(index));
                    }
                } else if (int32_t status = ReadFromParent(dest, firstSector + j, run, allZero)) {
                    return status;
                }
                j += run;
            }
        } else {
            std::memset(out, 0, bytes);
        }
        out += bytes;
        firstSector += part;
        count -= part;
    }
    return ImageStatus::Success;
}

// Tells how many sectors from firstSector on are known to be zero without reading them, from the
// table alone. Returning 0 claims nothing and leaves the caller to read.
uint64_t CVHDXFile::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    // A differencing disk takes what it does not hold from its parent.
    if (!IsOpen() || !m_parentLocator.empty() || m_chunkRatio == 0)
        return 0;
    return UnheldBlockRun(firstSector, limit, GetCapacityInSectors(), SectorsPerBlock(), [this](uint64_t block) {
        uint64_t entry = BatEntry(DataEntryIndex(block));
        return (entry & VHDX_BAT_STATE_MASK) == VHDX_BLOCK_FULLY_PRESENT && (entry & VHDX_BAT_OFFSET_MASK) != 0;
    });
}

// Writes sectors into blocks, placing a block on the first write to it. The new entry is changed
// in m_bat only, so the data cannot be found in the file until FlushImage has written the table.
// With allZero set nothing is written and no block is placed: the range goes on reading as it did
// before.
int32_t CVHDXFile::WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    if (allZero)
        return ImageStatus::Success;
    if (!IsOpen())
        return ImageStatus::CreateFailed;
    // New blocks would hide the parent's data behind zeros.
    if (!m_parentLocator.empty()) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_SUPPORT);
        AddReason(m_path + L" is a differencing disk, which is read but not written");
        return ImageStatus::NotSupported;
    }
    const uint64_t s = SectorsPerBlock();
    const uint32_t L = m_logicalSectorSize;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        uint64_t block = firstSector / s;
        uint32_t offset = uint32_t(firstSector % s);
        uint32_t part = uint32_t(std::min<uint64_t>(s - offset, count));
        size_t bytes = size_t(part) * L;
        uint64_t index = DataEntryIndex(block);
        // A reason noted by the failed operation is more exact than the general sentence, which is
        // used only when there is none.
        auto failBlock = [&] {
            if (m_transferReason.empty())
                m_transferReason = L"block " + std::to_wstring(index) + L" of " + m_path + L" cannot be written";
            SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
            return ImageStatus::CreateFailed;
        };
        // m_bat has no room for blocks past the disk's end, and this keeps the access below inside
        // the vector.
        if (index >= m_bat.size()) {
            m_transferReason = L"sector " + std::to_wstring(firstSector) + L" lies past the " +
                               std::to_wstring(GetCapacityInSectors()) + L" sectors of " + m_path;
            return failBlock();
        }
        uint64_t entry = m_bat[index];
        uint64_t at;
        if ((entry & VHDX_BAT_STATE_MASK) == VHDX_BLOCK_FULLY_PRESENT && (entry & VHDX_BAT_OFFSET_MASK) != 0) {
            at = (entry & VHDX_BAT_OFFSET_MASK) + uint64_t(offset) * L;
        } else if (m_created) {
            // Blocks are placed one after the other from the end of what the
            // file held when it was made: a new one lies past the file's
            // end, which reads as zeros, and SettleWrites sizes the file
            // over it before any other use.
            const uint64_t blockAt = m_nextFreeOffset * VHDX_MIB;
            m_bat[index] = blockAt | VHDX_BLOCK_FULLY_PRESENT;
            m_nextFreeOffset += m_blockSize / VHDX_MIB;
            at = blockAt + uint64_t(offset) * L;
        } else {
            // A new block holds zeros around the part. The file is extended
            // over the whole block, which leaves it a hole that reads as
            // zeros, and only the part's data is written into it.
            uint64_t blockAt = m_nextFreeOffset * VHDX_MIB;
            uint64_t size = 0;
            // size keeps the length from before the extension, which the loop below needs to tell
            // old bytes from the new hole. SetSize is called only to make the file longer, never
            // to cut it.
            if (!m_file.GetSize(&size) || (size < blockAt + m_blockSize && !m_file.SetSize(blockAt + m_blockSize))) {
                NoteWriteFailure(L"cannot extend to " + std::to_wstring(blockAt + m_blockSize) + L" bytes");
                return failBlock();
            }
            // The next free offset lies at or beyond the end of the file; should
            // the file reach into the block all the same, its old bytes there
            // are overwritten with zeros.
            static const std::vector<uint8_t> zeros(VHDX_MIB, 0);
            for (uint64_t z = blockAt; z < std::min<uint64_t>(size, blockAt + m_blockSize); z += VHDX_MIB) {
                if (!writeStructToFile(z, zeros.data(),
                                       size_t(std::min<uint64_t>(VHDX_MIB, blockAt + m_blockSize - z))))
                    return failBlock();
            }
            // The entry is set after the extension and the clearing have worked, so a failure in
            // either leaves the table without this block.
            m_bat[index] = blockAt | VHDX_BLOCK_FULLY_PRESENT;
            m_nextFreeOffset += m_blockSize / VHDX_MIB;
            at = blockAt + uint64_t(offset) * L;
        }
        if (!writePayload(at, in, bytes, true))
            return failBlock();
        in += bytes;
        firstSector += part;
        count -= part;
    }
    return ImageStatus::Success;
}

// The same as WriteImage, except that the queue may keep using the caller's bytes instead of
// finishing with them before the return. *kept receives what the queue reported, whatever the
// status, and the caller gives it back through ReleaseKept.
int32_t CVHDXFile::WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                                  uint64_t* kept)
{
    // Keeping makes sense only while the queue works in a thread of its own. The flag is turned
    // off again below so that a plain WriteImage does not pass m_kept on.
    m_keepCallerBytes = m_writes.Threaded();
    m_kept = 0;
    const int32_t status = WriteImage(buffer, firstSector, count, allZero);
    m_keepCallerBytes = false;
    *kept = m_kept;
    return status;
}

void CVHDXFile::ReleaseKept(uint64_t kept) { m_writes.Release(kept); }

// Writes the whole table after the payload has been settled, so that the file's table does not
// name blocks whose data is still in the queue. The test is on m_file and not on IsOpen, since a
// disk of no sectors has an empty table and is still a valid image to flush.
int32_t CVHDXFile::FlushImage()
{
    if (!m_file.IsOpen())
        return ImageStatus::Success;
    if (!SettleWrites())
        return ImageStatus::CreateFailed;
    std::vector<uint8_t> raw(m_bat.size() * 8);
    for (size_t i = 0; i < m_bat.size(); ++i)
        support::store_le64(raw.data() + 8 * i, m_bat[i]);
    if (!raw.empty() && !writeStructToFile(m_batOffset, raw.data(), raw.size())) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::CreateFailed;
    }
    return ImageStatus::Success;
}

// Gives 0 while no sector size is known, which also avoids the division by zero. A disk size that
// is not a multiple of the sector size is rounded down.
uint64_t CVHDXFile::GetCapacityInSectors() { return m_logicalSectorSize ? m_virtualDiskSize / m_logicalSectorSize : 0; }

// Counts in whole blocks: three held blocks of 65536 sectors give 196608, even if one is only
// partially present or the disk ends within the last one.
uint64_t CVHDXFile::GetAllocatedSectors()
{
    if (!IsOpen())
        return 0;
    const uint64_t s = SectorsPerBlock();
    uint64_t dataBlocks = CeilDiv(m_virtualDiskSize, m_blockSize);
    uint64_t total = 0;
    for (uint64_t block = 0; block < dataBlocks; ++block) {
        uint64_t index = DataEntryIndex(block);
        if (index >= m_bat.size())
            continue;
        uint64_t state = m_bat[index] & VHDX_BAT_STATE_MASK;
        bool held = state == VHDX_BLOCK_FULLY_PRESENT || state == VHDX_BLOCK_PARTIALLY_PRESENT;
        // A block this file lacks counts as held if some parent has it. The walk ends at the first
        // parent that gives an answer: a block held there, a state that reads as zeros, or a file
        // with no parent of its own.
        if (!held && state == VHDX_BLOCK_NOT_PRESENT && !m_parentLocator.empty()) {
            uint64_t sector = block * s;
            for (CVHDXFile* up = m_parent.get(); up && up->IsOpen(); up = up->m_parent.get()) {
                // Parents may have another block size, so the block is looked up by its first
                // sector. Block 3 of 65536 sectors starts at sector 196608, which in a parent with
                // 4096 sectors per block is block 48.
                uint64_t upIndex = up->DataEntryIndex(sector / up->SectorsPerBlock());
                uint64_t upState = up->BatEntry(upIndex) & VHDX_BAT_STATE_MASK;
                if (upState == VHDX_BLOCK_FULLY_PRESENT || upState == VHDX_BLOCK_PARTIALLY_PRESENT) {
                    held = true;
                    break;
                }
                if (upState != VHDX_BLOCK_NOT_PRESENT || up->m_parentLocator.empty())
                    break;
            }
        }
        if (held)
            total += s;
    }
    return total;
}

// Ends the queue and closes the file before removing it, so that no write is still under way. The
// path is kept from the last open or creation; parents are not removed.
void CVHDXFile::Delete()
{
    m_writes.Stop();
    m_created = false;
    m_file.Close();
    m_bat.clear();
    if (!m_path.empty())
        dux_formats::DeletePath(m_path);
}

// A differencing disk reports the type of its parent, and so in the end that of the file at the
// root of the chain. For that file, bit 0 of the file parameters tells fixed from dynamic.
ImageFileType CVHDXFile::GetImageType()
{
    if (m_parent)
        return m_parent->GetImageType();
    bool fixed = (m_fileParameterFlags & 1) != 0;
    if (m_logicalSectorSize == 4096)
        return fixed ? IMAGE_TYPE_VHDX_4K_FIXED : IMAGE_TYPE_VHDX_4K_DYNAMIC;
    return fixed ? IMAGE_TYPE_VHDX_FIXED : IMAGE_TYPE_VHDX_DYNAMIC;
}

dux::Error CVHDXFile::LastError(int32_t status)
{
    return dux_formats::WithSystemReason(IImageFile::LastError(status), m_file);
}

bool CVHDXFile::GetLastErrorText(wchar_t* buffer, uint32_t capacity)
{
    return CopyErrorTextWhole(m_errorText, buffer, capacity);
}

int32_t CVHDXFile::Mount(std::wstring& physicalPath)
{
    return MountVirtualDisk(
        "CVHDXFile", 3, m_path,
        [this] {
            // The queue is settled while the file is still open and m_created still set, as
            // SettleWrites does nothing without that flag. Dropping m_parent closes the files of
            // the whole chain. The block table is not written here, so FlushImage has to come
            // first if blocks were added.
            SettleWrites();
            m_writes.Stop();
            m_created = false;
            m_file.Close();
            m_parent.reset();
        },
        m_attachment, physicalPath, m_errorText);
}

// Finds the next stretch of sectors that this file itself holds rather than its parent, for
// copying a differencing disk's changes. On entry the arguments give where to look and how many
// sectors fit in the buffer; on return they give where the stretch starts and how long it is. A
// count of 0 means that nothing more follows.
int32_t CVHDXFile::SynchronizeImage(void* buffer, uint64_t* startSector, uint64_t* sectorCount)
{
    if (m_parentLocator.empty())
        return ImageStatus::NotSupported;
    m_unallocatedState = false;
    const uint64_t s = SectorsPerBlock();
    const uint32_t L = m_logicalSectorSize;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t start = *startSector;
    uint64_t want = *sectorCount;
    uint64_t gathered = 0;
    uint64_t dataBlocks = CeilDiv(m_virtualDiskSize, m_blockSize);
    uint64_t block = start / s;
    uint64_t offset = start % s;
    while (want > 0 && block < dataBlocks) {
        // While nothing is gathered the walk covers the rest of the block,
        // so that a small buffer does not skip sectors it never examined.
        uint64_t rest = s - offset;
        uint64_t part = std::min(rest, want);
        uint64_t index = DataEntryIndex(block);
        uint64_t entry = BatEntry(index);
        uint64_t state = entry & VHDX_BAT_STATE_MASK;
        uint64_t fileOffset = entry & VHDX_BAT_OFFSET_MASK;
        uint8_t* dest = out + gathered * L;
        // A block left to the parent ends a stretch that has begun; before that it just moves the
        // start past itself.
        if (state == VHDX_BLOCK_NOT_PRESENT) {
            if (gathered)
                break;
            start += rest;
        } else if (state == VHDX_BLOCK_FULLY_PRESENT && fileOffset != 0) {
            if (!readStructFromFile(fileOffset + offset * L, dest, part * L)) {
                return ReadFailure(L"payload block " + std::to_wstring(index));
            }
            gathered += part;
            want -= part;
        } else if (state == VHDX_BLOCK_PARTIALLY_PRESENT && fileOffset != 0 &&
                   (BatEntry(BitmapEntryIndex(block)) & VHDX_BAT_STATE_MASK) == VHDX_BLOCK_FULLY_PRESENT &&
                   (BatEntry(BitmapEntryIndex(block)) & VHDX_BAT_OFFSET_MASK) != 0) {
            uint64_t bitmapIndex = BitmapEntryIndex(block);
            std::vector<uint8_t> bits;
            // The bits for the rest of the block are fetched, not only for the wanted part,
            // because absent sectors at the front use up none of the buffer.
            if (!ReadBitmapBits(bitmapIndex, block * s + offset, uint32_t(rest), &bits)) {
                return ReadFailure(L"sector bitmap block " + std::to_wstring(bitmapIndex));
            }
            uint64_t runFirst = offset, run = 0;
            bool endedOnAbsent = false;
            // Take the bits 0 0 1 1 0 with nothing gathered: the two absent sectors move start on
            // by 2, the next two make a run of 2 from offset + 2, and the last one ends the
            // stretch. The caller gets two sectors and asks again from behind them.
            for (uint64_t k = 0; k < rest && run < want; ++k) {
                if (bits[size_t(k)]) {
                    if (run == 0)
                        runFirst = offset + k;
                    ++run;
                } else if (run == 0 && gathered == 0) {
                    ++start;
                } else {
                    endedOnAbsent = true;
                    break;
                }
            }
            if (run > 0) {
                if (!readStructFromFile(fileOffset + runFirst * L, dest, run * L)) {
                    return ReadFailure(L"payload block " + std::to_wstring(index));
                }
                gathered += run;
                want -= run;
            }
            if (endedOnAbsent && gathered)
                break;
        } else {
            // Sectors in the remaining states belong to this file but have no data to read. They
            // are counted, and m_unallocatedState tells that the stretch contains such sectors.
            // The buffer is cleared only for a partially present block whose bitmap cannot be
            // used.
            if (state == VHDX_BLOCK_PARTIALLY_PRESENT)
                std::memset(dest, 0, part * L);
            gathered += part;
            want -= part;
            m_unallocatedState = true;
        }
        ++block;
        offset = 0;
    }
    // The walk skips whole blocks, and the last one may reach past the disk. With 100000 sectors
    // and blocks of 65536, two absent blocks bring start to 131072, which is brought back to
    // 100000.
    if (gathered == 0)
        start = std::min(start, GetCapacityInSectors());
    *startSector = start;
    *sectorCount = gathered;
    return ImageStatus::Success;
}

// Checks the arguments without touching the disk or the open image. NewFile calls it before
// CreateNewFile closes anything, so a refused request leaves the current image usable. *fixed and
// *sectorSize are meaningful only after Success.
int32_t CVHDXFile::CheckNewFile(const std::wstring& name, uint64_t capacityInSectors, ImageFileType type, bool* fixed,
                                uint32_t* sectorSize)
{
    std::wstring ext;
    if (!dux_formats::LowerExtension(name, &ext) || !IsFamilyExtension(ImageFamily::Vhdx, ext)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        AddReason(name + L" does not end in .vhdx or .avhdx");
        return ImageStatus::InvalidName;
    }
    switch (type) {
    case IMAGE_TYPE_VHDX_4K_DYNAMIC:
    case IMAGE_TYPE_VHDX_DYNAMIC: *fixed = false; break;
    case IMAGE_TYPE_VHDX_4K_FIXED:
    case IMAGE_TYPE_VHDX_FIXED: *fixed = true; break;
    default:
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE);
        AddReason(L"the image type " + std::to_wstring(int(type)) + L" of " + name + L" is not a VHDX type");
        return ImageStatus::InvalidName;
    }
    const uint32_t L = (type == IMAGE_TYPE_VHDX_4K_DYNAMIC || type == IMAGE_TYPE_VHDX_4K_FIXED) ? 4096 : 512;
    // A disk of no sectors is a valid disk (a table without entries).
    if (capacityInSectors > VHDX_MAX_VIRTUAL_SIZE / L) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        AddReason(L"a VHDX holds at most " + std::to_wstring(VHDX_MAX_VIRTUAL_SIZE / L) + L" sectors of " +
                  std::to_wstring(L) + L" bytes, not " + std::to_wstring(capacityInSectors) + L" (" + name + L")");
        return ImageStatus::InvalidArgument;
    }
    *sectorSize = L;
    return ImageStatus::Success;
}

// An existing file is reported and not overwritten.
int32_t CVHDXFile::CreateNewFile(const std::wstring& name)
{
    CloseAll();
    if (!m_file.CreateNew(name)) {
        if (m_file.LastError() == EEXIST) {
            SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_EXISTS);
            AddReason(name + L" exists already");
            return ImageStatus::FileExists;
        }
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE);
        AddReason(L"cannot create " + name + L": " + m_file.LastErrorText());
        return ImageStatus::CreateFailed;
    }
    // Set only once the file was made by this call. Delete removes whatever m_path names, so a
    // name that was refused must not be put there.
    m_path = name;
    return ImageStatus::Success;
}

// Fixes the geometry of a new file before anything is written. The first MiB holds identifier,
// headers and region tables, the second the log, the third the metadata; the block table starts at
// 3 MiB and the payload follows it. The writers below use these same offsets, so they have to be
// changed together.
CVHDXFile::NewLayout CVHDXFile::LayOutNewFile(uint32_t sectorSize, uint64_t capacityInSectors, bool fixed)
{
    m_logicalSectorSize = sectorSize;
    m_physicalSectorSize = 4096;
    m_blockSize = VHDX_NEW_BLOCK_SIZE;
    m_virtualDiskSize = uint64_t(sectorSize) * capacityInSectors;
    m_fileParameterFlags = fixed ? 1 : 0;
    m_chunkRatio = uint32_t((uint64_t(1) << 23) * sectorSize / m_blockSize);
    NewLayout layout;
    layout.dataBlocks = CeilDiv(m_virtualDiskSize, m_blockSize);
    // For 10 GiB in 32 MiB blocks with a chunk ratio of 128 there are 320 + 319 / 128 = 322
    // entries, or 2576 bytes. The region is rounded up to 1 MiB, and the payload starts at 4 MiB.
    uint64_t entries = layout.dataBlocks == 0 ? 0 : layout.dataBlocks + (layout.dataBlocks - 1) / m_chunkRatio;
    layout.batLength = std::max<uint64_t>(1, CeilDiv(entries * 8, VHDX_MIB)) * VHDX_MIB;
    if (layout.dataBlocks == 0) {
        // A disk of no sectors has no entries, but other readers count one
        // less than no block in 32 bits, (2^32 - 1) / chunk ratio entries:
        // the table region is made that long (all of it unused) so that
        // they open the image.
        uint64_t counted = 0xFFFFFFFFull / m_chunkRatio;
        layout.batLength = std::max<uint64_t>(1, CeilDiv(counted * 8, VHDX_MIB)) * VHDX_MIB;
    }
    m_bat.assign(size_t(entries), 0);
    m_batEntries = uint32_t(entries);
    m_batOffset = 3 * VHDX_MIB;
    layout.headerArea = 3 * VHDX_MIB + layout.batLength;
    return layout;
}

// Like the three writers that follow, it returns null on success or the name of the part that
// failed, which NewFile puts into its message. The log GUID in the headers is left unset, so
// OpenLog finds no log to replay in the new file.
const wchar_t* CVHDXFile::WriteNewHeaders()
{
    uint8_t identifier[520] = {};
    std::memcpy(identifier, "vhdxfile", 8);
    if (!writeStructToFile(0, identifier, sizeof identifier))
        return L"the identifier";

    VHDX_HEADER header{};
    header.signature = SIG_HEAD;
    if (!Guid::Create(&header.fileWriteGuid))
        return L"the headers (no new identity could be made)";
    if (!Guid::Create(&header.dataWriteGuid))
        return L"the headers (no new identity could be made)";
    header.logVersion = 0;
    header.version = 1;
    header.logLength = uint32_t(VHDX_MIB);
    header.logOffset = VHDX_MIB;
    std::vector<uint8_t> disk(VHDX_HEADER_SIZE);
    // The copies differ in sequence number and checksum. The higher number in the second makes it
    // the current one for getCurrentHeader.
    header.sequenceNumber = 1;
    VhdxHeaderToDisk(header, disk.data());
    if (!writeStructToFile(VHDX_HEADER1_OFFSET, disk.data(), disk.size()))
        return L"header 1";
    header.sequenceNumber = 2;
    VhdxHeaderToDisk(header, disk.data());
    if (!writeStructToFile(VHDX_HEADER2_OFFSET, disk.data(), disk.size()))
        return L"header 2";
    return nullptr;
}

// Writes the same table to both places, so that either copy is enough for getRegions. The offsets
// and lengths must agree with LayOutNewFile.
const wchar_t* CVHDXFile::WriteNewRegions(uint64_t batLength)
{
    std::vector<uint8_t> regions(VHDX_REGION_TABLE_SIZE, 0);
    support::store_le32(regions.data(), SIG_REGI);
    support::store_le32(regions.data() + 8, 2);
    VhdxRegionEntryToDisk({m_batRegionGuid, m_batOffset, uint32_t(batLength), 1}, regions.data() + 16);
    VhdxRegionEntryToDisk({m_metadataRegionGuid, 2 * VHDX_MIB, uint32_t(VHDX_MIB), 1}, regions.data() + 48);
    // The checksum comes last, while its field at byte 4 is still zero from the vector's
    // construction.
    support::store_le32(regions.data() + 4, support::crc32c(regions.data(), regions.size()));
    if (!writeStructToFile(VHDX_REGION1_OFFSET, regions.data(), regions.size()))
        return L"region table 1";
    if (!writeStructToFile(VHDX_REGION2_OFFSET, regions.data(), regions.size()))
        return L"region table 2";
    return nullptr;
}

// Writes one entry without descriptors, which OpenLog reports as an empty log. The file must have
// its size already, because that size is recorded in the entry.
const wchar_t* CVHDXFile::WriteNewLog()
{
    std::vector<uint8_t> logEntry(4096, 0);
    Guid logGuid;
    if (!Guid::Create(&logGuid))
        return L"the log (no new identity could be made)";
    uint64_t fileSize = 0;
    if (!m_file.GetSize(&fileSize))
        return L"the log (the file size is unknown)";
    VhdxLogEntryHeaderToDisk({0, 4096, 0, 1, 0, logGuid, fileSize, fileSize}, logEntry.data());
    support::store_le32(logEntry.data() + 4, support::crc32c(logEntry.data(), logEntry.size()));
    // The checksum covers 4096 bytes, yet 64 are enough to write: the rest of the entry is zero
    // and lies in a part of the file that already reads as zeros.
    if (!writeStructToFile(VHDX_MIB, logEntry.data(), 64))
        return L"the log header";
    return nullptr;
}

// Writes a table of five items and then their values, which lie one behind the other 64 KiB into
// the region: 8, 8, 4, 4 and 16 bytes at relative offsets 0, 8, 16, 20 and 24. The offsets in the
// table and those in the writes below are stated separately and must stay equal.
const wchar_t* CVHDXFile::WriteNewMetadata()
{
    const uint64_t meta = 2 * VHDX_MIB;
    const uint32_t values = 64 * 1024;
    uint8_t table[32 + 5 * 32] = {};
    std::memcpy(table, "metadata", 8);
    support::store_le16(table + 10, 5);
    VhdxMetadataEntryToDisk({m_fileParametersGuid, values, 8, 4}, table + 32);
    VhdxMetadataEntryToDisk({m_virtualDiskSizeGuid, values + 8, 8, 6}, table + 64);
    VhdxMetadataEntryToDisk({m_logicalSectorSizeGuid, values + 16, 4, 6}, table + 96);
    VhdxMetadataEntryToDisk({m_physicalSectorSizeGuid, values + 20, 4, 6}, table + 128);
    VhdxMetadataEntryToDisk({m_page83Guid, values + 24, 16, 6}, table + 160);
    if (!writeStructToFile(meta, table, sizeof table))
        return L"the metadata header";
    uint8_t value[16];
    support::store_le32(value, m_blockSize);
    support::store_le32(value + 4, m_fileParameterFlags);
    if (!writeStructToFile(meta + values, value, 8))
        return L"the metadata parameters";
    support::store_le64(value, m_virtualDiskSize);
    if (!writeStructToFile(meta + values + 8, value, 8))
        return L"the metadata disk size";
    support::store_le32(value, m_logicalSectorSize);
    if (!writeStructToFile(meta + values + 16, value, 4))
        return L"the metadata logical sector size";
    support::store_le32(value, m_physicalSectorSize);
    if (!writeStructToFile(meta + values + 20, value, 4))
        return L"the metadata physical sector size";
    Guid page83;
    if (!Guid::Create(&page83))
        return L"the metadata page83 (no new identity could be made)";
    page83.ToLE(value);
    if (!writeStructToFile(meta + values + 24, value, 16))
        return L"the metadata page83";
    return nullptr;
}

// Creates an empty image and leaves it open for writing. If a step fails after the file was made,
// the file stays on disk and m_path names it, so Delete can remove it.
int32_t CVHDXFile::NewFile(const wchar_t* path, uint64_t capacityInSectors, ImageFileType type,
                           ImageProgressCallback progress, CancelEventHandle cancelEvent)
{
    std::wstring name = path ? path : L"";
    bool fixed = false;
    uint32_t sectorSize = 512;
    if (int32_t status = CheckNewFile(name, capacityInSectors, type, &fixed, &sectorSize);
        status != ImageStatus::Success)
        return status;
    if (int32_t status = CreateNewFile(name); status != ImageStatus::Success)
        return status;
    // The failed write's reason follows the phrase (SetError); a step
    // without one is named.
    auto fail = [&](const wchar_t* step) {
        if (m_transferReason.empty())
            NoteWriteFailure(std::wstring(L"cannot write ") + (step ? step : L"the structures") + L" of");
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE);
        m_bat.clear();
        return ImageStatus::CreateFailed;
    };

    const NewLayout layout = LayOutNewFile(sectorSize, capacityInSectors, fixed);
    const uint64_t headerArea = layout.headerArea;
    const uint64_t dataBlocks = layout.dataBlocks;
    if (fixed) {
        // A fixed image gets its full length at once: 320 blocks of 32 MiB behind 4 MiB of
        // structures make 10244 MiB.
        if (!m_file.SetSize(dataBlocks * m_blockSize + headerArea)) {
            NoteWriteFailure(L"cannot size to " + std::to_wstring(dataBlocks * m_blockSize + headerArea) + L" bytes");
            return fail(nullptr);
        }
    }
    // The file was made empty here: the header area is a hole that reads as
    // zeros, into which the structures below are written.
    if (!fixed && !m_file.SetSize(headerArea)) {
        NoteWriteFailure(L"cannot size to " + std::to_wstring(headerArea) + L" bytes");
        return fail(nullptr);
    }
    // The blocks of a fixed image lie in disk order without gaps. DataEntryIndex leaves out the
    // bitmap entries: with a chunk ratio of 128, block 128 goes to entry 129.
    if (fixed)
        for (uint64_t i = 0; i < dataBlocks; ++i)
            m_bat[size_t(DataEntryIndex(i))] = (headerArea + i * m_blockSize) | VHDX_BLOCK_FULLY_PRESENT;

    // Each step stops at its first failed write, and the steps stop there too.
    const wchar_t* failed = WriteNewHeaders();
    if (!failed)
        failed = WriteNewRegions(layout.batLength);
    if (!failed)
        failed = WriteNewLog();
    if (!failed)
        failed = WriteNewMetadata();
    if (failed)
        return fail(failed);

    // Writes the first block table. m_created is still false here, so SettleWrites returns at once
    // and does not use m_nextFreeOffset, which gets its value only below.
    if (FlushImage() != ImageStatus::Success) {
        m_bat.clear();
        return ImageStatus::CreateFailed;
    }
    // Has to be set before m_created, since SettleWrites extends the file to this offset. A fixed
    // image has all its blocks placed, so there it points to the end of the file.
    m_nextFreeOffset = headerArea / VHDX_MIB;
    if (fixed)
        m_nextFreeOffset += dataBlocks * (m_blockSize / VHDX_MIB);
    // The payload area (the pre-sized body, or the blocks a dynamic file
    // appends) reads as zeros until it is written.
    m_file.SetFreshRange(headerArea, fixed ? headerArea + dataBlocks * m_blockSize : UINT64_MAX);
    m_file.SetEarlyWriteBack(true); // written back while the copy goes on, not all at the end
    // The copy reads its next chunk while this one is written.
    m_created = true;
    m_writes.Start();
    return ImageStatus::Success;
}
