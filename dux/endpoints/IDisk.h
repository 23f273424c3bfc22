// The disk endpoint interface of the converters: one input or output disk of a
// conversion, opened or created by the endpoint and driven by the conversion
// job through runs of 512-byte sectors.
#pragma once

#include "dux/formats/ImageFile.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The job's window as the endpoints see it: it receives the progress
// (message 1026, WM_USER + 2) and the status texts (message 1025, WM_USER + 1)
// that the endpoints post. The job supplies an implementation that posts the
// messages to its window; a null window receives nothing.
class IJobWindow {
public:
    // Status kinds of message 1025 (its first parameter).
    static constexpr int STATUS_INFO = 1;
    static constexpr int STATUS_ERROR = 2;

    virtual void PostProgress(int percent) = 0;
    virtual void PostStatus(int kind, const std::wstring& text) = 0;

protected:
    ~IJobWindow() = default;
};

// True when the job's cancel event (a Win32 event handle, may be null) is
// signalled; a zero wait, never a block.
bool IsCancelSignalled(CancelEventHandle cancelEvent);

// The progress callback handed to the image creators: posts the percentage
// to the window (nothing without a window).
ImageProgressCallback MakeProgressCallback(IJobWindow* window);

class IDisk {
public:
    IDisk() = default;
    virtual ~IDisk();
    IDisk(const IDisk&) = delete;
    IDisk& operator=(const IDisk&) = delete;

    virtual int32_t CreateInputImage(const std::wstring& path, IJobWindow* window) = 0;
    // path: may be changed to the name actually created.
    // sectorCount: capacity in 512-byte sectors.
    virtual int32_t CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                      IJobWindow* window) = 0;
    virtual int32_t ToRepeat() = 0;
    // delivered: sectors placed in the buffer (may be fewer than count).
    // allZero: preset to true by the caller; true when the delivered sectors
    // are all zero. firstSector is left unchanged.
    virtual int32_t Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero);
    virtual int32_t Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero);
    // Write, where the endpoint may go on reading the buffer after the call
    // returned, until ReleaseKept(kept) has returned (IImageFile::WriteKept);
    // kept is 0 where nothing of it is kept, as Write of an endpoint that
    // does not keep buffers leaves it.
    virtual int32_t WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t& kept)
    {
        kept = 0;
        return Write(buffer, firstSector, count, allZero);
    }
    virtual void ReleaseKept(uint64_t kept) { }
    // False when there is no text; text is left alone without an image.
    virtual bool GetErrorText(std::wstring& text);
    // The failure behind a status this endpoint just returned, with its
    // reason: the one the endpoint recorded where it found the fault (Fail),
    // else its image's (IImageFile::LastError), else its error text.
    virtual dux::Error LastError(int32_t status);
    virtual ImageFileType GetImageType();
    virtual uint64_t GetSectorCount();
    virtual uint32_t GetSectorSize();
    virtual void Delete();
    // After Delete: the name of an output this endpoint made on a host and
    // could not remove there ("" when there is none).
    virtual std::wstring LeftBehind() const { return {}; }
    // The image's Flush status (0 without an image), so that the job can fail
    // a conversion whose metadata did not reach the output.
    virtual int32_t Flush();
    virtual int32_t ActivateMode();
    virtual int32_t Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window);
    virtual uint32_t GetBufferSize();
    // The input's allocation map: how many sectors from firstSector on (at
    // most limit) read as zeros without being read (IImageFile::
    // ZeroRunSectors of the image; 0 without one).
    virtual uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit);
    // True when the output's sectors that are never written read as zeros
    // (a new image), so that a copy may leave the input's empty space
    // unwritten. False unless the endpoint knows it.
    virtual bool UnwrittenReadsZero();
    // Sectors kept as plain bytes of a file, and writes moved from one by
    // the system (IImageFile::PlainFileRange and WriteFromFile of a local
    // image); -1 and NotSupported unless the endpoint's image is a local file.
    virtual int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) { return -1; }
    virtual int32_t WriteFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
    {
        return ImageStatus::NotSupported;
    }
    virtual uint8_t GetMode();
    virtual void SetMode(uint32_t value);

    // Turns an output path whose file exists into the next candidate name:
    // disk.vhdx -> disk(1).vhdx, disk(1).vhdx -> disk(2).vhdx,
    // disk(0).vhdx -> disk(0)(1).vhdx. False when the path has no extension
    // or no name separator ("\", "/" or a space).
    static bool ChangeName(std::wstring& path);

    // The image the endpoint holds (null before one is opened or created).
    IImageFile* GetImage() const { return m_image.get(); }

protected:
    // Deletes the current image first, then takes the new one (and forgets
    // the failure recorded before).
    void ReplaceImage(IImageFile* image);
    // Records a failure found by the endpoint itself; returns its code.
    int32_t Fail(dux::Error error)
    {
        m_failure = std::move(error);
        return m_failure.Code();
    }

    dux::Error m_failure; // the last failure the endpoint found itself

    uint8_t m_mode = 0; // system-disk mark
    uint8_t m_zeroSkip = 1; // read only by the Proxmox endpoint
    std::unique_ptr<IImageFile> m_image;
};

// The boot repair of a copied system disk, installed by the program that
// links it: on a VMDK image (its volumes reached through the disk kit), and
// on an attached disk given by its physical path. Until installed, repairs
// return 19 (not supported).
struct BootRepairHooks {
    std::function<int32_t(IImageFile* vmdkImage)> ActivateRepairMode;
    std::function<int32_t(const std::wstring& physicalPath)> ActivateRepairModeOnDisk;
};
void SetBootRepairHooks(BootRepairHooks hooks);
const BootRepairHooks& GetBootRepairHooks();
