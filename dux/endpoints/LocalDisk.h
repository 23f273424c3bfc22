// The disk endpoint on an image file of the local file system: the input of
// a conversion from a local image, or the output into a new local image.
#pragma once

#include "dux/endpoints/IDisk.h"

#include <string>
#include <vector>

class LocalDisk : public IDisk {
public:
    // cancelEvent: the job's manual-reset cancel event (not owned; may be null).
    explicit LocalDisk(CancelEventHandle cancelEvent);
    ~LocalDisk() override;

    // Opens an existing image read-only, its class chosen by the extension
    // (ignoring case); 25 for an unknown extension.
    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    // Creates a new image of the type at the path, or at the first free name
    // derived from it by ChangeName; path then names the file created.
    // sectorCount is in 512-byte sectors. The image is written under a
    // temporary name in a hidden folder beside it (".<name>.partial-XXXXXX",
    // the name shortened there when it is long, with an owner file that the
    // run holds locked) and takes its name in Flush; until then the stop
    // signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE) remove it and say so. Such
    // folders of the same output name that killed runs left are removed
    // first. Without the folder nothing is created (1, with the reason).
    dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                 IJobWindow* window) override;
    // A local image is not reopened: always 24.
    dux::Error ToRepeat() override;
    // The boot repair of the written image (VMDK through the disk kit, VHD and
    // VHDX attached first); 19 for raw and QCOW2, 25 for the other types.
    dux::Error ActivateMode() override;
    // Deletes the image; an output this endpoint created is removed from the
    // disk with every file it made, whatever the format's own Delete keeps.
    void Delete() override;
    // The image's Flush, then an output's files on the disk and under their
    // final names; WriteFailed (with the reason) when that fails.
    dux::Error Flush() override;
    // The image's own; a failure's reason names the user's output where the
    // image named the file under its temporary name.
    dux::Error Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override
    {
        return Shown(IDisk::Read(buffer, firstSector, count, delivered, allZero));
    }
    dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override
    {
        return Shown(IDisk::Write(buffer, firstSector, count, allZero));
    }
    // After CreateOutputImage: the file that took the name asked for (the
    // name itself, or a file made with it such as a flat VMDK's extent), so
    // that the caller names it; empty when the name was free.
    const std::wstring& TakenName() const { return m_takenName; }
    // A created output is a new image: what is never written reads as zeros.
    bool UnwrittenReadsZero() override { return !m_createdPath.empty() && m_image != nullptr; }
    // The image's own (a write thread that reads the buffer later).
    dux::Error WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                         uint64_t& kept) override
    {
        kept = 0;
        if (!m_image)
            return IDisk::Write(buffer, firstSector, count, allZero);
        return Shown(m_image->WriteKept(buffer, firstSector, count, allZero, &kept));
    }
    void ReleaseKept(uint64_t kept) override
    {
        if (m_image)
            m_image->ReleaseKept(kept);
    }
    // The image's own (a raw image's file).
    int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) override
    {
        return m_image ? m_image->PlainFileRange(firstSector, count, offset) : -1;
    }
    dux::Error WriteFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count) override
    {
        return m_image ? Shown(m_image->WriteFromFile(fd, fileOffset, firstSector, count))
                       : IDisk::WriteFromFile(fd, fileOffset, firstSector, count);
    }

private:
    // Creates the image of the type at a free path.
    dux::Error CreateImage(const std::wstring& path, uint64_t sectorCount, ImageFileType type, IJobWindow* window);

    void RemoveCreated(const std::wstring& path, ImageFileType type);
    // Removes an output still under its temporary name, and its folder.
    void DropPartial();
    // The failure with the hidden folder's files named as the output's.
    dux::Error Shown(const dux::Error& failure) const;
    // Gives the file at source its final name target (the k-th file named)
    // by a second link, or by a move where the file system has no links;
    // false with errno set when it cannot. A stop meanwhile removes target.
    bool GiveName(int k, const std::string& source, const std::string& target, std::vector<bool>* moved);

    CancelEventHandle m_cancelEvent;
    std::wstring m_createdPath; // the output created, until deleted
    ImageFileType m_createdType = IMAGE_TYPE_UNKNOWN;
    std::wstring m_finalPath; // the name the output takes once whole
    std::string m_partialFolder; // the temporary folder, until then
    int m_ownerFd = -1; // its owner file, locked while the folder is ours
    int m_partialSlot = -1; // its entry for the stop signals
    bool m_published = false; // the output has its final name
    std::wstring m_takenName; // see TakenName
};
