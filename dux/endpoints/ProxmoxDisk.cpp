/*
 * Reads and writes one disk of a Proxmox VM over the converter's SSH client, as a raw image or
 * through a qcow2 object that uses the same converter. CreateInputImage or CreateOutputImage picks
 * the format and opens the connection, so one of them must come before Read and Write. From then
 * on the presence of m_qcow2 decides the path of a call, and m_freshRaw marks a raw output file
 * that was just emptied. Flush ends the work on an output and has the node rescan the VM. Where
 * the client has recorded an SSH failure, Failed puts its text in place of the local one.
 */
#include "dux/endpoints/ProxmoxDisk.h"

#include "dux/kit/ConverterKit.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/formats/Helpers.h"
#include "dux/endpoints/Qcow2Ssh.h"

using VMConverter::ProxmoxConverter;
using VMConverter::ProxmoxVM;

ProxmoxDisk::ProxmoxDisk(ProxmoxConverter* converter, VMConverter::VM* vm, bool zeroSkip,
                         const std::wstring& formatText)
    : m_converter(converter), m_vm(vm)
{
    m_zeroSkip = zeroSkip ? 1 : 0;
    // The longer name is tested first because "ft_qcow2" is also found inside "ft_qcow2_v3".
    m_kind = formatText.find(L"ft_qcow2_v3") != std::wstring::npos ? 2
             : formatText.find(L"ft_qcow2") != std::wstring::npos  ? 1
                                                                   : 0;
}

ProxmoxDisk::~ProxmoxDisk() = default;

std::wstring ProxmoxDisk::Node() const
{
    // The cast gives null for another kind of VM and for no VM at all; the fallback below handles
    // both.
    if (auto* vm = dynamic_cast<ProxmoxVM*>(m_vm))
        return vm->m_node.empty() ? vm->m_location : vm->m_node;
    return m_vm ? m_vm->m_location : std::wstring();
}

// Only the text is replaced; the caller's code is kept in both cases.
dux::Error ProxmoxDisk::Failed(int32_t code, const std::wstring& what) const
{
    if (m_converter && !m_converter->Client().sshFailure.empty())
        return dux::Error(code, VMConverter::FromUtf8(m_converter->Client().sshFailure));
    return dux::Error(code, what);
}

dux::Error ProxmoxDisk::Failed(const dux::Error& failure) const
{
    // A failed SSH or SFTP step is the reason of the image's failure.
    if (failure && m_converter && !m_converter->Client().sshFailure.empty())
        return dux::Error(failure.Code(), VMConverter::FromUtf8(m_converter->Client().sshFailure));
    return failure;
}

dux::Error ProxmoxDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    if (!m_converter)
        return dux::Error(-1, L"the Proxmox disk " + path + L" has no connection to its node");
    // The disk whose location is the path, exactly; a path that names no
    // disk of the VM is no input.
    bool found = false;
    if (m_vm) {
        for (const auto& disk : m_vm->m_disks) {
            if (!disk || disk->m_path != path)
                continue;
            found = true;
            // A nonzero count also tells Flush that this disk is an input, since CreateOutputImage
            // does not set it.
            m_sectorCount = disk->m_capacity / 512;
            m_kind = disk->m_extension.find(L"qcow2") != std::wstring::npos ? 1 : 0;
        }
    }
    if (!found)
        return dux::Error(ImageStatus::OpenFailed, L"no disk of the VM is at " + path);
    if (!m_converter->Client().ConnectSSH(path, Node(), true, false))
        return Failed(-1, L"the node " + Node() + L" did not open " + path);
    if (m_kind == 0) {
        m_path = path;
        return {};
    }
    m_qcow2 = std::make_unique<Proxmox::QCOW2SSH>(m_converter, 3);
    if (const dux::Error failure = m_qcow2->Open(path.c_str()))
        return dux::Error(-1, failure.Reason());
    m_path = path;
    return {};
}

dux::Error ProxmoxDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type, IJobWindow*)
{
    if (!m_converter)
        return dux::Error(-1, L"the Proxmox disk " + path + L" has no connection to its node");
    m_kind = type == IMAGE_TYPE_QCOW2_V2 ? 1 : type == IMAGE_TYPE_QCOW2_V3 ? 2 : 0;
    // State of an earlier output must not carry over: a leftover m_freshRaw would catch the writes
    // meant for a block device.
    m_freshRaw.reset();
    m_outputBytes = 0;
    if (!m_converter->Client().ConnectSSH(path, Node(), false, false))
        return Failed(-1, L"the node " + Node() + L" did not open " + path + L" for writing");
    if (m_kind == 0 && m_zeroSkip && m_converter->Client().IsRegularFile()) {
        // The open emptied the file: what is not written reads as zeros. (A
        // block device keeps its old content, so everything goes to it.)
        m_freshRaw = std::make_unique<Proxmox::RemoteDiskFile>(m_converter);
        m_freshRaw->CreateNew(path);
        // Kept for Flush, which sets the file to this length: 2048 sectors make 1048576 bytes.
        m_outputBytes = sectorCount * 512;
        m_freshRaw->SetFreshRange(0, m_outputBytes);
    }
    if (m_kind != 0) {
        // Kind 2 becomes version 3 and kind 1 version 2; after that m_kind is 1 for either. A
        // version other than -1 marks a qcow2 output for UnwrittenReadsZero and Flush.
        m_qcowVersion = m_kind == 2 ? 3 : 2;
        m_qcow2 = std::make_unique<Proxmox::QCOW2SSH>(m_converter, uint32_t(m_qcowVersion));
        m_kind = 1;
        if (const dux::Error failure = m_qcow2->Create(path.c_str(), sectorCount))
            return Failed(failure);
    }
    m_path = path;
    return {};
}

