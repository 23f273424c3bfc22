/*
 * Reads QCOW2 disk images and creates new ones, turning sector numbers into file offsets through a
 * two-level table. The L1 table stays in memory whole while one L2 table at a time sits in a
 * cache, and LookupCluster serves reads, zero-run queries and writes alike from both. ParseFile
 * opens an image for reading only; NewFile lays out an empty one, into which PlaceAndPut then
 * places clusters at the end of the file as data arrives. New L2 entries and reference counts
 * gather as pending stretches that WritePending hands on, while the L1 and reference count tables
 * are written by FlushImage. A created image is therefore complete only once FlushImage has
 * succeeded after the last write.
 */
#include "dux/formats/Qcow2File.h"

#include "dux/formats/DiskFile.h"
#include "dux/formats/Helpers.h"
#include "support/ByteOrder.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <new>

#include <unistd.h>

using namespace dux_formats;
using qcow2::ClusterKind;

namespace qcow2 {

// Fields are big-endian at fixed offsets. The caller must have filled p as far as the version
// calls for: 72 bytes for version 2, 104 from version 3 on, which is why ParseFile looks at the
// version field before it reads the rest.
void HeaderToCpu(const uint8_t* p, Header* h)
{
    h->magic = support::load_be32(p + 0);
    h->version = support::load_be32(p + 4);
    h->backingFileOffset = support::load_be64(p + 8);
    h->backingFileSize = support::load_be32(p + 16);
    h->clusterBits = support::load_be32(p + 20);
    h->size = support::load_be64(p + 24);
    h->cryptMethod = support::load_be32(p + 32);
    h->l1Size = support::load_be32(p + 36);
    h->l1TableOffset = support::load_be64(p + 40);
    h->refcountTableOffset = support::load_be64(p + 48);
    h->refcountTableClusters = support::load_be32(p + 56);
    h->nbSnapshots = support::load_be32(p + 60);
    h->snapshotsOffset = support::load_be64(p + 64);
    // A version 2 header ends at byte 72, so what follows there is not header fields and must not
    // be taken for feature bits. The defaults stand in for them; order 4 means counts of 2^4 = 16
    // bits, the fixed width of that version.
    if (h->version >= 3) {
        h->incompatibleFeatures = support::load_be64(p + 72);
        h->compatibleFeatures = support::load_be64(p + 80);
        h->autoclearFeatures = support::load_be64(p + 88);
        h->refcountOrder = support::load_be32(p + 96);
        h->headerLength = support::load_be32(p + 100);
    } else {
        h->incompatibleFeatures = h->compatibleFeatures = h->autoclearFeatures = 0;
        h->refcountOrder = 4;
        h->headerLength = kHeaderV2Size;
    }
}

// Clears and fills kHeaderV3Size bytes whatever the version, so p must have room for them all.
// NewFile decides how many of these bytes reach the file.
void HeaderToBe(const Header& h, uint8_t* p)
{
    std::memset(p, 0, kHeaderV3Size);
    support::store_be32(p + 0, h.magic);
    support::store_be32(p + 4, h.version);
    support::store_be64(p + 8, h.backingFileOffset);
    support::store_be32(p + 16, h.backingFileSize);
    support::store_be32(p + 20, h.clusterBits);
    support::store_be64(p + 24, h.size);
    support::store_be32(p + 32, h.cryptMethod);
    support::store_be32(p + 36, h.l1Size);
    support::store_be64(p + 40, h.l1TableOffset);
    support::store_be64(p + 48, h.refcountTableOffset);
    support::store_be32(p + 56, h.refcountTableClusters);
    support::store_be32(p + 60, h.nbSnapshots);
    support::store_be64(p + 64, h.snapshotsOffset);
    support::store_be64(p + 72, h.incompatibleFeatures);
    support::store_be64(p + 80, h.compatibleFeatures);
    support::store_be64(p + 88, h.autoclearFeatures);
    support::store_be32(p + 96, h.refcountOrder);
    support::store_be32(p + 100, h.headerLength);
}

} // namespace qcow2

namespace {

constexpr wchar_t kNotInitialized[] = L"QCOW2: Object isn't initialized!";
constexpr wchar_t kReadError[] = L"QCOW2: Read file error 0x%x!";
constexpr wchar_t kWriteError[] = L"QCOW2: Write file error 0x%x!";
// Stretches of a plain file shorter than this are read and written by
// WriteFromFile rather than moved by the system: at 64 KiB in every 32 MiB
// of a 16 GiB disk on tmpfs a move per cluster took 63 to 89 ms against 40
// to 62 ms of reads and writes, while runs of 1 MiB take the same time both
// ways.
constexpr uint64_t kLeastMoveBytes = uint64_t(1) << 20;

// The order of the tests matters. The low bits of a compressed entry belong to its descriptor and
// may look like the zero flag, and an entry with the zero flag may still carry an offset whose
// data must not be read.
ClusterKind Classify(uint64_t entry)
{
    if (entry & qcow2::kCompressed)
        return ClusterKind::Compressed;
    if (entry & qcow2::kZeroFlag)
        return ClusterKind::Zero;
    if (entry & qcow2::kL1OffsetMask)
        return ClusterKind::Standard;
    return ClusterKind::Unallocated;
}

// Rounds up without forming a + b - 1, which could overflow for a large a: 5 and 4 give 1 + 1 = 2,
// 8 and 4 give 2. b must not be 0.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

} // namespace

// Release writes out neither the pending stretches nor the L1 and reference count tables, so a
// created image has to go through FlushImage before the object is destroyed.
CQCOW2File::~CQCOW2File() { Release(); }

bool CQCOW2File::IsOpen() { return m_file.IsOpen(); }

// Returns the object to its state before any image. m_path stays, because Delete releases first
// and needs the name afterwards; ParseFile and NewFile clear it themselves.
void CQCOW2File::Release()
{
    m_writes.Stop(); // its writes land first
    m_file.Close();
    // clear alone would keep the capacity; shrink_to_fit asks for the memory back, as these
    // buffers may take megabytes for a large disk.
    for (auto* v : {&m_l1, &m_refcount, &m_zeroCluster, &m_sourceBytes, &m_l2Cache, &m_compressed, &m_inflated}) {
        v->clear();
        v->shrink_to_fit();
    }
    // Offset 0 stands for "no table cached". LookupCluster takes a table offset of 0 as
    // unallocated before it gets to LoadL2, so it cannot match this value by mistake.
    m_l2CacheOffset = 0;
    m_l2PendingFrom = m_l2PendingEnd = 0;
    m_countBlock = m_countFrom = m_countEnd = 0;
    m_inflatedFor = 0;
    m_nextCluster = 0;
    m_created = false;
    m_sizeAtOpen = 0;
}

// Everything that depends on the cluster size is worked out here once, so this must run before any
// lookup. For b = 16: clusters of 65536 bytes or 128 sectors, 8192 L2 entries of 8 bytes and 32768
// reference counts of 2 bytes per cluster.
void CQCOW2File::SetDerived(uint32_t b)
{
    m_clusterBits = b;
    m_clusterSize = 1u << b;
    m_sectorsPerCluster = m_clusterSize / 512;
    m_l2Entries = m_clusterSize / 8;
    // A compressed descriptor holds the file offset in its low bits and, above it, the count of
    // further 512-byte sectors. The wider the cluster, the more bits the count takes: for b = 16
    // the count is 8 bits from bit 54 up, leaving 54 bits of offset; for b = 12 it is 4 bits from
    // bit 58.
    m_csizeShift = 62 - (b - 8);
    m_csizeMask = (uint64_t(1) << (b - 8)) - 1;
    m_coffsetMask = (uint64_t(1) << m_csizeShift) - 1;
    m_refcountEntries = m_clusterSize / 2;
}

