// The physical disk source over block-device trees of our own: zones, raw
// and used-cluster reads, snapshots, listings in batches, cancel, and the
// failures that must not turn into zeros.
#include "dux/formats/Helpers.h"
#include "dux/endpoints/PhysicalDiskSource.h"
#include "dux/endpoints/tests/endpoint_fixture.h"
#include "support/ByteOrder.h"

#include <vss.h>
#include <windows.h>

using namespace disk_test;
using PhysicalInfo::PhysicalDisksInfo;

namespace {

// Keeps the status lines in order of arrival. Has compares whole lines, so a test must give the
// complete text.
struct StatusWindow : IJobWindow {
    std::vector<std::wstring> lines;
    void PostProgress(int) override { }
    void PostStatus(int kind, const std::wstring& text) override
    {
        EXPECT_EQ(kind, IJobWindow::STATUS_INFO);
        lines.push_back(text);
    }
    bool Has(const std::wstring& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
};

struct CopyResult {
    std::vector<uint8_t> data;
    uint64_t dataSectors = 0; // delivered without the all-zero flag
    int32_t status = 0;
};

// The job's copy loop over the endpoint.
CopyResult CopyAll(P2V& source, uint32_t chunk = 128)
{
    CopyResult r;
    const uint32_t bps = source.GetSectorSize();
    uint64_t total = source.GetSectorCount();
    // The buffer starts as 0xEE so that a sector reported as delivered but never filled in shows
    // up, instead of passing for zeros.
    r.data.assign(size_t(total) * bps, 0xEE);
    for (uint64_t s = 0; s < total;) {
        uint32_t n = uint32_t(std::min<uint64_t>(chunk, total - s));
        uint32_t delivered = 0;
        bool zero = true;
        r.status = source.Read(r.data.data() + s * bps, s, n, delivered, zero).Code();
        if (r.status != 0)
            return r;
        // A run may be shorter than asked for, but it must hold at least one sector or the loop
        // would not move on.
        EXPECT_GT(delivered, 0u);
        EXPECT_LE(delivered, n);
        // The flag does not excuse the source from clearing the buffer: the 0xEE bytes must be
        // gone there too.
        if (zero) {
            EXPECT_TRUE(IsZeroBuffer(r.data.data() + s * bps, size_t(delivered) * bps)) << "sector " << s;
        } else {
            r.dataSectors += delivered;
        }
        s += delivered;
    }
    return r;
}

// A volume must be marked to be read; an unmarked one comes out as zeros. Copying clears the
// marks, so they are set anew for each source, after InitDisks has built the list.
void SelectAll(PhysicalDisksInfo& info)
{
    for (auto& [n, disk] : info.disks)
        for (auto& [name, volume] : disk->volumes)
            volume->selected = 1;
}

// A GPT disk: EFI system partition (FAT), reserved partition, and an ext4
// volume with files, each also present as its own device node.
class P2VGpt : public ::testing::Test {
protected:
    // Lays out the disk in 512-byte sectors: EFI 2048 to 6143, reserved 6144 to 8191, a gap of
    // 2048, then ext4 from 10240 to 18431. The tree must be complete before InitDisks lists it,
    // and the volumes must be in the list before they can be selected.
    void SetUp() override
    {
        disk = tree.DevPath("sda");
        parts = MakePartitionedImage(disk, 32 << 20,
                                     "label: gpt\\n"
                                     "start=2048,size=4096,type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
                                     "start=6144,size=2048,type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE\\n"
                                     "start=10240,size=8192,type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n",
                                     "sda");
        ASSERT_EQ(parts.size(), 3u);
        std::string esp = tree.DevPath("sda1"), ext = tree.DevPath("sda3");
        // 2 MiB is 4096 sectors, the exact size of the EFI partition in the table above.
        ASSERT_EQ(RunCommand("truncate -s 2M " + esp + " && mkfs.fat -s 4 -S 512 " + esp), 0);
        WriteAll(tree.DevPath("sda2"), std::vector<uint8_t>(2048 * 512));
        fs::create_directories(dir.Path("content/sub"));
        std::vector<uint8_t> file(300000);
        FillPattern(file.data(), file.size(), 0, 9);
        WriteAll(dir.Path("content/a.bin"), file);
        WriteAll(dir.Path("content/sub/b.txt"), {'h', 'i'});
        // 4 MiB in blocks of 1 KiB gives 4096 blocks of two sectors each, the figures the tests
        // below count with.
        ASSERT_EQ(RunCommand("mkfs.ext4 -q -F -b 1024 -d " + dir.Path("content") + " " + ext + " 4M"), 0);
        // The file systems are made in the partitions' own nodes and then copied to their offsets
        // in the disk. Some zones are read through the disk and others through the volume, so both
        // must hold the same bytes for the results to match the disk image.
        CopyInto(esp, disk, 2048 * 512);
        CopyInto(ext, disk, 10240 * 512);
        tree.AddDisk("sda", "8:0", 65536, 512, "GPT DISK");
        tree.AddPartition("sda", parts[0], "8:1");
        tree.AddPartition("sda", parts[1], "8:2");
        tree.AddPartition("sda", parts[2], "8:3");
        ASSERT_TRUE(info->InitDisks());
        SelectAll(*info);
    }

