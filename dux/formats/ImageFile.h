// The image-file interface every virtual-disk format of the converters
// implements, the image-type codes and the image status codes.
#pragma once

#include "dux/texts/Error.h"

#include <cstdint>
#include <functional>
#include <utility>
#include <string>

// Format and allocation of an image (returned by GetImageType, passed to
// NewFile and to the endpoints' CreateOutputImage).
enum ImageFileType : uint32_t {
    IMAGE_TYPE_UNKNOWN = 0,
    IMAGE_TYPE_RAW = 1,
    IMAGE_TYPE_RAW_KVM = 2,
    IMAGE_TYPE_VMDK_PREALLOCATED = 3,
    IMAGE_TYPE_VMDK_GROWABLE = 4,
    IMAGE_TYPE_VMDK_STREAM_OPTIMIZED = 5,
    IMAGE_TYPE_VMDK_VMFS_FLAT = 6,
    IMAGE_TYPE_VHD_FIXED = 7,
    IMAGE_TYPE_VHD_DYNAMIC = 8,
    IMAGE_TYPE_VHDX_4K_DYNAMIC = 9,
    IMAGE_TYPE_VHDX_4K_FIXED = 10,
    IMAGE_TYPE_VHDX_DYNAMIC = 11,
    IMAGE_TYPE_VHDX_FIXED = 12,
    IMAGE_TYPE_QCOW2_V2 = 13,
    IMAGE_TYPE_QCOW2_V3 = 14,
    IMAGE_TYPE_VDI_GROWABLE = 15,
    IMAGE_TYPE_VDI_PREALLOCATED = 16,
    IMAGE_TYPE_VMDK_ESX_THIN = 17,
    IMAGE_TYPE_VMDK_ESX_PREALLOCATED = 18,
};

// Image status codes: the codes of the images' failures (dux::Error::Code)
// and of Mount.
namespace ImageStatus {
constexpr int32_t Success = 0;
constexpr int32_t CreateFailed = 1; // file cannot be created, structure or data cannot be written
constexpr int32_t OpenFailed = 2; // cannot be opened, not the format, a structure cannot be read
constexpr int32_t ReadFailed = 3;
constexpr int32_t WriteFailed = 4;
constexpr int32_t SeekFailed = 5; // positioning failed (raw), any I/O of a VHD body
constexpr int32_t FileExists = 6; // creating: exists; opening: not found
constexpr int32_t InvalidArgument = 7;
constexpr int32_t NotOpen = 9;
constexpr int32_t Misaligned = 10;
constexpr int32_t InvalidFormat = 11;
constexpr int32_t DescriptorMissing = 12;
constexpr int32_t InvalidName = 13;
constexpr int32_t DecompressFailed = 16;
constexpr int32_t OutOfMemory = 17;
constexpr int32_t AttachFailed = 18;
constexpr int32_t NotSupported = 19;
constexpr int32_t BufferTooSmall = 23;
constexpr int32_t CannotReopen = 24;
constexpr int32_t NoImageClass = 25;
} // namespace ImageStatus

// Phrase ids of the last-error texts; the text stored is the phrase in the
// current language, looked up through the resolver the program installs.
#define IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN "IDS_IMAGE_CONVERTER_ERROR_FILE_OPEN"
#define IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE "IDS_IMAGE_CONVERTER_ERROR_FILE_CREATE"
#define IDS_IMAGE_CONVERTER_ERROR_FILE_EXISTS "IDS_IMAGE_CONVERTER_ERROR_FILE_EXISTS"
#define IDS_IMAGE_CONVERTER_ERROR_FILE_IO "IDS_IMAGE_CONVERTER_ERROR_FILE_IO"
#define IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT "IDS_IMAGE_CONVERTER_ERROR_INVALID_FORMAT"
#define IDS_IMAGE_CONVERTER_ERROR_PARAM "IDS_IMAGE_CONVERTER_ERROR_PARAM"
#define IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY "IDS_IMAGE_CONVERTER_ERROR_OUT_OF_MEMORY"
#define IDS_IMAGE_CONVERTER_ERROR_SUPPORT "IDS_IMAGE_CONVERTER_ERROR_SUPPORT"

// The phrase lookup of the language manager: wide text of a phrase id in the
// current language, empty when no language is loaded. Until a program
// installs one, every phrase is empty.
using PhraseResolver = std::function<std::wstring(const char* phraseId)>;
void SetPhraseResolver(PhraseResolver resolver);
std::wstring GetPhraseText(const char* phraseId);

