// The console against the simulated vSphere host, whose datastore folder the
// disk kit's stand-in serves: a local VHDX added to a VM of the host (at the
// place the host chooses), a VM of the host into a new oVirt VM, and VMs
// between it and the simulated Hyper-V host (run as a program of its own).
#include "dux/console/tests/EsxiHost.h"
#include "dux/console/tests/HostPeers.h"

#include "dux/texts/TextCodec.h"
#include "ovirtsim/ovirtsim.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace console_test;

namespace {

const w32::testing::IsolatedLocations& Locations() { return w32::testing::processLocations("dux_console_esxi"); }

std::string Unc() { return HyperVHost::UncRoot(Locations()); }

class EsxiRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!HaveQemu())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        ASSERT_TRUE(esxi.Start()) << esxi.sim.error();
        TrustTestCa();
    }

    // A VM of the host with thick disks of these sizes (file diskN.vmdk at
    // unit N) in a folder of its own (folderName, on the disk vmFolder); the
    // datastore folder is then served by the disk kit's stand-in.
    std::wstring CreateVm(const std::string& name, const std::vector<uint64_t>& sizes, int32_t firmware = 0)
    {
        std::vector<EsxiDisk> disks;
        for (size_t i = 0; i < sizes.size(); ++i)
            disks.push_back({2, int32_t(i), sizes[i], int(i)});
        folderName = name + "-" + std::to_string(getpid());
        std::wstring id;
        vmFolder = esxi.CreateVm(name, disks, firmware, &id);
        EXPECT_FALSE(vmFolder.empty()) << esxi.error;
        return id;
    }

    std::vector<std::string> Host(const char* side) { return esxi.Items(side); }

    // The Hyper-V VM Alpha of one disk (data of seed) into a new ESXi VM
    // name at the datastore path out_vm_path.
    RunResult OneDiskVmInto(const std::string& name, const std::string& path, int seed)
    {
        fs::create_directories(Unc() + "/HVHOST/Disks");
        WriteText(dir.Path("hv.raw"), DiskBytes(1, seed));
        EXPECT_EQ(Shell("qemu-img convert -q -f raw -O vhdx '" + dir.Path("hv.raw") + "' '" + Unc() +
                        "/HVHOST/Disks/one.vhdx'"),
                  0);
        HyperVHost hv{Locations()};
        EXPECT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
      "vms":[{"name":"VM-A","elementName":"Alpha","generation":2,"processors":1,"memoryMB":1024,
              "configurationDataRoot":"D:\\VMs\\Alpha",
              "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\one.vhdx"}]}]}]})"));
        std::vector<std::string> items = Host("out");
        items.insert(items.end(), {"in_host_type=win", "in_host_address=HVHOST", "in_host_username=LAB\\admin",
                                   "in_host_password=pw-1", "in_vm_name=Alpha", "out_vm_name=" + name,
                                   "out_vm_path=" + path, "out_vm_os=Windows Server 2019"});
        return RunConsoleProgram(Convert(items), dir);
    }

    EsxiHost esxi;
    std::unique_ptr<VMConverter::ESXIConverter>& converter = esxi.converter;
    const std::string& host = esxi.address;
    std::string folderName, vmFolder;
    TempDir dir;
};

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
    EXPECT_EQ(added->m_path, L"[LocalDS_0] " + dux_formats::Utf8ToWide(folderName) + L"/added.vmdk");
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

