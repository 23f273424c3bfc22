// VHDX images: fixed, dynamic and differencing files with 512- or
// 4096-byte logical sectors. All integers little-endian, checksums CRC-32C.
#pragma once

#include "dux/formats/CreatedWrites.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/Guid.h"
#include "dux/formats/ImageFile.h"
#include "dux/formats/VirtDiskWrapper.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

constexpr uint64_t VHDX_MIB = 1048576;
constexpr uint64_t VHDX_HEADER1_OFFSET = 64 * 1024;
constexpr uint64_t VHDX_HEADER2_OFFSET = 128 * 1024;
constexpr uint64_t VHDX_REGION1_OFFSET = 192 * 1024;
constexpr uint64_t VHDX_REGION2_OFFSET = 256 * 1024;
constexpr size_t VHDX_HEADER_SIZE = 4096;
constexpr size_t VHDX_REGION_TABLE_SIZE = 64 * 1024;
constexpr uint32_t VHDX_MAX_TABLE_ENTRIES = 2047;
constexpr uint32_t VHDX_NEW_BLOCK_SIZE = 16 * 1024 * 1024;
// What a file may declare before it is refused.
constexpr uint32_t VHDX_MIN_BLOCK_SIZE = 1024 * 1024;
constexpr uint32_t VHDX_MAX_BLOCK_SIZE = 256 * 1024 * 1024;
constexpr uint64_t VHDX_MAX_VIRTUAL_SIZE = 64ull << 40;
constexpr uint32_t VHDX_MAX_METADATA_ITEM = 1024 * 1024;
constexpr int VHDX_MAX_CHAIN_DEPTH = 64;
constexpr uint32_t VHDX_LOG_SECTOR = 4096;
constexpr uint32_t VHDX_MAX_LOG_LENGTH = 64 * 1024 * 1024;

constexpr uint64_t VHDX_BAT_STATE_MASK = 7;
constexpr uint64_t VHDX_BAT_OFFSET_MASK = 0xFFFFFFFFFFF00000ull;
constexpr uint64_t VHDX_BLOCK_NOT_PRESENT = 0;
constexpr uint64_t VHDX_BLOCK_FULLY_PRESENT = 6;
constexpr uint64_t VHDX_BLOCK_PARTIALLY_PRESENT = 7;

struct VHDX_HEADER {
    uint32_t signature;
    uint32_t checksum;
    uint64_t sequenceNumber;
    dux_formats::Guid fileWriteGuid;
    dux_formats::Guid dataWriteGuid;
    dux_formats::Guid logGuid;
    uint16_t logVersion;
    uint16_t version;
    uint32_t logLength;
    uint64_t logOffset;
};

struct VHDX_REGION_ENTRY {
    dux_formats::Guid guid;
    uint64_t fileOffset;
    uint32_t length;
    uint32_t flags;
};

struct VHDX_METADATA_ENTRY {
    dux_formats::Guid itemId;
    uint32_t offset;
    uint32_t length;
    uint32_t flags;
};

// The first 64 bytes of a log entry, after its "loge" signature; the
// checksum covers the whole entry with this field as zero.
struct VHDX_LOG_ENTRY_HEADER {
    uint32_t checksum;
    uint32_t entryLength;
    uint32_t tail;
    uint64_t sequenceNumber;
    uint32_t descriptorCount;
    dux_formats::Guid logGuid;
    uint64_t flushedFileOffset;
    uint64_t lastFileOffset;
};

// A descriptor of a log entry (32 bytes after the header): a data sector that
// goes to fileOffset ("desc"; the sector's first 8 and last 4 bytes are kept
// here, the entry's data sector holds the rest) or zeroLength bytes at
// fileOffset that read as zeros ("zero").
struct VHDX_LOG_DESCRIPTOR {
    enum Kind { Data, Zero, Unknown } kind; // Unknown: any other signature
    uint8_t trailingBytes[4]; // of a data sector
    uint8_t leadingBytes[8]; // of a data sector
    uint64_t zeroLength; // the same bytes, read as a number
    uint64_t fileOffset;
    uint64_t sequenceNumber;
};

