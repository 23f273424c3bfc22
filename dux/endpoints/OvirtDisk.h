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
    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    dux::Error CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*) override { return {}; }
    dux::Error ToRepeat() override { return dux::Error(1, L"an oVirt disk's transfer is not opened again"); }
    dux::Error Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    uint32_t GetSectorSize() override { return 512; }
    dux::Error ActivateMode() override { return {}; }

private:
    VMConverter::KVMConverter* m_converter;
    VMConverter::VM* m_vmRecord;
    uint64_t m_sectorCount = 0;
};
