// Whole VMs whose source host lists their disks out of slot order, run by the
// console from every source host type onto every target host type (a
// rotation of pairs, each host type at least once on each side): every slot
// of the new VM holds the source's disk of that slot byte for byte, and the
// disk the new VM boots from is the source's boot disk.
#include "dux/console/tests/HostPeers.h"

#include "dux/texts/TextCodec.h"
#include "dux/job/tests/job_testing.h"
#include "ovirtsim/ovirtsim.h"

#include <gtest/gtest.h>

// The ESXi converter (whose SOAP runtime lists and makes the host's VMs here)
// and the simulated VirtualBox web service (a SOAP service of its own) do not
// link into one program: the program of this file is built once with the
// ESXi rows (SLOTS_ESXI) and once with the VirtualBox rows (SLOTS_VBOX).
#if SLOTS_ESXI
#include "dux/console/tests/EsxiHost.h"
#endif
#if SLOTS_VBOX
#include "vboxweb/service.h"
#endif

#include <glob.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <tuple>

using namespace console_test;

namespace {

const w32::testing::IsolatedLocations& Locations() { return w32::testing::processLocations("dux_console_slots"); }

std::string Unc() { return HyperVHost::UncRoot(Locations()); }

// One row's run: the hosts it started, the command line's items, and the
// bytes of the source disk of each slot, in slot order (the boot disk first).
struct RowRun {
    TempDir dir;
    std::vector<std::string> items;
    std::vector<std::string> slots;
#if SLOTS_ESXI
    std::unique_ptr<EsxiHost> esxi;
#endif
    std::unique_ptr<HyperVHost> hyperv;
    std::unique_ptr<ProxmoxPeer> proxmox;
#if SLOTS_VBOX
    std::unique_ptr<vboxweb::Service> vbox;
#endif
    std::unique_ptr<ovirtsim::OvirtSim> ovirt;
#if SLOTS_VBOX
    std::optional<w32::testing::ScopedEnv> bridgePort;
#endif
    void Add(const std::vector<std::string>& more) { items.insert(items.end(), more.begin(), more.end()); }

#if SLOTS_ESXI
    EsxiHost& Esxi()
    {
        if (!esxi) {
            esxi = std::make_unique<EsxiHost>();
            EXPECT_TRUE(esxi->Start()) << esxi->sim.error();
        }
        return *esxi;
    }
#endif
    HyperVHost& HyperV(const std::string& vms)
    {
        if (!hyperv) {
            hyperv = std::make_unique<HyperVHost>(Locations());
            EXPECT_TRUE(hyperv->Start(
                R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}],"vms":[)" + vms + "]}"));
        }
        return *hyperv;
    }
    ProxmoxPeer& Proxmox()
    {
        if (!proxmox) {
            proxmox = std::make_unique<ProxmoxPeer>();
            EXPECT_TRUE(proxmox->Start());
        }
        return *proxmox;
    }
#if SLOTS_VBOX
    vboxweb::Service& Vbox(const std::function<void(vboxweb::Service&)>& fill = nullptr)
    {
        if (!vbox) {
            vbox = std::make_unique<vboxweb::Service>();
            if (fill)
                fill(*vbox);
            EXPECT_TRUE(vbox->start(0));
            bridgePort.emplace("VBOXBRIDGE_PORT", std::to_string(vbox->port()));
        }
        return *vbox;
    }
#endif
    ovirtsim::OvirtSim& Ovirt()
    {
        if (!ovirt) {
            ovirt = std::make_unique<ovirtsim::OvirtSim>();
            EXPECT_TRUE(ovirt->start());
            TrustTestCa();
        }
        return *ovirt;
    }
};

