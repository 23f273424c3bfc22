/*
 * Builds the picture of the machine's disks and volumes from sysfs, the mount table and the raw
 * partition tables, all under one root folder. InitDisks drives it: it takes the sorted disk list,
 * reads each disk's table, matches the kernel's partitions to table entries by first byte, then
 * adds mount points and cluster counts. DevicePath goes the other way, from a platform-style
 * device name to a node under dev/. Both number disks by their position in ListDiskNames, so a
 * number means the same disk only while that list stays the same.
 */
#include "dux/endpoints/PhysicalInfo.h"

#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/endpoints/VolumeBitmap.h"
#include "support/ByteOrder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cwctype>
#include <fstream>
#include <sstream>

namespace PhysicalInfo {

namespace {

// Exactly one slash ends up between the two parts, so an absolute mount path such as "/mnt" can be
// placed under a test root: "/tmp/t/" and "/mnt" give "/tmp/t/mnt". An empty rel gives the root
// itself.
std::string Join(const std::string& root, const std::string& rel)
{
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    std::string s = rel;
    while (!s.empty() && s.front() == '/')
        s.erase(s.begin());
    if (s.empty())
        return r;
    return r == "/" ? "/" + s : r + "/" + s;
}

// False only when the file cannot be opened; an empty file succeeds with an empty string.
bool ReadLine(const std::string& path, std::string* out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::getline(in, *out);
    return true;
}

// Text after the leading digits is ignored. Without digits, or on overflow, the result is false
// and *out keeps the value the caller put there.
bool ReadNumber(const std::string& path, uint64_t* out)
{
    std::string text;
    if (!ReadLine(path, &text))
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale value would
    // look like a failure.
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str())
        return false;
    *out = v;
    return true;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool ShorterThenAlphabetical(const std::string& a, const std::string& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// A device model as the platform reports a product id: the printable run
// before the first NUL or control character, each byte one character.
std::wstring PrintableRun(const std::string& text)
{
    std::wstring out;
    for (unsigned char c : text) {
        // Bytes above 0x7E end the run too, so the result is plain ASCII. Spaces are kept, padding
        // at the end included.
        if (c < 0x20 || c > 0x7E)
            break;
        out.push_back(wchar_t(c));
    }
    return out;
}

std::string SysBlock() { return Join(RootFolder(), "sys/block"); }

// The device node of a kernel name: a "!" in the name stands for a folder
// ("cciss!c0d0" is dev/cciss/c0d0).
std::string NodeName(std::string kernel)
{
    std::replace(kernel.begin(), kernel.end(), '!', '/');
    return kernel;
}

// Mount points by device number ("major:minor"), in the mount table's order,
// mounts of a file system's own root first.
std::map<std::string, std::vector<std::string>> ReadMounts()
{
    // "whole" takes mounts that show a file system from its root, "sub" those that show only a
    // folder of it, such as bind mounts.
    std::map<std::string, std::vector<std::string>> whole, sub;
    std::ifstream in(Join(RootFolder(), "proc/self/mountinfo"));
    std::string line;
    auto unescape = [](const std::string& s) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            // The mount table writes blanks and backslashes as three octal digits: "\040" is 0 *
            // 64 + 4 * 8 + 0 = 32, a space. A backslash without three digits after it is copied as
            // it stands.
            if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1]) &&
                std::isdigit((unsigned char)s[i + 2]) && std::isdigit((unsigned char)s[i + 3])) {
                out.push_back(char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
                i += 3;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    };
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, dev, root, point;
        if (!(fields >> id >> parent >> dev >> root >> point))
            continue;
        (unescape(root) == "/" ? whole : sub)[dev].push_back(unescape(point));
    }
    // Appending after the whole mounts matters because InitDisks takes the first entry as the
    // volume's mount point. A device with folder mounts only gets its list created here.
    for (auto& [dev, points] : sub) {
        auto& list = whole[dev];
        list.insert(list.end(), points.begin(), points.end());
    }
    return whole;
}

// The partition table of a disk: its style and the entries by first byte.
struct PartitionTable {
    int32_t style = PARTITION_STYLE_RAW;
    std::vector<PartitionEntry> entries;
};

// A short read counts as a failure, so after true the whole buffer is filled.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t size)
{
    ssize_t n = pread(fd, buf, size, off_t(offset));
    return n == ssize_t(size);
}

