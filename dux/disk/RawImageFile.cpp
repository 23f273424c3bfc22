/*
 * Reads and writes a raw image in 512-byte sectors through one DiskFile. ParseFile opens an
 * existing file and NewFile creates one; both leave m_path set only on success, and Delete relies
 * on that to know which file it may remove. Read and Write first pass CheckTransfer, which turns
 * the sector into a byte offset. Failures that set m_errorText store the file's path there for
 * GetLastErrorText.
 */
#include "dux/disk/RawImageFile.h"

#include "dux/disk/DiskFile.h"
#include "dux/disk/Helpers.h"

#include <cerrno>
#include <cstring>

using dux_disk::DiskFile;

bool CRawImageFile::IsOpen() { return m_file.IsOpen(); }

int32_t CRawImageFile::ParseFile(const wchar_t* path)
{
    m_file.Close();
    m_path.clear();
    std::wstring name = path ? path : L"";
    if (!m_file.OpenExisting(name, true)) {
        m_errorText = name;
        return m_file.LastError() == ENOENT ? ImageStatus::FileExists : ImageStatus::OpenFailed;
    }
    // Set before the trial read because Read copies m_path into the error text. A file shorter
    // than the two sectors passes, since Read fills the rest with zeros.
    m_path = name;
    int32_t status = Read(m_sectorBuffer, 0, 2, nullptr);
    if (status != ImageStatus::Success) {
        // With the path emptied, a later Delete leaves the file on disk.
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
    // Keeps the end of the transfer within a signed 64-bit offset. INT64_MAX / 512 is 2^54 - 1, so
    // a 32-bit count cannot take the difference below zero, whereas firstSector + count could
    // wrap. With count 8 the last allowed sector is 2^54 - 9. The disk's capacity is not checked
    // here.
    if (firstSector > uint64_t(INT64_MAX) / 512 - count) {
        m_errorText = m_path;
        return ImageStatus::SeekFailed;
    }
    *offset = firstSector * 512;
    return ImageStatus::Success;
}

int32_t CRawImageFile::Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    uint64_t offset = 0;
    // Relies on ImageStatus::Success being 0.
    if (int32_t status = CheckTransfer(buffer, firstSector, count, &offset))
        return status;
    size_t bytes = size_t(count) * 512;
    size_t done = 0;
    if (!m_file.ReadSome(offset, buffer, bytes, &done)) {
        m_errorText = m_path;
        return ImageStatus::ReadFailed;
    }
    // Past the end of the file the disk reads as zeros, never as stale bytes.
    if (done < bytes)
        std::memset(static_cast<uint8_t*>(buffer) + done, 0, bytes - done);
    // Tested after the zero fill, so a read wholly past the end reports true. The caller may pass
    // null.
    if (allZero)
        *allZero = IsZeroBuffer(buffer, bytes);
    return ImageStatus::Success;
}

int32_t CRawImageFile::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    uint64_t offset = 0;
    if (int32_t status = CheckTransfer(buffer, firstSector, count, &offset))
        return status;
    // The flag is not trusted: the bytes themselves decide. Zero pieces that
    // land where a created image was never written stay holes.
    if (!m_file.WriteData(offset, buffer, size_t(count) * 512)) {
        m_errorText = m_path;
        return ImageStatus::WriteFailed;
    }
    return ImageStatus::Success;
}

uint64_t CRawImageFile::GetCapacityInSectors()
{
    uint64_t size = 0;
    if (!m_file.IsOpen() || !m_file.GetSize(&size))
        return 0;
    // Rounds down: a file of 1000 bytes counts as 1 sector, though Read still gives the other 488
    // bytes as part of sector 1.
    return size / 512;
}

// Holes count as allocated, so a new image reports its full size.
uint64_t CRawImageFile::GetAllocatedSectors() { return GetCapacityInSectors(); }

void CRawImageFile::Delete()
{
    m_file.Close();
    if (!m_path.empty())
        dux_disk::DeletePath(m_path);
}

int32_t CRawImageFile::Flush()
{
    // A closed file has nothing to sync and counts as success.
    if (m_file.IsOpen() && !m_file.Sync()) {
        m_errorText = m_path;
        return ImageStatus::WriteFailed;
    }
    return ImageStatus::Success;
}

bool CRawImageFile::GetLastErrorText(wchar_t* buffer, uint32_t capacity)
{
    if (m_errorText.empty() || buffer == nullptr || capacity == 0)
        return false;
    // Cuts the text to leave room for the terminator: with capacity 5, "/a/b.img" becomes "/a/b".
    size_t n = std::min<size_t>(m_errorText.size(), capacity - 1);
    m_errorText.copy(buffer, n);
    buffer[n] = L'\0';
    return true;
}

int32_t CRawImageFile::NewFile(const wchar_t* path, uint64_t capacityInSectors)
{
    m_file.Close();
    m_path.clear();
    std::wstring name = path ? path : L"";
    if (!m_file.CreateNew(name)) {
        m_errorText = name;
        // CreateOutputImage depends on this distinction: after FileExists it does not delete the
        // path.
        return m_file.LastError() == EEXIST ? ImageStatus::FileExists : ImageStatus::CreateFailed;
    }
    // The limit is tested first, so the multiplication cannot overflow. On failure the new file
    // stays on disk with m_path empty, and removing it is up to the caller.
    if (capacityInSectors > uint64_t(INT64_MAX) / 512 || !m_file.SetSize(capacityInSectors * 512)) {
        m_errorText = name;
        m_file.Close();
        return ImageStatus::SeekFailed;
    }
    // The whole body is a hole and reads as zeros until written.
    m_file.SetFreshRange(0, capacityInSectors * 512);
    m_file.SetEarlyWriteBack(true);  // Flush syncs the file
    m_path = name;
    return ImageStatus::Success;
}