    // Takes the count from dumpe2fs, independently of the source's own scan. The search is
    // case-sensitive, so "Block count:" does not match the line of the reserved block count;
    // stoull skips the blanks after the name and stops behind the number.
    uint64_t ExtUsedBlocks()
    {
        std::string out;
        RunCommand("dumpe2fs -h " + tree.DevPath("sda3"), &out);
        auto field = [&](const char* name) { return std::stoull(out.substr(out.find(name) + std::strlen(name))); };
        return field("Block count:") - field("Free blocks:");
    }

    TempDir dir;
    FakeDeviceTree tree;
    std::string disk;
    std::vector<FakePartition> parts;
    // Shared with the sources under test, so that a test sees in it the selection marks a copy has
    // cleared or kept.
    std::shared_ptr<PhysicalDisksInfo> info = std::make_shared<PhysicalDisksInfo>();
};

TEST_F(P2VGpt, WholeDiskZonesAndReads)
{
    LogCapture log;
    StatusWindow window;
    P2V source(info, true, nullptr);
    ASSERT_EQ(source.CreateInputImage(L"<0>", &window).Code(), 0);
    EXPECT_EQ(source.GetSectorCount(), 65536u);
    EXPECT_EQ(source.GetImageType(), ImageFileType(19));
    EXPECT_EQ(source.GetSectorSize(), 512u);
    EXPECT_EQ(source.GetBufferSize(), 65536u);

    // The expected zones follow one another without a hole up to the last volume. Lead, EFI and
    // gap zones name the disk as their device; the other two carry a volume name and have no
    // device, since no snapshot was made for them. The disk's tail after sector 18431 has no zone.
    struct Zone {
        int32_t type;
        uint64_t first, last;
        const wchar_t* device;
        const wchar_t* volumeName;
    } expected[] = {
        {P2V::ZONE_LEAD, 0, 2047, L"\\\\?\\PhysicalDrive0", L""},
        {P2V::ZONE_EFI, 2048, 6143, L"\\\\?\\PhysicalDrive0", L""},
        {P2V::ZONE_RESERVED, 6144, 8191, L"", L"\\\\?\\Volume{sda2}\\"},
        {P2V::ZONE_GAP, 8192, 10239, L"\\\\?\\PhysicalDrive0", L""},
        {P2V::ZONE_VOLUME, 10240, 18431, L"", L"\\\\?\\Volume{sda3}\\"},
    };
    const auto& zones = source.GetZones();
    ASSERT_EQ(zones.size(), std::size(expected));
    for (size_t i = 0; i < zones.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(zones[i]->type, expected[i].type);
        EXPECT_EQ(zones[i]->volume->firstSector, expected[i].first);
        EXPECT_EQ(zones[i]->volume->lastSector, expected[i].last);
        EXPECT_EQ(zones[i]->device, expected[i].device);
        EXPECT_EQ(zones[i]->volumeName, expected[i].volumeName);
    }
    // No snapshot service here: the volumes are read live, and the window says so.
    EXPECT_EQ(window.lines.front(), L"Taking snapshots...");
    EXPECT_TRUE(window.Has(L"Taking snapshot of volume \\\\?\\Volume{sda3} - failed, disk will be converted directly"));
    EXPECT_TRUE(log.Contains("WARNING: P2V::SnapshotDevices: pDoShadowCopy->Wait - 0x"));

    CopyResult r = CopyAll(source);
    ASSERT_EQ(r.status, 0);
    auto image = ReadAll(disk);
    const size_t end = 18432 * 512;
    // Everything up to the last volume reads as the disk (its free blocks are
    // zero on the disk too); the rest of the disk comes out as zeros.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + long(end), r.data.begin()));
    EXPECT_TRUE(IsZeroBuffer(r.data.data() + end, r.data.size() - end));
    // Only the used blocks of the ext4 volume were read (1 KiB blocks).
    const uint64_t raw = 2048 + 4096 + 2048 + 2048; // lead, EFI, reserved (unknown: all used), gap
    // The zero flag tells that a range was not read, not that its bytes happen to be zero: the
    // reserved partition and the gap hold zeros and still count as data. That makes 10240 sectors,
    // plus two for each used 1 KiB block.
    EXPECT_EQ(r.dataSectors, raw + ExtUsedBlocks() * 2);
    // Once its range is copied, a zone's volume is no longer marked.
    for (const auto& zone : zones)
        EXPECT_EQ(zone->volume->selected, 0);
}

TEST_F(P2VGpt, UnselectedVolumeReadsAsZeros)
{
    // The list is keyed by the full volume name, with its closing backslash.
    info->disks.at(0)->volumes.at(L"\\\\?\\Volume{sda3}\\")->selected = 0;
    P2V source(info, true, nullptr);
    ASSERT_EQ(source.CreateInputImage(L"0", nullptr).Code(), 0);
    CopyResult r = CopyAll(source, 2048);
    ASSERT_EQ(r.status, 0);
    // The files in the ext4 volume must not show: its 8192 sectors come out as zeros, while all
    // before sector 10240 still equals the disk.
    EXPECT_TRUE(IsZeroBuffer(r.data.data() + 10240 * 512, 8192 * 512));
    auto image = ReadAll(disk);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 10240 * 512, r.data.begin()));
}

