/*
 * Turns a volume's own allocation tables into a map with one bit per cluster. ReadVolumeBitmap
 * reads the first 2048 bytes and offers them to ReadFat; only if the boot sector is not recognised
 * as FAT does it look for the ext magic and call ReadExt. ReadFat works through the open
 * descriptor, while libext2fs opens the path anew for ReadExt. Both fill a local map and move it
 * to the caller at the end, so *out is written on Ok alone.
 */
#include "dux/endpoints/VolumeBitmap.h"

#include "support/ByteOrder.h"

#include <ext2fs/ext2fs.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace dux_formats {

namespace {

// Closes the descriptor on every return of ReadVolumeBitmap; -1, as after a failed open, closes
// nothing.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// pread may deliver less than asked, so the loop goes on until size reaches 0. End of file before
// that sets no errno and is reported as EIO.
bool ReadExact(int fd, uint64_t offset, void* buffer, size_t size, int* error)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        if (n == 0) {
            *error = EIO;
            return false;
        }
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

// Rounds outwards, so a cluster touched in part counts as used: with 4096-byte clusters, 4096
// bytes from 6144 give from 1 and to 3, which marks clusters 1 and 2. The bits must have their
// full size before the call.
void MarkBytes(VolumeBitmap* map, uint64_t first, uint64_t length)
{
    if (length == 0 || map->clusterBytes == 0)
        return;
    uint64_t from = first / map->clusterBytes;
    uint64_t to = std::min(map->clusterCount, (first + length + map->clusterBytes - 1) / map->clusterBytes);
    for (uint64_t c = from; c < to; ++c)
        map->bits[c / 8] |= uint8_t(1u << (c % 8));
}

uint64_t CountUsed(const VolumeBitmap& map)
{
    uint64_t used = 0;
    for (uint64_t c = 0; c < map.clusterCount; ++c)
        used += map.IsUsed(c);
    return used;
}

// The FAT boot sector's fields, checked as the format requires.
struct FatLayout {
    uint32_t bytesPerSector;
    uint32_t sectorsPerCluster;
    uint32_t reservedSectors;
    uint32_t fatCount;
    uint32_t fatSectors;
    uint64_t totalSectors;
    uint64_t dataStart; // sector
    uint64_t clusterCount; // data clusters, numbered from 2
    int bits; // 12, 16 or 32
};

bool ParseFatBootSector(const uint8_t* b, uint64_t volumeBytes, FatLayout* out)
{
    if (b[510] != 0x55 || b[511] != 0xAA)
        return false;
    if (!(b[0] == 0xEB || b[0] == 0xE9))
        return false;
    FatLayout f{};
    f.bytesPerSector = support::load_le16(b + 11);
    f.sectorsPerCluster = b[13];
    f.reservedSectors = support::load_le16(b + 14);
    f.fatCount = b[16];
    uint32_t rootEntries = support::load_le16(b + 17);
    f.totalSectors = support::load_le16(b + 19);
    if (f.totalSectors == 0)
        f.totalSectors = support::load_le32(b + 32);
    f.fatSectors = support::load_le16(b + 22);
    if (f.fatSectors == 0)
        f.fatSectors = support::load_le32(b + 36);
    const uint32_t bps = f.bytesPerSector;
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096)
        return false;
    if (f.sectorsPerCluster == 0 || (f.sectorsPerCluster & (f.sectorsPerCluster - 1)) != 0)
        return false;
    if (f.reservedSectors == 0 || f.fatCount == 0 || f.fatSectors == 0 || f.totalSectors == 0)
        return false;
    if (f.totalSectors * bps > volumeBytes)
        return false;
    uint64_t rootSectors = (uint64_t(rootEntries) * 32 + bps - 1) / bps;
    f.dataStart = f.reservedSectors + uint64_t(f.fatCount) * f.fatSectors + rootSectors;
    if (f.dataStart >= f.totalSectors)
        return false;
    f.clusterCount = (f.totalSectors - f.dataStart) / f.sectorsPerCluster;
    // The cluster count alone decides the entry width: 4084 clusters mean 12 bits, 4085 mean 16
    // and 65525 mean 32.
    f.bits = f.clusterCount < 4085 ? 12 : f.clusterCount < 65525 ? 16 : 32;
    // The table must hold an entry for every cluster.
    uint64_t needed = ((f.clusterCount + 2) * uint64_t(f.bits) + 7) / 8;
    // FatEntry indexes the table without a bounds check and relies on this one. For 4084 FAT12
    // clusters needed is (4086 * 12 + 7) / 8 = 6129 bytes, so 12 sectors of 512 bytes suffice.
    if (uint64_t(f.fatSectors) * bps < needed)
        return false;
    *out = f;
    return true;
}

