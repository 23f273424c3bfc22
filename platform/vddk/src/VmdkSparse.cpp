// The hosted sparse extent (KDMV): its grain directory and tables, plain and
// compressed grains, reads through to the parent and grain allocation.
#include "VmdkEngine.h"

#include <algorithm>
#include <cstring>
#include <zlib.h>

#include "support/ByteOrder.h"

namespace vddk {

// Everything is built in a local extent and out is set at the very end, so a failed Open leaves
// the caller's pointer as it was.
VixError SparseExtent::Open(const std::string& path, bool writable, std::unique_ptr<SparseExtent>* out)
{
    auto e = std::make_unique<SparseExtent>();
    if (VixError err = e->m_file.Open(path, writable))
        return err;
    if (VixError err = e->m_file.Size(&e->m_fileSize))
        return err;
    uint8_t raw[kSector];
    if (e->m_fileSize < kSector)
        return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": the sparse header is cut short");
    if (VixError err = e->m_file.ReadAt(0, raw, kSector))
        return err;
    HeaderToCpu(raw, &e->m_header);
    bool footer = false;
    if (e->m_header.magic == kSparseMagic && e->m_header.gdOffset == kGdAtEnd) {
        // Stream-optimized: the footer (a header copy with the real directory
        // offset) sits before the end-of-stream marker.
        if (e->m_fileSize < 3 * kSector)
            return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": stream-optimized file without its footer");
        uint8_t tail[3 * kSector];
        // The size is rounded down to whole sectors before the last three are read. In a file of
        // 1000 sectors they are 997 (footer marker), 998 (footer) and 999 (end of stream).
        if (VixError err = e->m_file.ReadAt(e->m_fileSize / kSector * kSector - 3 * kSector, tail, sizeof tail))
            return err;
        // A marker holds a 64-bit value, then a 32-bit size, then its type, which is why the type
        // is at byte 12.
        uint32_t markerType = support::load_le32(tail + 12);
        SparseHeader f;
        HeaderToCpu(tail + kSector, &f);
        if (markerType != kMarkerFooter || f.magic != kSparseMagic || f.gdOffset == kGdAtEnd)
            return Fail(VIX_E_DISK_NEEDSREPAIR,
                        path + ": stream-optimized file without a valid footer (not closed after writing?)");
        // From here on the footer stands in for the header at sector 0, whose gdOffset is a mark
        // and not a sector.
        e->m_header = f;
        footer = true;
    }
    // The check has to come before the arithmetic below, which divides by grainSize * numGtesPerGt
    // and sizes buffers from the result.
    std::string why = CheckHeader(e->m_header, e->m_fileSize, footer);
    if (!why.empty())
        return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": " + why);
    const SparseHeader& h = e->m_header;
    // Write puts plain sectors at a grain's offset, which would destroy a compressed grain, so
    // such an extent opens for reading only.
    if (writable && (h.flags & kFlagCompressed))
        return Fail(VIX_E_NOT_SUPPORTED, path + ": compressed extents are not written in place");
    e->m_writable = writable;
    e->m_sectors = h.capacity;
    // A table of 512 entries takes 2048 bytes, which is 4 sectors of 512 bytes.
    e->m_gtSectors = CeilDiv(uint64_t(h.numGtesPerGt) * 4, kSector);
    // Rounded up, so that a last table in partial use counts too. With 128-sector grains and 512
    // entries a table covers 65536 sectors, and a capacity of 100000 sectors needs 2 tables.
    uint64_t gts = CeilDiv(h.capacity, h.grainSize * h.numGtesPerGt);
    // Reads a directory of gts entries and checks that each table lies in the file, so that LoadGt
    // and SetGrain can use the entries as they are. The entries inside the tables are not looked
    // at here; Read checks those as it meets them.
    auto loadGd = [&](uint64_t offset, std::vector<uint32_t>* gd) -> VixError {
        std::vector<uint8_t> raw(gts * 4);
        if (VixError err = e->m_file.ReadAt(offset * kSector, raw.data(), raw.size()))
            return err;
        gd->resize(gts);
        for (uint64_t i = 0; i < gts; ++i) {
            const uint8_t* p = &raw[i * 4];
            uint32_t v = support::load_le32(p);
            // Zero means that there is no table. Otherwise the whole table has to fit: in a file
            // of 1000 sectors with 4-sector tables, 996 passes and 997 is refused.
            if (v != 0 && (v > e->m_fileSize / kSector || (uint64_t(v) + e->m_gtSectors) * kSector > e->m_fileSize))
                return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": grain table " + std::to_string(i) + " at sector " +
                                                        std::to_string(v) + " lies outside the file");
            (*gd)[i] = v;
        }
        return VIX_OK;
    };
    if (gts > 0) {
        if (VixError err = loadGd(h.gdOffset, &e->m_gd))
            return err;
        // Reads go through m_gd alone, so the redundant directory is loaded just for writing, when
        // SetGrain has to keep both in step. An empty m_rgd tells SetGrain that there is no second
        // copy.
        if (writable && (h.flags & kFlagRedundantGt) && h.rgdOffset != 0) {
            // The first comparison bounds rgdOffset, so that the multiplication in the second
            // cannot overflow.
            if (h.rgdOffset > e->m_fileSize / kSector || h.rgdOffset * kSector + gts * 4 > e->m_fileSize)
                return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": redundant grain directory lies outside the file");
            if (VixError err = loadGd(h.rgdOffset, &e->m_rgd))
                return err;
        }
    }
    // New grains and tables are appended here. Rounding up keeps a partial last sector from being
    // overwritten: after 1000 sectors and 10 bytes, the next free sector is 1001.
    e->m_nextSector = CeilDiv(e->m_fileSize, kSector);
    *out = std::move(e);
    return VIX_OK;
}