// The one place where the on-disk structures meet their in-memory form.
void VhdxHeaderFromDisk(const uint8_t* disk, VHDX_HEADER* header);
void VhdxHeaderToDisk(const VHDX_HEADER& header, uint8_t* disk); // 4 KiB, checksum filled in
void VhdxRegionEntryFromDisk(const uint8_t* disk, VHDX_REGION_ENTRY* entry);
void VhdxRegionEntryToDisk(const VHDX_REGION_ENTRY& entry, uint8_t* disk);
void VhdxMetadataEntryFromDisk(const uint8_t* disk, VHDX_METADATA_ENTRY* entry);
void VhdxMetadataEntryToDisk(const VHDX_METADATA_ENTRY& entry, uint8_t* disk);
void VhdxLogEntryHeaderFromDisk(const uint8_t* disk, VHDX_LOG_ENTRY_HEADER* header);
void VhdxLogEntryHeaderToDisk(const VHDX_LOG_ENTRY_HEADER& header, uint8_t* disk); // 64 bytes, "loge" first
void VhdxLogDescriptorFromDisk(const uint8_t* disk, VHDX_LOG_DESCRIPTOR* descriptor);
void VhdxLogDescriptorToDisk(const VHDX_LOG_DESCRIPTOR& descriptor, uint8_t* disk); // 32 bytes
// CRC-32C of a structure whose checksum field lies at checksumOffset.
uint32_t VhdxChecksum(const uint8_t* data, size_t size, size_t checksumOffset);

class CVHDXFile : public MicrosoftFile {
public:
    // Identities (device, inode) of the files already open in a parent chain.
    using Chain = std::vector<std::pair<uint64_t, uint64_t>>;

    explicit CVHDXFile(bool readOnly = false, const dux_formats::Guid& expectedDataWriteGuid = {}, Chain chain = {});
    ~CVHDXFile() override;

    bool IsOpen() override;
    void ReleaseKept(uint64_t kept) override;
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override;
    void Delete() override;
    ImageFileType GetImageType() override;
    bool GetLastErrorText(wchar_t* buffer, uint32_t capacity) override;
    uint32_t GetBlockSize() override { return m_blockSize; }
    uint32_t GetSectorSize() override { return m_logicalSectorSize; }
    // Blocks of a disk without a parent that hold no payload.
    uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit) override;
    // Sectors in blocks held whole whose places in the file follow each
    // other (a disk without a parent): read, or written where the blocks are
    // already placed (every block of a fixed file).
    int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) override;
    int32_t Mount(std::wstring& physicalPath) override;

    // Set when a Synchronization run met a block without readable data.
    bool GetUnallocatedState() const { return m_unallocatedState; }
    const std::map<std::wstring, std::wstring>& GetParentLocator() const { return m_parentLocator; }

protected:
    int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors, ImageFileType type, ImageProgressCallback progress,
                    CancelEventHandle cancelEvent) override;
    int32_t ParseFile(const wchar_t* path) override;
    int32_t ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    // A created file's payload goes out on a write thread of its own, which
    // takes the bytes from the caller's buffer until ReleaseKept(*kept).
    int32_t WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                           uint64_t* kept) override;
    int32_t FlushImage() override;
    // The text, and the file's system error behind it (WithSystemReason).
    dux::Error LastError(int32_t status) override;
    int32_t SynchronizeImage(void* buffer, uint64_t* startSector, uint64_t* sectorCount) override;
    int32_t WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count) override;

