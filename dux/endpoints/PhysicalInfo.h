// The fixed disks of this machine and the volumes on them, collected for the
// physical-source pages of the converter and for the physical disk source.
//
// Names follow the platform the converters were written for: disk N is
// "\\?\PhysicalDriveN", and a volume is named by its volume path
// "\\?\Volume{<kernel name>}\" (for instance "\\?\Volume{sda1}\"). Disk
// numbers count the listed disks in the order of their kernel names (shorter
// names first, then alphabetically: sda, sdb, ..., sdz, sdaa, vda, nvme0n1 ...).
// The information comes from the block-device tree, the mount table and the
// partition tables, all found under RootFolder(), so that tests can use a
// tree of their own.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PhysicalInfo {

struct VolumeInfo {
    VolumeInfo() = default;
    // A stretch of a disk outside volumes (the physical disk source's zones).
    VolumeInfo(uint64_t first, uint64_t last, uint8_t isSelected)
        : firstSector(first), lastSector(last), selected(isSelected)
    { }

    uint64_t firstSector = 0;
    uint64_t lastSector = 0; // inclusive
    uint8_t selected = 0;
    uint8_t systemVolume = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t freeClusters = 0;
    uint32_t totalClusters = 0;
    // The first mount path, or the volume path without its trailing "\".
    std::wstring name;
    // GPT: the partition type GUID as stored in the table (the platform's
    // mixed-endian layout). MBR: type byte, boot indicator, 1 (recognised),
    // 0, then the hidden sectors (first sector, LE32), zeros.
    uint8_t partitionType[16] = {};
};

enum PartitionStyle : int32_t { PARTITION_STYLE_MBR = 0, PARTITION_STYLE_GPT = 1, PARTITION_STYLE_RAW = 2 };

struct DiskInfo {
    std::map<std::wstring, std::shared_ptr<VolumeInfo>> volumes; // by volume path with trailing "\"
    int64_t size = 0; // bytes
    uint32_t bytesPerSector = 512;
    std::wstring model;
    uint8_t systemDisk = 0;
    int32_t partitionStyle = PARTITION_STYLE_RAW;
};

class PhysicalDisksInfo {
public:
    // Rebuilds the tree; false only when the block devices cannot be listed.
    bool InitDisks();

    std::map<uint32_t, std::shared_ptr<DiskInfo>> disks;
    int32_t systemDiskIsGPT = 0;
};

// The folder under which "sys/block", "proc/self/mountinfo" and "dev/" are
// read: $DUX_DEVICE_ROOT, else "/".
std::string RootFolder();
// The mount path of the volume that counts as the system volume (the one the
// converters call the Windows volume): $DUX_SYSTEM_MOUNT, else "/".
std::string SystemMountPath();

// Kernel names of the listed disks in disk-number order.
std::vector<std::string> ListDiskNames();
// "\\?\PhysicalDriveN".
std::wstring PhysicalDriveName(uint32_t number);
// "\\?\Volume{name}\".
std::wstring VolumeGuidPath(const std::string& kernelName);
// The file to open for a device name of the form "\\?\PhysicalDriveN",
// "\\.\PhysicalDriveN" or "\\?\Volume{name}" (with or without the trailing
// "\"): the node under RootFolder()'s "dev/". Empty for any other name.
std::string DevicePath(const std::wstring& deviceName);

// One entry of a disk's partition table: where it starts (bytes), its type
// bytes as VolumeInfo::partitionType holds them, and whether it is an MBR
// extended partition (a container of logical ones).
struct PartitionEntry {
    uint64_t firstByte = 0;
    uint8_t type[16] = {};
    bool extended = false;
};

// Reads the partition table (GPT, or MBR with its logical partitions) of the
// device or file at path: the style, and the entries. error: 0, or the errno
// of a device that cannot be opened.
int32_t ReadPartitionTable(const std::string& path, uint32_t bytesPerSector, std::vector<PartitionEntry>* entries,
                           int* error);

} // namespace PhysicalInfo
