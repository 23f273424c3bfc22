#include "dux/console/CommandLineManager.h"

#include "dux/console/ConsoleTexts.h"

#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <cwctype>
#include <fstream>

namespace {

const wchar_t* const kKeys[][2] = {
    {L"in_host_type", L"local"},
    {L"out_host_type", L"local"},
    {L"in_host_address", L"localhost"},
    {L"out_host_address", L"localhost"},
    {L"in_host_port", L"443"},
    {L"out_host_port", L"443"},
    {L"in_host_username", L""},
    {L"in_host_password", L""},
    {L"out_host_username", L""},
    {L"out_host_password", L""},
    {L"in_file_name", L""},
    {L"in_vm_name", L""},
    {L"out_file_name", L""},
    {L"out_file_type", L""},
    {L"out_vm_name", L""},
    {L"out_vm_path", L""},
    {L"out_vm_os", L""},
    {L"out_proxmox_node", L""},
    {L"out_proxmox_storage", L""},
    {L"out_proxmox_vmid", L""},
    {L"out_vm_cluster", L""},
    {L"out_vm_template", L""},
    {L"out_vm_domain", L""},
    {L"object", L""},
    {L"shrink_out_disks", L"true"},
    {L"version", L""},
};

} // namespace

bool IsSecretItem(const std::wstring& item)
{
    // Any key that names a password (or a mistyped one: "pas") is kept out of the log.
    std::wstring key = LowerAscii(item.substr(0, item.find(L'=')));
    return key.find(L"pas") != std::wstring::npos;
}

std::string LoggableItem(const std::wstring& item)
{
    if (!IsSecretItem(item))
        return dux_formats::WideToUtf8(item);
    size_t equals = item.find(L'=');
    return dux_formats::WideToUtf8(equals == std::wstring::npos ? item : item.substr(0, equals + 1));
}

CCommandLineManager::CCommandLineManager()
{
    for (const auto& key : kKeys)
        m_items.emplace(key[0], key[1]);
}

CCommandLineManager::~CCommandLineManager() = default;

bool CCommandLineManager::AddParametersForConvertCommand(const std::wstring& item)
{
    if (!IsSecretItem(item))
        report_error(LogLevel::Info, -1, "INFO: CCommandLineManager::AddParametersForConvertCommand: %s",
                     dux_formats::WideToUtf8(item).c_str());
    size_t equals = item.find(L'=');
    if (equals == std::wstring::npos || equals == 0)
        return false;
    auto found = m_items.find(LowerAscii(item.substr(0, equals)));
    if (found == m_items.end())
        return false;
    found->second = item.substr(equals + 1);
    return true;
}

bool CCommandLineManager::GetParameter(const std::wstring& key, std::wstring& value) const
{
    auto found = m_items.find(key);
    if (found == m_items.end())
        return false;
    value = found->second;
    return !value.empty();
}

std::wstring CCommandLineManager::Value(const std::wstring& key) const
{
    auto found = m_items.find(key);
    return found == m_items.end() ? std::wstring() : found->second;
}

CCommandLineManager::FileResult CCommandLineManager::ReadConfigFile(const std::string& path)
{
    FileResult result;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return result;
    result.opened = true;
    std::string line;
    size_t number = 0;
    while (std::getline(file, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        if (line.empty())
            continue;
        std::wstring item = dux_formats::Utf8ToWide(line);
        if (!AddParametersForConvertCommand(item)) {
            result.badLine = number;
            result.badItem = item;
            break;
        }
    }
    return result;
}
