// The disk endpoint of an oVirt disk: reads and writes byte ranges through
// the image transfers of the oVirt converter's client. Creating the target
// disk with its upload transfer, closing and finalizing the transfer belong
// to the converter and the job, not to this endpoint.
#pragma once

#include "dux/endpoints/IDisk.h"

#include <string>

namespace VMConverter {
class KVMConverter;
class VM;
} // namespace VMConverter

class OvirtDisk : public IDisk {
public:
    // converter and vmRecord are the job's, not owned.
    OvirtDisk(VMConverter::KVMConverter* converter, VMConverter::VM* vmRecord);

    // path: the engine's id of one of the VM record's disks (matched exactly).
    int32_t CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    int32_t CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*) override { return 0; }
    int32_t ToRepeat() override { return 1; }
    int32_t Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    int32_t Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    uint32_t GetSectorSize() override { return 512; }
    int32_t ActivateMode() override { return 0; }
    int32_t Synchronization(const std::wstring&, IDisk*, IJobWindow*) override { return ImageStatus::NotSupported; }

private:
    VMConverter::KVMConverter* m_converter;
    VMConverter::VM* m_vmRecord;
    uint64_t m_sectorCount = 0;
};