// The header sits in the disk's second sector, so its byte offset is the sector size itself. The
// style stays RAW until the header has passed its checks; if the entry array then cannot be read,
// the table is GPT with no entries.
void ReadGpt(int fd, uint32_t bps, PartitionTable* table)
{
    std::vector<uint8_t> header(bps);
    if (!ReadAt(fd, bps, header.data(), bps) || std::memcmp(header.data(), "EFI PART", 8) != 0)
        return;
    uint64_t entryLba = support::load_le64(header.data() + 72);
    uint32_t count = support::load_le32(header.data() + 80);
    uint32_t size = support::load_le32(header.data() + 84);
    // The limits keep the entry array at 16 MiB or less (4096 * 4096), and the minimum of 128
    // bytes keeps the type and first-sector fields inside each entry.
    if (size < 128 || size > 4096 || count > 4096 || entryLba == 0)
        return;
    table->style = PARTITION_STYLE_GPT;
    std::vector<uint8_t> entries(size_t(count) * size);
    if (!ReadAt(fd, entryLba * bps, entries.data(), entries.size()))
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + size_t(i) * size;
        static const uint8_t zero[16] = {};
        // A zero type GUID marks an unused slot. Used slots may follow it, so the loop goes on
        // instead of stopping.
        if (std::memcmp(e, zero, 16) == 0)
            continue;
        PartitionEntry t;
        std::memcpy(t.type, e, 16);
        t.firstByte = support::load_le64(e + 32) * bps;
        table->entries.push_back(t);
    }
}

// MBR sector numbers count the disk's own sectors.
void AddMbrEntry(const uint8_t* e, uint64_t base, uint32_t bps, PartitionTable* table)
{
    PartitionEntry t;
    uint32_t first = support::load_le32(e + 8);
    // base is 0 for a primary partition and the sector of the extended boot record for a logical
    // one. A first sector of 63 in a record at sector 2048 gives sector 2111, byte 1080832 with
    // 512-byte sectors.
    t.firstByte = (base + first) * bps;
    t.type[0] = e[4];
    t.type[1] = e[0] == 0x80 ? 1 : 0;
    t.type[2] = 1;
    // The absolute sector is stored, not the one relative to the record, and only its low 32 bits.
    support::store_le32(t.type + 4, uint32_t(base + first));
    // 0x05 and 0x0F are the usual extended types, 0x85 the Linux one.
    t.extended = e[4] == 0x05 || e[4] == 0x0F || e[4] == 0x85;
    table->entries.push_back(t);
}

// Only a failed open sets *error to an errno. A first sector that cannot be read or has no 55 AA
// signature gives an empty RAW table with error 0.
PartitionTable ReadTable(const std::string& device, uint32_t bps, int* error)
{
    PartitionTable table;
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return table;
    }
    *error = 0;
    uint8_t mbr[512];
    if (ReadAt(fd, 0, mbr, sizeof mbr) && mbr[510] == 0x55 && mbr[511] == 0xAA) {
        bool protective = false;
        // Type 0xEE in any of the four slots sends the disk down the GPT path. If the GPT header
        // then fails its checks the table stays RAW; the MBR slots are not used in its place.
        for (int i = 0; i < 4; ++i)
            protective |= mbr[446 + i * 16 + 4] == 0xEE;
        if (protective) {
            ReadGpt(fd, bps, &table);
        } else {
            table.style = PARTITION_STYLE_MBR;
            uint64_t extendedStart = 0;
            for (int i = 0; i < 4; ++i) {
                const uint8_t* e = mbr + 446 + i * 16;
                if (e[4] == 0)
                    continue;
                // The extended container is listed as an entry too, so that InitDisks can
                // recognise the matching kernel partition and leave it out.
                AddMbrEntry(e, 0, bps, &table);
                if (table.entries.back().extended)
                    extendedStart = support::load_le32(e + 8);
            }
            // Logical partitions: the chain of extended boot records, each
            // naming its partition relative to itself and the next record
            // relative to the extended partition.
            uint64_t ebr = extendedStart;
            // The limit of 128 records ends a chain that links back to itself; a next value of 0
            // is the normal end.
            for (int hops = 0; ebr != 0 && hops < 128; ++hops) {
                uint8_t rec[512];
                if (!ReadAt(fd, ebr * bps, rec, sizeof rec) || rec[510] != 0x55 || rec[511] != 0xAA)
                    break;
                if (rec[446 + 4] != 0)
                    AddMbrEntry(rec + 446, ebr, bps, &table);
                // The second slot is the link. With the extended partition at sector 4096, a link
                // of 2048 leads to the record at 6144, and a first sector of 63 in that record
                // means sector 6207.
                uint32_t next = support::load_le32(rec + 446 + 16 + 8);
                ebr = next == 0 ? 0 : extendedStart + next;
            }
        }
    }
    close(fd);
    return table;
}

