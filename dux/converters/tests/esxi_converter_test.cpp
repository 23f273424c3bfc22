// The ESXi converter against the simulated host: connection and its
// refusals, the keep-alive worker, the listings as records, creation from a
// VM_ESX and the choice of a free place for a disk.
#include "dux/converters/ESXIConverter.h"

#include "dux/converters/testing/ConverterTesting.h"
#include "dux/converters/tests/EsxiTestbed.h"

#include <vcsim/vcsim.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace VMConverter;
using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;

namespace {

using esxi_testbed::Trusted;

// Drives an ESXIConverter against a vcsim simulator: the fixture's tests use the one
// SimulatorSuite holds, the last test starts its own with another account. Each test makes its own
// converter and has to connect before it lists or creates, because the references in the host
// record and the datastore's name are copied into the VM_ESX that CreateVM receives. The id
// CreateVM hands back then keys the listing and is passed to the disk and snapshot calls. Refusals
// are read through GetLastError straight after the failing call.
class EsxiConverter : public esxi_testbed::SimulatorSuite {
protected:
    // Hides the base class's static function of the same name, so the base version has to be
    // called by hand or its set-up is skipped. The phrases are needed because tests compare
    // English error texts.
    static void SetUpTestSuite()
    {
        VMConverter::testing::LoadPhrases();
        SimulatorSuite::SetUpTestSuite();
    }
    // Makes a new record on each call, so comparing pointers shows which one the converter kept.
    static std::shared_ptr<ConnectESX> account(const wchar_t* password = L"pass")
    {
        return esxi_testbed::Account(*sim, password);
    }
};

// The steps build on each other: refused connections must leave the converter free to connect, and
// a refusal while connected must leave the session working.
TEST_F(EsxiConverter, ConnectsOnceAndReconnectsWithTheKeptRecord)
{
    ESXIConverter c(Trusted());
    std::wstring text;
    EXPECT_FALSE(c.Connection(std::make_shared<ProxmoxConnect>(L"h", L"u", L"p")));
    c.GetLastError(text);
    EXPECT_EQ(text, L"Invalid parameter.");
    EXPECT_FALSE(c.Connection(account(L"wrong")));
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.GetConnectInfo(), nullptr);

    auto info = account();
    ASSERT_TRUE(c.Connection(info));
    EXPECT_EQ(c.GetConnectInfo(), info);
    // The account is valid and the record new, so only the existing connection can be the reason
    // for the refusal.
    EXPECT_FALSE(c.Connection(account()));
    c.GetLastError(text);
    EXPECT_EQ(text, L"Error, already connected.");
    std::vector<std::shared_ptr<Host>> hosts;
    EXPECT_TRUE(c.GetHostListInfo(hosts)); // the first session still works
    ASSERT_EQ(hosts.size(), 1u);

    EXPECT_TRUE(c.Disconnection());
    // A second disconnection has nothing left to end and still reports success.
    EXPECT_TRUE(c.Disconnection());
    EXPECT_EQ(c.GetConnectInfo(), nullptr);
    // GetConnectInfo has just returned null, yet Reconnect needs no argument: the converter keeps
    // the account apart from what it reports while disconnected.
    EXPECT_TRUE(c.Reconnect());
    EXPECT_TRUE(c.IsConnected());
}

