/*
 * Reads a physical disk, or one volume of it, as a row of sectors in which unused space comes out
 * as zeros. CreateInputImage cuts the disk into zones in disk order and tries to snapshot the
 * selected volumes. Read calls getBuffer, which has getSectorsNext list the used ranges of one
 * zone at a time and reads them from that zone's device. The list is consumed as it is read, so
 * sectors must be asked for in ascending order. A zone's selected flag doubles as the mark that it
 * is still to be listed.
 */
#include "dux/endpoints/PhysicalDiskSource.h"

#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"
#include "dux/endpoints/VolumeBitmap.h"

#include <vss.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Partition type GUIDs in their stored (mixed-endian) layout.
const uint8_t kEfiSystem[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
const uint8_t kReserved[16] = {0x16, 0xE3, 0xC9, 0xE3, 0x5C, 0x0B, 0xB8, 0x4D,
                               0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE};
const uint8_t kRecovery[16] = {0xA4, 0xBB, 0x94, 0xDE, 0xD1, 0x06, 0x40, 0x4D,
                               0xA1, 0x6A, 0xBF, 0xD5, 0x01, 0x79, 0xD6, 0xAC};

// Listing steps add at most this many ranges.
constexpr size_t kRangesPerListing = 512;
// The cancel event is looked at once per this many clusters of a scan.
constexpr uint64_t kClustersPerCancelTest = 1024;

// getSectorsNext returns this when a listing is full and the zone has more to give; getBuffer
// takes it as success, unlike other nonzero codes.
constexpr uint32_t ERROR_MORE_DATA_CODE = 234;

// These zones are read through a snapshot or the volume's own device, guided by a cluster bitmap.
// The others, such as the EFI zone and the gaps, are copied whole from the physical drive.
bool IsVolumeZone(int32_t type)
{
    return type == P2V::ZONE_VOLUME || type == P2V::ZONE_RESERVED || type == P2V::ZONE_RECOVERY;
}

} // namespace

// A type that matches none of the three tables, an unknown one included, counts as an ordinary
// volume.
int32_t P2V::ZoneTypeOf(const uint8_t partitionType[16])
{
    if (std::memcmp(partitionType, kEfiSystem, 16) == 0)
        return ZONE_EFI;
    if (std::memcmp(partitionType, kReserved, 16) == 0)
        return ZONE_RESERVED;
    if (std::memcmp(partitionType, kRecovery, 16) == 0)
        return ZONE_RECOVERY;
    return ZONE_VOLUME;
}

P2V::P2V(std::shared_ptr<PhysicalInfo::PhysicalDisksInfo> disks, bool wholeDisk, CancelEventHandle cancelEvent)
    : m_disks(std::move(disks)), m_wholeDisk(wholeDisk ? 1 : 0), m_cancelEvent(cancelEvent)
{ }

P2V::~P2V() { CloseDevice(); }

void P2V::Post(const std::wstring& text)
{
    if (m_window != nullptr)
        m_window->PostStatus(IJobWindow::STATUS_INFO, text);
}