uint32_t FatEntry(const std::vector<uint8_t>& fat, int bits, uint64_t cluster)
{
    // Two 12-bit entries share three bytes: cluster 2 is the low 12 bits of the word at byte 3,
    // cluster 3 the high 12 bits of the word at byte 4.
    if (bits == 12) {
        size_t at = size_t(cluster + cluster / 2);
        uint32_t v = support::load_le16(fat.data() + at);
        return (cluster & 1) ? v >> 4 : v & 0xFFF;
    }
    if (bits == 16)
        return support::load_le16(fat.data() + cluster * 2);
    // The top four bits of a FAT32 entry are reserved and must not make a free cluster look used.
    return support::load_le32(fat.data() + cluster * 4) & 0x0FFFFFFF;
}

BitmapStatus ReadFat(int fd, const uint8_t* boot, uint64_t volumeOffset, uint64_t volumeBytes, VolumeBitmap* out,
                     int* error, bool geometryOnly, bool* recognised)
{
    FatLayout f;
    *recognised = ParseFatBootSector(boot, volumeBytes, &f);
    if (!*recognised)
        return BitmapStatus::Unknown;
    VolumeBitmap map;
    map.fileSystem = f.bits == 12 ? "fat12" : f.bits == 16 ? "fat16" : "fat32";
    map.clusterBytes = f.bytesPerSector * f.sectorsPerCluster;
    map.clusterCount = (f.totalSectors * f.bytesPerSector + map.clusterBytes - 1) / map.clusterBytes;
    std::vector<uint8_t> fat(size_t(f.fatSectors) * f.bytesPerSector);
    if (!ReadExact(fd, volumeOffset + uint64_t(f.reservedSectors) * f.bytesPerSector, fat.data(), fat.size(), error))
        return BitmapStatus::Failed;
    map.bits.assign(size_t((map.clusterCount + 7) / 8), 0);
    // Boot area, tables and the fixed root folder.
    MarkBytes(&map, 0, f.dataStart * f.bytesPerSector);
    // An entry other than 0, be it a chain link, an end mark or a bad cluster, counts as used. FAT
    // clusters start at dataStart, the map's at byte 0, so one may straddle two bits: with
    // dataStart 100, 512-byte sectors and 8 per cluster, cluster 2 starts at byte 51200 and marks
    // map clusters 12 and 13.
    for (uint64_t c = 2; c < f.clusterCount + 2; ++c) {
        if (FatEntry(fat, f.bits, c) != 0)
            MarkBytes(&map, (f.dataStart + (c - 2) * f.sectorsPerCluster) * f.bytesPerSector, map.clusterBytes);
    }
    // The count is of map clusters, not of free table entries, and needs the bits; geometryOnly
    // may therefore drop them only afterwards.
    map.freeClusters = map.clusterCount - CountUsed(map);
    if (geometryOnly)
        map.bits.clear();
    *out = std::move(map);
    return BitmapStatus::Ok;
}

