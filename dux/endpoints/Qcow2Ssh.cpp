#include "dux/endpoints/Qcow2Ssh.h"

#include "dux/converters/ProxmoxConverter.h"

#include <cerrno>
#include <climits>

namespace Proxmox {

bool RemoteDiskFile::OpenExisting(const std::wstring&, bool)
{
    ResetState();
    return true;
}

bool RemoteDiskFile::CreateNew(const std::wstring&)
{
    ResetState();
    return true;
}

long RemoteDiskFile::RawRead(void* buffer, size_t size, uint64_t offset)
{
    int32_t n = m_converter->Client().Read(buffer, int32_t(std::min<size_t>(size, INT32_MAX)), offset);
    if (n < 0)
        errno = EIO;
    return n;
}

long RemoteDiskFile::RawWrite(const void* buffer, size_t size, uint64_t offset)
{
    int32_t n = m_converter->Client().Write(buffer, int32_t(std::min<size_t>(size, INT32_MAX)), offset);
    if (n < 0)
        errno = EIO;
    return n;
}

bool RemoteDiskFile::RawSize(uint64_t* size)
{
    auto& client = m_converter->Client();
    if (!client.GetFileSizeViaSSH(client.sftp, client.openFilePath, *size)) {
        errno = EIO;
        return false;
    }
    return true;
}

// Only grows the file (the new end a hole); the engine never shrinks one.
bool RemoteDiskFile::RawSetSize(uint64_t size)
{
    uint64_t now = 0;
    if (!RawSize(&now))
        return false;
    if (size <= now)
        return size == now;
    if (!m_converter->Client().SetFileSize(size)) {
        errno = EIO;
        return false;
    }
    return true;
}

// The answers of the writes sent: a write the node refused fails here.
bool RemoteDiskFile::RawSync()
{
    if (!m_converter->Client().Drain()) {
        errno = EIO;
        return false;
    }
    return true;
}

QCOW2SSH::QCOW2SSH(VMConverter::ProxmoxConverter* converter, uint32_t version)
    : detail::RemoteFileHolder(converter), CQCOW2File(version >= 3 ? 3 : 2, remote)
{
    m_fullHeader = true;
    // The session's cipher runs on the write thread while the copy reads and
    // lays out the next clusters.
    m_writeBehindAnyFile = true;
}

} // namespace Proxmox