dux::Error P2V::CreateInputImage(const std::wstring& path, IJobWindow* window)
{
    report_error(LogLevel::Info, -1, "INFO: P2V::CreateInputImage: path %s", dux_formats::WideToUtf8(path).c_str());
    m_window = window;
    // The first token between "<" and ">", read as a number ("<1>" or "1").
    size_t from = path.find_first_not_of(L"<>");
    // For "<1>" the token starts at index 1 and ends before index 2. For a bare "1" no bracket
    // follows, and substr runs to the end of the text.
    std::wstring token = from == std::wstring::npos ? L"" : path.substr(from, path.find_first_of(L"<>", from) - from);
    long number = std::wcstol(token.c_str(), nullptr, 10);
    // The sign is tested before the cast, since a negative number would turn into a large disk
    // number.
    if (!m_disks || number < 0 || m_disks->disks.count(uint32_t(number)) == 0)
        return dux::Error(ImageStatus::CreateFailed, L"this system lists no disk " + path);
    m_diskNumber = uint32_t(number);
    const auto& disk = *m_disks->disks.at(m_diskNumber);
    CloseDevice();
    m_zones.clear();
    m_ranges.clear();
    // Zero also makes getSectorsNext read the volume bitmap afresh instead of going on with one
    // from an earlier open.
    m_resumeCluster = 0;
    m_errorText.clear();
    m_bytesPerSector = disk.bytesPerSector;

    std::vector<std::pair<std::wstring, std::shared_ptr<PhysicalInfo::VolumeInfo>>> volumes(disk.volumes.begin(),
                                                                                            disk.volumes.end());
    // Disk order is needed twice: the gaps are computed from neighbouring volumes, and getBuffer
    // only moves forward through the ranges.
    std::stable_sort(volumes.begin(), volumes.end(),
                     [](const auto& a, const auto& b) { return a.second->firstSector < b.second->firstSector; });
    const std::wstring drive = PhysicalInfo::PhysicalDriveName(m_diskNumber);
    uint64_t previousLast = 0;
    bool first = true;
    for (const auto& [name, volume] : volumes) {
        // With a first volume at sector 2048, the lead zone covers 0 to 2047. If that volume ends
        // at 3071 and the next starts at 4096, a gap zone covers 3072 to 4095. A volume that
        // starts right after the previous one gets no gap.
        uint64_t gapStart = first ? 0 : previousLast + 1;
        if (m_wholeDisk && volume->firstSector != previousLast + 1 && volume->firstSector > gapStart) {
            auto gap = std::make_shared<_ZoneInfo>();
            gap->type = first ? ZONE_LEAD : ZONE_GAP;
            gap->volume = std::make_shared<PhysicalInfo::VolumeInfo>(gapStart, volume->firstSector - 1, 1);
            gap->device = drive;
            m_zones.push_back(gap);
        }
        auto zone = std::make_shared<_ZoneInfo>();
        zone->type = ZoneTypeOf(volume->partitionType);
        zone->volume = volume;
        // The EFI zone is read from the drive itself. Other zones keep their volume name, and
        // their device stays empty until a snapshot fills it in.
        if (zone->type == ZONE_EFI)
            zone->device = drive;
        else
            zone->volumeName = name;
        m_zones.push_back(zone);
        // The maximum keeps the mark from moving back when a volume lies inside an earlier one:
        // after 9999, a volume that ends at 5000 leaves it at 9999.
        previousLast = std::max(previousLast, volume->lastSector);
        first = false;
    }

    m_totalBytes = 0;
    if (m_wholeDisk) {
        m_totalBytes = uint64_t(disk.size);
    } else {
        // For a single volume, the first selected zone decides the size, with one cluster added to
        // its count: 1000 clusters of 8 sectors at 512 bytes give 1001 * 8 * 512 = 4,100,096
        // bytes. With nothing selected the size stays 0.
        for (const auto& zone : m_zones) {
            if (zone->volume->selected) {
                const auto& v = *zone->volume;
                m_totalBytes = uint64_t(m_bytesPerSector) * (uint64_t(v.totalClusters) + 1) * v.sectorsPerCluster;
                break;
            }
        }
    }
    report_error(LogLevel::Info, -1, "INFO: P2V::CreateInputImage: Size %ld - %lld, BytesPerSector - %ld",
                 long(m_diskNumber), (long long)m_totalBytes, long(m_bytesPerSector));

    Post(L"Taking snapshots...");
    SnapshotDevices();
    // This has to follow SnapshotDevices, because an empty device is the only sign that a volume
    // got no snapshot. Such a volume is later read live under its own name.
    for (const auto& zone : m_zones) {
        if (!IsVolumeZone(zone->type) || !zone->volume->selected)
            continue;
        Post(L"Taking snapshot of volume " + zone->volume->name +
             (zone->device.empty() ? L" - failed, disk will be converted directly" : L" - success"));
    }
    return {};
}

