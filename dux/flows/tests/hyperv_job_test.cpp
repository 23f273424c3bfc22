// The job with Hyper-V ends against the simulated host: running VMs copied
// from a snapshot into new VMs (disks compared by qemu-img), a snapshot that
// fails its pass, a physical disk of this machine into a new VM.
#include "dux/flows/PlatformJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/job/tests/job_page.h"
#include "dux/job/tests/job_testing.h"

#include "dux/converters/HyperVConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/endpoints/tests/endpoint_fixture.h"

#include <hypervsim/host.h>
#include <w32/testing.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <filesystem>
#include <fstream>

using namespace VMConverter;
namespace fs = std::filesystem;

namespace {

// One root for the whole process, so every test works in the same folders. Under it, Disks() is
// what the host path \\HVHOST\Disks means, and Copies() is what C:\VMs means when reached through
// the C$ share.
const w32::testing::IsolatedLocations& locations() { return w32::testing::processLocations("dux_job_hyperv"); }
std::string Unc() { return locations().root() + "/unc"; }
std::string Disks() { return Unc() + "/HVHOST/Disks/"; }
std::string Copies() { return Unc() + "/HVHOST/C$/VMs/"; }

// Returns the status of std::system, where 0 is success. For qemu-img compare 0 means equal
// contents, so the tests can check a copy by the status alone.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// VM-A carries no enabledState and comes out as running; VM-B and VM-C have state 3 and are
// stopped. VM-C uses the disk files of the other two. Only volumes D: and C: exist, and the text
// must end in its closing brace because Load inserts before it.
const char* kModel = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
  "vms":[{"name":"VM-A","elementName":"Alpha","generation":2,"processors":1,"memoryMB":1024,
          "configurationDataRoot":"D:\\VMs\\Alpha",
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\a.vhdx"}]}]},
         {"name":"VM-B","elementName":"Beta","generation":2,"enabledState":3,
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\b.vhdx"}]}]},
         {"name":"VM-C","elementName":"Gamma","generation":2,"enabledState":3,
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\a.vhdx"},
                             {"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\b.vhdx"}]}]}],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":100,"freeSpace":40},
             {"name":"C:\\","deviceId":"v2","capacity":100,"freeSpace":40}]})";

class HyperVJob : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        locations();
        VMConverter::testing::LoadPhrases();
    }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        uncRoot.emplace("W32_UNC_ROOT", Unc());
        fs::remove_all(Unc());
        fs::create_directories(Disks());
        fs::create_directories(Copies());
        std::ofstream(Unc() + "/HVHOST/.accounts") << "LAB\\admin\t" << Sha256Hex("pw-1") << "\n";
        for (const char* name : {"a.vhdx", "b.vhdx"}) {
            ASSERT_EQ(Shell("qemu-img create -q -f vhdx '" + Disks() + name + "' 8M"), 0);
            ASSERT_EQ(Shell("qemu-io -f vhdx -c 'write -P 0x3c 1M 2M' -c 'write -P 0x7e 6M 64k' '" + Disks() + name +
                            "' > /dev/null"),
                      0);
        }
    }
    void Load(const std::string& faults = "")
    {
        std::string model = kModel;
        if (!faults.empty())
            model.insert(model.size() - 1, R"(,"faults":[")" + faults + R"("])");
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(host->load(model, error)) << error;
        wmi::RegisterProvider("HVHOST", host);
        converter = std::make_unique<HyperVConverter>();
        ASSERT_TRUE(converter->Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-1")));
        RegisterPlatformConversions();
        state.m_source = state.m_target = VmEndOf(VMConverter::HYPER_V);
        state.m_pConverterInput = state.m_pConverterOutput = converter.get();
    }
    void TearDown() override { wmi::RegisterProvider("HVHOST", nullptr); }

    // Lists the host's VMs anew, so it also finds one a job has just made. For an unknown id,
    // vms[id] adds a null pointer and the entry comes back with a null m_vm, which callers have to
    // check. The details loader is run by hand before the VM's disks are used.
    VMEntry Source(const std::wstring& id)
    {
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        EXPECT_TRUE(converter->GetVMListInfo(vms));
        auto vm = std::dynamic_pointer_cast<VM_HyperV>(vms[id]);
        if (vm)
            vm->m_detailsLoader();
        return {id, vm};
    }
    // Describes a VM that does not exist yet, hence the empty id. Its folder is on D: and its one
    // disk on C:, both volumes of the model, so the job accepts the places unless a test changes
    // them.
    static VMEntry Target(const std::wstring& name, const std::wstring& file)
    {
        auto vm = std::make_shared<VM_HyperV>();
        vm->m_name = name;
        vm->m_rootFolder = L"D:\\VMs";
        vm->m_generation = 2;
        vm->m_cpuCount = 1;
        vm->m_memoryMB = 1024;
        vm->m_scsiControllerCount = 1;
        auto disk = std::make_shared<HardDiskHyperV>();
        disk->m_controllerNumber = 2;
        disk->m_path = L"C:\\VMs\\" + file; // a path of the host, written through its C$ share
        disk->m_provisioning = 2;
        disk->m_generation = 2;
        disk->m_isOsDisk = true;
        vm->m_disks.push_back(disk);
        return {L"", vm};
    }
    size_t Methods(const std::string& method)
    {
        size_t n = 0;
        // Each match adds 1. The space before the name keeps it from matching the tail of a longer
        // word. The calls are those of the current host, so the count starts again with each Load.
        for (const auto& call : host->calls())
            n += call.call == "ExecMethod" && call.text.find(" " + method) != std::string::npos;
        return n;
    }

    // Members are destroyed in reverse order: the state goes before the converter it points to,
    // the converter before the host, and the environment setting last.
    std::optional<w32::testing::ScopedEnv> uncRoot;
    std::shared_ptr<hypervsim::Host> host;
    std::unique_ptr<HyperVConverter> converter;
    ConvertJobState state;
    TestPage page;
    VMConverter::testing::LogCapture log;
};