void Warn(const char* what, const std::string& object, int code)
{
    report_error(LogLevel::Warning, -1, "WARNING: PhysicalInfo::PhysicalDisksInfo::InitDisks: %s %s fail - %ld. %s",
                 what, object.c_str(), long(code), format_error(uint32_t(code)).c_str());
}

} // namespace

// A variable set to nothing counts as unset. The environment is read on each call, so a change of
// root takes effect with the next lookup.
std::string RootFolder()
{
    const char* root = std::getenv("DUX_DEVICE_ROOT");
    return root != nullptr && *root != '\0' ? root : "/";
}

std::string SystemMountPath()
{
    const char* mount = std::getenv("DUX_SYSTEM_MOUNT");
    return mount != nullptr && *mount != '\0' ? mount : "/";
}

// A folder that cannot be opened gives an empty list, the same as a machine without disks;
// InitDisks probes the folder itself to tell the two apart.
std::vector<std::string> ListDiskNames()
{
    std::vector<std::string> names;
    DIR* dir = opendir(SysBlock().c_str());
    if (dir == nullptr)
        return names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string base = Join(SysBlock(), name);
        // Hardware disks have a device; loop, RAM, mapper and RAID devices do not.
        if (!Exists(Join(base, "device")))
            continue;
        uint64_t removable = 0;
        // A disk whose removable file is missing or unreadable is kept as a fixed one.
        if (ReadNumber(Join(base, "removable"), &removable) && removable != 0)
            continue;
        names.push_back(name);
    }
    closedir(dir);
    // readdir gives no fixed order, and the position in this list is the disk number.
    std::sort(names.begin(), names.end(), ShorterThenAlphabetical);
    return names;
}

std::wstring PhysicalDriveName(uint32_t number) { return L"\\\\?\\PhysicalDrive" + std::to_wstring(number); }

std::wstring VolumeGuidPath(const std::string& kernelName)
{
    return L"\\\\?\\Volume{" + dux_formats::Utf8ToWide(kernelName) + L"}\\";
}

std::string DevicePath(const std::wstring& deviceName)
{
    auto lower = [](std::wstring s) {
        for (auto& c : s)
            c = wchar_t(std::towlower(c));
        return s;
    };
    std::wstring name = deviceName;
    if (name.size() < 4 || name[0] != L'\\' || name[1] != L'\\' || (name[2] != L'?' && name[2] != L'.') ||
        name[3] != L'\\')
        return {};
    std::wstring rest = name.substr(4);
    if (!rest.empty() && rest.back() == L'\\')
        rest.pop_back();
    const std::wstring drive = L"physicaldrive";
    // Prefixes are compared without regard to case, and substr clips at the end, so a shorter name
    // simply does not match.
    if (lower(rest.substr(0, drive.size())) == drive) {
        std::wstring digits = rest.substr(drive.size());
        // Six digits at most keep stoul from overflowing; a drive name without a number is
        // refused.
        if (digits.empty() || digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), iswdigit))
            return {};
        size_t number = std::stoul(dux_formats::WideToUtf8(digits));
        // The list is read afresh, so the number counts the disks present now. A number past the
        // end gives an empty path.
        std::vector<std::string> disks = ListDiskNames();
        return number < disks.size() ? Join(RootFolder(), "dev/" + NodeName(disks[number])) : std::string();
    }
    const std::wstring volume = L"volume{";
    // back() is reached only once the prefix has matched, so rest is not empty. For
    // "volume{sda1}", 12 characters less the prefix of 7 and the brace leave the 4 of "sda1".
    if (lower(rest.substr(0, volume.size())) == volume && rest.back() == L'}') {
        std::wstring kernel = rest.substr(volume.size(), rest.size() - volume.size() - 1);
        // Kernel names only: nothing that could leave the device folder.
        if (kernel.empty() || !std::all_of(kernel.begin(), kernel.end(), [](wchar_t c) {
                return iswalnum(c) || c == L'-' || c == L'_' || c == L'!';
            }))
            return {};
        // A "!" passed the check and becomes a folder separator here: "cciss!c0d0p1" opens
        // dev/cciss/c0d0p1. Whether the node exists is not tested.
        return Join(RootFolder(), "dev/" + NodeName(dux_formats::WideToUtf8(kernel)));
    }
    return {};
}

