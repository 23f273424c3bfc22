// Benchmark of the physical disk source on a sparse ext4 volume: bytes the
// file system uses, bytes read from the device, and the copy rate. Prints
// figures; asserts nothing timed.
#include "dux/formats/Helpers.h"
#include "dux/endpoints/PhysicalDiskSource.h"
#include "dux/endpoints/tests/endpoint_fixture.h"

#include <chrono>
#include <cstdio>

using namespace disk_test;

// Builds the volume in a fake device tree, opens it as a single-volume source and reads it from
// end to end. A failed set-up step or read ends the run with 1.
int main()
{
    FakeDeviceTree tree;
    TempDir dir;
    const uint64_t volumeBytes = 256ull << 20;
    fs::create_directories(dir.Path("content"));
    // Eight files of 3 MiB put 24 MiB of data in a 256 MiB volume, so most of it stays free.
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> file(3 << 20);
        FillPattern(file.data(), file.size(), uint64_t(i) << 24, uint32_t(i));
        WriteAll(dir.Path("content/f" + std::to_string(i)), file);
    }
    std::string volume = tree.DevPath("sda1");
    if (RunCommand("mkfs.ext4 -q -F -d " + dir.Path("content") + " " + volume + " " +
                   std::to_string(volumeBytes >> 20) + "M") != 0) {
        std::fprintf(stderr, "mkfs.ext4 failed\n");
        return 1;
    }
    // The sizes are in 512-byte sectors: 256 MiB is 524288. The extra 4096 leave room for the 2048
    // before the partition and as many after it.
    tree.AddDisk("sda", "8:0", (volumeBytes >> 9) + 4096);
    tree.AddPartition("sda", {"sda1", 2048, volumeBytes >> 9}, "8:1");

    auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    if (!info->InitDisks() || info->disks.empty())
        return 1;
    // The reference points into the list the source shares, so the cluster counts can be read from
    // it after the copy.
    auto& v = *info->disks.at(0)->volumes.begin()->second;
    v.selected = 1;
    P2V source(info, false, nullptr);
    if (source.CreateInputImage(L"0", nullptr).Failed())
        return 1;

    std::vector<uint8_t> buf(1 << 20);
    uint64_t dataBytes = 0, total = source.GetSectorCount();
    auto start = std::chrono::steady_clock::now();
    for (uint64_t s = 0; s < total;) {
        uint32_t n = uint32_t(std::min<uint64_t>(buf.size() / 512, total - s));
        uint32_t delivered = 0;
        bool zero = true;
        if (source.Read(buf.data(), s, n, delivered, zero).Failed())
            return 1;
        // Ranges flagged as zero are left out, so dataBytes counts what came from the device.
        if (!zero)
            dataBytes += uint64_t(delivered) * 512;
        s += delivered;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Used clusters times sectors per cluster times 512; widened to 64 bits before the
    // multiplications, which could pass 32 bits on a large volume.
    uint64_t used = uint64_t(v.totalClusters - v.freeClusters) * v.sectorsPerCluster * 512;
    std::printf("volume %llu MiB, used by the file system %.1f MiB, read from the device %.1f MiB\n",
                (unsigned long long)(volumeBytes >> 20), used / 1048576.0, dataBytes / 1048576.0);
    // The rate is taken over the whole volume, zero ranges included, so it rises with the share of
    // free space. The tiny divisor avoids a division by zero when no time was measured.
    std::printf("copied %llu MiB in %.3f s: %.0f MiB/s\n", (unsigned long long)(total * 512 >> 20), seconds,
                (total * 512 / 1048576.0) / (seconds > 0 ? seconds : 1e-9));
    return 0;
}