TEST_F(P2VGpt, SingleVolumeFromItsSnapshot)
{
    // A snapshot provider whose copy of the volume differs from the live one.
    struct CopyProvider : IVssSnapshotProvider {
        std::wstring snapshot;
        // Accepts the ext4 volume alone, under its name with the closing backslash.
        HRESULT CanSnapshot(const std::wstring& v) override
        {
            return v == L"\\\\?\\Volume{sda3}\\" ? S_OK : VSS_E_VOLUME_NOT_SUPPORTED;
        }
        HRESULT Snapshot(const std::wstring&, std::wstring* device) override
        {
            *device = snapshot;
            return S_OK;
        }
    } provider;
    std::string snap = dir.Path("snapshot.img");
    fs::copy_file(tree.DevPath("sda3"), snap);
    const uint8_t mark[4] = {'S', 'N', 'A', 'P'};
    // The mark takes the last four bytes of block 2999, in the copy and not in the live volume.
    // Being in a free block, it must not reach the output, even though the snapshot is what is
    // read.
    PatchFile(snap, 3000 * 1024 - 4, mark, 4); // in a free block of the volume
    provider.snapshot = dux_formats::Utf8ToWide(snap);
    // Must be in place before CreateInputImage, which is where the snapshots are taken.
    VssSetSnapshotProvider(&provider);

    for (auto& [name, v] : info->disks.at(0)->volumes)
        v->selected = name == L"\\\\?\\Volume{sda3}\\";
    const auto& volume = *info->disks.at(0)->volumes.at(L"\\\\?\\Volume{sda3}\\");
    StatusWindow window;
    P2V source(info, false, nullptr);
    ASSERT_EQ(source.CreateInputImage(L"0", &window).Code(), 0);
    // The provider is a local object of this test, so it is taken out once the snapshot exists;
    // later tests would otherwise call into an object that is gone.
    VssSetSnapshotProvider(nullptr);
    // A single volume is given one cluster more than it counts: (4096 + 1) * 2 = 8194 sectors,
    // against 8192 in the partition.
    EXPECT_EQ(source.GetSectorCount(), (uint64_t(volume.totalClusters) + 1) * volume.sectorsPerCluster);
    EXPECT_EQ(volume.sectorsPerCluster, 2u);
    EXPECT_EQ(volume.totalClusters, 4096u);
    EXPECT_TRUE(window.Has(L"Taking snapshot of volume \\\\?\\Volume{sda3} - success"));
    // In this mode there are no lead or gap zones, so the third volume is zone 2; for the whole
    // disk it is zone 4. The zone now has the snapshot as its device, where a live volume has
    // none.
    EXPECT_EQ(source.GetZones()[2]->device, provider.snapshot);

    CopyResult r = CopyAll(source);
    ASSERT_EQ(r.status, 0);
    auto snapData = ReadAll(snap);
    auto live = ReadAll(tree.DevPath("sda3"));
    // The used blocks come from the snapshot; its mark lies in a free block,
    // which reads as zero.
    EXPECT_EQ(r.dataSectors, ExtUsedBlocks() * 2);
    // Goes block by block. Those that came out as zeros are skipped, because a free block may
    // still hold old bytes in the snapshot; the sector count above already shows that the used
    // ones were read.
    for (size_t i = 0; i < live.size(); i += 1024) {
        bool zeroed = IsZeroBuffer(r.data.data() + i, 1024);
        if (!zeroed) {
            ASSERT_TRUE(
                std::equal(snapData.begin() + long(i), snapData.begin() + long(i + 1024), r.data.begin() + long(i)));
        }
    }
    EXPECT_TRUE(IsZeroBuffer(r.data.data() + 3000 * 1024 - 4, 4));
}

