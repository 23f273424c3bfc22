// The console against the simulated vSphere host, whose datastore folder the
// disk kit's stand-in serves: a local VHDX added to a VM of the host (at the
// place the host chooses), a VM of the host into a new oVirt VM, and VMs
// between it and the simulated Hyper-V host (run as a program of its own).
#include "dux/console/tests/RemoteTestbed.h"

#include "dux/converters/ESXIConverter.h"
#include "dux/texts/TextCodec.h"
#include "dux/wizard/tests/job_testing.h"
#include "ovirtsim/ovirtsim.h"

#include <hypervsim/program.h>
#include <vcsim/vcsim.h>

#include <gtest/gtest.h>

#include <glob.h>
#include <unistd.h>

using namespace console_test;

namespace {

const w32::testing::IsolatedLocations& Locations() { return w32::testing::processLocations("dux_console_esxi"); }

std::string Unc() { return Locations().root() + "/unc"; }

// hyperv_host serving a model until the end of the test.
class HyperVHost {
public:
    bool Start(const std::string& model)
    {
        fs::create_directories(Locations().systemDir() + "/wbem");
        fs::copy_file(WMIUTILS_FILE, Locations().systemDir() + "/wbem/libwmiutils.so",
                      fs::copy_options::overwrite_existing);
        m_uncRoot.emplace("W32_UNC_ROOT", Unc());
        const std::string modelFile = Locations().root() + "/model.json";
        logFile = Locations().root() + "/calls.jsonl";
        WriteText(modelFile, model);
        return program.start(HYPERV_HOST, modelFile, logFile);
    }
    std::string Calls() const { return ReadText(logFile); }

private:
    hypervsim::HostProgram program;
    std::string logFile;
    std::optional<w32::testing::ScopedEnv> m_uncRoot;
};

class EsxiRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveQemu())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        ASSERT_TRUE(sim.start()) << sim.error();
        EsxiSettings settings;
        settings.caFile = vcsim::Simulator::caFile();
        settings.waitSeconds = 1;
        converter = std::make_unique<VMConverter::ESXIConverter>(settings);
        host = "127.0.0.1:" + std::to_string(sim.port());
        ASSERT_TRUE(converter->Connection(
            std::make_shared<VMConverter::ConnectESX>(dux_disk::Utf8ToWide(host).c_str(), L"user", L"pass")));
        m_esxiCaFile.emplace("DUX_ESXI_CA_FILE", vcsim::Simulator::caFile());
        m_caFile.emplace("SSL_CERT_FILE", vcsim::Simulator::caFile());
        TrustTestCa();
    }

    void TearDown() override
    {
        m_caFile.reset();
        m_datastoreRoot.reset();
        m_esxiCaFile.reset();
    }

    // A VM of the host with thick disks of these sizes in a folder of its own;
    // the datastore folder is then served by the disk kit's stand-in.
    std::wstring CreateVm(const std::string& name, const std::vector<uint64_t>& sizes, int32_t firmware = 0)
    {
        std::vector<std::shared_ptr<VMConverter::Host>> hosts;
        EXPECT_TRUE(converter->GetHostListInfo(hosts));
        auto h = std::static_pointer_cast<VMConverter::HostESX>(hosts.at(0));
        folderName = name + "-" + std::to_string(getpid());
        const std::wstring folder = dux_disk::Utf8ToWide(folderName);
        auto vm = std::make_shared<VMConverter::VM_ESX>();
        vm->m_name = dux_disk::Utf8ToWide(name);
        vm->m_morDatacenter = h->m_morDatacenter;
        vm->m_morComputeResource = h->m_morComputeResource;
        vm->m_morHost = h->m_morHost;
        vm->m_datastorePath = L"[LocalDS_0] " + folder + L"/" + vm->m_name + L".vmx";
        vm->m_cpuCount = 1;
        vm->m_memoryMB = 512;
        vm->m_guestId = "otherGuest";
        vm->m_firmware = firmware;
        vm->m_controllers = {{2, 0}};
        for (size_t i = 0; i < sizes.size(); ++i) {
            auto disk = std::make_shared<VMConverter::HardDiskESX>();
            disk->m_path = L"[LocalDS_0] " + folder + L"/disk" + std::to_wstring(i) + L".vmdk";
            disk->m_capacity = sizes[i];
            disk->m_provisioning = 1;
            disk->m_controllerKey = 2;
            disk->m_unitNumber = int32_t(i);
            vm->m_disks.push_back(disk);
        }
        std::wstring id;
        EXPECT_TRUE(converter->CreateVM(vm, id));

        glob_t found{};
        const std::string pattern =
            std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/govcsim-*/" + folderName;
        EXPECT_EQ(glob(pattern.c_str(), 0, nullptr, &found), 0) << pattern;
        if (found.gl_pathc > 0)
            vmFolder = found.gl_pathv[0];
        globfree(&found);
        const fs::path server = fs::path(root.path) / "127.0.0.1";
        fs::create_directories(server);
        fs::create_directory_symlink(fs::path(vmFolder).parent_path(), server / "LocalDS_0");
        WriteText((server / ".credentials").string(), "user:" + Sha256Hex("pass") + "\n");
        m_datastoreRoot.emplace("VIXDISKLIB_DATASTORE_ROOT", root.path.string());
        return id;
    }

    std::vector<std::string> Host(const char* side)
    {
        const std::string s = side;
        return {s + "_host_type=esx", s + "_host_address=" + host, s + "_host_username=user",
                s + "_host_password=pass"};
    }

    vcsim::Simulator sim;
    std::unique_ptr<VMConverter::ESXIConverter> converter;
    std::string host, folderName, vmFolder;
    TempDir dir, root;
    std::optional<w32::testing::ScopedEnv> m_esxiCaFile, m_caFile, m_datastoreRoot;
};

} // namespace