// The stored bytes begin with the source's (a target may round its size up).
::testing::AssertionResult Holds(const std::string& stored, const std::string& source, const std::string& where)
{
    if (stored.size() >= source.size() && stored.compare(0, source.size(), source) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << where << " (" << stored.size() << " bytes) does not hold the source's "
                                         << source.size() << " bytes";
}

// A source host type with a VM whose disks it lists out of slot order.
struct Source {
    const char* name;
    void (*start)(RowRun&);
};

// A target host type: its items for a new VM "slots", and the check of the
// new VM's slots.
struct Target {
    const char* name;
    void (*start)(RowRun&);
    void (*check)(RowRun&);
};

// A generation-1 VM whose host lists IDE0 unit 1 before unit 0 (the boot
// disk), then SCSI0 unit 0.
void HyperVSource(RowRun& run)
{
    fs::create_directories(Unc() + "/HVHOST/Disks");
    const char* names[] = {"boot.vhdx", "second.vhdx", "third.vhdx"};
    for (int i = 0; i < 3; ++i) {
        run.slots.push_back(DiskBytes(1 + size_t(i), 100 + i));
        const std::string raw = run.dir.Path("hv.raw");
        WriteText(raw, run.slots.back());
        ASSERT_EQ(
            Shell("qemu-img convert -q -f raw -O vhdx '" + raw + "' '" + Unc() + "/HVHOST/Disks/" + names[i] + "'"), 0);
    }
    run.HyperV(R"({"name":"VM-G1","elementName":"Gen1","generation":1,"processors":1,"memoryMB":1024,
              "configurationDataRoot":"D:\\VMs\\Gen1",
              "ide":[{"drives":[{"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\second.vhdx"},
                                {"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\boot.vhdx"}]}],
              "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\third.vhdx"}]}]})");
    run.Add({"in_host_type=win", "in_host_address=HVHOST", "in_host_username=LAB\\admin", "in_host_password=pw-1",
             "in_vm_name=Gen1"});
}

// A VM whose engine lists a virtio disk, a SATA disk, then the bootable
// virtio-scsi disk: the bootable one is the first slot, the others follow by
// interface kind (SATA before virtio).
void OvirtSource(RowRun& run)
{
    ovirtsim::OvirtSim& engine = run.Ovirt();
    const char* interfaces[] = {"virtio_scsi", "sata", "virtio"};
    for (int i = 0; i < 3; ++i)
        run.slots.push_back(DiskBytes(1 + size_t(i), 140 + i));
    engine.with([&](ovirtsim::Model& m) {
        ovirtsim::Vm vm;
        vm.id = "v300";
        vm.name = "engvm";
        for (int i = 0; i < 3; ++i)
            m.disks.push_back({"s" + std::to_string(i), "slot" + std::to_string(i), "raw", "ok",
                               int64_t(run.slots[size_t(i)].size()), 0});
        for (int i : {2, 1, 0})
            vm.attachments.push_back({"s" + std::to_string(i), i == 0, interfaces[i]});
        m.vms.push_back(vm);
        return 0;
    });
    for (int i = 0; i < 3; ++i)
        WriteText(engine.diskFile("s" + std::to_string(i)), run.slots[size_t(i)]);
    run.Add({"in_host_type=ovirt", "in_host_address=127.0.0.1:" + std::to_string(engine.port()),
             "in_host_username=admin@internal", "in_host_password=secret", "in_vm_name=engvm"});
}

#if SLOTS_ESXI
// A VM whose host lists its SCSI units 2, 0, 1.
void EsxiSource(RowRun& run)
{
    const std::vector<std::pair<int32_t, uint64_t>> units = {{2, 3 << 20}, {0, 2 << 20}, {1, 1 << 20}};
    const std::string folder = run.Esxi().CreateVm("srcvm", units);
    ASSERT_FALSE(folder.empty()) << run.Esxi().error;
    run.slots.resize(units.size());
    for (const auto& [unit, size] : units) {
        run.slots[size_t(unit)] = DiskBytes(size >> 20, 110 + unit);
        WriteText(folder + "/disk" + std::to_string(unit) + "-flat.vmdk", run.slots[size_t(unit)]);
    }
    run.Add(run.Esxi().Items("in"));
    run.Add({"in_vm_name=srcvm"});
}
#endif

// A VM with scsi0 (the boot disk), scsi2 and scsi10, whose configuration
// lists scsi10 before scsi2, its volumes named in yet another order.
void ProxmoxSource(RowRun& run)
{
    ProxmoxPeer& peer = run.Proxmox();
    const char* keys[] = {"scsi0", "scsi2", "scsi10"};
    const int volumes[] = {2, 0, 1};
    nlohmann::json config = nlohmann::json::object();
    for (int i = 0; i < 3; ++i) {
        run.slots.push_back(DiskBytes(1 + size_t(i), 120 + i));
        const std::string volume = "vm-300-disk-" + std::to_string(volumes[i]) + ".raw";
        WriteText(peer.images + "/" + volume, run.slots.back());
        config[keys[i]] = "local:300/" + volume + ",size=" + std::to_string(i + 1) + "M";
    }
    ASSERT_EQ(Shell("chown -R " + peer.sshd.user() + " '" + peer.images + "'"), 0);
    peer.node.with([&](proxmoxsim::Model& m) {
        for (int v = 0; v < 3; ++v) {
            const int slot = int(std::find(std::begin(volumes), std::end(volumes), v) - std::begin(volumes));
            const std::string volume = "vm-300-disk-" + std::to_string(v) + ".raw";
            m.storages[0].content.push_back({"local:300/" + volume, "raw", "images", 300,
                                             run.slots[size_t(slot)].size(), peer.images + "/" + volume});
        }
        proxmoxsim::Vm src;
        src.vmid = 300;
        src.name = "src";
        src.node = "pve1";
        src.config = config;
        m.vms.push_back(src);
        return 0;
    });
    run.Add(peer.Items("in"));
    run.Add({"in_vm_name=300(src)"});
}

