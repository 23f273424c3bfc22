// The Hyper-V converter against the simulated host in this process: the
// inventory and the details loader, a new VM built through the session with
// every method answered by a job, single disks, free places, refusals.
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/testing/ConverterTesting.h"

#include <hypervsim/host.h>
#include <w32/testing.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

// Runs HyperVConverter against a hypervsim host registered as the WMI provider for HVHOST. A JSON
// model describes accounts, switches, VMs and volumes; load or loadModel builds the host from it,
// registers it and connects the converter, so a fixture test calls one of them before anything
// else. The VHDX files named in the models are made by qemu-img under a private folder that stands
// for the UNC root. Listed VMs carry only a summary until their details loader runs, which the
// helper listed does. The rename test works on a plain record without a host.
extern char** environ;

using namespace VMConverter;
namespace fs = std::filesystem;

namespace {

// The folder the disks are written to and the one W32_UNC_ROOT names both come from here, so they
// cannot drift apart.
const w32::testing::IsolatedLocations& locations() { return w32::testing::processLocations("dux_hyperv_conv"); }

// Makes the local file behind a share path: \\HVHOST\Disks\a.vhdx is unc/HVHOST/Disks/a.vhdx under
// the root. A file already there is kept, so later tests do not run qemu-img for it again.
bool makeDisk(const std::string& name)
{
    std::string file = locations().root() + "/unc/HVHOST/Disks/" + name;
    if (fs::exists(file))
        return true;
    pid_t pid;
    // The list must end with a null pointer. InventoryAndDetails relies on the 8M size when it
    // checks the capacity.
    const char* argv[] = {"qemu-img", "create", "-q", "-f", "vhdx", file.c_str(), "8M", nullptr};
    // posix_spawnp returns an error number, with 0 for success, and searches PATH for the program.
    // Its signature wants non-const strings, hence the cast.
    if (posix_spawnp(&pid, "qemu-img", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    // Waiting makes sure the image is complete before a test opens it, and reaps the child.
    waitpid(pid, &status, 0);
    // The exit code means something only if the child ended by itself, so one killed by a signal
    // counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The raw string keeps backslashes as they are, so the doubling is JSON's own: \\\\HVHOST here is
// the path \\HVHOST. The text has to end with the closing brace, because load inserts just before
// its last character, and "vms":[ has to stay in this exact spelling, because two tests insert
// their machines right after it.
const char* kModel = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
  "switches":["LAN","DMZ"],
  "vms":[{"name":"VM-A","elementName":"Alpha","generation":2,"secureBoot":true,
          "secureBootTemplateId":"272E7447-90A4-4563-A4B9-8E4AB00526CE","processors":2,"memoryMB":2048,
          "configurationDataRoot":"D:\\VMs\\Alpha",
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\a.vhdx"},
                             {"kind":"disk","address":3}]}],
          "syntheticAdapters":1},
         {"name":"VM-B","elementName":"Beta","healthState":20},
         {"name":"VM-C","elementName":"Gamma","enabledState":10,
          "ide":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\b.vhdx"},
                            {"kind":"dvd","address":1}]},
                 {"drives":[{"kind":"disk","address":0},{"kind":"disk","address":1}]}],
          "scsi":[{"drives":[{"kind":"disk","address":0}]}]}],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":100,"freeSpace":40},
             {"name":"C:\\","deviceId":"v2","capacity":50,"freeSpace":5},
             {"name":"C:\\Mount\\","deviceId":"v3","capacity":7,"freeSpace":1}]})";

// A fragment for load, hence the leading comma. Each method named answers with a job that passes
// through the states listed, the last being 7 for all five.
const char* kEveryJob = R"(,"jobs":{"DefineSystem":{"states":[4,7]},"ModifyResourceSettings":{"states":[7]},
    "AddResourceSettings":{"states":[3,7]},"ModifySystemSettings":{"states":[7]},"CreateSnapshot":{"states":[7]}})";

class HyperVConverterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        locations();
        VMConverter::testing::LoadPhrases();
    }
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running.
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        // Held in a member because the setting has to last for the whole test, and in an optional
        // because it is made only here, once the root is known.
        m_uncRoot.emplace("W32_UNC_ROOT", locations().root() + "/unc");
        // qemu-img does not create missing folders, so this has to come before makeDisk.
        fs::create_directories(locations().root() + "/unc/HVHOST/Disks");
        for (const char* d : {"a.vhdx", "b.vhdx", "new0.vhdx", "new1.vhdx", "one.vhdx"})
            ASSERT_TRUE(makeDisk(d));
    }
    // The extra text goes in before the closing brace, so it must be empty or start with a comma:
    // {...} with ,"jobs":{} becomes {...,"jobs":{}}.
    void load(const std::string& extra = "")
    {
        std::string model = kModel;
        model.insert(model.size() - 1, extra);
        loadModel(model);
    }
    // The model passed in must contain the account used below, LAB\admin with pw-1, or the
    // connection is refused.
    void loadModel(const std::string& model)
    {
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(host->load(model, error)) << error;
        // Registration has to come before Connection, which reaches the simulated host by this
        // name.
        wmi::RegisterProvider("HVHOST", host);
        converter = std::make_unique<HyperVConverter>();
        converter->SetClock(clock);
        ASSERT_TRUE(converter->Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-1")));
    }
    // The registration is process-wide and would outlive the fixture, so it is withdrawn for the
    // next test.
    void TearDown() override { wmi::RegisterProvider("HVHOST", nullptr); }
    // Takes a fresh listing each time, so the record shows the host's present state and not that
    // of an earlier call. An unknown id yields null: the map's operator[] adds an empty pointer,
    // and the cast keeps it null.
    std::shared_ptr<VM_HyperV> listed(const std::wstring& id)
    {
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        EXPECT_TRUE(converter->GetVMListInfo(vms));
        auto vm = std::dynamic_pointer_cast<VM_HyperV>(vms[id]);
        if (vm)
            vm->m_detailsLoader();
        return vm;
    }

    VMConverter::testing::LogCapture log;
    // Declared before the converter that is given it, so it is destroyed later.
    VMConverter::testing::ManualClock clock;
    std::shared_ptr<hypervsim::Host> host;
    std::unique_ptr<HyperVConverter> converter;
    std::optional<w32::testing::ScopedEnv> m_uncRoot;
};

// The host lists a controller's drives in an order of its own: a
// generation-1 VM whose IDE0 unit 1 is listed before unit 0 (the boot disk)
// gets its disks in their places, IDE0:0, IDE0:1, then SCSI0:0; a
// generation-2 VM its SCSI units in order.
TEST_F(HyperVConverterTest, DisksAreListedInTheirPlaces)
{
    std::string model = kModel;
    const std::string vms = "\"vms\":[";
    // The new machines go in front of VM-A, so the inserted text must end with a comma.
    model.insert(model.find(vms) + vms.size(), R"({"name":"VM-G1","elementName":"Gen1",
          "ide":[{"drives":[{"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\new1.vhdx"},
                            {"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\b.vhdx"}]}],
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\a.vhdx"}]}]},
         {"name":"VM-G2","elementName":"Gen2","generation":2,
          "scsi":[{"drives":[{"kind":"disk","address":2,"path":"\\\\HVHOST\\Disks\\new1.vhdx"},
                             {"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\new0.vhdx"},
                             {"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\one.vhdx"}]}]},)");
    loadModel(model);

    // Reduces each path to its file name. A path without a backslash, such as the empty one of a
    // drive without a file, comes out whole, because npos + 1 is 0.
    auto paths = [](const VM_HyperV& vm) {
        std::vector<std::wstring> out;
        for (const auto& d : vm.m_disks)
            out.push_back(d->m_path.substr(d->m_path.rfind(L'\\') + 1));
        return out;
    };
    auto g1 = listed(L"VM-G1");
    ASSERT_TRUE(g1);
    EXPECT_EQ(paths(*g1), (std::vector<std::wstring>{L"b.vhdx", L"new1.vhdx", L"a.vhdx"}));
    auto first = std::static_pointer_cast<HardDiskHyperV>(g1->m_disks[0]);
    EXPECT_EQ(first->m_controllerNumber, 0);
    EXPECT_EQ(first->m_location, 0);
    auto g2 = listed(L"VM-G2");
    ASSERT_TRUE(g2);
    // The model lists addresses 2, 0, 1; in order of address that gives new0, one, new1.
    EXPECT_EQ(paths(*g2), (std::vector<std::wstring>{L"new0.vhdx", L"one.vhdx", L"new1.vhdx"}));
}

