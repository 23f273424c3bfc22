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

int32_t OracleVBoxDisk::CreateInputImage(const std::wstring& path, IJobWindow*)
{
    if (m_converter == nullptr || m_vmRecord == nullptr)
        return 2;
    (void)m_converter->GetConnectInfo();
    // The exact location: a part of it would take disk1 for disk10.
    m_disk.reset();
    for (const auto& disk : m_vmRecord->m_disks) {
        if (disk && disk->m_path == path)
            m_disk = disk;
    }
    if (!m_disk)
        return 2;
    if (!m_converter->RestoreVirtualDisk(m_disk->m_path, m_disk, false))
        return 2;
    m_sectorCount = m_disk->m_capacity / kSector;
    return 0;
}

int32_t OracleVBoxDisk::CreateOutputImage(std::wstring& path, uint64_t sectorCount, ImageFileType type, IJobWindow*)
{
    if (m_converter == nullptr)
        return 1;
    auto disk = std::make_shared<VMConverter::OracleHardDisk>();
    disk->m_capacity = sectorCount * kSector;
    disk->m_allocatedSize = sectorCount * kSector;
    const auto slash = path.find_last_of(L"\\/");
    disk->m_fileName = slash == std::wstring::npos ? path : path.substr(slash + 1);
    disk->m_path = path;
    disk->m_provisioning = type == IMAGE_TYPE_VDI_PREALLOCATED ? 1 : 2;
    m_created.clear();
    m_leftBehind.clear();
    if (!m_converter->AddVirtualDisk(m_vmId, disk, true))
        return 1;
    m_created = disk->m_fileName;
    return 0;
}

void OracleVBoxDisk::Delete()
{
    IDisk::Delete();
    if (m_created.empty() || m_converter == nullptr)
        return;
    const std::wstring name = m_created;
    m_created.clear();
    IOracleWebAPI* bridge = m_converter->GetClient().GetHandler();
    if (bridge != nullptr && bridge->RemoveDisk()) {
        report_error(LogLevel::Info, -1, "INFO: OracleVBoxDisk::Delete: Removed the unfinished disk %s",
                     dux_formats::WideToUtf8(name).c_str());
        return;
    }
    m_leftBehind = name;
    report_error(LogLevel::Error, -1, "ERROR: OracleVBoxDisk::Delete: Could not remove the unfinished disk %s: %s",
                 dux_formats::WideToUtf8(name).c_str(), bridge ? m_converter->GetClient().GetLastError().c_str() : "");
}

int32_t OracleVBoxDisk::ToRepeat()
{
    report_error(LogLevel::Error, -1, "ERROR: OracleVBoxDisk::ToRepeat: ParseFile is fail");
    return 1;
}

int32_t OracleVBoxDisk::Read(void* buffer, uint64_t& firstSector, uint32_t count, uint32_t& delivered, bool& allZero)
{
    const size_t bytes = size_t(count) * kSector;
    std::string text;
    IOracleWebAPI* bridge = m_converter ? m_converter->GetClient().GetHandler() : nullptr;
    if (bridge == nullptr || !bridge->ReadBuffer(text, uint32_t(bytes), int64_t(firstSector * kSector))) {
        const std::string why = m_converter ? m_converter->GetClient().GetLastError() : std::string();
        report_error(LogLevel::Error, -1, "ERROR: VMConverter::OracleVBoxConverter::ReadBuffer: %s", why.c_str());
        Failed("read", firstSector, why);
        return 1;
    }
    if (text.empty()) {
        // No data: the sectors read as zeros, whatever the buffer held before.
        std::memset(buffer, 0, bytes);
        allZero = true;
        delivered = count;
        return 0;
    }
    size_t decoded = 0;
    if (!dux_formats::Base64Decode(text, buffer, bytes, decoded) || decoded != bytes) {
        report_error(LogLevel::Error, -1,
                     "ERROR: OracleVBoxDisk::Read: the reply holds %zu bytes of %zu at sector %llu, or is not Base64",
                     decoded, bytes, static_cast<unsigned long long>(firstSector));
        Failed("read", firstSector,
               "the reply holds " + std::to_string(decoded) + " bytes of " + std::to_string(bytes));
        return 1;
    }
    allZero = false;
    delivered = count;
    return 0;
}

int32_t OracleVBoxDisk::Write(const void* buffer, uint64_t firstSector, uint32_t count, bool)
{
    if (m_converter == nullptr)
        return 1;
    const size_t bytes = size_t(count) * kSector;
    const std::string text = dux_formats::Base64Encode(buffer, bytes);
    if (m_converter->WriteBuffer(text, uint32_t(bytes), int64_t(firstSector * kSector)))
        return 0;
    Failed("write", firstSector, m_converter->GetClient().GetLastError());
    return 1;
}

void OracleVBoxDisk::Failed(const char* what, uint64_t sector, const std::string& why)
{
    std::string text = std::string("The VirtualBox host did not ") + what + " the medium at sector " +
                       std::to_string(sector) + ": " + (why.empty() ? "it gave no reason" : why);
    m_errorText = dux_formats::Utf8ToWide(text);
}

bool OracleVBoxDisk::GetErrorText(std::wstring& text)
{
    if (m_errorText.empty())
        return false;
    text = m_errorText;
    return true;
}

int32_t OracleVBoxDisk::Synchronization(const std::wstring&, IDisk*, IJobWindow*) { return 19; }
