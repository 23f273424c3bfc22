// The connection records, the base records' defaults and the required-size rule.
#include "dux/kit/IVMConverter.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VMConverter;

namespace {

// One row per connection record. The reader is a function because the records name their fields
// differently and hold them in the derived type, out of reach through Connect.
struct ConnectCase {
    const char* name;
    PlatformType type;
    std::function<std::shared_ptr<Connect>()> make;
    // The record's three texts in field order.
    std::function<std::vector<std::wstring>(const Connect&)> texts;
};

// Serves the records whose fields are m_host, m_user and m_password. The cast is unchecked, so T
// must be the type that the same row's make creates.
template <class T> std::vector<std::wstring> Three(const Connect& c)
{
    const auto& r = static_cast<const T&>(c);
    return {r.m_host, r.m_user, r.m_password};
}

const ConnectCase kConnects[] = {
    {"ESX", ESXI, [] { return std::make_shared<ConnectESX>(L"h", L"u", L"p"); }, Three<ConnectESX>},
    {"HyperV", HYPER_V, [] { return std::make_shared<ConnectHyperV>(L"h", L"u", L"p"); },
     [](const Connect& c) {
         const auto& r = static_cast<const ConnectHyperV&>(c);
         // The constructor's three texts do not include this name, so it must start empty. The
         // check runs when the test calls the reader, not when the table is built.
         EXPECT_TRUE(r.m_hostComputerName.empty());
         return std::vector<std::wstring>{r.m_host, r.m_user, r.m_password};
     }},
    {"Azure", AZURE, [] { return std::make_shared<ConnectAzure>(L"h", L"u", L"p"); },
     [](const Connect& c) {
         const auto& r = static_cast<const ConnectAzure&>(c);
         return std::vector<std::wstring>{r.m_tenantId, r.m_clientId, r.m_clientSecret};
     }},
    {"AWS", AWS, [] { return std::make_shared<ConnectAWS>(L"h", L"u", L"p"); },
     [](const Connect& c) {
         const auto& r = static_cast<const ConnectAWS&>(c);
         // The third text is the region here, so "p" must land in m_region and not in a key.
         return std::vector<std::wstring>{r.m_accessKeyId, r.m_secretKey, r.m_region};
     }},
    {"KVM", KVM, [] { return std::make_shared<KVMConnect>(L"h", L"u", L"p"); }, Three<KVMConnect>},
    {"VBox", VBOX, [] { return std::make_shared<OracleVBoxConnect>(L"h", L"u", L"p"); }, Three<OracleVBoxConnect>},
    {"Proxmox", PROXMOX, [] { return std::make_shared<ProxmoxConnect>(L"h", L"u", L"p"); }, Three<ProxmoxConnect>},
};

TEST(ConnectRecords, EachKeepsItsTextsInOrderAndAnswersItsPlatform)
{
    for (const auto& c : kConnects) {
        SCOPED_TRACE(c.name);
        auto record = c.make();
        EXPECT_EQ(record->getType(), c.type);
        EXPECT_EQ(c.texts(*record), (std::vector<std::wstring>{L"h", L"u", L"p"}));
    }
}

TEST(ConnectRecords, NullTextsOfThePagesBecomeEmpty)
{
    // Building a std::wstring from a null pointer is undefined, so the record has to turn null
    // into an empty text itself.
    ConnectESX esx(nullptr, L"u", nullptr);
    EXPECT_EQ(esx.m_host, L"");
    EXPECT_EQ(esx.m_user, L"u");
    EXPECT_EQ(esx.m_password, L"");
}

// Adds nothing but getType, so the values the tests read are those of the HardDisk base.
struct TestDisk : HardDisk {
    PlatformType getType() const override { return ESXI; }
};
struct TestVM : VM {
    PlatformType getType() const override { return ESXI; }
};

// Returns the base pointer, so that the result can go straight into a VM's disk list or be copied
// from as a plain HardDisk.
std::shared_ptr<HardDisk> Disk(int provisioning, uint64_t allocated, uint64_t capacity)
{
    auto d = std::make_shared<TestDisk>();
    d->m_provisioning = provisioning;
    d->m_allocatedSize = allocated;
    d->m_capacity = capacity;
    return d;
}

TEST(BaseRecords, DefaultsAreEmptyExceptShrinkDisks)
{
    TestVM vm;
    EXPECT_FALSE(vm.m_isExisting);
    EXPECT_TRUE(vm.m_shrinkDisks);
    EXPECT_EQ(vm.m_cpuCount, 0);
    EXPECT_EQ(vm.m_memoryMB, 0);
    EXPECT_TRUE(vm.m_name.empty() && vm.m_disks.empty() && vm.m_networks.empty());
    TestDisk disk;
    EXPECT_EQ(disk.m_provisioning, 0);
    EXPECT_FALSE(disk.m_isOsDisk || disk.m_synchronize);
}

TEST(RequiredSize, ThinDisksCountAllocatedOthersCapacity)
{
    TestVM vm;
    EXPECT_EQ(RequiredSize(vm), 0u); // no disks
    // Provisioning 2 is the thin kind: the first disk counts 100 and the last 3000, while kinds 1
    // and 0 count their capacities, 1000 and 7, which makes 4107.
    vm.m_disks = {Disk(2, 100, 1000), Disk(1, 100, 1000), Disk(0, 5, 7), Disk(2, 3000, 1000)};
    // a thin disk whose allocated size exceeds its capacity still counts allocated
    EXPECT_EQ(RequiredSize(vm), 100u + 1000u + 7u + 3000u);
}

TEST(BaseRecords, DiskCopiesIntoAnotherPlatformsRecord)
{
    auto source = Disk(2, 10, 20);
    source->m_path = L"[ds] vm/vm.vmdk";
    // Only the HardDisk part is copied. The platform comes from the override and not from the
    // data, so the copy answers AWS although its source answers ESXI.
    struct OtherDisk : HardDisk {
        explicit OtherDisk(const HardDisk& d) : HardDisk(d) { }
        PlatformType getType() const override { return AWS; }
    } copy(*source);
    EXPECT_EQ(copy.m_path, source->m_path);
    EXPECT_EQ(copy.m_capacity, 20u);
    EXPECT_EQ(copy.getType(), AWS);
}

} // namespace
