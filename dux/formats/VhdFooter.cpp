// VHD footer, geometry, the common body and the fixed body.
#include "dux/formats/DiskFile.h"
#include "dux/formats/Guid.h"
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/formats/VhdFile.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <ctime>

using dux_formats::DiskFile;

namespace {
// Fields must be 2, 4 or 8 bytes wide, because anything that is neither 2 nor 4 bytes takes the
// 64-bit branch. A swap undoes itself, so the same function serves reading and writing.
template <typename T> T Swap(T v)
{
    if constexpr (sizeof(T) == 2)
        return T(__builtin_bswap16(v));
    else if constexpr (sizeof(T) == 4)
        return T(__builtin_bswap32(v));
    else
        return T(__builtin_bswap64(v));
}
// The file is big-endian; this system is little-endian.
template <typename T> void SwapField(T& field) { field = Swap(field); }

// Adds up the bytes one by one in 32 bits and returns the one's complement, so a sum of 0x1000
// gives 0xFFFFEFFF. The four bytes at checksumOffset are left out because they hold the result
// itself. A sum of single bytes does not depend on their order, so a structure gives the same
// checksum before and after its fields are swapped.
uint32_t ByteSumComplement(const void* data, size_t size, size_t checksumOffset)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        if (i < checksumOffset || i >= checksumOffset + 4)
            sum += p[i];
    return ~sum;
}
} // namespace

// Turns a footer from file order to host order, or back again. ReadFooter uses it after reading;
// the writers use it on a copy, so that m_footer stays in host order. Byte arrays such as the
// cookie and uniqueId, and one-byte fields such as heads, are left as they are.
void SwapVhdFooter(VHD_FOOTER* f)
{
    SwapField(f->features);
    SwapField(f->fileFormatVersion);
    SwapField(f->dataOffset);
    SwapField(f->timeStamp);
    SwapField(f->creatorVersion);
    SwapField(f->originalSize);
    SwapField(f->currentSize);
    SwapField(f->cylinders);
    SwapField(f->diskType);
    SwapField(f->checksum);
}

// Works both ways, as SwapVhdFooter does. parentUniqueId is not swapped, so it can be compared
// byte for byte with the uniqueId of a parent's footer.
void SwapVhdDynamicHeader(VHD_DYNAMIC_HEADER* h)
{
    SwapField(h->dataOffset);
    SwapField(h->tableOffset);
    SwapField(h->headerVersion);
    SwapField(h->maxTableEntries);
    SwapField(h->blockSize);
    SwapField(h->checksum);
    SwapField(h->parentTimeStamp);
    // The name is an array of 16-bit units, each of which is swapped by itself; the order of the
    // units does not change.
    for (auto& unit : h->parentUnicodeName)
        SwapField(unit);
    for (auto& locator : h->parentLocators) {
        SwapField(locator.platformCode);
        SwapField(locator.platformDataSpace);
        SwapField(locator.platformDataLength);
        SwapField(locator.platformDataOffset);
    }
}

// Rounds up, so a size of 1000 bytes counts as 2 sectors. Testing the remainder instead of adding
// 511 first keeps a size near the 64-bit limit from wrapping to a small number.
uint64_t VhdDiskSectors(const VHD_FOOTER& footer)
{
    return footer.currentSize / 512 + (footer.currentSize % 512 != 0 ? 1 : 0);
}

uint32_t VhdFooterChecksum(const VHD_FOOTER& footer)
{
    return ByteSumComplement(&footer, sizeof footer, offsetof(VHD_FOOTER, checksum));
}

uint32_t VhdDynamicHeaderChecksum(const VHD_DYNAMIC_HEADER& header)
{
    return ByteSumComplement(&header, sizeof header, offsetof(VHD_DYNAMIC_HEADER, checksum));
}