// Lays the file out as header, descriptor, redundant directory with its tables, directory with its
// tables, then padding up to a grain boundary. All tables get their place now, so later writes to
// this extent append grains and no tables.
VixError SparseExtent::Create(const std::string& path, uint64_t capacity, const std::string& descriptor,
                              std::unique_ptr<SparseExtent>* out)
{
    SparseHeader h;
    h.magic = kSparseMagic;
    h.version = 1;
    h.flags = kFlagNewlineDetect | kFlagRedundantGt;
    h.capacity = capacity;
    h.grainSize = kNewGrainSectors;
    h.numGtesPerGt = kNewGtesPerGt;
    uint64_t descSectors =
        descriptor.empty() ? 0 : std::max<uint64_t>(kNewDescriptorSectors, CeilDiv(descriptor.size(), kSector));
    h.descriptorOffset = descriptor.empty() ? 0 : 1;
    h.descriptorSize = descSectors;
    uint64_t gts = CeilDiv(capacity, h.grainSize * h.numGtesPerGt);
    uint64_t gdSectors = CeilDiv(gts * 4, kSector);
    uint64_t gtSectors = CeilDiv(uint64_t(h.numGtesPerGt) * 4, kSector);
    h.rgdOffset = 1 + descSectors;
    uint64_t rgtStart = h.rgdOffset + gdSectors;
    h.gdOffset = rgtStart + gts * gtSectors;
    uint64_t gtStart = h.gdOffset + gdSectors;
    // With 100000 sectors, 128-sector grains, 512 entries per table and 20 descriptor sectors, the
    // redundant directory is at 21, its two tables at 22, the directory at 30 and its tables at
    // 31. These end at 39, and overHead becomes 128.
    h.overHead = CeilDiv(gtStart + gts * gtSectors, h.grainSize) * h.grainSize;
    // Tables and grains are addressed by 32-bit sector numbers. The test comes before the file is
    // made, so a refused capacity leaves nothing on disk.
    if (gts * 4 > kMaxGdBytes || h.overHead + gts > 0xFFFFFFFFull)
        return Fail(VIX_E_INVALID_ARG,
                    "capacity " + std::to_string(capacity) + " sectors is too large for a sparse disk");

    auto e = std::make_unique<SparseExtent>();
    // This returns without the unlink below: CreateNew fails when the path exists, and that file
    // must not be deleted.
    if (VixError err = e->m_file.CreateNew(path))
        return err;
    uint8_t raw[kSector];
    HeaderToLe(h, raw);
    // From here err is carried through the remaining steps, each skipped after a failure, so that
    // one place below cleans up.
    VixError err = e->m_file.WriteAt(0, raw, kSector);
    if (!err && !descriptor.empty()) {
        std::vector<uint8_t> text(descSectors * kSector, 0);
        memcpy(text.data(), descriptor.data(), descriptor.size());
        err = e->m_file.WriteAt(kSector, text.data(), text.size());
    }
    e->m_gd.resize(gts);
    e->m_rgd.resize(gts);
    std::vector<uint8_t> gd(gdSectors * kSector, 0), rgd(gdSectors * kSector, 0);
    for (uint64_t i = 0; i < gts; ++i) {
        e->m_rgd[i] = uint32_t(rgtStart + i * gtSectors);
        e->m_gd[i] = uint32_t(gtStart + i * gtSectors);
        // Entries are stored lowest byte first, whatever the byte order of the machine.
        for (int b = 0; b < 4; ++b) {
            rgd[i * 4 + b] = uint8_t(e->m_rgd[i] >> (8 * b));
            gd[i * 4 + b] = uint8_t(e->m_gd[i] >> (8 * b));
        }
    }
    if (!err && gts)
        err = e->m_file.WriteAt(h.rgdOffset * kSector, rgd.data(), rgd.size());
    if (!err && gts)
        err = e->m_file.WriteAt(h.gdOffset * kSector, gd.data(), gd.size());
    // The grain tables are holes of the file: zero entries.
    if (!err)
        err = e->m_file.SetSize(h.overHead * kSector);
    // A half-made file is removed. Left in place, it would make the next CreateNew of the same
    // path fail.
    if (err) {
        e->m_file.Close();
        unlink(path.c_str());
        return err;
    }
    e->m_header = h;
    e->m_writable = true;
    e->m_sectors = capacity;
    e->m_gtSectors = gtSectors;
    // The state matches what Open would find in this file: it ends at overHead, and the first
    // grain goes there.
    e->m_fileSize = h.overHead * kSector;
    e->m_nextSector = h.overHead;
    *out = std::move(e);
    return VIX_OK;
}

