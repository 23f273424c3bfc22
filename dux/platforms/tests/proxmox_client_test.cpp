// The Proxmox client against the simulated node: login, inventory, creation
// and its wait, disk attachment, and the paths of new disks.
#include "dux/platforms/WrapperProxmox.h"

#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/tests/ProxmoxTestbed.h"
#include "httpfake/raw.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using nlohmann::json;
using Proxmox::VirtualDisk;
using Proxmox::VirtualMachine;
using Proxmox::WrapperProxmox;
using proxmoxsim::Model;
using proxmoxsim::ProxmoxSim;
using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;

// Adjacent string literals join at compile time, so "ERROR: " PVE "Connect: ..." becomes one
// expected log line: level, qualified class name, method, message. A renamed class or method in
// the logged text has to be followed here.
#define PVE "Proxmox::WrapperProxmox::WrapperProxmoxImpl::"

namespace {

// A vmid of -1 marks a volume that belongs to no VM, as for the ISO image in SetUp.
proxmoxsim::Volume Vol(const std::string& volid, const std::string& format, int vmid, uint64_t size,
                       const std::string& path)
{
    proxmoxsim::Volume v;
    v.volid = volid;
    v.format = format;
    v.vmid = vmid;
    v.size = size;
    v.path = path;
    return v;
}

// Each VM made here has 2147483648 bytes of memory and 2 processors; the inventory test reads
// these back as 2048 (2147483648 / 1048576) and 2.
proxmoxsim::Vm SimVm(int id, const std::string& name, const std::string& node, json config)
{
    proxmoxsim::Vm v;
    v.vmid = id;
    v.name = name;
    v.node = node;
    v.status = "running";
    v.maxcpu = 2;
    v.maxmem = 2147483648;
    v.config = config;
    return v;
}

// The settings given to the client point at the clock, so the member order matters: members are
// destroyed in reverse, and the client goes before the clock and the simulator it talks to.
class ProxmoxClient : public ::testing::Test {
protected:
    // The model is filled before the simulator starts. A failed ASSERT in here makes GoogleTest
    // skip the test body, so no test runs against a half-built cluster.
    void SetUp() override
    {
        ASSERT_FALSE(httpfake::TestCa::Get().caFile.empty());
        sim.with([](Model& m) {
            // The password holds characters that mean something in a form body (&, =, +, %, a
            // space) and a two-byte UTF-8 letter. A client that sent it unencoded would be
            // refused.
            m.password = "p&w=+% \xc3\xa4";
            m.nodes = {"pve1", "pve2"};
            // A tab instead of a space follows the address. That leaves pve2 without an address in
            // the client, which both the inventory test and the SSH test rely on.
            m.hosts["pve2"] = "10.0.0.2\tpve2.lan pve2\n";
            m.volumeDir = "/srv/images";
            // Two storages share the name "local" with different free space, 40 GiB on pve1 and
            // 500 GiB on pve2. The space check has to tell them apart by node.
            m.storages.push_back({"local", "pve1", uint64_t(40) << 30, false, {}});
            m.storages.push_back({"local", "pve2", uint64_t(500) << 30, false, {}});
            m.storages.push_back({"broken", "pve1", 1, true, {}});
            // Taken only after the last push_back to storages, since growing the container could
            // move its elements and leave this reference dangling.
            auto& local = m.storages[0].content;
            local.push_back(
                Vol("local:100/vm-100-disk-0.qcow2", "qcow2", 100, 34359738368, "/srv/images/vm-100-disk-0.qcow2"));
            local.push_back(Vol("local:iso/boot.iso", "iso", -1, 1000, "/srv/iso/boot.iso"));
            local.push_back(
                Vol("local:100/vm-100-disk-1.raw", "raw", 100, 1073741824, "/srv/images/vm-100-disk-1.raw"));
            // The same volume a second time. Five entries are pushed into this storage, and the
            // inventory test expects four contents and two disks for web01.
            local.push_back(
                Vol("local:100/vm-100-disk-1.raw", "raw", 100, 1073741824, "/srv/images/vm-100-disk-1.raw"));
            local.push_back(Vol("local:dump/vzdump-qemu-100.vma.zst", "vma.zst", 100, 5000, "/srv/dump/x.vma.zst"));
            // The "bios" entry is what gives this VM firmware 1; "db" below has none and reads as
            // 0. With ide0 in use here, AddDisk has to move on to ide1.
            m.vms.push_back(SimVm(100, "web01", "pve1",
                                  {{"bios", "ovmf"},
                                   {"ostype", "win10"},
                                   {"scsi0", "local:100/vm-100-disk-0.qcow2,size=32G"},
                                   {"ide0", "local:100/vm-100-disk-1.raw,size=1G"}}));
            // It has no disks on purpose: the disk added to it later has to bring a boot order
            // along.
            m.vms.push_back(SimVm(101, "db", "pve2", {{"ostype", "l26"}}));
            // Three resources the inventory must step over without losing the VMs around them: a
            // container, a VM without maxmem, and an entry that has neither type nor vmid.
            m.extraResources.push_back({{"type", "lxc"}, {"vmid", 200}, {"node", "pve1"}});
            m.extraResources.push_back({{"type", "qemu"},
                                        {"vmid", 300},
                                        {"name", "nomem"},
                                        {"node", "pve1"},
                                        {"status", "stopped"},
                                        {"maxcpu", 1}});
            m.extraResources.push_back({{"id", "pool/x"}});
            return 0;
        });
        ASSERT_TRUE(sim.start());
        client.CreateWrapperProxmoxImpl(proxmox_testbed::Settings(sim, &clock));
    }
    WrapperProxmox::WrapperProxmoxImpl& impl() { return *client.Impl(); }
    bool Login() { return impl().Connect(L"127.0.0.1", L"root", L"p&w=+% \u00e4"); }
    // The method must match exactly, the target only has to contain the given part. A short part
    // can therefore count unrelated requests, including those sent during the log-on.
    size_t Requests(const std::string& method, const std::string& part)
    {
        size_t n = 0;
        for (const auto& r : sim.http().log())
            if (r.method == method && r.target.find(part) != std::string::npos)
                ++n;
        return n;
    }
    // The disks add up to 33 GiB and one byte, which fits the 40 GiB of "local" on pve1. The extra
    // byte keeps the second size from being a whole number of GiB, and index 3 leaves a gap after
    // 0. Firmware 2 is the value the refusal test passes in.
    std::shared_ptr<VirtualMachine> NewVm(int id, int firmware = 1)
    {
        auto vm = std::make_shared<VirtualMachine>();
        vm->vmid = id;
        vm->name = L"conv-01";
        vm->ostype = L"win10";
        vm->firmware = firmware;
        vm->node = L"pve1";
        vm->storage = L"local";
        vm->cores = 2;
        vm->memory = 4096;
        VirtualDisk a, b;
        a.index = 0;
        a.size = 32ull << 30;
        a.format = L"qcow2";
        b.index = 3;
        b.size = (1ull << 30) + 1;
        b.format = L"qcow2";
        vm->disks = {a, b};
        return vm;
    }