TEST_F(P2VGpt, CancelledScanKeepsTheVolumeListed)
{
    // A manual-reset event that starts out signalled, so the cancel is in force before the scan
    // begins and stays so for every look at it.
    HANDLE cancel = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(cancel, nullptr);
    for (auto& [name, v] : info->disks.at(0)->volumes)
        v->selected = name == L"\\\\?\\Volume{sda3}\\";
    P2V source(info, false, cancel);
    ASSERT_EQ(source.CreateInputImage(L"0", nullptr).Code(), 0);
    CopyResult r = CopyAll(source);
    // Closed after the last read, as the source works with this same handle while copying.
    CloseHandle(cancel);
    ASSERT_EQ(r.status, 0);
    // A cancelled scan is not a read failure: the copy runs to its end with status 0 and delivers
    // zeros. The selection mark is cleared as well, unlike that of a volume that cannot be opened.
    EXPECT_EQ(r.dataSectors, 0u);
    EXPECT_EQ(info->disks.at(0)->volumes.at(L"\\\\?\\Volume{sda3}\\")->selected, 0);
}

TEST_F(P2VGpt, UnreadableVolumeFailsTheReadInsteadOfZeros)
{
    LogCapture log;
    // The node goes away after SetUp has listed the disks, so the volume is still known and
    // selected but can no longer be opened.
    fs::remove(tree.DevPath("sda3"));
    P2V source(info, true, nullptr);
    // Opening succeeds all the same; the missing node shows when the copy reaches the volume's
    // range. The zones before it are read through other nodes.
    ASSERT_EQ(source.CreateInputImage(L"0", nullptr).Code(), 0);
    CopyResult r = CopyAll(source, 2048);
    EXPECT_EQ(r.status, ImageStatus::ReadFailed);
    std::wstring text;
    EXPECT_TRUE(source.GetErrorText(text));
    EXPECT_EQ(text, L"CreateFile \\\\?\\Volume{sda3} fail - No such file or directory");
    // The volume stays pending: a later read tries it again.
    EXPECT_EQ(info->disks.at(0)->volumes.at(L"\\\\?\\Volume{sda3}\\")->selected, 1);
    uint8_t buf[512];
    // Sector 10240 is the first of the ext4 volume. The count starts as 1 so that the check shows
    // the failed read setting it to 0.
    uint64_t at = 10240;
    uint32_t delivered = 1;
    bool zero = true;
    EXPECT_EQ(source.Read(buf, at, 1, delivered, zero).Code(), ImageStatus::ReadFailed);
    EXPECT_EQ(delivered, 0u);
}