// Fills in the device of each zone that gets a snapshot. Failures are only logged and leave the
// device empty, so the copy can go on without snapshots. The steps follow the order VSS demands,
// from initialization through the writers' metadata and the snapshot set to the snapshot itself.
void P2V::SnapshotDevices()
{
    IVssBackupComponents* backup = nullptr;
    IVssAsync* async = nullptr;
    // Runs parallel to m_zones by index; a null id marks a zone that is not in the snapshot set.
    std::vector<VSS_ID> ids(m_zones.size(), GUID_NULL_VSS);
    HRESULT hr = CreateVssBackupComponents(&backup);
    auto warn = [](const char* step, HRESULT code) {
        report_error(LogLevel::Warning, -1, "WARNING: P2V::SnapshotDevices: %s - 0x%x", step, unsigned(code));
    };
    // Releases the async object whether or not the wait succeeds, so callers must not touch it
    // afterwards.
    auto wait = [&](IVssAsync* a, const char* step) {
        HRESULT w = a->Wait();
        a->Release();
        if (w != S_OK)
            warn(step, w);
        return w == S_OK;
    };
    if (hr != S_OK) {
        warn("CreateVssBackupComponents", hr);
        return;
    }
    // A loop that runs once: each break leads to the cleanup below, so the backup object is
    // released on failure as well.
    do {
        if ((hr = backup->InitializeForBackup(nullptr)) != S_OK) {
            warn("pBackup->InitializeForBackup", hr);
            break;
        }
        // In VSS this context makes persistent snapshots. They outlive the Release at the end of
        // this method, which matters because Read uses their devices long after it.
        if ((hr = backup->SetContext(VSS_CTX_CLIENT_ACCESSIBLE_WRITERS)) != S_OK) {
            warn("pBackup->SetContext", hr);
            break;
        }
        if ((hr = backup->GatherWriterMetadata(&async)) != S_OK) {
            warn("pBackup->GatherWriterMetadata", hr);
            break;
        }
        if (!wait(async, "pAsync->Wait"))
            break;
        VSS_ID setId{};
        if ((hr = backup->StartSnapshotSet(&setId)) != S_OK) {
            warn("pBackup->StartSnapshotSet", hr);
            break;
        }
        for (size_t i = 0; i < m_zones.size(); ++i) {
            const auto& zone = m_zones[i];
            if (!IsVolumeZone(zone->type) || !zone->volume->selected)
                continue;
            hr = backup->AddToSnapshotSet(zone->volumeName.c_str(), GUID_NULL_VSS, &ids[i]);
            // A volume that is refused does not stop the others; its id goes back to null so that
            // the last loop passes it over.
            if (hr != S_OK) {
                ids[i] = GUID_NULL_VSS;
                report_error(LogLevel::Warning, -1,
                             "WARNING: P2V::SnapshotDevices: pBackup->AddToSnapshotSet %s - 0x%x",
                             dux_formats::WideToUtf8(zone->volumeName).c_str(), unsigned(hr));
            }
        }
        // The copy type leaves the backup history of the writers alone, so other backups on the
        // machine keep their sequence.
        if ((hr = backup->SetBackupState(false, false, VSS_BT_COPY, false)) != S_OK) {
            warn("pBackup->SetBackupState", hr);
            break;
        }
        if ((hr = backup->PrepareForBackup(&async)) != S_OK) {
            warn("pBackup->PrepareForBackup", hr);
            break;
        }
        if (!wait(async, "pPrepare->Wait"))
            break;
        if ((hr = backup->DoSnapshotSet(&async)) != S_OK) {
            warn("pBackup->DoSnapshotSet", hr);
            break;
        }
        if (!wait(async, "pDoShadowCopy->Wait"))
            break;
        for (size_t i = 0; i < m_zones.size(); ++i) {
            if (VssIsNullId(ids[i]))
                continue;
            VSS_SNAPSHOT_PROP props{};
            if (backup->GetSnapshotProperties(ids[i], &props) == S_OK) {
                // Copied into the zone before the properties are freed, since the string belongs
                // to them.
                if (props.m_pwszSnapshotDeviceObject != nullptr)
                    m_zones[i]->device = props.m_pwszSnapshotDeviceObject;
                VssFreeSnapshotProperties(&props);
            }
        }
    } while (false);
    backup->FreeWriterMetadata();
    backup->Release();
}