#if SLOTS_VBOX
// A machine whose service lists SATA ports 1, 2, 0 (the boot disk).
void VboxSource(RowRun& run)
{
    const std::string folder = "C:\\Users\\vbox\\VirtualBox VMs\\box\\";
    const int ports[] = {1, 2, 0};
    run.slots.resize(3);
    for (int port = 0; port < 3; ++port)
        run.slots[size_t(port)] = DiskBytes(1 + size_t(port), 130 + port);
    auto location = [&](int port) { return folder + "p" + std::to_string(port) + ".vdi"; };
    vboxweb::Service& vbox = run.Vbox([&](vboxweb::Service& s) {
        vboxweb::MachineSpec machine;
        machine.name = "box";
        machine.osTypeId = "Linux_64";
        for (int port : ports) {
            s.AddMedium({location(port), int64_t(run.slots[size_t(port)].size())});
            machine.attachments.push_back({"HardDisk", location(port), "SATA", port, 0});
        }
        s.AddMachine(machine);
    });
    for (int port = 0; port < 3; ++port)
        WriteText(vbox.MediumFile(location(port)), run.slots[size_t(port)]);
    run.Add({"in_host_type=vbox", "in_host_address=127.0.0.1", "in_host_username=vbox", "in_host_password=secret",
             "in_vm_name=box"});
}
#endif

#if SLOTS_ESXI
void IntoEsxi(RowRun& run)
{
    // The datastore folder, served from now on.
    ASSERT_FALSE(run.Esxi().CreateVm("probe", std::vector<EsxiDisk>{}).empty()) << run.Esxi().error;
    run.Add(run.Esxi().Items("out"));
    run.Add({"out_vm_name=slots", "out_vm_path=[LocalDS_0] ", "out_vm_os=Windows Server 2019"});
}

// Unit N of the new VM's controller holds slot N (the VM boots from unit 0).
void CheckEsxi(RowRun& run)
{
    std::map<std::wstring, std::shared_ptr<VMConverter::VM>> vms;
    ASSERT_TRUE(run.esxi->converter->GetVMListInfo(vms));
    std::shared_ptr<VMConverter::VM> made;
    for (auto& [id, vm] : vms)
        if (vm->m_name == L"slots")
            made = vm;
    ASSERT_TRUE(made);
    ASSERT_EQ(made->m_disks.size(), run.slots.size());
    // Read by each disk's own unit, whatever order the host lists them in.
    const std::string folder = run.esxi->root.path.string() + "/127.0.0.1/LocalDS_0/slots/";
    std::vector<int> seen(run.slots.size());
    for (const auto& listed : made->m_disks) {
        auto disk = std::static_pointer_cast<VMConverter::HardDiskESX>(listed);
        EXPECT_EQ(disk->m_controllerKey,
                  std::static_pointer_cast<VMConverter::HardDiskESX>(made->m_disks[0])->m_controllerKey);
        ASSERT_GE(disk->m_unitNumber, 0);
        ASSERT_LT(size_t(disk->m_unitNumber), run.slots.size());
        const size_t unit = size_t(disk->m_unitNumber);
        ++seen[unit];
        const std::wstring& path = disk->m_path;
        const std::string name = dux_formats::WideToUtf8(path.substr(path.rfind(L'/') + 1));
        const std::string flat = folder + name.substr(0, name.rfind('.')) + "-flat.vmdk";
        EXPECT_TRUE(Holds(ReadText(flat), run.slots[unit], "unit " + std::to_string(unit) + " " + flat));
    }
    EXPECT_EQ(seen, std::vector<int>(run.slots.size(), 1));
}
#endif

void IntoProxmox(RowRun& run)
{
    run.Add(run.Proxmox().Items("out"));
    run.Add({"out_vm_name=slots", "out_proxmox_node=pve1", "out_proxmox_storage=local", "out_proxmox_vmid=170",
             "out_file_type=ft_raw"});
}

