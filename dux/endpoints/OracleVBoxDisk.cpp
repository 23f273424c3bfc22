/*
 * Copies sectors to and from a VirtualBox medium by way of the client that the converter holds.
 * CreateInputImage picks a disk of the VM record and has the converter open it, while
 * CreateOutputImage has a new one made. Read and Write then pass only a byte offset and a length,
 * so one of the two must have succeeded first. The client's last error supplies the reason for a
 * failure, and Delete takes back a medium that CreateOutputImage made.
 */
#include "dux/endpoints/OracleVBoxDisk.h"

#include "dux/converters/OracleVBoxConverter.h"
#include "dux/endpoints/Base64.h"
#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <cstring>

namespace {
constexpr uint32_t kSector = 512;
}

OracleVBoxDisk::OracleVBoxDisk(VMConverter::OracleVBoxConverter* converter, const std::wstring& vmId,
                               VMConverter::VM* vmRecord)
    : m_converter(converter), m_vmId(vmId), m_vmRecord(vmRecord)
{ }

// Empty without a converter. The two Create methods then leave out the colon, and Failed puts in
// words of its own.
std::string OracleVBoxDisk::ClientReason() const
{
    return m_converter ? m_converter->GetClient().GetLastError() : std::string();
}

dux::Error OracleVBoxDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    if (m_converter == nullptr || m_vmRecord == nullptr)
        return dux::Error(2, L"the VirtualBox disk " + path + L" has no connection to its host");
    (void)m_converter->GetConnectInfo();
    // The exact location: a part of it would take disk1 for disk10.
    m_disk.reset();
    // Null entries are passed over. The loop runs to the end, so of two entries with the same path
    // the last one is taken.
    for (const auto& disk : m_vmRecord->m_disks) {
        if (disk && disk->m_path == path)
            m_disk = disk;
    }
    if (!m_disk)
        return dux::Error(2, L"no disk of the VM is at " + path);
    if (!m_converter->RestoreVirtualDisk(m_disk->m_path, m_disk, false)) {
        const std::string why = ClientReason();
        return dux::Error(2, L"the VirtualBox host did not open the medium " + path +
                                 (why.empty() ? L"" : L": " + dux_formats::Utf8ToWide(why)));
    }
    // Whole sectors only: a capacity of 1,049,000 bytes gives 2048 sectors, and the remaining 424
    // bytes are not counted.
    m_sectorCount = m_disk->m_capacity / kSector;
    return {};
}

dux::Error OracleVBoxDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type, IJobWindow*)
{
    if (m_converter == nullptr)
        return dux::Error(1, L"the VirtualBox disk " + path + L" has no connection to its host");
    auto disk = std::make_shared<VMConverter::OracleHardDisk>();
    disk->m_capacity = sectorCount * kSector;
    disk->m_allocatedSize = sectorCount * kSector;
    // Either separator ends the folder part, so \vms\a.vdi and /vms/a.vdi both give a.vdi; a path
    // without one is the file name itself.
    const auto slash = path.find_last_of(L"\\/");
    disk->m_fileName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    disk->m_path = path;
    disk->m_provisioning = type == IMAGE_TYPE_VDI_PREALLOCATED ? 1 : 2;
    // Cleared before the attempt, so a creation that fails leaves Delete no name from an earlier
    // one to act on.
    m_created.clear();
    m_leftBehind.clear();
    if (!m_converter->AddVirtualDisk(m_vmId, disk, true)) {
        const std::string why = ClientReason();
        return dux::Error(1, L"the VirtualBox host did not create the medium " + path +
                                 (why.empty() ? L"" : L": " + dux_formats::Utf8ToWide(why)));
    }
    m_created = disk->m_fileName;
    return {};
}

void OracleVBoxDisk::Delete()
{
    IDisk::Delete();
    if (m_created.empty() || m_converter == nullptr)
        return;
    const std::wstring name = m_created;
    // Forgotten before the removal is tried, so a second Delete stops early whether or not this
    // one succeeds.
    m_created.clear();
    IOracleWebAPI* bridge = m_converter->GetClient().GetHandler();
    if (bridge != nullptr && bridge->RemoveDisk()) {
        report_error(LogLevel::Info, -1, "INFO: OracleVBoxDisk::Delete: Removed the unfinished disk %s",
                     dux_formats::WideToUtf8(name).c_str());
        return;
    }
    // Reached without a bridge as well as after a refused removal; LeftBehind names the medium in
    // both cases.
    m_leftBehind = name;
    report_error(LogLevel::Error, -1, "ERROR: OracleVBoxDisk::Delete: Could not remove the unfinished disk %s: %s",
                 dux_formats::WideToUtf8(name).c_str(), bridge ? m_converter->GetClient().GetLastError().c_str() : "");
}

dux::Error OracleVBoxDisk::ToRepeat() { return dux::Error(1, L"a VirtualBox medium is not opened again"); }

// Sector 2048 with a count of 128 asks for 65,536 bytes at offset 1,048,576. The length travels in
// 32 bits, so count must stay below 8,388,608, where it would reach 4 GiB.
dux::Error OracleVBoxDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    const size_t bytes = size_t(count) * kSector;
    std::string text;
    IOracleWebAPI* bridge = m_converter ? m_converter->GetClient().GetHandler() : nullptr;
    if (bridge == nullptr || !bridge->ReadBuffer(text, uint32_t(bytes), int64_t(firstSector * kSector)))
        return Failed("read", firstSector, ClientReason());
    if (text.empty()) {
        // No data: the sectors read as zeros, whatever the buffer held before.
        std::memset(buffer, 0, bytes);
        allZero = true;
        delivered = count;
        return {};
    }
    size_t decoded = 0;
    // A reply of any other length is an error, not a partial delivery: delivered is set to the
    // full count or left untouched.
    if (!dux_formats::Base64Decode(text, buffer, bytes, decoded) || decoded != bytes)
        return Failed("read", firstSector,
                      "the reply holds " + std::to_string(decoded) + " bytes of " + std::to_string(bytes) +
                          " or is not Base64");
    // Not the result of a scan: zeros that arrive as data are reported as false too.
    allZero = false;
    delivered = count;
    return {};
}

// The zero flag is ignored, so blocks of zeros are encoded and sent like the others.
dux::Error OracleVBoxDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool)
{
    if (m_converter == nullptr)
        return Failed("write", firstSector, "there is no connection to the host");
    const size_t bytes = size_t(count) * kSector;
    const std::string text = dux_formats::Base64Encode(buffer, bytes);
    if (m_converter->WriteBuffer(text, uint32_t(bytes), int64_t(firstSector * kSector)))
        return {};
    return Failed("write", firstSector, ClientReason());
}

// An empty reason is replaced: for "read", sector 2048 and no reason the text ends in "at sector
// 2048: it gave no reason".
dux::Error OracleVBoxDisk::Failed(const char* what, uint64_t sector, const std::string& why)
{
    std::string text = std::string("The VirtualBox host did not ") + what + " the medium at sector " +
                       std::to_string(sector) + ": " + (why.empty() ? "it gave no reason" : why);
    return dux::Error(1, dux_formats::Utf8ToWide(text));
}
