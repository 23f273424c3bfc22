// Raw image: byte i of the file is byte i of the virtual disk.
#pragma once

#include "dux/disk/DiskFile.h"
#include "dux/disk/ImageFile.h"

class CRawImageFile : public IImageFile {
public:
    CRawImageFile() = default;
    ~CRawImageFile() override = default;

    bool IsOpen() override;
    int32_t ParseFile(const wchar_t* path) override;
    int32_t Read(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override;
    void Delete() override;
    int32_t Flush() override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_RAW; }
    bool GetLastErrorText(wchar_t* buffer, uint32_t capacity) override;

    // Creates a new file of the full size (reading as zeros) and keeps it open.
    int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors);

private:
    int32_t CheckTransfer(const void* buffer, uint64_t firstSector, uint32_t count, uint64_t* offset);

    dux_disk::DiskFile m_file;
    std::wstring m_path;
    std::wstring m_errorText;
};
