/*
 * Builds the addresses of the usage report and the help page and hands them to Open, which gives
 * them to a set opener or else to ShellExecuteW. A report carries the kinds, formats and size of
 * the job plus a machine id mixed from the system volume's serial and ReportKey. The shared opener
 * is guarded by a mutex, and the cached serial is atomic.
 */
#include "dux/app/UsageReport.h"

#include "dux/hosts/Platforms.h"
#include "dux/texts/Logger.h"

#include <shellapi.h>
#include <windows.h>

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>

namespace {

std::atomic<uint32_t> g_serial{0};
std::mutex g_openerLock;
std::function<void(const std::wstring&)> g_opener;

void Open(const std::wstring& address)
{
    std::function<void(const std::wstring&)> opener;
    {
        // The opener is copied under the lock and called after its release, so an opener that
        // itself calls SetAddressOpener does not deadlock.
        std::lock_guard<std::mutex> lock(g_openerLock);
        opener = g_opener;
    }
    if (opener) {
        opener(address);
        return;
    }
    ShellExecuteW(nullptr, L"open", address.c_str(), L"", L"", SW_HIDE);
}

} // namespace

std::wstring SiteHost()
{
    const char* host = std::getenv("DUX_SITE_HOST");
    std::string text = host && *host ? host : "dux.example.com";
    return std::wstring(text.begin(), text.end());
}

uint32_t ReportKey()
{
    const char* key = std::getenv("DUX_REPORT_KEY");
    if (key && *key) {
        char* end = nullptr;
        unsigned long value = std::strtoul(key, &end, 16);
        // The whole text must parse: "12xz" stops at the x and gives the default key.
        if (end && *end == 0)
            return uint32_t(value);
    }
    return 0x5a17c3e9u;
}

uint32_t ScrambleVolumeSerial(uint32_t serial, uint32_t key)
{
    // Serial 0x12345678 with key 0x5a17c3e9 makes x 0x48239591, then 0x4823ddb2, and returns
    // 0x9591ddb2. Each step can be undone, so two serials never share an id under one key.
    uint32_t x = serial ^ key;
    x ^= x >> 16;
    return uint32_t(x << 16) ^ x;
}

uint32_t GetSystemVolumeId()
{
    uint32_t serial = g_serial.load();
    // Zero means not read yet, so a failed read, which stores zero, is tried again by the next
    // call.
    if (serial == 0) {
        const char* mount = std::getenv("DUX_SYSTEM_MOUNT");
        struct statvfs info;
        if (statvfs(mount && *mount ? mount : "/", &info) == 0) {
            serial = uint32_t(info.f_fsid);
        } else {
            report_error(LogLevel::Warning, -1, "WARNING: GetSystemVolumeId: GetVolumeInformationA - %ld", long(errno));
        }
        g_serial.store(serial);
    }
    return ScrambleVolumeSerial(serial, ReportKey());
}

std::wstring UsageReportAddress(const UsageReportInfo& info, uint32_t machineId)
{
    wchar_t query[512];
    std::swprintf(query, 512,
                  L"?intype=%d&inlocation=%d&outtype=%d&outlocation=%d&page=%d&res=%d&insize=%llu&version=%ls&id=%08x",
                  info.intype, EndNumber(info.source), info.outtype, EndNumber(info.target), info.page, int(info.res),
                  (unsigned long long)info.insize, info.version.c_str(), machineId);
    return L"https://" + SiteHost() + L"/download-free-tools" + query;
}

std::wstring HelpAddress() { return L"https://" + SiteHost() + L"/dux-help/"; }

void OpenUsageReport(const UsageReportInfo& info) { Open(UsageReportAddress(info, GetSystemVolumeId())); }

void OpenHelpPage() { Open(HelpAddress()); }

void SetAddressOpener(std::function<void(const std::wstring&)> opener)
{
    std::lock_guard<std::mutex> lock(g_openerLock);
    g_opener = std::move(opener);
}
