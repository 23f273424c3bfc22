// The oVirt converter against the simulated engine: hosts, VMs keyed by id,
// creation, and disks added to a VM or to a storage domain.
#include "dux/converters/KVMConverter.h"

#include "dux/converters/testing/ConverterTesting.h"
#include "ovirtsim/ovirtsim.h"

#include <gtest/gtest.h>

using namespace VMConverter;
using ovirtsim::Model;

namespace {

// Gives each test its own simulated engine, manual clock, log capture and converter. SetUp fills
// the model and starts the engine but does not log on; a test calls ConnectIt when it needs a
// session.
class KvmConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.with([](Model& m) {
            m.clusters = {"Default", "Second"};
            // The two disks differ in format, "cow" against "raw", which the listing test expects
            // back as provisioning 2 and 1.
            m.disks.push_back({"d1", "boot", "cow", "ok", 1 << 30, 0});
            m.disks.push_back({"d2", "data", "raw", "ok", 2 << 20, 0});
            ovirtsim::Vm a;
            a.id = "v1";
            // Both VMs carry the same name on purpose: a listing keyed by name would lose one of
            // them, while the ids v1 and v2 keep them apart.
            a.name = "twin";
            a.status = "Down";
            a.attachments = {{"d1", true, "virtio_scsi"}, {"d2", false, "sata"}};
            ovirtsim::Vm b;
            b.id = "v2";
            b.name = "twin";
            // Only this VM sets a BIOS type; the listing is expected to give it firmware 0, and
            // the other VM, left at the model's default, firmware 1.
            b.biosType = "q35_sea_bios";
            m.vms = {a, b};
            return 0;
        });
        ASSERT_TRUE(sim.start());
        WrapperKVM::ClientSettings s;
        s.caFile = httpfake::TestCa::Get().caFile;
        // The settings hold a plain pointer to the fixture's clock, so the clock has to outlive
        // the converter.
        s.clock = &clock;
        converter = std::make_unique<KVMConverter>(s);
    }
    bool ConnectIt()
    {
        return converter->Connection(
            std::make_shared<KVMConnect>(L"127.0.0.1:" + std::to_wstring(sim.port()), L"admin@internal", L"secret"));
    }
    ovirtsim::OvirtSim sim;
    VMConverter::testing::ManualClock clock;
    VMConverter::testing::LogCapture log;
    // Declared last and therefore destroyed first, while the simulator and the clock it works with
    // still exist.
    std::unique_ptr<KVMConverter> converter;
};

// A wrong password: the engine's refusal is the reason, with its status.
TEST_F(KvmConverterTest, ARefusedLogOnSaysWhy)
{
    EXPECT_FALSE(converter->Connection(
        std::make_shared<KVMConnect>(L"127.0.0.1:" + std::to_wstring(sim.port()), L"admin@internal", L"wrong")));
    // The expected text joins the HTTP status with the engine's own message, so a change to either
    // part shows up here.
    std::wstring text;
    EXPECT_TRUE(converter->GetLastError(text));
    EXPECT_EQ(text, L"the engine refused the log-on (HTTP 401): Cannot authenticate user.");
}

TEST_F(KvmConverterTest, ListsClustersAndVmsKeyedById)
{
    std::vector<std::shared_ptr<Host>> hosts;
    // Without a session the listing fails. The next line offers a record of another platform,
    // which is refused too, and neither failure stops the proper log-on that follows.
    EXPECT_FALSE(converter->GetHostListInfo(hosts));
    EXPECT_FALSE(converter->Connection(std::make_shared<OracleVBoxConnect>(L"h", L"u", L"p")));
    ASSERT_TRUE(ConnectIt());
    EXPECT_TRUE(converter->IsConnected());
    ASSERT_TRUE(converter->GetHostListInfo(hosts));
    ASSERT_EQ(hosts.size(), 2u);
    // Clusters of the engine are listed as hosts, in the order the model holds them.
    EXPECT_EQ(hosts[1]->m_name, L"Second");
    EXPECT_EQ(static_cast<KVMHost&>(*hosts[0]).m_engineVersion, L"4.5.6-1.el8");
    EXPECT_EQ(converter->GetClusters()[0], (std::pair<std::string, std::string>{"Default", "4.5.6-1.el8"}));

    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    ASSERT_EQ(vms.size(), 2u);
    auto& a = static_cast<KVM_VM&>(*vms.at(L"v1"));
    EXPECT_EQ(a.m_name, L"twin");
    EXPECT_EQ(a.m_location, L"Default");
    EXPECT_EQ(a.m_powerState, 1); // "Down" is not "down"
    EXPECT_EQ(vms.at(L"v2")->m_powerState, 2);
    EXPECT_EQ(a.m_firmware, 1);
    EXPECT_EQ(vms.at(L"v2")->m_firmware, 0);
    EXPECT_EQ(a.m_memoryMB, 4096);
    ASSERT_EQ(a.m_disks.size(), 2u);
    // A listed disk carries its engine id in m_path and its display name in m_fileName.
    EXPECT_EQ(a.m_disks[0]->m_path, L"d1");
    EXPECT_EQ(a.m_disks[0]->m_fileName, L"boot");
    EXPECT_TRUE(a.m_disks[0]->m_isOsDisk);
    EXPECT_EQ(a.m_disks[0]->m_provisioning, 2);
    EXPECT_EQ(a.m_disks[1]->m_provisioning, 1);
    EXPECT_EQ(a.m_disks[1]->m_capacity, 2u << 20);
}

