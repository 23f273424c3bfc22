// The disk and volume listing over a block-device tree of our own (GPT and
// MBR tables written by sfdisk, FAT and ext file systems made by their own
// tools), and over this machine's real devices.
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/endpoints/tests/endpoint_fixture.h"
#include "support/ByteOrder.h"

#include <sys/statvfs.h>

using namespace disk_test;
using PhysicalInfo::PhysicalDisksInfo;

namespace {

// Starts and sizes count 512-byte sectors, so the first entry covers 2048 to 6143, and sectors
// 8192 to 10239 stay outside all partitions. The doubled backslash leaves a backslash and an n in
// the string, not a line break.
const char* kGptScript = "label: gpt\\n"
                         "start=2048,size=4096,type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\\n"
                         "start=6144,size=2048,type=E3C9E316-0B5C-4DB8-817D-F92DF00215AE\\n"
                         "start=10240,size=8192,type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n";
// The extended entry (type 5) spans sectors 6144 to 22527 and encloses the logical one at 8192.
// MatchesTheTable expects volumes for the first and third entries but none for the extended one.
const char* kMbrScript = "label: dos\\n"
                         "start=2048,size=4096,type=83,bootable\\n"
                         "start=6144,size=16384,type=5\\n"
                         "start=8192,size=4096,type=7\\n";

// The GUID text as the platform stores it in a table (first three fields LE).
std::vector<uint8_t> GuidBytes(uint32_t a, uint16_t b, uint16_t c, const std::vector<uint8_t>& rest)
{
    // Starts as 16 zero bytes, so a short rest leaves zeros at the end, and bytes of rest past the
    // eighth are ignored. For example, a = 0xC12A7328 is stored as 28 73 2A C1 and b = 0xF81F as
    // 1F F8, while rest keeps its order.
    std::vector<uint8_t> out(16, 0);
    support::store_le32(out.data(), a);
    support::store_le16(out.data() + 4, b);
    support::store_le16(out.data() + 6, c);
    for (size_t i = 0; i < 8 && i < rest.size(); ++i)
        out[8 + i] = rest[i];
    return out;
}

// Takes the expected free count from dumpe2fs, so the listing is checked against a separate reader
// of the file system. The 12 is the length of the label, and stoull skips the blanks after it.
// Without the label in the output the result is 0.
uint64_t DumpeFreeBlocks(const std::string& path)
{
    std::string out;
    RunCommand("dumpe2fs -h " + path, &out);
    size_t at = out.find("Free blocks:");
    return at == std::string::npos ? 0 : std::stoull(out.substr(at + 12));
}

class PhysicalListing : public ::testing::Test {
protected:
    // Builds the tree anew for each test. A failed ASSERT here ends the setup and keeps the test
    // body from running on a half-built tree.
    void SetUp() override
    {
        // sda: GPT with an EFI system partition (FAT), a reserved partition
        // and a Linux volume mounted as the system root.
        std::string sda = tree.DevPath("sda");
        gpt = MakePartitionedImage(sda, 32 << 20, kGptScript, "sda");
        ASSERT_EQ(gpt.size(), 3u);
        std::string esp = tree.DevPath("sda1");
        // The 2 MiB match the partition's 4096 sectors. With 4 sectors per cluster that makes the
        // 1024 clusters expected in the table below.
        ASSERT_EQ(RunCommand("truncate -s 2M " + esp + " && mkfs.fat -s 4 -S 512 " + esp), 0);
        // The offset is in bytes: start sector 2048 times 512. The copy must follow the
        // partitioning, which creates the disk image it goes into.
        CopyInto(esp, sda, 2048 * 512);
        WriteAll(tree.DevPath("sda2"), std::vector<uint8_t>(2048 * 512));
        // Only zeros, with no file system: the cluster figures expected for sda3 come from statvfs
        // on its mount point, not from the node.
        WriteAll(tree.DevPath("sda3"), std::vector<uint8_t>(8192 * 512));
        // The size is in 512-byte sectors: 65536 make 32 MiB. The test expects the model's
        // trailing blanks to be kept and its line break dropped.
        tree.AddDisk("sda", "8:0", 65536, 512, "FAKE DISK 1   \n");
        tree.AddPartition("sda", gpt[0], "8:1");
        tree.AddPartition("sda", gpt[1], "8:2");
        tree.AddPartition("sda", gpt[2], "8:3");
        tree.AddMount("8:3", "/");

        // sdb: MBR without a model; a primary volume mounted at a path with a
        // blank (escaped in the mount table), an extended partition and a
        // logical ext volume that is not mounted.
        std::string sdb = tree.DevPath("sdb");
        mbr = MakePartitionedImage(sdb, 16 << 20, kMbrScript, "sdb");
        ASSERT_EQ(mbr.size(), 3u);
        std::string logical = tree.DevPath("sdb5");
        // 2 MiB in blocks of 1024 bytes give 2048 clusters of 2 sectors. The table entry still
        // says type 7, so the expected partition type shows that it comes from the table and not
        // from the content.
        ASSERT_EQ(RunCommand("mkfs.ext4 -q -F -b 1024 " + logical + " 2M"), 0);
        CopyInto(logical, sdb, mbr[2].start * 512);
        tree.AddDisk("sdb", "8:16", 32768);
        tree.AddPartition("sdb", mbr[0], "8:17");
        tree.AddPartition("sdb", mbr[1], "8:18");
        tree.AddPartition("sdb", mbr[2], "8:21");
        fs::create_directories(tree.Root() + "/my data");
        tree.AddMount("8:17", "/srv/sub", "/inner"); // a folder of it bound elsewhere first
        // The mount table writes a blank as octal 040. The expected volume name is the decoded
        // "/my data", although the bound folder's mount is listed before it.
        tree.AddMount("8:17", "/my\\040data");

        // vda: no partition table, 4 KiB sectors; the whole disk is one volume.
        tree.AddDisk("vda", "254:0", 8192, 4096);
        WriteAll(tree.DevPath("vda"), std::vector<uint8_t>(8192 * 512));

        // Not fixed hardware disks: skipped.
        tree.AddDisk("loop0", "7:0", 2048, 512, nullptr, false, false);
        tree.AddDisk("sr0", "11:0", 2048, 2048, "DVD", true);
    }