// Runs before SetDerived, so it works from the header fields alone. Each check leans on those
// before it: the cluster bits are bounded before they are used as a shift, and the virtual size
// before the L1 size is derived from it.
int32_t CQCOW2File::CheckHeader(uint64_t fileSize)
{
    const qcow2::Header& h = m_header;
    if (h.magic != qcow2::kMagic)
        return Fail(ImageStatus::OpenFailed, L"QCOW2: '%ls' is not a QCOW2 image (magic 0x%x)!", m_path.c_str(),
                    h.magic);
    // An object of class version 2 takes version 2 images alone; other class versions go on to the
    // next check and read both.
    if (m_classVersion == 2 && h.version != 2)
        return Fail(ImageStatus::NotSupported,
                    L"QCOW2: QCOW version %d is not supported, only QCOW version %d is supported!", int(h.version), 2);
    if (h.version != 2 && h.version != 3)
        return Fail(ImageStatus::NotSupported, L"QCOW2: QCOW version %u is not supported!", h.version);
    if (h.clusterBits < qcow2::kMinClusterBits || h.clusterBits > qcow2::kMaxClusterBits)
        return Fail(ImageStatus::InvalidFormat, L"QCOW2: Unsupported cluster size (cluster bits %u are not %u to %u)!",
                    h.clusterBits, qcow2::kMinClusterBits, qcow2::kMaxClusterBits);
    uint32_t clusterSize = 1u << h.clusterBits;
    if (h.version == 3 && (h.headerLength < qcow2::kHeaderV3Size || h.headerLength > clusterSize))
        return Fail(ImageStatus::InvalidFormat, L"QCOW2: Invalid header length %u!", h.headerLength);
    // The dirty bit is let through because it speaks of reference counts that may be out of date,
    // and reading does not use them. Other incompatible bits change how the data must be
    // understood, so the image is refused.
    if (h.incompatibleFeatures & ~qcow2::kIncompatDirty)
        return Fail(ImageStatus::NotSupported, L"QCOW2: Unsupported incompatible features 0x%llx!",
                    (unsigned long long)(h.incompatibleFeatures & ~qcow2::kIncompatDirty));
    if (h.cryptMethod != 0)
        return Fail(ImageStatus::NotSupported, L"QCOW2: Encrypted images (method %u) are not supported!",
                    h.cryptMethod);
    // Clusters this image does not hold come from its backing file; reading
    // them as zeros would give an incomplete disk.
    if (h.backingFileOffset != 0 || h.backingFileSize != 0)
        return Fail(ImageStatus::NotSupported,
                    L"QCOW2: The image has a backing file; images with a backing file are not supported, "
                    L"merge it into a complete image first!");
    if (h.size > qcow2::kMaxVirtualSize)
        return Fail(ImageStatus::InvalidFormat, L"QCOW2: Virtual size 0x%llx is too large!",
                    (unsigned long long)h.size);
    // Bytes covered by one L2 table, and so by one L1 entry. With 64 KiB clusters that is 65536 *
    // 8192 = 512 MiB, so a 10 GiB disk needs at least 20 entries. A longer table is accepted up to
    // kMaxL1Bytes, which also bounds what ParseFile allocates.
    uint64_t perL2 = uint64_t(clusterSize) * (clusterSize / 8);
    uint64_t needed = CeilDiv(h.size, perL2);
    if (h.l1Size < needed || uint64_t(h.l1Size) * 8 > qcow2::kMaxL1Bytes)
        return Fail(ImageStatus::InvalidFormat, L"QCOW2: L1 table size %u does not fit virtual size 0x%llx!", h.l1Size,
                    (unsigned long long)h.size);
    // The offset is compared with the file size before it is subtracted, so a huge offset can't
    // wrap round and pass. An empty table has no place in the file and its offset is not looked
    // at.
    if (h.l1Size != 0 && (h.l1TableOffset % clusterSize != 0 || h.l1TableOffset > fileSize ||
                          fileSize - h.l1TableOffset < uint64_t(h.l1Size) * 8))
        return Fail(ImageStatus::InvalidFormat, L"QCOW2: L1 table offset 0x%llx is invalid!",
                    (unsigned long long)h.l1TableOffset);
    return ImageStatus::Success;
}

// Opens an image in steps that each rely on the last: header, checks, derived sizes, L1 table,
// then a trial read. A failure after the file is open closes it and frees the buffers, and leaves
// the object as not open.
int32_t CQCOW2File::ParseFile(const wchar_t* path)
{
    Release();
    m_path.clear();
    std::wstring name = path ? path : L"";
    // Inputs are only read, so the file is opened read-only.
    if (!m_file.OpenExisting(name, false))
        return Fail(ImageStatus::CreateFailed, L"QCOW2: Can't open file '%ls': %ls (error code 0x%x)!", name.c_str(),
                    m_file.LastErrorText().c_str(), m_file.LastError());
    m_path = name;
    // The argument, usually a call of Fail, is evaluated before the body runs, so the message is
    // built while m_file is still open and holds its error code.
    auto fail = [this](int32_t status) {
        Release();
        return status;
    };
    uint64_t fileSize = 0;
    uint8_t raw[qcow2::kHeaderV3Size] = {};
    if (!m_file.GetSize(&fileSize))
        return fail(Fail(ImageStatus::ReadFailed, kReadError, m_file.LastError()));
    if (dux::Error failure = m_file.Read(0, raw, qcow2::kHeaderV2Size))
        return fail(ReadFailure(failure));
    // Read in two steps, since a version 2 file needs no bytes beyond its 72-byte header. The
    // version is taken from the raw bytes because the header is not decoded yet.
    if (support::load_be32(raw + 4) >= 3) {
        if (dux::Error failure = m_file.Read(0, raw, qcow2::kHeaderV3Size))
            return fail(ReadFailure(failure));
    }
    qcow2::HeaderToCpu(raw, &m_header);
    if (int32_t status = CheckHeader(fileSize))
        return fail(status);
    m_sizeAtOpen = fileSize;
    SetDerived(m_header.clusterBits);
    try {
        // The table keeps the big-endian bytes of the file; they are converted entry by entry at
        // each use, so the buffer can be read, and for a created image written, as it is.
        m_l1.assign(size_t(m_header.l1Size) * 8, 0);
        m_l2Cache.assign(m_clusterSize, 0);
    } catch (const std::bad_alloc&) {
        return fail(Fail(ImageStatus::OutOfMemory,
                         L"QCOW2: VirtualAlloc(NULL, 0x%x, MEM_COMMIT, 0) failed with error code 0x%x!",
                         unsigned(m_header.l1Size * 8), ENOMEM));
    }
    if (!m_l1.empty()) {
        if (dux::Error failure = m_file.Read(m_header.l1TableOffset, m_l1.data(), m_l1.size()))
            return fail(ReadFailure(failure));
    }
    // A trial read of the first one or two sectors, so that a damaged first L2 table or first
    // cluster shows at opening and not later. A disk of no whole sector has nothing to try and
    // opens without it.
    uint32_t first = uint32_t(std::min<uint64_t>(2, GetCapacityInSectors()));
    std::memset(m_sectorBuffer, 0, sizeof m_sectorBuffer);
    if (first != 0) {
        if (int32_t status = ReadImage(m_sectorBuffer, 0, first, nullptr))
            return fail(status);
    }
    return ImageStatus::Success;
}

