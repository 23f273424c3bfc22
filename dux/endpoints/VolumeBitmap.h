// Used-cluster maps of the file systems whose layout this system reads (FAT12,
// FAT16, FAT32 and ext2/3/4), for the physical disk source: it reads only the
// clusters a map marks as used. Any other file system counts as all used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dux_formats {

// One bit per cluster, least significant bit first in each byte (the layout
// of the volume bitmap of the platform's file systems). Cluster k covers the
// volume's bytes [k * clusterBytes, (k + 1) * clusterBytes): the map counts
// from the start of the volume, so boot and table areas are clusters too,
// and they are marked used.
struct VolumeBitmap {
    std::string fileSystem; // "fat12", "fat16", "fat32", "ext2", "ext3", "ext4"; empty when unknown
    uint32_t clusterBytes = 0;
    uint64_t clusterCount = 0;
    uint64_t freeClusters = 0;
    std::vector<uint8_t> bits;

    bool IsUsed(uint64_t cluster) const { return (bits[cluster / 8] >> (cluster % 8)) & 1; }
};

enum class BitmapStatus {
    Ok, // a map of a known file system
    Unknown, // no file system this system reads: count every cluster as used
    Failed, // the device could not be read (error holds the errno)
};

// Reads the map of the file system found at byte offset volumeOffset of the
// device or file at path, which spans volumeBytes. With geometryOnly the bits
// are left empty (cluster size and counts only).
BitmapStatus ReadVolumeBitmap(const std::string& path, uint64_t volumeOffset, uint64_t volumeBytes, VolumeBitmap* out,
                              int* error, bool geometryOnly = false);

// The map of a volume whose file system is unknown: every cluster used.
VolumeBitmap AllUsedBitmap(uint64_t volumeBytes, uint32_t clusterBytes);

} // namespace dux_formats
