// Every source's disks in the order a new VM gets them: each row is one
// source's VM with its devices listed out of order, as its host may list
// them, read by that platform's slot reader, with what the platform records
// of its boot disk (on a later bus and a later slot than other disks), put in
// order by the one step all listings pass through.
#include "dux/kit/DiskSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VMConverter;

namespace {

struct Listed {
    const char* name;
    DiskSlot slot;
};

struct SourceCase {
    const char* source;
    std::vector<Listed> listed; // as the host lists them
    BootStatement boot; // what the platform records, read by its reader
    std::vector<std::string> order; // the names in the new VM's order, boot disk first
    bool stated = true; // the platform said which disk boots
};

// Each platform's boot disk on a later bus and a later slot than other disks
// of the VM, and the VMs whose platform says nothing.
const SourceCase kSources[] = {
    {"HyperVGeneration1",
     {{"b", HyperVDiskSlot(true, 0, 1)},
      {"c", HyperVDiskSlot(false, 0, 0)},
      {"a", HyperVDiskSlot(true, 0, 0)},
      {"d", HyperVDiskSlot(true, 1, 0)}},
     HyperVBootOrder(1, {}),
     {"a", "b", "d", "c"}},
    {"HyperVGeneration1LaterIde",
     {{"scsi", HyperVDiskSlot(false, 0, 0)}, {"ide1:1", HyperVDiskSlot(true, 1, 1)}},
     HyperVBootOrder(1, {HyperVDiskSlot(false, 0, 0)}),
     {"ide1:1", "scsi"}},
    {"HyperVGeneration2",
     {{"s1", HyperVDiskSlot(false, 1, 0)},
      {"u3", HyperVDiskSlot(false, 0, 3)},
      {"u0", HyperVDiskSlot(false, 0, 0)},
      {"s1:1", HyperVDiskSlot(false, 1, 1)}},
     HyperVBootOrder(2, {HyperVDiskSlot(false, 3, 0), HyperVDiskSlot(false, 1, 1), HyperVDiskSlot(false, 0, 0)}),
     {"s1:1", "u0", "u3", "s1"}},
    {"HyperVGeneration2WithoutBootSources",
     {{"s1", HyperVDiskSlot(false, 1, 0)}, {"u3", HyperVDiskSlot(false, 0, 3)}, {"u0", HyperVDiskSlot(false, 0, 0)}},
     HyperVBootOrder(2, {}),
     {"u0", "u3", "s1"},
     false},
    {"Esxi",
     {{"scsi1:1", EsxiDiskSlot(false, 1, 1)},
      {"scsi0:3", EsxiDiskSlot(false, 0, 3)},
      {"scsi0:0", EsxiDiskSlot(false, 0, 0)},
      {"ide1:0", EsxiDiskSlot(true, 1, 0)}},
     {{EsxiDiskSlot(false, 1, 1)}},
     {"scsi1:1", "ide1:0", "scsi0:0", "scsi0:3"}},
    {"EsxiWithoutBootOrder",
     {{"scsi0:3", EsxiDiskSlot(false, 0, 3)}, {"scsi0:0", EsxiDiskSlot(false, 0, 0)}},
     {},
     {"scsi0:0", "scsi0:3"},
     false},
    {"VirtualBox",
     {{"sata2", VBoxDiskSlot("SATA", 2, 0)},
      {"nvme0", VBoxDiskSlot("PCIe", 0, 0)},
      {"ide0:1", VBoxDiskSlot("IDE", 0, 1)},
      {"sata0", VBoxDiskSlot("SATA", 0, 0)},
      {"ide1:0", VBoxDiskSlot("IDE", 1, 0)},
      {"unread", VBoxDiskSlot("", 0, 0)}},
     {},
     {"ide0:1", "ide1:0", "sata0", "sata2", "nvme0", "unread"},
     false},
    {"Proxmox",
     {{"virtio0", ProxmoxDiskSlot("virtio0")},
      {"unused0", ProxmoxDiskSlot("unused0")},
      {"scsi10", ProxmoxDiskSlot("scsi10")},
      {"scsi2", ProxmoxDiskSlot("scsi2")},
      {"sata0", ProxmoxDiskSlot("sata0")},
      {"ide1", ProxmoxDiskSlot("ide1")},
      {"none", ProxmoxDiskSlot("")}},
     ProxmoxBootOrder("order=ide2;scsi10;net0", ""),
     {"scsi10", "ide1", "sata0", "scsi2", "virtio0", "unused0", "none"}},
    {"ProxmoxFirstSlot",
     {{"ide0", ProxmoxDiskSlot("ide0")}, {"scsi0", ProxmoxDiskSlot("scsi0")}, {"sata1", ProxmoxDiskSlot("sata1")}},
     ProxmoxBootOrder("order=scsi0;ide2;net0", ""),
     {"scsi0", "ide0", "sata1"}},
    {"ProxmoxLaterSlot",
     {{"ide0", ProxmoxDiskSlot("ide0")},
      {"scsi0", ProxmoxDiskSlot("scsi0")},
      {"scsi1", ProxmoxDiskSlot("scsi1")},
      {"sata1", ProxmoxDiskSlot("sata1")}},
     ProxmoxBootOrder("order=scsi1", ""),
     {"scsi1", "ide0", "sata1", "scsi0"}},
    {"ProxmoxOlderBootdisk",
     {{"ide0", ProxmoxDiskSlot("ide0")},
      {"virtio0", ProxmoxDiskSlot("virtio0")},
      {"virtio1", ProxmoxDiskSlot("virtio1")}},
     ProxmoxBootOrder("cdn", "virtio1"),
     {"virtio1", "ide0", "virtio0"}},
    {"ProxmoxWithoutBootSetting",
     {{"sata0", ProxmoxDiskSlot("sata0")}, {"ide1", ProxmoxDiskSlot("ide1")}},
     ProxmoxBootOrder("", ""),
     {"ide1", "sata0"},
     false},
    {"Ovirt",
     {{"data", OvirtDiskSlot("virtio", 0)},
      {"old", OvirtDiskSlot("ide", 1)},
      {"second", OvirtDiskSlot("virtio", 2)},
      {"system", OvirtDiskSlot("virtio_scsi", 3)}},
     {{OvirtDiskSlot("virtio_scsi", 3)}},
     {"system", "old", "data", "second"}},
    {"OvirtWithoutBootable",
     {{"data", OvirtDiskSlot("virtio", 0)}, {"old", OvirtDiskSlot("ide", 1)}},
     {},
     {"old", "data"},
     false},
    {"Aws",
     {{"/dev/sdf", AwsDiskSlot("/dev/sdf")},
      {"/dev/sdaa", AwsDiskSlot("/dev/sdaa")},
      {"/dev/sdb", AwsDiskSlot("/dev/sdb")},
      {"/dev/xvda", AwsDiskSlot("/dev/xvda")},
      {"xvdc", AwsDiskSlot("xvdc")},
      {"/dev/nvme1n1", AwsDiskSlot("/dev/nvme1n1")}},
     {{AwsDiskSlot("/dev/xvda")}},
     {"/dev/xvda", "/dev/sdb", "xvdc", "/dev/sdf", "/dev/sdaa", "/dev/nvme1n1"}},
    {"AwsLaterBus",
     {{"/dev/nvme2n1", AwsDiskSlot("/dev/nvme2n1")},
      {"/dev/sda1", AwsDiskSlot("/dev/sda1")},
      {"/dev/nvme1n1", AwsDiskSlot("/dev/nvme1n1")}},
     {{AwsDiskSlot("/dev/nvme2n1")}},
     {"/dev/nvme2n1", "/dev/sda1", "/dev/nvme1n1"}},
    {"Azure",
     {{"lun3", AzureDiskSlot(false, 3)}, {"lun0", AzureDiskSlot(false, 0)}, {"os", AzureDiskSlot(true, 0)}},
     {{AzureDiskSlot(true, 0)}},
     {"os", "lun0", "lun3"}},
};

class DiskOrder : public ::testing::TestWithParam<SourceCase> { };

TEST_P(DiskOrder, TheBootDiskTheSourceStatesFirstAndEveryOtherInItsPlace)
{
    const SourceCase& c = GetParam();
    struct Disk final : HardDisk {
        PlatformType getType() const override { return ESXI; }
    };
    struct Machine final : VM {
        PlatformType getType() const override { return ESXI; }
    } vm;
    for (const Listed& l : c.listed) {
        auto d = std::make_shared<Disk>();
        d->m_fileName = std::wstring(l.name, l.name + std::char_traits<char>::length(l.name));
        d->m_slot = l.slot;
        d->m_isOsDisk = true; // what a listing marked before is not what counts
        vm.m_disks.push_back(d);
    }
    PutInBootOrder(vm, c.boot);
    std::vector<std::string> names;
    for (const auto& d : vm.m_disks)
        names.emplace_back(d->m_fileName.begin(), d->m_fileName.end());
    EXPECT_EQ(names, c.order);
    EXPECT_EQ(vm.m_bootDiskStated, c.stated);
    for (size_t i = 0; i < vm.m_disks.size(); ++i)
        EXPECT_EQ(vm.m_disks[i]->m_isOsDisk, i == 0) << names[i];
    // The run names the disk the new VM boots from exactly when the source did not.
    const std::wstring line = UnstatedBootDiskLine(vm);
    if (c.stated)
        EXPECT_EQ(line, L"");
    else
        EXPECT_NE(line.find(L"the new VM boots from disk 1 (" + vm.m_disks[0]->m_fileName + L")"), std::wstring::npos)
            << std::string(line.begin(), line.end());
}

INSTANTIATE_TEST_SUITE_P(EverySource, DiskOrder, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.source); });