// scsiN holds slot N; the VM boots from scsi0.
void CheckProxmox(RowRun& run)
{
    auto made = run.proxmox->node.with([](proxmoxsim::Model& m) { return m.vms.back(); });
    ASSERT_EQ(made.vmid, 170);
    EXPECT_EQ(made.config.value("boot", "").rfind("order=scsi0", 0), 0u) << made.config.value("boot", "");
    for (size_t i = 0; i < run.slots.size(); ++i) {
        const std::string slot = "scsi" + std::to_string(i);
        ASSERT_TRUE(made.config.contains(slot)) << slot;
        const std::string value = made.config[slot].get<std::string>();
        const std::string volid = value.substr(0, value.find(','));
        const std::string file = run.proxmox->images + "/" + volid.substr(volid.find('/') + 1);
        EXPECT_TRUE(Holds(ReadText(file), run.slots[i], slot + " " + file));
    }
}

void IntoHyperV(RowRun& run)
{
    fs::create_directories(Unc() + "/HVHOST/D$/VMs");
    run.HyperV("");
    run.Add({"out_host_type=win", "out_host_address=HVHOST", "out_host_username=LAB\\admin", "out_host_password=pw-1",
             "out_vm_name=slots", "out_vm_path=D:\\VMs", "out_vm_os=Windows 10"});
}

// From the host's calls: the drive at address N of the new VM's controller
// holds slot N, and the VM boots from the drive at address 0 first.
void CheckHyperV(RowRun& run)
{
    struct Drive {
        std::string controller, address, id, file;
    };
    std::vector<Drive> drives;
    std::string bootOrder;
    std::istringstream calls(run.hyperv->Calls());
    for (std::string line; std::getline(calls, line);) {
        const nlohmann::json call = nlohmann::json::parse(line, nullptr, false);
        if (!call.is_object() || !call.contains("embedded"))
            continue;
        const nlohmann::json& embedded = call["embedded"];
        for (const auto& r : embedded.value("ResourceSettings", nlohmann::json::array())) {
            const nlohmann::json& v = r["values"];
            const std::string kind = v.value("ResourceSubType", "");
            if (kind == "Microsoft:Hyper-V:Synthetic Disk Drive")
                drives.push_back({v.value("Parent", ""), v.value("AddressOnParent", ""), "", ""});
            // A disk goes into the drive made just before it, its Parent.
            if (kind == "Microsoft:Hyper-V:Virtual Hard Disk" && !drives.empty() && drives.back().file.empty()) {
                const std::string parent = v.value("Parent", "");
                const size_t at = parent.find("InstanceID=");
                if (at != std::string::npos && parent.back() == '"')
                    drives.back().id = parent.substr(at, parent.size() - 1 - at);
                drives.back().file = v.value("HostResource", "");
            }
        }
        for (const auto& settings : embedded.value("SystemSettings", nlohmann::json::array()))
            if (settings["values"].value("BootSourceOrder", "(null)") != "(null)")
                bootOrder = settings["values"].value("BootSourceOrder", "");
    }
    ASSERT_EQ(drives.size(), run.slots.size()) << run.hyperv->Calls();
    // By address, whatever order the drives were added in.
    std::stable_sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) {
        return a.address.size() != b.address.size() ? a.address.size() < b.address.size() : a.address < b.address;
    });
    const std::string prefix = "D:\\VMs\\";
    for (size_t i = 0; i < run.slots.size(); ++i) {
        const Drive& drive = drives[i];
        SCOPED_TRACE(drive.file);
        EXPECT_EQ(drive.controller, drives[0].controller);
        EXPECT_EQ(drive.address, std::to_string(i));
        ASSERT_EQ(drive.file.rfind(prefix, 0), 0u);
        std::string file = Unc() + "/HVHOST/D$/VMs/" + drive.file.substr(prefix.size());
        std::replace(file.begin(), file.end(), '\\', '/');
        const std::string raw = run.dir.Path("slot" + std::to_string(i) + ".raw");
        WriteText(raw, run.slots[i]);
        EXPECT_EQ(Shell("qemu-img compare -q -f raw -F vhdx '" + raw + "' '" + file + "'"), 0);
    }
    ASSERT_FALSE(drives[0].id.empty());
    const std::string first = bootOrder.substr(0, bootOrder.find('|'));
    EXPECT_NE(first.find(drives[0].id + "\\\\Boot\""), std::string::npos) << bootOrder;
}

#if SLOTS_VBOX
void IntoVbox(RowRun& run)
{
    run.Vbox();
    run.Add({"out_host_type=vbox", "out_host_address=127.0.0.1", "out_host_username=vbox", "out_host_password=secret",
             "out_vm_name=slots"});
}

