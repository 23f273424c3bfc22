// QCOW2 images in a file on a Proxmox node: the QCOW2 engine of this folder
// over the Proxmox client's SFTP file (every read and write at an explicit
// offset, pipelined by the client; the size through a stat of the remote file).
#pragma once

#include "dux/formats/Qcow2File.h"

namespace VMConverter {
class ProxmoxConverter;
}

namespace Proxmox {

// The remote file as the engine's positioned file: the file the client has
// open; opening and closing belong to the endpoint.
class RemoteDiskFile : public dux_formats::DiskFile {
public:
    explicit RemoteDiskFile(VMConverter::ProxmoxConverter* converter) : m_converter(converter) { }
    ~RemoteDiskFile() override { ResetState(); }
    bool OpenExisting(const std::wstring&, bool) override;
    bool CreateNew(const std::wstring&) override;
    void Close() override { ResetState(); }
    bool IsOpen() const override { return true; }

protected:
    long RawRead(void* buffer, size_t size, uint64_t offset) override;
    long RawWrite(const void* buffer, size_t size, uint64_t offset) override;
    bool RawSize(uint64_t* size) override;
    bool RawSetSize(uint64_t size) override;
    // Waits for the answers of the writes sent (nothing is flushed on the node).
    bool RawSync() override;

private:
    VMConverter::ProxmoxConverter* m_converter;
};

namespace detail {
struct RemoteFileHolder {
    explicit RemoteFileHolder(VMConverter::ProxmoxConverter* c) : remote(c) { }
    RemoteDiskFile remote;
};
} // namespace detail

class QCOW2SSH : private detail::RemoteFileHolder, public CQCOW2File {
public:
    // version: of the header a NewFile writes (2 or 3); reading takes both.
    QCOW2SSH(VMConverter::ProxmoxConverter* converter, uint32_t version);

    bool IsOpen() override { return true; }
    void Delete() override { }
    uint64_t GetAllocatedSectors() override { return 0; }
    ImageFileType GetImageType() override { return IMAGE_TYPE_QCOW2_V3; }
    uint32_t GetBlockSize() override { return 65536; }
};

} // namespace Proxmox
