// The disk endpoint of a VHD or VHDX on a Hyper-V host: the host's disks are
// files on its shares (the UNC root), connected with the credentials of the
// Hyper-V connection; the image classes read and write them directly. It
// also carries the synchronisation of the blocks a running VM changed while
// its disk was copied.
#pragma once

#include "dux/kit/IVMConverter.h"
#include "dux/endpoints/IDisk.h"

#include <string>

class HyperVDisk : public IDisk {
public:
    HyperVDisk(VMConverter::IVMConverter* converter, const std::wstring& vmId, VMConverter::VM* vm,
               CancelEventHandle cancelEvent);
    ~HyperVDisk() override;

    dux::Error CreateInputImage(const std::wstring& path, IJobWindow* window) override;
    // The caller's path stays as it is; the file made is RemotePath().
    dux::Error CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type,
                                 IJobWindow* window) override;
    // Flushes a written image, then opens the remote path again (writable).
    dux::Error ToRepeat() override;
    // The boot repair of the written image on its attached disk.
    dux::Error ActivateMode() override;
    // Copies the changed runs of the differencing image at path into output;
    // zero runs are written as data, and a block whose data cannot be read
    // fails the pass. The output is flushed after it.
    dux::Error Synchronization(const std::wstring& path, IDisk* output, IJobWindow* window) override;

    // Connects the host's shares for the record (0 without a password).
    static uint32_t connect(const VMConverter::ConnectHyperV& record);
    // The remote path of a disk path the host reports: false (7) for a UNC
    // path without a server separator.
    static bool InputRemotePath(const VMConverter::ConnectHyperV& record, const std::wstring& path,
                                std::wstring& remote);
    static std::wstring OutputRemotePath(const VMConverter::ConnectHyperV& record, const std::wstring& path);
    // Makes the folders of an output path inside the share of the host's
    // volume; the failure names the path and what is missing.
    static dux::Error CreateDirectories(const std::wstring& path);

    const std::wstring& RemotePath() const { return m_remotePath; }

private:
    std::shared_ptr<VMConverter::ConnectHyperV> Record() const;

    VMConverter::IVMConverter* m_converter;
    std::wstring m_vmId;
    VMConverter::VM* m_vm;
    CancelEventHandle m_cancelEvent;
    std::wstring m_remotePath;
};