// Finds a cylinder, head and sector split for the capacity by trying larger track sizes until the
// cylinders fit. For 204800 sectors, 17 per track gives 12047 tracks, 12 heads and 1003 cylinders.
// For 2097152 sectors, 17 and 31 per track are both too small, and 63 gives 33288 tracks, 16 heads
// and 2080 cylinders. Divisions round down, so the product may be less than the capacity; the true
// size is in currentSize.
void VhdGeometry(uint64_t capacityInSectors, uint16_t* cylinders, uint8_t* heads, uint8_t* sectorsPerTrack)
{
    // The cap is the largest disk the three fields can state, 267382800 sectors. It also keeps the
    // cylinders at 65535 or less, so the cast to 16 bits below loses nothing.
    uint64_t total = std::min<uint64_t>(capacityInSectors, 65535ull * 16 * 255);
    uint64_t spt, hd, cylTimesHeads;
    if (total >= 65535ull * 16 * 63) {
        spt = 255;
        hd = 16;
        cylTimesHeads = total / spt;
    } else {
        spt = 17;
        cylTimesHeads = total / spt;
        // Rounds up to the fewest heads that keep the cylinders at about 1024 or below; the result
        // may exceed 16, which the next test catches.
        hd = (cylTimesHeads + 1023) / 1024;
        if (hd < 4)
            hd = 4;
        if (cylTimesHeads >= hd * 1024 || hd > 16) {
            spt = 31;
            hd = 16;
            cylTimesHeads = total / spt;
        }
        // Runs on the values the step before may have replaced: with 31 sectors per track and 16
        // heads, 16384 tracks or more lead to 63 sectors per track.
        if (cylTimesHeads >= hd * 1024) {
            spt = 63;
            hd = 16;
            cylTimesHeads = total / spt;
        }
    }
    *cylinders = uint16_t(cylTimesHeads / hd);
    *heads = uint8_t(hd);
    *sectorsPerTrack = uint8_t(spt);
}

// Fills in what fixed and dynamic disks share, in host order. The caller must still set diskType
// and dataOffset, and after them the checksum, which covers both. Returns false when no identity
// can be made; the footer is then only partly filled and must not be written.
bool BuildVhdFooter(VHD_FOOTER* f, uint64_t capacityInSectors)
{
    std::memset(f, 0, sizeof *f);
    std::memcpy(f->cookie, "conectix", 8);
    f->features = 2;
    f->fileFormatVersion = VHD_FORMAT_VERSION;
    // 946684800 is the Unix time of the start of the year 2000 in UTC, from which a VHD counts its
    // seconds. The 32-bit field has room until the year 2136.
    f->timeStamp = uint32_t(uint64_t(time(nullptr)) - 946684800u);
    std::memcpy(f->creatorApplication, "dux ", 4);
    f->creatorVersion = 0x00010000;
    std::memcpy(f->creatorHostOS, "Wi2k", 4);
    // The product must not overflow: both New methods check the capacity against a limit before
    // they call this.
    f->originalSize = capacityInSectors * 512;
    f->currentSize = capacityInSectors * 512;
    VhdGeometry(capacityInSectors, &f->cylinders, &f->heads, &f->sectorsPerTrack);
    dux_formats::Guid id;
    if (!dux_formats::Guid::Create(&id))
        return false;
    id.ToBE(f->uniqueId);
    return true;
}

namespace {
// A 64-bit value has at most 16 hex digits, so 20 characters hold it with its terminator.
std::wstring Hex(uint64_t value)
{
    wchar_t text[20];
    std::swprintf(text, 20, L"%llx", static_cast<unsigned long long>(value));
    return text;
}
} // namespace

CVHDExtent::CVHDExtent(std::unique_ptr<DiskFile> file) : m_file(std::move(file)) { }

CVHDExtent::~CVHDExtent() = default;

// The raw read by byte offset that the bodies build on; the overloads that take the buffer first
// count in sectors. A non-null allZero selects ReadData, which also reports on zeros. On failure
// the reason goes into m_transferReason, and the caller still has to set the error phrase.
bool CVHDExtent::Read(uint64_t offset, void* buffer, size_t bytes, bool* allZero)
{
    m_transferReason.clear();
    if (!m_file) {
        m_transferReason = L"cannot read " + std::to_wstring(bytes) + L" bytes at offset " + std::to_wstring(offset) +
                           L": " + format_error_w(EBADF);
        return false;
    }
    // Data the file no longer holds (it was cut) is never read as zeros.
    const dux::Error failure =
        allZero ? m_file->ReadData(offset, buffer, bytes, allZero) : m_file->Read(offset, buffer, bytes);
    if (!failure)
        return true;
    report_error(LogLevel::Error, -1, "ERROR: CVHDExtent::Read: %s", dux::LogText(L"", failure).c_str());
    m_transferReason = failure.Reason();
    return false;
}