// Brings one L2 table into the single-entry cache, keyed by its file offset. On false the error
// text is already set, and callers need only pass on a status.
bool CQCOW2File::LoadL2(uint64_t tableOffset)
{
    if (m_l2CacheOffset == tableOffset)
        return true;
    // Pending entries exist in the cache buffer alone, so they have to be handed on before the
    // buffer is used for another table. The writes are then waited for, as the wanted table may
    // itself still be on its way into the file.
    if (WritePending() != ImageStatus::Success)
        return false;
    if (!Settle()) {
        m_l2CacheOffset = 0;
        Fail(ImageStatus::ReadFailed, kReadError, m_file.LastError());
        return false;
    }
    if (dux::Error failure = m_file.Read(tableOffset, m_l2Cache.data(), m_clusterSize)) {
        // A failed read may have overwritten part of the buffer, so the old table can't be claimed
        // any longer either.
        m_l2CacheOffset = 0;
        ReadFailure(failure);
        return false;
    }
    m_l2CacheOffset = tableOffset;
    return true;
}

// Finds what backs a sector and how many sectors from there on are alike. The offset is the start
// of the cluster, not of the sector, and the run does not cross the end of an L2 table, so callers
// loop. The run is at least 1 and may go beyond want to the end of a cluster. With 128 sectors per
// cluster, sector 1000 is cluster 7, sector 104 within it, and a run of that cluster alone is 128
// - 104 = 24.
bool CQCOW2File::LookupCluster(uint64_t sector, uint64_t want, ClusterKind* kind, uint64_t* offset, uint64_t* run)
{
    // The status callers return when this gives false. A bad entry is a format error; a table that
    // could not be loaded changes it to a read failure below.
    m_lookupFailure = ImageStatus::InvalidFormat;
    uint64_t c = sector / m_sectorsPerCluster;
    uint64_t l1i = c / m_l2Entries;
    uint32_t l2i = uint32_t(c % m_l2Entries);
    uint64_t within = sector % m_sectorsPerCluster;
    *offset = 0;
    // A cluster beyond the L1 table is treated as one whose L1 entry is empty, so the index can't
    // leave the buffer.
    uint64_t table = l1i < m_header.l1Size ? support::load_be64(&m_l1[l1i * 8]) & qcow2::kL1OffsetMask : 0;
    // With no L2 table the rest of that table's range is unallocated at once, with no entry to
    // look at. The run is not cut to want here; callers take the smaller of the two.
    if (table == 0) {
        *kind = ClusterKind::Unallocated;
        *run = uint64_t(m_l2Entries - l2i) * m_sectorsPerCluster - within;
        return true;
    }
    if (table % m_clusterSize != 0) {
        Fail(ImageStatus::InvalidFormat,
             L"QCOW2: L2 table offset(0x%llx in bytes) isn't aligned to a cluster boundary(0x%x in bytes)!",
             (unsigned long long)table, m_clusterSize);
        return false;
    }
    if (!LoadL2(table)) {
        m_lookupFailure = ImageStatus::ReadFailed; // the table is not there to read
        return false;
    }
    auto entryAt = [this](uint32_t i) { return support::load_be64(&m_l2Cache[size_t(i) * 8]); };
    uint64_t entry = entryAt(l2i);
    *kind = Classify(entry);
    uint32_t n = 1;
    // Clusters the run must reach to cover the sectors wanted: the scan of
    // like entries stops there (a write of one cluster into a new table would
    // otherwise look at every entry after it).
    const uint64_t enough =
        want > UINT64_MAX - within ? UINT64_MAX : CeilDiv(within + want, uint64_t(m_sectorsPerCluster));
    // Stops at the end of the table or once enough clusters are counted. With 128 sectors per
    // cluster, 104 within the first and 200 wanted, enough is 304 / 128 rounded up = 3.
    auto more = [&](uint32_t count) { return l2i + count < m_l2Entries && count < enough; };
    switch (*kind) {
    // Not a file offset but the whole descriptor without its two flag bits; ReadCompressed splits
    // it into offset and length. Compressed clusters are not joined into runs, as each is a stream
    // of its own.
    case ClusterKind::Compressed: *offset = entry & ~(qcow2::kCopied | qcow2::kCompressed); break;
    case ClusterKind::Zero:
        // The flag is the image's version's to allow, whatever engine reads it.
        if (m_header.version < 3) {
            Fail(ImageStatus::InvalidFormat,
                 L"QCOW2: Image version %u can't have zero cluster entry! (L2 offset: 0x%llx, L2 index: 0x%x, L2 "
                 L"entry: 0x%llx)",
                 m_header.version, (unsigned long long)table, l2i, (unsigned long long)entry);
            return false;
        }
        [[fallthrough]];
    case ClusterKind::Unallocated:
        while (more(n) && Classify(entryAt(l2i + n)) == *kind)
            ++n;
        break;
    case ClusterKind::Standard: {
        *offset = entry & qcow2::kL1OffsetMask;
        if (*offset % m_clusterSize != 0) {
            Fail(ImageStatus::InvalidFormat,
                 L"QCOW2: Cluster offset (0x%llx in bytes) isn't aligned to a cluster boundary(0x%x in bytes)! (L2 "
                 L"offset: 0x%llx, L2 index: 0x%x, L2 entry: 0x%llx)",
                 (unsigned long long)*offset, m_clusterSize, (unsigned long long)table, l2i, (unsigned long long)entry);
            return false;
        }
        // Joins clusters that follow each other in the file, so that one read covers them. Only
        // the copied flag is ignored: with 64 KiB clusters, entries at 0x50000, 0x60000 and
        // 0x70000 make a run of 3, while 0x80001 after them has the zero flag set, differs from
        // 0x80000 and ends it.
        uint64_t base = entry & ~qcow2::kCopied;
        while (more(n) && (entryAt(l2i + n) & ~qcow2::kCopied) == base + uint64_t(n) * m_clusterSize)
            ++n;
        break;
    }
    }
    *run = *kind == ClusterKind::Compressed ? m_sectorsPerCluster - within : uint64_t(n) * m_sectorsPerCluster - within;
    return true;
}

// Gives 0 when the size can't be had, which makes every data cluster count as past the end and so
// fail to read.
uint64_t CQCOW2File::FileEnd()
{
    // An input ends where it ended when it was opened: what was cut away
    // since is data lost, which the exact read then reports. A created
    // image ends where its writes have taken it.
    uint64_t size = m_sizeAtOpen;
    if (size == 0 && !m_file.GetSize(&size))
        size = 0;
    return size;
}

// Passes on the status the read itself gave, so callers can tell its kinds of failure apart, and
// sets the text.
int32_t CQCOW2File::ReadFailure(const dux::Error& failure)
{
    return Fail(failure.Code(), L"QCOW2: %ls!", failure.Reason().c_str());
}

