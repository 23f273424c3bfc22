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
    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                 IJobWindow* window) override;
    dux::Error ToRepeat() override;
    // A failure's reason is the host's fault text.
    dux::Error Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    uint32_t GetSectorSize() override { return 512; }
    dux::Error ActivateMode() override { return {}; }
    // A failed or cancelled copy into the medium CreateOutputImage made
    // deletes that medium; one that the service keeps is named by
    // LeftBehind() afterwards.
    void Delete() override;
    std::wstring LeftBehind() const override { return m_leftBehind; }

private:
    VMConverter::OracleVBoxConverter* m_converter;
    std::wstring m_vmId;
    VMConverter::VM* m_vmRecord;
    uint64_t m_sectorCount = 0;
    std::shared_ptr<VMConverter::HardDisk> m_disk;
    std::wstring m_created; // the medium CreateOutputImage made, until Delete
    std::wstring m_leftBehind;
    static dux::Error Failed(const char* what, uint64_t sector, const std::string& why);
    // The client's reason for its last failed call.
    std::string ClientReason() const;
};
