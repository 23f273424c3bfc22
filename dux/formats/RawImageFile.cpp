#include "dux/formats/RawImageFile.h"

#include "dux/formats/DiskFile.h"
#include "dux/formats/Helpers.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

using dux_formats::DiskFile;

namespace {
// The stretches asked for ahead of the reads waiting at most: the reads
// have passed the oldest by then, it is of no more use.
constexpr size_t kMostAsks = 16;
} // namespace

CRawImageFile::CRawImageFile(bool readOnly) : m_readOnly(readOnly) { }

CRawImageFile::~CRawImageFile() = default;

bool CRawImageFile::IsOpen() { return m_file.IsOpen(); }

int32_t CRawImageFile::ParseFile(const wchar_t* path)
{
    m_writes.Stop();
    m_freshEnd = m_writtenEnd = 0;
    m_file.Close();
    m_path.clear();
    m_sizeAtOpen = 0;
    m_aheadFrom = m_aheadTo = 0;
    m_aheadAsks.reset();
    m_aheadInMemory = false;
    m_dataFrom = m_dataEnd = 0;
    m_runDataFrom = m_runDataEnd = 0;
    std::wstring name = path ? path : L"";
    // A read-only image (an input) opens without write access, so that a file
    // the user may read but not write converts.
    if (!m_file.OpenExisting(name, !m_readOnly)) {
        m_errorText = name + L": " + m_file.LastErrorText();
        return m_file.LastError() == ENOENT ? ImageStatus::FileExists : ImageStatus::OpenFailed;
    }
    if (!m_file.GetSize(&m_sizeAtOpen)) {
        m_errorText = name;
        m_file.Close();
        return ImageStatus::OpenFailed;
    }
    m_path = name;
    int32_t status = ReadImage(m_sectorBuffer, 0, 2, nullptr);
    if (status != ImageStatus::Success) {
        m_path.clear();
        return status;
    }
    return ImageStatus::Success;
}

int32_t CRawImageFile::CheckTransfer(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* offset)
{
    if (buffer == nullptr) {
        m_errorText = m_path;
        return ImageStatus::InvalidArgument;
    }
    if (!m_file.IsOpen()) {
        m_errorText = m_path;
        return ImageStatus::NotOpen;
    }
    if (firstSector > uint64_t(INT64_MAX) / 512 - count) {
        m_errorText = m_path;
        return ImageStatus::SeekFailed;
    }
    *offset = firstSector * 512;
    return ImageStatus::Success;
}

int32_t CRawImageFile::ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    uint64_t offset = 0;
    if (int32_t status = CheckTransfer(buffer, firstSector, count, &offset))
        return status;
    size_t bytes = size_t(count) * 512;
    // What was written reads back as written.
    m_writes.Finish(false);
    if (m_readOnly)
        ReadAhead(offset, bytes);
    // Bytes the file held when it was opened must still be there: a file
    // that shrank since (another program truncated it) fails the read rather
    // than giving zeros for its lost data. Beyond the size at open (the tail
    // of a last partial sector) the disk reads as zeros, never as stale bytes.
    const size_t held = offset >= m_sizeAtOpen ? 0 : size_t(std::min<uint64_t>(bytes, m_sizeAtOpen - offset));
    if (dux::Error failure = m_file.Read(offset, buffer, held)) {
        m_errorText = failure.Reason();
        return ImageStatus::ReadFailed;
    }
    std::memset(static_cast<uint8_t*>(buffer) + held, 0, bytes - held);
    if (allZero)
        *allZero = IsZeroBuffer(buffer, bytes);
    return ImageStatus::Success;
}

namespace {
// Data asked for ahead of the reads, and how far into the file it is looked for.
constexpr uint64_t kReadAhead = 8 << 20;
constexpr uint64_t kReadAheadSpan = 64 << 20;
} // namespace

