#include "dux/formats/VdiFile.h"

#include "dux/formats/Guid.h"
#include "dux/formats/Helpers.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <new>

using namespace dux_formats;

namespace vdi {

void HeaderToCpu(const uint8_t* p, Header* h)
{
    std::memcpy(h->text, p, 64);
    h->signature = support::load_le32(p + 64);
    h->version = support::load_le32(p + 68);
    h->headerSize = support::load_le32(p + 72);
    h->imageType = support::load_le32(p + 76);
    h->flags = support::load_le32(p + 80);
    h->blockMapOffset = support::load_le32(p + 340);
    h->dataOffset = support::load_le32(p + 344);
    h->legacySectorSize = support::load_le32(p + 360);
    h->diskSize = support::load_le64(p + 368);
    h->blockSize = support::load_le32(p + 376);
    h->blockExtra = support::load_le32(p + 380);
    h->blocks = support::load_le32(p + 384);
    h->blocksAllocated = support::load_le32(p + 388);
    std::memcpy(h->creationUuid, p + 392, 16);
    std::memcpy(h->modificationUuid, p + 408, 16);
    h->sectorSize = support::load_le32(p + 468);
}

void HeaderToLe(const Header& h, uint8_t* p)
{
    std::memset(p, 0, kRawSize);
    std::memcpy(p, h.text, 64);
    support::store_le32(p + 64, h.signature);
    support::store_le32(p + 68, h.version);
    support::store_le32(p + 72, h.headerSize);
    support::store_le32(p + 76, h.imageType);
    support::store_le32(p + 80, h.flags);
    support::store_le32(p + 340, h.blockMapOffset);
    support::store_le32(p + 344, h.dataOffset);
    support::store_le32(p + 360, h.legacySectorSize);
    support::store_le64(p + 368, h.diskSize);
    support::store_le32(p + 376, h.blockSize);
    support::store_le32(p + 380, h.blockExtra);
    support::store_le32(p + 384, h.blocks);
    support::store_le32(p + 388, h.blocksAllocated);
    std::memcpy(p + 392, h.creationUuid, 16);
    std::memcpy(p + 408, h.modificationUuid, 16);
    support::store_le32(p + 468, h.sectorSize);
}

} // namespace vdi

namespace {

constexpr uint32_t kBlocksAllocatedField = 388;

bool Allocated(uint32_t entry) { return entry != vdi::kUnallocated && entry != vdi::kDiscarded; }

bool RandomUuid(uint8_t* out)
{
    Guid g;
    if (!Guid::Create(&g))
        return false;
    g.ToLE(out);
    return true;
}

} // namespace

VDIFile::~VDIFile() = default;

bool VDIFile::IsOpen() { return m_file.IsOpen(); }

uint64_t VDIFile::BlockOffset(uint32_t entry) const
{
    return uint64_t(m_header.dataOffset) + uint64_t(entry) * m_blockSize + m_header.blockExtra;
}

