// VHD images: the 512-byte footer, the fixed, dynamic and differencing
// bodies, and CVHDFile, which picks the body from the footer's disk type.
#pragma once

#include "dux/formats/CreatedWrites.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/ImageFile.h"
#include "dux/formats/PathNames.h"
#include "dux/formats/VirtDiskWrapper.h"

#include <memory>
#include <utility>
#include <vector>

#pragma pack(push, 1)
// Kept in host byte order in memory; SwapVhdFooter converts to and from the file.
struct VHD_FOOTER {
    char cookie[8];
    uint32_t features;
    uint32_t fileFormatVersion;
    uint64_t dataOffset;
    uint32_t timeStamp;
    char creatorApplication[4];
    uint32_t creatorVersion;
    char creatorHostOS[4];
    uint64_t originalSize;
    uint64_t currentSize;
    uint16_t cylinders;
    uint8_t heads;
    uint8_t sectorsPerTrack;
    uint32_t diskType;
    uint32_t checksum;
    uint8_t uniqueId[16];
    uint8_t savedState;
    uint8_t reserved[427];
};

struct VHD_PARENT_LOCATOR {
    uint32_t platformCode;
    uint32_t platformDataSpace;
    uint32_t platformDataLength;
    uint32_t reserved;
    uint64_t platformDataOffset;
};

struct VHD_DYNAMIC_HEADER {
    char cookie[8];
    uint64_t dataOffset;
    uint64_t tableOffset;
    uint32_t headerVersion;
    uint32_t maxTableEntries;
    uint32_t blockSize;
    uint32_t checksum;
    uint8_t parentUniqueId[16];
    uint32_t parentTimeStamp;
    uint32_t reserved;
    uint16_t parentUnicodeName[256];
    VHD_PARENT_LOCATOR parentLocators[8];
    uint8_t reserved2[256];
};
#pragma pack(pop)
static_assert(sizeof(VHD_FOOTER) == 512);
static_assert(sizeof(VHD_DYNAMIC_HEADER) == 1024);

constexpr uint32_t VHD_DISK_FIXED = 2;
constexpr uint32_t VHD_DISK_DYNAMIC = 3;
constexpr uint32_t VHD_DISK_DIFFERENCING = 4;
constexpr uint64_t VHD_NO_DATA_OFFSET = 0xFFFFFFFFFFFFFFFFull;
constexpr uint32_t VHD_UNUSED_BLOCK = 0xFFFFFFFFu;
constexpr uint32_t VHD_FORMAT_VERSION = 0x00010000;
constexpr uint32_t VHD_PLATFORM_W2RU = 0x57327275; // "W2ru"
constexpr uint32_t VHD_NEW_BLOCK_SIZE = 0x00200000;
constexpr uint64_t VHD_NEW_TABLE_OFFSET = 1536;
// Limits of what a dynamic header may claim before the file is refused.
constexpr uint32_t VHD_MIN_BLOCK_SIZE = 512;
constexpr uint32_t VHD_MAX_BLOCK_SIZE = 256u << 20;
constexpr size_t VHD_MAX_LOCATOR_BYTES = 65536;
constexpr int VHD_MAX_CHAIN_DEPTH = 64;

void SwapVhdFooter(VHD_FOOTER* footer);
void SwapVhdDynamicHeader(VHD_DYNAMIC_HEADER* header);
// Builds a footer in host order; data offset, disk type and checksum are left to the body.
bool BuildVhdFooter(VHD_FOOTER* footer, uint64_t capacityInSectors);
uint32_t VhdFooterChecksum(const VHD_FOOTER& footer);
// The disk's sectors of a footer's current size, a last partial sector
// counted whole (its bytes past the size read as zeros).
uint64_t VhdDiskSectors(const VHD_FOOTER& footer);
uint32_t VhdDynamicHeaderChecksum(const VHD_DYNAMIC_HEADER& header);
// Cylinder-head-sector geometry of a capacity in sectors.
void VhdGeometry(uint64_t capacityInSectors, uint16_t* cylinders, uint8_t* heads, uint8_t* sectorsPerTrack);

// Identities (device, inode) of the files already open in a parent chain.
using VhdChain = std::vector<std::pair<uint64_t, uint64_t>>;