// Gives the text up to the first zero byte, which drops the padding Create adds, or the whole area
// if it has none. An extent without a descriptor gives an empty text and VIX_OK.
VixError SparseExtent::ReadEmbeddedDescriptor(std::string* text)
{
    text->clear();
    if (m_header.descriptorOffset == 0 || m_header.descriptorSize == 0)
        return VIX_OK;
    std::vector<char> buf(m_header.descriptorSize * kSector);
    if (VixError err = m_file.ReadAt(m_header.descriptorOffset * kSector, buf.data(), buf.size()))
        return err;
    text->assign(buf.data(), strnlen(buf.data(), buf.size()));
    return VIX_OK;
}

// Looks at the directory alone: a table that exists counts as use, even if all its entries are
// zero.
bool SparseExtent::IsEmpty() const
{
    // Only called on stream-optimized extents, whose tables are all in use.
    for (uint32_t v : m_gd)
        if (v != 0)
            return false;
    return true;
}

// Keeps one table in m_gt, so that neighbouring grains cost one read of their table. A directory
// entry of 0 is cached as a table of zero entries.
VixError SparseExtent::LoadGt(uint64_t gtIndex)
{
    if (gtIndex == m_cachedGt)
        return VIX_OK;
    m_gt.assign(m_header.numGtesPerGt, 0);
    // The cache is marked as holding no table before the read. If the read fails, the cleared m_gt
    // is not taken for a real table later.
    m_cachedGt = ~uint64_t(0);
    uint32_t at = m_gd[gtIndex];
    if (at != 0) {
        std::vector<uint8_t> raw(size_t(m_header.numGtesPerGt) * 4);
        if (VixError err = m_file.ReadAt(uint64_t(at) * kSector, raw.data(), raw.size()))
            return err;
        for (size_t i = 0; i < m_gt.size(); ++i) {
            const uint8_t* p = &raw[i * 4];
            m_gt[i] = support::load_le32(p);
        }
    }
    m_cachedGt = gtIndex;
    return VIX_OK;
}