int32_t VDIFile::CheckHeader(uint64_t fileSize)
{
    const vdi::Header& h = m_header;
    if (h.signature != vdi::kSignature)
        return Fail(ImageStatus::OpenFailed, L"VDI: '%ls' is not a VDI image (signature 0x%x)!", m_path.c_str(),
                    h.signature);
    if (h.version >> 16 > 1)
        return Fail(-1, L"VDI: Unsupported image version 0x%x!", h.version);
    if (h.version >> 16 != 1)
        return Fail(ImageStatus::NotSupported, L"VDI: Unsupported image version 0x%x!", h.version);
    if (h.headerSize < vdi::kMinHeaderSize)
        return Fail(ImageStatus::InvalidFormat, L"VDI: Header size %u is smaller than %u!", h.headerSize,
                    vdi::kMinHeaderSize);
    if (h.imageType != vdi::kTypeDynamic && h.imageType != vdi::kTypeFixed)
        return Fail(ImageStatus::NotSupported, L"VDI: Image type %u is not supported!", h.imageType);
    if (h.legacySectorSize != 512)
        return Fail(ImageStatus::InvalidFormat, L"VDI: Sector size %u is not 512!", h.legacySectorSize);
    if (h.blockSize < vdi::kMinBlockSize || h.blockSize > vdi::kMaxBlockSize || (h.blockSize & (h.blockSize - 1)))
        return Fail(ImageStatus::InvalidFormat, L"VDI: Unsupported block size %u!", h.blockSize);
    if (h.blockExtra > h.blockSize)
        return Fail(ImageStatus::InvalidFormat, L"VDI: Extra block data of %u bytes is not supported!", h.blockExtra);
    if (h.blocks > vdi::kMaxBlocks)
        return Fail(ImageStatus::InvalidFormat, L"VDI: %u blocks are more than the %u an image may have!", h.blocks,
                    unsigned(vdi::kMaxBlocks));
    if (uint64_t(h.blocks) * h.blockSize < h.diskSize)
        return Fail(ImageStatus::InvalidFormat, L"VDI: %u blocks of 0x%x bytes do not hold a disk of 0x%llx bytes!",
                    h.blocks, h.blockSize, (unsigned long long)h.diskSize);
    if (h.blocksAllocated > h.blocks)
        return Fail(ImageStatus::InvalidFormat, L"VDI: %u blocks allocated of %u!", h.blocksAllocated, h.blocks);
    if (h.blockMapOffset < vdi::kRawSize || uint64_t(h.blockMapOffset) + uint64_t(h.blocks) * 4 > h.dataOffset ||
        uint64_t(h.blockMapOffset) + uint64_t(h.blocks) * 4 > fileSize)
        return Fail(ImageStatus::InvalidFormat, L"VDI: Block map offset 0x%x or data offset 0x%x is invalid!",
                    h.blockMapOffset, h.dataOffset);
    if (h.dataOffset > fileSize)
        return Fail(ImageStatus::InvalidFormat, L"VDI: Data offset 0x%x lies past the end of the file (0x%llx bytes)!",
                    h.dataOffset, (unsigned long long)fileSize);
    return ImageStatus::Success;
}

int32_t VDIFile::ParseFile(const wchar_t* path)
{
    m_writes.Stop();
    m_file.Close();
    m_path.clear();
    m_map.clear();
    m_capacity = 0;
    m_created = false;
    std::wstring name = path ? path : L"";
    // Inputs are only read, so the file is opened read-only.
    if (!m_file.OpenExisting(name, false))
        return Fail(ImageStatus::CreateFailed, L"VDI: Can't open file '%ls': %ls (error code 0x%x)!", name.c_str(),
                    m_file.LastErrorText().c_str(), m_file.LastError());
    m_path = name;
    auto fail = [this](int32_t status) {
        m_file.Close();
        m_map.clear();
        return status;
    };
    uint8_t raw[vdi::kRawSize];
    uint64_t fileSize = 0;
    if (!m_file.GetSize(&fileSize))
        return fail(Fail(ImageStatus::ReadFailed, L"VDI: Read file error 0x%x!", m_file.LastError()));
    if (dux::Error failure = m_file.Read(0, raw, vdi::kPreHeaderSize))
        return fail(ReadFailure(failure));
    if (support::load_le32(raw + 68) >> 16 > 1)
        return fail(Fail(-1, L"VDI: Unsupported image version 0x%x!", support::load_le32(raw + 68)));
    if (dux::Error failure = m_file.Read(0, raw, vdi::kRawSize))
        return fail(ReadFailure(failure));
    vdi::HeaderToCpu(raw, &m_header);
    if (int32_t status = CheckHeader(fileSize))
        return fail(status);
    std::vector<uint8_t> map;
    try {
        map.resize(size_t(m_header.blocks) * 4);
        m_map.resize(m_header.blocks);
    } catch (const std::bad_alloc&) {
        return fail(
            Fail(ImageStatus::OutOfMemory, L"VDI: Out of memory for a block map of %u entries!", m_header.blocks));
    }
    if (!map.empty()) {
        if (dux::Error failure = m_file.Read(m_header.blockMapOffset, map.data(), map.size()))
            return fail(ReadFailure(failure.Within(L"the block map")));
    }
    for (uint32_t i = 0; i < m_header.blocks; ++i) {
        m_map[i] = support::load_le32(&map[size_t(i) * 4]);
        if (Allocated(m_map[i]) && m_map[i] >= m_header.blocks)
            return fail(Fail(ImageStatus::InvalidFormat, L"VDI: Block map entry %u points to block 0x%x of %u!", i,
                             m_map[i], m_header.blocks));
    }
    m_blockSize = m_header.blockSize;
    // A size that is not whole sectors keeps its last sector (other writers
    // make such disks); its bytes past the size read as zeros.
    m_capacity = m_header.diskSize / 512 + (m_header.diskSize % 512 != 0 ? 1 : 0);
    std::memset(m_sectorBuffer, 0, sizeof m_sectorBuffer);
    if (uint32_t first = uint32_t(std::min<uint64_t>(2, m_capacity)))
        if (int32_t status = ReadImage(m_sectorBuffer, 0, first, nullptr))
            return fail(status);
    return ImageStatus::Success;
}

