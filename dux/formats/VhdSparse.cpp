// Dynamic and differencing VHD bodies.
#include "dux/formats/DiskFile.h"
#include "dux/formats/Guid.h"
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/formats/PathNames.h"
#include "dux/texts/TextCodec.h"
#include "dux/formats/VhdFile.h"
#include "support/ByteOrder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

using dux_formats::DiskFile;

// ---------------------------------------------------------------- dynamic

uint32_t CVHDSparseExtent::BitmapSectors() const
{
    // One bit per sector, rounded up to bytes and then to sectors: a block of 4096 sectors needs
    // 512 bytes, so 1 sector, and one of 32768 sectors needs 4096 bytes, so 8. m_sectorsPerBlock
    // must be set before this is called.
    uint64_t bytes = (uint64_t(m_sectorsPerBlock) + 7) / 8;
    return uint32_t((bytes + 511) / 512);
}

// A table entry names the first sector of the block's bitmap, and the data follows it. With entry
// 100, 4096 sectors per block and offset 5 the result is 100 + 1 + 5 = 106. The caller must have
// checked that the block lies in the table and is allocated. The sum is made in 64 bits, as an
// entry may be close to the 32-bit limit.
uint64_t CVHDSparseExtent::DataSector(uint32_t block, uint32_t offsetInBlock) const
{
    return uint64_t(m_bat[block]) + BitmapSectors() + offsetInBlock;
}

// Reads and checks the dynamic header at the place m_footer names, so m_footer must be set first.
// After success the block size can be divided by and the table can be read; whether the table
// covers the disk is tested in Parse.
int32_t CVHDSparseExtent::GetHeader()
{
    // The data offset comes from the file, so one too large for a signed offset is turned away
    // before the read.
    if (m_footer.dataOffset > uint64_t(INT64_MAX) || !Read(m_footer.dataOffset, &m_header, sizeof m_header)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    SwapVhdDynamicHeader(&m_header);
    const wchar_t* fault = nullptr;
    // The checksum is taken after the swap, which does not alter a sum of bytes. The first fault
    // found is the one reported.
    if (VhdDynamicHeaderChecksum(m_header) != m_header.checksum)
        fault = L"its checksum does not match";
    else if (std::memcmp(m_header.cookie, "cxsparse", 8) != 0)
        fault = L"its cookie is not \"cxsparse\"";
    else if (m_header.dataOffset != VHD_NO_DATA_OFFSET)
        fault = L"its data offset is not 0xffffffffffffffff";
    else if (m_header.headerVersion != VHD_FORMAT_VERSION)
        fault = L"its format version is not 0x00010000";
    if (fault)
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_PARAM,
                      L"the dynamic header at byte " + std::to_wstring(m_footer.dataOffset) + L" of " + m_file->Name() +
                          L": " + fault);
    // The block size divides every sector number; it must be a power of two
    // in whole sectors, as the format requires.
    uint32_t bs = m_header.blockSize;
    // For a power of two, bs & (bs - 1) is 0: 0x200000 & 0x1FFFFF is 0, while 0x300000 & 0x2FFFFF
    // leaves 0x200000. The lower bound also turns away 0, which would pass that test and later
    // divide by zero.
    if (bs < VHD_MIN_BLOCK_SIZE || bs > VHD_MAX_BLOCK_SIZE || (bs & (bs - 1)) != 0) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_PARAM,
                      L"the block size " + std::to_wstring(bs) + L" of " + m_file->Name() +
                          L" is not a power of two from " + std::to_wstring(VHD_MIN_BLOCK_SIZE) + L" to " +
                          std::to_wstring(VHD_MAX_BLOCK_SIZE));
    }
    // The table must lie inside the file, which also bounds its allocation.
    uint64_t fileSize = 0;
    // Made in 64 bits, since four times a large 32-bit entry count would wrap.
    uint64_t tableBytes = uint64_t(m_header.maxTableEntries) * 4;
    // The offset is compared first so that the subtraction after it cannot wrap.
    if (!m_file->GetSize(&fileSize) || m_header.tableOffset > fileSize ||
        tableBytes > fileSize - m_header.tableOffset) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_PARAM,
                      L"the block table of " + std::to_wstring(m_header.maxTableEntries) + L" entries at byte " +
                          std::to_wstring(m_header.tableOffset) + L" lies outside " + m_file->Name() + L" of " +
                          std::to_wstring(fileSize) + L" bytes");
    }
    return ImageStatus::Success;
}