// The boot disk is the one the machine's firmware starts from: a generation 2
// machine's first boot source that is a disk drive (here on the second
// controller, at a later address than the others), a generation 1 machine's
// first IDE disk (on the second IDE controller, beside a SCSI disk); a
// generation 2 machine without boot sources says nothing.
TEST_F(HyperVConverterTest, TheBootDiskIsTheOneItsFirmwareStartsFrom)
{
    std::string model = kModel;
    const std::string vms = "\"vms\":[";
    // Boot sources are written controller:address. For VM-G2, scsi0:2 is a DVD drive and is passed
    // over, so scsi1:1, new1.vhdx, is the boot disk even though scsi0:0 also holds a disk.
    model.insert(model.find(vms) + vms.size(), R"({"name":"VM-G2","elementName":"Gen2","generation":2,
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\new0.vhdx"},
                             {"kind":"dvd","address":2},
                             {"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\one.vhdx"}]},
                  {"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\a.vhdx"},
                             {"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\new1.vhdx"}]}],
          "bootOrder":["scsi0:2","scsi1:1","scsi0:0"]},
         {"name":"VM-G1","elementName":"Gen1",
          "ide":[{"drives":[{"kind":"dvd","address":0}]},
                 {"drives":[{"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\new1.vhdx"}]}],
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\a.vhdx"}]}]},
         {"name":"VM-G2N","elementName":"Gen2None","generation":2,
          "scsi":[{"drives":[{"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\one.vhdx"},
                             {"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\new0.vhdx"}]}]},)");
    loadModel(model);
    // The boot disk moves to the front and the others keep the order of their places: for VM-G2
    // new1 from scsi1:1, then scsi0:0, scsi0:1 and scsi1:0. The last field tells whether the
    // machine itself named the boot disk.
    const struct {
        const wchar_t* vm;
        std::vector<std::wstring> order;
        bool stated;
    } kCases[] = {
        {L"VM-G2", {L"new1.vhdx", L"new0.vhdx", L"one.vhdx", L"a.vhdx"}, true},
        {L"VM-G1", {L"new1.vhdx", L"a.vhdx"}, true},
        {L"VM-G2N", {L"new0.vhdx", L"one.vhdx"}, false},
    };
    for (const auto& c : kCases) {
        auto vm = listed(c.vm);
        ASSERT_TRUE(vm);
        std::vector<std::wstring> order;
        for (const auto& d : vm->m_disks)
            order.push_back(d->m_path.substr(d->m_path.rfind(L'\\') + 1));
        // The ids are plain ASCII, so narrowing them letter by letter loses nothing in the failure
        // message.
        EXPECT_EQ(order, c.order) << std::string(c.vm, c.vm + wcslen(c.vm));
        EXPECT_EQ(vm->m_bootDiskStated, c.stated);
        // This holds for VM-G2N as well: with nothing stated, the first disk by place is still
        // marked.
        EXPECT_TRUE(vm->m_disks[0]->m_isOsDisk);
    }
}

// The places of a new VM against the host's volumes (D:, C: and a mount
// point): a folder or disk on another drive is refused, with the reason, and
// the host refuses a configuration root on a drive it lacks.
TEST_F(HyperVConverterTest, TheTargetPlaceIsOneOfTheHostsVolumes)
{
    load();
    struct Case {
        const wchar_t* root;
        const wchar_t* disk;
        const wchar_t* reason; // empty: taken
    } kCases[] = {
        {L"D:\\VMs", L"d:\\VMs\\x\\a.vhdx", L""},
        {L"C:\\Mount\\VMs", L"\\\\HVHOST\\Disks\\a.vhdx", L""},
        {L"Q:\\VMs", L"D:\\VMs\\a.vhdx", L"the host has no volume Q: for Q:\\VMs"},
        {L"D:\\VMs", L"E:\\a.vhdx", L"the host has no volume E: for E:\\a.vhdx"},
    };
    // The cases show that drive letters match in either case (d: for D:), that a UNC path needs no
    // volume of its own, and that both the root folder and the disks are checked.
    for (const Case& c : kCases) {
        VM_HyperV vm;
        vm.m_rootFolder = c.root;
        auto disk = std::make_shared<HardDiskHyperV>();
        disk->m_path = c.disk;
        vm.m_disks.push_back(disk);
        const bool taken = *c.reason == 0;
        EXPECT_EQ(converter->CheckTargetPlace(vm), taken) << ToUtf8(c.root);
        std::wstring reason;
        converter->GetLastError(reason);
        // The error text counts only after a refusal; for an accepted place it is left out of the
        // comparison.
        EXPECT_EQ(taken ? L"" : reason, c.reason);
    }
    auto vm = std::make_shared<VM_HyperV>();
    vm->m_name = L"elsewhere";
    vm->m_rootFolder = L"Q:\\VMs";
    vm->m_generation = 2;
    std::wstring id;
    // CheckTargetPlace is not called for this machine, so the refusal comes from the creation
    // itself.
    EXPECT_FALSE(converter->CreateVM(vm, id));
}