dux::Error ProxmoxDisk::ToRepeat()
{
    if (!m_converter)
        return dux::Error(-1, L"the Proxmox disk " + m_path + L" has no connection to its node");
    // The old session is closed before the same path is opened again. m_qcow2 and m_freshRaw are
    // left as they are, so what they hold carries over to the new session.
    m_converter->Client().CloseSSH("Normal shutdown");
    if (!m_converter->Client().ConnectSSH(m_path, Node(), false, true))
        return Failed(-1, L"the node " + Node() + L" did not open " + m_path + L" again");
    return {};
}

dux::Error ProxmoxDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    if (m_qcow2) {
        // Set before the outcome is known, so the caller has to look at the error before it trusts
        // the count.
        delivered = count;
        return Failed(m_qcow2->Read(buffer, firstSector, count, &allZero));
    }
    const size_t bytes = size_t(count) * 512;
    // The length is passed as a signed 32-bit number, so count must stay below 4194304 sectors (2
    // GiB).
    int32_t n = m_converter->Client().Read(buffer, int32_t(bytes), firstSector * 512);
    if (n < 1)
        return Failed(1, L"nothing could be read from " + m_path + L" at sector " + std::to_wstring(firstSector));
    allZero = IsZeroBuffer(buffer, bytes);
    // A short read is passed on in whole sectors: 1536 bytes count as 3.
    delivered = uint32_t(n) / 512;
    return {};
}

dux::Error ProxmoxDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    // Without zero skipping the flag is withheld, and the sectors are handed over as ordinary
    // data.
    if (m_qcow2)
        return Failed(m_qcow2->Write(buffer, firstSector, count, m_zeroSkip ? allZero : false));
    // On the direct path a write that takes fewer bytes than asked counts as failed. allZero plays
    // no part for raw images.
    const bool written = m_freshRaw ? m_freshRaw->WriteData(firstSector * 512, buffer, size_t(count) * 512)
                                    : m_converter->Client().Write(buffer, int32_t(count) * 512, firstSector * 512) >=
                                          int32_t(count) * 512;
    if (written)
        return {};
    return Failed(ImageStatus::WriteFailed, L"the write of " + std::to_wstring(count) + L" sectors at sector " +
                                                std::to_wstring(firstSector) + L" of " + m_path + L" failed");
}

dux::Error ProxmoxDisk::WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                                  uint64_t& kept)
{
    // Stays 0 for a raw image, where nothing is held back for ReleaseKept.
    kept = 0;
    if (!m_qcow2)
        return Write(buffer, firstSector, count, allZero);
    return Failed(m_qcow2->WriteKept(buffer, firstSector, count, m_zeroSkip ? allZero : false, &kept));
}

void ProxmoxDisk::ReleaseKept(uint64_t kept)
{
    if (m_qcow2)
        m_qcow2->ReleaseKept(kept);
}

// 0 for a raw image, for which no zero runs are known in advance.
uint64_t ProxmoxDisk::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    return m_qcow2 ? m_qcow2->ZeroRunSectors(firstSector, limit) : 0;
}

// True for an emptied raw file and for a qcow2 image being created. Opening an input does not set
// the version, so it does not count as one.
bool ProxmoxDisk::UnwrittenReadsZero() { return m_freshRaw != nullptr || (m_qcow2 && m_qcowVersion != -1); }

void ProxmoxDisk::Delete()
{
    m_qcow2.reset();
    m_freshRaw.reset();
}

dux::Error ProxmoxDisk::Flush()
{
    if (!m_converter)
        return {};
    auto& client = m_converter->Client();
    // A raw file's writes all have their answers before the node rescans the
    // VM: a write the node refused fails the flush. A fresh raw file gets its
    // full size (a zero tail was left unwritten).
    dux::Error failure;
    // These conditions single out a raw output whose creation succeeded: no qcow2 version, a path,
    // and no sector count from an input.
    if (m_qcowVersion == -1 && !m_qcow2 && !m_path.empty() && m_sectorCount == 0) {
        // Drain is asked only while a session exists, and the size is set only after the writes
        // have been answered.
        if (client.writeLost || !client.HasSession() || !client.Drain())
            failure = Failed(ImageStatus::WriteFailed, L"the node did not take every write of " + m_path);
        else if (m_freshRaw && !client.SetFileSize(m_outputBytes))
            failure = Failed(ImageStatus::WriteFailed, L"the node did not give " + m_path + L" its size of " +
                                                           std::to_wstring(m_outputBytes) + L" bytes");
    }
    auto* vm = dynamic_cast<ProxmoxVM*>(m_vm);
    if (!m_qcow2) {
        // The rescan is requested even after a failed write; the failure is returned afterwards.
        if (vm)
            client.RescanVM(std::to_wstring(vm->m_vmId));
        return failure;
    }
    // The node rescans while the tables go out.
    if (vm)
        client.StartRescan(std::to_wstring(vm->m_vmId));
    // The result is held back so that the rescan is finished and the connection closed even when
    // the tables could not be written.
    const dux::Error flushed = m_qcow2->Flush();
    client.FinishRescan();
    m_converter->CloseSSH();
    return Failed(flushed);
}