// Port N of the new machine's controller holds slot N (it boots from port 0).
void CheckVbox(RowRun& run)
{
    vboxweb::MachineState made;
    for (const auto& machine : run.vbox->Machines())
        if (machine.name == "slots")
            made = machine;
    ASSERT_EQ(made.attachments.size(), run.slots.size()) << made.name;
    // By place, whatever order the service lists them in.
    auto attachments = made.attachments;
    std::stable_sort(attachments.begin(), attachments.end(), [](const auto& a, const auto& b) {
        return std::tie(a.port, a.device) < std::tie(b.port, b.device);
    });
    for (size_t i = 0; i < run.slots.size(); ++i) {
        const auto& attached = attachments[i];
        EXPECT_EQ(attached.controller, attachments[0].controller);
        EXPECT_EQ(attached.port, int(i));
        EXPECT_EQ(attached.device, 0);
        EXPECT_TRUE(Holds(ReadText(run.vbox->MediumFile(attached.mediumLocation)), run.slots[i],
                          "port " + std::to_string(attached.port)));
    }
}
#endif

void IntoOvirt(RowRun& run)
{
    run.Add({"out_host_type=ovirt", "out_host_address=127.0.0.1:" + std::to_string(run.Ovirt().port()),
             "out_host_username=admin@internal", "out_host_password=secret", "out_vm_name=slots",
             "out_vm_cluster=Default", "out_vm_template=Blank", "out_vm_domain=data", "out_vm_os=other_linux"});
}

// The new VM's Nth attachment holds slot N; only the first is bootable.
void CheckOvirt(RowRun& run)
{
    auto vm = run.ovirt->with([](ovirtsim::Model& m) {
        ovirtsim::Vm found;
        for (const auto& v : m.vms)
            if (v.name == "slots")
                found = v;
        return found;
    });
    ASSERT_EQ(vm.attachments.size(), run.slots.size()) << vm.name;
    for (size_t i = 0; i < run.slots.size(); ++i) {
        EXPECT_EQ(vm.attachments[i].bootable, i == 0) << i;
        EXPECT_TRUE(
            Holds(run.ovirt->diskData(vm.attachments[i].diskId), run.slots[i], "attachment " + std::to_string(i)));
    }
}

const Source kHyperV{"HyperV", HyperVSource};
const Source kProxmox{"Proxmox", ProxmoxSource};
const Target kIntoProxmox{"Proxmox", IntoProxmox, CheckProxmox};
const Target kIntoOvirt{"Ovirt", IntoOvirt, CheckOvirt};
const Source kOvirt{"Ovirt", OvirtSource};
const Target kIntoHyperV{"HyperV", IntoHyperV, CheckHyperV};
#if SLOTS_ESXI
const Source kEsxi{"Esxi", EsxiSource};
const Target kIntoEsxi{"Esxi", IntoEsxi, CheckEsxi};
#endif
#if SLOTS_VBOX
const Source kVbox{"VirtualBox", VboxSource};
const Target kIntoVbox{"VirtualBox", IntoVbox, CheckVbox};
#endif

struct Row {
    const Source* source;
    const Target* target;
    bool needsSshd() const { return source == &kProxmox || target == &kIntoProxmox; }
};

// Each source once, each target at least once (a rotation, not every pair);
// the rows with a Proxmox node are in the ESXi program, which holds the
// OpenSSH peer's lock.
const Row kRows[] = {
#if SLOTS_ESXI
    {&kProxmox, &kIntoEsxi}, {&kEsxi, &kIntoProxmox},
#endif
#if SLOTS_VBOX
    {&kHyperV, &kIntoVbox},  {&kVbox, &kIntoOvirt},   {&kOvirt, &kIntoHyperV},
#endif
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.source->name << " into " << row.target->name; }

class WholeVmSlots : public ::testing::TestWithParam<Row> { };

} // namespace

TEST_P(WholeVmSlots, EachSlotHoldsTheSourceDiskOfThatSlot)
{
    const Row& row = GetParam();
    if (!HaveQemu())
        GTEST_SKIP() << "no qemu-img (package qemu-utils)";
    if (row.needsSshd() && !sshd_peer::Sshd::Skip().empty())
        GTEST_SKIP() << sshd_peer::Sshd::Skip();
    RowRun run;
    row.source->start(run);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_FALSE(run.slots.empty());
    row.target->start(run);
    ASSERT_FALSE(HasFatalFailure());
    RunResult result = RunConsoleProgram(Convert(run.items), run.dir);
    ASSERT_EQ(result.exitCode, 0) << Lines(result);
    row.target->check(run);
}

INSTANTIATE_TEST_SUITE_P(Pairs, WholeVmSlots, ::testing::ValuesIn(kRows), [](const auto& info) {
    return std::string(info.param.source->name) + "Into" + info.param.target->name;
});