// Loads the header and the whole block table into memory and finds where the next block goes. The
// order matters: GetHeader needs m_footer, BitmapSectors needs m_sectorsPerBlock, and the table
// size comes from the checked header. m_writes is not started here, only in New.
int32_t CVHDSparseExtent::Parse(const VHD_FOOTER& footer)
{
    m_footer = footer;
    if (footer.dataOffset == VHD_NO_DATA_OFFSET) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_PARAM,
                      L"the footer of " + m_file->Name() + L" names a dynamic disk without a dynamic header");
    }
    if (int32_t status = GetHeader())
        return status;
    // A table shorter than the disk would leave the rest of the disk reading
    // as zeros whatever it held: such an image is damaged.
    if (uint64_t(m_header.maxTableEntries) * m_header.blockSize < footer.currentSize) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_PARAM,
                      L"the block table of " + std::to_wstring(m_header.maxTableEntries) + L" entries of " +
                          std::to_wstring(m_header.blockSize) + L" bytes in " + m_file->Name() +
                          L" is shorter than the disk of " + std::to_wstring(footer.currentSize) + L" bytes");
    }
    // Everything that turns a sector into a block and an offset divides by this value, and IsOpen
    // takes zero as not opened.
    m_sectorsPerBlock = m_header.blockSize / 512;
    try {
        // This is the bitmap WriteKept puts before each block it appends. All bits are set, so the
        // block counts as wholly present, and its unwritten sectors must therefore read as zeros.
        m_bitmap.assign(size_t(BitmapSectors()) * 512, 0xFF);
    } catch (const std::bad_alloc&) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDSparseExtent::Parse: Create BlockBitmap - Out of memory");
        SetError(IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY);
        return ImageStatus::OutOfMemory;
    }
    std::vector<uint8_t> raw;
    try {
        m_bat.assign(m_header.maxTableEntries, VHD_UNUSED_BLOCK);
        raw.resize(size_t(m_header.maxTableEntries) * 4);
    } catch (const std::bad_alloc&) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDSparseExtent::Parse: Create BAT - Out of memory");
        SetError(IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY);
        return ImageStatus::OutOfMemory;
    }
    if (!raw.empty() && !Read(m_header.tableOffset, raw.data(), raw.size())) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    // Used only when no block is allocated; the first allocated entry replaces it.
    uint64_t next = (VHD_NEW_TABLE_OFFSET + 4ull * m_header.maxTableEntries + 512) / 512;
    bool any = false;
    for (uint32_t i = 0; i < m_header.maxTableEntries; ++i) {
        m_bat[i] = support::load_be32(raw.data() + 4 * size_t(i));
        if (m_bat[i] != VHD_UNUSED_BLOCK) {
            // A block takes its bitmap and its data. With 4096 sectors and a bitmap of 1, entries
            // 4 and 4101 end at 4101 and 8198, so the next block starts at 8198. The entries need
            // not be in ascending order, hence the maximum.
            uint64_t end = uint64_t(m_bat[i]) + BitmapSectors() + m_sectorsPerBlock;
            next = any ? std::max(next, end) : end;
            any = true;
        }
    }
    m_nextFreeSector = next;
    return ImageStatus::Success;
}

CVHDSparseExtent::CVHDSparseExtent(std::unique_ptr<dux_formats::DiskFile> file)
    : CVHDExtent(std::move(file)), m_writes(*m_file)
{ }

// The one way to the file for blocks and their bitmaps: directly while there is no thread, through
// m_writes once it runs or has failed. The caller sets the phrase; the reason is in place after
// either path.
bool CVHDSparseExtent::WriteOut(uint64_t offset, const void* data, size_t bytes, bool payload, uint64_t* kept)
{
    if (!m_writes.Threaded() && !m_writes.Failed())
        return Write(offset, data, bytes, payload);
    if (m_writes.Write(offset, data, bytes, payload, kept))
        return true;
    NoteThreadWriteFailure(); // this write's, or that of one before it on the thread
    return false;
}