TEST_F(HyperVJob, RunningVmsAreCopiedFromASnapshotIntoNewVms)
{
    Load();
    state.m_vecInputVMs = {Source(L"VM-A"), Source(L"VM-B")};
    state.m_vecOutputVMs = {Target(L"Alpha-copy", L"a-copy.vhdx"), Target(L"Beta-copy", L"b-copy.vhdx")};
    ASSERT_TRUE(state.m_vecInputVMs[0].m_vm && state.m_vecInputVMs[1].m_vm);
    ASSERT_LE(state.m_vecInputVMs[0].m_vm->m_powerState, 1); // running: snapshotted
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    EXPECT_TRUE(page.HasLine(L"Converting VM \"Alpha\" (1 of 2)"));
    EXPECT_EQ(page.Count(L"Creating snapshot..."), 1u); // the stopped second VM takes none
    EXPECT_EQ(page.Count(L"Deleting snapshot..."), 1u);
    EXPECT_EQ(Methods("CreateSnapshot"), 1u);
    EXPECT_EQ(Methods("DestroySnapshot"), 1u);
    for (std::string name : {"a", "b"})
        EXPECT_EQ(Shell("qemu-img compare -q '" + Disks() + name + ".vhdx' '" + Copies() + name + "-copy.vhdx'"), 0)
            << name;
    // The ids of the new VMs are not known here, so they are looked up by display name in a fresh
    // list.
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    std::vector<std::wstring> names;
    for (const auto& [id, vm] : vms)
        names.push_back(vm->m_name);
    EXPECT_NE(std::find(names.begin(), names.end(), L"Alpha-copy"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"Beta-copy"), names.end());
}

// A new VM whose folder or disk lies on a volume the host lacks is refused,
// with the reason, before anything is written: no disk file, no share, no VM.
TEST_F(HyperVJob, AVolumeTheHostLacksIsRefusedBeforeAnythingIsWritten)
{
    Load();
    state.m_vecInputVMs = {Source(L"VM-B")};
    state.m_vecOutputVMs = {Target(L"Beta-copy", L"b-copy.vhdx")};
    // Only the disk moves to the absent volume; the VM's folder stays on D:, so the refusal must
    // come from the disk path.
    state.m_vecOutputVMs[0].m_vm->m_disks[0]->m_path = L"Q:\\VMs\\b-copy.vhdx";
    ConversionJob job(state, page);
    EXPECT_EQ(job.Convert(), CONVERT_FAILED);
    EXPECT_TRUE(page.HasLine(L"The target host has no place for the new virtual machine: the host has no volume Q: for "
                             L"Q:\\VMs\\b-copy.vhdx"));
    EXPECT_FALSE(fs::exists(Unc() + "/HVHOST/Q$"));
    EXPECT_EQ(Methods("DefineSystem"), 0u);
}

// One VM's failure does not stop the run: Beta is stopped, needs no snapshot and is still copied,
// yet the job as a whole reports failure.
TEST_F(HyperVJob, ARunningVmThatCannotBeSnapshottedIsNotCopied)
{
    Load("ExecMethod:CreateSnapshot=0x80041003");
    state.m_vecInputVMs = {Source(L"VM-A"), Source(L"VM-B")};
    state.m_vecOutputVMs = {Target(L"Alpha-copy", L"a-copy.vhdx"), Target(L"Beta-copy", L"b-copy.vhdx")};
    ConversionJob job(state, page);
    EXPECT_EQ(job.Convert(), CONVERT_FAILED);
    EXPECT_TRUE(page.HasLine(L"Error creating snapshot..."));
    EXPECT_TRUE(page.HasLine(L"VM \"Alpha\": Conversion failed"));
    EXPECT_TRUE(page.HasLine(L"VM \"Beta\": Converted successfully!"));
    EXPECT_FALSE(fs::exists(Copies() + "a-copy.vhdx"));
    EXPECT_TRUE(fs::exists(Copies() + "b-copy.vhdx"));
    // No snapshot came into being, so there is none to delete.
    EXPECT_EQ(Methods("DestroySnapshot"), 0u);
    EXPECT_EQ(state.m_usageReport.res, uint32_t(CONVERT_FAILED));
}