TEST_F(HyperVConverterTest, InventoryAndDetails)
{
    load();
    auto info = std::dynamic_pointer_cast<ConnectHyperV>(converter->GetConnectInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->m_hostComputerName, L"HVHOST");
    // Even the record already in use is refused while the converter is connected.
    EXPECT_FALSE(converter->Connection(info));
    std::wstring text;
    EXPECT_TRUE(converter->GetLastError(text));
    EXPECT_EQ(text, L"Error, already connected.");

    std::vector<std::shared_ptr<Host>> hosts;
    ASSERT_TRUE(converter->GetHostListInfo(hosts));
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]->m_name, L"HVHOST");
    EXPECT_EQ(std::static_pointer_cast<HostHyperV>(hosts[0])->m_versionMajor, 10);

    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    ASSERT_EQ(vms.size(), 2u); // Beta's health is not OK
    // VM-A gives no enabledState and VM-C gives 10; these are the power states the two come out
    // with.
    EXPECT_EQ(vms[L"VM-A"]->m_powerState, 0);
    EXPECT_EQ(vms[L"VM-C"]->m_powerState, 1);
    // The listing alone leaves m_isExisting false and the disks empty. Both change only when the
    // record's loader has run, so code that needs details must run it first.
    EXPECT_FALSE(vms[L"VM-A"]->m_isExisting);
    EXPECT_TRUE(vms[L"VM-A"]->m_disks.empty());

    auto a = listed(L"VM-A");
    ASSERT_TRUE(a && a->m_isExisting);
    EXPECT_EQ(a->m_cpuCount, 2);
    EXPECT_EQ(a->m_memoryMB, 2048);
    EXPECT_EQ(a->m_generation, 2);
    EXPECT_EQ(a->m_firmware, 1);
    EXPECT_EQ(a->m_guestFamily, 2);
    EXPECT_EQ(a->m_scsiControllerCount, 1);
    ASSERT_EQ(a->m_disks.size(), 2u);
    auto d0 = std::static_pointer_cast<HardDiskHyperV>(a->m_disks[0]);
    // IDE controllers come first in this numbering, IDE0 being 0, so the first SCSI controller is
    // number 2. The helper target places its disks by the same rule.
    EXPECT_EQ(d0->m_controllerNumber, 2);
    EXPECT_EQ(d0->m_extension, L"vhdx");
    // The model states no size, so this comes from the image file: 8M is 8388608 bytes.
    EXPECT_EQ(d0->m_capacity, 8u << 20);
    EXPECT_EQ(d0->m_provisioning, 2);
    EXPECT_EQ(a->m_disks[1]->m_fileName, L"Empty"); // a drive without a file
    EXPECT_EQ(a->m_disks[1]->m_path, L"");
    ASSERT_EQ(a->m_networks.size(), 1u);
    // The model gives this adapter no switch, so it does not start connected.
    EXPECT_FALSE(a->m_networks[0]->m_startConnected);

    std::vector<std::shared_ptr<Datastore>> stores;
    ASSERT_TRUE(converter->GetDatastoreListInfo(stores));
    ASSERT_EQ(stores.size(), 3u); // by the first character, the host's order kept within
    EXPECT_EQ(stores[0]->m_name, L"C:\\");
    EXPECT_EQ(stores[1]->m_name, L"C:\\Mount\\");
    EXPECT_EQ(stores[2]->m_name, L"D:\\");
    std::vector<std::shared_ptr<Network>> networks;
    ASSERT_TRUE(converter->GetNetworkListInfo(networks));
    ASSERT_EQ(networks.size(), 2u);
    // The model names LAN first, so the listing does not simply repeat the host's order.
    EXPECT_EQ(networks[0]->m_name, L"DMZ");

    EXPECT_TRUE(converter->Disconnection());
    EXPECT_FALSE(converter->IsConnected());
    EXPECT_EQ(converter->GetConnectInfo(), nullptr);
    // No account is passed: the converter still has the one from before the disconnection, though
    // GetConnectInfo no longer shows it.
    EXPECT_TRUE(converter->Reconnect());
}