// Lays out a new image: a footer at byte 0, the header at 512, the table, and a second footer
// where the first block will go. The file is a complete, empty disk from then on. These parts are
// written directly, before m_writes starts, so they cannot mix with writes of the thread.
int32_t CVHDSparseExtent::New(uint64_t capacityInSectors)
{
    // The table counts its entries in 32 bits, so the limit is the greatest count times the
    // sectors of a block. It also keeps the cast of maxTableEntries below from cutting anything
    // off.
    if (capacityInSectors > 0xFFFFFFFFull * (VHD_NEW_BLOCK_SIZE / 512)) {
        m_transferReason = L"a dynamic VHD holds at most " +
                           std::to_wstring(0xFFFFFFFFull * (VHD_NEW_BLOCK_SIZE / 512)) + L" sectors, not " +
                           std::to_wstring(capacityInSectors) + L" (" + m_file->Name() + L")";
        SetError(IDS_IMAGE_CONVERTER_ERROR_PARAM);
        return ImageStatus::InvalidArgument;
    }
    if (!BuildVhdFooter(&m_footer, capacityInSectors)) {
        m_transferReason = L"no unique identity could be made for the footer of " + m_file->Name();
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE);
        return ImageStatus::CreateFailed;
    }
    m_footer.diskType = VHD_DISK_DYNAMIC;
    // Byte 512 is where the header is written below; the two must change together.
    m_footer.dataOffset = 512;
    // Must follow every change to m_footer. Nothing changes it after this, so the copy at byte 0
    // still matches the one Flush writes at the end.
    m_footer.checksum = VhdFooterChecksum(m_footer);

    std::memset(&m_header, 0, sizeof m_header);
    std::memcpy(m_header.cookie, "cxsparse", 8);
    m_header.dataOffset = VHD_NO_DATA_OFFSET;
    m_header.tableOffset = VHD_NEW_TABLE_OFFSET;
    m_header.headerVersion = VHD_FORMAT_VERSION;
    // Rounds up: 8193 sectors need 12288 / 4096 = 3 entries. The 4096 is the number of sectors in
    // a new block and must stay equal to VHD_NEW_BLOCK_SIZE / 512, or the table no longer fits the
    // disk.
    m_header.maxTableEntries = uint32_t((capacityInSectors + 4095) / 4096);
    m_header.blockSize = VHD_NEW_BLOCK_SIZE;
    m_header.checksum = VhdDynamicHeaderChecksum(m_header);
    m_sectorsPerBlock = VHD_NEW_BLOCK_SIZE / 512;

    VHD_FOOTER diskFooter = m_footer;
    SwapVhdFooter(&diskFooter);
    if (!Write(0, &diskFooter, sizeof diskFooter)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    VHD_DYNAMIC_HEADER diskHeader = m_header;
    SwapVhdDynamicHeader(&diskHeader);
    if (!Write(512, &diskHeader, sizeof diskHeader)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    std::vector<uint8_t> raw;
    try {
        m_bat.assign(m_header.maxTableEntries, VHD_UNUSED_BLOCK);
        // The table goes out as bytes of 0xFF, which need no swap and mark each block as
        // unallocated. For a disk of no sectors it is empty and the write is left out.
        raw.assign(size_t(m_header.maxTableEntries) * 4, 0xFF);
    } catch (const std::bad_alloc&) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY);
        return ImageStatus::OutOfMemory;
    }
    if (!raw.empty() && !Write(VHD_NEW_TABLE_OFFSET, raw.data(), raw.size())) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    try {
        m_bitmap.assign(size_t(BitmapSectors()) * 512, 0xFF);
    } catch (const std::bad_alloc&) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY);
        return ImageStatus::OutOfMemory;
    }
    // The first sector that starts after the table. Adding 512 and not 511 leaves a whole sector
    // free when the table ends exactly on a sector boundary.
    m_nextFreeSector = (VHD_NEW_TABLE_OFFSET + 4ull * m_header.maxTableEntries + 512) / 512;
    if (!Write(m_nextFreeSector * 512, &diskFooter, sizeof diskFooter)) {
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    // Blocks are appended here, over the footer; what lies after it reads
    // as zeros until written.
    m_file->SetFreshRange(m_nextFreeSector * 512 + sizeof diskFooter, UINT64_MAX);
    m_file->SetEarlyWriteBack(true); // written back while the copy goes on, not all at the end
    // The copy reads its next chunk while this one is written.
    m_writes.Start();
    return ImageStatus::Success;
}

// The last two tests hold only after Parse or New has set up the block layout; an open file alone
// is not enough, as the other methods divide by m_sectorsPerBlock.
bool CVHDSparseExtent::IsOpen() { return m_file && m_file->IsOpen() && m_sectorsPerBlock != 0 && !m_bitmap.empty(); }

// Works block by block, since neighbouring blocks of the disk may lie anywhere in the file. The
// bitmap is not looked at: in a dynamic disk an allocated block is read as it stands. *allZero is
// only ever cleared, as in the fixed body.
int32_t CVHDSparseExtent::Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    auto* out = static_cast<uint8_t*>(buffer);
    if (!m_writes.Finish(false)) { // what was written reads back as written
        NoteThreadWriteFailure();
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    while (count > 0) {
        uint64_t block = firstSector / m_sectorsPerBlock;
        uint32_t offset = uint32_t(firstSector % m_sectorsPerBlock);
        // Cuts the request at the block's end. With 4096 sectors per block, 10 sectors from 4090
        // become 6 from block 0 at offset 4090 and 4 from block 1 at offset 0.
        uint32_t part = std::min(m_sectorsPerBlock - offset, count);
        size_t bytes = size_t(part) * 512;
        // Blocks beyond the table hold nothing, like unallocated ones.
        if (block >= m_bat.size() || m_bat[block] == VHD_UNUSED_BLOCK) {
            // *allZero is left alone here, since zeros cannot make it false.
            std::memset(out, 0, bytes);
        } else {
            // Holes of the file are not read; a zero test only while the
            // chunk may still be all zeros.
            bool zero = allZero != nullptr && *allZero;
            if (!Read(DataSector(uint32_t(block), offset) * 512, out, bytes, &zero)) {
                SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                return ImageStatus::SeekFailed;
            }
            if (allZero && !zero)
                *allZero = false;
        }
        out += bytes;
        firstSector += part;
        count -= part;
    }
    return ImageStatus::Success;
}