// A run into oVirt whose uploads the engine refuses: the unfinished disk is
// removed, and the new VM the engine keeps is named with what it lacks.
TEST_F(EsxiRuns, AVmLeftIncompleteOnTheOvirtHostIsNamed)
{
    const std::vector<uint64_t> sizes = {1 << 20, 2 << 20};
    CreateVm("refused", sizes);
    for (size_t i = 0; i < sizes.size(); ++i)
        WriteText(vmFolder + "/disk" + std::to_string(i) + "-flat.vmdk", DiskBytes(sizes[i] >> 20, int(i) + 70));
    ovirtsim::OvirtSim engine;
    ASSERT_TRUE(engine.start());
    httpfake::Fault refuse;
    refuse.status = 500;
    refuse.method = "PUT";
    refuse.target = "/images/*";
    engine.http().addFault(refuse);

    std::vector<std::string> items = Host("in");
    items.insert(items.end(),
                 {"in_vm_name=refused", "out_host_type=ovirt",
                  "out_host_address=127.0.0.1:" + std::to_string(engine.port()), "out_host_username=admin@internal",
                  "out_host_password=secret", "out_vm_name=lacking", "out_vm_cluster=Default", "out_vm_template=Blank",
                  "out_vm_domain=data", "out_vm_os=other_linux"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_NE(run.out.find("The virtual machine lacking is left on the oVirt host with 0 of its 2 disks; it is "
                           "incomplete and should be removed by hand.\n"),
              std::string::npos)
        << run.out;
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
    HyperVHost hv{Locations()};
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
    HyperVHost hv{Locations()};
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

// A target place the host lacks (a Hyper-V volume, an ESXi datastore, an
// oVirt storage domain, a Proxmox storage) is refused with its reason before
// anything is written: no VM, no disk, no folder, no share.
TEST_F(EsxiRuns, ATargetPlaceTheHostLacksIsRefusedBeforeAnythingIsWritten)
{
    using sshd_peer::Sshd;
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    CreateVm("placesrc", {1 << 20});
    WriteText(vmFolder + "/disk0-flat.vmdk", DiskBytes(1, 140));
    HyperVHost hv{Locations()};
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[]})"));
    const size_t callsBefore = hv.Calls().size(); // the log of the process's earlier hosts
    ovirtsim::OvirtSim engine;
    ASSERT_TRUE(engine.start());
    ProxmoxPeer peer;
    ASSERT_TRUE(peer.Start());
    const size_t esxVms = [&] {
        std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
        converter->GetVMListInfo(vms);
        return vms.size();
    }();
    const struct {
        const char* target;
        std::vector<std::string> items;
        const char* reason;
    } kCases[] = {
        {"Hyper-V",
         {"out_host_type=win", "out_host_address=HVHOST", "out_host_username=LAB\\admin", "out_host_password=pw-1",
          "out_vm_name=placed", "out_vm_path=Q:\\VMs", "out_vm_os=Windows 10"},
         "the host has no volume Q: for Q:\\VMs"},
        {"ESXi",
         {"out_host_type=esx", "out_host_address=" + host, "out_host_username=user", "out_host_password=pass",
          "out_vm_name=placed", "out_vm_path=[NoSuchDS] ", "out_vm_os=Windows Server 2019"},
         "the host has no datastore NoSuchDS"},
        {"oVirt",
         {"out_host_type=ovirt", "out_host_address=127.0.0.1:" + std::to_string(engine.port()),
          "out_host_username=admin@internal", "out_host_password=secret", "out_vm_name=placed",
          "out_vm_cluster=Default", "out_vm_template=Blank", "out_vm_domain=nosuchdomain", "out_vm_os=other_linux"},
         "the engine has no storage domain nosuchdomain"},
        {"Proxmox",
         {"out_host_type=proxmox", "out_host_address=127.0.0.1", "out_host_username=" + peer.sshd.user(),
          "out_host_password=" + peer.sshd.password(), "out_vm_name=placed", "out_proxmox_node=pve1",
          "out_proxmox_storage=nosuchstore", "out_proxmox_vmid=180", "out_file_type=ft_raw"},
         "the node pve1 has no storage nosuchstore"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.target);
        std::vector<std::string> items = Host("in");
        items.push_back("in_vm_name=placesrc");
        items.insert(items.end(), c.items.begin(), c.items.end());
        RunResult run = RunConsoleProgram(Convert(items), dir);
        EXPECT_NE(run.exitCode, 0) << Lines(run);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << Lines(run);
        EXPECT_EQ(run.out.find("Converted successfully"), std::string::npos) << Lines(run);
    }
    // Nothing was made on any host.
    EXPECT_FALSE(fs::exists(Unc() + "/HVHOST/Q$"));
    EXPECT_EQ(hv.Calls().find("DefineSystem", callsBefore), std::string::npos);
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    EXPECT_EQ(vms.size(), esxVms);
    EXPECT_TRUE(engine.with([](ovirtsim::Model& m) { return m.vms.empty() && m.disks.empty(); }));
    EXPECT_TRUE(peer.node.posts().empty());
}

// A Hyper-V source VM the host does not have is named as such, not taken
// for a VM that could not be made.
TEST_F(EsxiRuns, AHyperVSourceVmTheHostLacksIsNamed)
{
    HyperVHost hv{Locations()};
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[]})"));
    std::vector<std::string> items = Host("out");
    items.insert(items.end(), {"in_host_type=win", "in_host_address=HVHOST", "in_host_username=LAB\\admin",
                               "in_host_password=pw-1", "in_vm_name=Nowhere", "out_vm_name=none",
                               "out_vm_path=[LocalDS_0] ", "out_vm_os=Windows Server 2019"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_NE(run.out.find("The virtual machine Nowhere name is invalid"), std::string::npos) << Lines(run);
    EXPECT_EQ(run.err.find("can not create a virtual machine"), std::string::npos) << Lines(run);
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
    HyperVHost hv{Locations()};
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

namespace {

// Bytes of a disk of size bytes whose every sector is marked with the disk's
// seed and its own number: a sector copied to another place or disk shows.
std::string MarkedDisk(size_t size, int seed)
{
    std::string data(size, '\0');
    for (size_t sector = 0; sector * 512 < size; ++sector) {
        const std::string mark = "disk " + std::to_string(seed) + " sector " + std::to_string(sector);
        std::copy(mark.begin(), mark.end(), data.begin() + long(sector * 512));
    }
    return data;
}

// Disks whose sizes are neither whole KiB nor equal, at addresses 0, 1 and 2
// of a Hyper-V VM: 8 MiB + 4 KiB, 16 MiB + 3 sectors, 1 MiB + 512 bytes.
struct OddDisk {
    const char* name;
    size_t size;
};
const OddDisk kOddDisks[] = {{"d3", (8u << 20) + 4096}, {"e0", (16u << 20) + 3 * 512}, {"f1", (1u << 20) + 512}};

} // namespace

// A Hyper-V VM with disks of odd sizes into a new ESXi VM: each disk lands
// whole on the disk made for it at its own unit, made larger only by the
// rounding to whole KiB; a run whose last disk cannot be read takes the new
// VM off the host again and says so.
TEST_F(EsxiRuns, OddSizedDisksIntoANewEsxiVmEachWholeAtItsUnitOrNoVmAtAll)
{
    CreateVm("probe", {}); // the datastore folder, served from now on
    fs::create_directories(Unc() + "/HVHOST/Disks");
    std::vector<std::string> data;
    std::string drives;
    for (size_t i = 0; i < std::size(kOddDisks); ++i) {
        data.push_back(MarkedDisk(kOddDisks[i].size, int(i) + 1));
        WriteText(dir.Path("hv.raw"), data.back());
        ASSERT_EQ(Shell("qemu-img convert -q -f raw -O vhdx '" + dir.Path("hv.raw") + "' '" + Unc() + "/HVHOST/Disks/" +
                        kOddDisks[i].name + ".vhdx'"),
                  0);
        drives += std::string(i ? "," : "") + R"({"kind":"disk","address":)" + std::to_string(i) +
                  R"(,"path":"\\\\HVHOST\\Disks\\)" + kOddDisks[i].name + R"(.vhdx"})";
    }
    HyperVHost hv{Locations()};
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
      "vms":[{"name":"VM-O","elementName":"Odd","generation":2,"enabledState":3,"processors":1,"memoryMB":1024,
              "configurationDataRoot":"D:\\VMs\\Odd","scsi":[{"drives":[)" +
                         drives + "]}]}]}"));
    auto run = [&](const std::string& name) {
        std::vector<std::string> items = Host("out");
        items.insert(items.end(), {"in_host_type=win", "in_host_address=HVHOST", "in_host_username=LAB\\admin",
                                   "in_host_password=pw-1", "in_vm_name=Odd", "out_vm_name=" + name,
                                   "out_vm_path=[LocalDS_0] ", "out_vm_os=Windows Server 2019"});
        return RunConsoleProgram(Convert(items), dir);
    };
    auto named = [&](const std::wstring& name) {
        std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
        EXPECT_TRUE(converter->GetVMListInfo(vms));
        std::vector<std::shared_ptr<VMConverter::VM>> found;
        for (auto& [id, vm] : vms)
            if (vm->m_name == name)
                found.push_back(vm);
        return found;
    };

    RunResult whole = run("oddvm");
    ASSERT_EQ(whole.exitCode, 0) << Lines(whole);
    auto made = named(L"oddvm");
    ASSERT_EQ(made.size(), 1u);
    ASSERT_EQ(made[0]->m_disks.size(), std::size(kOddDisks));
    const std::string folder = fs::path(vmFolder).parent_path().string() + "/oddvm/";
    for (const auto& listed : made[0]->m_disks) {
        auto disk = std::static_pointer_cast<VMConverter::HardDiskESX>(listed);
        ASSERT_GE(disk->m_unitNumber, 0);
        ASSERT_LT(size_t(disk->m_unitNumber), std::size(kOddDisks));
        const OddDisk& odd = kOddDisks[disk->m_unitNumber];
        SCOPED_TRACE(odd.name);
        EXPECT_EQ(disk->m_path, L"[LocalDS_0] oddvm/" + dux_formats::Utf8ToWide(odd.name) + L".vmdk");
        EXPECT_EQ(disk->m_capacity, (odd.size + 1023) / 1024 * 1024);
        const std::string flat = ReadText(folder + odd.name + "-flat.vmdk");
        ASSERT_GE(flat.size(), odd.size);
        EXPECT_TRUE(flat.compare(0, odd.size, data[size_t(disk->m_unitNumber)]) == 0);
        EXPECT_EQ(flat.find_first_not_of('\0', odd.size), std::string::npos);
    }
    EXPECT_NE(whole.log.find("bytes larger, whole KiB"), std::string::npos);

    // The last disk is gone when the run reads it.
    fs::rename(Unc() + "/HVHOST/Disks/f1.vhdx", Unc() + "/HVHOST/Disks/f1.gone");
    RunResult failed = run("halfvm");
    fs::rename(Unc() + "/HVHOST/Disks/f1.gone", Unc() + "/HVHOST/Disks/f1.vhdx");
    EXPECT_NE(failed.exitCode, 0) << Lines(failed);
    EXPECT_TRUE(named(L"halfvm").empty());
    EXPECT_NE(failed.out.find("The unfinished virtual machine halfvm was removed from the host.\n"), std::string::npos)
        << failed.out;
    EXPECT_EQ(failed.out.find("\n \n"), std::string::npos) << failed.out;
}

// An ESXi VM whose host lists its disks out of their unit order into a new
// Proxmox VM: the unit-0 disk becomes scsi0, where the VM boots from, and
// each volume holds its own disk.
TEST_F(EsxiRuns, AnEsxiVmIntoANewProxmoxVmKeepsItsDiskOrder)
{
    using sshd_peer::Sshd;
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    const std::vector<uint64_t> sizes = {2 << 20, 1 << 20, 3 << 20};
    CreateVm("ordered", sizes);
    std::vector<std::string> data;
    for (size_t i = 0; i < sizes.size(); ++i) {
        data.push_back(DiskBytes(sizes[i] >> 20, int(i) + 60));
        WriteText(vmFolder + "/disk" + std::to_string(i) + "-flat.vmdk", data.back());
    }
    ProxmoxPeer peer;
    ASSERT_TRUE(peer.Start());
    Sshd& sshd = peer.sshd;
    proxmoxsim::ProxmoxSim& node = peer.node;
    const std::string& images = peer.images;

    std::vector<std::string> items = Host("in");
    items.insert(items.end(), {"in_vm_name=ordered", "out_host_type=proxmox", "out_host_address=127.0.0.1",
                               "out_host_username=" + sshd.user(), "out_host_password=" + sshd.password(),
                               "out_vm_name=fromesx", "out_proxmox_node=pve1", "out_proxmox_storage=local",
                               "out_proxmox_vmid=160", "out_file_type=ft_raw"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    auto made = node.with([](proxmoxsim::Model& m) { return m.vms.back(); });
    ASSERT_EQ(made.vmid, 160);
    EXPECT_EQ(made.config.value("boot", ""), "order=scsi0;scsi1");
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string slot = "scsi" + std::to_string(i);
        SCOPED_TRACE(slot);
        ASSERT_TRUE(made.config.contains(slot));
        const std::string value = made.config[slot].get<std::string>();
        const std::string volid = value.substr(0, value.find(','));
        const std::string file = images + "/" + volid.substr(volid.find('/') + 1);
        const std::string stored = ReadText(file);
        ASSERT_GE(stored.size(), data[i].size()) << file;
        EXPECT_TRUE(stored.compare(0, data[i].size(), data[i]) == 0) << file;
    }
}

// A whole VM into a new Hyper-V VM stopped in its second disk: the VM is not
// made, the disk files written for it are removed, and the program ends by
// the signal.
TEST_F(EsxiRuns, AStoppedRunIntoHyperVLeavesNoDiskFiles)
{
    const std::vector<uint64_t> sizes = {2 << 20, 32 << 20};
    CreateVm("stopsrc", sizes);
    for (size_t i = 0; i < sizes.size(); ++i)
        WriteText(vmFolder + "/disk" + std::to_string(i) + "-flat.vmdk", DiskBytes(sizes[i] >> 20, int(i) + 70));
    fs::create_directories(Unc() + "/HVHOST/D$/VMs");
    HyperVHost hv{Locations()};
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[]})"));
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        const std::string name = std::string("stopped") + stop.name;
        std::vector<std::string> items = Host("in");
        items.insert(items.end(), {"in_vm_name=stopsrc", "out_host_type=win", "out_host_address=HVHOST",
                                   "out_host_username=LAB\\admin", "out_host_password=pw-1", "out_vm_name=" + name,
                                   "out_vm_path=D:\\VMs", "out_vm_os=Windows 10"});
        StoppedRun run = RunAndStop(Convert(items), dir, stop.signal, "\r50 %\r", 2);
        ASSERT_TRUE(run.sent) << run.out << run.err;
        EXPECT_EQ(run.termSignal, stop.signal) << run.out << run.err;
        EXPECT_NE(run.out.find("The virtual machine " + name +
                               " was not made on the Hyper-V host; the 2 disk files written for it were removed.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_NE(run.out.find("The run was stopped by a signal.\n"), std::string::npos) << run.out;
        const std::string folder = Unc() + "/HVHOST/D$/VMs/" + name + "/Virtual Hard Disks";
        std::vector<std::string> left;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
        EXPECT_EQ(hv.Calls().find(name), std::string::npos); // never defined
    }
}

// A Hyper-V VM into a new ESXi VM stopped in its second disk: the new VM is
// taken off the host.
TEST_F(EsxiRuns, AStoppedRunIntoEsxiRemovesTheNewVm)
{
    CreateVm("probe", {});
    fs::create_directories(Unc() + "/HVHOST/Disks");
    const char* names[] = {"sys.vhdx", "big.vhdx"};
    for (int i = 0; i < 2; ++i) {
        WriteText(dir.Path("hv.raw"), DiskBytes(i ? 32 : 2, 80 + i));
        ASSERT_EQ(Shell("qemu-img convert -q -f raw -O vhdx '" + dir.Path("hv.raw") + "' '" + Unc() + "/HVHOST/Disks/" +
                        names[i] + "'"),
                  0);
    }
    HyperVHost hv{Locations()};
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
      "vms":[{"name":"VM-A","elementName":"Alpha","generation":2,"processors":1,"memoryMB":1024,
              "configurationDataRoot":"D:\\VMs\\Alpha",
              "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\sys.vhdx"},
                                 {"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\big.vhdx"}]}]}]})"));
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        const std::string name = std::string("stopped") + stop.name;
        std::vector<std::string> items = Host("out");
        items.insert(items.end(), {"in_host_type=win", "in_host_address=HVHOST", "in_host_username=LAB\\admin",
                                   "in_host_password=pw-1", "in_vm_name=Alpha", "out_vm_name=" + name,
                                   "out_vm_path=[LocalDS_0] ", "out_vm_os=Windows Server 2019"});
        StoppedRun run = RunAndStop(Convert(items), dir, stop.signal, "\r50 %\r", 2);
        ASSERT_TRUE(run.sent) << run.out << run.err;
        EXPECT_EQ(run.termSignal, stop.signal) << run.out << run.err;
        EXPECT_NE(run.out.find("The unfinished virtual machine " + name + " was removed from the host.\n"),
                  std::string::npos)
            << run.out;
        std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
        ASSERT_TRUE(converter->GetVMListInfo(vms));
        for (auto& [id, vm] : vms)
            EXPECT_NE(vm->m_name, dux_formats::Utf8ToWide(name));
    }
}