// Describes a generation 2 machine with two disks on the first SCSI controller, at addresses 0 and
// 1, whose files SetUp has made. Of its two networks only LAN matches a switch in the model; the
// other shows what becomes of an unknown name. Each call builds new records, so a test may change
// what it gets.
std::shared_ptr<VM_HyperV> target()
{
    auto vm = std::make_shared<VM_HyperV>();
    vm->m_name = L"New";
    vm->m_rootFolder = L"D:\\VMs";
    vm->m_generation = 2;
    vm->m_secureBoot = true;
    vm->m_guestFamily = 1;
    vm->m_cpuCount = 4;
    vm->m_memoryMB = 4096;
    vm->m_scsiControllerCount = 1;
    for (int i = 0; i < 2; ++i) {
        auto disk = std::make_shared<HardDiskHyperV>();
        disk->m_controllerNumber = 2;
        disk->m_location = i;
        disk->m_path = L"\\\\HVHOST\\Disks\\new" + std::to_wstring(i) + L".vhdx";
        vm->m_disks.push_back(disk);
    }
    for (const wchar_t* name : {L"LAN", L"none"}) {
        auto network = std::make_shared<NetworkHyperV>();
        network->m_name = name;
        vm->m_networks.push_back(network);
    }
    return vm;
}

TEST_F(HyperVConverterTest, CreateVmBuildsTheWholeVmThroughJobs)
{
    // With jobs behind these methods, CreateVM has to wait for each one to finish before a later
    // step can build on its result.
    load(kEveryJob);
    std::wstring id;
    ASSERT_TRUE(converter->CreateVM(target(), id));
    auto made = listed(id);
    ASSERT_TRUE(made && made->m_isExisting);
    EXPECT_EQ(made->m_name, L"New");
    EXPECT_EQ(made->m_cpuCount, 4);
    EXPECT_EQ(made->m_memoryMB, 4096);
    EXPECT_EQ(made->m_generation, 2);
    EXPECT_EQ(made->m_guestFamily, 1);
    // The configuration root is the chosen folder with the VM's name added.
    EXPECT_EQ(made->m_rootFolder, L"D:\\VMs\\New");
    ASSERT_EQ(made->m_disks.size(), 2u);
    EXPECT_EQ(made->m_disks[1]->m_path, L"\\\\HVHOST\\Disks\\new1.vhdx");
    ASSERT_EQ(made->m_networks.size(), 2u);
    EXPECT_TRUE(made->m_networks[0]->m_startConnected);
    EXPECT_EQ(made->m_networks[0]->m_name, L"LAN");
    EXPECT_FALSE(made->m_networks[1]->m_startConnected); // no switch of that name
    EXPECT_TRUE(converter->m_primaryBootSource.empty()); // moved

    // One more disk at any free place: the first free SCSI address.
    auto one = std::make_shared<HardDiskHyperV>();
    one->m_controllerNumber = 1000;
    one->m_path = L"\\\\HVHOST\\Disks\\one.vhdx";
    EXPECT_TRUE(converter->AddVirtualDisk(id, one, false));
    // The record from before does not change when a disk is added, so the VM has to be listed
    // again.
    made = listed(id);
    ASSERT_EQ(made->m_disks.size(), 3u);
    // Addresses 0 and 1 are held by the two disks from target, which leaves 2 as the first free
    // one.
    EXPECT_EQ(std::static_pointer_cast<HardDiskHyperV>(made->m_disks[2])->m_location, 2);
    EXPECT_TRUE(converter->CreateSnapshot(id));
}

// The chosen folder as the console passes it (with its separator), as the
// dialog does (without), and a volume's root: one separator before the name.
TEST_F(HyperVConverterTest, TheConfigurationRootJoinsFolderAndNameWithOneSeparator)
{
    load();
    const struct {
        const wchar_t* folder;
        const wchar_t* root;
    } cases[] = {
        {L"D:\\VMs", L"D:\\VMs\\New"},
        {L"D:\\VMs\\", L"D:\\VMs\\New"},
        {L"D:\\VMs\\\\", L"D:\\VMs\\New"},
        {L"D:\\", L"D:\\New"},
    };
    // The host is kept between the cases, so several machines named New exist side by side; only
    // the id tells them apart.
    for (const auto& c : cases) {
        auto vm = target();
        vm->m_rootFolder = c.folder;
        std::wstring id;
        ASSERT_TRUE(converter->CreateVM(vm, id)) << ToUtf8(c.folder);
        auto made = listed(id);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->m_rootFolder, c.root) << ToUtf8(c.folder);
    }
}

