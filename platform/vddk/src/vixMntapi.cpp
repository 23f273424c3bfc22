// Volume access of the disk library. The volumes of a disk set are the
// partitions of its disk (MBR primary partitions or GPT entries). Mounting
// does not reach into the disk's file systems: a volume is made available as
// the folder VIXMNTAPI_VOLUME_ROOT/<disk file name>/<volume number>, which
// something else (a loop mount made by the administrator, or a test) provides.
#include "Handles.h"
#include "vixMntapi.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "support/ByteOrder.h"

// Turns the partition table of one open disk into volume handles that callers can list, mount and
// query. VixMntapi_Init has to come before VixMntapi_OpenDiskSet, which builds the set and has
// ListPartitions read the table through VixDiskLib_Read. The set owns its volumes and each volume
// points back to it, so closing the set ends the life of every volume handle taken from it.
// Mounting only records a folder in the volume, and VixMntapi_GetVolumeInfo reports that state
// later.
struct VixDiskSetHandle_ {
    // Borrowed from the caller: closing the set leaves this disk open, and it has to stay open
    // while the table is read.
    VixDiskLibHandle disk = nullptr;
    std::string diskName;
    std::vector<VixVolumeHandle> volumes;
};

struct VixVolumeHandle_ {
    VixDiskSetHandle_* set = nullptr;
    // The slot in the partition table, not a running count: with slots 1 and 3 in use the volumes
    // are numbered 1 and 3.
    int number = 0; // 1-based
    VixVolumeType type = VIXMNTAPI_BASIC_PARTITION;
    uint64_t firstSector = 0;
    uint64_t sectors = 0;
    bool mounted = false;
    // Empty unless mounted; otherwise the folder with a trailing slash.
    std::string folder;
};

namespace {

// Checked by VixMntapi_OpenDiskSet alone. It is a flag and not a counter, so one VixMntapi_Exit
// undoes any number of earlier calls to VixMntapi_Init.
bool g_mntInitialized = false;

// Fills set->volumes from sector 0, or from the GPT when sector 0 points to one. A disk without a
// table gives VIX_OK and an empty list; read errors are passed on unchanged.
VixError ListPartitions(VixDiskSetHandle_* set)
{
    uint8_t mbr[512];
    if (VixError err = VixDiskLib_Read(set->disk, 0, 1, mbr))
        return err;
    if (mbr[510] != 0x55 || mbr[511] != 0xAA)
        return VIX_OK; // no partition table: no volumes
    // Type 0xEE in any of the four slots selects the GPT, and the MBR entries are then not listed
    // at all. The type byte is at offset 4 of each 16-byte entry, so slot 3 is tested at 446 + 48
    // + 4 = 498.
    bool gpt = false;
    for (int i = 0; i < 4; ++i)
        if (mbr[446 + i * 16 + 4] == 0xEE)
            gpt = true;
    if (gpt) {
        uint8_t header[512];
        if (VixError err = VixDiskLib_Read(set->disk, 1, 1, header))
            return err;
        if (memcmp(header, "EFI PART", 8) != 0)
            return vddk::Fail(VIX_E_DISK_NEEDSREPAIR, "protective MBR without a GPT header");
        uint64_t entriesAt = support::load_le64(header + 72);
        uint32_t count = support::load_le32(header + 80), size = support::load_le32(header + 84);
        // The lower bound keeps the reads up to byte 47 of an entry inside that entry. The upper
        // bounds limit the table to 1024 * 4096 bytes, which is 4 MiB, before memory is allocated
        // for it.
        if (size < 128 || size > 4096 || count > 1024)
            return vddk::Fail(VIX_E_DISK_NEEDSREPAIR, "GPT header with unusable entry sizes");
        // Rounded up to whole sectors because the disk is read by sector: 5 entries of 128 bytes
        // are 640 bytes, so 1024 bytes or 2 sectors are read.
        std::vector<uint8_t> entries((uint64_t(count) * size + 511) / 512 * 512);
        if (!entries.empty())
            if (VixError err = VixDiskLib_Read(set->disk, entriesAt, entries.size() / 512, entries.data()))
                return err;
        for (uint32_t i = 0; i < count; ++i) {
            // Steps by the size the header gives, which may be more than 128.
            const uint8_t* e = &entries[size_t(i) * size];
            static const uint8_t unused[16] = {};
            // An all-zero type GUID marks an unused entry.
            if (memcmp(e, unused, 16) == 0)
                continue;
            uint64_t first = support::load_le64(e + 32), last = support::load_le64(e + 40);
            if (last < first)
                continue;
            // The last sector is inclusive, hence the + 1: first 2048 and last 4095 make 2048
            // sectors.
            auto* v =
                new VixVolumeHandle_{set, int(i + 1), VIXMNTAPI_GPT_PARTITION, first, last - first + 1, false, {}};
            set->volumes.push_back(v);
        }
        return VIX_OK;
    }
    for (int i = 0; i < 4; ++i) {
        const uint8_t* e = mbr + 446 + i * 16;
        uint32_t start = support::load_le32(e + 8), sectors = support::load_le32(e + 12);
        // Types 0x05, 0x0F and 0x85 are extended partitions, containers for logical ones. They are
        // skipped and not followed, so logical partitions do not become volumes.
        if (e[4] == 0 || sectors == 0 || e[4] == 0x05 || e[4] == 0x0F || e[4] == 0x85)
            continue;
        set->volumes.push_back(new VixVolumeHandle_{set, i + 1, VIXMNTAPI_BASIC_PARTITION, start, sectors, false, {}});
    }
    return VIX_OK;
}

} // namespace