// An ESXi VM into a new Proxmox VM stopped in its second disk: the new VM
// is taken off the node with its volumes.
TEST_F(EsxiRuns, AStoppedRunIntoProxmoxRemovesTheNewVm)
{
    using sshd_peer::Sshd;
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    const std::vector<uint64_t> sizes = {2 << 20, 32 << 20};
    CreateVm("stopsrc", sizes);
    for (size_t i = 0; i < sizes.size(); ++i)
        WriteText(vmFolder + "/disk" + std::to_string(i) + "-flat.vmdk", DiskBytes(sizes[i] >> 20, int(i) + 90));
    ProxmoxPeer peer;
    ASSERT_TRUE(peer.Start());
    Sshd& sshd = peer.sshd;
    proxmoxsim::ProxmoxSim& node = peer.node;
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        const int vmid = 170 + stop.signal;
        std::vector<std::string> items = Host("in");
        items.insert(items.end(), {"in_vm_name=stopsrc", "out_host_type=proxmox", "out_host_address=127.0.0.1",
                                   "out_host_username=" + sshd.user(), "out_host_password=" + sshd.password(),
                                   "out_vm_name=stopped", "out_proxmox_node=pve1", "out_proxmox_storage=local",
                                   "out_proxmox_vmid=" + std::to_string(vmid), "out_file_type=ft_raw"});
        StoppedRun run = RunAndStop(Convert(items), dir, stop.signal, "\r50 %\r", 2);
        ASSERT_TRUE(run.sent) << run.out << run.err;
        EXPECT_EQ(run.termSignal, stop.signal) << run.out << run.err;
        EXPECT_NE(run.out.find("was removed from the Proxmox node with its volumes.\n"), std::string::npos) << run.out;
        const bool kept = node.with([&](proxmoxsim::Model& m) {
            return std::any_of(m.vms.begin(), m.vms.end(), [&](const auto& vm) { return vm.vmid == vmid; });
        });
        EXPECT_FALSE(kept);
    }
}