// Inflates the whole cluster into m_inflated and copies out the sectors wanted. The buffer is
// remembered by its descriptor, so reading a cluster in small pieces inflates it once. The sectors
// must stay within the one cluster, which the run from LookupCluster sees to.
int32_t CQCOW2File::ReadCompressed(uint64_t descriptor, uint8_t* out, uint64_t sector, uint64_t sectors)
{
    // With 64 KiB clusters the descriptor 0x0080000000050200 has 2 in its count field, so the data
    // is (2 + 1) * 512 = 1536 bytes from offset 0x50200.
    uint64_t dataOffset = descriptor & m_coffsetMask;
    size_t bytes = size_t(((descriptor >> m_csizeShift) & m_csizeMask) + 1) * 512;
    if (m_inflated.empty() || m_inflatedFor != descriptor) {
        try {
            // Sized for the largest count the field can hold, so later clusters fit without
            // growing it: 256 * 512 = 128 KiB for 64 KiB clusters.
            m_compressed.resize(size_t(m_csizeMask + 1) * 512);
            m_inflated.resize(m_clusterSize);
        } catch (const std::bad_alloc&) {
            return Fail(ImageStatus::OutOfMemory,
                        L"QCOW2: VirtualAlloc(NULL, 0x%x, MEM_COMMIT, 0) failed with error code 0x%x!", unsigned(bytes),
                        ENOMEM);
        }
        // Dropped before the buffers are overwritten: after a failure below, the old descriptor
        // must not match half-written contents.
        m_inflatedFor = 0;
        // The sector count is rounded up, so the last stream of a file may
        // end before it: the stream is what the file holds of those sectors.
        const uint64_t end = FileEnd();
        if (dataOffset >= end)
            return Fail(ImageStatus::ReadFailed,
                        L"QCOW2: Compressed cluster at offset 0x%llx lies past the end of the file (0x%llx bytes)!",
                        (unsigned long long)dataOffset, (unsigned long long)end);
        const size_t got = size_t(std::min<uint64_t>(bytes, end - dataOffset));
        if (dux::Error failure = m_file.Read(dataOffset, m_compressed.data(), got))
            return ReadFailure(failure);
        z_stream zs{};
        // Negative window bits tell zlib that this is a raw deflate stream with no header or
        // checksum, with a window of 2^15 bytes.
        if (inflateInit2(&zs, -15) != Z_OK)
            return Fail(ImageStatus::DecompressFailed, L"QCOW2: Decompression has been failed, error code 0x%x!", -1);
        zs.next_in = m_compressed.data();
        zs.avail_in = uInt(got);
        zs.next_out = m_inflated.data();
        zs.avail_out = m_clusterSize;
        int rc = inflate(&zs, Z_FINISH);
        inflateEnd(&zs);
        // The stream must end by itself and fill the cluster exactly. Input left over after its
        // end is no error, since the length is counted in whole sectors.
        if (rc != Z_STREAM_END || zs.avail_out != 0)
            return Fail(ImageStatus::DecompressFailed, L"QCOW2: Decompression has been failed, error code 0x%x!", -1);
        m_inflatedFor = descriptor;
    }
    uint64_t within = sector % m_sectorsPerCluster;
    std::memcpy(out, m_inflated.data() + within * 512, size_t(sectors) * 512);
    return ImageStatus::Success;
}

int32_t CQCOW2File::ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
{
    if (!m_file.IsOpen())
        return Fail(ImageStatus::NotOpen, kNotInitialized);
    if (buffer == nullptr)
        return Fail(ImageStatus::InvalidArgument, L"QCOW2: Invalid parameter!");
    if (!Settle()) // a created image reads what was written to it
        return Fail(ImageStatus::ReadFailed, kReadError, m_file.LastError());
    return ReadImpl(buffer, firstSector, count, allZero);
}

// Takes the range run by run, each run being of one kind, and fills the buffer in order. It stops
// at the first failure, so the buffer is then filled only up to the failed run.
int32_t CQCOW2File::ReadImpl(void* buffer, uint64_t sector, uint32_t count, bool* allZero)
{
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const size_t total = size_t(count) * 512;
    // Every run below fills its part of the buffer: nothing is cleared first.
    bool fromFile = false;
    // Each way out passes here, so the flag is settled in one place. For class version 2 it tells
    // whether any cluster of data was met, so stored zeros count as data; for other versions it is
    // written when data was read, from a scan of the buffer.
    auto finish = [&](int32_t status) {
        if (allZero) {
            if (m_classVersion == 2)
                *allZero = !fromFile;
            else if (fromFile)
                *allZero = IsZeroBuffer(buffer, total);
        }
        return status;
    };
    uint64_t left = count;
    while (left > 0) {
        ClusterKind kind;
        uint64_t offset, run;
        if (!LookupCluster(sector, left, &kind, &offset, &run))
            return finish(m_lookupFailure);
        uint64_t n = std::min(run, left);
        size_t bytes = size_t(n) * 512;
        switch (kind) {
        case ClusterKind::Unallocated:
        case ClusterKind::Zero: std::memset(out, 0, bytes); break;
        case ClusterKind::Standard: {
            uint64_t at = offset + (sector % m_sectorsPerCluster) * 512;
            fromFile = true;
            // A cluster that starts at or past the end of the file (a
            // truncated image, an L2 entry pointing past the end) has lost
            // its data: a read error, never zeros. Only the tail of a last
            // cluster that starts inside the file reads as zeros, where the
            // file ends on a whole sector (as writers leave it): one that
            // ends inside a sector was cut.
            const uint64_t end = FileEnd();
            // The part of the run that the file really holds, then the start of the last cluster
            // the run touches. With 64 KiB clusters and a file ending at 0x58000, a run of one
            // cluster from 0x50000 holds 0x8000 bytes and the rest reads as zeros. A run of two
            // has its last cluster at 0x60000, past the end, and fails.
            const size_t held = at >= end ? 0 : size_t(std::min<uint64_t>(bytes, end - at));
            const uint64_t lastStart = offset + ((at + bytes - 1 - offset) / m_clusterSize) * m_clusterSize;
            if (held < bytes && lastStart >= end)
                return finish(Fail(ImageStatus::ReadFailed,
                                   L"QCOW2: Cluster at offset 0x%llx lies past the end of the file (0x%llx bytes)!",
                                   (unsigned long long)std::max(lastStart, offset), (unsigned long long)end));
            if (held < bytes && end % 512 != 0)
                return finish(Fail(ImageStatus::ReadFailed,
                                   L"QCOW2: The file ends at 0x%llx bytes, inside a sector of the cluster at offset "
                                   L"0x%llx: it was cut!",
                                   (unsigned long long)end, (unsigned long long)lastStart));
            if (dux::Error failure = m_file.Read(at, out, held))
                return finish(ReadFailure(failure));
            std::memset(out + held, 0, bytes - held);
            break;
        }
        case ClusterKind::Compressed:
            fromFile = true;
            if (int32_t status = ReadCompressed(offset, out, sector, n))
                return finish(status);
            break;
        }
        out += bytes;
        sector += n;
        left -= n;
    }
    return finish(ImageStatus::Success);
}

// Tells from the tables alone how many sectors from firstSector read as zeros, without reading
// data. Stored clusters that happen to hold zeros end the count. A failed lookup ends it too, so 0
// means "not known to be zero", not that data is there.
uint64_t CQCOW2File::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    const uint64_t capacity = GetCapacityInSectors();
    if (!m_file.IsOpen() || firstSector >= capacity)
        return 0;
    // The limit is cut to what the disk has left before it is added, so a limit of UINT64_MAX
    // can't overflow the sum.
    const uint64_t end = firstSector + std::min(limit, capacity - firstSector);
    uint64_t at = firstSector;
    while (at < end) {
        ClusterKind kind;
        uint64_t offset, run;
        // The kind first, from one entry: a cluster of data ends the answer,
        // and the run of data after it (up to a whole table) is not measured.
        if (!LookupCluster(at, 1, &kind, &offset, &run) ||
            (kind != ClusterKind::Unallocated && kind != ClusterKind::Zero))
            break;
        // The same table is in the cache by now, so this second lookup costs no read. The loop
        // goes on into the next table when the run ends with this one.
        if (!LookupCluster(at, end - at, &kind, &offset, &run) || run == 0)
            break;
        at += std::min(run, end - at);
    }
    return at - firstSector;
}

