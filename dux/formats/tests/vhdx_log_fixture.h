// A VHDX left with an active log, as after a host crash: a new block is in
// the file but the block table still says it is absent; the log holds the
// table update, a data sector for the new block and a zeroed range.
#pragma once

#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VhdxFile.h"

namespace disk_test {

struct VhdxLogFixture {
    std::string path;
    std::vector<uint8_t> expect; // the disk after the log is applied
};

inline VhdxLogFixture MakeVhdxWithActiveLog(const TempDir& dir, const std::string& name)
{
    using namespace dux_formats;
    constexpr uint64_t MiB = 1048576, kCapacity = 70000;
    VhdxLogFixture fx{dir.Path(name), std::vector<uint8_t>(kCapacity * 512, 0)};
    {
        CVHDXFile vhdx;
        EXPECT_EQ(vhdx.NewFile(Utf8ToWide(fx.path).c_str(), kCapacity, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr), 0);
        std::vector<uint8_t> buf(50 * 512);
        FillPattern(buf.data(), buf.size(), 100 * 512, 9);
        EXPECT_EQ(vhdx.Write(buf.data(), 100, 50, false), 0);
        EXPECT_EQ(vhdx.Flush(), 0);
        std::copy(buf.begin(), buf.end(), fx.expect.begin() + 100 * 512);
    }
    // The new block 1 at 20 MiB, its data already in the file.
    fs::resize_file(fx.path, 36 * MiB);
    std::vector<uint8_t> data(64 * 1024);
    FillPattern(data.data(), data.size(), 32768 * 512, 4);
    PatchFile(fx.path, 20 * MiB, data.data(), data.size());
    std::copy(data.begin(), data.end(), fx.expect.begin() + 32768 * 512);

    Guid logGuid;
    Guid::Create(&logGuid);
    const uint64_t sequence = 0x100000005ull;
    std::vector<uint8_t> entry(3 * 4096, 0);
    std::memcpy(entry.data(), "loge", 4);
    StoreLE32(entry.data() + 8, uint32_t(entry.size()));
    StoreLE32(entry.data() + 12, 0); // tail: this entry
    StoreLE64(entry.data() + 16, sequence);
    StoreLE32(entry.data() + 24, 3);
    logGuid.ToLE(entry.data() + 32);
    StoreLE64(entry.data() + 48, 36 * MiB);
    StoreLE64(entry.data() + 56, 36 * MiB);
    auto dataDescriptor = [&](int index, int sectorIndex, uint64_t fileOffset, const std::vector<uint8_t>& sector4k) {
        uint8_t* d = entry.data() + 64 + 32 * index;
        std::memcpy(d, "desc", 4);
        std::memcpy(d + 4, sector4k.data() + 4092, 4);
        std::memcpy(d + 8, sector4k.data(), 8);
        StoreLE64(d + 16, fileOffset);
        StoreLE64(d + 24, sequence);
        uint8_t* s = entry.data() + 4096 * sectorIndex;
        std::memcpy(s, "data", 4);
        StoreLE32(s + 4, uint32_t(sequence >> 32));
        std::memcpy(s + 8, sector4k.data() + 8, 4084);
        StoreLE32(s + 4092, uint32_t(sequence));
    };
    // The table sector with entry 1 pointing at the new block.
    std::vector<uint8_t> bat = ReadAll(fx.path);
    std::vector<uint8_t> batSector(bat.begin() + 3 * MiB, bat.begin() + 3 * MiB + 4096);
    bat.clear();
    StoreLE64(batSector.data() + 8, 20 * MiB | 6);
    dataDescriptor(0, 1, 3 * MiB, batSector);
    std::vector<uint8_t> sector(4096);
    FillPattern(sector.data(), sector.size(), (32768 + 16) * 512, 5);
    dataDescriptor(1, 2, 20 * MiB + 8192, sector);
    std::copy(sector.begin(), sector.end(), fx.expect.begin() + (32768 + 16) * 512);
    uint8_t* z = entry.data() + 64 + 64;
    std::memcpy(z, "zero", 4);
    StoreLE64(z + 8, 64 * 1024);
    StoreLE64(z + 16, 4 * MiB);
    StoreLE64(z + 24, sequence);
    std::fill(fx.expect.begin(), fx.expect.begin() + 128 * 512, 0);
    StoreLE32(entry.data() + 4, support::crc32c(entry.data(), entry.size()));
    PatchFile(fx.path, MiB, entry.data(), entry.size());

    for (uint64_t offset : {VHDX_HEADER1_OFFSET, VHDX_HEADER2_OFFSET}) {
        std::vector<uint8_t> h(VHDX_HEADER_SIZE);
        std::ifstream(fx.path, std::ios::binary)
            .seekg(std::streamoff(offset))
            .read(reinterpret_cast<char*>(h.data()), std::streamsize(h.size()));
        VHDX_HEADER header;
        VhdxHeaderFromDisk(h.data(), &header);
        header.logGuid = logGuid;
        VhdxHeaderToDisk(header, h.data());
        PatchFile(fx.path, offset, h.data(), h.size());
    }
    return fx;
}

} // namespace disk_test