namespace {

// A generation-1 Hyper-V VM "Gen1" whose host lists IDE0 unit 1 before unit 0
// (the boot disk), then SCSI0 unit 0; slotN.raw in dir holds the bytes of
// the disk in the VM's Nth slot.
bool StartOutOfSlotOrderHyperVVm(HyperVHost& hv, TempDir& dir)
{
    fs::create_directories(Unc() + "/HVHOST/Disks");
    const char* names[] = {"boot.vhdx", "second.vhdx", "third.vhdx"};
    for (int i = 0; i < 3; ++i) {
        const std::string raw = dir.Path(std::string("slot") + char('0' + i) + ".raw");
        WriteText(raw, DiskBytes(1 + i, 100 + i));
        if (Shell("qemu-img convert -q -f raw -O vhdx '" + raw + "' '" + Unc() + "/HVHOST/Disks/" + names[i] + "'") !=
            0)
            return false;
    }
    return hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],
      "vms":[{"name":"VM-G1","elementName":"Gen1","generation":1,"processors":1,"memoryMB":1024,
              "configurationDataRoot":"D:\\VMs\\Gen1",
              "ide":[{"drives":[{"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\second.vhdx"},
                                {"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\boot.vhdx"}]}],
              "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\third.vhdx"}]}]}]})");
}