// Tells whether a range of sectors lies in the image file as one unbroken stretch of plain data,
// so that it can be taken from there directly. Any hole, zero or compressed cluster, gap or failed
// lookup gives -1. The descriptor returned stays m_file's and must not be closed by the caller.
int CQCOW2File::PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset)
{
    // Only an input: a created image's clusters are still being written.
    const uint64_t capacity = GetCapacityInSectors();
    // The size is asked for anew instead of using m_sizeAtOpen: a file that was cut since opening
    // then gives -1 below.
    uint64_t fileSize = 0;
    if (m_created || !m_file.IsOpen() || m_file.Fd() < 0 || count == 0 || firstSector > capacity ||
        count > capacity - firstSector || !m_file.GetSize(&fileSize))
        return -1;
    uint64_t start = UINT64_MAX, next = 0;
    for (uint64_t at = firstSector, end = firstSector + count; at < end;) {
        ClusterKind kind;
        uint64_t cluster, run;
        if (!LookupCluster(at, end - at, &kind, &cluster, &run) || run == 0 || kind != ClusterKind::Standard)
            return -1;
        const uint64_t from = cluster + (at % m_sectorsPerCluster) * 512;
        // UINT64_MAX marks that no run has been seen yet. Later runs must begin exactly where the
        // last one ended in the file; this joins neighbouring stretches that LookupCluster splits
        // at the end of an L2 table.
        if (start == UINT64_MAX)
            start = from;
        else if (from != next)
            return -1;
        const uint64_t n = std::min(run, end - at);
        next = from + n * 512;
        at += n;
    }
    // The tail of a last cluster past the end of the file is for the reads.
    if (next > fileSize)
        return -1;
    *offset = start;
    return m_file.Fd();
}

int32_t CQCOW2File::WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    if (!m_file.IsOpen())
        return Fail(ImageStatus::NotOpen, kNotInitialized);
    if (buffer == nullptr)
        return Fail(ImageStatus::InvalidArgument, L"QCOW2: Invalid parameter!");
    if (!m_created)
        return Fail(ImageStatus::NotSupported, L"QCOW2: Writing into an opened image is not supported!");
    return WriteImpl(buffer, firstSector, count, allZero);
}

// The shared write loop; its two callbacks decide what to write and how. For an unallocated run of
// n sectors, fresh sets place to the number to give clusters to, or leaves it 0 and sets skip to
// the number to leave as a hole. put then gets file offsets to fill. The first argument of both is
// the count of sectors already passed, which locates the source data.
int32_t CQCOW2File::PlaceAndPut(uint64_t sector, uint64_t count, const NewClusters& fresh, const PutBytes& put)
{
    // The bound is what the L1 table can address, as AllocateClusterRun indexes that table without
    // a check of its own.
    const uint64_t limit = uint64_t(m_header.l1Size) * m_l2Entries * m_sectorsPerCluster;
    if (sector > limit || count > limit - sector)
        return Fail(ImageStatus::InvalidArgument, L"QCOW2: Write beyond the end of the disk (sector 0x%llx)!",
                    (unsigned long long)sector);
    const uint64_t first = sector;
    uint64_t left = count;
    while (left > 0) {
        ClusterKind kind;
        uint64_t offset, run;
        if (!LookupCluster(sector, left, &kind, &offset, &run))
            return m_lookupFailure;
        uint64_t n = std::min(run, left);
        // Clusters that already have a place are overwritten there and fresh is not asked, even
        // when the new data is zeros.
        if (kind == ClusterKind::Unallocated) {
            uint64_t place = 0, skip = 0;
            if (int32_t status = fresh(sector - first, sector, n, &place, &skip))
                return status;
            if (place == 0) {
                // At least one sector, or the loop would not move on, and not beyond the run just
                // looked up.
                skip = std::clamp<uint64_t>(skip, 1, n);
                sector += skip;
                left -= skip;
                continue;
            }
            uint64_t allocated = 0;
            if (int32_t status = AllocateClusterRun(sector, std::min(place, n), &allocated))
                return status;
            // Looked up again to get the offset and the length that is unbroken in the file. A new
            // reference count block may have been placed among the new clusters and split them;
            // the rest is then found as a standard run on the next pass.
            if (!LookupCluster(sector, left, &kind, &offset, &run))
                return m_lookupFailure;
            n = std::min({run, place, n, allocated});
        }
        // AllocateClusterRun makes nothing but standard entries, so a created image has no zero or
        // compressed clusters to change in place.
        if (kind != ClusterKind::Standard)
            return Fail(ImageStatus::NotSupported, L"QCOW2: Something is going wrong, unknown cluster type 0x%x!",
                        unsigned(kind));
        if (int32_t status = put(sector - first, offset + (sector % m_sectorsPerCluster) * 512, n))
            return status;
        sector += n;
        left -= n;
    }
    return ImageStatus::Success;
}

int32_t CQCOW2File::WriteImpl(const void* buffer, uint64_t sector, uint32_t count, bool allZero)
{
    // Only the caller's sectors are written: a partly written new cluster
    // keeps zeros (a hole) in the rest, as clusters are placed at the file's end.
    const uint8_t* in = static_cast<const uint8_t*>(buffer);
    // With allZero, place stays 0 and the whole unallocated run is left as a hole, without a look
    // at the buffer. The buffer must hold the zeros all the same, since clusters already placed
    // are written from it.
    auto fresh = [allZero](uint64_t, uint64_t, uint64_t n, uint64_t* place, uint64_t* skip) {
        *(allZero ? skip : place) = n;
        return int32_t(ImageStatus::Success);
    };
    auto put = [&](uint64_t done, uint64_t at, uint64_t n) {
        if (!WriteOut(at, in + done * 512, size_t(n) * 512, true, true))
            return Fail(ImageStatus::WriteFailed, L"QCOW2: Write file error 0x%x! (offset is 0x%llx)",
                        m_file.LastError(), (unsigned long long)at);
        return int32_t(ImageStatus::Success);
    };
    return PlaceAndPut(sector, count, fresh, put);
}

// Copies sectors straight from another file into the image. NotSupported asks the caller to read
// the range and use WriteImage instead. It may come after some clusters have been placed or
// filled; WriteImage then finds them as standard clusters and writes over them.
int32_t CQCOW2File::WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
{
    // The system moves into the image's own file only: another DiskFile
    // (a file of another machine) takes its bytes through Write.
    if (!m_created || &m_file != &m_ownFile || !m_file.IsOpen() || m_file.Fd() < 0 || fd < 0)
        return ImageStatus::NotSupported;
    // New clusters for the pieces of data (a piece: the caller's part of one
    // cluster) up to the first piece of zeros, which is stepped over.
    uint64_t zeroAt = UINT64_MAX; // the sector of the last piece found to be zeros
    // A zero piece that ends a stretch of data is met again as the first piece of the next call;
    // zeroAt saves reading it twice. When data comes first, both place and skip are set, and
    // PlaceAndPut goes by place.
    auto fresh = [&](uint64_t done, uint64_t sector, uint64_t n, uint64_t* place, uint64_t* skip) {
        uint64_t data = 0;
        while (data < n) {
            // Pieces end on cluster boundaries so that each can be left out as a whole cluster.
            // With 128 sectors per cluster, 400 sectors from sector 100 give pieces of 28, 128,
            // 128 and 116.
            const uint64_t piece = std::min(n - data, m_sectorsPerCluster - (sector + data) % m_sectorsPerCluster);
            bool zero = sector + data == zeroAt;
            // A source that cannot be read here is for the caller's read to report.
            if (!zero && !SourceIsZero(fd, fileOffset + (done + data) * 512, size_t(piece) * 512, &zero))
                return int32_t(ImageStatus::NotSupported);
            if (zero) {
                zeroAt = sector + data;
                *skip = piece;
                break;
            }
            data += piece;
        }
        *place = data;
        return int32_t(ImageStatus::Success);
    };
    // Stretches that follow each other both in the source and in the image
    // (clusters placed one after the other) are moved in one go.
    uint64_t moveFrom = 0, moveTo = 0, moveBytes = 0;
    auto move = [&]() {
        const uint64_t bytes = moveBytes;
        moveBytes = 0;
        return bytes == 0 ? int32_t(ImageStatus::Success) : MoveIn(fd, moveFrom, moveTo, bytes);
    };
    auto put = [&](uint64_t done, uint64_t at, uint64_t n) {
        const uint64_t source = fileOffset + done * 512;
        // Joined only when it continues on both sides. Otherwise the stretch gathered so far is
        // moved now, and the status returned is that of the older stretch, not of the one just
        // begun.
        if (moveBytes > 0 && moveFrom + moveBytes == source && moveTo + moveBytes == at) {
            moveBytes += n * 512;
            return int32_t(ImageStatus::Success);
        }
        const int32_t status = move();
        moveFrom = source;
        moveTo = at;
        moveBytes = n * 512;
        return status;
    };
    if (int32_t status = PlaceAndPut(firstSector, count, fresh, put))
        return status;
    // The last stretch is still waiting when the loop ends; without this call its bytes would not
    // reach the image.
    return move();
}

