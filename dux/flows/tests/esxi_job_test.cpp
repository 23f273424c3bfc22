// The job with ESXi ends against the simulated vSphere host: an image file
// into a new VM (the VM made first, the disk added before its endpoint
// opens), a running VM's disk copied from a snapshot, and a running VM into
// a new VM of the simulated Hyper-V host.
#include "dux/flows/EsxiJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/flows/PlatformJob.h"
#include "dux/job/tests/job_page.h"
#include "dux/job/tests/job_testing.h"

#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/testing/ConverterTesting.h"

#include "httpfake/server.h"
#include <hypervsim/host.h>
#include <wmi/provider.h>
#include <vcsim/vcsim.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <optional>

#include <filesystem>
#include <fstream>
#include <glob.h>
#include <unistd.h>

using namespace VMConverter;
namespace fs = std::filesystem;

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

class EsxiJob : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        w32::testing::processLocations("dux_job_esxi");
        VMConverter::testing::LoadPhrases();
    }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        ASSERT_TRUE(sim.start()) << sim.error();
        EsxiSettings settings;
        settings.caFile = vcsim::Simulator::caFile();
        settings.waitSeconds = 1;
        converter = std::make_unique<ESXIConverter>(settings);
        const std::wstring host = L"127.0.0.1:" + std::to_wstring(sim.port());
        ASSERT_TRUE(converter->Connection(std::make_shared<ConnectESX>(host.c_str(), L"user", L"pass")));
        std::vector<std::shared_ptr<Host>> hosts;
        ASSERT_TRUE(converter->GetHostListInfo(hosts));
        esxHost = std::static_pointer_cast<HostESX>(hosts.at(0));
        server = root.root() / "127.0.0.1";
        fs::create_directories(server);
        std::ofstream(server / ".credentials") << "user:" << Sha256Hex("pass") << "\n";
        datastoreRoot.emplace("VIXDISKLIB_DATASTORE_ROOT", root.root().string());
        certs.emplace("SSL_CERT_FILE", vcsim::Simulator::caFile());
        RegisterPlatformConversions();
        RegisterEsxiConversions();
    }
    // The description of a small new VM on the host, in its own folder.
    std::shared_ptr<VM_ESX> NewVm(const std::string& folder) const
    {
        auto vm = std::make_shared<VM_ESX>();
        vm->m_name = Wide(folder);
        vm->m_morDatacenter = esxHost->m_morDatacenter;
        vm->m_morComputeResource = esxHost->m_morComputeResource;
        vm->m_morHost = esxHost->m_morHost;
        vm->m_datastorePath = L"[LocalDS_0] " + Wide(folder) + L"/" + Wide(folder) + L".vmx";
        vm->m_cpuCount = 1;
        vm->m_memoryMB = 256;
        vm->m_guestId = "otherGuest";
        return vm;
    }
    // The disk kit serves the simulator's datastore folder, found by a
    // folder the simulator made in it.
    bool ServeDatastoreHolding(const std::string& folder)
    {
        if (fs::exists(server / "LocalDS_0"))
            return true;
        glob_t found{};
        const std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/govcsim-*/" + folder;
        if (glob(pattern.c_str(), 0, nullptr, &found) != 0)
            return false;
        datastore = fs::path(found.gl_pathv[0]).parent_path();
        globfree(&found);
        fs::create_directory_symlink(datastore, server / "LocalDS_0");
        return true;
    }

    // A running VM of the simulator whose first disk holds data (a disk as a
    // host keeps it); its entry and the disk's descriptor file.
    VMEntry RunningVmWithData(fs::path& vmdk)
    {
        // A VM of this test's own marks the simulator's datastore folder.
        const std::string marker = "marker-" + std::to_string(getpid());
        std::wstring markerId;
        EXPECT_TRUE(converter->CreateVM(NewVm(marker), markerId));
        EXPECT_TRUE(ServeDatastoreHolding(marker));
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        EXPECT_TRUE(converter->GetVMListInfo(vms));
        VMEntry running;
        for (const auto& [key, listed] : vms)
            if (listed->m_powerState <= 1 && !listed->m_disks.empty() && key != markerId) {
                running = {key, listed};
                break;
            }
        if (!running.m_vm)
            return running;
        const std::wstring disk = running.m_vm->m_disks[0]->m_path;
        vmdk = datastore / std::string(disk.begin() + disk.find(L']') + 2, disk.end());
        fs::remove(vmdk.parent_path() / (vmdk.stem().string() + "-flat.vmdk"));
        fs::remove(vmdk);
        ShellOutput("qemu-img create -q -f vmdk -o subformat=monolithicFlat '" + vmdk.string() + "' 4M");
        ShellOutput("qemu-io -f vmdk -c 'write -P 0x5d 512k 1M' '" + vmdk.string() + "' > /dev/null");
        return running;
    }

    // The first disk of a VM of the host into a raw file.
    void DiskIntoFile(const VMEntry& vm, const std::string& out)
    {
        state.m_source = DiskEndOf(VMConverter::ESXI);
        state.m_target = ConvertEnd::Local(Kind::File);
        state.m_pConverterInput = converter.get();
        state.m_inputVM = vm;
        state.m_strInputPath = vm.m_vm->m_disks[0]->m_path;
        state.m_strOutputPath = Wide(out);
        state.m_outputImageFormat = IMAGE_TYPE_RAW;
    }

    vcsim::Simulator sim;
    std::unique_ptr<ESXIConverter> converter;
    std::shared_ptr<HostESX> esxHost;
    w32::testing::TempDir root{"dux_esxi_job"};
    fs::path server, datastore;
    ConvertJobState state;
    TestPage page;
    std::optional<w32::testing::ScopedEnv> datastoreRoot, certs;
};

