// The Proxmox converter against the simulated node: the records it lists,
// creation with its id text, added disks and the paths of created disks.
#include "dux/converters/ProxmoxConverter.h"

#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/tests/ProxmoxTestbed.h"

#include <gtest/gtest.h>

using namespace VMConverter;
using nlohmann::json;

namespace {

// Gives every test a simulated node that holds two VMs, and a converter already connected to it.
// The tests change the model through sim.with, call the converter, then check what it returned or
// the bodies kept in sim.posts(). Google Test builds the fixture anew for each test, so ids and
// disks created by one test do not reach the next.
class ProxmoxConverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(httpfake::TestCa::Get().caFile.empty());
        sim.with([](proxmoxsim::Model& m) {
            m.nodes = {"pve1", "pve2"};
            m.volumeDir = "/srv/images";
            m.storages.push_back({"local", "pve1", uint64_t(400) << 30, false, {}});
            m.storages.push_back({"fast", "pve1", uint64_t(400) << 30, false, {}});
            proxmoxsim::Vm a;
            a.vmid = 100;
            a.name = "web";
            a.node = "pve1";
            a.status = "running (qmp)";
            a.config = {{"ostype", "win11"}, {"bios", "ovmf"}};
            // Copying a keeps the name "web", so the two VMs share a name while id, node, status
            // and config differ; the listing test depends on that.
            proxmoxsim::Vm b = a;
            b.vmid = 101;
            b.node = "pve2";
            b.status = "stopped";
            b.config = {{"ostype", "solaris"}};
            m.vms = {a, b};
            return 0;
        });
        ASSERT_TRUE(sim.start());
        // Comes after the model is filled and the simulator started, because the node is read
        // while the session connects.
        converter = std::make_unique<ProxmoxConverter>(proxmox_testbed::Settings(sim, &clock));
        ASSERT_TRUE(converter->Connection(std::make_shared<ProxmoxConnect>(L"127.0.0.1", L"root", L"secret")));
    }
    proxmoxsim::ProxmoxSim sim;
    VMConverter::testing::ManualClock clock;
    // Declared last and therefore destroyed first: its settings were given the address of clock
    // and made from sim, and both must outlive it.
    std::unique_ptr<ProxmoxConverter> converter;
};

TEST_F(ProxmoxConverterTest, ListsHostsAndVmsKeyedByTheirIds)
{
    EXPECT_TRUE(converter->IsConnected());
    EXPECT_EQ(converter->GetConnectInfo(), nullptr);
    EXPECT_EQ(converter->GetType(), PROXMOX);
    std::wstring text;
    EXPECT_FALSE(converter->GetLastError(text));
    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter->GetHostListInfo(hosts));
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_EQ(hosts[0]->m_name, L"pve1");
    // The quotes are part of the stored text, so a comparison with a bare 8.2.4 would fail.
    EXPECT_EQ(std::static_pointer_cast<ProxmoxHost>(hosts[0])->m_node, L"\"8.2.4\"");

    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    ASSERT_EQ(vms.size(), 2u); // two VMs named alike on two nodes both stay
    auto web = std::static_pointer_cast<ProxmoxVM>(vms.at(L"100"));
    EXPECT_EQ(web->m_name, L"100(web)");
    EXPECT_EQ(web->m_osType, L"Microsoft Windows 11/2022/2025");
    EXPECT_EQ(web->m_guestFamily, 1);
    // The model's status is "running (qmp)", so the running state has to be recognised with its
    // suffix; "stopped" gives 2 below.
    EXPECT_EQ(web->m_powerState, 1);
    EXPECT_EQ(web->m_firmware, 1);
    EXPECT_EQ(web->m_location, L"pve1");
    auto other = std::static_pointer_cast<ProxmoxVM>(vms.at(L"101"));
    // The model says "solaris"; the listing turns it into l26 and leaves the guest family at 0.
    EXPECT_EQ(other->m_osType, L"l26");
    EXPECT_EQ(other->m_guestFamily, 0);
    EXPECT_EQ(other->m_powerState, 2);
    EXPECT_EQ(converter->GetNodeStorages(L"pve1"), (std::vector<std::wstring>{L"local", L"fast"}));
    EXPECT_EQ(converter->GetOperatingSystems().size(), 3u);
}