// Fills bytes from to to of m_sourceBytes with the file's bytes at offset + from onwards. What
// lies before from is kept, so a read can be continued. An end of file before to is a failure, as
// is any error but an interrupted call, which is tried again.
bool CQCOW2File::ReadSource(int fd, uint64_t offset, size_t from, size_t to)
{
    if (m_sourceBytes.size() < to)
        m_sourceBytes.resize(std::max<size_t>(to, m_clusterSize));
    while (from < to) {
        const ssize_t got = ::pread(fd, m_sourceBytes.data() + from, to - from, off_t(offset + from));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        from += size_t(got);
    }
    return true;
}

// The result tells whether the source could be read; the answer itself is in *zero, which is not
// to be used after false.
bool CQCOW2File::SourceIsZero(int fd, uint64_t offset, size_t size, bool* zero)
{
    // Data shows in its first sector; only a sector of zeros has the rest read.
    const size_t first = std::min<size_t>(size, 512);
    if (!ReadSource(fd, offset, 0, first))
        return false;
    *zero = IsZeroBuffer(m_sourceBytes.data(), first);
    if (!*zero || first == size)
        return true;
    if (!ReadSource(fd, offset, first, size))
        return false;
    *zero = IsZeroBuffer(m_sourceBytes.data() + first, size - first);
    return true;
}

// Brings one stretch into the image by a read and a write, or by a move when it is long. A source
// that can't be read and a move that is refused both give NotSupported, so the caller falls back;
// a failed write is reported as an error.
int32_t CQCOW2File::MoveIn(int fd, uint64_t fileOffset, uint64_t offset, uint64_t size)
{
    // A short stretch (a cluster or a few) costs the system's move more than
    // a read and a write on the thread, as Write would have it.
    if (size < kLeastMoveBytes) {
        if (!ReadSource(fd, fileOffset, 0, size_t(size)))
            return ImageStatus::NotSupported; // for the caller's read to report
        if (!WriteOut(offset, m_sourceBytes.data(), size_t(size), true))
            return Fail(ImageStatus::WriteFailed, L"QCOW2: Write file error 0x%x! (offset is 0x%llx)",
                        m_file.LastError(), (unsigned long long)offset);
        return ImageStatus::Success;
    }
    // The writes on the thread land first, in their order: the file is then
    // this thread's until the next write is handed on.
    if (!Settle())
        return Fail(ImageStatus::WriteFailed, kWriteError, m_file.LastError());
    bool refused = false;
    if (m_file.CopyFrom(fd, fileOffset, offset, size, &refused))
        return ImageStatus::Success;
    if (refused)
        return ImageStatus::NotSupported;
    return Fail(ImageStatus::WriteFailed, L"QCOW2: Write file error 0x%x! (offset is 0x%llx)", m_file.LastError(),
                (unsigned long long)offset);
}

// Gives clusters to sectors from the given one on, until enough are covered, the table ends or an
// entry is already in use. The count goes to the end of the last cluster and may exceed the
// request: with 128 sectors per cluster, 200 sectors from sector 100 take three clusters, 28 + 128
// + 128 = 284.
int32_t CQCOW2File::AllocateClusterRun(uint64_t sector, uint64_t sectors, uint64_t* allocated)
{
    *allocated = 0;
    m_lookupFailure = ImageStatus::InvalidFormat;
    uint64_t c = sector / m_sectorsPerCluster;
    uint64_t l1i = c / m_l2Entries;
    uint32_t l2i = uint32_t(c % m_l2Entries);
    uint64_t within = sector % m_sectorsPerCluster;
    uint8_t* l1Entry = &m_l1[l1i * 8];
    uint64_t table = support::load_be64(l1Entry) & qcow2::kL1OffsetMask;
    if (table == 0) {
        // The new table is written as zeros, so the file and the cache agree from the start and
        // only entries set later need writing.
        if (int32_t status = AllocateNewCluster(true, true, &table))
            return status;
        support::store_be64(l1Entry, table | qcow2::kCopied);
        // Pending entries still belong to the table in the cache, so they must go out before the
        // buffer and its offset pass to the new table. Once the offset is set, LoadL2 below finds
        // the table there and reads nothing.
        if (int32_t status = WritePending())
            return status;
        std::fill(m_l2Cache.begin(), m_l2Cache.end(), 0);
        m_l2CacheOffset = table;
    } else {
        support::store_be64(l1Entry, support::load_be64(l1Entry) | qcow2::kCopied);
    }
    if (table % m_clusterSize != 0)
        return Fail(ImageStatus::Misaligned,
                    L"QCOW2: L2 table offset(0x%llx in bytes) isn't aligned to a cluster boundary(0x%x in bytes)!",
                    (unsigned long long)table, m_clusterSize);
    if (!LoadL2(table))
        return ImageStatus::ReadFailed;
    uint32_t i = l2i;
    for (; i < m_l2Entries && *allocated < sectors; ++i) {
        uint8_t* entry = &m_l2Cache[size_t(i) * 8];
        if (Classify(support::load_be64(entry)) != ClusterKind::Unallocated)
            break;
        uint64_t offset = 0;
        if (int32_t status = AllocateNewCluster(false, true, &offset))
            return status;
        // An offset of 0 would read back as unallocated, and bits outside the mask would turn into
        // flags of the entry.
        if (offset == 0 || (offset & ~qcow2::kL1OffsetMask) != 0)
            return Fail(ImageStatus::SeekFailed, L"QCOW2: Form L2 table entry failed!");
        // The copied flag states that the cluster's reference count is exactly one, which is the
        // count SetRefcountOne records for it.
        support::store_be64(entry, offset | qcow2::kCopied);
        *allocated += i == l2i ? m_sectorsPerCluster - within : m_sectorsPerCluster;
    }
    // The table in the file equals the cache but for the entries set (a new
    // table was written as zeros): the stretch from the first entry set to
    // the last is written in one go, before another table is used or by
    // Flush. Runs of data with gaps between them then cost no write of the
    // table each, which would wait for the moves under way into the file.
    if (i > l2i) {
        if (m_l2PendingEnd <= m_l2PendingFrom) {
            m_l2PendingFrom = l2i;
            m_l2PendingEnd = i;
        } else {
            // Joined with what is pending even across a gap: entries 5 to 8 pending and 20 to 22
            // new give one stretch from 5 to 22.
            m_l2PendingFrom = std::min(m_l2PendingFrom, l2i);
            m_l2PendingEnd = std::max(m_l2PendingEnd, i);
        }
    }
    return ImageStatus::Success;
}

