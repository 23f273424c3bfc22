// VDI images (format version 1.1, little-endian): VDIFile reads any fixed or
// dynamic image and creates pre-allocated ones; VDIDynamic creates growable ones.
#pragma once

#include "dux/formats/CreatedWrites.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/ImageFile.h"

#include <string>
#include <vector>

namespace vdi {

constexpr uint32_t kSignature = 0xBEDA107F;
constexpr uint32_t kVersion = 0x00010001;
constexpr size_t kPreHeaderSize = 72;
constexpr uint32_t kHeaderSize = 400;
// Headers of version 1.1 end after the UUIDs (384 bytes) or after the geometry (400).
constexpr uint32_t kMinHeaderSize = 384;
constexpr uint32_t kTypeDynamic = 1;
constexpr uint32_t kTypeFixed = 2;
constexpr uint32_t kUnallocated = 0xFFFFFFFF;
constexpr uint32_t kDiscarded = 0xFFFFFFFE; // reads as zeros
constexpr uint32_t kNewBlockSize = 1048576;
constexpr uint32_t kMapOffset = 1048576;
constexpr uint32_t kMinBlockSize = 512;
constexpr uint32_t kMaxBlockSize = 256 * 1048576;
// The map must stay addressable by the 32-bit data offset of the header.
constexpr uint64_t kMaxBlocks = (uint64_t(0xFFFFFFFF) - kMapOffset) / 4 - kNewBlockSize / 4;

// The pre-header and header in host byte order; HeaderToCpu/HeaderToLe are
// the only places that convert them.
struct Header {
    char text[64] = {};
    uint32_t signature = 0;
    uint32_t version = 0;
    uint32_t headerSize = 0;
    uint32_t imageType = 0;
    uint32_t flags = 0;
    uint32_t blockMapOffset = 0;
    uint32_t dataOffset = 0;
    uint32_t legacySectorSize = 0;
    uint64_t diskSize = 0;
    uint32_t blockSize = 0;
    uint32_t blockExtra = 0;
    uint32_t blocks = 0;
    uint32_t blocksAllocated = 0;
    uint8_t creationUuid[16] = {};
    uint8_t modificationUuid[16] = {};
    uint32_t sectorSize = 0;
};
constexpr size_t kRawSize = kPreHeaderSize + kHeaderSize;
void HeaderToCpu(const uint8_t* raw, Header* out);
void HeaderToLe(const Header& in, uint8_t* raw);

} // namespace vdi

class VDIFile : public IImageFile, protected ImageErrorText {
public:
    VDIFile() = default;
    ~VDIFile() override;

    bool IsOpen() override;
    void ReleaseKept(uint64_t kept) override;
    uint64_t GetCapacityInSectors() override { return m_capacity; }
    uint64_t GetAllocatedSectors() override;
    void Delete() override;
    ImageFileType GetImageType() override;
    bool GetLastErrorText(wchar_t* buffer, uint32_t capacity) override;
    uint32_t GetBlockSize() override { return m_blockSize; }
    uint32_t GetSectorSize() override { return 512; }
    // Unallocated and discarded blocks (the block map).
    uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit) override;
    // Sectors in blocks that follow each other in the file, of a
    // pre-allocated image: read from an input, written into every block of a
    // created one. A growable image's new blocks are written through Write.
    int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) override;

    dux::Error Create(const wchar_t* path, uint64_t capacityInSectors)
    {
        return Result(NewFile(path, capacityInSectors));
    }

protected:
    int32_t ParseFile(const wchar_t* path) override;
    int32_t ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    // A created pre-allocated image's writes go out on a write thread of
    // their own (CreatedWrites), as the raw writer's do; a kept write's
    // bytes are read from the caller's buffer there.
    int32_t WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                           uint64_t* kept) override;
    int32_t FlushImage() override;
    // The text, and the file's system error behind it (WithSystemReason).
    dux::Error LastError(int32_t status) override;
    int32_t WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count) override;
    virtual int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors);

    virtual int32_t ReadImpl(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero);
    virtual int32_t WriteImpl(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero);
    int32_t Create(const wchar_t* path, uint64_t capacityInSectors, bool growable);
    // A failed read of the file, its reason stored as the text; its code.
    int32_t ReadFailure(const dux::Error& failure);
    int32_t ReadBlocks(void* buffer, uint64_t firstSector, uint32_t count, bool* fromFile);
    int32_t WriteBlocks(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero);

private:
    int32_t CheckHeader(uint64_t fileSize);
    uint64_t BlockOffset(uint32_t entry) const;
    // Where the sectors lie as one run of the file, UINT64_MAX where they do not.
    uint64_t PlainOffset(uint64_t firstSector, uint64_t count);
    // The checks of every write; 0 where it may go on.
    int32_t CheckWrite(const void* buffer, uint64_t firstSector, uint32_t count);

    dux_formats::DiskFile m_file;
    dux_formats::CreatedWrites m_writes{m_file}; // of a created pre-allocated image
    std::wstring m_path;
    uint64_t m_capacity = 0;
    std::vector<uint32_t> m_map;
    vdi::Header m_header;
    uint32_t m_blockSize = vdi::kNewBlockSize;
    bool m_created = false;
};

class VDIDynamic : public VDIFile {
protected:
    int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors) override;
    int32_t ReadImpl(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t WriteImpl(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
};
