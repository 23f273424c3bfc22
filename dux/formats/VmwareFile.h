// VMDK images: VMwareFile recognises an input VMDK and parses its descriptor,
// then reads, writes and creates it through the virtual disk library, bound at
// run time by VMDK_API_Wrapper. ESXVmdk (the datastore variant) derives from
// VMwareFile.
#pragma once

#include "dux/formats/DescriptorFile.h"
#include "dux/formats/ImageFile.h"

#include "vixDiskLib.h"
#include "vixMntapi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dux_formats {
class CreatedWrites;
class DiskFile;
class FileMoves;
} // namespace dux_formats

// The process-wide binding of the two disk libraries.
class VMDK_API_Wrapper {
public:
    static VMDK_API_Wrapper* GetInstance();
    ~VMDK_API_Wrapper();

    // 0 on success or when already initialised; otherwise the system code of a
    // failed load, 127 for a missing entry point, or the library's code of a
    // failed VixDiskLib_Init.
    int32_t Init();
    bool IsInitialized() const { return m_initialized != 0; }

    // What a host's certificate is trusted by, the same for the vSphere
    // session and its disks: a pinned thumbprint ("AA:BB:...", the one the
    // user accepted) is accepted exactly, whoever signed the certificate and
    // whatever name it carries; without one the certificate must verify
    // against the CA file (the system's roots, or SSL_CERT_FILE, when empty)
    // and be issued for the host.
    struct TlsTrust {
        std::string caFile;
        std::string thumbprint;
    };

    // The SHA-1 thumbprint of the certificate that host presents on port 443
    // ("AA:BB:..." 59 characters), empty on any failure or when the
    // certificate is not trusted.
    // Connect and handshake together take at most the time-out (30 s unless
    // set): a peer that accepts and never answers gives an empty thumbprint.
    std::string getSslThumbprint(const std::string& host, const TlsTrust& trust = {});
    void SetThumbprintTimeout(uint32_t milliseconds);

    // The library files loaded by Init: "vixDiskLib" and "vixMntapi" name
    // libvixDiskLib.so and libvixMntapi.so, looked for beside the program
    // first, then along the system's library search.
    void* m_hVixDiskLib = nullptr;
    void* m_hVixMntapi = nullptr;
    uint8_t m_initialized = 0;
    uint32_t m_thumbprintTimeoutMs = 30000;

    decltype(&VixMntapi_Init) m_VixMntapi_Init = nullptr;
    decltype(&VixMntapi_Exit) m_VixMntapi_Exit = nullptr;
    decltype(&VixMntapi_OpenDiskSet) m_VixMntapi_OpenDiskSet = nullptr;
    decltype(&VixMntapi_CloseDiskSet) m_VixMntapi_CloseDiskSet = nullptr;
    decltype(&VixMntapi_MountVolume) m_VixMntapi_MountVolume = nullptr;
    decltype(&VixMntapi_DismountVolume) m_VixMntapi_DismountVolume = nullptr;
    decltype(&VixMntapi_GetVolumeInfo) m_VixMntapi_GetVolumeInfo = nullptr;
    decltype(&VixMntapi_FreeVolumeInfo) m_VixMntapi_FreeVolumeInfo = nullptr;
    decltype(&VixMntapi_GetVolumeHandles) m_VixMntapi_GetVolumeHandles = nullptr;
    decltype(&VixMntapi_FreeVolumeHandles) m_VixMntapi_FreeVolumeHandles = nullptr;

    decltype(&VixDiskLib_Init) m_VixDiskLib_Init = nullptr;
    decltype(&VixDiskLib_Exit) m_VixDiskLib_Exit = nullptr;
    decltype(&VixDiskLib_Connect) m_VixDiskLib_Connect = nullptr;
    decltype(&VixDiskLib_Disconnect) m_VixDiskLib_Disconnect = nullptr;
    decltype(&VixDiskLib_GetErrorText) m_VixDiskLib_GetErrorText = nullptr;
    decltype(&VixDiskLib_FreeErrorText) m_VixDiskLib_FreeErrorText = nullptr;
    decltype(&VixDiskLib_GetInfo) m_VixDiskLib_GetInfo = nullptr;
    decltype(&VixDiskLib_FreeInfo) m_VixDiskLib_FreeInfo = nullptr;
    decltype(&VixDiskLib_Open) m_VixDiskLib_Open = nullptr;
    decltype(&VixDiskLib_Close) m_VixDiskLib_Close = nullptr;
    decltype(&VixDiskLib_Read) m_VixDiskLib_Read = nullptr;
    decltype(&VixDiskLib_Write) m_VixDiskLib_Write = nullptr;
    decltype(&VixDiskLib_Create) m_VixDiskLib_Create = nullptr;
    // Optional: a library without them gives no allocation map (null).
    decltype(&VixDiskLib_QueryAllocatedBlocks) m_VixDiskLib_QueryAllocatedBlocks = nullptr;
    decltype(&VixDiskLib_FreeBlockList) m_VixDiskLib_FreeBlockList = nullptr;
    // Optional: removes a created disk (descriptor and extents) on Delete.
    decltype(&VixDiskLib_Unlink) m_VixDiskLib_Unlink = nullptr;
    // Optional: the flat extents' files, for the system to move their data
    // (null: every sector goes through Read and Write).
    decltype(&VixDiskLib_PlainFileRange) m_VixDiskLib_PlainFileRange = nullptr;

private:
    VMDK_API_Wrapper();
    VMDK_API_Wrapper(const VMDK_API_Wrapper&) = delete;
    VMDK_API_Wrapper& operator=(const VMDK_API_Wrapper&) = delete;
};