// Looks up a grain's entry through the cached table. With 512 entries per table, grain 1000 is
// entry 488 of table 1. The result is 0 for a grain not stored here, 1 for a zeroed grain where
// the header's flag allows it, or else the sector where the grain starts.
VixError SparseExtent::GrainOf(uint64_t grain, uint32_t* gte)
{
    uint64_t gtIndex = grain / m_header.numGtesPerGt;
    if (gtIndex >= m_gd.size())
        return Fail(VIX_E_DISK_OUTOFRANGE,
                    m_file.Path() + ": grain " + std::to_string(grain) + " beyond the directory");
    if (VixError err = LoadGt(gtIndex))
        return err;
    *gte = m_gt[grain % m_header.numGtesPerGt];
    return VIX_OK;
}

// Counts the sectors from sector on for which this extent stores no data, up to limit. With
// 128-sector grains, grain 0 empty and grain 1 stored, a run from sector 100 is 28. A table that
// cannot be read ends the run, so no range counts as empty without its entry having been seen.
// With a parent, an empty grain may still have data there.
uint64_t SparseExtent::EmptyRun(uint64_t sector, uint64_t limit)
{
    const uint64_t gs = m_header.grainSize, perGt = m_header.numGtesPerGt;
    if (gs == 0 || perGt == 0)
        return 0;
    // The run is cut at the end of the extent; a start at or past that end gives 0 instead of
    // wrapping below zero.
    const uint64_t end = sector + std::min(limit, m_sectors > sector ? m_sectors - sector : 0);
    uint64_t at = sector;
    while (at < end) {
        uint64_t grain = at / gs, gtIndex = grain / perGt;
        if (gtIndex >= m_gd.size())
            break;
        if (m_gd[gtIndex] == 0) {
            at = std::min(end, (gtIndex + 1) * perGt * gs); // a whole table of no grains
            continue;
        }
        uint32_t gte = 0;
        if (GrainOf(grain, &gte) != VIX_OK || !(gte == 0 || (gte == 1 && (m_header.flags & kFlagZeroedGrain))))
            break;
        at = std::min(end, (grain + 1) * gs);
    }
    return at - sector;
}

// Leaves the whole grain inflated in m_inflated, so that several small reads of one grain inflate
// it once.
VixError SparseExtent::ReadCompressed(uint32_t gte, uint64_t grain)
{
    if (m_inflatedGrain == grain)
        return VIX_OK;
    const uint64_t grainBytes = m_header.grainSize * kSector;
    uint64_t at = uint64_t(gte) * kSector;
    size_t dataOffset = 0;
    uint64_t length;
    if (m_header.flags & kFlagMarkers) {
        uint8_t marker[12];
        if (VixError err = m_file.ReadAt(at, marker, sizeof marker))
            return err;
        length = support::load_le32(marker + 8);
        dataOffset = 12;
        // Deflate adds little even to data it cannot shrink, so a length past twice the grain plus
        // 4096 (135168 bytes for a 64 KiB grain) is taken as damage and not allocated.
        if (length == 0 || length > grainBytes * 2 + 4096)
            return Fail(VIX_E_DISK_NEEDSREPAIR, m_file.Path() + ": compressed grain " + std::to_string(grain) + " of " +
                                                    std::to_string(length) + " bytes");
    } else {
        // Without markers the compressed length is not known. As much as a grain could need is
        // read, up to the end of the file, and inflate stops by itself at the end of its stream.
        length = std::min<uint64_t>(grainBytes * 2 + 4096, m_fileSize > at ? m_fileSize - at : 0);
    }
    m_compressed.resize(length);
    if (VixError err = m_file.ReadAt(at + dataOffset, m_compressed.data(), length))
        return err;
    m_inflated.assign(grainBytes, 0);
    // m_inflated is being overwritten, so it belongs to no grain until inflation has succeeded.
    m_inflatedGrain = ~uint64_t(0);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return Fail(VIX_E_OUT_OF_MEMORY, "cannot start decompression");
    zs.next_in = m_compressed.data();
    zs.avail_in = uInt(length);
    zs.next_out = m_inflated.data();
    zs.avail_out = uInt(grainBytes);
    // One call has to finish the stream. A stream that holds more than a grain runs out of output
    // space and does not give Z_STREAM_END, so it is refused below.
    int rc = inflate(&zs, Z_FINISH);
    uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    // The last grain of a disk may hold only the sectors inside the capacity.
    uint64_t needed = std::min(grainBytes, (m_header.capacity - grain * m_header.grainSize) * kSector);
    // With a capacity of 100000 sectors and 128-sector grains, grain 781 starts at 99968 and needs
    // 32 sectors, or 16384 bytes. Whatever it does not produce stays zero from the assign above.
    if (rc != Z_STREAM_END || produced < needed)
        return Fail(VIX_E_DISK_NEEDSREPAIR, m_file.Path() + ": compressed grain " + std::to_string(grain) +
                                                " does not inflate to a whole grain");
    m_inflatedGrain = grain;
    return VIX_OK;
}