const std::vector<std::string> kGen1Source = {"in_host_type=win", "in_host_address=HVHOST",
                                              "in_host_username=LAB\\admin", "in_host_password=pw-1",
                                              "in_vm_name=Gen1"};

} // namespace

// The Hyper-V VM listed out of slot order into a new ESXi VM: the new VM's
// disks are in the source's slot order, the boot disk first, each byte for
// byte.
TEST_F(EsxiRuns, AHyperVVmListedOutOfSlotOrderKeepsItsBootDiskFirst)
{
    CreateVm("probe", {});
    HyperVHost hv{Locations()};
    ASSERT_TRUE(StartOutOfSlotOrderHyperVVm(hv, dir));
    std::vector<std::string> items = Host("out");
    items.insert(items.end(), kGen1Source.begin(), kGen1Source.end());
    items.insert(items.end(), {"out_vm_name=slots", "out_vm_path=[LocalDS_0] ", "out_vm_os=Windows Server 2019"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    std::shared_ptr<VMConverter::VM> made;
    for (auto& [id, vm] : vms)
        if (vm->m_name == L"slots")
            made = vm;
    ASSERT_TRUE(made);
    ASSERT_EQ(made->m_disks.size(), 3u);
    // The listing is in slot order: the first disk is the one the VM boots.
    const std::string folder = fs::path(vmFolder).parent_path().string() + "/slots/";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::wstring path = made->m_disks[size_t(i)]->m_path;
        const std::string file = folder + dux_formats::WideToUtf8(path.substr(path.rfind(L'/') + 1));
        EXPECT_EQ(Shell("qemu-img compare -q -f raw '" + dir.Path(std::string("slot") + char('0' + i) + ".raw") +
                        "' '" + file + "'"),
                  0)
            << file;
    }
}

// The same VM into a new Proxmox VM: slot N of the new VM (scsiN) holds the
// source's Nth disk byte for byte, and the VM boots from scsi0.
TEST_F(EsxiRuns, AHyperVVmListedOutOfSlotOrderIntoProxmoxKeepsEachSlot)
{
    using sshd_peer::Sshd;
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    HyperVHost hv{Locations()};
    ASSERT_TRUE(StartOutOfSlotOrderHyperVVm(hv, dir));
    ProxmoxPeer peer;
    ASSERT_TRUE(peer.Start());
    std::vector<std::string> items = kGen1Source;
    items.insert(items.end(),
                 {"out_host_type=proxmox", "out_host_address=127.0.0.1", "out_host_username=" + peer.sshd.user(),
                  "out_host_password=" + peer.sshd.password(), "out_vm_name=slots", "out_proxmox_node=pve1",
                  "out_proxmox_storage=local", "out_proxmox_vmid=170", "out_file_type=ft_raw"});
    RunResult run = RunConsoleProgram(Convert(items), dir);
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    auto made = peer.node.with([](proxmoxsim::Model& m) { return m.vms.back(); });
    ASSERT_EQ(made.vmid, 170);
    EXPECT_EQ(made.config.value("boot", "").rfind("order=scsi0", 0), 0u) << made.config.value("boot", "");
    for (int i = 0; i < 3; ++i) {
        const std::string slot = "scsi" + std::to_string(i);
        SCOPED_TRACE(slot);
        ASSERT_TRUE(made.config.contains(slot));
        const std::string value = made.config[slot].get<std::string>();
        const std::string volid = value.substr(0, value.find(','));
        const std::string file = peer.images + "/" + volid.substr(volid.find('/') + 1);
        const std::string want = ReadText(dir.Path(std::string("slot") + char('0' + i) + ".raw"));
        const std::string stored = ReadText(file);
        ASSERT_GE(stored.size(), want.size()) << file;
        EXPECT_TRUE(stored.compare(0, want.size(), want) == 0) << file;
    }
}

// An ESXi VM into a new oVirt VM stopped in its second disk: the engine
// keeps the VM, which is named with what it lacks.
TEST_F(EsxiRuns, AStoppedRunIntoOvirtNamesTheVmLeft)
{
    const std::vector<uint64_t> sizes = {2 << 20, 32 << 20};
    CreateVm("stopsrc", sizes);
    for (size_t i = 0; i < sizes.size(); ++i)
        WriteText(vmFolder + "/disk" + std::to_string(i) + "-flat.vmdk", DiskBytes(sizes[i] >> 20, int(i) + 110));
    ovirtsim::OvirtSim engine;
    ASSERT_TRUE(engine.start());
    for (const Stop& stop : kStops) {
        SCOPED_TRACE(stop.name);
        const std::string name = std::string("stopped") + stop.name;
        std::vector<std::string> items = Host("in");
        items.insert(items.end(),
                     {"in_vm_name=stopsrc", "out_host_type=ovirt",
                      "out_host_address=127.0.0.1:" + std::to_string(engine.port()), "out_host_username=admin@internal",
                      "out_host_password=secret", "out_vm_name=" + name, "out_vm_cluster=Default",
                      "out_vm_template=Blank", "out_vm_domain=data", "out_vm_os=other_linux"});
        StoppedRun run = RunAndStop(Convert(items), dir, stop.signal, "\r50 %", 2);
        ASSERT_TRUE(run.sent) << run.out << run.err;
        EXPECT_EQ(run.termSignal, stop.signal) << run.out << run.err;
        EXPECT_NE(run.out.find("The virtual machine " + name + " is left on the oVirt host with 1 of its 2 disks"),
                  std::string::npos)
            << run.out << run.err;
        EXPECT_NE(run.out.find("The run was stopped by a signal.\n"), std::string::npos) << run.out;
    }
}

// A Proxmox VM into a new Hyper-V VM whose second disk cannot be read: the
// source goes on after a failed disk, but the VM is not made with a part of
// its disks, and the disk file written is removed.
TEST_F(EsxiRuns, AFailedRunIntoHyperVMakesNoVmAndRemovesItsFiles)
{
    using sshd_peer::Sshd;
    if (!Sshd::Skip().empty())
        GTEST_SKIP() << Sshd::Skip();
    ProxmoxPeer peer;
    ASSERT_TRUE(peer.Start());
    const std::string first = DiskBytes(1, 130);
    WriteText(peer.images + "/vm-200-disk-0.raw", first);
    ASSERT_EQ(Shell("chown -R " + peer.sshd.user() + " '" + peer.images + "'"), 0);
    peer.node.with([&](proxmoxsim::Model& m) {
        m.storages[0].content.push_back(
            {"local:200/vm-200-disk-0.raw", "raw", "images", 200, first.size(), peer.images + "/vm-200-disk-0.raw"});
        // Listed, but its file is gone: the SFTP server cannot open it.
        m.storages[0].content.push_back(
            {"local:200/vm-200-disk-1.raw", "raw", "images", 200, 1 << 20, peer.images + "/vm-200-disk-1.raw"});
        proxmoxsim::Vm src;
        src.vmid = 200;
        src.name = "src";
        src.node = "pve1";
        src.config = {{"scsi0", "local:200/vm-200-disk-0.raw,size=1M"},
                      {"scsi1", "local:200/vm-200-disk-1.raw,size=1M"}};
        m.vms.push_back(src);
        return 0;
    });
    fs::create_directories(Unc() + "/HVHOST/D$/VMs");
    HyperVHost hv{Locations()};
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[]})"));
    std::vector<std::string> items = {"in_host_type=proxmox",
                                      "in_host_address=127.0.0.1",
                                      "in_host_username=" + peer.sshd.user(),
                                      "in_host_password=" + peer.sshd.password(),
                                      "in_vm_name=200(src)",
                                      "out_host_type=win",
                                      "out_host_address=HVHOST",
                                      "out_host_username=LAB\\admin",
                                      "out_host_password=pw-1",
                                      "out_vm_name=partial",
                                      "out_vm_path=D:\\VMs",
                                      "out_vm_os=Windows 10"};
    RunResult run = RunConsoleProgram(Convert(items), dir);
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_NE(run.out.find("The virtual machine partial was not made on the Hyper-V host; the 1 disk files written "
                           "for it were removed.\n"),
              std::string::npos)
        << Lines(run);
    const std::string folder = Unc() + "/HVHOST/D$/VMs/partial/Virtual Hard Disks";
    std::vector<std::string> left;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    EXPECT_EQ(hv.Calls().find("partial"), std::string::npos); // never defined
}