TEST_F(ProxmoxConverterTest, CreatesTheVmAndLearnsTheFilesOfItsDisksBySlot)
{
    sim.with([](proxmoxsim::Model& m) {
        // Both switches are set before CreateVM, so creation and the later path lookup run under
        // them, and the expected paths still follow the disk numbers.
        m.createLockPolls = 1;
        m.reverseContent = true;
        return 0;
    });
    auto vm = std::make_shared<ProxmoxVM>();
    vm->m_name = L"target";
    vm->m_vmId = 130;
    vm->m_node = L"pve1";
    vm->m_storage = L"fast";
    vm->m_osType = L"win10";
    vm->m_cpuCount = 2;
    vm->m_memoryMB = 2048;
    for (int i = 0; i < 2; ++i) {
        auto disk = std::make_shared<ProxmoxHardDisk>();
        // The cast comes before the shift: for i = 1 the result is 2147483648, one more than a
        // signed 32-bit int can hold.
        disk->m_allocatedSize = disk->m_capacity = uint64_t(i + 1) << 30;
        disk->m_extension = L"qcow2";
        disk->m_diskNumber = i;
        vm->m_disks.push_back(disk);
    }
    std::wstring id;
    ASSERT_TRUE(converter->CreateVM(vm, id));
    EXPECT_EQ(id, L"130");
    auto posts = sim.posts();
    ASSERT_EQ(posts.size(), 1u);
    // The size goes out in GiB with six decimals, so 1 << 30 bytes reads 1.000000; disk 0 takes
    // scsi0 and disk 1 takes scsi1.
    EXPECT_EQ(posts[0].body["scsi0"], "fast:1.000000,format=qcow2");
    EXPECT_EQ(posts[0].body["scsi1"], "fast:2.000000,format=qcow2");
    // CreateVM reports just the id; this second call fills m_path in the disk objects the test
    // already holds.
    converter->UpdateDiskPaths(*vm);
    EXPECT_EQ(vm->m_disks[0]->m_path, L"/srv/images/vm-130-disk-0.qcow2");
    EXPECT_EQ(vm->m_disks[1]->m_path, L"/srv/images/vm-130-disk-1.qcow2");

    // A failed creation has written the id all the same.
    vm->m_vmId = 131;
    vm->m_storage = L"missing";
    // Cleared so that the 131 below can come from the failing call alone, not from text left by
    // the first creation.
    id.clear();
    EXPECT_FALSE(converter->CreateVM(vm, id));
    EXPECT_EQ(id, L"131");
    EXPECT_FALSE(converter->CreateVM(nullptr, id));
}

TEST_F(ProxmoxConverterTest, AddsADiskAndTakesItsPath)
{
    auto disk = std::make_shared<ProxmoxHardDisk>();
    disk->m_capacity = 4ull << 30;
    disk->m_extension = L"raw";
    disk->m_storage = L"local";
    // Empty, trailing letter, negative and leading space: an id has to be digits from end to end,
    // and the empty post list afterwards shows that the refusal comes before any request.
    for (const wchar_t* bad : {L"", L"10a", L"-1", L" 100"})
        EXPECT_FALSE(converter->AddVirtualDisk(bad, disk, true)) << bad;
    EXPECT_TRUE(sim.posts().empty());
    ASSERT_TRUE(converter->AddVirtualDisk(L"100", disk, true));
    EXPECT_EQ(disk->m_path, L"/srv/images/vm-100-disk-0.raw");
    // A 4 GiB disk is requested as 5, one more than its capacity, unlike the exact sizes CreateVM
    // sends. The fixture gives VM 100 no disk, so ide0 is free, and the new disk also becomes the
    // boot disk.
    EXPECT_EQ(sim.posts().at(0).body, json({{"ide0", "local:5,format=raw"}, {"onboot", 0}, {"boot", "order=ide0"}}));
    // A disk with no capacity, extension or storage set by the caller is refused.
    EXPECT_FALSE(converter->AddVirtualDisk(L"100", std::make_shared<ProxmoxHardDisk>(), true));
    converter->CloseSSH();
    // Closing twice is allowed; the second call finds no session left.
    converter->CloseSSH();
    EXPECT_FALSE(converter->Client().HasSession());
}