// Cuts a range at grain boundaries and calls piece for each part with its table entry. With
// 128-sector grains, 200 sectors from sector 100 become parts of 28, 128 and 44. The first error
// stops the walk, and the parts before it stay done.
template <class Piece>
VixError SparseExtent::ForEachGrain(uint64_t sector, uint64_t count, uint64_t diskSector, Piece&& piece)
{
    const uint64_t gs = m_header.grainSize;
    for (uint64_t done = 0; done < count;) {
        GrainPiece p;
        p.grain = (sector + done) / gs;
        p.within = (sector + done) % gs;
        p.sectors = std::min(count - done, gs - p.within);
        // done places the part in the caller's buffer; diskSector is its position on the whole
        // disk, which is what the parent is asked for.
        p.done = done;
        p.diskSector = diskSector + done;
        if (VixError err = GrainOf(p.grain, &p.gte))
            return err;
        if (VixError err = piece(p))
            return err;
        done += p.sectors;
    }
    return VIX_OK;
}

VixError SparseExtent::Read(uint64_t sector, uint64_t count, uint8_t* buf, uint64_t diskSector,
                            const ParentRead& parent)
{
    return ForEachGrain(sector, count, diskSector, [&](const GrainPiece& p) -> VixError {
        uint8_t* out = buf + p.done * kSector;
        const uint64_t bytes = p.sectors * kSector;
        // The marks 0 and 1 are sorted out before the entry is used as a sector number. A zeroed
        // grain reads as zeros even with a parent, while entry 0 lets the parent's data through.
        if (p.gte == 0) {
            if (parent)
                return parent(p.diskSector, p.sectors, out);
            memset(out, 0, bytes);
        } else if (p.gte == 1 && (m_header.flags & kFlagZeroedGrain)) {
            memset(out, 0, bytes);
        } else if (uint64_t(p.gte) >= CeilDiv(m_fileSize, kSector)) {
            // The test covers the grain's start; a plain grain that runs past the end fails in
            // ReadAt. It relies on m_fileSize growing with every append, as Write and SetGrain see
            // to.
            return Fail(VIX_E_DISK_NEEDSREPAIR, m_file.Path() + ": grain " + std::to_string(p.grain) + " at sector " +
                                                    std::to_string(p.gte) + " lies outside the file");
        } else if (m_header.flags & kFlagCompressed) {
            if (VixError err = ReadCompressed(p.gte, p.grain))
                return err;
            memcpy(out, m_inflated.data() + p.within * kSector, bytes);
        } else {
            return m_file.ReadAt((uint64_t(p.gte) + p.within) * kSector, out, bytes);
        }
        return VIX_OK;
    });
}

