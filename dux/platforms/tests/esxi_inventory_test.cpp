// The ESXi inventory against the simulated host, compared with what pyVmomi,
// an independent vim25 client, reads from the same host.
#include "dux/platforms/WrapperESXI.h"

#include "dux/kit/ConverterKit.h"
#include "dux/converters/testing/ConverterTesting.h"

#include <vcsim/vcsim.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

using json = nlohmann::json;
using VMConverter::ToUtf8;

std::string runCommand(const std::string& cmd)
{
    FILE* p = popen(cmd.c_str(), "r");
    std::string text;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    if (p)
        pclose(p);
    return text;
}

json readWithPyVmomi(const vcsim::Simulator& sim)
{
    const std::string text = runCommand(std::string("/usr/bin/python3 '") + ESXI_TEST_DATA + "/esxi_inventory.py' " +
                                        std::to_string(sim.port()) + " '" + vcsim::Simulator::caFile() + "' user pass");
    return json::parse(text, nullptr, false);
}

// The output of a script of the test data run with the simulator's port,
// CA file and account before args.
std::string runScript(const char* script, const std::string& args);

class EsxiInventory : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        sim = new vcsim::Simulator;
        sim->setVmsPerHost(3);
        ASSERT_TRUE(sim->start()) << sim->error();
    }
    static void TearDownTestSuite()
    {
        delete sim;
        sim = nullptr;
    }
    void SetUp() override
    {
        EsxiSettings s;
        s.caFile = vcsim::Simulator::caFile();
        s.waitSeconds = 1;
        session = std::make_unique<WrapperESXI>(s);
        ASSERT_EQ(session->connect(L"127.0.0.1:" + std::to_wstring(sim->port()), L"user", L"pass"), 0u);
    }

public:
    static std::uint16_t Port() { return sim->port(); }

protected:
    static vcsim::Simulator* sim;
    std::unique_ptr<WrapperESXI> session;
};
vcsim::Simulator* EsxiInventory::sim = nullptr;

