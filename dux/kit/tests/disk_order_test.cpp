// Every source's disks in the order of their places in the VM: each row is
// one source's VM with its devices listed out of order, as its host may list
// them, read by that platform's slot reader and put in order by the one step
// all listings pass through.
#include "dux/kit/DiskSlots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace VMConverter;

namespace {

struct Listed {
    const char* name;
    DiskSlot slot;
    bool boot = false; // the platform marks it as the system's disk
};

struct SourceCase {
    const char* source;
    std::vector<Listed> listed; // as the host lists them
    std::vector<std::string> order; // the names in the VM's order, boot disk first
};

const SourceCase kSources[] = {
    {"HyperVGeneration1",
     {{"b", HyperVDiskSlot(true, 0, 1)},
      {"c", HyperVDiskSlot(false, 0, 0)},
      {"a", HyperVDiskSlot(true, 0, 0)},
      {"d", HyperVDiskSlot(true, 1, 0)}},
     {"a", "b", "d", "c"}},
    {"HyperVGeneration2",
     {{"s1", HyperVDiskSlot(false, 1, 0)}, {"u3", HyperVDiskSlot(false, 0, 3)}, {"u0", HyperVDiskSlot(false, 0, 0)}},
     {"u0", "u3", "s1"}},
    {"Esxi",
     {{"scsi1:0", EsxiDiskSlot(false, 1, 0)},
      {"scsi0:3", EsxiDiskSlot(false, 0, 3)},
      {"scsi0:0", EsxiDiskSlot(false, 0, 0)},
      {"ide1:0", EsxiDiskSlot(true, 1, 0)}},
     {"ide1:0", "scsi0:0", "scsi0:3", "scsi1:0"}},
    {"VirtualBox",
     {{"sata2", VBoxDiskSlot("SATA", 2, 0)},
      {"nvme0", VBoxDiskSlot("PCIe", 0, 0)},
      {"ide0:1", VBoxDiskSlot("IDE", 0, 1)},
      {"sata0", VBoxDiskSlot("SATA", 0, 0)},
      {"ide1:0", VBoxDiskSlot("IDE", 1, 0)},
      {"unread", VBoxDiskSlot("", 0, 0)}},
     {"ide0:1", "ide1:0", "sata0", "sata2", "nvme0", "unread"}},
    {"Proxmox",
     {{"virtio0", ProxmoxDiskSlot("virtio0")},
      {"unused0", ProxmoxDiskSlot("unused0")},
      {"scsi10", ProxmoxDiskSlot("scsi10")},
      {"scsi2", ProxmoxDiskSlot("scsi2")},
      {"sata0", ProxmoxDiskSlot("sata0")},
      {"ide1", ProxmoxDiskSlot("ide1")},
      {"none", ProxmoxDiskSlot("")}},
     {"ide1", "sata0", "scsi2", "scsi10", "virtio0", "unused0", "none"}},
    {"Ovirt",
     {{"data", OvirtDiskSlot("virtio", 0)},
      {"system", OvirtDiskSlot("virtio_scsi", 1), true},
      {"old", OvirtDiskSlot("ide", 2)},
      {"second", OvirtDiskSlot("virtio", 3)}},
     {"system", "old", "data", "second"}},
    {"Aws",
     {{"/dev/sdf", AwsDiskSlot("/dev/sdf")},
      {"/dev/sdaa", AwsDiskSlot("/dev/sdaa")},
      {"/dev/sdb", AwsDiskSlot("/dev/sdb")},
      {"/dev/xvda", AwsDiskSlot("/dev/xvda"), true},
      {"xvdc", AwsDiskSlot("xvdc")},
      {"/dev/nvme1n1", AwsDiskSlot("/dev/nvme1n1")}},
     {"/dev/xvda", "/dev/sdb", "xvdc", "/dev/sdf", "/dev/sdaa", "/dev/nvme1n1"}},
    {"Azure",
     {{"lun3", AzureDiskSlot(false, 3)}, {"lun0", AzureDiskSlot(false, 0)}, {"os", AzureDiskSlot(true, 0), true}},
     {"os", "lun0", "lun3"}},
};

class DiskOrder : public ::testing::TestWithParam<SourceCase> { };

TEST_P(DiskOrder, TheBootDiskAndEveryOtherInItsPlace)
{
    const SourceCase& c = GetParam();
    std::vector<std::shared_ptr<HardDisk>> disks;
    struct Disk final : HardDisk {
        PlatformType getType() const override { return ESXI; }
    };
    for (const Listed& l : c.listed) {
        auto d = std::make_shared<Disk>();
        d->m_fileName = std::wstring(l.name, l.name + std::char_traits<char>::length(l.name));
        d->m_slot = l.slot;
        d->m_isOsDisk = l.boot;
        disks.push_back(d);
    }
    PutInSlotOrder(disks);
    std::vector<std::string> names;
    for (const auto& d : disks)
        names.emplace_back(d->m_fileName.begin(), d->m_fileName.end());
    EXPECT_EQ(names, c.order);
}

INSTANTIATE_TEST_SUITE_P(EverySource, DiskOrder, ::testing::ValuesIn(kSources),
                         [](const auto& info) { return std::string(info.param.source); });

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