// Abstract image file. Sector numbers and counts are in sectors of
// GetSectorSize() bytes; buffers hold count * sector size bytes.
//
// Every operation that can fail returns none or the failure (its image
// status code and its reason, made by the format where it found the fault);
// the status codes the formats work with inside stay behind that.
class IImageFile {
public:
    virtual ~IImageFile();
    virtual bool IsOpen() = 0;
    dux::Error Open(const wchar_t* path) { return Result(ParseFile(path)); }
    // allZero may be null; the caller presets it to true.
    dux::Error Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero)
    {
        return Result(ReadImage(buffer, firstSector, count, allZero));
    }
    dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
    {
        return Result(WriteImage(buffer, firstSector, count, allZero));
    }
    // Write, where the image may go on reading the caller's buffer after the
    // call returned (a write thread takes the bytes from there instead of a
    // copy): the caller leaves the buffer untouched until ReleaseKept(*kept)
    // has returned. *kept is 0 where nothing of it is kept. A failure of a
    // kept write fails a later write and the Flush, as one of Write does.
    dux::Error WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t* kept)
    {
        return Result(WriteImageKept(buffer, firstSector, count, allZero, kept));
    }
    // Returns once the image reads the buffers of its kept writes up to kept
    // no more.
    virtual void ReleaseKept(uint64_t kept) { }
    virtual uint64_t GetCapacityInSectors() = 0;
    virtual uint64_t GetAllocatedSectors() = 0;
    virtual void Delete() = 0;
    // Writes pending metadata, so that a failed metadata write fails the
    // conversion instead of passing unseen.
    dux::Error Flush() { return Result(FlushImage()); }
    virtual ImageFileType GetImageType() = 0;
    virtual bool GetLastErrorText(wchar_t* buffer, uint32_t capacity) = 0;
    virtual uint32_t GetBlockSize() { return 65536; }
    virtual uint32_t GetSectorSize() { return 512; }
    // The changed sectors of a running source, run by run (NotSupported
    // where the image has none to tell).
    dux::Error Synchronization(void* buffer, uint64_t* startSector, uint64_t* sectorCount)
    {
        return Result(SynchronizeImage(buffer, startSector, sectorCount));
    }
    // The allocation map of an opened image: how many sectors from
    // firstSector on (at most limit, never past the capacity) read as zeros
    // without being read, because the image holds nothing there (no cluster,
    // block or grain, and no parent that could). 0 when the sector is held
    // or the format does not tell; the copy loop then reads as usual.
    virtual uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit) { return 0; }
    // Where the image keeps the sectors [firstSector, firstSector + count) as
    // plain bytes of one file, in order (a raw image): that file's
    // descriptor, with *offset the byte offset of the first; -1 elsewhere.
    virtual int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) { return -1; }
    // Writes the sectors [firstSector, firstSector + count) with the bytes of
    // a plain file from fileOffset on, moved by the system (copy_file_range)
    // without passing through this process. NotSupported where the image or
    // the file systems cannot: nothing is then written, and the caller writes
    // the sectors itself. Otherwise the write's failure, or none.
    dux::Error WriteFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
    {
        return Result(WriteImageFromFile(fd, fileOffset, firstSector, count));
    }

    // The first two 512-byte sectors of the virtual disk after a successful
    // Open (raw and VHD); zero otherwise.
    const uint8_t* GetSectorBuffer() const { return m_sectorBuffer; }

protected:
    // The formats' own steps, each returning an image status code; the
    // failure behind a code is LastError's. Only the forms above call them.
    virtual int32_t ParseFile(const wchar_t* path) = 0;
    virtual int32_t ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) = 0;
    virtual int32_t WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) = 0;
    virtual int32_t WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                                   uint64_t* kept)
    {
        *kept = 0;
        return WriteImage(buffer, firstSector, count, allZero);
    }
    virtual int32_t FlushImage() = 0;
    virtual int32_t SynchronizeImage(void* buffer, uint64_t* startSector, uint64_t* sectorCount)
    {
        return ImageStatus::NotSupported;
    }
    virtual int32_t WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
    {
        return ImageStatus::NotSupported;
    }
    // The failure behind a status this image just returned: the status with
    // the last-error text as its reason. A format that knows more (the
    // system's reason of a failed file operation) overrides it.
    virtual dux::Error LastError(int32_t status);
    // None for success, else LastError of the status.
    dux::Error Result(int32_t status) { return status == ImageStatus::Success ? dux::Error() : LastError(status); }

    uint8_t m_sectorBuffer[1024] = {};
};

// Progress callback of NewFile (percentage done) and the cancel event handle
// that creators test with a zero wait.
using ImageProgressCallback = std::function<void(int percent)>;
using CancelEventHandle = void*;

// Base of the VHD and VHDX classes: mounting and creation with progress.
class MicrosoftFile : public IImageFile {
public:
    virtual int32_t Mount(std::wstring& physicalPath) = 0;
    dux::Error Create(const wchar_t* path, uint64_t capacityInSectors, ImageFileType type,
                      ImageProgressCallback progress, CancelEventHandle cancelEvent)
    {
        return Result(NewFile(path, capacityInSectors, type, std::move(progress), cancelEvent));
    }

protected:
    virtual int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors, ImageFileType type,
                            ImageProgressCallback progress, CancelEventHandle cancelEvent) = 0;
};

// The last-error text of an image class and the one way a format sets it
// with a formatted message.
class ImageErrorText {
protected:
    // Stores the formatted text (up to 1023 characters) and returns status.
    int32_t Fail(int32_t status, const wchar_t* format, ...);

    std::wstring m_errorText;
};

// Copies a stored error text into a caller's buffer the VHD/VHDX way: false
// when the text is empty or it and its NUL do not fit.
bool CopyErrorTextWhole(const std::wstring& text, wchar_t* buffer, uint32_t capacity);