BitmapStatus ReadExt(const std::string& path, uint64_t volumeOffset, VolumeBitmap* out, int* error, bool geometryOnly)
{
    std::string options = "offset=" + std::to_string(volumeOffset);
    ext2_filsys fs = nullptr;
    // The offset option makes the library count from the volume's start. The two zeros let it find
    // superblock and block size itself, and without a write flag the volume is opened read-only.
    errcode_t rc = ext2fs_open2(path.c_str(), options.c_str(), EXT2_FLAG_64BITS | EXT2_FLAG_IGNORE_CSUM_ERRORS, 0, 0,
                                unix_io_manager, &fs);
    if (rc != 0) {
        *error = EIO;
        return BitmapStatus::Failed;
    }
    std::unique_ptr<struct struct_ext2_filsys, void (*)(ext2_filsys)> guard(
        fs, [](ext2_filsys f) { ext2fs_close_free(&f); });
    VolumeBitmap map;
    map.fileSystem = ext2fs_has_feature_extents(fs->super) || ext2fs_has_feature_64bit(fs->super) ? "ext4"
                     : ext2fs_has_feature_journal(fs->super)                                      ? "ext3"
                                                                                                  : "ext2";
    map.clusterBytes = uint32_t(fs->blocksize);
    map.clusterCount = ext2fs_blocks_count(fs->super);
    map.freeClusters = ext2fs_free_blocks_count(fs->super);
    if (!geometryOnly) {
        if (ext2fs_read_block_bitmap(fs) != 0) {
            *error = EIO;
            return BitmapStatus::Failed;
        }
        map.bits.assign(size_t((map.clusterCount + 7) / 8), 0);
        const uint64_t first = fs->super->s_first_data_block;
        // With 1024-byte blocks the first data block is 1 and the bitmap says nothing of block 0,
        // so it is marked here; where first is 0, nothing is marked.
        MarkBytes(&map, 0, first * map.clusterBytes);
        // The library's range copy keeps the on-disk bit order (LSB first).
        const uint64_t chunk = 1u << 20;
        std::vector<uint8_t> part(chunk / 8);
        for (uint64_t b = first; b < map.clusterCount; b += chunk) {
            uint64_t n = std::min(chunk, map.clusterCount - b);
            std::fill(part.begin(), part.end(), 0);
            if (ext2fs_get_block_bitmap_range2(fs->block_map, b, size_t(n), part.data()) != 0) {
                *error = EIO;
                return BitmapStatus::Failed;
            }
            // b starts at first, so the bits may be shifted against the map's bytes: with first 1,
            // bit 0 of part is block 1, which is bit 1 of bits[0]. Copying whole bytes would
            // misplace them.
            for (uint64_t i = 0; i < n; ++i) {
                if ((part[i / 8] >> (i % 8)) & 1) {
                    uint64_t c = b + i;
                    map.bits[c / 8] |= uint8_t(1u << (c % 8));
                }
            }
        }
        // Replaces the superblock's free count, which a geometryOnly call keeps, so that count and
        // bits agree.
        map.freeClusters = map.clusterCount - CountUsed(map);
    }
    *out = std::move(map);
    return BitmapStatus::Ok;
}

} // namespace

VolumeBitmap AllUsedBitmap(uint64_t volumeBytes, uint32_t clusterBytes)
{
    VolumeBitmap map;
    // A size of 0 becomes 4096; 10000 bytes then make 3 clusters, the last one partial.
    map.clusterBytes = clusterBytes == 0 ? 4096 : clusterBytes;
    map.clusterCount = (volumeBytes + map.clusterBytes - 1) / map.clusterBytes;
    map.bits.assign(size_t((map.clusterCount + 7) / 8), 0xFF);
    return map;
}

BitmapStatus ReadVolumeBitmap(const std::string& path, uint64_t volumeOffset, uint64_t volumeBytes, VolumeBitmap* out,
                              int* error, bool geometryOnly)
{
    *error = 0;
    Fd fd;
    fd.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0) {
        *error = errno;
        return BitmapStatus::Failed;
    }
    if (volumeBytes < 4096)
        return BitmapStatus::Unknown;
    uint8_t head[2048];
    if (!ReadExact(fd.fd, volumeOffset, head, sizeof head, error))
        return BitmapStatus::Failed;
    bool recognised = false;
    BitmapStatus status = ReadFat(fd.fd, head, volumeOffset, volumeBytes, out, error, geometryOnly, &recognised);
    // A FAT volume whose table could not be read ends here as Failed rather than being tried as
    // ext.
    if (recognised)
        return status;
    // The ext superblock lies at byte 1024 of the volume; its magic at 56.
    if (support::load_le16(head + 1024 + 56) == 0xEF53)
        return ReadExt(path, volumeOffset, out, error, geometryOnly);
    return BitmapStatus::Unknown;
}

} // namespace dux_formats