TEST_F(KvmConverterTest, CreatesTheVmAndAddsDisksToItOrToTheDomain)
{
    ASSERT_TRUE(ConnectIt());
    auto vm = std::make_shared<KVM_VM>();
    vm->m_name = L"conv \u00e9t\u00e9";
    vm->m_cluster = L"Default";
    vm->m_template = L"Blank";
    vm->m_osType = L"windows_2022";
    vm->m_firmware = 1;
    // 6000 MiB in bytes is 6000 * 1048576 = 6291456000, which does not fit in 32 bits, so the
    // value is widened before the shift.
    vm->m_memory = int64_t(6000) << 20;
    vm->m_cpuCores = 3;
    std::wstring id;
    ASSERT_TRUE(converter->CreateVM(vm, id));
    EXPECT_FALSE(id.empty());
    auto body = sim.posted().back().body;
    EXPECT_EQ(ovirtsim::XmlText(body, "vm/name"), "conv \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(ovirtsim::XmlText(body, "vm/tpm_enabled"), "true");
    EXPECT_EQ(ovirtsim::XmlText(body, "vm/memory"), "6291456000");

    auto disk = std::make_shared<KVMHardDisk>();
    disk->m_fileName = L"conv_Disk1";
    disk->m_storageDomain = L"data";
    disk->m_allocatedSize = 1 << 20;
    disk->m_isOsDisk = true;
    disk->m_sparse = true;
    // The VM is given by its name here, yet the request must address it by the id that CreateVM
    // returned.
    ASSERT_TRUE(converter->AddVirtualDisk(vm->m_name, disk, true));
    // Adding a disk posts the attachment first and the image transfer last, so the attachment is
    // the second entry from the end.
    auto attach = sim.posted()[sim.posted().size() - 2]; // before its image transfer
    EXPECT_EQ(attach.target, "/ovirt-engine/api/vms/" + VMConverter::ToUtf8(id) + "/diskattachments");
    EXPECT_EQ(ovirtsim::XmlText(attach.body, "disk_attachment/bootable"), "true");
    // With an empty VM name the disk is posted to the engine's general disk collection instead of
    // to a VM, again followed by an image transfer.
    ASSERT_TRUE(converter->AddVirtualDisk(L"", disk, true));
    EXPECT_EQ(sim.posted().back().target, "/ovirt-engine/api/imagetransfers");
    EXPECT_EQ(sim.posted()[sim.posted().size() - 2].target, "/ovirt-engine/api/disks");
    EXPECT_FALSE(converter->AddVirtualDisk(L"", nullptr, true));
    // No SSH login set: nothing is tried.
    size_t requests = sim.http().log().size();
    // The callback fails the test if it is ever called, and the unchanged request count shows that
    // the engine was not contacted either.
    EXPECT_FALSE(converter->InstallWinVirtioDrivers(*vm, [](int, const std::string&) { ADD_FAILURE(); }));
    EXPECT_EQ(sim.http().log().size(), requests);
}

// The engine lists a VM's attachments in its own order: the bootable disk
// comes first, the others by interface kind and then as listed.
TEST_F(KvmConverterTest, DisksAreListedInTheirPlaces)
{
    sim.with([](Model& m) {
        m.disks.push_back({"d3", "old", "raw", "ok", 3 << 20, 0});
        m.disks.push_back({"d4", "logs", "raw", "ok", 4 << 20, 0});
        // The bootable disk stands third and the ide disk second, so simply keeping the engine's
        // order would fail the test.
        m.vms[0].attachments = {
            {"d2", false, "virtio_scsi"}, {"d3", false, "ide"}, {"d1", true, "sata"}, {"d4", false, "virtio_scsi"}};
        return 0;
    });
    ASSERT_TRUE(ConnectIt());
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    const auto& disks = vms.at(L"v1")->m_disks;
    std::vector<std::wstring> order;
    for (const auto& d : disks)
        order.push_back(d->m_path);
    // d1 leads because it is bootable, d3 follows as ide, and d2 and d4 share virtio_scsi, so they
    // keep their listed order.
    EXPECT_EQ(order, (std::vector<std::wstring>{L"d1", L"d3", L"d2", L"d4"}));
    EXPECT_TRUE(disks[0]->m_isOsDisk);
    EXPECT_TRUE(vms.at(L"v1")->m_bootDiskStated); // the engine's bootable flag said
}

} // namespace
