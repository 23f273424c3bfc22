#include "dux/endpoints/ProxmoxDisk.h"

#include "dux/kit/ConverterKit.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/formats/Helpers.h"
#include "dux/texts/Logger.h"
#include "dux/endpoints/Qcow2Ssh.h"

using VMConverter::ProxmoxConverter;
using VMConverter::ProxmoxVM;

ProxmoxDisk::ProxmoxDisk(ProxmoxConverter* converter, VMConverter::VM* vm, bool zeroSkip,
                         const std::wstring& formatText)
    : m_converter(converter), m_vm(vm)
{
    m_zeroSkip = zeroSkip ? 1 : 0;
    m_kind = formatText.find(L"ft_qcow2_v3") != std::wstring::npos ? 2
             : formatText.find(L"ft_qcow2") != std::wstring::npos  ? 1
                                                                   : 0;
}

ProxmoxDisk::~ProxmoxDisk() = default;

std::wstring ProxmoxDisk::Node() const
{
    if (auto* vm = dynamic_cast<ProxmoxVM*>(m_vm))
        return vm->m_node.empty() ? vm->m_location : vm->m_node;
    return m_vm ? m_vm->m_location : std::wstring();
}

int32_t ProxmoxDisk::Failed(int32_t status)
{
    if (status != 0 && m_converter && !m_converter->Client().sshFailure.empty())
        m_errorText = VMConverter::FromUtf8(m_converter->Client().sshFailure);
    return status;
}

int32_t ProxmoxDisk::Failed(const dux::Error& failure)
{
    // A failed SSH or SFTP step is the reason of the image's failure.
    if (failure && m_converter && !m_converter->Client().sshFailure.empty())
        return Fail(dux::Error(failure.Code(), VMConverter::FromUtf8(m_converter->Client().sshFailure)));
    return Fail(failure);
}

int32_t ProxmoxDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    if (!m_converter)
        return -1;
    // The disk whose location is the path, exactly; a path that names no
    // disk of the VM is no input.
    bool found = false;
    if (m_vm) {
        for (const auto& disk : m_vm->m_disks) {
            if (!disk || disk->m_path != path)
                continue;
            found = true;
            m_sectorCount = disk->m_capacity / 512;
            m_kind = disk->m_extension.find(L"qcow2") != std::wstring::npos ? 1 : 0;
        }
    }
    if (!found) {
        report_error(LogLevel::Error, -1, "ERROR: ProxmoxDisk::CreateInputImage: No disk of the VM is at %ls",
                     path.c_str());
        return ImageStatus::OpenFailed;
    }
    if (!m_converter->Client().ConnectSSH(path, Node(), true, false))
        return Failed(-1);
    if (m_kind == 0) {
        m_path = path;
        return 0;
    }
    m_qcow2 = std::make_unique<Proxmox::QCOW2SSH>(m_converter, 3);
    if (const dux::Error failure = m_qcow2->Open(path.c_str()))
        return Fail(dux::Error(-1, failure.Reason()));
    m_path = path;
    return 0;
}

int32_t ProxmoxDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type, IJobWindow*)
{
    if (!m_converter)
        return -1;
    m_kind = type == IMAGE_TYPE_QCOW2_V2 ? 1 : type == IMAGE_TYPE_QCOW2_V3 ? 2 : 0;
    m_freshRaw.reset();
    m_outputBytes = 0;
    if (!m_converter->Client().ConnectSSH(path, Node(), false, false))
        return Failed(-1);
    if (m_kind == 0 && m_zeroSkip && m_converter->Client().IsRegularFile()) {
        // The open emptied the file: what is not written reads as zeros. (A
        // block device keeps its old content, so everything goes to it.)
        m_freshRaw = std::make_unique<Proxmox::RemoteDiskFile>(m_converter);
        m_freshRaw->CreateNew(path);
        m_outputBytes = sectorCount * 512;
        m_freshRaw->SetFreshRange(0, m_outputBytes);
    }
    if (m_kind != 0) {
        m_qcowVersion = m_kind == 2 ? 3 : 2;
        m_qcow2 = std::make_unique<Proxmox::QCOW2SSH>(m_converter, uint32_t(m_qcowVersion));
        m_kind = 1;
        if (const dux::Error failure = m_qcow2->Create(path.c_str(), sectorCount))
            return Failed(failure);
    }
    m_path = path;
    return 0;
}

int32_t ProxmoxDisk::ToRepeat()
{
    if (!m_converter)
        return -1;
    m_converter->Client().CloseSSH("Normal shutdown");
    if (!m_converter->Client().ConnectSSH(m_path, Node(), false, true)) {
        report_error(LogLevel::Error, -1, "ERROR: ProxmoxDisk::ToRepeat: Error reconnecting disk: %ls", m_path.c_str());
        return Failed(-1);
    }
    return 0;
}

int32_t ProxmoxDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    if (m_qcow2) {
        delivered = count;
        return Failed(m_qcow2->Read(buffer, firstSector, count, &allZero));
    }
    const size_t bytes = size_t(count) * 512;
    int32_t n = m_converter->Client().Read(buffer, int32_t(bytes), firstSector * 512);
    if (n < 1)
        return Failed(1);
    allZero = IsZeroBuffer(buffer, bytes);
    delivered = uint32_t(n) / 512;
    return 0;
}

int32_t ProxmoxDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero)
{
    if (m_qcow2)
        return Failed(m_qcow2->Write(buffer, firstSector, count, m_zeroSkip ? allZero : false));
    if (m_freshRaw)
        return Failed(m_freshRaw->WriteData(firstSector * 512, buffer, size_t(count) * 512) ? 0 : 4);
    const int32_t bytes = int32_t(count) * 512;
    return Failed(m_converter->Client().Write(buffer, bytes, firstSector * 512) < bytes ? 4 : 0);
}

int32_t ProxmoxDisk::WriteKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero, uint64_t& kept)
{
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

bool ProxmoxDisk::GetErrorText(std::wstring& text)
{
    text = m_errorText;
    return !text.empty();
}

uint64_t ProxmoxDisk::ZeroRunSectors(uint64_t firstSector, uint64_t limit)
{
    return m_qcow2 ? m_qcow2->ZeroRunSectors(firstSector, limit) : 0;
}

bool ProxmoxDisk::UnwrittenReadsZero() { return m_freshRaw != nullptr || (m_qcow2 && m_qcowVersion != -1); }

void ProxmoxDisk::Delete()
{
    m_qcow2.reset();
    m_freshRaw.reset();
}

int32_t ProxmoxDisk::Flush()
{
    if (!m_converter)
        return 0;
    auto& client = m_converter->Client();
    // A raw file's writes all have their answers before the node rescans the
    // VM: a write the node refused fails the flush. A fresh raw file gets its
    // full size (a zero tail was left unwritten).
    int32_t status = 0;
    if (m_qcowVersion == -1 && !m_qcow2 && !m_path.empty() && m_sectorCount == 0) {
        if (client.writeLost || !client.HasSession() || !client.Drain() ||
            (m_freshRaw && !client.SetFileSize(m_outputBytes)))
            status = ImageStatus::WriteFailed;
    }
    auto* vm = dynamic_cast<ProxmoxVM*>(m_vm);
    if (!m_qcow2) {
        if (vm)
            client.RescanVM(std::to_wstring(vm->m_vmId));
        return Failed(status);
    }
    // The node rescans while the tables go out.
    if (vm)
        client.StartRescan(std::to_wstring(vm->m_vmId));
    const dux::Error flushed = m_qcow2->Flush();
    client.FinishRescan();
    m_converter->CloseSSH();
    return Failed(flushed);
}