// The Proxmox boot settings as places, in their order.
TEST(DiskSlots, ProxmoxBootSettings)
{
    auto slots = [](const BootStatement& b) { return b.order; };
    EXPECT_EQ(slots(ProxmoxBootOrder("order=scsi0;ide2;net0", "")),
              (std::vector<DiskSlot>{ProxmoxDiskSlot("scsi0"), ProxmoxDiskSlot("ide2")}));
    EXPECT_EQ(slots(ProxmoxBootOrder("legacy=cdn,order=virtio3", "scsi0")),
              (std::vector<DiskSlot>{ProxmoxDiskSlot("virtio3")}));
    EXPECT_EQ(slots(ProxmoxBootOrder("", "sata1")), (std::vector<DiskSlot>{ProxmoxDiskSlot("sata1")}));
    EXPECT_EQ(slots(ProxmoxBootOrder("dcn", "sata1")), (std::vector<DiskSlot>{ProxmoxDiskSlot("sata1")}));
    EXPECT_TRUE(slots(ProxmoxBootOrder("dn", "sata1")).empty()); // no disk is tried
    EXPECT_TRUE(slots(ProxmoxBootOrder("order=net0", "scsi0")).empty());
    EXPECT_TRUE(slots(ProxmoxBootOrder("", "")).empty());
    EXPECT_TRUE(slots(ProxmoxBootOrder("", "efidisk0")).empty());
}