// Enters a grain already written at sectorOffset in the redundant table, if there is one, and then
// in the main table that reads use.
VixError SparseExtent::SetGrain(uint64_t grain, uint32_t sectorOffset)
{
    uint64_t gtIndex = grain / m_header.numGtesPerGt, entry = grain % m_header.numGtesPerGt;
    // The zeroed table is written first, then the directory entry, then the copy in memory, so a
    // failed step leaves no entry for a table that was not written.
    auto ensureTable = [&](std::vector<uint32_t>& gd, uint64_t gdOffset) -> VixError {
        if (gd[gtIndex] != 0)
            return VIX_OK;
        // A table the directory does not have yet goes to the end of the file.
        uint64_t at = m_nextSector;
        std::vector<uint8_t> zero(m_gtSectors * kSector, 0);
        if (VixError err = m_file.WriteAt(at * kSector, zero.data(), zero.size()))
            return err;
        m_nextSector += m_gtSectors;
        m_fileSize = std::max(m_fileSize, m_nextSector * kSector);
        uint8_t le[4];
        for (int b = 0; b < 4; ++b)
            le[b] = uint8_t(at >> (8 * b));
        if (VixError err = m_file.WriteAt(gdOffset * kSector + gtIndex * 4, le, 4))
            return err;
        gd[gtIndex] = uint32_t(at);
        return VIX_OK;
    };
    uint8_t le[4];
    for (int b = 0; b < 4; ++b)
        le[b] = uint8_t(sectorOffset >> (8 * b));
    if (!m_rgd.empty()) {
        if (VixError err = ensureTable(m_rgd, m_header.rgdOffset))
            return err;
        if (VixError err = m_file.WriteAt(uint64_t(m_rgd[gtIndex]) * kSector + entry * 4, le, 4))
            return err;
    }
    if (VixError err = ensureTable(m_gd, m_header.gdOffset))
        return err;
    if (VixError err = m_file.WriteAt(uint64_t(m_gd[gtIndex]) * kSector + entry * 4, le, 4))
        return err;
    // The cached table has to follow. Otherwise the next write to this grain would still see the
    // old entry, allocate a second grain and lose the first one's data.
    if (m_cachedGt == gtIndex)
        m_gt[entry] = sectorOffset;
    return VIX_OK;
}

// Overwrites a stored grain in place. For any other it builds a whole grain in m_grainBuf, appends
// it and then enters it in the tables.
VixError SparseExtent::Write(uint64_t sector, uint64_t count, const uint8_t* buf, uint64_t diskSector,
                             const ParentRead& parent)
{
    if (!m_writable)
        return Fail(VIX_E_FILE_READ_ONLY, m_file.Path() + " is open for reading only");
    const uint64_t gs = m_header.grainSize;
    return ForEachGrain(sector, count, diskSector, [&](const GrainPiece& p) -> VixError {
        const uint8_t* in = buf + p.done * kSector;
        const uint64_t bytes = p.sectors * kSector;
        const bool zeroed = p.gte == 1 && (m_header.flags & kFlagZeroedGrain);
        if (p.gte != 0 && !zeroed)
            return m_file.WriteAt((uint64_t(p.gte) + p.within) * kSector, in, bytes);
        // Zeros over a grain that reads as zeros allocate nothing.
        if (AllZero(in, bytes) && (zeroed || !parent))
            return VIX_OK;
        // Starting from zeros gives the right content around a partial write when there is no
        // parent or the grain was zeroed.
        m_grainBuf.assign(gs * kSector, 0);
        uint64_t grainDisk = p.diskSector - p.within;
        uint64_t grainSectors = std::min(gs, m_sectors - p.grain * gs);
        // Once the entry is set, Read no longer asks the parent, so a partial write must bring
        // along the parent's sectors around it. A write of the whole grain needs none.
        // grainSectors is cut at the end of the extent for a short last grain.
        if (p.gte == 0 && parent && p.sectors < grainSectors) {
            if (VixError err = parent(grainDisk, grainSectors, m_grainBuf.data()))
                return err;
        }
        memcpy(m_grainBuf.data() + p.within * kSector, in, bytes);
        uint64_t at = m_nextSector;
        if (at + gs > 0xFFFFFFFFull)
            return Fail(VIX_E_DISK_FULL, m_file.Path() + " is full (sparse extents end at 2 TiB)");
        if (VixError err = m_file.WriteAt(at * kSector, m_grainBuf.data(), gs * kSector))
            return err;
        // Moved on before SetGrain, which may itself append a table at m_nextSector and would
        // otherwise overwrite the grain.
        m_nextSector += gs;
        m_fileSize = std::max(m_fileSize, m_nextSector * kSector);
        return SetGrain(p.grain, uint32_t(at));
    });
}

VixError SparseExtent::Close()
{
    VixError err = VIX_OK;
    // The sync is where errors of delayed writes come out, so its result is what Close returns;
    // the file is closed in either case.
    if (m_writable && m_file.IsOpen())
        err = m_file.Sync();
    m_file.Close();
    return err;
}

} // namespace vddk