    ProxmoxSim sim;
    ManualClock clock;
    WrapperProxmox client;
    LogCapture log;
};

TEST(ProxmoxText, TruncateBodyAndSplit)
{
    using Impl = WrapperProxmox::WrapperProxmoxImpl;
    // The limit is inclusive: 1024 characters stay as they are, and the 1025th is replaced by the
    // marker.
    EXPECT_EQ(Impl::TruncateBody(std::wstring(1024, L'a')), std::wstring(1024, L'a'));
    EXPECT_EQ(Impl::TruncateBody(std::wstring(1025, L'a')), std::wstring(1024, L'a') + L"...(truncated)");
    // The separator is two characters, a backslash and an n, not a line break. Empty pieces are
    // kept, also the one after the last separator, hence four results.
    EXPECT_EQ(Impl::Split(L"a\\n\\nb\\n", L"\\n"), (std::vector<std::wstring>{L"a", L"", L"b", L""}));
    // The slash is encoded too, so that a volume id stays one segment of the URL path. The two
    // encoders differ on a space: %20 in a path, + in a form, where a real plus sign has to become
    // %2B.
    EXPECT_EQ(Proxmox::EncodeSegment("local:100/vm 1.raw"), "local%3A100%2Fvm%201.raw");
    EXPECT_EQ(Proxmox::EncodeFormValue("p&w=+% \xc3\xa4"), "p%26w%3D%2B%25+%C3%A4");
}

TEST_F(ProxmoxClient, LogsInWithTheFormAndSendsTicketAndTokenAfterwards)
{
    ASSERT_TRUE(Login());
    auto requests = sim.http().log();
    ASSERT_FALSE(requests.empty());
    const httpfake::Request& login = requests[0];
    EXPECT_EQ(login.target, "/api2/extjs/access/ticket");
    EXPECT_EQ(login.body, "username=root&password=p%26w%3D%2B%25+%C3%A4&realm=pam&new-format=1");
    EXPECT_EQ(login.header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(login.header("accept"), "application/json");
    EXPECT_EQ(login.header("connection"), "close");
    EXPECT_EQ(login.header("user-agent"), "ProxmoxClient/1.0");
    // Starts at 1 because the log-on request itself is sent before there is a ticket or a token.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("cookie"), "PVEAuthCookie=PVE:root@pam:6789ABCD::c2lt") << requests[i].target;
        EXPECT_EQ(requests[i].header("csrfpreventiontoken"), "6789ABCD:Y3NyZg") << requests[i].target;
    }
    EXPECT_EQ(impl().authCookie, L"PVEAuthCookie=PVE:root@pam:6789ABCD::c2lt");
    EXPECT_TRUE(log.Has("INFO: " PVE "Connect: Successfully connected to proxmox host"));
    // The version is kept as JSON text, with its quotation marks.
    EXPECT_EQ(impl().version, L"\"8.2.4\"");
    // Volume ids travel percent-encoded.
    EXPECT_EQ(Requests("GET", "/content/local%3A100%2Fvm-100-disk-0.qcow2"), 1u);
}

TEST_F(ProxmoxClient, TheBodyAloneDecidesTheLogin)
{
    struct Case {
        const char* fault;
        const char* line;
    } cases[] = {
        {"missing=data", "ERROR: " PVE "Connect: JSON response missing expected fields"},
        {"missing=data.ticket", "ERROR: " PVE "Connect: Failed to parse JSON response"},
        {"nonjson", "ERROR: " PVE "Connect: Failed to parse JSON response"},
    };
    for (const Case& c : cases) {
        httpfake::Fault f;
        ASSERT_TRUE(httpfake::parse_fault(std::string(c.fault) + " @POST /api2/extjs/access/ticket", &f));
        // Without clearing both the faults and the log, an earlier case could decide the result of
        // this one or supply the line it looks for.
        sim.http().clearFaults();
        sim.http().addFault(f);
        log.Clear();
        EXPECT_FALSE(Login()) << c.fault;
        EXPECT_TRUE(log.Has(c.line)) << c.fault;
    }
    // A wrong password gets "data": null with status 401.
    sim.http().clearFaults();
    log.Clear();
    EXPECT_FALSE(impl().Connect(L"127.0.0.1", L"root", L"wrong"));
    // Here the "data" key exists but is null, so the failure is reported as a parse error and not
    // as a missing field.
    EXPECT_TRUE(log.Has("ERROR: " PVE "Connect: Failed to parse JSON response"));
    // Its reason is the refusal, never a ticket read from it.
    EXPECT_EQ(impl().connectFailure, "the host refused the log-on (HTTP 401)");
    EXPECT_TRUE(impl().authCookie.empty());
    // A status other than 200 with a good body still logs in.
    httpfake::Fault status;
    ASSERT_TRUE(httpfake::parse_fault("status=500 @POST /api2/extjs/access/ticket", &status));
    sim.http().addFault(status);
    EXPECT_TRUE(Login());
    // A body that is not UTF-8 counts as empty.
    sim.http().clearFaults();
    // The byte FF can't occur in UTF-8. Apart from it the reply has both fields, so only the
    // encoding can make this log-on fail.
    sim.http().route("POST", "/api2/extjs/access/ticket", [](const httpfake::Request&) {
        return httpfake::json(200, "{\"data\":{\"ticket\":\"T\xff\",\"CSRFPreventionToken\":\"C\"}}");
    });
    log.Clear();
    EXPECT_FALSE(Login());
    EXPECT_TRUE(log.Has("ERROR: " PVE "Connect: Failed to parse JSON response"));
}

// A login without a reply fails with the first line and the reason, and
// sends nothing to a server it does not trust.
TEST_F(ProxmoxClient, NoTlsAnUntrustedCertificateOrNoServerFailsWithTheReason)
{
    httpfake::Server plain(false);
    ASSERT_TRUE(plain.start());
    httpfake::Server gone(false);
    ASSERT_TRUE(gone.start());
    // The port is read before the server stops. Having just been released, it is a port where
    // nothing should be listening.
    const uint16_t closedPort = gone.port();
    gone.stop();
    // Accepts the connection and closes it at once, which differs from a refused connection and
    // has its own reason.
    httpfake::RawServer hangsUp([](httpfake::RawConnection& c) { c.close(); });
    ASSERT_TRUE(hangsUp.start());
    struct Case {
        const char* name;
        uint16_t port;
        std::string caFile;
        std::string reason;
    } cases[] = {
        {"no TLS", plain.port(), httpfake::TestCa::Get().caFile, "certificate problem (WinHTTP error 12175)"},
        {"untrusted", sim.port(), httpfake::TestCa::Get().untrustedCaFile, "certificate problem (WinHTTP error 12045)"},
        {"nothing listens", closedPort, httpfake::TestCa::Get().caFile, "refused connection (WinHTTP error 12029)"},
        {"hangs up", hangsUp.port(), httpfake::TestCa::Get().caFile, "connection error (WinHTTP error 12030)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        Proxmox::ClientSettings s;
        s.restPort = c.port;
        s.caFile = c.caFile;
        WrapperProxmox other;
        other.CreateWrapperProxmoxImpl(s);
        EXPECT_FALSE(other.Impl()->Connect(L"127.0.0.1", L"root", L"x"));
        // The whole log is compared, not just searched, so any further step after the failed
        // connection would show up as an extra line.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"INFO: " PVE "Connect: Connect to Proxmox host",
                                                         "ERROR: " PVE "Connect: " + c.reason}));
        EXPECT_EQ(other.Impl()->connectFailure, c.reason);
    }
    EXPECT_TRUE(plain.log().empty());
    EXPECT_TRUE(sim.http().log().empty());
}

