// A VHDX left with an active log, as after a host crash, and the writer of
// such logs: entries of data sectors and zeroed ranges laid into the log
// region's ring with their checksums, and the log named in both headers.
#pragma once

#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VhdxFile.h"
#include "support/ByteOrder.h"

namespace disk_test {

// One write of a log entry: a 4 KiB sector of data, or (data empty) a range
// of zeroLength bytes that reads as zeros.
struct VhdxLogWrite {
    uint64_t fileOffset = 0;
    std::vector<uint8_t> data;
    uint64_t zeroLength = 0;
};

// The bytes of one log entry: its header with the file sizes, a descriptor
// per write (the data sectors' first 8 and last 4 bytes kept in it), the data
// sectors, and the entry's checksum.
inline std::vector<uint8_t> VhdxLogEntry(const dux_formats::Guid& logGuid, uint64_t sequence, uint32_t tail,
                                         uint64_t fileSize, const std::vector<VhdxLogWrite>& writes)
{
    using namespace dux_formats;
    size_t dataSectors = 0;
    for (const VhdxLogWrite& w : writes)
        dataSectors += w.data.empty() ? 0 : 1;
    const size_t descriptorSectors = (64 + 32 * writes.size() + 4095) / 4096;
    std::vector<uint8_t> entry((descriptorSectors + dataSectors) * 4096, 0);
    VhdxLogEntryHeaderToDisk(
        {0, uint32_t(entry.size()), tail, sequence, uint32_t(writes.size()), logGuid, fileSize, fileSize},
        entry.data());
    size_t sectorIndex = descriptorSectors;
    for (size_t i = 0; i < writes.size(); ++i) {
        const VhdxLogWrite& w = writes[i];
        VHDX_LOG_DESCRIPTOR d{VHDX_LOG_DESCRIPTOR::Zero, {}, {}, w.zeroLength, w.fileOffset, sequence};
        if (!w.data.empty()) {
            d.kind = VHDX_LOG_DESCRIPTOR::Data;
            std::memcpy(d.trailingBytes, w.data.data() + 4092, 4);
            std::memcpy(d.leadingBytes, w.data.data(), 8);
        }
        VhdxLogDescriptorToDisk(d, entry.data() + 64 + 32 * i);
        if (w.data.empty())
            continue;
        uint8_t* sector = entry.data() + 4096 * sectorIndex++;
        std::memcpy(sector, "data", 4);
        support::store_le32(sector + 4, uint32_t(sequence >> 32));
        std::memcpy(sector + 8, w.data.data() + 8, 4084);
        support::store_le32(sector + 4092, uint32_t(sequence));
    }
    support::store_le32(entry.data() + 4, support::crc32c(entry.data(), entry.size()));
    return entry;
}

// One of the two header copies, as read.
inline VHDX_HEADER ReadVhdxHeader(const std::string& path, uint64_t offset)
{
    std::vector<uint8_t> h(VHDX_HEADER_SIZE);
    std::ifstream(path, std::ios::binary)
        .seekg(std::streamoff(offset))
        .read(reinterpret_cast<char*>(h.data()), std::streamsize(h.size()));
    VHDX_HEADER header;
    VhdxHeaderFromDisk(h.data(), &header);
    return header;
}

// The header in force (the higher sequence number of the two copies).
inline VHDX_HEADER CurrentVhdxHeader(const std::string& path)
{
    const VHDX_HEADER first = ReadVhdxHeader(path, VHDX_HEADER1_OFFSET);
    const VHDX_HEADER second = ReadVhdxHeader(path, VHDX_HEADER2_OFFSET);
    return second.sequenceNumber > first.sequenceNumber ? second : first;
}

// Both headers name the log (its place, when logLength is not 0).
inline void NameVhdxLog(const std::string& path, const dux_formats::Guid& logGuid, uint64_t logOffset = 0,
                        uint32_t logLength = 0)
{
    for (uint64_t offset : {VHDX_HEADER1_OFFSET, VHDX_HEADER2_OFFSET}) {
        VHDX_HEADER header = ReadVhdxHeader(path, offset);
        header.logGuid = logGuid;
        if (logLength != 0) {
            header.logOffset = logOffset;
            header.logLength = logLength;
        }
        std::vector<uint8_t> h(VHDX_HEADER_SIZE);
        VhdxHeaderToDisk(header, h.data());
        PatchFile(path, offset, h.data(), h.size());
    }
}

// Lays entries one behind the other into the log ring of logLength bytes at
// logOffset, from the sector firstSlot on, wrapping at the ring's end.
inline void WriteVhdxLogRing(const std::string& path, uint64_t logOffset, uint64_t logLength, uint64_t firstSlot,
                             const std::vector<std::vector<uint8_t>>& entries)
{
    std::vector<uint8_t> ring(size_t(logLength), 0);
    size_t at = size_t(firstSlot * 4096 % logLength);
    for (const auto& entry : entries)
        for (uint8_t byte : entry) {
            ring[at] = byte;
            at = (at + 1) % ring.size();
        }
    PatchFile(path, logOffset, ring.data(), ring.size());
}

// A damaged log ring: every sector an entry header of the log that claims
// the whole ring as its length.
inline std::vector<uint8_t> VhdxLogOfHeadersOnly(uint64_t logLength, const dux_formats::Guid& logGuid)
{
    std::vector<uint8_t> ring(size_t(logLength), 0);
    for (size_t at = 0; at < ring.size(); at += 4096)
        VhdxLogEntryHeaderToDisk({0, uint32_t(logLength), 0, 0, 0, logGuid, 0, 0}, ring.data() + at);
    return ring;
}

// Where the block allocation table lies (region table 1).
inline uint64_t VhdxBatOffset(const std::string& path)
{
    using namespace dux_formats;
    std::vector<uint8_t> table(VHDX_REGION_TABLE_SIZE);
    std::ifstream(path, std::ios::binary)
        .seekg(std::streamoff(VHDX_REGION1_OFFSET))
        .read(reinterpret_cast<char*>(table.data()), std::streamsize(table.size()));
    Guid bat;
    Guid::Parse(L"2DC27766-F623-4200-9D64-115E9BFD4A08", &bat);
    for (uint32_t i = 0; i < support::load_le32(table.data() + 8) && i < VHDX_MAX_TABLE_ENTRIES; ++i) {
        VHDX_REGION_ENTRY entry;
        VhdxRegionEntryFromDisk(table.data() + 16 + 32 * i, &entry);
        if (entry.guid == bat)
            return entry.fileOffset;
    }
    return 0;
}

// A log that fills its whole ring: entries of one to seven data sectors
// (every third with a zeroed range too) from the sector `before` sectors
// before the ring's end on (by default three, so that the second entry runs
// over the end; 0: from the ring's start), up to the last sector before the
// first entry. Every write lands in the first MiB of
// block 0 (which the file must hold), later ones over earlier ones; *disk
// (the virtual disk's bytes) gets them in log order.
struct VhdxFullLog {
    dux_formats::Guid guid;
    uint64_t offset = 0; // of the ring in the file
    uint64_t length = 0;
    std::vector<uint64_t> slots; // the entries' first sectors, oldest first
};

inline VhdxFullLog WriteFullVhdxLog(const std::string& path, std::vector<uint8_t>* disk, uint64_t before = 3,
                                    uint64_t logOffset = 0, uint32_t logLength = 0)
{
    using namespace dux_formats;
    constexpr uint64_t kSector = 4096;
    VhdxFullLog log;
    const VHDX_HEADER header = CurrentVhdxHeader(path);
    log.offset = logLength ? logOffset : header.logOffset;
    log.length = logLength ? logLength : header.logLength;
    Guid::Create(&log.guid);
    uint8_t batEntry[8] = {};
    std::ifstream(path, std::ios::binary)
        .seekg(std::streamoff(VhdxBatOffset(path)))
        .read(reinterpret_cast<char*>(batEntry), 8);
    const uint64_t block0 = support::load_le64(batEntry) & VHDX_BAT_OFFSET_MASK;
    EXPECT_EQ(support::load_le64(batEntry) & VHDX_BAT_STATE_MASK, VHDX_BLOCK_FULLY_PRESENT);
    const uint64_t fileSize = fs::file_size(path);

    const uint64_t slots = log.length / kSector, first = (slots - before) % slots;
    std::vector<std::vector<uint8_t>> entries;
    for (uint64_t used = 0, e = 0; used < slots; ++e) {
        // The last entry takes what is left of the ring (at least its header).
        const uint64_t dataSectors = std::min<uint64_t>(1 + e % 7, slots - used - 1);
        std::vector<VhdxLogWrite> writes;
        for (uint64_t j = 0; j < dataSectors; ++j) {
            VhdxLogWrite w;
            const uint64_t at = (e * 7 + j * 3) % 256 * kSector;
            w.fileOffset = block0 + at;
            w.data.resize(kSector);
            FillPattern(w.data.data(), w.data.size(), at, uint32_t(e + 11));
            std::copy(w.data.begin(), w.data.end(), disk->begin() + at);
            writes.push_back(std::move(w));
        }
        if (e % 3 == 2) {
            const uint64_t at = e * 5 % 250 * kSector;
            writes.push_back({block0 + at, {}, 2 * kSector});
            std::fill(disk->begin() + at, disk->begin() + at + 2 * kSector, 0);
        }
        log.slots.push_back((first + used) % slots);
        entries.push_back(VhdxLogEntry(log.guid, 0x7000000000ull + e, uint32_t(first * kSector), fileSize, writes));
        used += entries.back().size() / kSector;
    }
    WriteVhdxLogRing(path, log.offset, log.length, first, entries);
    NameVhdxLog(path, log.guid, log.offset, uint32_t(log.length));
    return log;
}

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
        EXPECT_EQ(vhdx.Create(Utf8ToWide(fx.path).c_str(), kCapacity, IMAGE_TYPE_VHDX_DYNAMIC, nullptr, nullptr).Code(),
                  0);
        std::vector<uint8_t> buf(50 * 512);
        FillPattern(buf.data(), buf.size(), 100 * 512, 9);
        EXPECT_EQ(vhdx.Write(buf.data(), 100, 50, false).Code(), 0);
        EXPECT_EQ(vhdx.Flush().Code(), 0);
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
    // The table sector with entry 1 pointing at the new block, a data sector
    // for the new block, and a zeroed range over the first 64 KiB.
    std::vector<uint8_t> bat = ReadAll(fx.path);
    std::vector<uint8_t> batSector(bat.begin() + 3 * MiB, bat.begin() + 3 * MiB + 4096);
    bat.clear();
    support::store_le64(batSector.data() + 8, 20 * MiB | 6);
    std::vector<uint8_t> sector(4096);
    FillPattern(sector.data(), sector.size(), (32768 + 16) * 512, 5);
    std::copy(sector.begin(), sector.end(), fx.expect.begin() + (32768 + 16) * 512);
    std::fill(fx.expect.begin(), fx.expect.begin() + 128 * 512, 0);
    const std::vector<uint8_t> entry =
        VhdxLogEntry(logGuid, 0x100000005ull, 0, 36 * MiB,
                     {{3 * MiB, batSector}, {20 * MiB + 8192, sector}, {4 * MiB, {}, 64 * 1024}});
    PatchFile(fx.path, MiB, entry.data(), entry.size());
    NameVhdxLog(fx.path, logGuid);
    return fx;
}

} // namespace disk_test