// Hands on the two stretches kept back, L2 entries and reference counts, and empties them. The
// bytes may still be on the writing thread afterwards; Settle is what waits for them.
int32_t CQCOW2File::WritePending()
{
    if (m_l2PendingEnd > m_l2PendingFrom) {
        uint32_t from = m_l2PendingFrom, end = m_l2PendingEnd;
        m_l2PendingFrom = m_l2PendingEnd = 0;
        if (!WriteOut(m_l2CacheOffset + uint64_t(from) * 8, &m_l2Cache[size_t(from) * 8], size_t(end - from) * 8,
                      false))
            return Fail(ImageStatus::WriteFailed, kWriteError, m_file.LastError());
    }
    if (m_countEnd > m_countFrom) {
        // Every count is 1 as a 16-bit big-endian number, so only the odd bytes are set: three
        // clusters give 00 01 00 01 00 01.
        std::vector<uint8_t> ones(size_t(m_countEnd - m_countFrom) * 2, 0);
        for (size_t k = 1; k < ones.size(); k += 2)
            ones[k] = 1;
        // The position has to be taken before the range is reset on the next line.
        uint64_t at = m_countBlock + m_countFrom * 2;
        m_countFrom = m_countEnd = 0;
        if (!WriteOut(at, ones.data(), ones.size(), false))
            return Fail(ImageStatus::WriteFailed,
                        L"QCOW2: Write reference count blocks from cache failed, error code 0x%x!",
                        ImageStatus::WriteFailed);
    }
    return ImageStatus::Success;
}

// Records a count of one for a cluster without writing it yet. Clusters are given out in rising
// order, so the counts mostly form one stretch; another block or a gap sends the old stretch out
// first. The block must already be entered in m_refcount. With 32768 counts per block, cluster
// 40000 is entry 7232 of block 1.
int32_t CQCOW2File::SetRefcountOne(uint64_t cluster)
{
    uint64_t index = cluster / m_refcountEntries;
    uint64_t block = support::load_be64(&m_refcount[index * 8]);
    uint64_t entry = cluster % m_refcountEntries;
    if (m_countEnd > m_countFrom && (block != m_countBlock || entry != m_countEnd))
        if (int32_t status = WritePending())
            return status;
    if (m_countEnd <= m_countFrom) {
        m_countBlock = block;
        m_countFrom = entry;
    }
    m_countEnd = entry + 1;
    return ImageStatus::Success;
}

// Gives out the next cluster at the end of the file. With count false its reference count is left
// to the caller, as for the first layout and for the count blocks themselves.
int32_t CQCOW2File::AllocateNewCluster(bool zeroFill, bool count, uint64_t* offset)
{
    if (count) {
        uint64_t index = m_nextCluster / m_refcountEntries;
        if (index >= m_refcount.size() / 8)
            return Fail(ImageStatus::WriteFailed, L"QCOW2: The reference count table is full (cluster 0x%llx)!",
                        (unsigned long long)m_nextCluster);
        if (support::load_be64(&m_refcount[index * 8]) == 0) {
            // A new block lies at the first cluster of the range it counts.
            uint64_t block = 0;
            // The inner call does not count, so it goes one level deep at most. It takes the
            // cluster meant for the caller and moves m_nextCluster on by one; the caller's own
            // cluster is then the one after the block.
            if (int32_t status = AllocateNewCluster(true, false, &block))
                return status;
            support::store_be64(&m_refcount[index * 8], block);
            // The block is a cluster in use too, and its own count is the first entry in it. This
            // needs the table entry set just above.
            if (int32_t status = SetRefcountOne(block >> m_clusterBits))
                return status;
            if (m_nextCluster / m_refcountEntries != index)
                return Fail(ImageStatus::WriteFailed, L"QCOW2: The reference count table is full (cluster 0x%llx)!",
                            (unsigned long long)m_nextCluster);
        }
        if (int32_t status = SetRefcountOne(m_nextCluster))
            return status;
    }
    *offset = m_nextCluster << m_clusterBits;
    if (zeroFill && !WriteOut(*offset, m_zeroCluster.data(), m_clusterSize, true))
        return Fail(ImageStatus::WriteFailed, L"QCOW2: Write file error 0x%x! (offset is 0x%llx)", m_file.LastError(),
                    (unsigned long long)*offset);
    // Moved on only after the write went through, so a failed one does not use up the number.
    ++m_nextCluster;
    return ImageStatus::Success;
}

// Lays out an empty image: header in cluster 0, then d clusters of reference count table, then the
// L1 table, then the first count block in cluster g. With 64 KiB clusters a 10 GiB disk has 20 L1
// entries and 5 count blocks, so d = 1 and g = 3.
int32_t CQCOW2File::NewFile(const wchar_t* path, uint64_t capacityInSectors)
{
    Release();
    m_path.clear();
    std::wstring name = path ? path : L"";
    // Checked before the multiplication by 512 below, which can't overflow then.
    if (capacityInSectors > qcow2::kMaxVirtualSize / 512)
        return Fail(ImageStatus::InvalidArgument, L"QCOW2: Virtual size of 0x%llx sectors is too large!",
                    (unsigned long long)capacityInSectors);
    SetDerived(qcow2::kNewClusterBits);
    const uint64_t bytes = capacityInSectors * 512;
    uint64_t l1Entries = CeilDiv(bytes, uint64_t(m_clusterSize) * m_l2Entries);
    // From class version 3 on even a disk of no sectors gets one L1 entry; for version 2 the table
    // may be empty.
    if (m_classVersion >= 3)
        l1Entries = std::max<uint64_t>(l1Entries, 1);
    // The L1 table of a new image stays within what readers accept (the
    // same limit as an opened image's): a larger disk is refused before
    // anything is written.
    if (l1Entries * 8 > qcow2::kMaxL1Bytes)
        return Fail(ImageStatus::InvalidArgument,
                    L"QCOW2: Virtual size of 0x%llx sectors needs an L1 table of %llu bytes, more than %llu!",
                    (unsigned long long)capacityInSectors, (unsigned long long)(l1Entries * 8),
                    (unsigned long long)qcow2::kMaxL1Bytes);
    uint64_t blocks = CeilDiv(bytes, uint64_t(m_clusterSize) * m_refcountEntries);
    uint64_t d = std::max<uint64_t>(CeilDiv(blocks * 8, m_clusterSize), 1);
    uint64_t g = CeilDiv(m_clusterSize + d * m_clusterSize + l1Entries * 8, m_clusterSize);

    // m_path is still empty here, and is set once the file is this object's own. A file that
    // already exists gets a status of its own, apart from other failures to create.
    if (!m_file.CreateNew(name)) {
        m_errorText = name;
        return m_file.LastError() == EEXIST ? ImageStatus::FileExists : ImageStatus::CreateFailed;
    }
    m_path = name;
    auto fail = [this](int32_t status) {
        Release();
        return status;
    };
    try {
        m_l1.assign(size_t(l1Entries) * 8, 0);
        m_refcount.assign(size_t(d) * m_clusterSize, 0);
        m_l2Cache.assign(m_clusterSize, 0);
        m_zeroCluster.assign(m_clusterSize, 0);
    } catch (const std::bad_alloc&) {
        return fail(Fail(ImageStatus::OutOfMemory,
                         L"QCOW2: VirtualAlloc(NULL, 0x%x, MEM_COMMIT, 0) for L1 table failed with error code 0x%x!",
                         unsigned(l1Entries * 8), ENOMEM));
    }
    // The clusters are taken uncounted, since the block that holds their counts is itself the last
    // of them. Only when the table points at it, just below, can all g + 1 be counted.
    for (uint64_t i = 0; i <= g; ++i) {
        uint64_t offset;
        if (AllocateNewCluster(true, false, &offset))
            return fail(Fail(ImageStatus::OutOfMemory, L"QCOW2: AllocateNewCluster(..) failed, error code 0x%x!",
                             m_file.LastError()));
    }
    support::store_be64(&m_refcount[0], g << m_clusterBits);
    for (uint64_t i = 0; i <= g; ++i)
        if (int32_t status = SetRefcountOne(i))
            return fail(status);

    m_header = {};
    m_header.magic = qcow2::kMagic;
    m_header.version = m_classVersion;
    m_header.clusterBits = m_clusterBits;
    m_header.size = bytes;
    m_header.l1Size = uint32_t(l1Entries);
    m_header.l1TableOffset = uint64_t(m_clusterSize) * (1 + d);
    m_header.refcountTableOffset = m_clusterSize;
    m_header.refcountTableClusters = uint32_t(d);
    m_header.refcountOrder = 4;
    m_header.headerLength = uint32_t(qcow2::kHeaderV3Size);
    uint8_t raw[qcow2::kHeaderV3Size];
    qcow2::HeaderToBe(m_header, raw);
    // Goes straight to m_file, as the writing thread has not been started yet. With m_fullHeader a
    // version 2 image gets the longer header as well.
    if (!m_file.WriteAt(0, raw, m_classVersion >= 3 || m_fullHeader ? qcow2::kHeaderV3Size : qcow2::kHeaderV2Size)) {
        Fail(ImageStatus::WriteFailed, kWriteError, m_file.LastError());
        return fail(ImageStatus::WriteFailed);
    }
    if (int32_t status = WritePending())
        return fail(status);
    // Clusters are placed at the end of the file; until written they read as
    // zeros (Flush extends the file over the last one).
    m_file.SetFreshRange(m_nextCluster << m_clusterBits, UINT64_MAX);
    m_file.SetEarlyWriteBack(true); // Flush syncs the file
    m_created = true;
    // The copy reads its next cluster while this one is written.
    if (&m_file == &m_ownFile || m_writeBehindAnyFile)
        m_writes.Start();
    return ImageStatus::Success;
}

