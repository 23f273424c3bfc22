#include "dux/kit/IVMConverter.h"

#include <algorithm>
#include <tuple>

namespace VMConverter {

namespace {
std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }
} // namespace

Connect::~Connect() = default;
HardDisk::~HardDisk() = default;
Network::~Network() = default;
Host::~Host() = default;
Datastore::~Datastore() = default;
VM::~VM() = default;
IVMConverter::~IVMConverter() = default;

dux::Error IVMConverter::LastFailure(int32_t code)
{
    std::wstring text;
    if (!GetLastError(text) || text.empty())
        text = L"the host gave no reason";
    return dux::Error(code, text);
}

ConnectESX::ConnectESX(const wchar_t* host, const wchar_t* user, const wchar_t* password)
    : m_host(Text(host)), m_user(Text(user)), m_password(Text(password))
{ }

ConnectHyperV::ConnectHyperV(const wchar_t* host, const wchar_t* user, const wchar_t* password)
    : m_host(Text(host)), m_user(Text(user)), m_password(Text(password))
{ }

ConnectAzure::ConnectAzure(const wchar_t* tenantId, const wchar_t* clientId, const wchar_t* clientSecret)
    : m_tenantId(Text(tenantId)), m_clientId(Text(clientId)), m_clientSecret(Text(clientSecret))
{ }

ConnectAWS::ConnectAWS(const wchar_t* accessKeyId, const wchar_t* secretKey, const wchar_t* region)
    : m_accessKeyId(Text(accessKeyId)), m_secretKey(Text(secretKey)), m_region(Text(region))
{ }

KVMConnect::KVMConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password)
    : m_host(host), m_user(user), m_password(password)
{ }

OracleVBoxConnect::OracleVBoxConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password)
    : m_host(host), m_user(user), m_password(password)
{ }

ProxmoxConnect::ProxmoxConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password)
    : m_host(host), m_user(user), m_password(password)
{ }

void PutInSlotOrder(std::vector<std::shared_ptr<HardDisk>>& disks)
{
    auto place = [](const std::shared_ptr<HardDisk>& d) {
        if (!d)
            return std::make_tuple(2, DiskBus::Unknown, 0, 0);
        return std::make_tuple(d->m_isOsDisk ? 0 : 1, d->m_slot.bus, d->m_slot.controller, d->m_slot.unit);
    };
    std::stable_sort(disks.begin(), disks.end(), [&](const auto& a, const auto& b) { return place(a) < place(b); });
}

uint64_t RequiredSize(const VM& vm)
{
    uint64_t total = 0;
    for (const auto& disk : vm.m_disks) {
        if (disk)
            total += disk->m_provisioning == 2 ? disk->m_allocatedSize : disk->m_capacity;
    }
    return total;
}

} // namespace VMConverter