// With payload set the bytes go through WriteData, otherwise through WriteAt; disk contents use
// the first, while footers, headers, tables and bitmaps use the second. As with the raw Read, a
// failure leaves only m_transferReason, and the caller adds the phrase.
bool CVHDExtent::Write(uint64_t offset, const void* buffer, size_t bytes, bool payload)
{
    m_transferReason.clear();
    if (m_file && (payload ? m_file->WriteData(offset, buffer, bytes) : m_file->WriteAt(offset, buffer, bytes)))
        return true;
    // A short write is told apart first, so that its message speaks of a partial write and not of
    // an error code.
    if (m_file && m_file->LastWasShort()) {
        m_transferReason = L"only part of the " + std::to_wstring(bytes) + L" bytes at offset " +
                           std::to_wstring(offset) + L" of " + m_file->Name() + L" was written";
    } else {
        int code = m_file ? m_file->LastError() : EBADF;
        m_transferReason = L"cannot write " + std::to_wstring(bytes) + L" bytes at offset " + std::to_wstring(offset) +
                           (m_file ? L" of " + m_file->Name() : std::wstring()) + L": " + format_error_w(code);
    }
    return false;
}

// Words a failure of the writer m_writes. The failed write may be an earlier one than the
// caller's, so no offset or byte count is given, unlike in Write.
void CVHDExtent::NoteThreadWriteFailure()
{
    const int code = m_file ? m_file->LastError() : EBADF;
    if (m_file && m_file->LastWasShort()) {
        m_transferReason = L"only part of a write of the data of " + m_file->Name() + L" was written";
    } else {
        m_transferReason = L"cannot write the data of " + (m_file ? m_file->Name() : std::wstring(L"the disk")) +
                           L": " + format_error_w(code);
    }
}

// Logs the reason, keeps it, sets the phrase and hands the code back, so that a check can refuse
// an image in one return statement.
int32_t CVHDExtent::Refuse(int32_t code, const char* phraseId, const std::wstring& reason)
{
    report_error(LogLevel::Error, -1, "ERROR: %s.", dux_formats::WideToUtf8(reason).c_str());
    m_transferReason = reason;
    SetError(phraseId);
    return code;
}

// Reads the footer from the last 512 bytes or from byte 0 and turns it to host order. Nothing in
// it is checked here; CheckFooter must follow before a field is used.
dux::Error CVHDExtent::ReadFooter(DiskFile& file, VHD_FOOTER* footer, bool fromEnd)
{
    // Cleared first, so that a return before the read leaves no fields of an earlier attempt:
    // FindFooter passes the same structure twice.
    std::memset(footer, 0, sizeof *footer);
    uint64_t offset = 0;
    if (fromEnd) {
        uint64_t size = 0;
        if (!file.GetSize(&size))
            return dux::SystemError(ImageStatus::OpenFailed, L"cannot tell the size of " + file.Name(),
                                    file.LastError());
        // Must come before the subtraction below, which would wrap for a file smaller than a
        // footer.
        if (size < sizeof *footer)
            return dux::Error(ImageStatus::OpenFailed, file.Name() + L" holds " + std::to_wstring(size) +
                                                           L" bytes, too few for a VHD footer of 512");
        offset = size - sizeof *footer;
    }
    if (dux::Error failure = file.Read(offset, footer, sizeof *footer, ImageStatus::OpenFailed))
        return failure;
    SwapVhdFooter(footer);
    return {};
}

// Expects host order. The cookie is tested first, so that a file of another kind is called no VHD
// instead of a damaged one. The disk type is not judged here; MakeVhdBody returns null for one it
// does not know.
dux::Error CVHDExtent::CheckFooter(const VHD_FOOTER& footer, const std::wstring& where)
{
    auto refuse = [&](const std::wstring& what) { return dux::Error(ImageStatus::InvalidFormat, where + L" " + what); };
    if (std::memcmp(footer.cookie, "conectix", 8) != 0)
        return refuse(L"has no \"conectix\" cookie: it is no VHD footer");
    if (const uint32_t sum = VhdFooterChecksum(footer); sum != footer.checksum)
        return refuse(L"does not match its checksum (0x" + Hex(footer.checksum) + L" stored, 0x" + Hex(sum) +
                      L" computed)");
    if (footer.fileFormatVersion != VHD_FORMAT_VERSION)
        return refuse(L"has the format version 0x" + Hex(footer.fileFormatVersion) + L", not 0x" +
                      Hex(VHD_FORMAT_VERSION));
    if (!(footer.features & 0x2))
        return refuse(L"lacks the reserved feature flag 0x2 (features 0x" + Hex(footer.features) + L")");
    return {};
}