TEST_F(EsxiInventory, EqualsWhatAnIndependentClientReads)
{
    json ref = readWithPyVmomi(*sim);
    ASSERT_TRUE(ref.is_object()) << "pyVmomi gave no inventory";

    std::vector<WrapperESXI::HostEntry> hosts;
    ASSERT_EQ(session->getHostInfo(hosts), 0u);
    ASSERT_EQ(hosts.size(), ref["hosts"].size());
    for (size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_EQ(ToUtf8(hosts[i].name), ref["hosts"][i]["name"]);
        EXPECT_EQ(hosts[i].port, ref["hosts"][i]["port"]);
        EXPECT_EQ(ToUtf8(hosts[i].version), ref["hosts"][i]["version"]);
        EXPECT_EQ(ToUtf8(hosts[i].fullName), ref["hosts"][i]["fullName"]);
        EXPECT_EQ(hosts[i].host.type, "HostSystem");
    }
    // The guest systems the host offers: one entry per family and full name.
    size_t guests = 0;
    for (const auto& [family, names] : session->guestOsTable())
        guests += names.size();
    EXPECT_GT(guests, 0u);
    EXPECT_EQ(guests, ref["guests"].get<size_t>());
    EXPECT_EQ(session->guestOsTable().at("windowsGuest").at("Microsoft Windows 10 (64-bit)"), "windows9_64Guest");

    std::vector<WrapperESXI::DatastoreEntry> datastores;
    ASSERT_EQ(session->getDatastoreInfo(datastores), 0u);
    ASSERT_EQ(datastores.size(), ref["datastores"].size());
    for (size_t i = 0; i < datastores.size(); ++i) {
        EXPECT_EQ(ToUtf8(datastores[i].name), ref["datastores"][i]["name"]);
        EXPECT_EQ(datastores[i].datastore.value, ref["datastores"][i]["value"]);
        EXPECT_EQ(datastores[i].browser.type, "HostDatastoreBrowser");
        EXPECT_GT(datastores[i].capacity, 0);
    }

    std::vector<WrapperESXI::NetworkEntry> networks;
    ASSERT_EQ(session->getEthernets(networks), 0u);
    ASSERT_EQ(networks.size(), ref["networks"].size());
    for (size_t i = 0; i < networks.size(); ++i) {
        EXPECT_EQ(ToUtf8(networks[i].name), ref["networks"][i]["name"]);
        EXPECT_EQ(networks[i].network.value, ref["networks"][i]["value"]);
        EXPECT_TRUE(networks[i].connected);
    }

    std::map<std::wstring, WrapperESXI::VMEntry> vms;
    ASSERT_EQ(session->getVMList(vms), 0u);
    ASSERT_EQ(vms.size(), ref["vms"].size());
    ASSERT_EQ(vms.size(), 3u);
    for (const auto& [id, vm] : vms) {
        SCOPED_TRACE(ToUtf8(id));
        const json& r = ref["vms"][ToUtf8(id)];
        ASSERT_TRUE(r.is_object());
        EXPECT_EQ(ToUtf8(vm.name), r["name"]);
        EXPECT_EQ(vm.cpuCount, r["cpu"]);
        EXPECT_EQ(vm.memoryMB, r["memory"]);
        EXPECT_EQ(vm.guestId, r["guestId"]);
        EXPECT_EQ(ToUtf8(vm.vmxPath), r["vmx"]);
        EXPECT_EQ(vm.poweredOn, r["poweredOn"]);
        EXPECT_FALSE(vm.datastoreName.empty());
        // Controllers: IDE under their bus numbers, the rest from 2 on.
        ASSERT_EQ(vm.controllers.size(), r["controllers"].size());
        int next = 2;
        for (const json& c : r["controllers"]) {
            const int bus = c["kind"] == "ide" ? c["bus"].get<int>() : next++;
            ASSERT_TRUE(vm.controllers.count(bus)) << bus;
            const auto& entry = vm.controllers.at(bus);
            EXPECT_EQ(std::vector<int>(entry.deviceKeys.begin(), entry.deviceKeys.end()),
                      c["devices"].get<std::vector<int>>());
            if (c["kind"] == "ide") {
                EXPECT_EQ(entry.kind, 4);
            }
        }
        ASSERT_EQ(vm.disks.size(), r["disks"].size());
        for (const json& d : r["disks"]) {
            ASSERT_TRUE(vm.disks.count(d["key"].get<int>()));
            const auto& disk = vm.disks.at(d["key"].get<int>());
            EXPECT_EQ(disk.capacity, d["capacity"]);
            EXPECT_EQ(ToUtf8(disk.path), d["path"]);
            EXPECT_EQ(disk.unitNumber, d["unit"]);
            EXPECT_EQ(ToUtf8(disk.extension), "vmdk");
            EXPECT_NE(disk.provisioning, 0);
        }
        ASSERT_EQ(vm.networks.size(), r["nics"].size());
        for (size_t i = 0; i < vm.networks.size(); ++i)
            EXPECT_EQ(ToUtf8(vm.networks[i].name), r["nics"][i]["name"]);
    }
}

TEST_F(EsxiInventory, BrowserListsFoldersOfTheDatastore)
{
    std::vector<WrapperESXI::DatastoreEntry> datastores;
    ASSERT_EQ(session->getDatastoreInfo(datastores), 0u);
    ASSERT_FALSE(datastores.empty());
    bool success = false;
    // A folder and a disk file in the datastore's folder on this machine.
    json ref = readWithPyVmomi(*sim);
    ASSERT_TRUE(ref.is_object());
    const std::string local = ref["datastores"][0]["url"];
    ASSERT_EQ(system(("mkdir -p '" + local + "/browsed' && touch '" + local + "/browsed.vmdk'").c_str()), 0);
    std::vector<std::string> folders, disks;
    ASSERT_EQ(
        session->getBrowser(datastores[0].browser, "[" + ToUtf8(datastores[0].name) + "]", success, folders, disks),
        0u);
    EXPECT_TRUE(success);
    EXPECT_NE(std::find(folders.begin(), folders.end(), "browsed"), folders.end());
    EXPECT_EQ(disks, std::vector<std::string>{"browsed.vmdk"});
}

TEST_F(EsxiInventory, ListingCostsOneExchangePerProperty)
{
    std::map<std::wstring, WrapperESXI::VMEntry> vms;
    std::vector<WrapperESXI::HostEntry> hosts;
    session->getHostInfo(hosts);
    const uint64_t before = session->exchanges();
    ASSERT_EQ(session->getVMList(vms), 0u);
    // Datacenters, host folder, its children, hosts, the host's name, its VM
    // list, and one read per VM.
    EXPECT_EQ(session->exchanges() - before, 6u + vms.size());
}

