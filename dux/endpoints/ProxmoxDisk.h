// The disk endpoint of a disk file on a Proxmox VE node: raw sectors moved
// over the Proxmox client's SFTP file, or a QCOW2 image through QCOW2SSH.
#pragma once

#include "dux/endpoints/IDisk.h"

#include <memory>
#include <string>
#include <vector>

namespace VMConverter {
class ProxmoxConverter;
class VM;
} // namespace VMConverter
namespace Proxmox {
class QCOW2SSH;
class RemoteDiskFile;
} // namespace Proxmox

class ProxmoxDisk : public IDisk {
public:
    // formatText: the conversion's output-format keyword ("ft_raw",
    // "ft_qcow2", "ft_qcow2_v3").
    ProxmoxDisk(VMConverter::ProxmoxConverter* converter, VMConverter::VM* vm, bool zeroSkip,
                const std::wstring& formatText);
    ~ProxmoxDisk() override;

    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                 IJobWindow* window) override;
    dux::Error ToRepeat() override;
    dux::Error Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero) override;
    dux::Error Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    // A QCOW2 volume's write thread reads the buffer itself (IDisk::WriteKept).
    dux::Error WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                         uint64_t& kept) override;
    void ReleaseKept(uint64_t kept) override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_UNKNOWN; }
    uint64_t GetSectorCount() override { return m_sectorCount; }
    uint32_t GetSectorSize() override { return 512; }
    void Delete() override;
    dux::Error Flush() override;
    dux::Error ActivateMode() override { return {}; }
    // A QCOW2 input's unallocated and zero clusters.
    uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit) override;
    // A new QCOW2 image, and a raw output in a regular file that the open
    // emptied, read as zeros where nothing is written.
    bool UnwrittenReadsZero() override;

    int32_t Kind() const { return m_kind; }
    Proxmox::QCOW2SSH* Image() const { return m_qcow2.get(); }

private:
    std::wstring Node() const;
    // A failure of code: the client's reason for the last failed SSH or SFTP
    // step, else what failed.
    dux::Error Failed(int32_t code, const std::wstring& what) const;
    // The image's failure, with the client's reason in its place where an
    // SSH or SFTP step failed.
    dux::Error Failed(const dux::Error& failure) const;

    std::unique_ptr<Proxmox::QCOW2SSH> m_qcow2;
    VMConverter::ProxmoxConverter* m_converter;
    VMConverter::VM* m_vm;
    uint64_t m_sectorCount = 0;
    std::wstring m_path;
    int32_t m_kind = 0; // 0 raw, 1 QCOW2, 2 QCOW2 version 3 (until the image is made)
    int32_t m_qcowVersion = -1;
    std::vector<uint8_t> m_zero;
    // A raw output in a new, empty regular file: zero pieces of the data are
    // left as holes, and Flush sizes the file.
    std::unique_ptr<Proxmox::RemoteDiskFile> m_freshRaw;
    uint64_t m_outputBytes = 0;
};