// Opens read-only and sets the device, its name and its path together. On failure it changes none
// of them and gives an errno value, ENOENT if the name leads to no path. It does not close a
// device that is already open, so callers run CloseDevice first.
bool P2V::OpenDevice(const std::wstring& name, uint32_t* error)
{
    std::string path = PhysicalInfo::DevicePath(name);
    if (path.empty() && !name.empty() && name[0] == L'/')
        path = dux_formats::WideToUtf8(name); // a snapshot device named by its path
    int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path.empty() ? uint32_t(ENOENT) : uint32_t(errno);
        return false;
    }
    m_device = fd;
    m_deviceName = name;
    m_devicePath = path;
    return true;
}

void P2V::CloseDevice()
{
    if (m_device >= 0)
        close(m_device);
    m_device = -1;
    m_deviceName.clear();
    m_devicePath.clear();
}

// Zones of a type above ZONE_RECOVERY never count as pending, just as getSectorsNext passes them
// over; the two tests must agree, or getBuffer would loop without progress.
bool P2V::HasPendingZone() const
{
    for (const auto& zone : m_zones)
        if (zone->type <= ZONE_RECOVERY && zone->volume->selected)
            return true;
    return false;
}

// Lists ranges of the first pending zone only, and returns 0, the more-data code or an error
// number. The single m_rangeBase holds for the whole list, so this may be called only when the
// list is empty; ranges of two zones must not mix. The selected flag it clears sits in the
// VolumeInfo that the zone shares with m_disks.
uint32_t P2V::getSectorsNext(std::list<PendingRange>& ranges)
{
    const uint32_t bps = m_bytesPerSector;
    for (const auto& zone : m_zones) {
        if (zone->type > ZONE_RECOVERY || !zone->volume->selected)
            continue;
        auto& volume = *zone->volume;
        uint32_t error = 0;
        if (IsVolumeZone(zone->type)) {
            // Without a snapshot the volume's own name is used, less its last character: Windows
            // volume names end in a backslash, which AddToSnapshotSet needs but a device name must
            // not have.
            std::wstring device =
                zone->device.empty() ? zone->volumeName.substr(0, zone->volumeName.size() - 1) : zone->device;
            if (device != m_deviceName || m_device < 0) {
                CloseDevice();
                if (!OpenDevice(device, &error)) {
                    m_errorText = L"CreateFile " + device + L" fail - " + format_error_w(error);
                    m_deviceName.clear();
                    return error;
                }
            }
            const uint64_t volumeSectors = volume.lastSector - volume.firstSector + 1;
            const uint64_t volumeBytes = volumeSectors * bps;
            // The bitmap is read once per volume; a listing that resumes uses the stored one.
            // m_mapZone stays null until the read succeeds, so a failed map is not reused.
            if (m_mapZone != zone.get() || m_resumeCluster == 0) {
                m_mapZone = nullptr;
                int readError = 0;
                auto status = dux_formats::ReadVolumeBitmap(m_devicePath, 0, volumeBytes, &m_map, &readError);
                if (status == dux_formats::BitmapStatus::Failed) {
                    uint32_t code = uint32_t(readError);
                    m_errorText = L"The used clusters of " + volume.name + L" cannot be read - " + format_error_w(code);
                    return code;
                }
                // Unknown file systems count as used; so does a map whose
                // clusters are no whole number of sectors.
                if (status == dux_formats::BitmapStatus::Unknown || m_map.clusterBytes % bps != 0) {
                    uint32_t cluster = volume.sectorsPerCluster != 0 ? volume.sectorsPerCluster * bps : 8 * bps;
                    m_map = dux_formats::AllUsedBitmap(volumeBytes, cluster);
                }
                m_mapZone = zone.get();
            }
            const dux_formats::VolumeBitmap& map = m_map;
            report_error(LogLevel::Info, -1, "INFO: P2V::getSectorsNext: countClusters - %ld, dwCountBytes - %ld",
                         long(map.clusterCount / 8 + 17), long(map.bits.size() + 16));
            // Ranges count from the start of the volume, as its device does. The base turns them
            // into positions in the image: in a whole-disk copy, sector 80 of a volume that starts
            // at 2048 is image sector 2128.
            m_rangeBase = m_wholeDisk ? volume.firstSector : 0;
            const uint64_t spc = map.clusterBytes / bps;
            // Turns a run of clusters, end excluded, into sectors: with 8 sectors per cluster,
            // clusters 10 up to 15 give first 80 and count 40. The minimum cuts off a last cluster
            // that reaches past the end of the volume.
            auto append = [&](uint64_t start, uint64_t end) {
                uint64_t first = start * spc;
                uint64_t last = std::min(end * spc, volumeSectors);
                if (last > first)
                    ranges.push_back({first, last - first});
            };
            bool open = false;
            uint64_t runStart = 0;
            uint64_t c = m_resumeCluster;
            bool cancelled = false;
            for (; c < map.clusterCount; ++c) {
                if (c % kClustersPerCancelTest == 0 && IsCancelSignalled(m_cancelEvent)) {
                    cancelled = true;
                    break;
                }
                if (map.IsUsed(c)) {
                    if (!open) {
                        open = true;
                        runStart = c;
                    }
                } else if (open) {
                    open = false;
                    append(runStart, c);
                    if (ranges.size() >= kRangesPerListing) {
                        // Cluster c is known to be free and the run before it is stored, so
                        // resuming one further on loses nothing. The value is at least 1 and thus
                        // keeps the stored bitmap in use.
                        m_resumeCluster = c + 1;
                        return ERROR_MORE_DATA_CODE;
                    }
                }
            }
            if (open)
                append(runStart, c);
            (void)cancelled; // the runs found so far are kept; the volume counts as listed
            volume.selected = 0;
            m_resumeCluster = 0;
            m_mapZone = nullptr;
            m_map = {};
            return 0;
        }
        // A raw zone is a single range in sectors of the drive, so its base is 0.
        ranges.push_back({volume.firstSector, volume.lastSector - volume.firstSector + 1});
        m_rangeBase = 0;
        volume.selected = 0;
        CloseDevice();
        if (!OpenDevice(zone->device, &error)) {
            m_errorText = L"CreateFile " + zone->device + L" fail - " + format_error_w(error);
            m_deviceName.clear();
            return error;
        }
        return 0;
    }
    return 0;
}