TEST_F(HyperVJob, APhysicalDiskIntoANewVmMadeAfterTheCopy)
{
    Load();
    disk_test::FakeDeviceTree devices;
    // A disk whose data lies before its one partition: the whole disk is copied.
    devices.AddDisk("sda", "8:0", 8192, 512, "Test Disk");
    devices.AddPartition("sda", {"sda1", 2048, 6144}, "8:1");
    const std::string node = devices.DevPath("sda");
    ASSERT_EQ(Shell("truncate -s 4M '" + node + "' && truncate -s 3M '" + devices.DevPath("sda1") + "'"), 0);
    ASSERT_EQ(
        Shell("qemu-io -f raw -c 'write -P 0x6b 64k 512k' -c 'write -P 0x19 1000k 4k' '" + node + "' > /dev/null"), 0);
    auto machine = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    ASSERT_TRUE(machine->InitDisks());
    ASSERT_EQ(machine->disks.count(0), 1u);
    state.m_source = ConvertEnd::Local(Kind::PhysicalDisk);
    state.m_target = DiskEndOf(VMConverter::HYPER_V);
    state.m_pConverterInput = nullptr;
    state.m_pPhysicalInfo = machine;
    state.m_strInputPath = L"0";
    state.m_strOutputPath = L"C:\\VMs\\pc.vhdx";
    state.m_outputImageFormat = IMAGE_TYPE_VHDX_DYNAMIC;
    VMEntry target = Target(L"PC", L"unused.vhdx");
    target.m_vm->m_disks.clear();
    state.m_outputVM = target;
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    EXPECT_EQ(Shell("qemu-img compare -q -F raw '" + Copies() + "pc.vhdx' '" + node + "'"), 0);
    ASSERT_FALSE(state.m_outputVM.m_name.empty());
    VMEntry made = Source(state.m_outputVM.m_name);
    ASSERT_TRUE(made.m_vm);
    ASSERT_EQ(made.m_vm->m_disks.size(), 1u);
    EXPECT_EQ(made.m_vm->m_disks[0]->m_path, L"C:\\VMs\\pc.vhdx");
}

// A whole VM whose second disk fails, or whose copy is cancelled: the VM is
// made after its disks, so none is made, and the disk file written whole
// before it is removed.
TEST_F(HyperVJob, AFailedOrCancelledVmLeavesNoDiskFiles)
{
    struct Case {
        const char* name;
        // Runs after SetUp and Load, so the damage to b.vhdx is not undone by fresh files. For the
        // cancelled case, 8 MiB in 64 KiB chunks gives 128 checks per disk, so check 200 is the
        // 72nd of the second disk.
        std::function<void(TestPage&)> prepare;
        ConvertResult result;
    } cases[] = {
        {"second source disk unreadable",
         [](TestPage&) { std::ofstream(Disks() + "b.vhdx", std::ios::trunc) << "not an image"; }, CONVERT_FAILED},
        // Each disk of 8 MiB is polled once per chunk of 64 KiB: the 200th
        // check falls in the second.
        {"cancelled in the second disk", [](TestPage& p) { p.cancelAfterChecks = 200; }, CONVERT_CANCELLED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Called again by hand because the first case ruins b.vhdx and each case needs whole
        // sources and an empty target folder. Load then brings a new host with no recorded calls.
        SetUp();
        Load();
        // A page for each case, so that neither the lines nor the cancel setting of one case reach
        // the next.
        TestPage casePage;
        c.prepare(casePage);
        state.m_vecInputVMs = {Source(L"VM-C")};
        VMEntry target = Target(L"Gamma-copy", L"c0.vhdx");
        // A copy of the object, not a second pointer to it, so changing the path and the OS flag
        // leaves the first disk as it was.
        auto second =
            std::make_shared<HardDiskHyperV>(*std::static_pointer_cast<HardDiskHyperV>(target.m_vm->m_disks[0]));
        second->m_path = L"C:\\VMs\\c1.vhdx";
        second->m_isOsDisk = false;
        target.m_vm->m_disks.push_back(second);
        state.m_vecOutputVMs = {target};
        ConversionJob job(state, casePage);
        EXPECT_EQ(job.Convert(), c.result);
        EXPECT_FALSE(fs::exists(Copies() + "c0.vhdx"));
        // The message counts only c0, which was finished; c1 was not, but must leave no file
        // either.
        EXPECT_FALSE(fs::exists(Copies() + "c1.vhdx"));
        // The text streamed after the check is built only when it fails, and then lists all the
        // lines the job wrote.
        EXPECT_TRUE(casePage.HasLine(
            L"The virtual machine Gamma-copy was not made on the Hyper-V host; the 1 disk files written whole for it "
            L"were removed."))
            << [&] {
                   std::string all;
                   for (const auto& [level, line] : casePage.lines)
                       all += std::string(line.begin(), line.end()) + "\n";
                   return all;
               }();
        EXPECT_EQ(Methods("DefineSystem"), 0u);
        wmi::RegisterProvider("HVHOST", nullptr);
    }
}

} // namespace