// Tries the end of the file, then byte 0, where CVHDSparseExtent::New puts a second footer. On a
// fixed disk byte 0 belongs to the body, so the second attempt normally fails on the cookie. On
// success the footer is the one that passed.
dux::Error CVHDExtent::FindFooter(DiskFile& file, VHD_FOOTER* footer)
{
    dux::Error atEnd = ReadFooter(file, footer, true);
    if (!atEnd)
        atEnd = CheckFooter(*footer, L"the footer at the end of " + file.Name());
    if (!atEnd)
        return {};
    report_error(LogLevel::Warning, -1, "WARNING: CVHDExtent::FindFooter: %s; the copy at the start is read.",
                 dux::LogText(L"", atEnd).c_str());
    dux::Error atStart = ReadFooter(file, footer, false);
    if (!atStart)
        atStart = CheckFooter(*footer, L"its copy at the start");
    if (!atStart)
        return {};
    // Carries the code of the second attempt but the reasons of both, so the message tells why
    // neither place served.
    return dux::Error(atStart.Code(), atEnd.Reason() + L", and " + atStart.Reason());
}

// The base class is built before the members, so m_file is already set when m_writes is made from
// it. The file must not be null, as it is dereferenced here.
CVHDFlatExtent::CVHDFlatExtent(std::unique_ptr<DiskFile> file) : CVHDExtent(std::move(file)), m_writes(*m_file) { }

// Takes the footer in host order, already checked. A data offset in a fixed disk is only logged,
// since the body starts at byte 0 whatever the field says.
int32_t CVHDFlatExtent::Parse(const VHD_FOOTER& footer)
{
    if (footer.dataOffset != VHD_NO_DATA_OFFSET)
        report_error(LogLevel::Warning, -1, "WARNING: CVHDFlatExtent::Parse: DataOffset is fail");
    // The body of a fixed disk is the file before its footer: a size the file
    // cannot hold (a damaged or cut footer) is refused, not read as zeros.
    uint64_t fileSize = 0;
    // The test for 512 bytes guards the subtraction after it. A file of 1049088 bytes can hold a
    // disk of at most 1048576.
    if (!m_file->GetSize(&fileSize) || fileSize < 512 || footer.currentSize > fileSize - 512) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_PARAM,
                      L"the footer of " + m_file->Name() + L" states a disk of " + std::to_wstring(footer.currentSize) +
                          L" bytes, which a file of " + std::to_wstring(fileSize) +
                          L" bytes with its footer cannot hold");
    }
    m_footer = footer;
    return ImageStatus::Success;
}

// Sizes the file for the body alone and prepares the footer in memory; the footer reaches the file
// only in Flush, so a new image is not complete before that. The limit leaves one sector for the
// footer, so that its end still fits in a signed 64-bit offset.
int32_t CVHDFlatExtent::New(uint64_t capacityInSectors)
{
    // A disk of no sectors still keeps one zero sector before its footer:
    // a file that is nothing but a footer is taken for a dynamic disk's
    // header copy by other readers and cannot be opened.
    if (capacityInSectors > uint64_t(INT64_MAX) / 512 - 1 ||
        !m_file->SetSize(capacityInSectors == 0 ? 512 : capacityInSectors * 512)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE);
        return ImageStatus::CreateFailed;
    }
    if (!BuildVhdFooter(&m_footer, capacityInSectors)) {
        m_transferReason = L"no unique identity could be made for the footer of " + m_file->Name();
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE);
        return ImageStatus::CreateFailed;
    }
    m_footer.diskType = VHD_DISK_FIXED;
    m_footer.dataOffset = VHD_NO_DATA_OFFSET;
    m_footer.checksum = VhdFooterChecksum(m_footer);
    m_file->SetFreshRange(0, capacityInSectors * 512); // the body is a hole until written
    m_file->SetEarlyWriteBack(true); // written back while the copy goes on, not all at the end
    m_writes.Start();
    return ImageStatus::Success;
}

bool CVHDFlatExtent::IsOpen() { return m_file && m_file->IsOpen(); }

