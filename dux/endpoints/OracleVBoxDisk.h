// The disk endpoint of a VirtualBox medium: reads and writes it through the
// VirtualBox converter and the bridge's medium I/O, as Base64 text. Creating
// the target VM and closing the media (CloseIO) belong to the converter and
// the job, not to this endpoint.
#pragma once

#include "dux/endpoints/IDisk.h"

#include <memory>
#include <string>

namespace VMConverter {
class OracleVBoxConverter;
class VM;
class HardDisk;
} // namespace VMConverter

class OracleVBoxDisk : public IDisk {
public:
    // converter and vmRecord are the job's, not owned.
    OracleVBoxDisk(VMConverter::OracleVBoxConverter* converter, const std::wstring& vmId, VMConverter::VM* vmRecord);

    // path: the location of one of the VM record's disks (matched exactly).
    int32_t CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    int32_t CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                              IJobWindow* window) override;
    int32_t ToRepeat() override;
    int32_t Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    int32_t Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    uint32_t GetSectorSize() override { return 512; }
    int32_t ActivateMode() override { return 0; }
    int32_t Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window) override;
    // A failed or cancelled copy into the medium CreateOutputImage made
    // deletes that medium; one that the service keeps is named by
    // LeftBehind() afterwards.
    void Delete() override;
    std::wstring LeftBehind() const override { return m_leftBehind; }
    // Why the last read or write failed, in words (the host's fault text).
    bool GetErrorText(std::wstring& text) override;

private:
    VMConverter::OracleVBoxConverter* m_converter;
    std::wstring m_vmId;
    VMConverter::VM* m_vmRecord;
    uint64_t m_sectorCount = 0;
    std::shared_ptr<VMConverter::HardDisk> m_disk;
    std::wstring m_created; // the medium CreateOutputImage made, until Delete
    std::wstring m_leftBehind;
    std::wstring m_errorText; // of the last failed read or write
    void Failed(const char* what, uint64_t sector, const std::string& why);
};