int32_t VDIFile::ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    m_writes.Finish(false); // what was written reads back as written
    if (!m_file.IsOpen())
        return Fail(ImageStatus::NotOpen, L"VDI: Object isn't initialized!");
    if (buffer == nullptr)
        return Fail(ImageStatus::InvalidArgument, L"VDI: Invalid parameter!");
    int32_t status = ReadImpl(buffer, firstSector, count, allZero);
    const uint64_t size = m_header.diskSize;
    if (status == ImageStatus::Success && !m_created && size % 512 != 0 && firstSector + count > size / 512) {
        const uint64_t from = firstSector * 512 >= size ? 0 : size - firstSector * 512;
        std::memset(static_cast<uint8_t*>(buffer) + from, 0, size_t(count) * 512 - size_t(from));
        if (allZero)
            *allZero = IsZeroBuffer(buffer, size_t(count) * 512);
    }
    return status;
}

int32_t VDIFile::ReadFailure(const dux::Error& failure)
{
    return Fail(failure.Code(), L"VDI: %ls!", failure.Reason().c_str());
}

int32_t VDIFile::ReadBlocks(void* buffer, uint64_t sector, uint32_t count, bool* fromFile)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t pos = sector * 512, end = pos + uint64_t(count) * 512;
    *fromFile = false;
    while (pos < end) {
        uint64_t index = pos / m_blockSize, within = pos % m_blockSize;
        size_t n = size_t(std::min<uint64_t>(m_blockSize - within, end - pos));
        uint32_t entry = index < m_map.size() ? m_map[index] : vdi::kUnallocated;
        if (!Allocated(entry)) {
            std::memset(out, 0, n);
        } else {
            uint64_t at = BlockOffset(entry) + within;
            *fromFile = true;
            // A block the map places past the end of the file (a truncated
            // image) has lost its data: that is a read error, never zeros.
            if (dux::Error failure = m_file.Read(at, out, n)) {
                uint64_t fileSize = 0;
                if (m_file.GetSize(&fileSize) && at >= fileSize)
                    return Fail(ImageStatus::ReadFailed,
                                L"VDI: Block %llu at offset 0x%llx lies past the end of the file (0x%llx bytes)!",
                                (unsigned long long)index, (unsigned long long)at, (unsigned long long)fileSize);
                return ReadFailure(failure.Within(L"block " + std::to_wstring(index)));
            }
        }
        out += n;
        pos += n;
    }
    return ImageStatus::Success;
}

int32_t VDIFile::ReadImpl(void* buffer, uint64_t sector, uint32_t count, bool* allZero)
{
    bool fromFile = false;
    int32_t status = ReadBlocks(buffer, sector, count, &fromFile);
    if (status == 0 && allZero)
        *allZero = IsZeroBuffer(buffer, size_t(count) * 512);
    return status;
}

int32_t VDIDynamic::ReadImpl(void* buffer, uint64_t sector, uint32_t count, bool* allZero)
{
    bool fromFile = false;
    int32_t status = ReadBlocks(buffer, sector, count, &fromFile);
    if (status == 0 && allZero)
        *allZero = !fromFile;
    return status;
}

uint64_t VDIFile::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    if (!m_file.IsOpen())
        return 0;
    return UnheldBlockRun(firstSector, limit, m_capacity, m_blockSize / 512,
                          [this](uint64_t block) { return block < m_map.size() && Allocated(m_map[block]); });
}

