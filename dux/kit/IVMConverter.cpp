/*
 * Fills the connection records and holds the rules that work on a whole VM: its disk order, its
 * boot line and the space it needs. PutInBootOrder leaves the boot disk in front and records
 * whether the source stated it. UnstatedBootDiskLine relies on both, so it has to run afterwards.
 */
#include "dux/kit/IVMConverter.h"

#include <algorithm>
#include <tuple>

namespace VMConverter {

namespace {
// A null pointer becomes an empty string; constructing a wstring from null is undefined.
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
    // A false result and an empty text both get the fallback, so the error carries a reason either
    // way.
    if (!GetLastError(text) || text.empty())
        text = L"the host gave no reason";
    return dux::Error(code, text);
}

PlatformType ConnectESX::Records() { return ESXI; }
ConnectESX::ConnectESX(const wchar_t* host, const wchar_t* user, const wchar_t* password)
    : m_host(Text(host)), m_user(Text(user)), m_password(Text(password))
{ }

PlatformType ConnectHyperV::Records() { return HYPER_V; }
ConnectHyperV::ConnectHyperV(const wchar_t* host, const wchar_t* user, const wchar_t* password)
    : m_host(Text(host)), m_user(Text(user)), m_password(Text(password))
{ }

PlatformType ConnectAzure::Records() { return AZURE; }
ConnectAzure::ConnectAzure(const wchar_t* tenantId, const wchar_t* clientId, const wchar_t* clientSecret)
    : m_tenantId(Text(tenantId)), m_clientId(Text(clientId)), m_clientSecret(Text(clientSecret))
{ }

PlatformType ConnectAWS::Records() { return AWS; }
ConnectAWS::ConnectAWS(const wchar_t* accessKeyId, const wchar_t* secretKey, const wchar_t* region)
    : m_accessKeyId(Text(accessKeyId)), m_secretKey(Text(secretKey)), m_region(Text(region))
{ }

PlatformType KVMConnect::Records() { return KVM; }
KVMConnect::KVMConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password)
    : m_host(host), m_user(user), m_password(password)
{ }

PlatformType OracleVBoxConnect::Records() { return VBOX; }
OracleVBoxConnect::OracleVBoxConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password)
    : m_host(host), m_user(user), m_password(password)
{ }

PlatformType ProxmoxConnect::Records() { return PROXMOX; }
ProxmoxConnect::ProxmoxConnect(const std::wstring& host, const std::wstring& user, const std::wstring& password)
    : m_host(host), m_user(user), m_password(password)
{ }

void PutInBootOrder(VM& vm, const BootStatement& boot)
{
    auto& disks = vm.m_disks;
    auto place = [](const std::shared_ptr<HardDisk>& d) {
        // Null entries sort behind even the disks of Unknown bus.
        if (!d)
            return std::make_tuple(2, DiskBus::Unknown, 0, 0);
        return std::make_tuple(1, d->m_slot.bus, d->m_slot.controller, d->m_slot.unit);
    };
    // Disks listed as scsi 0:1, ide 0:0, scsi 0:0 become ide 0:0, scsi 0:0, scsi 0:1. Stability
    // keeps disks with equal places as listed.
    std::stable_sort(disks.begin(), disks.end(), [&](const auto& a, const auto& b) { return place(a) < place(b); });
    auto first = disks.end();
    for (const DiskSlot& slot : boot.order) {
        // An Unknown slot would equal the default slot of a disk without a place and pick it as
        // the boot disk.
        if (slot.bus == DiskBus::Unknown)
            continue;
        first = std::find_if(disks.begin(), disks.end(), [&](const auto& d) { return d && d->m_slot == slot; });
        if (first != disks.end())
            break;
    }
    // Has to be taken before the fallback below, which points first at a disk nobody stated.
    vm.m_bootDiskStated = first != disks.end();
    if (first == disks.end())
        first = std::find_if(disks.begin(), disks.end(), [](const auto& d) { return d != nullptr; });
    // A rotation, not a swap, keeps the others in order: A, B, C with C booting becomes C, A, B.
    if (first != disks.end())
        std::rotate(disks.begin(), first, first + 1);
    // Also clears marks left from the listing.
    for (size_t i = 0; i < disks.size(); ++i)
        if (disks[i])
            disks[i]->m_isOsDisk = i == 0;
}

std::wstring UnstatedBootDiskLine(const VM& vm)
{
    if (vm.m_bootDiskStated || vm.m_disks.empty() || !vm.m_disks.front())
        return {};
    const HardDisk& disk = *vm.m_disks.front();
    const std::wstring& name = disk.m_fileName.empty() ? disk.m_path : disk.m_fileName;
    return L"The source does not say which of its disks boots: the new VM boots from disk 1 (" + name + L").";
}

uint64_t RequiredSize(const VM& vm)
{
    uint64_t total = 0;
    for (const auto& disk : vm.m_disks) {
        // A thin disk of 100 GB with 20 in use and a thick one of 50 need 70; unknown provisioning
        // counts at full capacity.
        if (disk)
            total += disk->m_provisioning == 2 ? disk->m_allocatedSize : disk->m_capacity;
    }
    return total;
}

} // namespace VMConverter