// A VM id the node already has: the node's refusal is the reason.
TEST_F(ProxmoxConverterTest, ARefusedVmSaysWhy)
{
    auto vm = std::make_shared<ProxmoxVM>();
    vm->m_name = L"again";
    // The fixture already has VM 100, which makes the node answer with an error.
    vm->m_vmId = 100;
    vm->m_node = L"pve1";
    vm->m_storage = L"fast";
    vm->m_osType = L"win10";
    vm->m_cpuCount = 1;
    vm->m_memoryMB = 512;
    std::wstring id, text;
    EXPECT_FALSE(converter->GetLastError(text)); // connected, nothing failed yet
    EXPECT_FALSE(converter->CreateVM(vm, id));
    EXPECT_TRUE(converter->GetLastError(text));
    EXPECT_EQ(text, L"the node refused VM 100 (HTTP 500): VM 100 already exists");
    vm->m_vmId = 140;
    // A creation that succeeds also clears the earlier reason, so GetLastError returns false
    // again.
    EXPECT_TRUE(converter->CreateVM(vm, id));
    EXPECT_FALSE(converter->GetLastError(text));
}

// The VM's boot setting decides its first disk: the boot disk on a later bus
// and in a later slot than the data disks, in the newer and the older form;
// without one the listing says the platform did not say.
TEST_F(ProxmoxConverterTest, TheBootDiskIsTheOneTheBootSettingNames)
{
    // The index in this array is the number in the disk's file name: ide0 holds disk-0, sata1
    // disk-1, scsi0 disk-2 and scsi1 disk-3. The expected names in kCases rest on this order.
    const char* slots[] = {"ide0", "sata1", "scsi0", "scsi1"};
    sim.with([&](proxmoxsim::Model& m) {
        proxmoxsim::Vm vm;
        vm.vmid = 140;
        vm.name = "mixed";
        vm.node = "pve1";
        vm.config = {{"ostype", "l26"}};
        int n = 0;
        for (const char* slot : slots) {
            const std::string volid = "local:140/vm-140-disk-" + std::to_string(n) + ".qcow2";
            m.storages[0].content.push_back({volid, "qcow2", "images", 140, uint64_t(n + 1) << 30,
                                             "/srv/images/vm-140-disk-" + std::to_string(n) + ".qcow2"});
            vm.config[slot] = volid + ",size=" + std::to_string(n + 1) + "G";
            ++n;
        }
        // A CD drive is no disk: it must be passed over in "order=ide2;scsi1", which yields
        // disk-3, and left out of the four disks counted below.
        vm.config["ide2"] = "none,media=cdrom";
        m.vms.push_back(vm);
        return 0;
    });
    const struct {
        const char* boot;
        const char* bootdisk;
        const wchar_t* first;
        bool stated;
    } kCases[] = {
        {"order=scsi0;ide2;net0", nullptr, L"vm-140-disk-2.qcow2", true},
        {"order=ide2;scsi1", nullptr, L"vm-140-disk-3.qcow2", true},
        {"cdn", "scsi1", L"vm-140-disk-3.qcow2", true},
        {nullptr, "sata1", L"vm-140-disk-1.qcow2", true},
        {"order=net0", nullptr, L"vm-140-disk-0.qcow2", false},
        {nullptr, nullptr, L"vm-140-disk-0.qcow2", false},
    };
    for (const auto& c : kCases) {
        sim.with([&](proxmoxsim::Model& m) {
            // VM 140 was pushed last and nothing is added afterwards, so back() is still that VM.
            auto& config = m.vms.back().config;
            // Both keys go first; otherwise a setting of the previous case would decide this one.
            config.erase("boot");
            config.erase("bootdisk");
            if (c.boot)
                config["boot"] = c.boot;
            if (c.bootdisk)
                config["bootdisk"] = c.bootdisk;
            return 0;
        });
        // The node is read when the session connects.
        ASSERT_TRUE(converter->Connection(std::make_shared<ProxmoxConnect>(L"127.0.0.1", L"root", L"secret")));
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        ASSERT_TRUE(converter->GetVMListInfo(vms));
        ASSERT_TRUE(vms.count(L"140"));
        const auto& vm = vms.at(L"140");
        SCOPED_TRACE(c.boot ? c.boot : "(no boot)");
        ASSERT_EQ(vm->m_disks.size(), 4u);
        // The boot disk is moved to the front of the list. With "order=net0" no disk is named, so
        // disk-0 stays first and m_bootDiskStated is false.
        EXPECT_EQ(vm->m_disks[0]->m_fileName, c.first);
        EXPECT_TRUE(vm->m_disks[0]->m_isOsDisk);
        EXPECT_EQ(vm->m_bootDiskStated, c.stated);
        for (size_t i = 1; i < vm->m_disks.size(); ++i)
            EXPECT_FALSE(vm->m_disks[i]->m_isOsDisk);
    }
}

} // namespace