// Numbers no VM has, as a node could send them: each such VM is left out
// (no conversion beyond the range of its field), the others stay.
TEST_F(ProxmoxClient, InventoryLeavesOutNumbersOutOfRange)
{
    // 4294967296 is 2 to the power of 32 and would become 0 if cut to 32 bits; converting 2.1e54
    // or 1e40 to an integer type is undefined in C++. The last entry is valid: 3221225472 /
    // 1048576 gives 3072.
    const json odd[] = {
        {{"maxmem", 2.1e54}, {"maxcpu", 2}, {"vmid", 301}},
        {{"maxmem", -1}, {"maxcpu", 2}, {"vmid", 302}},
        {{"maxmem", 1048576}, {"maxcpu", 1e40}, {"vmid", 303}},
        {{"maxmem", 1048576}, {"maxcpu", 2}, {"vmid", 4294967296.0}},
        {{"maxmem", 3221225472.0}, {"maxcpu", 4.0}, {"vmid", 305}}, // real numbers in range are read
    };
    sim.with([&](Model& m) {
        for (const json& fields : odd) {
            // The fields every VM needs are filled in first, so that an entry can only be dropped
            // for its odd number.
            json r = {{"type", "qemu"}, {"name", "odd"}, {"node", "pve1"}, {"status", "stopped"}};
            r.update(fields);
            m.extraResources.push_back(r);
        }
        return 0;
    });
    ASSERT_TRUE(Login());
    auto vms = client.GetVirtualMachines();
    std::vector<std::wstring> names;
    for (const auto& vm : vms)
        names.push_back(vm.name);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"100(web01)", L"101(db)", L"305(odd)"}));
    ASSERT_EQ(vms.size(), 3u);
    EXPECT_EQ(vms[2].memory, 3072);
    EXPECT_EQ(vms[2].cores, 4);
}