uint64_t VDIFile::PlainOffset(uint64_t firstSector, uint64_t count)
{
    uint64_t fileSize = 0;
    // Extra data before each block would lie between two blocks' bytes.
    if (!m_file.IsOpen() || m_header.blockExtra != 0 || firstSector > m_capacity || count > m_capacity - firstSector ||
        !m_file.GetSize(&fileSize))
        return UINT64_MAX;
    const uint64_t offset = ContiguousBlocksOffset(firstSector, count, m_blockSize / 512, 512, [this](uint64_t block) {
        return block < m_map.size() && Allocated(m_map[block]) ? BlockOffset(m_map[block]) : UINT64_MAX;
    });
    // A block the map places past the end of the file is for the reads to report.
    if (offset == UINT64_MAX || offset + count * 512 > fileSize)
        return UINT64_MAX;
    return offset;
}

int VDIFile::PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset)
{
    // Only an input: a created image's blocks are still being written. And
    // only a pre-allocated one: a growable image's writers write each new
    // block whole, the zeros around its data included, so that moving the
    // blocks would write those zeros into the output, where reading them
    // finds them and leaves them unwritten.
    if (m_created || GetImageType() != IMAGE_TYPE_VDI_PREALLOCATED)
        return -1;
    const uint64_t at = PlainOffset(firstSector, count);
    if (at == UINT64_MAX)
        return -1;
    *offset = at;
    return m_file.Fd();
}

int32_t VDIFile::WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
{
    // The writes on the thread land first, in their order; after a failed
    // one the caller's own write reports it.
    if (!m_created || !m_writes.Finish(false))
        return ImageStatus::NotSupported;
    const uint64_t at = PlainOffset(firstSector, count);
    if (at == UINT64_MAX)
        return ImageStatus::NotSupported;
    bool refused = false;
    if (m_file.CopyFrom(fd, fileOffset, at, uint64_t(count) * 512, &refused))
        return ImageStatus::Success;
    if (refused)
        return ImageStatus::NotSupported;
    return Fail(ImageStatus::WriteFailed, L"VDI: Write file error 0x%x! (offset is 0x%llx)", m_file.LastError(),
                (unsigned long long)at);
}

int32_t VDIFile::CheckWrite(const void* buffer, uint64_t firstSector, uint32_t count)
{
    if (!m_file.IsOpen())
        return Fail(ImageStatus::NotOpen, L"VDI: Object isn't initialized!");
    if (buffer == nullptr)
        return Fail(ImageStatus::InvalidArgument, L"VDI: Invalid parameter!");
    if (!m_created)
        return Fail(ImageStatus::NotSupported, L"VDI: Writing into an opened image is not supported!");
    uint64_t limit = uint64_t(m_map.size()) * (m_blockSize / 512);
    if (firstSector > limit || count > limit - firstSector)
        return Fail(ImageStatus::InvalidArgument, L"VDI: Write beyond the end of the disk (sector 0x%llx)!",
                    (unsigned long long)firstSector);
    return ImageStatus::Success;
}

int32_t VDIFile::WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    return WriteImageKept(buffer, firstSector, count, allZero, nullptr);
}

int32_t VDIFile::WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t* kept)
{
    if (kept)
        *kept = 0;
    if (int32_t status = CheckWrite(buffer, firstSector, count))
        return status;
    if (!m_writes.Threaded() && !m_writes.Failed())
        return WriteImpl(buffer, firstSector, count, allZero);
    // A created pre-allocated image: its blocks follow each other from the
    // data offset on. A failure on the thread stays: Flush reports it.
    const uint64_t at = uint64_t(m_header.dataOffset) + firstSector * 512;
    if (!m_writes.Write(at, buffer, size_t(count) * 512, true, kept))
        return Fail(ImageStatus::WriteFailed, L"VDI: Write file error 0x%x! (offset is 0x%llx)", m_file.LastError(),
                    (unsigned long long)at);
    return ImageStatus::Success;
}

void VDIFile::ReleaseKept(uint64_t kept) { m_writes.Release(kept); }

int32_t VDIFile::WriteImpl(const void* buffer, uint64_t sector, uint32_t count, bool)
{
    return WriteBlocks(buffer, sector, count, false);
}