// A Hyper-V share that takes no more (here: a file size limit): the failure
// gives the system's reason, not only the phrase, and no VM is made.
TEST_F(EsxiRuns, AFullHyperVShareSaysWhy)
{
    const std::vector<uint64_t> sizes = {4 << 20};
    CreateVm("fullsrc", sizes);
    WriteText(vmFolder + "/disk0-flat.vmdk", DiskBytes(4, 140));
    fs::create_directories(Unc() + "/HVHOST/D$/VMs");
    HyperVHost hv{Locations()};
    ASSERT_TRUE(hv.Start(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[]})"));
    std::vector<std::string> items = Host("in");
    items.insert(items.end(),
                 {"in_vm_name=fullsrc", "out_host_type=win", "out_host_address=HVHOST", "out_host_username=LAB\\admin",
                  "out_host_password=pw-1", "out_vm_name=full", "out_vm_path=D:\\VMs", "out_vm_os=Windows 10"});
    RunResult run = FinishConsoleProgram(StartConsoleProgram(Convert(items), dir, 2 << 20), dir);
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_NE(run.err.find("error creating output image\n Error creating file (File too large)\n"), std::string::npos)
        << Lines(run);
    // Nothing is left of the VM that was not made.
    EXPECT_NE(run.out.find("The virtual machine full was not made on the Hyper-V host"), std::string::npos);
}