TEST_F(ProxmoxClient, InventoryHandlesTheEdgesOfTheCluster)
{
    ASSERT_TRUE(Login());
    auto vms = client.GetVirtualMachines();
    ASSERT_EQ(vms.size(), 2u); // the container and the VM without maxmem are left out
    EXPECT_TRUE(log.Has("INFO: " PVE "BuildVM: Can not parse the virtual machine info "));
    EXPECT_TRUE(log.Has("INFO: " PVE "BuildVM: Irrelevant node type"));
    const VirtualMachine& web = vms[0];
    EXPECT_EQ(web.name, L"100(web01)");
    EXPECT_EQ(web.memory, 2048);
    EXPECT_EQ(web.cores, 2);
    EXPECT_EQ(web.firmware, 1);
    EXPECT_EQ(web.ostype, L"win10");
    EXPECT_EQ(vms[1].firmware, 0);
    // Two disks in the order of their slots (ide0, then scsi0): listed twice
    // counts once, the backup is none, and the ISO without a VM id does not
    // end the listing.
    ASSERT_EQ(web.disks.size(), 2u);
    EXPECT_EQ(web.disks[0].volid, L"local:100/vm-100-disk-1.raw");
    EXPECT_EQ(web.disks[1].path, L"/srv/images/vm-100-disk-0.qcow2");
    EXPECT_EQ(web.disks[1].name, L"vm-100-disk-0.qcow2");
    EXPECT_EQ(web.disks[1].size, 34359738368u);
    auto local = client.GetNodeStorages(L"pve1");
    ASSERT_EQ(local.size(), 1u); // the storage whose status fails is missing
    EXPECT_EQ(local[0].avail, uint64_t(40) << 30);
    EXPECT_EQ(local[0].contents.size(), 4u);
    auto nodes = client.GetNodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].name, L"pve1");
    EXPECT_EQ(nodes[0].address, L"127.0.0.1");
    EXPECT_EQ(nodes[1].address, L""); // its hosts line is split by a tab
    EXPECT_EQ(nodes[0].version, L"\"8.2.4\"");
    EXPECT_EQ(client.GetOSTypes().at(L"Windows").size(), 9u);
}