int32_t VDIDynamic::WriteImpl(const void* buffer, uint64_t sector, uint32_t count, bool allZero)
{
    return WriteBlocks(buffer, sector, count, allZero);
}

// Writes piece by piece within blocks. A new block goes to the end of the
// file; only its map entry and the allocated count are written to the header
// area, so the file is consistent after every call.
int32_t VDIFile::WriteBlocks(const void* buffer, uint64_t sector, uint32_t count, bool allZero)
{
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    uint64_t pos = sector * 512, end = pos + uint64_t(count) * 512;
    while (pos < end) {
        uint64_t index = pos / m_blockSize, within = pos % m_blockSize;
        size_t n = size_t(std::min<uint64_t>(m_blockSize - within, end - pos));
        uint32_t entry = m_map[index];
        if (!Allocated(entry)) {
            // A free block reads as zeros: zeros written into it change nothing.
            if (allZero || IsZeroBuffer(in, n)) {
                in += n;
                pos += n;
                continue;
            }
            entry = m_header.blocksAllocated;
            uint8_t le[4];
            support::store_le32(le, entry);
            uint8_t count4[4];
            support::store_le32(count4, entry + 1);
            if (!m_file.SetSize(BlockOffset(entry) + m_blockSize) ||
                !m_file.WriteAt(m_header.blockMapOffset + index * 4, le, 4) ||
                !m_file.WriteAt(kBlocksAllocatedField, count4, 4))
                return Fail(ImageStatus::WriteFailed, L"VDI: Write file error 0x%x!", m_file.LastError());
            m_map[index] = entry;
            m_header.blocksAllocated = entry + 1;
        }
        uint64_t at = BlockOffset(entry) + within;
        if (!m_file.WriteData(at, in, n))
            return Fail(ImageStatus::WriteFailed, L"VDI: Write file error 0x%x! (offset is 0x%llx)", m_file.LastError(),
                        (unsigned long long)at);
        in += n;
        pos += n;
    }
    return ImageStatus::Success;
}

int32_t VDIFile::NewFile(const wchar_t* path, uint64_t capacityInSectors)
{
    return Create(path, capacityInSectors, false);
}

int32_t VDIDynamic::NewFile(const wchar_t* path, uint64_t capacityInSectors)
{
    return Create(path, capacityInSectors, true);
}