TEST_F(EsxiJob, ImageFileIntoANewVmMadeBeforeItsDisk)
{
    const std::string raw = root.file("src.raw");
    const std::string vhdx = root.file("src.vhdx");
    ShellOutput("head -c 6291456 /dev/urandom > '" + raw + "' && dd if=/dev/zero of='" + raw +
                "' bs=512 seek=2000 count=6000 conv=notrunc 2>/dev/null");
    ShellOutput("qemu-img convert -q -f raw -O vhdx '" + raw + "' '" + vhdx + "'");
    const std::string folder = "jobvm-" + std::to_string(getpid());
    auto vm = NewVm(folder);
    vm->m_controllers = {{2, 0}};
    state.m_source = ConvertEnd::Local(Kind::File);
    state.m_target = DiskEndOf(VMConverter::ESXI);
    state.m_strInputPath = Wide(vhdx);
    state.m_strOutputPath = L"[LocalDS_0] " + Wide(folder) + L"/disk.vmdk";
    state.m_outputImageFormat = IMAGE_TYPE_VMDK_ESX_PREALLOCATED;
    state.m_pConverterOutput = converter.get();
    state.m_outputVM = {L"", vm};
    bool served = false;
    page.onLine = [&](const std::wstring& line) {
        if (line == L"Creating image file") // the VM exists: its folder can be served
            served = ServeDatastoreHolding(folder);
    };
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    ASSERT_TRUE(served);
    EXPECT_FALSE(state.m_outputVM.m_name.empty());
    EXPECT_EQ(ShellOutput("qemu-img compare -q '" + vhdx + "' '" + (datastore / folder / "disk.vmdk").string() +
                          "'; echo $?"),
              "0\n");
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    auto made = vms.find(state.m_outputVM.m_name);
    ASSERT_NE(made, vms.end());
    ASSERT_EQ(made->second->m_disks.size(), 1u);
    EXPECT_EQ(made->second->m_disks[0]->m_path, state.m_strOutputPath);
}

TEST_F(EsxiJob, DiskOfARunningVmIsReadUnderASnapshot)
{
    fs::path vmdk;
    VMEntry running = RunningVmWithData(vmdk);
    ASSERT_TRUE(running.m_vm);
    const std::string out = root.file("copy.raw");
    DiskIntoFile(running, out);
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    EXPECT_EQ(page.Count(L"Creating snapshot..."), 1u);
    EXPECT_EQ(page.Count(L"Deleting snapshot..."), 1u);
    EXPECT_EQ(ShellOutput("qemu-img compare -q -F raw '" + vmdk.string() + "' '" + out + "'; echo $?"), "0\n");
}