TEST_F(ProxmoxClient, CreateVmPostsTheBodyAndWaitsUntilTheLockIsGone)
{
    ASSERT_TRUE(Login());
    // Three polls find the VM locked and the fourth finds it free, hence the four status requests
    // and four waits of 12 seconds expected below.
    sim.with([](Model& m) { return m.createLockPolls = 3; });
    auto vm = NewVm(120);
    ASSERT_TRUE(impl().CreateVM(vm));
    auto posts = sim.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, "/api2/json/nodes/pve1/qemu");
    std::ifstream golden(std::string(PROXMOX_TEST_DATA) + "/createvm_body.json");
    // Both sides are compared as parsed JSON, so key order and spacing in the golden file don't
    // matter.
    EXPECT_EQ(posts[0].body, json::parse(golden));
    EXPECT_EQ(Requests("GET", "/qemu/120/status/current"), 4u);
    EXPECT_TRUE(log.Has("WARNING: " PVE "IsVMReady: VM status incorrect: stopped"));
    EXPECT_EQ(clock.Sleeps(), std::vector<std::chrono::milliseconds>(4, std::chrono::seconds(12)));
    auto creation = sim.http().log();
    for (const auto& r : creation)
        if (r.method == "POST" && r.target == "/api2/json/nodes/pve1/qemu") {
            EXPECT_EQ(r.header("content-type"), "application/json");
            EXPECT_EQ(r.header("accept"), "");
        }
    // The new VM is cached with its two disks; their paths come by slot.
    auto cached = client.GetVirtualMachines();
    ASSERT_EQ(cached.back().vmid, 120);
    EXPECT_EQ(cached.back().disks.size(), 2u);
    // With the listing turned round, taking paths in the order the node lists them would swap the
    // two disks.
    sim.with([](Model& m) { return m.reverseContent = true; });
    auto asked = NewVm(120);
    impl().FillVMDisks(asked);
    EXPECT_EQ(asked->disks[0].path, L"/srv/images/vm-120-disk-0.qcow2");
    EXPECT_EQ(asked->disks[1].path, L"/srv/images/vm-120-disk-1.qcow2");
}

TEST_F(ProxmoxClient, CreateVmRefusesBeforePostingWhenSpaceOrFirmwareIsWrong)
{
    ASSERT_TRUE(Login());
    // Storage "local" of pve1 has 40 GiB; the disks need 33 GiB + 1 byte.
    auto vm = NewVm(121);
    vm->disks[0].size = 39ull << 30;
    // 39 GiB + 1 GiB equals the 40 GiB free, so the free space has to be greater than the need,
    // not just equal to it.
    vm->disks[1].size = 1ull << 30; // exactly the free space: not enough
    EXPECT_FALSE(impl().CreateVM(vm));
    EXPECT_TRUE(log.Has("ERROR: " PVE "CreateVM: Not enough space"));
    // The bigger storage of the same name on pve2 does not count for pve1.
    vm->disks[0].size = 100ull << 30;
    EXPECT_FALSE(impl().CreateVM(vm));
    vm->storage = L"none";
    EXPECT_FALSE(impl().CreateVM(vm));
    log.Clear();
    EXPECT_FALSE(impl().CreateVM(NewVm(122, 2)));
    size_t lines = 0;
    for (const auto& line : log.Lines())
        lines += line == "ERROR: " PVE "CreateVM: Standard Exception: invalid map<K, T> key";
    // The creation is tried ten times, and each try fails while the request is being built, so
    // nothing reaches the node.
    EXPECT_EQ(lines, 10u);
    EXPECT_TRUE(sim.posts().empty());
}