// What the platforms' names mean as places.
TEST(DiskSlots, PlatformNamesAsPlaces)
{
    EXPECT_EQ(ProxmoxDiskSlot("scsi10"), (DiskSlot{DiskBus::Scsi, 0, 10}));
    EXPECT_EQ(ProxmoxDiskSlot("ide"), DiskSlot{});
    EXPECT_EQ(ProxmoxDiskSlot("scsihw"), DiskSlot{});
    EXPECT_EQ(AwsDiskSlot("/dev/sda1"), (DiskSlot{DiskBus::Scsi, 0, 0}));
    EXPECT_EQ(AwsDiskSlot("/dev/sdb"), (DiskSlot{DiskBus::Scsi, 0, 1}));
    EXPECT_EQ(AwsDiskSlot("/dev/sdba"), (DiskSlot{DiskBus::Scsi, 0, 52}));
    EXPECT_EQ(AwsDiskSlot("/dev/nvme0n1"), (DiskSlot{DiskBus::Nvme, 0, 0}));
    EXPECT_EQ(AwsDiskSlot("/dev/sdb-x"), DiskSlot{});
    EXPECT_EQ(AwsDiskSlot("swap"), DiskSlot{});
    EXPECT_EQ(VBoxDiskSlot("IDE", 1, 1), (DiskSlot{DiskBus::Ide, 0, 3}));
    EXPECT_EQ(VBoxDiskSlot("Floppy", 0, 0).bus, DiskBus::Unknown);
}

} // namespace
