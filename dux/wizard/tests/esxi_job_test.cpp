// The job with ESXi ends against the simulated vSphere host: an image file
// into a new VM (the VM made first, the disk added before its endpoint
// opens), a running VM's disk copied from a snapshot, and a running VM into
// a new VM of the simulated Hyper-V host.
#include "dux/wizard/EsxiJob.h"
#include "dux/wizard/PlatformJob.h"
#include "dux/wizard/tests/job_page.h"
#include "dux/wizard/tests/job_testing.h"

#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/testing/ConverterTesting.h"

#include <httpfake/server.h>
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

// Widens byte by byte with no decoding, so it is right for ASCII text only, such as the folder
// names and temporary paths used here.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Each test gets its own simulator, converter, state and page. A test fills state, builds a
// ConversionJob over state and page, runs Convert, then reads the result back from the same two
// members and from the files on disk.
class EsxiJob : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        w32::testing::processLocations("dux_job_esxi");
        VMConverter::testing::LoadPhrases();
    }
    void SetUp() override
    {
        // The tests make and compare their images with the qemu tools. The skip returns from
        // SetUp, and the test body is then not run.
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
        // The list holds base class pointers; at(0) throws on an empty list instead of reading
        // past it. NewVm takes its placement from this host.
        esxHost = std::static_pointer_cast<HostESX>(hosts.at(0));
        // The disk kit's tree has one folder per server, named by the address without the port.
        // The account in it is the one Connection logs in with, its password kept as a SHA-256
        // digest.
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
        // The VM is placed by the ids of the connected host and starts without disks. A folder
        // "jobvm-7" gives the configuration path "[LocalDS_0] jobvm-7/jobvm-7.vmx".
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
        // A second call in the same test ends here: the link is already in place and making it
        // again would throw.
        if (fs::exists(server / "LocalDS_0"))
            return true;
        glob_t found{};
        const std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/govcsim-*/" + folder;
        // A pattern without a match is also a non-zero result, so this returns false until the VM
        // that owns the folder has been created. The process id in the callers' folder names keeps
        // the folders of other runs from matching.
        if (glob(pattern.c_str(), 0, nullptr, &found) != 0)
            return false;
        // For a match ".../govcsim-1/jobvm-7" the parent ".../govcsim-1" is the datastore. It is
        // copied into a path before globfree releases the match.
        datastore = fs::path(found.gl_pathv[0]).parent_path();
        globfree(&found);
        // With the link, "[LocalDS_0] folder/disk.vmdk" leads to the same file for the disk kit as
        // for the simulator.
        fs::create_directory_symlink(datastore, server / "LocalDS_0");
        return true;
    }

    // A running VM of the simulator whose first disk holds data (a disk as a
    // host keeps it); its entry and the disk's descriptor file.
    VMEntry RunningVmWithData(fs::path& vmdk)
    {
        // A VM of this test's own marks the simulator's datastore folder.
        const std::string marker = "marker-" + std::to_string(getpid());
        // The marker's id is kept so that the search below cannot choose the marker itself as the
        // running VM.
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
        // Without a suitable VM the entry has a null m_vm and vmdk stays unset; callers must
        // assert m_vm before they use either.
        if (!running.m_vm)
            return running;
        const std::wstring disk = running.m_vm->m_disks[0]->m_path;
        // The relative path begins two characters after the bracket. In "[LocalDS_0]
        // vm/disk1.vmdk" the bracket is at 10, so the copy starts at 12 with "vm/disk1.vmdk".
        vmdk = datastore / std::string(disk.begin() + disk.find(L']') + 2, disk.end());
        // A flat VMDK is two files, the descriptor and the "-flat" extent with the data. Both go
        // before qemu-img makes a new pair under the same names.
        fs::remove(vmdk.parent_path() / (vmdk.stem().string() + "-flat.vmdk"));
        fs::remove(vmdk);
        ShellOutput("qemu-img create -q -f vmdk -o subformat=monolithicFlat '" + vmdk.string() + "' 4M");
        // The 4 MiB disk now holds 0x5d from 512 KiB to 1536 KiB and zeros elsewhere, so a copy
        // that lost the data cannot compare equal.
        ShellOutput("qemu-io -f vmdk -c 'write -P 0x5d 512k 1M' '" + vmdk.string() + "' > /dev/null");
        return running;
    }

    // The first disk of a VM of the host into a raw file.
    void DiskIntoFile(const VMEntry& vm, const std::string& out)
    {
        // Only the state is filled here; a test may still change it before it builds the job.
        state.m_eInputConvertType = CONVERT_TYPE_ESXI_DISK;
        state.m_eOutputConvertType = CONVERT_TYPE_LOCAL_FILE;
        state.m_pConverterInput = converter.get();
        state.m_inputVM = vm;
        state.m_strInputPath = vm.m_vm->m_disks[0]->m_path;
        state.m_strOutputPath = Wide(out);
        state.m_outputImageFormat = IMAGE_TYPE_RAW;
    }

    // Members are destroyed in reverse order: the environment settings go first, then the
    // converter, and the simulator it is connected to goes last.
    vcsim::Simulator sim;
    std::unique_ptr<ESXIConverter> converter;
    std::shared_ptr<HostESX> esxHost;
    w32::testing::TempDir root{"dux_esxi_job"};
    fs::path server, datastore;
    ConvertJobState state;
    TestPage page;
    std::optional<w32::testing::ScopedEnv> datastoreRoot, certs;
};

} // namespace