TEST_F(ProxmoxClient, StopFromAnotherThreadEndsTheWaitWithinOnePollAndNothingIsPostedAgain)
{
    ASSERT_TRUE(Login());
    // Atomic because the callback runs while this thread is blocked inside CreateVM.
    std::atomic<int> polls{0}, pollsAtStop{-1};
    sim.with([&](Model& m) {
        // High enough that the lock can't end the wait by itself; only the stop request can.
        m.createLockPolls = 1000000;
        m.onStatusPoll = [&](int) {
            int n = ++polls;
            if (n == 3) {
                pollsAtStop = n;
                impl().stopRequested.store(true);
            }
        };
        return 0;
    });
    EXPECT_FALSE(impl().CreateVM(NewVm(123)));
    EXPECT_EQ(pollsAtStop.load(), 3);
    // The stop is set while the third poll is being answered, so one further poll is tolerated.
    EXPECT_LE(polls.load(), 4);
    EXPECT_EQ(sim.posts().size(), 1u);
}

TEST_F(ProxmoxClient, ATimedOutWaitDoesNotPostTheVmAgain)
{
    ASSERT_TRUE(Login());
    // The lock outlasts the client's patience. CreateVM logs the timeout but still returns true,
    // as the VM was already posted; a retry would ask for it twice.
    sim.with([](Model& m) { return m.createLockPolls = 25; });
    ASSERT_TRUE(impl().CreateVM(NewVm(124)));
    EXPECT_TRUE(log.Has("ERROR: " PVE "CreateVM: Reached timeout for creating machine on the server."));
    EXPECT_EQ(sim.posts().size(), 1u);
}

TEST_F(ProxmoxClient, AddDiskTakesAFreeSlotKeepsTheBootOrderAndReturnsTheNewFile)
{
    ASSERT_TRUE(Login());
    auto disk = std::make_shared<VirtualDisk>();
    disk->storage = L"local";
    disk->size = 34359738368;
    disk->format = L"raw";
    ASSERT_TRUE(impl().AddDisk(L"100", disk));
    auto posts = sim.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].target, "/api2/json/nodes/pve1/qemu/100/config");
    // ide0 is taken; the VM has disks, so its boot order stays.
    EXPECT_EQ(posts[0].body, json({{"ide1", "local:33,format=raw"}, {"onboot", 0}}));
    EXPECT_EQ(disk->path, L"/srv/images/vm-100-disk-4.raw");
    // A VM without disks boots from the new one.
    auto first = std::make_shared<VirtualDisk>(*disk);
    ASSERT_TRUE(impl().AddDisk(L"101", first));
    EXPECT_EQ(sim.posts()[1].body, json({{"ide0", "local:33,format=raw"}, {"onboot", 0}, {"boot", "order=ide0"}}));
    EXPECT_EQ(sim.posts()[1].target, "/api2/json/nodes/pve2/qemu/101/config");
    // An id that is not cached sends nothing; one that is no number throws.
    size_t before = sim.http().log().size();
    EXPECT_FALSE(impl().AddDisk(L"999", disk));
    EXPECT_EQ(sim.http().log().size(), before);
    // The id is converted to a number before the cache is searched, and the conversion's
    // exceptions reach the caller, who has to handle them. 99999999999 consists of digits but
    // doesn't fit a 32-bit integer.
    EXPECT_THROW(impl().AddDisk(L"abc", disk), std::invalid_argument);
    EXPECT_THROW(impl().AddDisk(L"99999999999", disk), std::out_of_range);
}

TEST_F(ProxmoxClient, SshToANodeWithoutAddressFailsAtOnce)
{
    ASSERT_TRUE(Login());
    EXPECT_FALSE(impl().ConnectSSH(L"/srv/x", L"pve2", true, false));
    EXPECT_TRUE(log.Has("ERROR: " PVE "ConnectSSH: Node 'pve2' not found"));
    EXPECT_FALSE(impl().RescanVM(L"105"));
    // Closing without a session, even twice in a row, has to be harmless, since no connection was
    // ever made here.
    impl().CloseSSH("Normal shutdown");
    impl().CloseSSH("Normal shutdown");
    EXPECT_FALSE(impl().HasSession());
}

} // namespace