// Can only clear *allZero, never set it: the caller starts with true and may carry one flag
// through several reads.
int32_t CVHDFlatExtent::Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    size_t bytes = size_t(count) * 512;
    m_writes.Finish(false); // what was written reads back as written
    if (firstSector > uint64_t(INT64_MAX) / 512 || !Read(firstSector * 512, buffer, bytes)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    if (allZero && !IsZeroBuffer(buffer, bytes))
        *allZero = false;
    return ImageStatus::Success;
}

// With no place for a kept handle, the caller keeps no buffer waiting and has nothing to release.
int32_t CVHDFlatExtent::Write(const void* buffer, uint64_t firstSector, uint32_t count)
{
    return WriteKept(buffer, firstSector, count, nullptr);
}

// Writes directly while there is no thread, otherwise through m_writes. Once m_writes has failed,
// later writes also take the second path, so the earlier failure is reported and not passed over
// by a direct write.
int32_t CVHDFlatExtent::WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* kept)
{
    const size_t bytes = size_t(count) * 512;
    if (firstSector <= uint64_t(INT64_MAX) / 512) {
        if (!m_writes.Threaded() && !m_writes.Failed()) {
            if (Write(firstSector * 512, buffer, bytes, true))
                return ImageStatus::Success;
        } else if (m_writes.Write(firstSector * 512, buffer, bytes, true, kept)) {
            return ImageStatus::Success;
        } else {
            NoteThreadWriteFailure(); // this write's, or that of one before it on the thread
        }
    }
    SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
    return ImageStatus::SeekFailed;
}

void CVHDFlatExtent::ReleaseKept(uint64_t kept) { m_writes.Release(kept); }

// Gives the descriptor and byte offset at which the sectors lie unchanged in the file, or -1 when
// they cannot be offered; *offset is then untouched. Pending writes are finished first, so a
// reader of the descriptor does not miss them.
int CVHDFlatExtent::PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset)
{
    // Rounds down, unlike VhdDiskSectors. With a size of 1000 bytes the footer starts at byte
    // 1000, so sector 1, bytes 512 to 1023, would reach into it; only sector 0 counts here.
    const uint64_t capacity = m_footer.currentSize / 512;
    if (!IsOpen() || firstSector > capacity || count > capacity - firstSector || !m_writes.Finish(false) ||
        !m_file->Settle())
        return -1;
    *offset = firstSector * 512;
    return m_file->Fd();
}

// NotSupported sets no error: it tells the caller to write the data itself. Only a copy that was
// tried and failed for another reason gives SeekFailed with a text.
int32_t CVHDFlatExtent::WriteFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
{
    const uint64_t capacity = m_footer.currentSize / 512;
    // The writes on the thread land first, in their order; after a failed
    // one the caller's own write reports it.
    if (!IsOpen() || firstSector > capacity || count > capacity - firstSector || !m_writes.Finish(false))
        return ImageStatus::NotSupported;
    bool refused = false;
    if (m_file->CopyFrom(fd, fileOffset, firstSector * 512, uint64_t(count) * 512, &refused))
        return ImageStatus::Success;
    if (refused)
        return ImageStatus::NotSupported;
    m_transferReason = L"cannot write " + std::to_wstring(uint64_t(count) * 512) + L" bytes at offset " +
                       std::to_wstring(firstSector * 512) + L" of " + m_file->Name() + L": " + m_file->LastErrorText();
    SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
    return ImageStatus::SeekFailed;
}

// Writes the footer behind the body, in file order from a copy. It goes out directly, past the
// thread, so the pending data must be finished first.
int32_t CVHDFlatExtent::Flush()
{
    // The data before the footer; a write that failed on the thread fails the flush.
    if (!m_writes.Finish(false)) {
        NoteThreadWriteFailure();
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    VHD_FOOTER disk = m_footer;
    SwapVhdFooter(&disk);
    // An empty disk has its footer at byte 512, behind the one zero sector New keeps. This must
    // agree with the size given there, since ReadFooter looks for the footer in the last 512
    // bytes.
    if (!Write(m_footer.currentSize == 0 ? 512 : m_footer.currentSize, &disk, sizeof disk)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    return ImageStatus::Success;
}

uint64_t CVHDFlatExtent::GetCapacityInSectors() { return VhdDiskSectors(m_footer); }
// A fixed body stores all its sectors, zeros included, so this equals the capacity.
uint64_t CVHDFlatExtent::GetAllocatedSectors() { return VhdDiskSectors(m_footer); }