TEST_F(EsxiRuns, ALocalVhdxIntoANewDiskOfAVm)
{
    const std::string vhdx = dir.Path("in.vhdx");
    WriteText(dir.Path("in.raw"), DiskBytes(3, 5));
    ASSERT_EQ(Shell("qemu-img convert -q -f raw -O vhdx '" + dir.Path("in.raw") + "' '" + vhdx + "'"), 0);
    const std::wstring id = CreateVm("receiver", {1 << 20});

    std::vector<std::string> items = Host("out");
    items.insert(items.end(), {"in_file_name=in.vhdx", "out_vm_name=receiver",
                               "out_file_name=[LocalDS_0] " + folderName + "/added.vmdk",
                               "out_file_type=ft_vmdk_esx_pre_allocated"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(run.out, CopyOutput(6144, 128));
    EXPECT_EQ(WithoutPasswordNotices(run.err), "");
    EXPECT_EQ(Shell("qemu-img compare -q -f vhdx '" + vhdx + "' '" + vmFolder + "/added.vmdk'"), 0);

    // The host placed the disk (the console asks for any place, 1000, unit 10).
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    ASSERT_TRUE(vms.count(id));
    ASSERT_EQ(vms[id]->m_disks.size(), 2u);
    auto added = std::static_pointer_cast<VMConverter::HardDiskESX>(vms[id]->m_disks[1]);
    EXPECT_EQ(added->m_path, L"[LocalDS_0] " + dux_disk::Utf8ToWide(folderName) + L"/added.vmdk");
    EXPECT_EQ(added->m_capacity, 3u << 20);
    EXPECT_EQ(added->m_controllerKey, 2);
    EXPECT_EQ(added->m_unitNumber, 1);

    // A thin type is for this target only; a local type is refused here.
    items.back() = "out_file_type=ft_raw";
    run = RunConsoleProgram(Convert(items), dir);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.log.find("ERROR: RunConsole: Invalid output file type - ft_raw"), std::string::npos);
}

TEST_F(EsxiRuns, AVmOfTheHostIntoANewOvirtVm)
{
    const std::vector<uint64_t> sizes = {2 << 20, 1 << 20, 1 << 20};
    CreateVm("three", sizes);
    std::vector<std::string> data;
    for (size_t i = 0; i < sizes.size(); ++i) {
        data.push_back(DiskBytes(sizes[i] >> 20, int(i) + 20));
        const std::string flat = vmFolder + "/disk" + std::to_string(i) + "-flat.vmdk";
        ASSERT_TRUE(fs::exists(flat)) << flat;
        WriteText(flat, data.back());
    }
    ovirtsim::OvirtSim engine;
    ASSERT_TRUE(engine.start());

    std::vector<std::string> items = Host("in");
    items.insert(items.end(),
                 {"in_vm_name=three", "out_host_type=ovirt",
                  "out_host_address=127.0.0.1:" + std::to_string(engine.port()), "out_host_username=admin@internal",
                  "out_host_password=secret", "out_vm_name=moved", "out_vm_cluster=Default", "out_vm_template=Blank",
                  "out_vm_domain=data", "out_vm_os=other_linux"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    auto model = engine.with([](ovirtsim::Model& m) { return std::make_pair(m.disks, m.vms); });
    ASSERT_EQ(model.first.size(), 3u);
    // The engine's disks carry the source disks' names.
    for (size_t i = 0; i < 3; ++i) {
        const std::string& name = model.first[i].name;
        ASSERT_EQ(name.substr(0, 4), "disk") << name;
        const size_t n = size_t(std::stoi(name.substr(4)));
        ASSERT_LT(n, 3u);
        EXPECT_EQ(model.first[i].provisionedSize, int64_t(sizes[n])) << name;
        EXPECT_TRUE(engine.diskData(model.first[i].id) == data[n]) << name;
    }
    ASSERT_EQ(model.second.size(), 1u);
    EXPECT_EQ(model.second[0].name, "moved");
    ASSERT_EQ(model.second[0].attachments.size(), 3u);
    EXPECT_TRUE(model.second[0].attachments[0].bootable);
    EXPECT_FALSE(model.second[0].attachments[1].bootable);
    EXPECT_FALSE(model.second[0].attachments[2].bootable);
    EXPECT_EQ(run.log.find("pass\n"), std::string::npos);
}

TEST_F(EsxiRuns, AHyperVVmIntoANewEsxiVm)
{
    CreateVm("probe", {}); // the datastore folder, served from now on
    fs::create_directories(Unc() + "/HVHOST/Disks");
    const char* names[] = {"sys.vhdx", "data.vhdx"};
    for (int i = 0; i < 2; ++i) {
        WriteText(dir.Path("hv.raw"), DiskBytes(2 - i, 40 + i));
        ASSERT_EQ(Shell("qemu-img convert -q -f raw -O vhdx '" + dir.Path("hv.raw") + "' '" + Unc() + "/HVHOST/Disks/" +
                        names[i] + "'"),
                  0);
    }
    HyperVHost hv;
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
      "vms":[{"name":"VM-A","elementName":"Alpha","generation":2,"processors":2,"memoryMB":2048,
              "configurationDataRoot":"D:\\VMs\\Alpha",
              "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\sys.vhdx"},
                                 {"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\data.vhdx"}]}]}]})"));

    std::vector<std::string> items = Host("out");
    items.insert(items.end(), {"in_host_type=win", "in_host_address=HVHOST", "in_host_username=LAB\\admin",
                               "in_host_password=pw-1", "in_vm_name=Alpha", "out_vm_name=fromhv",
                               "out_vm_path=[LocalDS_0] ", "out_vm_os=Windows Server 2019"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    // The VM first, then its disks written into the files the host made.
    const std::string folder = fs::path(vmFolder).parent_path().string() + "/fromhv/";
    EXPECT_EQ(Shell("qemu-img compare -q -f vhdx '" + Unc() + "/HVHOST/Disks/sys.vhdx' '" + folder + "sys.vmdk'"), 0);
    EXPECT_EQ(Shell("qemu-img compare -q -f vhdx '" + Unc() + "/HVHOST/Disks/data.vhdx' '" + folder + "data.vmdk'"), 0);
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    std::shared_ptr<VMConverter::VM> made;
    for (auto& [id, vm] : vms)
        if (vm->m_name == L"fromhv")
            made = vm;
    ASSERT_TRUE(made);
    EXPECT_EQ(made->m_disks.size(), 2u);
    EXPECT_EQ(made->m_cpuCount, 2);
    EXPECT_EQ(run.log.find("pw-1"), std::string::npos);
}

TEST_F(EsxiRuns, AnEsxiVmIntoANewHyperVVm)
{
    const std::vector<uint64_t> sizes = {2 << 20, 1 << 20};
    CreateVm("esxsrc", sizes, 1); // UEFI: a generation-2 VM
    std::vector<std::string> data;
    for (size_t i = 0; i < sizes.size(); ++i) {
        data.push_back(DiskBytes(sizes[i] >> 20, int(i) + 50));
        WriteText(dir.Path("esx" + std::to_string(i) + ".raw"), data.back());
        WriteText(vmFolder + "/disk" + std::to_string(i) + "-flat.vmdk", data.back());
    }
    fs::create_directories(Unc() + "/HVHOST/D$/VMs");
    HyperVHost hv;
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[]})"));

    std::vector<std::string> items = Host("in");
    items.insert(items.end(),
                 {"in_vm_name=esxsrc", "out_host_type=win", "out_host_address=HVHOST", "out_host_username=LAB\\admin",
                  "out_host_password=pw-1", "out_vm_name=fromesx", "out_vm_path=D:\\VMs", "out_vm_os=Windows 10"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    // The disks are written (fixed VHDX, as the source's are thick) before
    // the VM is defined with them.
    const std::string folder = Unc() + "/HVHOST/D$/VMs/fromesx/Virtual Hard Disks/";
    EXPECT_EQ(Shell("qemu-img compare -q -f raw -F vhdx '" + dir.Path("esx0.raw") + "' '" + folder + "disk0.vhdx'"), 0);
    EXPECT_EQ(Shell("qemu-img compare -q -f raw -F vhdx '" + dir.Path("esx1.raw") + "' '" + folder + "disk1.vhdx'"), 0);
    const std::string calls = hv.Calls();
    EXPECT_NE(calls.find("DefineSystem"), std::string::npos);
    EXPECT_NE(calls.find("fromesx"), std::string::npos);
}

// A single disk onto the Hyper-V host, named by a local path of the host or
// by a network path through the host: each lands in the file it names.
TEST(HyperVRuns, ADiskLandsWhereItsOutputPathPoints)
{
    if (!HaveQemu())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    TempDir dir;
    fs::remove_all(Unc());
    fs::create_directories(Unc() + "/HVHOST/Disks");
    fs::create_directories(Unc() + "/HVHOST/D$");
    HyperVHost hv;
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[]})"));
    WriteText(dir.Path("in.raw"), DiskBytes(2, 7));
    const std::pair<std::string, std::string> cases[] = {
        {"\\\\HVHOST\\Disks\\out.vhdx", "/HVHOST/Disks/out.vhdx"},
        {"D:\\out.vhdx", "/HVHOST/D$/out.vhdx"},
    };
    for (const auto& [path, file] : cases) {
        RunResult run =
            RunConsoleProgram(Convert({"in_file_name=in.raw", "out_host_type=win", "out_host_address=HVHOST",
                                       "out_host_username=LAB\\admin", "out_host_password=pw-1",
                                       "out_file_name=" + path, "out_file_type=ft_vhdx_growable"}),
                              dir);
        ASSERT_EQ(run.exitCode, 0) << path << "\n" << Lines(run);
        EXPECT_EQ(Shell("qemu-img compare -q -f raw -F vhdx '" + dir.Path("in.raw") + "' '" + Unc() + file + "'"), 0)
            << path;
    }
    EXPECT_FALSE(fs::exists(Unc() + "/HVHOST/HVHOST"));
}