// Returns how many sectors it delivered, often fewer than asked, and 0 for a failure. One call
// gives either zeros or data, never both. With a range at 2128, a request for 64 sectors at 2120
// gets 8 zero sectors, and the caller goes on at 2128.
uint32_t P2V::getBuffer(void* buffer, uint32_t count, uint64_t firstSector, bool& allZero)
{
    const uint32_t bps = m_bytesPerSector;
    auto* out = static_cast<uint8_t*>(buffer);
    for (;;) {
        // A volume that lists nothing leaves the list empty; list on until
        // a range turns up or no zone is left, so no later zone is skipped.
        while (m_ranges.empty() && HasPendingZone()) {
            uint32_t code = getSectorsNext(m_ranges);
            if (code != 0 && code != ERROR_MORE_DATA_CODE)
                return 0; // an unreadable zone is a read failure, never zeros
        }
        // Nothing is left to list, so the rest reads as zeros. No end is checked here; the caller
        // has to stop at GetSectorCount.
        if (m_ranges.empty()) {
            std::memset(out, 0, size_t(count) * bps);
            allZero = true;
            return count;
        }
        PendingRange& range = m_ranges.front();
        const uint64_t start = m_rangeBase + range.first;
        // Space before the next used range, such as free clusters or a volume that was not
        // selected.
        if (firstSector < start) {
            uint64_t n = std::min<uint64_t>(count, start - firstSector);
            std::memset(out, 0, size_t(n) * bps);
            allZero = true;
            return uint32_t(n);
        }
        // For a range at 2128 with 40 sectors, a request at 2138 drops 10 and leaves 30. A range
        // wholly behind the request is removed, and the loop starts over because the reference to
        // it is then dead.
        if (firstSector > start) {
            // The caller is past the start of this range: skip what lies behind it.
            uint64_t skip = std::min(range.count, firstSector - start);
            range.first += skip;
            range.count -= skip;
            if (range.count == 0)
                m_ranges.pop_front();
            continue;
        }
        uint64_t n = std::min<uint64_t>(count, range.count);
        allZero = false;
        size_t want = size_t(n) * bps;
        size_t done = 0;
        while (done < want) {
            // The offset uses range.first without the base, since it counts from the start of the
            // open device. A closed device is turned into EBADF to share the error path below.
            ssize_t got = m_device < 0 ? (errno = EBADF, -1)
                                       : pread(m_device, out + done, want - done, off_t(range.first * bps + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                uint32_t code = got < 0 ? uint32_t(errno) : uint32_t(EIO);
                // Sectors already complete are delivered first, and the next call meets the error
                // again. The end of the device, where pread gives 0, counts as EIO.
                if (done >= bps)
                    break;
                m_errorText = L"ReadFile " + m_deviceName + L" - " + format_error_w(code);
                return 0;
            }
            done += size_t(got);
        }
        // Only whole sectors count: after 5,220 bytes of 512-byte sectors, 10 are delivered, and
        // the broken eleventh is read again because the range moves on by 10.
        uint64_t delivered = done / bps;
        range.first += delivered;
        range.count -= delivered;
        if (range.count == 0)
            m_ranges.pop_front();
        return uint32_t(delivered);
    }
}

dux::Error P2V::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    // The value 0xFFFFFFFF stands for a sector size not yet set by CreateInputImage;
    // GetSectorCount and GetSectorSize test for it too.
    if (m_bytesPerSector == 0xFFFFFFFF || buffer == nullptr) {
        delivered = 0;
        return dux::Error(ImageStatus::ReadFailed, L"no disk of this system is open to read");
    }
    delivered = getBuffer(buffer, count, firstSector, allZero);
    // A short delivery is a success; the caller asks again from where it ended.
    if (delivered != 0)
        return {};
    return dux::Error(ImageStatus::ReadFailed, !m_errorText.empty()
                                                   ? m_errorText
                                                   : L"the disk " + std::to_wstring(m_diskNumber) +
                                                         L" gave nothing at sector " + std::to_wstring(firstSector));
}

dux::Error P2V::CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*)
{
    return dux::Error(ImageStatus::CannotReopen, L"a disk of this system is a source, never an output");
}

dux::Error P2V::ToRepeat()
{
    return dux::Error(ImageStatus::CannotReopen, L"a disk of this system is not opened again");
}

dux::Error P2V::Write(const void*, uint64_t, uint32_t, bool)
{
    return dux::Error(ImageStatus::WriteFailed, L"a disk of this system is a source, never an output");
}

// Gives the latest failure since the disk was opened; a later successful read does not clear it.
bool P2V::GetErrorText(std::wstring& text) const
{
    if (m_errorText.empty())
        return false;
    text = m_errorText;
    return true;
}

ImageFileType P2V::GetImageType() { return ImageFileType(19); }

// Answers 0 before a disk is opened, and also for a sector size of 0, which could not be divided
// by.
uint64_t P2V::GetSectorCount()
{
    return m_bytesPerSector == 0xFFFFFFFF || m_bytesPerSector == 0 ? 0 : m_totalBytes / m_bytesPerSector;
}

uint32_t P2V::GetSectorSize() { return m_bytesPerSector == 0xFFFFFFFF ? 512 : m_bytesPerSector; }
