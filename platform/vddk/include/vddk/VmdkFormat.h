// The VMDK file format as the disk library reads and writes it: the hosted
// sparse extent header, stream markers, and the descriptor text. All on-disk
// numbers are little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vddk {

constexpr uint32_t kSparseMagic = 0x564D444B; // "KDMV"
constexpr uint32_t kCowdMagic = 0x44574F43; // "COWD"
constexpr uint64_t kSector = 512;
constexpr uint64_t kGdAtEnd = 0xFFFFFFFFFFFFFFFFull;

constexpr uint32_t kFlagNewlineDetect = 1u << 0;
constexpr uint32_t kFlagRedundantGt = 1u << 1;
constexpr uint32_t kFlagZeroedGrain = 1u << 2;
constexpr uint32_t kFlagCompressed = 1u << 16;
constexpr uint32_t kFlagMarkers = 1u << 17;
constexpr uint16_t kCompressDeflate = 1;

// Limits of what is accepted from a file.
constexpr uint64_t kMaxGrainSectors = 1u << 16; // 32 MiB grains
constexpr uint32_t kMaxGtesPerGt = 1u << 16;
constexpr uint64_t kMaxCapacity = uint64_t(1) << 41; // 1 PiB in sectors
constexpr uint64_t kMaxGdBytes = 64u << 20;
constexpr uint64_t kMaxDescriptorBytes = 1u << 20;
constexpr int kMaxChainDepth = 32;
constexpr size_t kMaxExtents = 4096;

// What the library creates.
constexpr uint64_t kNewGrainSectors = 128;
constexpr uint32_t kNewGtesPerGt = 512;
constexpr uint64_t kNewDescriptorSectors = 20;
// Split disks keep each extent below 2 GiB.
constexpr uint64_t kSplitExtentSectors = 4192256;

constexpr uint32_t kMarkerEos = 0;
constexpr uint32_t kMarkerGt = 1;
constexpr uint32_t kMarkerGd = 2;
constexpr uint32_t kMarkerFooter = 3;

// The 512-byte header of a hosted sparse extent, in host byte order;
// HeaderToCpu/HeaderToLe are the only places that convert it.
struct SparseHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint64_t capacity = 0;
    uint64_t grainSize = 0;
    uint64_t descriptorOffset = 0;
    uint64_t descriptorSize = 0;
    uint32_t numGtesPerGt = 0;
    uint64_t rgdOffset = 0;
    uint64_t gdOffset = 0;
    uint64_t overHead = 0;
    uint8_t uncleanShutdown = 0;
    char singleEndLineChar = '\n';
    char nonEndLineChar = ' ';
    char doubleEndLineChar1 = '\r';
    char doubleEndLineChar2 = '\n';
    uint16_t compressAlgorithm = 0;
};
void HeaderToCpu(const uint8_t* raw, SparseHeader* out);
void HeaderToLe(const SparseHeader& in, uint8_t* raw);
// Checks every field that sizes or places something; empty when the header is
// usable, else the reason. fileSize bounds the tables.
std::string CheckHeader(const SparseHeader& h, uint64_t fileSize, bool gdFromFooter);

// A stream marker sector: value (sectors or LBA), size (compressed bytes, 0
// for metadata markers) and type.
struct Marker {
    uint64_t value = 0;
    uint32_t size = 0;
    uint32_t type = 0;
};
void MarkerToLe(const Marker& m, uint8_t* sector);

struct DescriptorExtent {
    std::string access; // "RW", "RDONLY", "NOACCESS"
    uint64_t sectors = 0;
    std::string type; // "FLAT", "SPARSE", "ZERO", "VMFS", "VMFSSPARSE", ...
    std::string file;
    uint64_t offset = 0;
};

struct Descriptor {
    uint32_t version = 1;
    uint32_t cid = 0;
    uint32_t parentCid = 0xFFFFFFFF;
    std::string createType;
    std::string parentFileNameHint;
    std::string adapterType = "ide";
    std::string hwVersion = "4";
    uint32_t cylinders = 0, heads = 0, sectors = 0;
    std::string uuid;
    std::vector<DescriptorExtent> extents;

    bool HasParent() const { return parentCid != 0xFFFFFFFF; }
};
// Parses descriptor text (lines "key = value" or key="value", extent lines,
// comments). Empty on success, else the reason.
std::string ParseDescriptor(const std::string& text, Descriptor* out);
std::string FormatDescriptor(const Descriptor& d);
// IDE geometry for a capacity: 16 heads, 63 sectors.
void IdeGeometry(uint64_t capacity, uint32_t* cylinders, uint32_t* heads, uint32_t* sectors);

} // namespace vddk
