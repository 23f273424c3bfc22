// Fuzz target for what the physical disk pages and source read from a disk:
// the partition tables (GPT, MBR and its logical chain) and the FAT boot
// sector and tables behind the used-cluster maps.
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/endpoints/VolumeBitmap.h"
#include "dux/formats/tests/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string path = disk_fuzz::FuzzFile("volume.img");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    for (uint32_t bps : {512u, 4096u}) {
        std::vector<PhysicalInfo::PartitionEntry> entries;
        int error = 0;
        PhysicalInfo::ReadPartitionTable(path, bps, &entries, &error);
    }
    dux_formats::VolumeBitmap map;
    int error = 0;
    if (dux_formats::ReadVolumeBitmap(path, 0, size, &map, &error) == dux_formats::BitmapStatus::Ok) {
        if (map.bits.size() * 8 < map.clusterCount || map.freeClusters > map.clusterCount)
            std::abort();
        for (uint64_t c = 0; c < map.clusterCount; c += 97)
            (void)map.IsUsed(c);
    }
    return 0;
}