class VMwareFile : public IImageFile {
public:
    VMwareFile();
    ~VMwareFile() override;

    bool IsOpen() override;
    void ReleaseKept(uint64_t kept) override;
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override { return GetCapacityInSectors(); }
    // Removes an image that NewFile created (descriptor and extents); an
    // opened input is left alone.
    void Delete() override;
    ImageFileType GetImageType() override;
    bool GetLastErrorText(wchar_t* buffer, uint32_t capacity) override;
    uint32_t GetBlockSize() override { return 65536; }
    uint32_t GetSectorSize() override { return 512; }
    // The grains the disk kit reports as not held (a disk without a parent).
    uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit) override;
    // Flat extents (flat and monolithic-flat disks) through the files the
    // disk kit opened and checked: an input's sectors that lie in one
    // extent, and an output's written by the system extent by extent.
    int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) override;

    dux::Error Create(const wchar_t* path, uint64_t capacityInSectors, EVMDKCreateType createType,
                      ImageProgressCallback progress, CancelEventHandle cancelEvent)
    {
        return Result(NewFile(path, capacityInSectors, createType, std::move(progress), cancelEvent));
    }
    int32_t MountVolumes(std::vector<std::string>& volumes);
    int32_t DismountVolumes(size_t count);
    int32_t ReadFileFromVolume(const std::string& volume, void* buffer, uint32_t size, uint32_t* bytes);
    int32_t WriteFileFromVolume(const std::string& volume, const void* buffer, uint32_t size, uint32_t* bytes);

    const CDescriptorFile* GetDescriptor() const { return m_pDescriptor.get(); }
    // The path the last successful ParseFile opened (after the extent fallback).
    const std::wstring& GetParsedPath() const { return m_parsedPath; }

protected:
    int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors, EVMDKCreateType createType,
                    ImageProgressCallback progress, CancelEventHandle cancelEvent);
    int32_t ParseFile(const wchar_t* path) override;
    int32_t ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    // A created flat disk writes on a thread of its own, which takes the
    // bytes from the caller's buffer; a write that failed there fails the
    // next write and the flush.
    int32_t WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                           uint64_t* kept) override;
    // Completes the metadata of an image that NewFile created and reopens it;
    // 4 when the library could not write it.
    int32_t FlushImage() override;
    int32_t WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count) override;

    int32_t InternalParseFile(std::wstring& path, bool fallbackAllowed);
    int32_t FindDescriptorOfExtent(std::wstring& path, int32_t status);
    int32_t ParseSparseFile(dux_formats::DiskFile& file);
    int32_t ParseDescriptorFile(dux_formats::DiskFile& file);

    void CloseDisk(const char* method);
    // Write; with kept given, the thread's mark of a write that keeps the buffer.
    int32_t WriteSectors(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t* kept);
    // Waits for the writes on the thread and the moves into the extent
    // before the disk is used otherwise; false (the failure's text set) when
    // one failed. Ends the thread when stop is set (the disk is closed next).
    bool SettleWrites(bool stop);
    // SettleWrites of the thread alone (a move waits for the writes before it,
    // not for the moves).
    bool SettleThread(bool stop);
    // Stores the library's text for code as the last-error text and logs
    // "<prefix> - <code>, <text>".
    void SetKitError(VixError code, const char* prefix);
    // The kit's text for the code as the last error, without a log line
    // (a write or creation: the caller that reports it logs it).
    void KeepKitError(VixError code);
    void SetPhrase(const char* phraseId);
    // The reason after the phrase set last.
    void AddReason(const std::wstring& reason);
    // A fault found here, told once: its log line, the phrase and the reason
    // naming the value found; returns code.
    int32_t Refuse(int32_t code, const char* phraseId, const std::wstring& reason);
    // A failed read of the file: the file phrase and the read's reason; its code.
    int32_t ReadFailure(const dux::Error& failure);

    VMDK_API_Wrapper* m_pVMDK_API_Wrapper = nullptr;
    VixDiskLibConnection m_connection = nullptr;
    VixDiskLibHandle m_disk = nullptr;
    std::string m_lastError;
    std::unique_ptr<CDescriptorFile> m_pDescriptor;
    VixVolumeHandle* m_volumeHandles = nullptr;
    VixDiskSetHandle m_diskSet = nullptr;

    std::wstring m_parsedPath;
    std::wstring m_createdPath; // set by NewFile until Delete
    bool m_createdStream = false;
    uint32_t m_openFlags = 0;
    bool m_bareSparse = false; // the parsed file is a sparse extent without a descriptor
    std::string m_readPath; // the boot store file ReadFileFromVolume read
    // A created flat disk's writes, on a thread of their own: the disk seen
    // as a file whose writes are the kit's, and the thread's writes into it.
    class KitFile;
    std::unique_ptr<KitFile> m_kitFile;
    std::unique_ptr<dux_formats::CreatedWrites> m_writes;
    // Moves into the extent file of a created flat disk (a file of tmpfs),
    // under way on threads of their own; the kit keeps the file open.
    std::unique_ptr<dux_formats::FileMoves> m_extentMoves;
    int m_extentMovesFd = -1; // the extent they go into; -1 before the first move
    // Bytes the system moved into the extent since its write-back was last
    // started (the kit does the same for its own writes).
    uint64_t m_extentUnsynced = 0;
};