// The target of a conversion as the converter describes it: an IDE disk,
// two SCSI controllers with a disk each, one adapter on an unknown network.
WrapperESXI::VMEntry newVm(const WrapperESXI::HostEntry& host, const std::wstring& datastore)
{
    WrapperESXI::VMEntry vm;
    vm.name = L"converted \u00e9t\u00e9";
    vm.datacenter = host.datacenter;
    vm.computeResource = host.computeResource;
    vm.host = host.host;
    vm.vmxPath = L"[" + datastore + L"] converted/converted.vmx";
    vm.cpuCount = 4;
    vm.coresPerSocket = 2;
    vm.memoryMB = 2048;
    vm.firmware = 1;
    vm.guestId = "otherGuest64";
    vm.controllers[0].kind = 4;
    vm.controllers[0].deviceKeys = {-1000000};
    vm.controllers[2].kind = 3;
    vm.controllers[2].deviceKeys = {-1000001};
    vm.controllers[3].kind = 0;
    vm.controllers[3].deviceKeys = {-1000002, -999}; // -999 has no disk: skipped
    auto disk = [&](int key, int unit, int64_t mib, int prov, const std::wstring& file) {
        WrapperESXI::DiskEntry d;
        d.capacity = mib << 20;
        d.unitNumber = unit;
        d.provisioning = prov;
        d.path = L"[" + datastore + L"] converted/" + file;
        vm.disks[key] = d;
    };
    disk(-1000000, 0, 16, 1, L"ide.vmdk");
    disk(-1000001, 0, 32, 2, L"os.vmdk");
    disk(-1000002, 1, 8, 2, L"data.vmdk");
    WrapperESXI::NetworkEntry net;
    net.name = L"no such network";
    net.connected = true;
    vm.networks.push_back(net);
    return vm;
}