// Lets the writer use the caller's buffer beyond the call when a thread does the writing. *kept is
// set on failure too, and stays 0 when nothing was kept; its value is what ReleaseKept takes.
int32_t CQCOW2File::WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                                   uint64_t* kept)
{
    m_keepCallerBytes = m_writes.Threaded();
    m_kept = 0;
    const int32_t status = WriteImage(buffer, firstSector, count, allZero);
    m_keepCallerBytes = false;
    *kept = m_kept;
    return status;
}

void CQCOW2File::ReleaseKept(uint64_t kept) { m_writes.Release(kept); }

// The way for writes that must keep their order on the thread. Success may mean no more than that
// the write was handed on. The caller's bytes are kept only if this write comes from the caller's
// buffer and WriteImageKept is running.
bool CQCOW2File::WriteOut(uint64_t offset, const void* data, size_t size, bool imageData, bool callerBytes)
{
    return m_writes.Write(offset, data, size, imageData, callerBytes && m_keepCallerBytes ? &m_kept : nullptr);
}

// Waits for the writes handed on. Code that goes to m_file directly calls it first, so as not to
// overtake them. Stretches still held back by SetRefcountOne or AllocateClusterRun are not part of
// it; those need WritePending.
bool CQCOW2File::Settle() { return m_writes.Finish(false); }

// Writes the table that locates the count blocks; the counts themselves go out through
// WritePending.
int32_t CQCOW2File::WriteRefcountTable()
{
    if (!Settle() ||
        (!m_refcount.empty() && !m_file.WriteAt(m_header.refcountTableOffset, m_refcount.data(), m_refcount.size())))
        return Fail(ImageStatus::WriteFailed, kWriteError, m_file.LastError());
    return ImageStatus::Success;
}

// Makes the file a complete image: the pending entries and counts go first, then the length, then
// the L1 and reference count tables that point to them, and last the sync. It may be called more
// than once, and again after further writes.
int32_t CQCOW2File::FlushImage()
{
    if (!m_file.IsOpen())
        return Fail(ImageStatus::NotOpen, kNotInitialized);
    // An opened image is only read: it has nothing to write.
    if (!m_created)
        return ImageStatus::Success;
    if (int32_t status = WritePending())
        return status;
    // The last cluster may be written only in part; the file covers it whole.
    uint64_t end = m_nextCluster << m_clusterBits, size = 0;
    // Extends the file but does not shorten it. The queued writes must have landed first, or the
    // size read here could be too small.
    if (!Settle() || !m_file.GetSize(&size) || (size < end && !m_file.SetSize(end)))
        return Fail(ImageStatus::WriteFailed, kWriteError, m_file.LastError());
    if (!m_l1.empty() && !m_file.WriteAt(m_header.l1TableOffset, m_l1.data(), m_l1.size()))
        return Fail(ImageStatus::WriteFailed, kWriteError, m_file.LastError());
    if (int32_t status = WriteRefcountTable())
        return status;
    if (!m_file.Sync())
        return Fail(ImageStatus::WriteFailed, L"QCOW2: FlushFileBuffers(0x%p) failed, error code 0x%x!",
                    (void*)intptr_t(m_file.Fd()), m_file.LastError());
    return ImageStatus::Success;
}

// Rounds down, so a size of 1000 bytes counts as 1 sector. 0 stands both for an empty disk and for
// no open image; the error text is set in the latter case.
uint64_t CQCOW2File::GetCapacityInSectors()
{
    if (!m_file.IsOpen()) {
        m_errorText = kNotInitialized;
        return 0;
    }
    return m_header.size / 512;
}

// Measures the length of the file, header and tables included, not the clusters in use. It also
// gives 0 when an outstanding write or the size query fails.
uint64_t CQCOW2File::GetAllocatedSectors()
{
    uint64_t size = 0;
    if (!m_file.IsOpen()) {
        m_errorText = kNotInitialized;
        return 0;
    }
    return Settle() && m_file.GetSize(&size) ? size / 512 : 0;
}

// Works on an open image only. The writes are stopped and the file closed before its name is
// removed, and m_path outlives Release for this. A failure shows in the error text alone, as
// nothing is returned.
void CQCOW2File::Delete()
{
    if (!m_file.IsOpen()) {
        m_errorText = kNotInitialized;
        return;
    }
    Release();
    if (!DeletePath(m_path))
        Fail(0, L"QCOW2: DeleteFile(%ls) failed, error code 0x%x!", m_path.c_str(), errno);
}

dux::Error CQCOW2File::LastError(int32_t status)
{
    const dux::Error failure = dux_formats::WithSystemReason(IImageFile::LastError(status), m_file);
    // A failed write names the file it went to.
    const bool writing = status == ImageStatus::WriteFailed || status == ImageStatus::CreateFailed;
    // The name is added only if the reason does not contain it yet, so that it does not appear
    // twice.
    if (!writing || m_file.Name().empty() || failure.Reason().find(m_file.Name()) != std::wstring::npos)
        return failure;
    return dux::Error(status, failure.Reason() + L", writing " + m_file.Name());
}

bool CQCOW2File::GetLastErrorText(wchar_t* buffer, uint32_t capacity)
{
    return CopyErrorTextWhole(m_errorText, buffer, capacity);
}