int32_t VDIFile::Create(const wchar_t* path, uint64_t capacityInSectors, bool growable)
{
    m_writes.Stop();
    m_file.Close();
    m_path.clear();
    m_map.clear();
    m_created = false;
    std::wstring name = path ? path : L"";
    uint64_t blocks = (capacityInSectors * 512 + vdi::kNewBlockSize - 1) / vdi::kNewBlockSize;
    if (capacityInSectors > (vdi::kMaxBlocks * vdi::kNewBlockSize) / 512)
        return Fail(ImageStatus::InvalidArgument, L"VDI: A disk of 0x%llx sectors is too large!",
                    (unsigned long long)capacityInSectors);
    if (!m_file.CreateNew(name)) {
        m_errorText = name;
        return m_file.LastError() == EEXIST ? ImageStatus::FileExists : ImageStatus::CreateFailed;
    }
    m_path = name;
    // The map lies at 1 MiB; the data follows it at the next MiB (2 MiB for
    // disks up to 256 GiB), so that disks of any size fit.
    uint64_t mapBytes = blocks * 4;
    uint64_t dataOffset =
        vdi::kMapOffset +
        std::max<uint64_t>((mapBytes + vdi::kNewBlockSize - 1) / vdi::kNewBlockSize, 1) * vdi::kNewBlockSize;
    m_header = {};
    static const char kText[] = "<<<< Oracle VM VirtualBox Disk Image\n";
    std::memcpy(m_header.text, kText, sizeof kText - 1);
    m_header.signature = vdi::kSignature;
    m_header.version = vdi::kVersion;
    m_header.headerSize = vdi::kHeaderSize;
    m_header.imageType = vdi::kTypeDynamic;
    m_header.blockMapOffset = vdi::kMapOffset;
    m_header.dataOffset = uint32_t(dataOffset);
    m_header.legacySectorSize = 512;
    m_header.diskSize = blocks * vdi::kNewBlockSize;
    m_header.blockSize = vdi::kNewBlockSize;
    m_header.blocks = uint32_t(blocks);
    m_header.blocksAllocated = growable ? 0 : uint32_t(blocks);
    m_header.sectorSize = 512;
    m_blockSize = vdi::kNewBlockSize;
    m_capacity = capacityInSectors;
    auto fail = [this](int32_t status) {
        m_file.Close();
        m_map.clear();
        return status;
    };
    if (!RandomUuid(m_header.creationUuid) || !RandomUuid(m_header.modificationUuid))
        return fail(Fail(ImageStatus::CreateFailed, L"VDI: No random source for the image UUIDs!"));
    std::vector<uint8_t> map;
    try {
        m_map.resize(blocks);
        map.resize(mapBytes);
    } catch (const std::bad_alloc&) {
        return fail(Fail(ImageStatus::OutOfMemory, L"VDI: Out of memory for a block map of %llu entries!",
                         (unsigned long long)blocks));
    }
    for (uint32_t i = 0; i < blocks; ++i) {
        m_map[i] = growable ? vdi::kUnallocated : i;
        support::store_le32(&map[size_t(i) * 4], m_map[i]);
    }
    uint8_t raw[vdi::kRawSize];
    vdi::HeaderToLe(m_header, raw);
    // Unwritten areas (the rest of the header area, a pre-allocated body) are
    // holes and read as zeros.
    uint64_t fileSize = growable ? dataOffset : dataOffset + blocks * vdi::kNewBlockSize;
    if (!m_file.SetSize(fileSize) || !m_file.WriteAt(0, raw, sizeof raw) ||
        (!map.empty() && !m_file.WriteAt(vdi::kMapOffset, map.data(), map.size())))
        return fail(Fail(ImageStatus::CreateFailed, L"VDI: Write file error 0x%x!", m_file.LastError()));
    // The body (pre-sized, or the blocks a growable image appends) reads as
    // zeros until it is written.
    m_file.SetFreshRange(dataOffset, UINT64_MAX);
    m_file.SetEarlyWriteBack(true); // written back while the copy goes on, not all at the end
    m_created = true;
    // A growable image's writes allocate blocks as they come: they stay on
    // the caller's thread.
    if (!growable)
        m_writes.Start();
    return ImageStatus::Success;
}

uint64_t VDIFile::GetAllocatedSectors() { return uint64_t(m_header.blocksAllocated) * (m_blockSize / 512); }

ImageFileType VDIFile::GetImageType()
{
    return m_header.blocks != 0 && m_header.blocksAllocated == m_header.blocks ? IMAGE_TYPE_VDI_PREALLOCATED
                                                                               : IMAGE_TYPE_VDI_GROWABLE;
}

void VDIFile::Delete()
{
    // The file stays; only the object lets it go.
    m_writes.Finish(true);
    m_file.Close();
    m_path.clear();
}

// A created image is complete after every write (each new block's map entry
// and count are written with it), once the writes on the thread of a
// pre-allocated one and the moves into it landed: there is nothing left to
// write, and the data is left to the system's write-back like that of the
// VHD and VHDX writers. A write or move that failed fails the flush, and
// every one after it.
int32_t VDIFile::FlushImage()
{
    if (!m_writes.Finish(false) || !m_file.Settle())
        return Fail(ImageStatus::WriteFailed, L"VDI: Write file error 0x%x!", m_file.LastError());
    return ImageStatus::Success;
}

dux::Error VDIFile::LastError(int32_t status)
{
    const dux::Error failure = dux_formats::WithSystemReason(IImageFile::LastError(status), m_file);
    // A failed write names the file it went to.
    const bool writing = status == ImageStatus::WriteFailed || status == ImageStatus::CreateFailed;
    if (!writing || m_file.Name().empty() || failure.Reason().find(m_file.Name()) != std::wstring::npos)
        return failure;
    return dux::Error(status, failure.Reason() + L", writing " + m_file.Name());
}

bool VDIFile::GetLastErrorText(wchar_t* buffer, uint32_t capacity)
{
    return CopyErrorTextWhole(m_errorText, buffer, capacity);
}