    FakeDeviceTree tree;
    std::vector<FakePartition> gpt, mbr;
};

TEST_F(PhysicalListing, MatchesTheTable)
{
    LogCapture log;
    // The position in this list is the disk number used as key in info.disks: sda is 0, sdb 1 and
    // vda 2.
    EXPECT_EQ(PhysicalInfo::ListDiskNames(), (std::vector<std::string>{"sda", "sdb", "vda"}));
    PhysicalDisksInfo info;
    ASSERT_TRUE(info.InitDisks());
    ASSERT_EQ(info.disks.size(), 3u);
    EXPECT_EQ(info.systemDiskIsGPT, 1);

    const auto& d0 = *info.disks.at(0);
    EXPECT_EQ(d0.size, 32 << 20);
    EXPECT_EQ(d0.bytesPerSector, 512u);
    EXPECT_EQ(d0.model, L"FAKE DISK 1   ");
    EXPECT_EQ(d0.systemDisk, 1);
    EXPECT_EQ(d0.partitionStyle, PhysicalInfo::PARTITION_STYLE_GPT);
    const auto& d1 = *info.disks.at(1);
    EXPECT_EQ(d1.model, L"");
    EXPECT_EQ(d1.systemDisk, 0);
    EXPECT_EQ(d1.partitionStyle, PhysicalInfo::PARTITION_STYLE_MBR);
    const auto& d2 = *info.disks.at(2);
    EXPECT_EQ(d2.bytesPerSector, 4096u);
    EXPECT_EQ(d2.partitionStyle, PhysicalInfo::PARTITION_STYLE_RAW);

    struct statvfs root;
    ASSERT_EQ(statvfs(tree.Root().c_str(), &root), 0);
    struct statvfs data;
    ASSERT_EQ(statvfs((tree.Root() + "/my data").c_str(), &data), 0);
    // The first byte is the type and the second is 1 for the entry marked bootable. The start
    // sector follows from the fifth byte, low byte first: 2048 is 0x0800, stored as 00 08.
    std::vector<uint8_t> mbrLinux = {0x83, 1, 1, 0, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Only the low two bytes of the start sector are filled in. That is enough here, as the whole
    // 16 MiB image has 32768 sectors.
    std::vector<uint8_t> mbrNtfs = {0x07, 0, 1, 0, uint8_t(mbr[2].start), uint8_t(mbr[2].start >> 8), 0, 0, 0, 0, 0, 0,
                                    0,    0, 0, 0};

    // One expected volume. The path is the map key and ends in a backslash; the name is the mount
    // point, or the path without that backslash when the volume is not mounted.
    struct Row {
        uint32_t disk;
        const wchar_t* path;
        uint64_t first, last;
        const wchar_t* name;
        uint8_t system;
        uint32_t spc;
        uint64_t total, free; // UINT64_MAX: not checked
        std::vector<uint8_t> type;
    } rows[] = {
        {0, L"\\\\?\\Volume{sda1}\\", 2048, 6143, L"\\\\?\\Volume{sda1}", 0, 4, 1024, UINT64_MAX,
         GuidBytes(0xC12A7328, 0xF81F, 0x11D2, {0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B})},
        {0, L"\\\\?\\Volume{sda2}\\", 6144, 8191, L"\\\\?\\Volume{sda2}", 0, 0, 0, 0,
         GuidBytes(0xE3C9E316, 0x0B5C, 0x4DB8, {0x81, 0x7D, 0xF9, 0x2D, 0xF0, 0x02, 0x15, 0xAE})},
        {0, L"\\\\?\\Volume{sda3}\\", 10240, 18431, L"/", 1, uint32_t(root.f_frsize / 512), root.f_blocks, UINT64_MAX,
         GuidBytes(0x0FC63DAF, 0x8483, 0x4772, {0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4})},
        {1, L"\\\\?\\Volume{sdb1}\\", 2048, 6143, L"/my data", 0, uint32_t(data.f_frsize / 512), data.f_blocks,
         UINT64_MAX, mbrLinux},
        {1, L"\\\\?\\Volume{sdb5}\\", mbr[2].start, mbr[2].start + 4095, L"\\\\?\\Volume{sdb5}", 0, 2, 2048,
         DumpeFreeBlocks(tree.DevPath("sdb5")), mbrNtfs},
        {2, L"\\\\?\\Volume{vda}\\", 0, 1023, L"\\\\?\\Volume{vda}", 0, 0, 0, 0, std::vector<uint8_t>(16, 0)},
    };
    // The total over all disks must equal the number of rows, so an extra volume, such as one for
    // the extended partition, fails the test even though no row names it.
    size_t volumes = 0;
    for (const auto& [n, disk] : info.disks)
        volumes += disk->volumes.size();
    EXPECT_EQ(volumes, std::size(rows));
    for (const Row& r : rows) {
        SCOPED_TRACE(dux_formats::WideToUtf8(r.path));
        auto& disk = *info.disks.at(r.disk);
        auto it = disk.volumes.find(r.path);
        // Has to be fatal, because the iterator is dereferenced next.
        ASSERT_NE(it, disk.volumes.end());
        const auto& v = *it->second;
        EXPECT_EQ(v.firstSector, r.first);
        EXPECT_EQ(v.lastSector, r.last);
        EXPECT_EQ(v.name, r.name);
        EXPECT_EQ(v.systemVolume, r.system);
        EXPECT_EQ(v.selected, 0);
        EXPECT_EQ(v.sectorsPerCluster, r.spc);
        EXPECT_EQ(v.totalClusters, r.total);
        if (r.free != UINT64_MAX) {
            EXPECT_EQ(v.freeClusters, r.free);
        }
        // Also covers the rows whose free count is not compared exactly.
        EXPECT_LE(v.freeClusters, v.totalClusters);
        EXPECT_EQ(std::vector<uint8_t>(v.partitionType, v.partitionType + 16), r.type);
    }
    // The FAT volume: its boot area and tables count as used.
    const auto& esp = *d0.volumes.at(L"\\\\?\\Volume{sda1}\\");
    EXPECT_GT(esp.freeClusters, 900u);
    EXPECT_LT(esp.freeClusters, 1024u);
    // A volume whose space can't be read stays in the listing with zero cluster figures, and only
    // a warning tells of it.
    EXPECT_TRUE(
        log.Contains("WARNING: PhysicalInfo::PhysicalDisksInfo::InitDisks: GetDiskFreeSpace \\\\?\\Volume{sda2} fail"));
}

TEST_F(PhysicalListing, SecondCallGivesTheSameTreeAndLeavesHeldRecords)
{
    PhysicalDisksInfo info;
    ASSERT_TRUE(info.InitDisks());
    // A shared copy of the pointer, which keeps the first record alive after the second InitDisks
    // replaces the tree. Its address can't be reused meanwhile, so the pointer comparison below is
    // meaningful.
    auto held = info.disks.at(0)->volumes.at(L"\\\\?\\Volume{sda3}\\");
    held->selected = 1;
    ASSERT_TRUE(info.InitDisks());
    EXPECT_EQ(held->selected, 1);
    const auto& again = *info.disks.at(0)->volumes.at(L"\\\\?\\Volume{sda3}\\");
    EXPECT_NE(&again, held.get());
    EXPECT_EQ(again.selected, 0);
    EXPECT_EQ(again.firstSector, held->firstSector);
    EXPECT_EQ(again.name, held->name);
    // The second call replaces the disks and does not append to them.
    EXPECT_EQ(info.disks.size(), 3u);
}

TEST_F(PhysicalListing, SystemVolumeOnAnMbrDisk)
{
    PhysicalDisksInfo info;
    {
        // The variable is needed only while InitDisks runs; the checks after the scope read the
        // stored result. Naming sdb1's mount point moves the system flags from sda to sdb, an MBR
        // disk, so systemDiskIsGPT becomes 0.
        w32::testing::ScopedEnv systemMount("DUX_SYSTEM_MOUNT", "/my data");
        ASSERT_TRUE(info.InitDisks());
    }
    EXPECT_EQ(info.systemDiskIsGPT, 0);
    EXPECT_EQ(info.disks.at(1)->systemDisk, 1);
    EXPECT_EQ(info.disks.at(1)->volumes.at(L"\\\\?\\Volume{sdb1}\\")->systemVolume, 1);
    EXPECT_EQ(info.disks.at(0)->systemDisk, 0);
}

TEST_F(PhysicalListing, DeviceNamesMapToNodes)
{
    EXPECT_EQ(PhysicalInfo::PhysicalDriveName(1), L"\\\\?\\PhysicalDrive1");
    EXPECT_EQ(PhysicalInfo::DevicePath(L"\\\\?\\PhysicalDrive1"), tree.DevPath("sdb"));
    // The other prefix and capital letters lead to the same numbering.
    EXPECT_EQ(PhysicalInfo::DevicePath(L"\\\\.\\PHYSICALDRIVE0"), tree.DevPath("sda"));
    // The tree has drives 0 to 2, so number 3 gives an empty path.
    EXPECT_EQ(PhysicalInfo::DevicePath(L"\\\\?\\PhysicalDrive3"), "");
    EXPECT_EQ(PhysicalInfo::DevicePath(L"\\\\?\\Volume{sda3}\\"), tree.DevPath("sda3"));
    EXPECT_EQ(PhysicalInfo::DevicePath(L"\\\\?\\Volume{sda3}"), tree.DevPath("sda3"));
    // A name with path steps in it gives an empty path, not a node outside the device folder.
    EXPECT_EQ(PhysicalInfo::DevicePath(L"\\\\?\\Volume{../../etc/passwd}"), "");
    EXPECT_EQ(PhysicalInfo::DevicePath(L"C:\\"), "");
    // A "!" in a kernel name stands for a folder of the device nodes.
    EXPECT_EQ(PhysicalInfo::DevicePath(L"\\\\?\\Volume{cciss!c0d0p1}"), tree.DevPath("cciss/c0d0p1"));
}

TEST(PhysicalListingErrors, NoBlockDevices)
{
    LogCapture log;
    TempDir dir;
    PhysicalDisksInfo info;
    // Preset to a value that the check after the failed call can recognize: a failing InitDisks
    // must leave the field as it was.
    info.systemDiskIsGPT = 1;
    {
        w32::testing::ScopedEnv deviceRoot("DUX_DEVICE_ROOT", dir.Path("none"));
        EXPECT_FALSE(info.InitDisks());
    }
    EXPECT_EQ(info.systemDiskIsGPT, 1);
    EXPECT_TRUE(log.Contains("ERROR: PhysicalInfo::PhysicalDisksInfo::InitDisks: FindFirstVolume fail - 2."));
}

// This machine's own disks: every listed disk matches its block-device entry,
// and the volume mounted at "/" (when it lies on a listed disk) is the system one.
TEST(PhysicalListingReal, ListsThisMachine)
{
    w32::testing::ScopedEnv realDevices("DUX_DEVICE_ROOT", std::nullopt);
    PhysicalDisksInfo info;
    ASSERT_TRUE(info.InitDisks());
    std::vector<std::string> names = PhysicalInfo::ListDiskNames();
    for (const auto& [number, disk] : info.disks) {
        // Guards the indexing below, which relies on disk numbers being positions in the name
        // list.
        ASSERT_LT(number, names.size());
        std::string sectors;
        // The kernel gives this size in 512-byte units whatever the disk's sector size, hence the
        // fixed factor in the next check.
        std::ifstream("/sys/block/" + names[number] + "/size") >> sectors;
        EXPECT_EQ(disk->size, int64_t(std::stoull(sectors) * 512)) << names[number];
        // Holds for a disk without a partition table too, since it counts as one volume, like vda
        // above.
        EXPECT_FALSE(disk->volumes.empty());
        for (const auto& [path, volume] : disk->volumes) {
            EXPECT_LE(volume->firstSector, volume->lastSector);
            // Sector numbers count the disk's own sectors, so the product is the byte where the
            // last one begins and must lie below the size. For vda above that is 1023 * 4096 =
            // 4190208, under 4194304.
            EXPECT_LT(volume->lastSector * disk->bytesPerSector, uint64_t(disk->size));
            if (volume->name == L"/") {
                EXPECT_EQ(volume->systemVolume, 1);
            }
        }
        std::cout << "disk " << number << " " << names[number] << " " << disk->size << " bytes, "
                  << disk->volumes.size() << " volume(s)\n";
    }
}

} // namespace