TEST_F(P2VGpt, DiskNotInTheTree)
{
    LogCapture log;
    P2V source(info, true, nullptr);
    const dux::Error missing = source.CreateInputImage(L"<7>", nullptr);
    EXPECT_EQ(missing.Code(), ImageStatus::CreateFailed);
    EXPECT_EQ(missing.Reason(), L"this system lists no disk <7>");
    uint8_t buf[512];
    uint64_t at = 0;
    uint32_t delivered = 0;
    bool zero = true;
    // A source whose opening failed refuses reads, rather than delivering zeros for a disk it does
    // not have.
    EXPECT_EQ(source.Read(buf, at, 1, delivered, zero).Code(), ImageStatus::ReadFailed);
    std::wstring path;
    // The disk is a source alone: creating, reopening, writing and boot repair are each refused
    // with a status of their own.
    EXPECT_EQ(source.CreateOutputImage(path, 1, IMAGE_TYPE_RAW, nullptr).Code(), ImageStatus::CannotReopen);
    EXPECT_EQ(source.ToRepeat().Code(), ImageStatus::CannotReopen);
    EXPECT_EQ(source.Write(buf, 0, 1, false).Code(), ImageStatus::WriteFailed);
    EXPECT_EQ(source.ActivateMode().Code(), ImageStatus::NotSupported);
}

// A raw file standing for a disk, with one volume of a file system this
// system does not read (so all of it counts as used), reads back as the file.
TEST(P2VRaw, FileStandingForADiskReadsAsTheFile)
{
    FakeDeviceTree tree;
    std::string disk = tree.DevPath("vdb");
    // Without a size the partition takes the rest of the disk, sectors 2048 to 16383. It has to
    // reach the end, because a tail behind the last volume would read as zeros and not as the
    // file.
    auto parts = MakePartitionedImage(disk, 8 << 20, "label: dos\\nstart=2048,type=7\\n", "vdb");
    ASSERT_EQ(parts.size(), 1u);
    auto bytes = ReadAll(disk);
    FillPattern(bytes.data() + 2048 * 512, bytes.size() - 2048 * 512, 0, 5);
    WriteAll(disk, bytes);
    // The volume's node is cut out of the disk after the pattern is written, so both hold the same
    // bytes.
    Extract(disk, 2048 * 512, parts[0].size * 512, tree.DevPath("vdb1"));
    tree.AddDisk("vdb", "254:16", bytes.size() / 512);
    tree.AddPartition("vdb", parts[0], "254:17");
    auto info = std::make_shared<PhysicalDisksInfo>();
    ASSERT_TRUE(info->InitDisks());
    SelectAll(*info);
    P2V source(info, true, nullptr);
    ASSERT_EQ(source.CreateInputImage(L"0", nullptr).Code(), 0);
    // The read at sector 2000 asks for 100 sectors although the lead zone ends after 48 more, so
    // the loop meets a zone boundary in the middle of a chunk.
    CopyResult r = CopyAll(source, 100); // chunks that do not divide the zones
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, bytes);
}