// Passes no place for a kept handle, so the data is copied if the thread takes it, and the caller
// may reuse its buffer at once.
int32_t CVHDSparseExtent::Write(const void* buffer, uint64_t firstSector, uint32_t count)
{
    return WriteKept(buffer, firstSector, count, nullptr);
}

void CVHDSparseExtent::ReleaseKept(uint64_t kept) { m_writes.Release(kept); }

// Writes block by block and appends a block at m_nextFreeSector when data other than zeros first
// reaches it. The table changes only in memory; the file learns of new blocks in Flush. Sectors
// before a failing part may already have been written.
int32_t CVHDSparseExtent::WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* kept)
{
    // Set before anything else, so the caller gets a defined value even when all parts are zeros
    // and nothing is handed to the thread.
    if (kept)
        *kept = 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        uint64_t block = firstSector / m_sectorsPerBlock;
        uint32_t offset = uint32_t(firstSector % m_sectorsPerBlock);
        uint32_t part = std::min(m_sectorsPerBlock - offset, count);
        size_t bytes = size_t(part) * 512;
        // Unlike in Read, a sector beyond the table is an error here: there is no entry in which
        // its place could be recorded.
        if (block >= m_bat.size()) {
            m_transferReason = L"block " + std::to_wstring(block) + L" lies beyond the " +
                               std::to_wstring(m_bat.size()) + L" blocks of the table of " + m_file->Name();
            SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
            return ImageStatus::SeekFailed;
        }
        if (m_bat[block] == VHD_UNUSED_BLOCK && IsZeroBuffer(in, bytes)) {
            // An unallocated block reads as zeros already: a piece of zeros
            // (the tail of a chunk that ends in another block) stays a hole.
        } else if (m_bat[block] != VHD_UNUSED_BLOCK) {
            // Zeros are written too once the block exists, because older data may lie there.
            if (!WriteOut(DataSector(uint32_t(block), offset) * 512, in, bytes, true, kept)) {
                SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                return ImageStatus::SeekFailed;
            }
        } else {
            // An entry has 32 bits and VHD_UNUSED_BLOCK is taken as the mark for no block, so a
            // block may not start there or beyond.
            if (m_nextFreeSector >= VHD_UNUSED_BLOCK) {
                m_transferReason = L"block " + std::to_wstring(block) + L" of " + m_file->Name() +
                                   L" would start past the last sector a block table entry can name";
                SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                return ImageStatus::SeekFailed;
            }
            m_bat[block] = uint32_t(m_nextFreeSector);
            // Moved on at once, so the next new block cannot be given the same place while this
            // one may still wait on the thread.
            m_nextFreeSector += BitmapSectors() + m_sectorsPerBlock;
            // The bitmap lands on the footer that stood at this place. Until Flush writes a new
            // one behind the last block, the file has only its copy at byte 0.
            if (!WriteOut(uint64_t(m_bat[block]) * 512, m_bitmap.data(), m_bitmap.size(), false, nullptr)) {
                SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                return ImageStatus::SeekFailed;
            }
            // By default just the caller's part goes out, at its own offset in the block; the
            // branch below replaces all three values together.
            const uint8_t* data = in;
            size_t dataBytes = bytes;
            uint32_t dataSector = offset;
            // A block appended in fresh space reads as zeros around the
            // part already: only the part is written.
            const bool fresh = m_file->IsFresh(DataSector(uint32_t(block), 0) * 512, size_t(m_sectorsPerBlock) * 512);
            if (part != m_sectorsPerBlock && !fresh) {
                // Space that is not fresh may hold old bytes, and the bitmap has already declared
                // every sector present. So the whole block is written from its first sector, with
                // zeros around the part.
                dataSector = 0;
                // Allocated at the first need and kept for later blocks, as a block can be large.
                if (m_newBlock.empty()) {
                    try {
                        m_newBlock.resize(size_t(m_sectorsPerBlock) * 512);
                    } catch (const std::bad_alloc&) {
                        SetError(IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY);
                        return ImageStatus::OutOfMemory;
                    }
                }
                // The buffer still holds the last block composed in it; without the clearing its
                // data would show up in this one.
                std::fill(m_newBlock.begin(), m_newBlock.end(), 0);
                std::memcpy(m_newBlock.data() + size_t(offset) * 512, in, bytes);
                data = m_newBlock.data();
                dataBytes = m_newBlock.size();
            }
            // The composed block is this object's buffer, made again for the
            // next one: the thread takes a copy of it.
            if (!WriteOut(DataSector(uint32_t(block), dataSector) * 512, data, dataBytes, true,
                          data == in ? kept : nullptr)) {
                // The kept handle is passed on only when the caller's own buffer is written; the
                // composed one must not be held, as the next block overwrites it.
                SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                return ImageStatus::SeekFailed;
            }
        }
        in += bytes;
        firstSector += part;
        count -= part;
    }
    return ImageStatus::Success;
}