private:
    bool readStructFromFile(uint64_t offset, void* buffer, size_t bytes);
    // Image data: holes of the file are not read, and only the bytes read
    // are tested for zeros (*allZero cleared where one is not, when given).
    bool readPayload(uint64_t offset, void* buffer, size_t bytes, bool* allZero);
    // A read of the file that failed just before, for what it was reading
    // ("payload block 7"): the text, once; ReadFailed.
    int32_t ReadFailure(const std::wstring& what);
    // payload: image data, whose zero pieces may stay holes where the file
    // was never written (DiskFile::WriteData).
    bool writeStructToFile(uint64_t offset, const void* buffer, size_t bytes, bool payload = false);
    // Keeps the reason of a failed write of the file (what, the file's name,
    // the system's words) for the next SetError.
    void NoteWriteFailure(const std::wstring& what);
    // The payload of a created file, on its write thread (kept: the bytes
    // are the caller's of a WriteKept).
    bool writePayload(uint64_t offset, const void* buffer, size_t bytes, bool kept);
    // Before any other use of a created file: its writes have landed (false
    // when one failed) and the file holds every block placed.
    bool SettleWrites();
    bool isFileTypeIdentifier();
    bool getCurrentHeader(VHDX_HEADER* header);
    bool checkCorrectHeader(const uint8_t* disk);
    struct Region {
        bool found = false;
        uint64_t offset = 0;
        uint32_t length = 0;
    };
    // The metadata and block table regions of the region tables in force.
    void getRegions(Region* metadata, Region* bat);
    bool checkCorrectRegionHeader(const uint8_t* table);
    int32_t ParseMetadata(uint64_t regionOffset, uint32_t regionLength);
    // A refusal of the open found here, told once: the reason (with the
    // reason of a read that failed just before) logged and kept for the
    // text; returns OpenFailed.
    int32_t RefuseAtOpen(const std::wstring& reason);
    // The open's phrase with the reason kept, the block table dropped; returns
    // status.
    int32_t FailOpen(int32_t status);
    // The steps of ParseFile, each refusing with its reason: success, or the
    // status of the refusal.
    // The file's identifier, the header in force, its versions and, for a
    // parent, the data write identity its child recorded.
    int32_t CheckHeader(VHDX_HEADER* header);
    // The log the header names: empty, replayed for reading, or refused for
    // writing.
    int32_t OpenLog(const VHDX_HEADER& header);
    // The block table of the region, checked entry by entry (ParseBlockTable).
    int32_t ReadBlockTable(const Region& batRegion);
    // A table of a disk without sectors that places a block.
    int32_t RefuseBlocksOfEmptyDisk(const Region& batRegion, uint64_t fileSize);
    int32_t ParseBlockTable(const std::vector<uint8_t>& raw, uint64_t fileSize);
    // The log the header names, replayed in memory (VhdxLog.cpp); false with
    // the reason when it cannot be.
    bool ReplayLog(const VHDX_HEADER& header, std::string* reason);
    void LayLogPiece(uint64_t from, uint64_t to, uint64_t source);
    // Lays what the log wrote over bytes read at offset.
    void OverlayLog(uint64_t offset, uint8_t* out, size_t bytes) const;
    int32_t ParseParentLocator(const std::vector<uint8_t>& item);
    int32_t OpenParent();
    // The phrase, and the reason of a read of the file that failed just
    // before (where the file ends, the system's words) behind it.
    void SetError(const char* phraseId)
    {
        m_errorText = GetPhraseText(phraseId);
        if (!m_transferReason.empty())
            AddReason(m_transferReason);
        m_transferReason.clear();
    }
    // The error text's phrase followed by why.
    void AddReason(const std::wstring& reason) { m_errorText += (m_errorText.empty() ? L"" : L": ") + reason + L"."; }
    void CloseAll();

    // The steps of NewFile. The checks of the name, type and capacity give
    // the logical sector size and whether the file is fixed.
    int32_t CheckNewFile(const std::wstring& name, uint64_t capacityInSectors, ImageFileType type, bool* fixed,
                         uint32_t* sectorSize);
    int32_t CreateNewFile(const std::wstring& name);
    // Sizes of a new file's block table and header area; sets the geometry
    // members and an empty table.
    struct NewLayout {
        uint64_t dataBlocks = 0;
        uint64_t batLength = 0;
        uint64_t headerArea = 0;
    };
    NewLayout LayOutNewFile(uint32_t sectorSize, uint64_t capacityInSectors, bool fixed);
    // The structures of a new file, each written in place: null, or what
    // could not be written.
    const wchar_t* WriteNewHeaders();
    const wchar_t* WriteNewRegions(uint64_t batLength);
    const wchar_t* WriteNewLog();
    const wchar_t* WriteNewMetadata();

    uint64_t BatEntry(uint64_t index) const { return index < m_bat.size() ? m_bat[index] : 0; }
    uint64_t DataEntryIndex(uint64_t block) const { return block + block / m_chunkRatio; }
    uint64_t BitmapEntryIndex(uint64_t block) const
    {
        return (block / m_chunkRatio) * (uint64_t(m_chunkRatio) + 1) + m_chunkRatio;
    }
    uint64_t SectorsPerBlock() const { return m_blockSize / m_logicalSectorSize; }
    // Where the sectors lie as one run of the file, UINT64_MAX where they do not.
    uint64_t PlainOffset(uint64_t firstSector, uint64_t count);
    bool ReadBitmapBits(uint64_t bitmapEntry, uint64_t firstSector, uint32_t count, std::vector<uint8_t>* bits);
    int32_t ReadFromParent(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero);

    const dux_formats::Guid m_batRegionGuid;
    const dux_formats::Guid m_metadataRegionGuid;
    const dux_formats::Guid m_fileParametersGuid;
    const dux_formats::Guid m_virtualDiskSizeGuid;
    const dux_formats::Guid m_page83Guid;
    const dux_formats::Guid m_logicalSectorSizeGuid;
    const dux_formats::Guid m_physicalSectorSizeGuid;
    const dux_formats::Guid m_parentLocatorGuid;

    bool m_unallocatedState = false;
    dux_formats::Guid m_expectedDataWriteGuid;
    std::wstring m_errorText;
    dux_formats::DiskFile m_file;
    // Of a created file: the blocks placed lie past its end until
    // SettleWrites sizes it over them.
    dux_formats::CreatedWrites m_writes{m_file};
    bool m_created = false;
    bool m_keepCallerBytes = false; // inside a WriteKept
    uint64_t m_kept = 0;
    std::wstring m_path;
    uint32_t m_blockSize = 0;
    uint32_t m_fileParameterFlags = 0;
    uint64_t m_virtualDiskSize = 0;
    uint32_t m_logicalSectorSize = 512;
    uint32_t m_physicalSectorSize = 4096;
    std::map<std::wstring, std::wstring> m_parentLocator;
    std::unique_ptr<CVHDXFile> m_parent;
    uint32_t m_chunkRatio = 0;
    uint32_t m_batEntries = 0;
    std::vector<uint64_t> m_bat;
    uint64_t m_batOffset = 0;
    uint64_t m_nextFreeOffset = 0; // MiB
    bool m_readOnly;
    VirtualDiskAttachment m_attachment; // held after Mount
    Chain m_chain;

    // What an active log writes, replayed over every read of a read-only
    // file: pieces of the file that do not overlap, keyed by their offset (a
    // later write of the log cut out of the earlier ones), each up to its end
    // with its bytes in m_logData (or zeros); and the file size they imply.
    struct LogPiece {
        uint64_t end;
        uint64_t data; // offset in m_logData; UINT64_MAX: zeros
    };
    std::map<uint64_t, LogPiece> m_logPieces;
    std::vector<uint8_t> m_logData;
    uint64_t m_replayedSize = 0;
    uint64_t m_sizeAtOpen = 0; // bytes of an opened file when it was opened
    std::wstring m_transferReason; // of the last failed read of the file
};