// The same with 4 KiB sectors: the table, the zones and the reads count them.
TEST(P2VRaw, FileStandingForA4KDisk)
{
    FakeDeviceTree tree;
    std::string disk = tree.DevPath("sdd");
    // sfdisk writes tables of 512-byte sectors only: this MBR is written here,
    // one entry of type 7 from 4 KiB sector 256 to the end (1792 sectors).
    std::vector<uint8_t> image(8 << 20, 0);
    // The first entry of an MBR table lies at byte 446: its type is at offset 4, the first sector
    // at 8 and the sector count at 12, both little-endian. They count 4 KiB sectors here, so 256
    // puts the volume at 1 MiB.
    uint8_t* e = image.data() + 446;
    e[4] = 0x07;
    support::store_le32(e + 8, 256);
    support::store_le32(e + 12, 2048 - 256);
    // The two signature bytes at 510 are what marks the sector as a partition table.
    image[510] = 0x55;
    image[511] = 0xAA;
    WriteAll(disk, image);
    std::vector<FakePartition> parts = {{"sdd1", 256, 2048 - 256}}; // 4 KiB sectors
    auto bytes = ReadAll(disk);
    const uint64_t at = 256 * 4096;
    FillPattern(bytes.data() + at, bytes.size() - at, 0, 8);
    WriteAll(disk, bytes);
    Extract(disk, at, parts[0].size * 4096, tree.DevPath("sdd1"));
    // The tree counts in 512-byte units whatever the sector size, as Linux does in sysfs. The
    // partition's 256 and 1792 sectors are therefore multiplied by 8, to 2048 and 14336.
    tree.AddDisk("sdd", "8:48", bytes.size() / 512, 4096);
    tree.AddPartition("sdd", {"sdd1", parts[0].start * 8, parts[0].size * 8}, "8:49");
    auto info = std::make_shared<PhysicalDisksInfo>();
    ASSERT_TRUE(info->InitDisks());
    SelectAll(*info);
    const auto& v = *info->disks.at(0)->volumes.at(L"\\\\?\\Volume{sdd1}\\");
    // The listing must bring the start back to the disk's own sectors: 2048 units of 512 bytes are
    // sector 256 again.
    EXPECT_EQ(v.firstSector, 256u);
    EXPECT_EQ(v.partitionType[0], 0x07);
    P2V source(info, true, nullptr);
    ASSERT_EQ(source.CreateInputImage(L"0", nullptr).Code(), 0);
    ASSERT_EQ(source.GetZones().size(), 2u);
    EXPECT_EQ(source.GetZones()[0]->volume->lastSector, 255u);
    CopyResult r = CopyAll(source, 100);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.data, bytes);
}