// Makes the file complete: first the blocks, then the table that points to them, then the footer
// after the last block. May be called more than once; a block appended later overwrites the
// footer, and the next Flush writes it again further on.
int32_t CVHDSparseExtent::Flush()
{
    // The blocks before the table and the footer; a write that failed on the
    // thread fails the flush.
    if (!m_writes.Finish(false)) {
        NoteThreadWriteFailure();
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
        return ImageStatus::SeekFailed;
    }
    // The table is kept in host order and put into a big-endian copy, so m_bat stays usable
    // afterwards.
    std::vector<uint8_t> raw(m_bat.size() * 4);
    for (size_t i = 0; i < m_bat.size(); ++i)
        support::store_be32(raw.data() + 4 * i, m_bat[i]);
    int32_t status = ImageStatus::Success;
    // Goes to the offset in the header, so an image opened through Parse gets its table back where
    // it was. If this fails the footer is still tried, and the failure is reported at the end.
    if (!raw.empty() && !Write(m_header.tableOffset, raw.data(), raw.size())) {
        status = ImageStatus::SeekFailed;
    }
    VHD_FOOTER disk = m_footer;
    SwapVhdFooter(&disk);
    if (!Write(m_nextFreeSector * 512, &disk, sizeof disk)) {
        status = ImageStatus::SeekFailed;
    }
    if (status != ImageStatus::Success)
        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
    return status;
}

uint64_t CVHDSparseExtent::GetCapacityInSectors() { return VhdDiskSectors(m_footer); }

// Counts whole blocks: a single sector written to an empty disk of 4096-sector blocks gives 4096.
// The bitmaps are not included.
uint64_t CVHDSparseExtent::GetAllocatedSectors()
{
    uint64_t blocks =
        uint64_t(std::count_if(m_bat.begin(), m_bat.end(), [](uint32_t e) { return e != VHD_UNUSED_BLOCK; }));
    return blocks * m_sectorsPerBlock;
}

// An index outside the table is answered with false, so a child may ask about blocks that this
// disk does not have.
bool CVHDSparseExtent::IsBlockAllocated(uint32_t index)
{
    return index < m_header.maxTableEntries && index < m_bat.size() && m_bat[index] != VHD_UNUSED_BLOCK;
}

// ---------------------------------------------------------------- differencing

CVHDDifferencingExtent::CVHDDifferencingExtent(std::unique_ptr<DiskFile> file, std::wstring childPath, VhdChain chain)
    : CVHDSparseExtent(std::move(file)), m_childPath(std::move(childPath)), m_chain(std::move(chain))
{ }

// The parent body is owned through m_parent, so a chain is released with its child.
CVHDDifferencingExtent::~CVHDDifferencingExtent() = default;

// Without its parent the child could supply only its own sectors, so it does not count as open.
bool CVHDDifferencingExtent::IsOpen() { return CVHDSparseExtent::IsOpen() && m_parent != nullptr; }

// The path is taken relative to the child's file, not to the working directory. A path of another
// form is refused with the open-failed status.
int32_t CVHDDifferencingExtent::ResolveParentPath(const std::wstring& relative, std::wstring* parentPath)
{
    switch (dux_formats::ResolveParentPath(m_childPath, relative, parentPath)) {
    case dux_formats::ParentPathError::None: return ImageStatus::Success;
    case dux_formats::ParentPathError::RelativePath: break;
    }
    return Refuse(ImageStatus::OpenFailed, IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN,
                  L"the parent's path " + relative + L" in " + m_childPath +
                      L" starts with neither .\\ nor ..\\, as a relative path does");
}