TEST_F(EsxiJob, RunningVmIntoANewHyperVVmMadeAfterTheCopy)
{
    fs::path vmdk;
    VMEntry running = RunningVmWithData(vmdk);
    ASSERT_TRUE(running.m_vm);
    running.m_vm->m_disks.resize(1);
    // The Hyper-V host: its C$ share holds the new disk.
    const std::string unc = root.file("unc");
    w32::testing::ScopedEnv uncRoot("W32_UNC_ROOT", unc);
    fs::create_directories(unc + "/HVHOST/C$/VMs");
    std::ofstream(unc + "/HVHOST/.accounts") << "LAB\\admin\t" << Sha256Hex("pw-1") << "\n";
    auto host = std::make_shared<hypervsim::Host>();
    std::string error;
    ASSERT_TRUE(host->load(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
        "volumes":[{"name":"C:\\","deviceId":"v1","capacity":100,"freeSpace":40}]})",
                           error))
        << error;
    wmi::RegisterProvider("HVHOST", host);
    HyperVConverter hyperv;
    ASSERT_TRUE(hyperv.Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-1")));
    auto target = std::make_shared<VM_HyperV>();
    target->m_name = L"from-esxi";
    target->m_rootFolder = L"C:\\VMs";
    target->m_generation = 2;
    target->m_cpuCount = 1;
    target->m_memoryMB = 1024;
    target->m_scsiControllerCount = 1;
    auto disk = std::make_shared<HardDiskHyperV>();
    disk->m_controllerNumber = 2;
    disk->m_path = L"C:\\VMs\\from-esxi.vhdx";
    disk->m_provisioning = 2;
    disk->m_generation = 2;
    disk->m_isOsDisk = true;
    target->m_disks = {disk};

    state.m_source = VmEndOf(VMConverter::ESXI);
    state.m_target = VmEndOf(VMConverter::HYPER_V);
    state.m_pConverterInput = converter.get();
    state.m_pConverterOutput = &hyperv;
    state.m_vecInputVMs = {running};
    state.m_vecOutputVMs = {{L"", target}};
    ConversionJob job(state, page);
    const ConvertResult result = job.Convert();
    wmi::RegisterProvider("HVHOST", nullptr);
    ASSERT_EQ(result, CONVERT_SUCCESS);
    EXPECT_EQ(page.Count(L"Creating snapshot..."), 1u);
    EXPECT_FALSE(state.m_outputVM.m_name.empty());
    EXPECT_EQ(
        ShellOutput("qemu-img compare -q '" + vmdk.string() + "' '" + unc + "/HVHOST/C$/VMs/from-esxi.vhdx'; echo $?"),
        "0\n");
    // The VM is made after its disk was copied.
    auto at = [&](const std::wstring& text) {
        for (size_t i = 0; i < page.lines.size(); ++i)
            if (page.lines[i].second == text)
                return i;
        return page.lines.size();
    };
    EXPECT_LT(at(L"Converting..."), at(L"Creating virtual machine..."));
    EXPECT_LT(at(L"Creating virtual machine..."), page.lines.size());
}

TEST_F(EsxiJob, SynchronisationWritesWhatTheRunningVmChangedDuringTheCopy)
{
    fs::path vmdk;
    VMEntry running = RunningVmWithData(vmdk);
    ASSERT_TRUE(running.m_vm);
    running.m_vm->m_disks[0]->m_synchronize = true;
    const std::string out = root.file("synced.raw");
    DiskIntoFile(running, out);
    state.m_bSynchronization = true;
    // The VM writes while it is copied: after the copy, before the second snapshot.
    page.onLine = [&](const std::wstring& line) {
        if (line == L"Synchronization...")
            ShellOutput("qemu-io -f vmdk -c 'write -P 0xe1 2M 64k' -c 'write -P 0x33 3584k 4k' '" + vmdk.string() +
                        "' > /dev/null");
    };
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    EXPECT_EQ(page.Count(L"Creating snapshot..."), 2u); // the pass's and the synchronisation's
    EXPECT_EQ(page.Count(L"Deleting snapshot..."), 2u);
    EXPECT_TRUE(page.HasLine(L"Synchronization image - " + running.m_vm->m_disks[0]->m_path));
    // The disk's data as the VM left it (the simulator drops the descriptor when its snapshots go).
    const fs::path flat = vmdk.parent_path() / (vmdk.stem().string() + "-flat.vmdk");
    EXPECT_EQ(ShellOutput("qemu-img compare -q -f raw -F raw '" + flat.string() + "' '" + out + "'; echo $?"), "0\n");
}