// The caller's vector is replaced, not added to. MBR entries come as the primary slots first, then
// the logical partitions in chain order; GPT entries come in slot order.
int32_t ReadPartitionTable(const std::string& path, uint32_t bytesPerSector, std::vector<PartitionEntry>* entries,
                           int* error)
{
    PartitionTable table = ReadTable(path, bytesPerSector, error);
    *entries = std::move(table.entries);
    return table.style;
}

bool PhysicalDisksInfo::InitDisks()
{
    DIR* probe = opendir(SysBlock().c_str());
    if (probe == nullptr) {
        // Saved at once, since the calls that build the message may change errno.
        int code = errno;
        report_error(LogLevel::Error, -1,
                     "ERROR: PhysicalInfo::PhysicalDisksInfo::InitDisks: FindFirstVolume fail - %ld. %s", long(code),
                     format_error(uint32_t(code)).c_str());
        return false;
    }
    closedir(probe);
    // Cleared only after the probe, so a call that returns false leaves the earlier tree in place.
    disks.clear();

    const std::string root = RootFolder();
    const std::string systemMount = SystemMountPath();
    const auto mounts = ReadMounts();
    const std::vector<std::string> names = ListDiskNames();

    // Skipped disks still use up their number, so the map can have gaps while its keys agree with
    // the numbers DevicePath resolves.
    for (uint32_t number = 0; number < names.size(); ++number) {
        const std::string& diskName = names[number];
        const std::string base = Join(SysBlock(), diskName);
        uint64_t diskSectors = 0;
        if (!ReadNumber(Join(base, "size"), &diskSectors)) {
            Warn("DeviceIoControl IOCTL_DISK_GET_DRIVE_GEOMETRY_EX", dux_formats::WideToUtf8(PhysicalDriveName(number)),
                 ENOENT);
            continue;
        }
        uint64_t bps = 512;
        // A missing or implausible sector size falls back to 512, which also keeps the divisions
        // by bps below away from zero.
        if (!ReadNumber(Join(base, "queue/logical_block_size"), &bps) || bps < 512 || bps > 65536)
            bps = 512;
        std::string modelText;
        std::wstring model;
        if (ReadLine(Join(base, "device/model"), &modelText))
            model = PrintableRun(modelText);

        const std::string diskDevice = Join(root, "dev/" + NodeName(diskName));
        int tableError = 0;
        PartitionTable table = ReadTable(diskDevice, uint32_t(bps), &tableError);
        // A disk that cannot be opened is not dropped: its partitions still come from sysfs, with
        // RAW style and zero type bytes.
        if (tableError != 0)
            Warn("CreateFile", diskDevice, tableError);

        // The volumes: the disk's partitions, or the whole disk when it has none.
        struct Part {
            std::string kernel;
            uint64_t startBytes, sizeBytes;
            bool wholeDisk;
        };
        std::vector<Part> parts;
        if (DIR* dir = opendir(base.c_str())) {
            while (dirent* e = readdir(dir)) {
                std::string name = e->d_name;
                // A "partition" file sets partition folders apart from the disk's other folders,
                // such as queue.
                if (name == "." || name == ".." || !Exists(Join(base, name + "/partition")))
                    continue;
                uint64_t start = 0, size = 0;
                if (!ReadNumber(Join(base, name + "/start"), &start) || !ReadNumber(Join(base, name + "/size"), &size))
                    continue;
                // sysfs counts start and size in units of 512 bytes whatever the disk's sector
                // size. On a disk with 4096-byte sectors, start 2048 is byte 1048576, which equals
                // sector 256 in the partition table; hence the comparison in bytes.
                parts.push_back({name, start * 512, size * 512, false});
            }
            closedir(dir);
        }
        if (parts.empty())
            parts.push_back({diskName, 0, diskSectors * 512, true});

        // Created with the first volume that is accepted, so a disk left without volumes never
        // enters the map.
        std::shared_ptr<DiskInfo> disk;
        for (const Part& part : parts) {
            const PartitionEntry* entry = nullptr;
            // Matched by position because the kernel's directory order need not follow the table.
            // Without a match the volume keeps zero type bytes.
            for (const PartitionEntry& t : table.entries)
                if (!part.wholeDisk && t.firstByte == part.startBytes)
                    entry = &t;
            // An extended partition only holds logical ones; it is no volume.
            if (entry != nullptr && entry->extended)
                continue;
            if (part.sizeBytes == 0)
                continue;
            if (!disk) {
                disk = std::make_shared<DiskInfo>();
                disk->size = int64_t(diskSectors * 512);
                disk->bytesPerSector = uint32_t(bps);
                disk->model = model;
                // A volume that covers the whole disk makes the style RAW, whatever the table
                // said.
                disk->partitionStyle = part.wholeDisk ? int32_t(PARTITION_STYLE_RAW) : table.style;
            }
            auto volume = std::make_shared<VolumeInfo>();
            volume->firstSector = part.startBytes / bps;
            // Inclusive: 1 MiB at offset 1 MiB covers sectors 2048 to 4095 of 512 bytes. Empty
            // partitions were skipped above, so the subtraction cannot fall below the start.
            volume->lastSector = (part.startBytes + part.sizeBytes - 1) / bps;
            if (entry != nullptr)
                std::memcpy(volume->partitionType, entry->type, 16);

            const std::wstring guidPath = VolumeGuidPath(part.kernel);
            std::string dev;
            // The dev file holds "major:minor", the key that ReadMounts uses. If it cannot be
            // read, the volume counts as not mounted.
            ReadLine(Join(base, part.wholeDisk ? "dev" : part.kernel + "/dev"), &dev);
            std::string mountPoint;
            auto found = mounts.find(dev);
            if (!dev.empty() && found != mounts.end() && !found->second.empty())
                mountPoint = found->second.front();
            volume->name =
                mountPoint.empty() ? guidPath.substr(0, guidPath.size() - 1) : dux_formats::Utf8ToWide(mountPoint);
            if (!mountPoint.empty() && mountPoint == systemMount) {
                disk->systemDisk = 1;
                volume->systemVolume = 1;
                if (disk->partitionStyle == PARTITION_STYLE_GPT)
                    systemDiskIsGPT = 1;
            }

            // Cluster counts: the file system's own (it counts every cluster
            // of the volume), else the mounted file system's, else none.
            auto clamp = [](uint64_t v) { return uint32_t(std::min<uint64_t>(v, UINT32_MAX)); };
            dux_formats::VolumeBitmap geometry;
            int error = 0;
            const std::string volumeDevice = Join(root, "dev/" + NodeName(part.kernel));
            auto status = dux_formats::ReadVolumeBitmap(volumeDevice, 0, part.sizeBytes, &geometry, &error, true);
            struct statvfs vfs;
            // Clusters must be a whole number of disk sectors: 4096 bytes on 512-byte sectors give
            // 8. Clusters of 1024 bytes on 4096-byte sectors are turned down here.
            if (status == dux_formats::BitmapStatus::Ok && geometry.clusterBytes >= bps &&
                geometry.clusterBytes % bps == 0) {
                volume->sectorsPerCluster = uint32_t(geometry.clusterBytes / bps);
                // The fields hold 32 bits; clamp holds a larger count at 4294967295 instead of
                // letting it wrap to a small one.
                volume->totalClusters = clamp(geometry.clusterCount);
                volume->freeClusters = clamp(geometry.freeClusters);
            } else if (!mountPoint.empty() && statvfs(Join(root, mountPoint).c_str(), &vfs) == 0 &&
                       vfs.f_frsize >= bps) {
                // f_blocks and f_bfree are counted in units of f_frsize, not f_bsize, so the
                // cluster size must come from the same field.
                volume->sectorsPerCluster = uint32_t(vfs.f_frsize / bps);
                volume->totalClusters = clamp(vfs.f_blocks);
                volume->freeClusters = clamp(vfs.f_bfree);
            } else {
                // The volume stays listed with its cluster fields at 0. The reader's error code is
                // used only when it reported a failure.
                Warn("GetDiskFreeSpace", dux_formats::WideToUtf8(volume->name),
                     status == dux_formats::BitmapStatus::Failed ? error : EINVAL);
            }
            disk->volumes[guidPath] = volume;
        }
        if (disk)
            disks[number] = disk;
    }
    return true;
}

} // namespace PhysicalInfo