// Opens the child's own tables, then finds, checks and opens the parent. The base Parse must come
// first, because it fills m_header, which holds the locators and the parent's identity.
int32_t CVHDDifferencingExtent::Parse(const VHD_FOOTER& footer)
{
    if (int32_t status = CVHDSparseExtent::Parse(footer))
        return status;

    std::wstring relative;
    for (const auto& locator : m_header.parentLocators) {
        // Only locators of this one platform code are read, and the first of them decides. If
        // there is none, the path stays empty and goes on to ResolveParentPath as it is.
        if (locator.platformCode != VHD_PLATFORM_W2RU)
            continue;
        // The length comes from the file and sets the size of the allocation below, so it is
        // limited first.
        if (locator.platformDataLength > VHD_MAX_LOCATOR_BYTES) {
            return Refuse(ImageStatus::OpenFailed, IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN,
                          L"a parent locator of " + m_childPath + L" holds " +
                              std::to_wstring(locator.platformDataLength) + L" bytes, more than " +
                              std::to_wstring(VHD_MAX_LOCATOR_BYTES));
        }
        std::vector<uint8_t> data(locator.platformDataLength);
        if (!data.empty() && (locator.platformDataOffset > uint64_t(INT64_MAX) ||
                              !Read(locator.platformDataOffset, data.data(), data.size()))) {
            SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
            return ImageStatus::SeekFailed;
        }
        relative = dux_formats::Utf16LEToWide(data.data(), data.size());
        // A locator may pad its text with NULs.
        relative = relative.substr(0, relative.find(L'\0'));
        break;
    }

    std::wstring parentPath;
    if (int32_t status = ResolveParentPath(relative, &parentPath))
        return status;

    std::wstring parentName;
    // Stops at the first zero unit or at the end of the array, so the name needs no terminator. It
    // is used only in the message; the file is found through the locator.
    for (uint16_t unit : m_header.parentUnicodeName) {
        if (unit == 0)
            break;
        parentName += wchar_t(unit);
    }
    auto parentFile = std::make_unique<DiskFile>();
    if (!parentFile->OpenExisting(parentPath, false)) {
        // The child opened; its parent cannot be: an open failure of this
        // image (never "exists", which is a creation's status).
        return Refuse(ImageStatus::OpenFailed, IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN,
                      L"the parent " + parentPath + L" of " + m_childPath + L", named " +
                          (parentName.empty() ? relative : parentName) + L" in it, cannot be opened: " +
                          parentFile->LastErrorText());
    }

    // A chain that leads back to one of its own files would never end.
    VhdChain chain = m_chain;
    // The chain holds the device and inode of each file from the first child down to this one, so
    // two paths to the same file are recognised as one. If A names B as its parent and B names A,
    // then while B is parsed the chain holds A and B, and A is found in it.
    uint64_t dev = 0, ino = 0;
    if (m_file->Identity(&dev, &ino))
        chain.emplace_back(dev, ino);
    if (parentFile->Identity(&dev, &ino) &&
        std::find(chain.begin(), chain.end(), std::make_pair(dev, ino)) != chain.end()) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT,
                      L"the chain of parents of " + m_childPath + L" leads back to " + parentPath);
    }
    // The chain counts the files without the parent about to be added, so reaching the limit
    // already leaves no room for it.
    if (int(chain.size()) >= VHD_MAX_CHAIN_DEPTH) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT,
                      L"the chain of parents of " + m_childPath + L" is deeper than " +
                          std::to_wstring(VHD_MAX_CHAIN_DEPTH) + L" files");
    }

    VHD_FOOTER parentFooter;
    // The parent's footer is read before its body is made, since it supplies the identity compared
    // below and the disk type that selects the class.
    if (dux::Error failure = FindFooter(*parentFile, &parentFooter)) {
        return Refuse(failure.Code(),
                      failure.Code() == ImageStatus::InvalidFormat ? IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT
                                                                   : IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN,
                      L"the parent of " + m_childPath + L": " + failure.Reason());
    }
    // The parent is the disk this one was made from only while its identity
    // is the one recorded here: another file under that name would read as a
    // mixture of two disks.
    if (std::memcmp(parentFooter.uniqueId, m_header.parentUniqueId, sizeof parentFooter.uniqueId) != 0) {
        // Both identities are compared as the file's bytes, which neither swap function touches.
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT,
                      L"the parent " + parentPath + L" is not the disk this one was made from: its identity is " +
                          dux_formats::Utf8ToWide(dux_formats::Guid::FromBE(parentFooter.uniqueId).ToString()) +
                          L", this disk records " +
                          dux_formats::Utf8ToWide(dux_formats::Guid::FromBE(m_header.parentUniqueId).ToString()));
    }
    m_parent.reset();
    // Kept in a variable because the message below names it if no body can be made.
    uint32_t type = parentFooter.diskType;
    // The parent receives the chain with this file already in it, so that a parent that is itself
    // a differencing disk carries the loop and depth checks on.
    m_parent = MakeVhdBody(type, std::move(parentFile), parentPath, chain);
    if (!m_parent) {
        return Refuse(ImageStatus::InvalidFormat, IDS_IMAGE_CONVERTER_ERROR_PARAM,
                      L"the parent " + parentPath + L" of " + m_childPath + L" has the disk type " +
                          std::to_wstring(type) + L", which is no VHD's");
    }
    if (int32_t status = m_parent->Parse(m_footer)) {
        // The failure lies in the parent, so its text is taken over; this object would have none
        // of its own to show.
        m_errorText = m_parent->GetErrorText();
        return status;
    }
    return ImageStatus::Success;
}