void CRawImageFile::ReadAhead(uint64_t offset, size_t bytes)
{
    const uint64_t end = offset + bytes;
    const bool inside = offset >= m_aheadFrom && offset <= m_aheadTo;
    if (inside && end + kReadAhead / 2 <= m_aheadTo)
        return; // well inside what was asked for
    // Only data is fetched, stretch by stretch: a hole would fill memory
    // with zeros for nothing. Several stretches are asked for at once, so
    // that the disk works on the next ones while the copy takes this one.
    uint64_t at = inside ? std::max(m_aheadTo, end) : end;
    const uint64_t limit = std::min(m_sizeAtOpen, at + kReadAheadSpan);
    uint64_t asked = 0;
    while (at < limit && asked < kReadAhead) {
        // The stretch of data found last is kept until the reads pass it:
        // where the file system walks the file to find a hole (tmpfs), asking
        // again for every few MiB would make the time grow with the square
        // of the size.
        uint64_t data = at, hole = m_dataEnd;
        if (at < m_dataFrom || at >= m_dataEnd) {
            off_t found = lseek(m_file.Fd(), off_t(at), SEEK_DATA);
            if (found < 0 || uint64_t(found) >= limit) {
                at = limit;
                break;
            }
            data = uint64_t(found);
            off_t end = lseek(m_file.Fd(), found, SEEK_HOLE);
            hole = end < 0 ? limit : uint64_t(end);
            if (end >= 0) {
                m_dataFrom = data;
                m_dataEnd = hole;
            }
        }
        uint64_t stop = std::min(hole, limit);
        stop = std::min(stop, data + (kReadAhead - asked));
        if (!m_aheadAsks && !m_aheadInMemory) {
            // A file held in memory has nothing to fetch: there the ask
            // returns at once, and no thread is worth starting for it.
            struct statfs volume;
            m_aheadInMemory =
                fstatfs(m_file.Fd(), &volume) == 0 && (volume.f_type == TMPFS_MAGIC || volume.f_type == RAMFS_MAGIC);
            if (!m_aheadInMemory)
                m_aheadAsks = dux_formats::FileHints::For(
                    m_file.Fd(),
                    [](int fd, uint64_t from, uint64_t size) {
                        posix_fadvise(fd, off_t(from), off_t(size), POSIX_FADV_WILLNEED);
                    },
                    kMostAsks);
        }
        // A hint only: whatever it gives, the read itself decides.
        if (!m_aheadAsks || !m_aheadAsks->Ask(data, stop - data))
            posix_fadvise(m_file.Fd(), off_t(data), off_t(stop - data), POSIX_FADV_WILLNEED);
        asked += stop - data;
        at = stop;
    }
    m_aheadFrom = offset;
    m_aheadTo = std::max(at, end);
}

int32_t CRawImageFile::WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool)
{
    return WriteBytes(buffer, firstSector, count, nullptr);
}

int32_t CRawImageFile::WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool, uint64_t* kept)
{
    *kept = 0;
    return WriteBytes(buffer, firstSector, count, kept);
}

void CRawImageFile::ReleaseKept(uint64_t kept) { m_writes.Release(kept); }

int32_t CRawImageFile::WriteBytes(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* kept)
{
    uint64_t offset = 0;
    if (int32_t status = CheckTransfer(buffer, firstSector, count, &offset))
        return status;
    // The flag is not trusted: the bytes themselves decide. Zero pieces that
    // land where a created image was never written stay holes.
    // A write all of zeros past everything written before, into the body
    // that reads as zeros since creation, would leave nothing but a hole:
    // it is not handed on at all (an input that holds its zeros, a growable
    // VDI, gives the copy many such chunks).
    const uint64_t bytes = uint64_t(count) * 512;
    if (!m_writes.Failed() && offset >= m_writtenEnd && offset + bytes <= m_freshEnd &&
        IsZeroBuffer(buffer, size_t(bytes)))
        return ImageStatus::Success;
    m_writtenEnd = std::max(m_writtenEnd, offset + bytes);
    // A failure on the thread stays: Flush reports it.
    if (!m_writes.Write(offset, buffer, size_t(bytes), true, kept)) {
        m_errorText = m_path;
        return ImageStatus::WriteFailed;
    }
    return ImageStatus::Success;
}

uint64_t CRawImageFile::GetCapacityInSectors()
{
    uint64_t size = 0;
    if (!m_writes.Finish(false) || !m_file.IsOpen() || !m_file.GetSize(&size))
        return 0;
    // A last partial sector is a sector of the disk: its tail past the end
    // of the file reads as zeros. An input keeps the size it was opened with
    // (a file cut since fails the read of what it lost).
    if (m_readOnly)
        size = m_sizeAtOpen;
    return size / 512 + (size % 512 != 0 ? 1 : 0);
}

uint64_t CRawImageFile::GetAllocatedSectors() { return GetCapacityInSectors(); }