// More used runs than one listing holds: FAT16 with every other cluster used.
TEST(P2VRaw, ManyRunsAcrossListings)
{
    FakeDeviceTree tree;
    std::string volume = tree.DevPath("sdc1"), disk = tree.DevPath("sdc");
    auto parts = MakePartitionedImage(disk, 8 << 20, "label: dos\\nstart=2048,size=8192,type=6\\n", "sdc");
    ASSERT_EQ(parts.size(), 1u);
    // One sector per cluster makes each used cluster a run of its own when its neighbours are
    // free.
    ASSERT_EQ(RunCommand("truncate -s 4M " + volume + " && mkfs.fat -F 16 -s 1 -S 512 " + volume), 0);
    auto bytes = ReadAll(volume);
    // Fields of the FAT boot sector: reserved sectors at byte 14, sectors per table at 22, root
    // entries at 17. A root entry takes 32 bytes, so 512 entries would fill 32 sectors; adding 511
    // rounds a partly filled sector up.
    const uint32_t reserved = support::load_le16(&bytes[14]), fatSectors = support::load_le16(&bytes[22]);
    const uint32_t rootSectors = (uint32_t(support::load_le16(&bytes[17])) * 32 + 511) / 512;
    const uint32_t dataStart = reserved + 2 * fatSectors + rootSectors;
    const uint32_t clusters = (8192 - dataStart);
    // Cluster numbers start at 2, so cluster c lies at sector dataStart + c - 2. Its entry in the
    // table is two bytes wide, and 0xFFFF marks it as the used end of a chain. Just the first of
    // the two tables is changed.
    for (uint32_t c = 2; c < clusters + 2; c += 2) {
        bytes[reserved * 512 + c * 2] = 0xFF;
        bytes[reserved * 512 + c * 2 + 1] = 0xFF;
        FillPattern(bytes.data() + (dataStart + c - 2) * 512, 512, c, 3);
    }
    // The changes go to the volume's node and not into the disk image, so the result can match
    // only if the source reads the volume itself.
    WriteAll(volume, bytes);
    tree.AddDisk("sdc", "8:32", 16384);
    tree.AddPartition("sdc", parts[0], "8:33");
    auto info = std::make_shared<PhysicalDisksInfo>();
    ASSERT_TRUE(info->InitDisks());
    SelectAll(*info);
    P2V source(info, false, nullptr);
    ASSERT_EQ(source.CreateInputImage(L"0", nullptr).Code(), 0);
    // 8192 sectors and one more cluster, which is a single sector here. The expected data is 512
    // bytes longer than the volume for the same reason.
    EXPECT_EQ(source.GetSectorCount(), 8193u);
    CopyResult r = CopyAll(source);
    ASSERT_EQ(r.status, 0);
    // Boot area and tables, then every used cluster; the free ones are zero.
    std::vector<uint8_t> expected(bytes.size() + 512, 0);
    std::copy(bytes.begin(), bytes.begin() + dataStart * 512, expected.begin());
    for (uint32_t c = 2; c < clusters + 2; c += 2)
        std::copy(bytes.begin() + (dataStart + c - 2) * 512, bytes.begin() + (dataStart + c - 1) * 512,
                  expected.begin() + (dataStart + c - 2) * 512);
    EXPECT_EQ(r.data, expected);
    // Guards the premise of the test: there must be more than 1536 separate runs, or the scan
    // might end before it had to continue over several listings.
    EXPECT_GT(clusters / 2, 512u * 3);
}

TEST(P2VZones, SingleVolumeSizeAndNoLeadZoneAtSectorOne)
{
    // The list is filled by hand, without a device tree, since the test asks for sizes and zones
    // and reads nothing.
    auto info = std::make_shared<PhysicalDisksInfo>();
    auto disk = std::make_shared<PhysicalInfo::DiskInfo>();
    disk->size = 64 << 20;
    auto v = std::make_shared<PhysicalInfo::VolumeInfo>(1, 8009, 1);
    v->sectorsPerCluster = 8;
    v->totalClusters = 1000;
    disk->volumes[L"\\\\?\\Volume{x1}\\"] = v;
    info->disks[3] = disk;

    P2V single(info, false, nullptr);
    ASSERT_EQ(single.CreateInputImage(L"3", nullptr).Code(), 0);
    // (1000 + 1) clusters of 8 sectors.
    EXPECT_EQ(single.GetSectorCount(), 8008u);

    P2V whole(info, true, nullptr);
    ASSERT_EQ(whole.CreateInputImage(L"<3>", nullptr).Code(), 0);
    // The volume starts at sector 1, so no lead zone is put before it and its own zone is the
    // first.
    ASSERT_EQ(whole.GetZones().size(), 1u);
    EXPECT_EQ(whole.GetZones()[0]->type, P2V::ZONE_VOLUME);
    // The whole disk is sized by its bytes and not by its volume: 67108864 / 512 = 131072 sectors.
    EXPECT_EQ(whole.GetSectorCount(), uint64_t(64 << 20) / 512);

    // A disk of 4 KiB sectors is counted and read in its own sectors.
    disk->bytesPerSector = 4096;
    // The list holds this same disk object, so a source opened from here on sees the new sector
    // size. Before opening, the source still reports the default of 512; afterwards the disk
    // counts 16384 sectors.
    P2V big(info, true, nullptr);
    EXPECT_EQ(big.GetSectorSize(), 512u); // not open yet
    ASSERT_EQ(big.CreateInputImage(L"3", nullptr).Code(), 0);
    EXPECT_EQ(big.GetSectorSize(), 4096u);
    EXPECT_EQ(big.GetSectorCount(), uint64_t(64 << 20) / 4096);
}

} // namespace