namespace {

// Bytes of a disk of size bytes whose every sector is marked with the disk's
// seed and its own number: a sector copied to another place or disk shows.
std::string MarkedDisk(size_t size, int seed)
{
    std::string data(size, '\0');
    for (size_t sector = 0; sector * 512 < size; ++sector) {
        const std::string mark = "disk " + std::to_string(seed) + " sector " + std::to_string(sector);
        std::copy(mark.begin(), mark.end(), data.begin() + long(sector * 512));
        for (size_t i = mark.size(); i < 512 && sector * 512 + i < size; ++i)
            data[sector * 512 + i] = char(seed * 7 + int(sector) + int(i));
    }
    return data;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Disks of sizes that are not whole KiB nor equal: 8 MiB + 4 KiB, 16 MiB +
// 3 sectors and 1 MiB + 512 bytes, at units 0, 1 and 2 of a stopped
// Hyper-V VM.
struct OddDisk {
    const char* name;
    size_t size;
};
const OddDisk kOddDisks[] = {{"d3", (8u << 20) + 4096}, {"e0", (16u << 20) + 3 * 512}, {"f1", (1u << 20) + 512}};

class EsxiWholeVm : public EsxiJob {
protected:
    void SetUp() override
    {
        EsxiJob::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        unc = root.file("unc");
        uncRoot.emplace("W32_UNC_ROOT", unc);
        fs::create_directories(unc + "/HVHOST/Disks");
        std::ofstream(unc + "/HVHOST/.accounts") << "LAB\\admin\t" << Sha256Hex("pw-1") << "\n";
        std::string drives;
        for (size_t i = 0; i < std::size(kOddDisks); ++i) {
            data.push_back(MarkedDisk(kOddDisks[i].size, int(i) + 1));
            const std::string raw = root.file(std::string(kOddDisks[i].name) + ".raw");
            std::ofstream(raw, std::ios::binary) << data.back();
            ShellOutput("qemu-img convert -q -f raw -O vhdx '" + raw + "' '" + unc + "/HVHOST/Disks/" +
                        kOddDisks[i].name + ".vhdx'");
            drives += std::string(i ? "," : "") + R"({"kind":"disk","address":)" + std::to_string(i) +
                      R"(,"path":"\\\\HVHOST\\Disks\\)" + kOddDisks[i].name + R"(.vhdx"})";
        }
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(host->load(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
            "vms":[{"name":"VM-S","elementName":"Source","generation":2,"enabledState":3,"processors":1,
                    "memoryMB":1024,"configurationDataRoot":"D:\\VMs\\Source",
                    "scsi":[{"drives":[)" +
                                   drives + R"(]}]}],
            "volumes":[{"name":"D:\\","deviceId":"v1","capacity":100,"freeSpace":40}]})",
                               error))
            << error;
        wmi::RegisterProvider("HVHOST", host);
        ASSERT_TRUE(hyperv.Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-1")));
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        ASSERT_TRUE(hyperv.GetVMListInfo(vms));
        auto source = std::dynamic_pointer_cast<VM_HyperV>(vms[L"VM-S"]);
        ASSERT_TRUE(source);
        source->m_detailsLoader();
        ASSERT_EQ(source->m_disks.size(), std::size(kOddDisks));

        // The new VM's disks in the order of the source's, on one controller.
        folder = "oddvm-" + std::to_string(getpid());
        target = NewVm(folder);
        target->m_controllers = {{2, 0}};
        for (size_t i = 0; i < std::size(kOddDisks); ++i) {
            auto disk = std::make_shared<HardDiskESX>();
            disk->m_path = L"[LocalDS_0] " + Wide(folder) + L"/" + Wide(kOddDisks[i].name) + L".vmdk";
            disk->m_controllerKey = 2;
            disk->m_unitNumber = int32_t(i);
            disk->m_capacity = source->m_disks[i]->m_capacity;
            disk->m_provisioning = 1;
            disk->m_isOsDisk = i == 0;
            target->m_disks.push_back(disk);
        }
        state.m_source = VmEndOf(VMConverter::HYPER_V);
        state.m_target = VmEndOf(VMConverter::ESXI);
        state.m_pConverterInput = &hyperv;
        state.m_pConverterOutput = converter.get();
        state.m_vecInputVMs = {{L"VM-S", source}};
        state.m_vecOutputVMs = {{L"", target}};
    }
    void TearDown() override { wmi::RegisterProvider("HVHOST", nullptr); }

    // The VMs of the simulated host named name.
    std::vector<std::shared_ptr<VM>> Named(const std::wstring& name)
    {
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        EXPECT_TRUE(converter->GetVMListInfo(vms));
        std::vector<std::shared_ptr<VM>> found;
        for (const auto& [id, vm] : vms)
            if (vm->m_name == name)
                found.push_back(vm);
        return found;
    }

    std::string unc, folder;
    std::vector<std::string> data;
    std::optional<w32::testing::ScopedEnv> uncRoot;
    std::shared_ptr<hypervsim::Host> host;
    HyperVConverter hyperv;
    std::shared_ptr<VM_ESX> target;
};

} // namespace

// Each source disk lands whole on the disk made for it, at its own unit,
// though the host lists the new VM's disks in another order and makes them
// in whole KiB.
TEST_F(EsxiWholeVm, EveryDiskLandsWholeOnTheDiskMadeForIt)
{
    bool served = false;
    page.onLine = [&](const std::wstring& line) {
        if (!served && line == L"Creating image file")
            served = ServeDatastoreHolding(folder);
    };
    ConversionJob job(state, page);
    const ConvertResult result = job.Convert();
    ASSERT_EQ(result, CONVERT_SUCCESS);
    ASSERT_TRUE(served);
    std::vector<std::shared_ptr<VM>> made = Named(Wide(folder));
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(made[0]->m_disks.size(), std::size(kOddDisks));
    for (const auto& listed : made[0]->m_disks) {
        auto disk = std::static_pointer_cast<HardDiskESX>(listed);
        ASSERT_GE(disk->m_unitNumber, 0);
        ASSERT_LT(size_t(disk->m_unitNumber), std::size(kOddDisks));
        const OddDisk& odd = kOddDisks[disk->m_unitNumber];
        SCOPED_TRACE(odd.name);
        // The disk at unit n is the one made for source disk n.
        EXPECT_EQ(disk->m_path, L"[LocalDS_0] " + Wide(folder) + L"/" + Wide(odd.name) + L".vmdk");
        // At least as large as the source, rounded up to whole KiB.
        EXPECT_EQ(disk->m_capacity, (odd.size + 1023) / 1024 * 1024);
        const std::string flat = ReadAll(datastore / folder / (std::string(odd.name) + "-flat.vmdk"));
        ASSERT_GE(flat.size(), odd.size);
        EXPECT_TRUE(flat.compare(0, odd.size, data[size_t(disk->m_unitNumber)]) == 0);
        EXPECT_EQ(flat.find_first_not_of('\0', odd.size), std::string::npos);
    }
}

// A run that fails on its last disk, and one cancelled during its second
// copy, take the VM they made off the host again and say so.
TEST_F(EsxiWholeVm, AFailedOrCancelledRunLeavesNoHalfMadeVm)
{
    struct Case {
        const char* name;
        ConvertResult result;
    } cases[] = {{"failed", CONVERT_FAILED}, {"cancelled", CONVERT_CANCELLED}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = folder + "-" + c.name;
        target->m_name = Wide(name);
        target->m_datastorePath = L"[LocalDS_0] " + Wide(name) + L"/" + Wide(name) + L".vmx";
        for (size_t i = 0; i < target->m_disks.size(); ++i)
            target->m_disks[i]->m_path = L"[LocalDS_0] " + Wide(name) + L"/" + Wide(kOddDisks[i].name) + L".vmdk";
        state.m_vecOutputVMs = {{L"", target}};
        const bool failed = c.result == CONVERT_FAILED;
        if (failed) // the last source disk is gone when the run opens it
            fs::rename(unc + "/HVHOST/Disks/f1.vhdx", unc + "/HVHOST/Disks/f1.gone");
        int converting = 0;
        TestPage seen;
        seen.onLine = [&](const std::wstring& line) {
            if (line == L"Creating image file")
                ServeDatastoreHolding(name);
            if (line == L"Converting..." && ++converting == 2 && !failed)
                seen.cancelled = true;
        };
        ConversionJob job(state, seen);
        EXPECT_EQ(job.Convert(), c.result);
        if (failed)
            fs::rename(unc + "/HVHOST/Disks/f1.gone", unc + "/HVHOST/Disks/f1.vhdx");
        EXPECT_TRUE(Named(Wide(name)).empty());
        EXPECT_TRUE(seen.HasLine(L"The unfinished virtual machine " + Wide(name) + L" was removed from the host."));
    }
}

} // namespace