TEST_F(EsxiJob, ImageFileIntoANewVmMadeBeforeItsDisk)
{
    const std::string raw = root.file("src.raw");
    const std::string vhdx = root.file("src.vhdx");
    // The source is 6 MiB, or 12288 sectors, of random bytes with sectors 2000 to 7999 zeroed;
    // conv=notrunc keeps the random tail. The copy thus meets data, a long zero stretch and data
    // again.
    ShellOutput("head -c 6291456 /dev/urandom > '" + raw + "' && dd if=/dev/zero of='" + raw +
                "' bs=512 seek=2000 count=6000 conv=notrunc 2>/dev/null");
    ShellOutput("qemu-img convert -q -f raw -O vhdx '" + raw + "' '" + vhdx + "'");
    const std::string folder = "jobvm-" + std::to_string(getpid());
    auto vm = NewVm(folder);
    vm->m_controllers = {{2, 0}};
    state.m_eInputConvertType = CONVERT_TYPE_LOCAL_FILE;
    state.m_eOutputConvertType = CONVERT_TYPE_ESXI_DISK;
    state.m_strInputPath = Wide(vhdx);
    state.m_strOutputPath = L"[LocalDS_0] " + Wide(folder) + L"/disk.vmdk";
    state.m_outputImageFormat = IMAGE_TYPE_VMDK_ESX_PREALLOCATED;
    state.m_pConverterOutput = converter.get();
    // The entry's name is empty because the VM does not exist yet. The job fills in the id of the
    // VM it made, which is used below to find it in the host's list.
    state.m_outputVM = {L"", vm};
    bool served = false;
    // The handler runs inside Convert, as the line is posted. The folder cannot be linked earlier,
    // as it appears only with the VM, nor later, as the disk is then opened through the link.
    page.onLine = [&](const std::wstring& line) {
        if (line == L"Creating image file") // the VM exists: its folder can be served
            served = ServeDatastoreHolding(folder);
    };
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    ASSERT_TRUE(served);
    EXPECT_FALSE(state.m_outputVM.m_name.empty());
    // With -q the only output is the exit status from echo: 0 for equal contents, 1 for a
    // difference.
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
    // The target describes a single disk, so the source is cut down to the one disk that was
    // filled with known data.
    running.m_vm->m_disks.resize(1);
    // The Hyper-V host: its C$ share holds the new disk.
    const std::string unc = root.file("unc");
    // The host's share is a plain folder: C:\VMs on HVHOST is HVHOST/C$/VMs under this root, where
    // the finished image is looked for at the end.
    w32::testing::ScopedEnv uncRoot("W32_UNC_ROOT", unc);
    fs::create_directories(unc + "/HVHOST/C$/VMs");
    std::ofstream(unc + "/HVHOST/.accounts") << "LAB\\admin\t" << Sha256Hex("pw-1") << "\n";
    auto host = std::make_shared<hypervsim::Host>();
    std::string error;
    ASSERT_TRUE(host->load(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
        "volumes":[{"name":"C:\\","deviceId":"v1","capacity":100,"freeSpace":40}]})",
                           error))
        << error;
    // The provider has to be registered under the host's name before Connection asks for that
    // host. The account it loaded matches the one written for the share.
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

    state.m_eInputConvertType = CONVERT_TYPE_ESXI_VM;
    state.m_eOutputConvertType = CONVERT_TYPE_HYPERV_VM;
    state.m_pConverterInput = converter.get();
    state.m_pConverterOutput = &hyperv;
    state.m_vecInputVMs = {running};
    state.m_vecOutputVMs = {{L"", target}};
    ConversionJob job(state, page);
    const ConvertResult result = job.Convert();
    // Taken out before the result is asserted, since a failed ASSERT returns at once and would
    // leave the host registered for later tests.
    wmi::RegisterProvider("HVHOST", nullptr);
    ASSERT_EQ(result, CONVERT_SUCCESS);
    EXPECT_EQ(page.Count(L"Creating snapshot..."), 1u);
    EXPECT_FALSE(state.m_outputVM.m_name.empty());
    EXPECT_EQ(
        ShellOutput("qemu-img compare -q '" + vmdk.string() + "' '" + unc + "/HVHOST/C$/VMs/from-esxi.vhdx'; echo $?"),
        "0\n");
    // The VM is made after its disk was copied.
    auto at = [&](const std::wstring& text) {
        // Gives the index of the first line with this text, or the number of lines when there is
        // none.
        for (size_t i = 0; i < page.lines.size(); ++i)
            if (page.lines[i].second == text)
                return i;
        return page.lines.size();
    };
    EXPECT_LT(at(L"Converting..."), at(L"Creating virtual machine..."));
    // A missing line would have the index lines.size() and still pass the comparison above; this
    // check makes sure the line was really posted.
    EXPECT_LT(at(L"Creating virtual machine..."), page.lines.size());
}

TEST_F(EsxiJob, SynchronisationWritesWhatTheRunningVmChangedDuringTheCopy)
{
    fs::path vmdk;
    VMEntry running = RunningVmWithData(vmdk);
    ASSERT_TRUE(running.m_vm);
    // Synchronisation is switched on twice, for this disk here and for the whole job below.
    running.m_vm->m_disks[0]->m_synchronize = true;
    const std::string out = root.file("synced.raw");
    DiskIntoFile(running, out);
    state.m_bSynchronization = true;
    // The VM writes while it is copied: after the copy, before the second snapshot.
    page.onLine = [&](const std::wstring& line) {
        // Both writes, 64 KiB at 2 MiB and 4 KiB at 3584 KiB, fall where the disk was zero during
        // the copy. Without the synchronisation the output would still have zeros there and the
        // final comparison would fail.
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
    // The extent of a monolithicFlat image is the bare disk content, so it can be compared as raw
    // without its descriptor.
    EXPECT_EQ(ShellOutput("qemu-img compare -q -f raw -F raw '" + flat.string() + "' '" + out + "'; echo $?"), "0\n");
}