class CVHDExtent {
public:
    explicit CVHDExtent(std::unique_ptr<dux_formats::DiskFile> file);
    virtual ~CVHDExtent();
    virtual int32_t Parse(const VHD_FOOTER& footer) = 0;
    virtual int32_t New(uint64_t capacityInSectors) = 0;
    virtual bool IsOpen() = 0;
    virtual int32_t Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) = 0;
    virtual int32_t Write(const void* buffer, uint64_t firstSector, uint32_t count) = 0;
    // IImageFile::WriteKept: a body that writes on a thread may read the
    // caller's buffer until ReleaseKept(*kept) has returned.
    virtual int32_t WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* kept)
    {
        *kept = 0;
        return Write(buffer, firstSector, count);
    }
    virtual void ReleaseKept(uint64_t kept) { }
    virtual int32_t Flush() = 0;
    virtual uint64_t GetCapacityInSectors() = 0;
    virtual uint64_t GetAllocatedSectors() = 0;
    virtual ImageFileType GetImageType() = 0;
    virtual int32_t Synchronization(void* buffer, uint64_t* startSector, uint32_t* sectorCount)
    {
        return ImageStatus::NotSupported;
    }
    virtual bool IsBlockAllocated(uint32_t index) = 0;
    virtual uint32_t GetBlockSize() { return 65536; }
    // The plain-file access of IImageFile (a fixed body: the disk's bytes at
    // their own offsets); -1 and NotSupported for the other bodies.
    virtual int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) { return -1; }
    virtual int32_t WriteFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
    {
        return ImageStatus::NotSupported;
    }

    // Byte-level positioned transfers: true only when every byte moved.
    // With allZero given the bytes are image data: holes of the file are not
    // read, and only the bytes read are tested for zeros (*allZero cleared
    // where one is not).
    bool Read(uint64_t offset, void* buffer, size_t bytes, bool* allZero = nullptr);
    // payload: disk data, whose zero pieces may stay holes where a created
    // file was never written (DiskFile::WriteData).
    bool Write(uint64_t offset, const void* buffer, size_t bytes, bool payload = false);
    // Reads a footer into host order (from the file's end, or its copy at
    // the start): none, or why not.
    static dux::Error ReadFooter(dux_formats::DiskFile& file, VHD_FOOTER* footer, bool fromEnd);
    // None for a footer the format allows; else what is wrong with it, after
    // where ("the footer at the end of a.vhd").
    static dux::Error CheckFooter(const VHD_FOOTER& footer, const std::wstring& where);
    // The footer in force: the one at the end, else its copy at the start
    // (a file whose end was damaged or cut); why neither, naming both.
    static dux::Error FindFooter(dux_formats::DiskFile& file, VHD_FOOTER* footer);

    const std::wstring& GetErrorText() const { return m_errorText; }
    const VHD_FOOTER& GetFooterData() const { return m_footer; }
    // The extent's file (null when it has none), for the system's reason of
    // a failed transfer.
    const dux_formats::DiskFile* File() const { return m_file.get(); }

protected:
    // The phrase, and the reason of the transfer that failed just before
    // (a file that ends too early, the system's words) behind it.
    void SetError(const char* phraseId)
    {
        m_errorText = GetPhraseText(phraseId);
        if (!m_transferReason.empty())
            m_errorText += (m_errorText.empty() ? L"" : L" ") + m_transferReason;
        m_transferReason.clear();
    }
    // A fault found here, told once: its line in the log, and the text (the
    // phrase, then the reason naming the value found); returns code.
    int32_t Refuse(int32_t code, const char* phraseId, const std::wstring& reason);
    // The reason of a write that failed on the body's write thread (which
    // has ended): the file's last error.
    void NoteThreadWriteFailure();

    std::unique_ptr<dux_formats::DiskFile> m_file;
    VHD_FOOTER m_footer{};
    std::wstring m_errorText;
    std::wstring m_transferReason; // of the last failed byte-level transfer
};

// A created fixed body writes the disk's data on a thread of its own
// (CreatedWrites), waited for before the file is read, written otherwise or
// closed; a failed write fails the next write and the flush.
class CVHDFlatExtent : public CVHDExtent {
public:
    explicit CVHDFlatExtent(std::unique_ptr<dux_formats::DiskFile> file);
    using CVHDExtent::Read;
    using CVHDExtent::Write;
    int32_t Parse(const VHD_FOOTER& footer) override;
    int32_t New(uint64_t capacityInSectors) override;
    bool IsOpen() override;
    int32_t Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t Write(const void* buffer, uint64_t firstSector, uint32_t count) override;
    int32_t WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* kept) override;
    void ReleaseKept(uint64_t kept) override;
    int32_t Flush() override;
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_VHD_FIXED; }
    bool IsBlockAllocated(uint32_t) override { return true; }
    int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) override;
    int32_t WriteFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count) override;

private:
    // Of the base's file, so it ends before the file closes.
    dux_formats::CreatedWrites m_writes;
};