// A new ESXi VM the host cannot take (a datastore it does not have): the
// reason follows the refusal, before the VM is asked for.
TEST_F(EsxiRuns, ARefusedEsxiVmSaysWhy)
{
    CreateVm("probe", {});
    RunResult run = OneDiskVmInto("refused", "[NoSuchStore] ", 150);
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_NE(run.err.find("The target host has no place for the new virtual machine\n the host has no datastore "
                           "NoSuchStore\n"),
              std::string::npos)
        << Lines(run);
}

// A new ESXi VM on a datastore the host has mounted read-only: the host
// refuses the VM's files, and the refusal gives the host's reason.
TEST_F(EsxiRuns, AVmOnAReadOnlyDatastoreGivesTheHostsReason)
{
    esxi.sim.stop();
    esxi.sim.setReadOnlyDatastores({"ReadOnlyDS"});
    ASSERT_TRUE(esxi.Start()) << esxi.sim.error();
    CreateVm("probe", {});
    RunResult run = OneDiskVmInto("stuck", "[ReadOnlyDS] ", 151);
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_NE(run.err.find("Create VM error"), std::string::npos) << Lines(run);
    EXPECT_NE(run.err.find("Cannot create file [ReadOnlyDS] stuck/stuck.vmx: the datastore ReadOnlyDS is mounted "
                           "read-only"),
              std::string::npos)
        << Lines(run);
    // No VM of that name was made.
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    ASSERT_TRUE(converter->GetVMListInfo(vms));
    for (const auto& [id, vm] : vms)
        EXPECT_NE(vm->m_name, L"stuck");
}

} // namespace