TEST_F(EsxiInventory, CreatedVmReadsBackAndTakesDisksAndSnapshots)
{
    std::vector<WrapperESXI::HostEntry> hosts;
    std::vector<WrapperESXI::DatastoreEntry> datastores;
    std::vector<WrapperESXI::NetworkEntry> networks;
    ASSERT_EQ(session->getHostInfo(hosts), 0u);
    ASSERT_EQ(session->getDatastoreInfo(datastores), 0u);
    ASSERT_EQ(session->getEthernets(networks), 0u);
    ASSERT_FALSE(hosts.empty());
    ASSERT_FALSE(datastores.empty());
    ASSERT_FALSE(networks.empty());
    const std::wstring ds = datastores[0].name;

    bool success = false;
    std::wstring id;
    ASSERT_EQ(session->createVM(newVm(hosts[0], ds), success, id), 0u) << ToUtf8(session->lastError());
    ASSERT_TRUE(success) << ToUtf8(session->lastError());
    ASSERT_FALSE(id.empty());

    std::map<std::wstring, WrapperESXI::VMEntry> vms;
    ASSERT_EQ(session->getVMList(vms), 0u);
    ASSERT_TRUE(vms.count(id));
    const WrapperESXI::VMEntry& vm = vms[id];
    EXPECT_EQ(vm.name, L"converted \u00e9t\u00e9"); // UTF-8 both ways
    EXPECT_EQ(vm.cpuCount, 4);
    EXPECT_EQ(vm.coresPerSocket, 2);
    EXPECT_EQ(vm.memoryMB, 2048);
    EXPECT_EQ(vm.firmware, 1);
    EXPECT_EQ(vm.guestId, "otherGuest64");
    EXPECT_EQ(vm.datastoreName, ds);
    // The two SCSI controllers of the kinds asked for, at bus keys 2 and 3.
    ASSERT_TRUE(vm.controllers.count(2) && vm.controllers.count(3));
    EXPECT_EQ(vm.controllers.at(2).kind, 3);
    EXPECT_EQ(vm.controllers.at(3).kind, 0);
    std::map<std::wstring, WrapperESXI::DiskEntry> byName;
    for (const auto& [key, d] : vm.disks)
        byName[d.fileName] = d;
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName[L"os.vmdk"].capacity, 32 << 20);
    EXPECT_EQ(byName[L"os.vmdk"].provisioning, 2);
    EXPECT_EQ(byName[L"ide.vmdk"].provisioning, 1);
    EXPECT_EQ(byName[L"data.vmdk"].unitNumber, 1);
    // The unknown network falls back to the host's first one.
    ASSERT_EQ(vm.networks.size(), 1u);
    EXPECT_EQ(vm.networks[0].name, networks[0].name);

    // The boot options name the disk the VM boots from, here the one on the
    // later controller at the later unit, set by an independent client; a
    // CD-ROM before it in the order is no disk. That client waited for its
    // task on the host: the waits of this session's tasks below still end.
    vms.clear();
    ASSERT_EQ(session->getVMList(vms), 0u);
    EXPECT_TRUE(vms[id].bootDiskKeys.empty());
    int dataKey = 0;
    for (const auto& [key, d] : vms[id].disks)
        if (d.fileName == L"data.vmdk")
            dataKey = key;
    const std::string set = runScript("esxi_boot_order.py", ToUtf8(id) + " data.vmdk");
    ASSERT_EQ(set, "ok " + std::to_string(dataKey) + "\n");
    vms.clear();
    ASSERT_EQ(session->getVMList(vms), 0u);
    EXPECT_EQ(vms[id].bootDiskKeys, std::vector<int>{dataKey});

    // A new thin disk on the second SCSI controller (index 3), then the same
    // file detached and attached again as it is (the simulated host does not
    // read the file, so the attached disk's capacity is not compared).
    const std::wstring extra = L"[" + ds + L"] converted/extra.vmdk";
    ASSERT_EQ(session->addDisk(id, 3, 2, extra, success, 4 << 20, 2), 0u);
    EXPECT_TRUE(success) << ToUtf8(session->lastError());
    ASSERT_EQ(session->restoreDisk(id, extra, false, success), 0u);
    EXPECT_TRUE(success);
    ASSERT_EQ(session->addDisk(id, 3, 2, extra, success, 0, 0), 0u);
    EXPECT_TRUE(success) << ToUtf8(session->lastError());
    vms.clear();
    ASSERT_EQ(session->getVMList(vms), 0u);
    bool attached = false;
    for (const auto& [key, d] : vms[id].disks)
        attached |= d.path == extra && d.unitNumber == 2;
    EXPECT_TRUE(attached);
    // Removed with its file; a path that differs in letter case is not found.
    VMConverter::testing::LogCapture log;
    EXPECT_EQ(session->restoreDisk(id, L"[" + ds + L"] converted/EXTRA.vmdk", true, success), 0xFFFFFFFFu);
    EXPECT_TRUE(log.Has("ERROR: WrapperESXI::restoreDisk: Do not found disk"));
    ASSERT_EQ(session->restoreDisk(id, extra, true, success), 0u);
    EXPECT_TRUE(success);
    vms.clear();
    ASSERT_EQ(session->getVMList(vms), 0u);
    EXPECT_EQ(vms[id].disks.size(), 3u);

    // A snapshot taken and removed; removing it again fails as a task.
    std::wstring snapshot;
    ASSERT_EQ(session->createSnapshot(ToUtf8(id), "before copy", success, snapshot), 0u);
    EXPECT_TRUE(success);
    ASSERT_FALSE(snapshot.empty());
    ASSERT_EQ(session->removeSnapshot(ToUtf8(snapshot), success), 0u);
    EXPECT_TRUE(success);
    const uint32_t again = session->removeSnapshot(ToUtf8(snapshot), success);
    EXPECT_FALSE(success);
    EXPECT_TRUE(again != 0 || !session->lastError().empty());
}

std::string runScript(const char* script, const std::string& args)
{
    return runCommand(std::string("/usr/bin/python3 '") + ESXI_TEST_DATA + "/" + script + "' " +
                      std::to_string(EsxiInventory::Port()) + " '" + vcsim::Simulator::caFile() + "' user pass " +
                      args);
}

TEST(EsxiApiLevel, FromTheVersionText)
{
    EXPECT_EQ(WrapperESXI::apiLevel("6.7"), 67);
    EXPECT_EQ(WrapperESXI::apiLevel("6.7.3"), 67);
    EXPECT_EQ(WrapperESXI::apiLevel("5.5"), 55);
    EXPECT_EQ(WrapperESXI::apiLevel("7"), 0);
}

} // namespace