// A created dynamic body writes its blocks on a thread of its own
// (CreatedWrites), as the fixed body does.
class CVHDSparseExtent : public CVHDExtent {
public:
    explicit CVHDSparseExtent(std::unique_ptr<dux_formats::DiskFile> file);
    using CVHDExtent::Read;
    using CVHDExtent::Write;
    int32_t Parse(const VHD_FOOTER& footer) override;
    int32_t New(uint64_t capacityInSectors) override;
    bool IsOpen() override;
    int32_t Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t Write(const void* buffer, uint64_t firstSector, uint32_t count) override;
    int32_t WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* kept) override;
    void ReleaseKept(uint64_t kept) override;
    int32_t Flush() override;
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_VHD_DYNAMIC; }
    bool IsBlockAllocated(uint32_t index) override;
    uint32_t GetBlockSize() override { return m_header.blockSize; }

    const VHD_DYNAMIC_HEADER& GetDynamicHeader() const { return m_header; }

protected:
    int32_t GetHeader();
    uint32_t BitmapSectors() const;
    uint64_t DataSector(uint32_t block, uint32_t offsetInBlock) const;

    VHD_DYNAMIC_HEADER m_header{};
    std::vector<uint32_t> m_bat;
    std::vector<uint8_t> m_bitmap;
    std::vector<uint8_t> m_newBlock;
    uint64_t m_nextFreeSector = 0;
    uint32_t m_sectorsPerBlock = 0;

private:
    // A write of the body's bytes, on the thread where there is one (kept:
    // the thread reads them from data until ReleaseKept(*kept)).
    bool WriteOut(uint64_t offset, const void* data, size_t bytes, bool payload, uint64_t* kept);

    // Of the base's file, so it ends before the file closes.
    dux_formats::CreatedWrites m_writes;
};

class CVHDDifferencingExtent : public CVHDSparseExtent {
public:
    CVHDDifferencingExtent(std::unique_ptr<dux_formats::DiskFile> file, std::wstring childPath, VhdChain chain = {});
    ~CVHDDifferencingExtent() override;
    using CVHDExtent::Read;
    using CVHDExtent::Write;
    int32_t Parse(const VHD_FOOTER& footer) override;
    int32_t New(uint64_t) override { return ImageStatus::NotSupported; }
    bool IsOpen() override;
    int32_t Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t Write(const void*, uint64_t, uint32_t) override { return ImageStatus::NotSupported; }
    int32_t Flush() override { return ImageStatus::Success; }
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override;
    ImageFileType GetImageType() override;
    int32_t Synchronization(void* buffer, uint64_t* startSector, uint32_t* sectorCount) override;
    bool IsBlockAllocated(uint32_t index) override;

private:
    int32_t ResolveParentPath(const std::wstring& relative, std::wstring* parentPath);
    int32_t ReadParent(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero);

    std::unique_ptr<CVHDExtent> m_parent;
    std::wstring m_childPath;
    VhdChain m_chain;
};

class CVHDFile : public MicrosoftFile {
public:
    explicit CVHDFile(int readOnly = 0);
    ~CVHDFile() override;

    bool IsOpen() override;
    void ReleaseKept(uint64_t kept) override;
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override;
    void Delete() override;
    ImageFileType GetImageType() override;
    bool GetLastErrorText(wchar_t* buffer, uint32_t capacity) override;
    uint32_t GetBlockSize() override;
    uint32_t GetSectorSize() override { return 512; }
    // Unused blocks of a dynamic disk (its block table); nothing for fixed
    // and differencing disks.
    uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit) override;
    // A fixed disk's body (an input's only, for the range).
    int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) override;
    int32_t Mount(std::wstring& physicalPath) override;

protected:
    int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors, ImageFileType type, ImageProgressCallback progress,
                    CancelEventHandle cancelEvent) override;
    int32_t ParseFile(const wchar_t* path) override;
    int32_t ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    // A created fixed disk's writes go out on its body's thread, which takes
    // the bytes from the caller's buffer.
    int32_t WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                           uint64_t* kept) override;
    int32_t FlushImage() override;
    // The text, and the body file's system error behind it (WithSystemReason).
    dux::Error LastError(int32_t status) override;
    int32_t SynchronizeImage(void* buffer, uint64_t* startSector, uint64_t* sectorCount) override;
    int32_t WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count) override;

private:
    void SetError(const char* phraseId) { m_errorText = GetPhraseText(phraseId); }
    void CopyBodyError();
    // Write; with kept given, the body's mark of a write that keeps the buffer.
    int32_t WriteBody(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t* kept);

    std::wstring m_path;
    std::unique_ptr<CVHDExtent> m_body;
    std::wstring m_errorText;
    int m_readOnly;
    bool m_created = false; // made by NewFile (an output), not opened
    VirtualDiskAttachment m_attachment; // held after Mount
};

// Picks the body for a footer's disk type on an open file; null for an unknown type.
std::unique_ptr<CVHDExtent> MakeVhdBody(uint32_t diskType, std::unique_ptr<dux_formats::DiskFile> file,
                                        const std::wstring& path, VhdChain chain);
