// Raw image: byte i of the file is byte i of the virtual disk.
#pragma once

#include "dux/formats/CreatedWrites.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/ImageFile.h"

#include <memory>

class CRawImageFile : public IImageFile {
public:
    // readOnly: ParseFile opens the file for reading only (inputs).
    explicit CRawImageFile(bool readOnly = false);
    ~CRawImageFile() override;

    bool IsOpen() override;
    void ReleaseKept(uint64_t kept) override;
    // The file's size in sectors, a last partial sector counted whole.
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override;
    // The holes of the file (SEEK_DATA), within the size it had when opened.
    uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit) override;
    // An input's sectors within the size it had when opened.
    int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) override;
    void Delete() override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_RAW; }
    bool GetLastErrorText(wchar_t* buffer, uint32_t capacity) override;

    dux::Error Create(const wchar_t* path, uint64_t capacityInSectors)
    {
        return Result(NewFile(path, capacityInSectors));
    }

protected:
    int32_t ParseFile(const wchar_t* path) override;
    int32_t ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    // Where a created image writes on its thread, the thread takes the bytes
    // from the caller's buffer.
    int32_t WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                           uint64_t* kept) override;
    int32_t WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count) override;
    int32_t FlushImage() override;
    // The text, and the file's system error behind it (WithSystemReason).
    dux::Error LastError(int32_t status) override;
    // Creates a new file of the full size (reading as zeros) and keeps it open.
    int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors);

private:
    // Write; with kept given, the thread's mark of a write that keeps the buffer.
    int32_t WriteBytes(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* kept);
    int32_t CheckTransfer(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* offset);
    // For an input: asks the system to fetch what follows a read in the same
    // stretch of data (up to the next hole, at most a few MiB ahead), so that
    // the reads after it find it in memory instead of waiting for the disk.
    void ReadAhead(uint64_t offset, size_t bytes);

    dux_formats::DiskFile m_file;
    std::wstring m_path;
    std::wstring m_errorText;
    bool m_readOnly = false;
    uint64_t m_sizeAtOpen = 0; // bytes of the file when opened or created
    uint64_t m_aheadFrom = 0, m_aheadTo = 0; // the stretch asked for last
    // The look-ahead's asks go to the system on a thread of their own, with
    // a descriptor of its own: the ask waits while the disk's queue is full
    // (beside large writes of the output), and the copy must not.
    std::unique_ptr<dux_formats::FileHints> m_aheadAsks;
    bool m_aheadInMemory = false; // the file is on tmpfs: asked on the reads' thread
    uint64_t m_dataFrom = 0, m_dataEnd = 0; // the stretch of data the look-ahead found last
    uint64_t m_runDataFrom = 0, m_runDataEnd = 0; // the stretch of data a zero-run question met last
    // The writes of a new image, on a thread of their own; a failed one
    // fails the flush. After m_file: it ends before the file closes.
    dux_formats::CreatedWrites m_writes{m_file};
    // Of a created image: the end of its body that read as zeros at creation,
    // and the end of the furthest write since (0 for an opened image).
    uint64_t m_freshEnd = 0, m_writtenEnd = 0;
};
