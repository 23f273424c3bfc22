#include "dux/kit/IVMConverter.h"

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
