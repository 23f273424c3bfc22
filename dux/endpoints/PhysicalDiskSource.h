// The physical disk source: the input endpoint that reads a disk of this
// machine (one volume, one disk, or each disk of the machine in turn), its
// volumes through shadow copies where the snapshot service can take them,
// and only the clusters their file systems use; everything else reads as
// zero sectors flagged all-zero.
#pragma once

#include "dux/endpoints/IDisk.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/endpoints/VolumeBitmap.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class P2V : public IDisk {
public:
    // Zone types.
    enum : int32_t {
        ZONE_GAP = 0, // between two volumes: raw from the drive
        ZONE_LEAD = 1, // before the first volume: raw from the drive
        ZONE_VOLUME = 2, // used clusters through its snapshot
        ZONE_EFI = 3, // EFI system partition: raw from the drive
        ZONE_RESERVED = 4, // reserved partition: used clusters
        ZONE_RECOVERY = 5, // recovery partition: used clusters
    };

    struct _ZoneInfo {
        int32_t type = ZONE_VOLUME;
        std::shared_ptr<PhysicalInfo::VolumeInfo> volume;
        std::wstring volumeName; // volume path with trailing "\" (empty for raw zones)
        std::wstring device; // the device to read (raw zones: the drive; volumes: the snapshot)
    };

    // A run of used sectors still to be read, relative to the zone's device.
    struct PendingRange {
        uint64_t first = 0;
        uint64_t count = 0;
    };

    P2V(std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> disks, bool wholeDisk, CancelEventHandle cancelEvent);
    ~P2V() override;

    // path: the disk number ("1" or "<1>"). 1 when the disk is not listed.
    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                 IJobWindow* window) override;
    dux::Error ToRepeat() override;
    // A failure's reason is the one getBuffer found (the device, the
    // system's words).
    dux::Error Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    // Why the last getSectorsNext or getBuffer failed (false without a text).
    bool GetErrorText(std::wstring& text) const;
    ImageFileType GetImageType() override;
    uint64_t GetSectorCount() override;
    // The disk's own sector size once the input is open (512 before): the
    // source lists, reads and counts in the disk's sectors.
    uint32_t GetSectorSize() override;

    // Takes the snapshots of the selected volume zones; zones that get none
    // keep an empty device and are read from the live volume.
    void SnapshotDevices();
    // Lists the next pending ranges; 0, 234 (more to list) or an error code.
    uint32_t getSectorsNext(std::list<PendingRange>& ranges);
    // Delivers up to count sectors at firstSector; 0 on a failure.
    uint32_t getBuffer(void* buffer, uint32_t count, uint64_t firstSector, bool& allZero);

    const std::vector<std::shared_ptr<_ZoneInfo>>& GetZones() const { return m_zones; }

    // The zone type of a partition type GUID (as stored in the table).
    static int32_t ZoneTypeOf(const uint8_t partitionType[16]);

private:
    bool OpenDevice(const std::wstring& name, uint32_t* error);
    void CloseDevice();
    bool HasPendingZone() const;
    void Post(const std::wstring& text);

    std::list<PendingRange> m_ranges;
    uint64_t m_rangeBase = 0;
    std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> m_disks;
    std::vector<std::shared_ptr<_ZoneInfo>> m_zones;
    uint32_t m_bytesPerSector = 0xFFFFFFFF;
    uint64_t m_resumeCluster = 0;
    uint64_t m_totalBytes = 0;
    int m_device = -1;
    std::wstring m_deviceName;
    std::string m_devicePath;
    uint8_t m_wholeDisk;
    CancelEventHandle m_cancelEvent;
    IJobWindow* m_window = nullptr;
    uint32_t m_diskNumber = 0;
    std::wstring m_errorText;
    // The used-cluster map of the volume being listed, kept across batches.
    dux_formats::VolumeBitmap m_map;
    const _ZoneInfo* m_mapZone = nullptr;
};