TEST_F(HyperVConverterTest, AFailedDriveStepFailsTheCreation)
{
    // The job ends in state 7, as in the run that succeeds, but carries an error code. The end
    // state alone must therefore not be taken for success.
    load(R"(,"jobs":{"AddResourceSettings":{"states":[7],"errorCode":32768}})");
    std::wstring id;
    EXPECT_FALSE(converter->CreateVM(target(), id));
    // The id is filled in although the call returns false, so a caller can still find the VM left
    // behind.
    EXPECT_FALSE(id.empty()); // the VM stays on the host
    std::wstring text;
    EXPECT_TRUE(converter->GetLastError(text));
    EXPECT_EQ(text, L"Error code: 32768");
}

TEST_F(HyperVConverterTest, RefusalsAndFreePlaces)
{
    load();
    auto disk = std::make_shared<HardDiskHyperV>();
    std::wstring text;
    EXPECT_FALSE(converter->AddVirtualDisk(L"VM-A", disk, true));
    converter->GetLastError(text);
    EXPECT_EQ(text, L"Not supported.");
    // A record that belongs to another platform, to show that CreateVM accepts only its own kind.
    struct OtherVM : VM {
        PlatformType getType() const override { return ESXI; }
    };
    std::wstring id;
    EXPECT_FALSE(converter->CreateVM(std::make_shared<OtherVM>(), id));
    converter->GetLastError(text);
    EXPECT_EQ(text, L"Invalid parameter.");

    // Gamma: both IDE controllers full (a DVD counts), SCSI address 0 taken.
    std::wstring controller;
    // No valid address is negative, so a search that reports success without writing a location is
    // noticed.
    int32_t location = -1;
    ASSERT_TRUE(converter->findRandomController(L"VM-C", controller, location));
    EXPECT_EQ(location, 1);
    // The controller comes back as a reference text, not as a number, so the test looks for the
    // part that names it.
    EXPECT_NE(controller.find(L"scsi0"), std::wstring::npos);
    // Alpha (no IDE): SCSI address 1 is the first free one.
    ASSERT_TRUE(converter->findRandomController(L"VM-A", controller, location));
    EXPECT_EQ(location, 1);
    EXPECT_FALSE(converter->findRandomController(L"nothing", controller, location));
    converter->GetLastError(text);
    EXPECT_EQ(text, L"Controller not found.");
    EXPECT_FALSE(converter->RestoreVirtualDisk(L"VM-A", disk, false));
    EXPECT_EQ(converter->GetType(), HYPER_V);
}

// A renamed VM takes the disks of its own folder along; a disk elsewhere,
// or whose folder only ends like the name, stays where it is.
TEST(HyperVVmRename, TheDisksOfItsFolderMoveWithTheName)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"D:\\VMs\\a\\Virtual Hard Disks\\d0.vhdx", L"D:\\VMs\\a_1\\Virtual Hard Disks\\d0.vhdx"},
        {L"\\\\HVHOST\\D$\\VMs\\a\\Virtual Hard Disks\\d1.vhd",
         L"\\\\HVHOST\\D$\\VMs\\a_1\\Virtual Hard Disks\\d1.vhd"},
        {L"D:\\VMs\\data\\d2.vhdx", L"D:\\VMs\\data\\d2.vhdx"},
        {L"D:\\VMs\\ba\\d3.vhdx", L"D:\\VMs\\ba\\d3.vhdx"},
    };
    VM_HyperV vm;
    vm.m_name = L"a";
    for (const auto& c : cases) {
        auto disk = std::make_shared<HardDiskHyperV>();
        disk->m_path = c.first;
        vm.m_disks.push_back(disk);
    }
    // A null entry must be passed over. It stands last, so the checks below, which run over the
    // cases only, do not reach it.
    vm.m_disks.push_back(nullptr);
    // m_name must still hold the old name at this point, since that is the folder looked for in
    // the paths; the call then sets the new name itself.
    RenameHyperVVm(vm, L"a_1");
    EXPECT_EQ(vm.m_name, L"a_1");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(vm.m_disks[i]->m_path, cases[i].second);
}

} // namespace
