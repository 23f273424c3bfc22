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

    // Every call that can fail returns none or the failure, its reason made
    // by the endpoint where it found the fault (the host's answer, the file,
    // the system's words) or taken over from its image.
    virtual dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) = 0;
    // path: may be changed to the name actually created.
    // sectorCount: capacity in 512-byte sectors.
    virtual dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                         IJobWindow* window) = 0;
    // Opens the disk again after a failed read or write; a failure (code
    // CannotReopen where the endpoint cannot) when the call is not repeated.
    virtual dux::Error ToRepeat() = 0;
    // delivered: sectors placed in the buffer (may be fewer than count).
    // allZero: preset to true by the caller; true when the delivered sectors
    // are all zero. firstSector is left unchanged.
    virtual dux::Error Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero);
    virtual dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero);
    // Write, where the endpoint may go on reading the buffer after the call
    // returned, until ReleaseKept(kept) has returned (IImageFile::WriteKept);
    // kept is 0 where nothing of it is kept, as Write of an endpoint that
    // does not keep buffers leaves it.
    virtual dux::Error WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t& kept)
    {
        kept = 0;
        return Write(buffer, firstSector, count, allZero);
    }
    virtual void ReleaseKept(uint64_t kept) { }
    virtual ImageFileType GetImageType();
    virtual uint64_t GetSectorCount();
    virtual uint32_t GetSectorSize();
    virtual void Delete();
    // After Delete: the name of an output this endpoint made on a host and
    // could not remove there ("" when there is none).
    virtual std::wstring LeftBehind() const { return {}; }
    // The image's Flush (none without an image), so that the job can fail
    // a conversion whose metadata did not reach the output.
    virtual dux::Error Flush();
    // The boot repair of a written system disk (NotSupported by default).
    virtual dux::Error ActivateMode();
    virtual dux::Error Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window);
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
    virtual dux::Error WriteFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
    {
        return dux::Error(ImageStatus::NotSupported, {});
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
    // Deletes the current image first, then takes the new one.
    void ReplaceImage(IImageFile* image);
    // The failure of an attach (MicrosoftFile::Mount) of the image named
    // name for the boot repair: the status with the image's own words.
    static dux::Error AttachFailure(IImageFile& image, int32_t status, const std::wstring& name);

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