extern "C" {

VixError VixMntapi_Init(uint32_t majorVersion, uint32_t, VixDiskLibGenericLogFunc*, VixDiskLibGenericLogFunc*,
                        VixDiskLibGenericLogFunc*, const char*, const char*)
{
    // Only the major version is checked; the minor version, log functions and directories are
    // ignored. A refused call leaves the flag as it was.
    if (majorVersion != 1)
        return vddk::Fail(VIX_E_NOT_SUPPORTED, "interface version " + std::to_string(majorVersion) + " is not offered");
    g_mntInitialized = true;
    return VIX_OK;
}

void VixMntapi_Exit(void) { g_mntInitialized = false; }

VixError VixMntapi_OpenDiskSet(VixDiskLibHandle diskHandles[], int numberOfDisks, uint32_t, VixDiskSetHandle* handle)
{
    if (!g_mntInitialized)
        return vddk::Fail(VIX_E_DISK_NOINIT, "VixMntapi_Init was not called");
    if (diskHandles == nullptr || numberOfDisks != 1 || diskHandles[0] == nullptr || handle == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "a disk set holds exactly one open disk");
    auto set = std::make_unique<VixDiskSetHandle_>();
    set->disk = diskHandles[0];
    const std::string& path = set->disk->disk->Path();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    // "/vms/web/web.vmdk" gives "web.vmdk".
    set->diskName = path.substr(path.rfind('/') + 1);
    // Nothing in the info is used; the call only has to succeed before the table is read.
    VixDiskLibInfo* info = nullptr;
    if (VixError err = VixDiskLib_GetInfo(set->disk, &info))
        return err;
    VixDiskLib_FreeInfo(info);
    if (VixError err = ListPartitions(set.get())) {
        // The set holds plain pointers, so unique_ptr would free the set but not its volumes.
        for (auto* v : set->volumes)
            delete v;
        return err;
    }
    *handle = set.release();
    return VIX_OK;
}

// Deletes the volumes, then the set. Arrays from VixMntapi_GetVolumeHandles are separate memory
// and still need VixMntapi_FreeVolumeHandles.
VixError VixMntapi_CloseDiskSet(VixDiskSetHandle diskSet)
{
    if (diskSet == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no disk set");
    for (auto* v : diskSet->volumes)
        delete v;
    delete diskSet;
    return VIX_OK;
}

VixError VixMntapi_GetVolumeHandles(VixDiskSetHandle diskSet, size_t* numberOfVolumes, VixVolumeHandle** volumeHandles)
{
    if (diskSet == nullptr || numberOfVolumes == nullptr || volumeHandles == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no disk set");
    // One element more than needed, because calloc of zero elements may return null, which would
    // look like a lack of memory for a disk without volumes.
    auto* array = static_cast<VixVolumeHandle*>(calloc(diskSet->volumes.size() + 1, sizeof(VixVolumeHandle)));
    if (!array)
        return vddk::Fail(VIX_E_OUT_OF_MEMORY, "no memory for the volume list");
    for (size_t i = 0; i < diskSet->volumes.size(); ++i)
        array[i] = diskSet->volumes[i];
    *numberOfVolumes = diskSet->volumes.size();
    *volumeHandles = array;
    return VIX_OK;
}

void VixMntapi_FreeVolumeHandles(VixVolumeHandle* volumeHandles) { free(volumeHandles); }

VixError VixMntapi_MountVolume(VixVolumeHandle volumeHandle, Bool)
{
    if (volumeHandle == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no volume");
    const char* root = getenv("VIXMNTAPI_VOLUME_ROOT");
    if (root == nullptr || *root == '\0')
        return vddk::Fail(VIX_E_NOT_SUPPORTED, "volumes are not mounted here (VIXMNTAPI_VOLUME_ROOT is not set)");
    // With root "/mnt/vols", disk "web.vmdk" and volume 2 this is "/mnt/vols/web.vmdk/2". Disks
    // with the same file name in different folders share one path here.
    std::string folder =
        std::string(root) + "/" + volumeHandle->set->diskName + "/" + std::to_string(volumeHandle->number);
    struct stat st;
    // stat follows links, so a link to a folder is accepted. Failing here leaves the volume's
    // earlier state unchanged.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return vddk::Fail(VIX_E_FILE_NOT_FOUND,
                          "volume " + std::to_string(volumeHandle->number) + " has no folder " + folder);
    volumeHandle->folder = folder + "/";
    volumeHandle->mounted = true;
    return VIX_OK;
}

// Only forgets the folder; nothing on the file system changes. A volume that was not mounted also
// gives VIX_OK.
VixError VixMntapi_DismountVolume(VixVolumeHandle volumeHandle, Bool)
{
    if (volumeHandle == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no volume");
    volumeHandle->mounted = false;
    volumeHandle->folder.clear();
    return VIX_OK;
}

// Returns a snapshot in memory of its own, so a later mount or dismount does not alter it. The
// caller releases it with VixMntapi_FreeVolumeInfo.
VixError VixMntapi_GetVolumeInfo(VixVolumeHandle volumeHandle, VixVolumeInfo** info)
{
    if (volumeHandle == nullptr || info == nullptr)
        return vddk::Fail(VIX_E_INVALID_ARG, "no volume");
    auto* out = static_cast<VixVolumeInfo*>(calloc(1, sizeof(VixVolumeInfo)));
    if (!out)
        return vddk::Fail(VIX_E_OUT_OF_MEMORY, "no memory for the volume information");
    out->type = volumeHandle->type;
    out->isMounted = volumeHandle->mounted;
    out->symbolicLink = strdup(volumeHandle->folder.c_str());
    out->numGuestMountPoints = 0;
    *info = out;
    return VIX_OK;
}

void VixMntapi_FreeVolumeInfo(VixVolumeInfo* info)
{
    if (!info)
        return;
    // The string is a separate allocation and has to go before the structure that points to it.
    free(info->symbolicLink);
    free(info);
}

} // extern "C"
