#include "dux/endpoints/OvirtDisk.h"

#include "dux/converters/KVMConverter.h"
#include "dux/texts/Logger.h"

OvirtDisk::OvirtDisk(VMConverter::KVMConverter* converter, VMConverter::VM* vmRecord)
    : m_converter(converter), m_vmRecord(vmRecord)
{ }

int32_t OvirtDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    if (!m_converter)
        return -1;
    // The disk whose id is the path, exactly; a path that names no disk of
    // the VM is no input.
    const VMConverter::HardDisk* found = nullptr;
    if (m_vmRecord)
        for (const auto& disk : m_vmRecord->m_disks)
            if (disk && disk->m_path == path)
                found = disk.get();
    if (!found) {
        report_error(LogLevel::Error, -1, "ERROR: OvirtDisk::CreateInputImage: No disk of the VM has the id %ls",
                     path.c_str());
        return ImageStatus::OpenFailed;
    }
    // Thin (QCOW2) and preallocated disks alike: the whole virtual disk, up
    // to the backup partition table in its last sectors.
    m_sectorCount = found->m_allocatedSize / 512;
    auto& client = m_converter->Client();
    client.SetDiskId(VMConverter::ToUtf8(path));
    if (!client.AddImageTransfer(false))
        return ImageStatus::OpenFailed;
    return 0;
}

int32_t OvirtDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    if (!m_converter || !m_converter->Client().readBufferFromDisk(buffer, int(count * 512), firstSector * 512))
        return 1;
    delivered = count;
    allZero = false;
    return 0;
}

int32_t OvirtDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool)
{
    return m_converter && m_converter->Client().writeBufferToDisk(buffer, int(count * 512), firstSector * 512, false)
               ? 0
               : 1;
}