// Reads sectors from the parent and takes over its error text if that fails. The sector numbers
// are the same in parent and child. A parent may ask its own parent in turn, so one call can go
// through the whole chain.
int32_t CVHDDifferencingExtent::ReadParent(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    int32_t status = m_parent->Read(buffer, firstSector, count, allZero);
    if (status != ImageStatus::Success) {
        report_error(LogLevel::Error, -1, "ERROR: CVHDDifferencingExtent::Read: Parent Read");
        m_errorText = m_parent->GetErrorText();
    }
    return status;
}

// Puts each request together from two sources: sectors marked in a block's bitmap come from this
// file, all others from the parent. A block missing from the table, or lying beyond it, comes from
// the parent as a whole and not as zeros.
int32_t CVHDDifferencingExtent::Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    if (!m_parent)
        return ImageStatus::NotOpen;
    auto* out = static_cast<uint8_t*>(buffer);
    // One buffer serves all blocks of the request and is filled again for each allocated one.
    std::vector<uint8_t> bitmap(size_t(BitmapSectors()) * 512);
    while (count > 0) {
        uint64_t block = firstSector / m_sectorsPerBlock;
        uint32_t offset = uint32_t(firstSector % m_sectorsPerBlock);
        uint32_t part = std::min(m_sectorsPerBlock - offset, count);
        if (block >= m_bat.size() || m_bat[block] == VHD_UNUSED_BLOCK) {
            if (int32_t status = ReadParent(out, firstSector, part, allZero))
                return status;
        } else {
            // The table entry names the bitmap itself, so no DataSector is needed here.
            if (!Read(uint64_t(m_bat[block]) * 512, bitmap.data(), bitmap.size())) {
                report_error(LogLevel::Error, -1, "ERROR: CVHDDifferencingExtent::Read: BlockBitmap Read");
                SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                return ImageStatus::SeekFailed;
            }
            uint32_t j = 0;
            while (j < part) {
                auto present = [&](uint32_t k) {
                    uint32_t bit = offset + k;
                    // The highest bit of a byte stands for its first sector: sector 10 of a block
                    // is in byte 1 under the mask 0x80 >> 2 = 0x20.
                    return (bitmap[bit / 8] & (0x80 >> (bit % 8))) != 0;
                };
                bool own = present(j);
                uint32_t run = 1;
                // Sectors from the same source are joined into one read. If the bitmap byte is
                // 0xE0 and 8 sectors are asked for, 3 are read here and 5 from the parent, in two
                // calls instead of eight.
                while (j + run < part && present(j + run) == own)
                    ++run;
                uint8_t* dest = out + size_t(j) * 512;
                if (own) {
                    size_t bytes = size_t(run) * 512;
                    // j counts from the start of the part, not of the block, so offset is added to
                    // find the sector in the block.
                    if (!Read(DataSector(uint32_t(block), offset + j) * 512, dest, bytes)) {
                        SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                        return ImageStatus::SeekFailed;
                    }
                    if (allZero && !IsZeroBuffer(dest, bytes))
                        *allZero = false;
                } else if (int32_t status = ReadParent(dest, firstSector + j, run, allZero)) {
                    return status;
                }
                j += run;
            }
        }
        out += size_t(part) * 512;
        firstSector += part;
        count -= part;
    }
    return ImageStatus::Success;
}

// The size is the parent's, and through a longer chain that of the disk at its base. The child's
// own footer is used only while no parent is attached.
uint64_t CVHDDifferencingExtent::GetCapacityInSectors()
{
    return m_parent ? m_parent->GetCapacityInSectors() : CVHDSparseExtent::GetCapacityInSectors();
}

// Asks down the chain, so the answer is that of the disk at its base.
ImageFileType CVHDDifferencingExtent::GetImageType()
{
    return m_parent ? m_parent->GetImageType() : IMAGE_TYPE_UNKNOWN;
}

// Counts a block once if either this file or the parent holds it. If the child has blocks 0 and 2
// and the parent 2 and 3, the result is three blocks.
uint64_t CVHDDifferencingExtent::GetAllocatedSectors()
{
    uint64_t total = 0;
    for (uint32_t i = 0; i < m_bat.size(); ++i)
        if (m_bat[i] != VHD_UNUSED_BLOCK || (m_parent && m_parent->IsBlockAllocated(i)))
            total += m_sectorsPerBlock;
    return total;
}