uint64_t CRawImageFile::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    // A sector in the stretch of data that the last question met in an input
    // starts no run of zeros, and saying so needs no call into the system: a
    // copy asks before every chunk it reads. The answer "no zeros here" is
    // always safe; the read itself reports a file that changed.
    if (m_readOnly && firstSector < m_runDataEnd / 512 && firstSector >= (m_runDataFrom + 511) / 512)
        return 0;
    uint64_t size = 0;
    // Data still on its way is data.
    if (!m_writes.Finish(false) || !m_file.Settle() || !m_file.IsOpen() || !m_file.GetSize(&size))
        return 0;
    // Sectors the file lost since it was opened are not zeros: the read
    // reports them.
    const uint64_t capacity = std::min(size, m_sizeAtOpen) / 512;
    if (firstSector >= capacity)
        return 0;
    const uint64_t from = firstSector * 512;
    const uint64_t end = (firstSector + std::min(limit, capacity - firstSector)) * 512;
    off_t data = lseek(m_file.Fd(), off_t(from), SEEK_DATA);
    uint64_t holeEnd;
    if (data < 0) {
        if (errno != ENXIO)
            return 0; // no hole information
        holeEnd = size; // nothing but hole up to the end of the file
    } else {
        holeEnd = uint64_t(data);
    }
    if (holeEnd <= from) {
        if (m_readOnly) {
            // Where the data ends is asked once for the stretch.
            const off_t dataEnd = lseek(m_file.Fd(), off_t(from), SEEK_HOLE);
            if (dataEnd > off_t(from)) {
                m_runDataFrom = from;
                m_runDataEnd = uint64_t(dataEnd);
            }
        }
        return 0;
    }
    return (std::min(holeEnd, end) - from) / 512;
}

int CRawImageFile::PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset)
{
    // Only an input: an output's bytes may still be on their way to it.
    if (!m_readOnly || !m_file.IsOpen() || firstSector > m_sizeAtOpen / 512 || count > m_sizeAtOpen / 512 - firstSector)
        return -1;
    *offset = firstSector * 512;
    return m_file.Fd();
}

int32_t CRawImageFile::WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
{
    uint64_t offset = 0;
    if (int32_t status = CheckTransfer(&fd, firstSector, count, &offset))
        return status;
    // The writes handed to the thread land first, in their order.
    if (m_readOnly || !m_writes.Finish(false))
        return ImageStatus::NotSupported;
    m_writtenEnd = std::max(m_writtenEnd, offset + uint64_t(count) * 512);
    bool refused = false;
    if (m_file.CopyFrom(fd, fileOffset, offset, uint64_t(count) * 512, &refused))
        return ImageStatus::Success;
    if (refused)
        return ImageStatus::NotSupported;
    m_errorText = m_path;
    return ImageStatus::WriteFailed;
}

void CRawImageFile::Delete()
{
    m_writes.Finish(true);
    m_file.Close();
    m_sizeAtOpen = 0;
    if (!m_path.empty())
        dux_formats::DeletePath(m_path);
}

int32_t CRawImageFile::FlushImage()
{
    // A write that failed on the thread fails the flush.
    if (!m_writes.Finish(false) || (m_file.IsOpen() && !m_file.Sync())) {
        m_errorText = m_path;
        return ImageStatus::WriteFailed;
    }
    return ImageStatus::Success;
}

dux::Error CRawImageFile::LastError(int32_t status)
{
    return dux_formats::WithSystemReason(IImageFile::LastError(status), m_file);
}

bool CRawImageFile::GetLastErrorText(wchar_t* buffer, uint32_t capacity)
{
    if (m_errorText.empty() || buffer == nullptr || capacity == 0)
        return false;
    size_t n = std::min<size_t>(m_errorText.size(), capacity - 1);
    m_errorText.copy(buffer, n);
    buffer[n] = L'\0';
    return true;
}

int32_t CRawImageFile::NewFile(const wchar_t* path, uint64_t capacityInSectors)
{
    m_writes.Stop();
    m_freshEnd = m_writtenEnd = 0;
    m_file.Close();
    m_path.clear();
    m_sizeAtOpen = 0;
    std::wstring name = path ? path : L"";
    if (!m_file.CreateNew(name)) {
        m_errorText = name;
        return m_file.LastError() == EEXIST ? ImageStatus::FileExists : ImageStatus::CreateFailed;
    }
    if (capacityInSectors > uint64_t(INT64_MAX) / 512 || !m_file.SetSize(capacityInSectors * 512)) {
        m_errorText = name;
        m_file.Close();
        return ImageStatus::SeekFailed;
    }
    // The whole body is a hole and reads as zeros until written.
    m_file.SetFreshRange(0, capacityInSectors * 512);
    m_freshEnd = capacityInSectors * 512;
    m_sizeAtOpen = capacityInSectors * 512;
    m_file.SetEarlyWriteBack(true); // Flush syncs the file
    m_path = name;
    m_writes.Start();
    return ImageStatus::Success;
}
