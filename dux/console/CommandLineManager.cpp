#include "dux/console/CommandLineManager.h"

#include "dux/console/ConsoleTexts.h"

#include "dux/texts/Logger.h"
#include "dux/texts/TextCodec.h"

#include <algorithm>
#include <cerrno>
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

namespace {

bool IsKeyChar(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_';
}

// The text before an item's "=" when it is made of key characters only; empty
// otherwise (no "=", "=" first, or blanks and signs before it, which may be a
// value typed without its "=").
std::wstring PlainKey(const std::wstring& item)
{
    const size_t equals = item.find(L'=');
    if (equals == std::wstring::npos || equals == 0)
        return {};
    for (size_t i = 0; i < equals; ++i)
        if (!IsKeyChar(item[i]))
            return {};
    return item.substr(0, equals);
}

} // namespace

bool IsSecretKey(const std::wstring& key)
{
    // Any key that names a password, a pass phrase, a token or credentials, also
    // mistyped or shortened ("pasword", "pwd"), is kept out of the log.
    static const wchar_t* const kMarks[] = {L"pas", L"pw", L"secret", L"token", L"cred"};
    const std::wstring lower = LowerAscii(key);
    for (const wchar_t* mark : kMarks)
        if (lower.find(mark) != std::wstring::npos)
            return true;
    return false;
}

bool IsSecretItem(const std::wstring& item)
{
    // An item whose key cannot be told from its value counts as a whole.
    const std::wstring key = PlainKey(item);
    return IsSecretKey(key.empty() ? item : key);
}

std::wstring ItemName(const std::wstring& item)
{
    std::wstring key = PlainKey(item);
    if (!key.empty())
        return key;
    // A known key typed with a blank or a colon for its "=".
    std::wstring best;
    const std::wstring lower = LowerAscii(item);
    for (const auto& known : kKeys) {
        const std::wstring name = known[0];
        if (name.size() > best.size() && lower.compare(0, name.size(), name) == 0 &&
            (lower.size() == name.size() || !IsKeyChar(lower[name.size()])))
            best = name;
    }
    return best;
}

std::string LoggableItem(const std::wstring& item)
{
    const std::wstring key = PlainKey(item);
    if (key.empty()) {
        // Not an item: its text may be a value; only a known key shows.
        const std::wstring name = ItemName(item);
        return name.empty() ? "(an item without \"=\")" : dux_formats::WideToUtf8(name) + " (without \"=\")";
    }
    if (IsSecretKey(key))
        return dux_formats::WideToUtf8(key) + "=";
    return dux_formats::WideToUtf8(item);
}

CCommandLineManager::CCommandLineManager()
{
    for (const auto& key : kKeys)
        m_items.emplace(key[0], key[1]);
}

CCommandLineManager::~CCommandLineManager() = default;

bool CCommandLineManager::AddParametersForConvertCommand(const std::wstring& item)
{
    // Secrets and items that are not key=value are left out of the log; the
    // refusal names the item by its key or its place.
    if (!IsSecretItem(item) && !PlainKey(item).empty())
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
    if (!file) {
        result.error = errno;
        return result;
    }
    result.opened = true;
    // A job file is a few lines of items: more than kMaxJobFileBytes, or a
    // NUL byte, is some other file (a disk named by mistake), refused before
    // it is taken apart. The read stops there, whatever the file is (a
    // device or a pipe has no size to ask).
    std::string text(kMaxJobFileBytes + 1, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(file.gcount()));
    const std::wstring name = dux_formats::Utf8ToWide(path);
    if (text.size() > kMaxJobFileBytes) {
        result.refusal = name + L" is no job file: it holds more than the " + std::to_wstring(kMaxJobFileBytes) +
                         L" bytes a job file may hold";
        return result;
    }
    if (const size_t zero = text.find('\0'); zero != std::string::npos) {
        result.refusal = name + L" is no job file: line " +
                         std::to_wstring(1 + std::count(text.begin(), text.begin() + long(zero), '\n')) +
                         L" holds a NUL byte, which a text of items never does";
        return result;
    }
    size_t number = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string line = text.substr(at, end - at);
        at = end + 1;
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