TEST_F(EsxiConverter, KeepAliveRunsEveryPeriodAndEndsAtOnceOnDisconnection)
{
    ManualClock clock;
    clock.PassPeriods(2); // two 300-second periods pass on the clock
    ESXIConverter c(Trusted(), clock);
    ASSERT_TRUE(c.Connection(account()));
    // A pass after each; then the worker waits for its stop.
    ASSERT_TRUE(clock.AwaitStopWait());
    EXPECT_GE(c.keepAlivePasses(), 2);
    for (auto wait : clock.Sleeps())
        EXPECT_EQ(wait, std::chrono::milliseconds(300000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.Disconnection());
    // It waits for a pass under way, never for the 300-second period; a busy
    // machine can make one pass to the simulator take seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_FALSE(c.IsConnected());
}

TEST_F(EsxiConverter, KeepAliveWaitEndsAtOnceWithTheRealClock)
{
    ESXIConverter c(Trusted());
    ASSERT_TRUE(c.Connection(account()));
    // Gives the worker time to enter its wait, so that Disconnection has to interrupt a wait
    // already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.Disconnection());
    // Never the 300-second period; a busy machine may take seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // The worker waits before its first pass, and an interrupted wait ends it without running one.
    EXPECT_EQ(c.keepAlivePasses(), 0);
}

TEST_F(EsxiConverter, CreatesAVmAndPlacesDisks)
{
    ESXIConverter c(Trusted());
    ASSERT_TRUE(c.Connection(account()));
    std::vector<std::shared_ptr<Host>> hosts;
    std::vector<std::shared_ptr<Datastore>> stores;
    std::vector<std::shared_ptr<Network>> nets;
    ASSERT_TRUE(c.GetHostListInfo(hosts));
    ASSERT_TRUE(c.GetDatastoreListInfo(stores));
    ASSERT_TRUE(c.GetNetworkListInfo(nets));
    auto host = std::static_pointer_cast<HostESX>(hosts.at(0));
    auto store = std::static_pointer_cast<DatastoreESX>(stores.at(0));

    auto vm = std::make_shared<VM_ESX>();
    vm->m_name = L"placed";
    vm->m_morDatacenter = host->m_morDatacenter;
    vm->m_morComputeResource = host->m_morComputeResource;
    vm->m_morHost = host->m_morHost;
    vm->m_datastoreName = store->m_name;
    vm->m_datastorePath = L"[" + store->m_name + L"] placed/placed.vmx";
    vm->m_cpuCount = 2;
    vm->m_memoryMB = 1024;
    vm->m_guestId = "otherGuest";
    // The first number of each pair is the key that a disk's m_controllerKey refers to, so the
    // disks on 2 have a controller and the one on 5 has none.
    vm->m_controllers = {{0, 4}, {2, 0}};
    auto disk = [&](int controller, int unit, const wchar_t* file) {
        auto d = std::make_shared<HardDiskESX>();
        d->m_path = L"[" + store->m_name + L"] placed/" + file;
        d->m_capacity = 4 << 20;
        d->m_provisioning = 2;
        d->m_controllerKey = controller;
        d->m_unitNumber = unit;
        return d;
    };
    vm->m_disks = {disk(2, 0, L"a.vmdk"), disk(2, 1, L"b.vmdk"), disk(2, 2, L"c.vmdk"),
                   disk(5, 0, L"nowhere.vmdk")}; // no controller 5: not created
    auto net = std::make_shared<NetworkESX>();
    net->m_name = nets.at(0)->m_name;
    vm->m_networks = {net};
    std::wstring id;
    // Creation succeeds although one disk names a controller the VM lacks; that disk is left out.
    ASSERT_TRUE(c.CreateVM(vm, id));
    ASSERT_FALSE(id.empty());

    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(c.GetVMListInfo(vms));
    auto created = std::dynamic_pointer_cast<VM_ESX>(vms.at(id));
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->m_vixReference, L"moref=" + id);
    EXPECT_EQ(created->m_cpuCount, 2);
    EXPECT_EQ(created->m_firmware, 0);
    EXPECT_EQ(created->m_networks.size(), 1u);

    // A free place: the SCSI controller's units 0 to 2 are taken, so unit 3.
    LogCapture log;
    // kAnyPlace leaves the choice to the converter, so the unit 0 given here does not count. The
    // place chosen is written back into this same record, which RestoreVirtualDisk then uses.
    auto extra = disk(HardDiskESX::kAnyPlace, 0, L"d.vmdk");
    EXPECT_TRUE(c.AddVirtualDisk(id, extra, true));
    EXPECT_TRUE(log.Has("INFO: VMConverter::ESXIConverter::AddVirtualDisk: Finded SCSI_0 numLoc - 3"));
    EXPECT_EQ(extra->m_controllerKey, 2);
    EXPECT_EQ(extra->m_unitNumber, 3);
    // Removed again with its file.
    EXPECT_TRUE(c.RestoreVirtualDisk(id, extra, true));

    // Foreign records are refused.
    std::vector<std::pair<int, std::wstring>> entries;
    struct Other : Datastore {
        PlatformType getType() const override { return VBOX; }
    };
    EXPECT_FALSE(c.GetBrowser(std::make_shared<Other>(), L"[x]", entries));
    std::wstring text;
    c.GetLastError(text);
    EXPECT_EQ(text, L"Invalid parameter.");
    EXPECT_TRUE(c.GetBrowser(store, L"[" + store->m_name + L"]", entries));
    bool folder = false;
    // The folder exists because the VM's vmx path above lies under placed/.
    for (const auto& [kind, name] : entries)
        folder |= kind == 0 && name == L"placed";
    EXPECT_TRUE(folder);

    std::wstring snapshot;
    // The third argument receives the reference that DeleteSnapshot needs.
    ASSERT_TRUE(c.CreateSnapshot(id, L"copy", snapshot));
    EXPECT_TRUE(c.DeleteSnapshot(snapshot));
}

} // namespace

// An account and VM names outside Latin-1 travel as UTF-8 both ways: the
// right password logs on, a wrong one does not, and a VM keeps its name in
// the listing.
TEST(EsxiTexts, NamesAndPasswordsOutsideLatin1)
{
    vcsim::Simulator sim;
    sim.setAccount("Jürgen", "pässwörd ŁAB サーバ");
    ASSERT_TRUE(sim.start()) << sim.error();
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(sim.port());
    ESXIConverter c(Trusted());
    // This password is the true one cut off before its first character outside Latin-1, so a
    // conversion that stopped there would wrongly log on.
    EXPECT_FALSE(c.Connection(std::make_shared<ConnectESX>(host.c_str(), L"Jürgen", L"pässwörd")));
    ASSERT_TRUE(c.Connection(std::make_shared<ConnectESX>(host.c_str(), L"Jürgen", L"pässwörd ŁAB サーバ")));

    std::vector<std::shared_ptr<Host>> hosts;
    std::vector<std::shared_ptr<Datastore>> stores;
    ASSERT_TRUE(c.GetHostListInfo(hosts));
    ASSERT_TRUE(c.GetDatastoreListInfo(stores));
    auto h = std::static_pointer_cast<HostESX>(hosts.at(0));
    const std::wstring name = L"für ŁAB サーバ";
    auto vm = std::make_shared<VM_ESX>();
    vm->m_name = name;
    vm->m_morDatacenter = h->m_morDatacenter;
    vm->m_morComputeResource = h->m_morComputeResource;
    vm->m_morHost = h->m_morHost;
    vm->m_datastoreName = stores.at(0)->m_name;
    // The name also serves as folder and file name, so it has to survive inside a datastore path
    // as well.
    vm->m_datastorePath = L"[" + stores.at(0)->m_name + L"] " + name + L"/" + name + L".vmx";
    vm->m_cpuCount = 1;
    vm->m_memoryMB = 256;
    vm->m_guestId = "otherGuest";
    std::wstring id;
    ASSERT_TRUE(c.CreateVM(vm, id));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(c.GetVMListInfo(vms));
    ASSERT_EQ(vms.count(id), 1u);
    EXPECT_EQ(vms.at(id)->m_name, name);
}
