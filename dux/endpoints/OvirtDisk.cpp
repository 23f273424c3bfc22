/*
 * Serves the sectors of an oVirt disk through the client of the converter. CreateInputImage finds
 * the disk in the VM record, sets its id on the client and asks for a transfer; Read and Write
 * then turn sectors into byte ranges on that same client. They pass no disk id, so the client's
 * current disk is state they share with its other users.
 */
#include "dux/endpoints/OvirtDisk.h"

#include "dux/converters/KVMConverter.h"
#include "dux/kit/ConverterKit.h"

OvirtDisk::OvirtDisk(VMConverter::KVMConverter* converter, VMConverter::VM* vmRecord)
    : m_converter(converter), m_vmRecord(vmRecord)
{ }

dux::Error OvirtDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    if (!m_converter)
        return dux::Error(-1, L"the oVirt disk " + path + L" has no connection to its engine");
    // The disk whose id is the path, exactly; a path that names no disk of
    // the VM is no input.
    const VMConverter::HardDisk* found = nullptr;
    if (m_vmRecord)
        for (const auto& disk : m_vmRecord->m_disks)
            if (disk && disk->m_path == path)
                found = disk.get();
    if (!found)
        return dux::Error(ImageStatus::OpenFailed, L"no disk of the VM has the id " + path);
    // Thin (QCOW2) and preallocated disks alike: the whole virtual disk, up
    // to the backup partition table in its last sectors.
    m_sectorCount = found->m_allocatedSize / 512;
    auto& client = m_converter->Client();
    // The id has to be set first, because AddImageTransfer is not told which disk is meant.
    client.SetDiskId(VMConverter::ToUtf8(path));
    if (!client.AddImageTransfer(false))
        return dux::Error(ImageStatus::OpenFailed, L"the engine gave no transfer of the disk " + path);
    return {};
}

dux::Error OvirtDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    // Sector 2048 with a count of 128 becomes 65,536 bytes at offset 1,048,576. The length is an
    // int, so count may be at most 4,194,303; the offset is computed in 64 bits.
    if (!m_converter || !m_converter->Client().readBufferFromDisk(buffer, int(count * 512), firstSector * 512))
        return dux::Error(1, L"the oVirt engine refused the read of " + std::to_wstring(count) +
                                 L" sectors at sector " + std::to_wstring(firstSector) + L" of the disk " +
                                 (m_converter ? VMConverter::FromUtf8(m_converter->Client().DiskId()) : L""));
    // A successful call counts as the whole request; there is no partial delivery here, and no
    // check for zeros.
    delivered = count;
    allZero = false;
    return {};
}

dux::Error OvirtDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool)
{
    if (m_converter && m_converter->Client().writeBufferToDisk(buffer, int(count * 512), firstSector * 512, false))
        return {};
    return dux::Error(1, L"the oVirt engine refused the write of " + std::to_wstring(count) + L" sectors at sector " +
                             std::to_wstring(firstSector) + L" of the disk " +
                             (m_converter ? VMConverter::FromUtf8(m_converter->Client().DiskId()) : L""));
}