// Lets a child further up the chain see blocks that are stored anywhere below it. The index is
// passed on unchanged, which takes the block size to be the same in both disks.
bool CVHDDifferencingExtent::IsBlockAllocated(uint32_t index)
{
    if (index >= m_bat.size())
        return false;
    if (m_bat[index] != VHD_UNUSED_BLOCK)
        return true;
    return m_parent && m_parent->IsBlockAllocated(index);
}

// Finds the next run of sectors this file itself stores, at or after *startSector, and reads up to
// *sectorCount of them. On return *startSector is the first sector of the run and *sectorCount its
// length, so the caller goes on at their sum. A length of 0 means nothing more is stored. The
// parent's data is never returned. On failure both values keep what the caller gave.
int32_t CVHDDifferencingExtent::Synchronization(void* buffer, uint64_t* startSector, uint32_t* sectorCount)
{
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t start = *startSector;
    uint32_t want = *sectorCount;
    uint32_t gathered = 0;
    std::vector<uint8_t> bitmap(size_t(BitmapSectors()) * 512);
    uint64_t block = start / m_sectorsPerBlock;
    uint32_t offset = uint32_t(start % m_sectorsPerBlock);
    while (want > 0 && block < m_bat.size()) {
        // While nothing is gathered the walk covers the rest of the block,
        // so that a small buffer does not skip sectors it never examined.
        uint32_t rest = m_sectorsPerBlock - offset;
        if (m_bat[block] == VHD_UNUSED_BLOCK) {
            if (gathered)
                break;
            // Skips to the end of the block. Start moves only while nothing is gathered, so it
            // ends up on the first stored sector.
            start += rest;
        } else {
            if (!Read(uint64_t(m_bat[block]) * 512, bitmap.data(), bitmap.size())) {
                report_error(LogLevel::Error, -1, "ERROR: CVHDDifferencingExtent::Synchronization: BlockBitmap Read");
                SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                return ImageStatus::SeekFailed;
            }
            uint32_t runFirst = offset, run = 0;
            bool endedOnAbsent = false;
            // Looks for the first present sector and counts on from there. If block 0 is
            // unallocated and the first bit set in block 1 is bit 5, start goes from 0 to 4096 and
            // then to 4101 with 4096 sectors per block, and runFirst is 5.
            for (uint32_t bit = offset; bit < m_sectorsPerBlock && run < want; ++bit) {
                bool present = (bitmap[bit / 8] & (0x80 >> (bit % 8))) != 0;
                if (present) {
                    if (run == 0)
                        runFirst = bit;
                    ++run;
                } else if (run == 0 && gathered == 0) {
                    ++start;
                } else {
                    // Something is already gathered, in this block or in the one before, and the
                    // result must have no gap, so the run ends here.
                    endedOnAbsent = true;
                    break;
                }
            }
            if (run > 0) {
                size_t bytes = size_t(run) * 512;
                // The data goes behind what earlier blocks have put into the buffer. A run may
                // cross into the next block as long as the sectors follow on without a gap.
                if (!Read(DataSector(uint32_t(block), runFirst) * 512, out + size_t(gathered) * 512, bytes)) {
                    SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
                    return ImageStatus::SeekFailed;
                }
                gathered += run;
                want -= run;
            }
            if (endedOnAbsent && gathered)
                break;
        }
        ++block;
        offset = 0;
    }
    // Skipping whole blocks may carry start past the end of a disk whose last block is only partly
    // used, so it is brought back to the capacity.
    if (gathered == 0)
        start = std::min(start, GetCapacityInSectors());
    *startSector = start;
    *sectorCount = gathered;
    return ImageStatus::Success;
}

// Picks the class for a footer's disk type and hands it the file. The body is not usable yet: the
// caller must still call Parse or New. Path and chain matter only for a differencing disk, which
// needs them to find its parent and to notice a loop.
std::unique_ptr<CVHDExtent> MakeVhdBody(uint32_t diskType, std::unique_ptr<DiskFile> file, const std::wstring& path,
                                        VhdChain chain)
{
    switch (diskType) {
    case VHD_DISK_FIXED: return std::make_unique<CVHDFlatExtent>(std::move(file));
    case VHD_DISK_DYNAMIC: return std::make_unique<CVHDSparseExtent>(std::move(file));
    case VHD_DISK_DIFFERENCING:
        return std::make_unique<CVHDDifferencingExtent>(std::move(file), path, std::move(chain));
    // An unknown type gives null without an error text; the caller must test for it and word the
    // refusal. The file is given up all the same, since it was passed in by value.
    default: return nullptr;
    }
}
