// The console's record builders: the target VM descriptions per source and
// target platform, the image types of new Hyper-V disks, the parameter
// readers and the source-VM lookups of the description forms.
#include "dux/console/CliMachine.h"
#include "dux/console/CliRecords.h"
#include "dux/console/CliRuns.h"
#include "dux/console/Console.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/KVMConverter.h"
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/texts/TextCodec.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace VMConverter;

namespace {

// What the console wrote to standard error while it lived.
class ErrCapture {
public:
    // The one temporary file serves as both console streams, so Text() returns output and error
    // lines together in the order they were written.
    ErrCapture() : m_file(std::tmpfile()) { SetConsoleStreams(m_file, m_file); }
    ~ErrCapture()
    {
        // The console must let go of the file before it is closed. In the other order it would
        // still hold a pointer to a closed stream.
        SetConsoleStreams(nullptr, nullptr);
        std::fclose(m_file);
    }
    std::string Text() const
    {
        // C requires a flush or a reposition between writing and reading on one stream. Going back
        // to the start also makes each call return the whole text so far, not just what is new.
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        // c is an int because EOF lies outside the range of byte values. As a char, a 0xFF byte
        // could be taken for the end of the text.
        for (int c; (c = std::fgetc(m_file)) != EOF;)
            text += char(c);
        return text;
    }

private:
    FILE* m_file;
};

// Builds a disk record of the given platform. The image type table below pairs provisioning 1 with
// the fixed formats and 2 with the dynamic ones. Source() gives 1 to second disks only, so a kept
// value differs from the default.
template <typename Disk>
std::shared_ptr<Disk> MakeDisk(const std::wstring& name, uint64_t capacity, int provisioning = 2)
{
    auto d = std::make_shared<Disk>();
    d->m_fileName = name;
    d->m_path = L"/src/" + name;
    d->m_capacity = capacity;
    // Half the capacity, so a test can tell which of the two sizes a builder took over: a disk of
    // 8 << 20 reports 4 << 20 as allocated.
    d->m_allocatedSize = capacity / 2;
    d->m_provisioning = provisioning;
    return d;
}

// One source VM of each platform, with two disks and the same base values.
std::shared_ptr<VM> Source(PlatformType type, int32_t firmware = 1)
{
    std::shared_ptr<VM> vm;
    switch (type) {
    case ESXI: {
        auto esx = std::make_shared<VM_ESX>();
        // Only keys 0 and 2, unlike the keys 0, 1 and 2 expected for new ESXi VMs from other
        // platforms. A map taken over from the source therefore shows in the comparison.
        esx->m_controllers = {{0, 4}, {2, 3}};
        esx->m_guestId = "otherGuest64";
        esx->m_coresPerSocket = 2;
        auto a = MakeDisk<HardDiskESX>(L"disk1.vmdk", 8 << 20);
        a->m_controllerKey = 2;
        auto b = MakeDisk<HardDiskESX>(L"disk2.vmdk", 4 << 20, 1);
        // No other source leads to controller key 3 in the ESXi target test, so finding it there
        // shows that the source's own key was kept.
        b->m_controllerKey = 3;
        esx->m_disks = {a, b};
        vm = esx;
        break;
    }
    case HYPER_V: {
        auto hv = std::make_shared<VM_HyperV>();
        // Hyper-V expresses the firmware through the generation: firmware 1 (UEFI) gives
        // generation 2, any other value generation 1.
        hv->m_generation = firmware == 1 ? 2 : 1;
        hv->m_ideControllerCount = 2;
        hv->m_scsiControllerCount = 1;
        auto a = MakeDisk<HardDiskHyperV>(L"disk1.vhdx", 8 << 20);
        a->m_controllerNumber = 2;
        a->m_location = 3;
        // Differs from the 512 expected for disks of the other sources, so the Hyper-V target test
        // can see that the sector size is taken from a Hyper-V source.
        a->m_logicalSectorSize = 4096;
        auto b = MakeDisk<HardDiskHyperV>(L"disk2.vhdx", 4 << 20, 1);
        // This number comes back as controller key 0 in the ESXi target test, where the Proxmox,
        // KVM and VirtualBox sources give key 2.
        b->m_controllerNumber = 0;
        b->m_location = 1;
        hv->m_disks = {a, b};
        vm = hv;
        break;
    }
    case PROXMOX: {
        auto px = std::make_shared<ProxmoxVM>();
        auto a = MakeDisk<ProxmoxHardDisk>(L"disk0.raw", 8 << 20);
        a->m_extension = L"raw";
        auto b = MakeDisk<ProxmoxHardDisk>(L"disk1.qcow2", 4 << 20, 1);
        b->m_extension = L"qcow2";
        px->m_disks = {a, b};
        vm = px;
        break;
    }
    case KVM: {
        auto kvm = std::make_shared<KVM_VM>();
        // Differs from the m_cpuCount of 2 set below for all sources. The oVirt target test
        // expects 6 here and 2 elsewhere, which shows which field was read.
        kvm->m_cpuCores = 6;
        kvm->m_disks = {MakeDisk<KVMHardDisk>(L"disk0.raw", 8 << 20), MakeDisk<KVMHardDisk>(L"d1", 4 << 20, 1)};
        vm = kvm;
        break;
    }
    // VirtualBox comes through the default branch, so vm is never null when the shared fields are
    // set after the switch.
    default: {
        auto vbox = std::make_shared<OracleVM>();
        vbox->m_disks = {MakeDisk<OracleHardDisk>(L"disk0.vdi", 8 << 20),
                         MakeDisk<OracleHardDisk>(L"d1.vdi", 4 << 20, 1)};
        vm = vbox;
        break;
    }
    }
    // These fields are set after the switch, through the base class, so that every platform starts
    // from the same values and differences between the targets come from the builders alone.
    vm->m_name = L"src";
    vm->m_cpuCount = 2;
    vm->m_memoryMB = 4096;
    vm->m_firmware = firmware;
    // Set for every source, yet the targets built from Proxmox, KVM and VirtualBox are expected
    // without secure boot. The flag is carried over from ESXi and Hyper-V sources only.
    vm->m_secureBoot = true;
    // Family 1 goes with the Windows texts in these tests and 2 with Linux or an empty text.
    // Because the source says 1, a target with 2 proves that the text given to the builder
    // decided.
    vm->m_guestFamily = 1;
    vm->m_location = L"host1";
    return vm;
}

// A converter whose VM listing the test gives.
class ListingConverter : public IVMConverter {
public:
    // The listing is keyed by the host's id, not by the name, so two VMs may share a name. A
    // std::map is walked in key order, which settles which of them a lookup meets first.
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    bool listOk = true;
    std::wstring lastError;
    bool Connection(const std::shared_ptr<Connect>&) override { return true; }
    bool Disconnection() override { return true; }
    std::shared_ptr<Connect> GetConnectInfo() override { return {}; }
    bool IsConnected() override { return true; }
    bool Reconnect() override { return true; }
    bool GetHostListInfo(std::vector<std::shared_ptr<Host>>&) override { return true; }
    bool GetVMListInfo(std::map<std::wstring, std::shared_ptr<VM>>& out) override
    {
        // A failed listing leaves the caller's map as it was. The reason comes from lastError
        // through GetLastError().
        if (!listOk)
            return false;
        // The shared pointers are copied, not the records, so a lookup returns the very objects
        // the test created and the test can compare pointers.
        for (auto& [k, v] : vms)
            out[k] = v;
        return true;
    }
    bool GetDatastoreListInfo(std::vector<std::shared_ptr<Datastore>>&) override { return true; }
    bool GetNetworkListInfo(std::vector<std::shared_ptr<Network>>&) override { return true; }
    bool CreateVM(const std::shared_ptr<VM>&, std::wstring&) override { return true; }
    bool AddVirtualDisk(const std::wstring&, const std::shared_ptr<HardDisk>&, bool) override { return true; }
    bool RestoreVirtualDisk(const std::wstring&, const std::shared_ptr<HardDisk>&, bool) override { return true; }
    bool CheckTargetPlace(const VM&) override { return true; }
    PlatformType GetType() override { return ESXI; }
    bool GetLastError(std::wstring& text) override
    {
        // The caller's text is overwritten even when the result is false, which here means that no
        // error text was set.
        text = lastError;
        return !text.empty();
    }
};

// Builds the parameter table of a command line from "name=value" items. A refused item fails the
// test and is named in the message, but the remaining items are still added.
CCommandLineManager Table(const std::vector<std::wstring>& items)
{
    CCommandLineManager table;
    for (const auto& item : items)
        EXPECT_TRUE(table.AddParametersForConvertCommand(item)) << dux_formats::WideToUtf8(item);
    return table;
}

// GoogleTest creates a new fixture object for each test, so every test begins with its own log
// capture. The phrases are loaded once, before the first test of the suite.
class Records : public ::testing::Test {
protected:
    static void SetUpTestSuite() { VMConverter::testing::LoadPhrases(); }
    VMConverter::testing::LogCapture log;
};

// The provisioning picks fixed or dynamic and the format picks VHD or VHDX. For VHDX the sector
// size counts too: 512 gives the plain type, 4096 the 4K type on generation 2, and 520 is refused.
// For dynamic VHD, 4096 gives the same type as 512.
TEST_F(Records, ImageTypeOfEveryHyperVDiskKind)
{
    struct Row {
        int provisioning, generation, sector;
        bool bootable;
        const wchar_t* format;
        ImageFileType type;
        // A null warning means that the log must stay empty for the row, not merely that its text
        // is left unchecked.
        const char* warning;
    };
    const Row rows[] = {
        {1, 1, 512, false, L"vhd", IMAGE_TYPE_VHD_FIXED, nullptr},
        {1, 1, 512, true, L"vhdx", IMAGE_TYPE_VHDX_FIXED, nullptr},
        {1, 2, 512, false, L"vhdx", IMAGE_TYPE_VHDX_FIXED, nullptr},
        {1, 2, 4096, false, L"vhdx", IMAGE_TYPE_VHDX_4K_FIXED, nullptr},
        {1, 1, 4096, false, L"vhdx", IMAGE_TYPE_UNKNOWN,
         "WARNING: CLI::GetImageType: Image disk sector size is fail - 4096"},
        {2, 1, 512, true, L"vhd", IMAGE_TYPE_VHD_DYNAMIC, nullptr},
        {2, 1, 4096, true, L"vhd", IMAGE_TYPE_VHD_DYNAMIC, nullptr},
        {2, 1, 512, false, L"vhdx", IMAGE_TYPE_VHDX_DYNAMIC, nullptr},
        {2, 2, 512, true, L"vhdx", IMAGE_TYPE_VHDX_DYNAMIC, nullptr},
        {2, 2, 4096, false, L"vhdx", IMAGE_TYPE_VHDX_4K_DYNAMIC, nullptr},
        {2, 2, 520, false, L"vhdx", IMAGE_TYPE_UNKNOWN,
         "WARNING: CLI::GetImageType: Image disk sector size is fail - 520"},
        {0, 2, 512, false, L"vhdx", IMAGE_TYPE_UNKNOWN, "WARNING: CLI::GetImageType: Output DiskType is fail - 0"},
    };
    for (const Row& row : rows) {
        // Needed for each row, because a warning left by the row before would break the check that
        // a good row logs nothing.
        log.Clear();
        auto disk = std::make_shared<HardDiskHyperV>();
        disk->m_provisioning = row.provisioning;
        disk->m_generation = row.generation;
        disk->m_logicalSectorSize = row.sector;
        disk->m_isOsDisk = row.bootable;
        disk->m_extension = row.format;
        SCOPED_TRACE(::testing::Message() << row.provisioning << "/" << row.generation << "/" << row.sector);
        EXPECT_EQ(CLI::GetImageType(disk), row.type);
        if (row.warning)
            EXPECT_TRUE(log.Has(row.warning));
        else
            EXPECT_TRUE(log.Lines().empty());
    }
    // A null disk and a disk of another platform both give the unknown type instead of failing,
    // each with its own warning.
    EXPECT_EQ(CLI::GetImageType(nullptr), IMAGE_TYPE_UNKNOWN);
    EXPECT_TRUE(log.Has("WARNING: CLI::GetImageType: Output disk is fail"));
    EXPECT_EQ(CLI::GetImageType(std::make_shared<HardDiskESX>()), IMAGE_TYPE_UNKNOWN);
    EXPECT_TRUE(log.Has("WARNING: CLI::GetImageType: Output disk type is fail - 0"));
}

TEST_F(Records, HyperVTargetFromEverySource)
{
    // Per source: generation (UEFI source), secure boot, second disk's
    // location and the first disk's sector size, size and provisioning.
    struct Row {
        PlatformType source;
        int generation;
        bool secureBoot;
        int location1, sector0;
        uint64_t size0;
        int provisioning1;
    };
    const Row rows[] = {
        {ESXI, 2, true, 1, 512, 0, 1}, // form A
        {HYPER_V, 2, true, 1, 4096, 0, 1}, // form C: the source's places and sectors
        {PROXMOX, 2, false, 1, 512, 8 << 20, 2}, // form B
        {KVM, 2, false, 1, 512, 8 << 20, 2},     {VBOX, 2, false, 1, 512, 8 << 20, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        auto vm = CLI::CreateVMHyperV(Source(row.source), L"MyVM", L"D:\\VMs\\", L"Windows Server");
        ASSERT_TRUE(vm);
        EXPECT_EQ(vm->m_generation, row.generation);
        EXPECT_EQ(vm->m_secureBoot, row.secureBoot);
        EXPECT_EQ(vm->m_guestFamily, 1);
        // One IDE controller is expected even from the Hyper-V source, which has two: the count is
        // the target's own and is not copied.
        EXPECT_EQ(vm->m_ideControllerCount, 1);
        EXPECT_EQ(vm->m_scsiControllerCount, 1);
        EXPECT_EQ(vm->m_cpuCount, 2);
        ASSERT_EQ(vm->m_disks.size(), 2u);
        auto& d0 = static_cast<HardDiskHyperV&>(*vm->m_disks[0]);
        auto& d1 = static_cast<HardDiskHyperV&>(*vm->m_disks[1]);
        EXPECT_EQ(d0.m_extension, L"vhdx");
        EXPECT_TRUE(d0.m_isOsDisk);
        EXPECT_FALSE(d1.m_isOsDisk);
        EXPECT_EQ(d0.m_controllerNumber, 2);
        // The 31 characters are the folder part up to and including the last backslash. The file
        // name after it differs per source, disk1 or disk0, so it is checked separately below.
        EXPECT_EQ(d0.m_path.substr(0, 31), L"D:\\VMs\\MyVM\\Virtual Hard Disks\\");
        EXPECT_EQ(d0.m_logicalSectorSize, row.sector0);
        // The allocated size is 0 for ESXi and Hyper-V sources and the full capacity, 8 << 20, for
        // the other three. The source's own 4 << 20 appears in no row.
        EXPECT_EQ(d0.m_allocatedSize, row.size0);
        EXPECT_EQ(d0.m_capacity, 8u << 20);
        EXPECT_EQ(d1.m_location, row.location1);
        // ESXi and Hyper-V sources keep the second disk's provisioning of 1. The other three end
        // up with 2, although their second disk also has 1.
        EXPECT_EQ(d1.m_provisioning, row.provisioning1);
        EXPECT_EQ(d1.m_generation, 2);
    }
    // An empty system text is accepted for a Hyper-V target and gives family 2, although the
    // source has family 1.
    auto fromEsx = CLI::CreateVMHyperV(Source(ESXI), L"MyVM", L"D:\\VMs\\", L"");
    EXPECT_EQ(fromEsx->m_disks[0]->m_fileName, L"disk1.vhdx");
    EXPECT_EQ(fromEsx->m_disks[0]->m_path, L"D:\\VMs\\MyVM\\Virtual Hard Disks\\disk1.vhdx");
    EXPECT_EQ(fromEsx->m_guestFamily, 2);
}

TEST_F(Records, HyperVTargetOfABiosSourceBootsFromIdeAndNamesAreSafe)
{
    // Firmware 0 leads to generation 1. Its boot disk is a VHD on controller 0, while the second
    // disk stays a VHDX on controller 2, as on generation 2.
    auto source = Source(ESXI, 0);
    source->m_disks[1]->m_fileName = L"data.backup.img";
    auto vm = CLI::CreateVMHyperV(source, L"MyVM", L"D:\\VMs\\", L"Linux");
    ASSERT_EQ(vm->m_generation, 1);
    auto& d0 = static_cast<HardDiskHyperV&>(*vm->m_disks[0]);
    EXPECT_EQ(d0.m_extension, L"vhd");
    // On the generation 1 boot disk the path ends in .vhd, following m_extension, while m_fileName
    // keeps .vhdx. The two are not interchangeable there.
    EXPECT_EQ(d0.m_path, L"D:\\VMs\\MyVM\\Virtual Hard Disks\\disk1.vhd");
    EXPECT_EQ(d0.m_fileName, L"disk1.vhdx");
    EXPECT_EQ(d0.m_controllerNumber, 0);
    EXPECT_EQ(d0.m_generation, 1);
    auto& d1 = static_cast<HardDiskHyperV&>(*vm->m_disks[1]);
    // Only the last extension is replaced, so data.backup.img becomes data.backup.vhdx and the
    // inner dot survives.
    EXPECT_EQ(d1.m_fileName, L"data.backup.vhdx");
    EXPECT_EQ(d1.m_extension, L"vhdx");
    EXPECT_EQ(d1.m_controllerNumber, 2);
    EXPECT_EQ(d1.m_location, 1);

    // Names from the source host: no way out of the VM's folder, and no two
    // disks on one file.
    source->m_disks[0]->m_fileName = L"..\\..\\Windows\\evil.vmdk";
    // The first disk is reduced to "evil" by dropping its folders and extension, so this name
    // collides with it and gets the suffix _1. Having no dot, it also causes the warning checked
    // below.
    source->m_disks[1]->m_fileName = L"evil";
    // Nothing usable is left of "..", so the disk is given the name "disk".
    source->m_disks.push_back(MakeDisk<HardDiskESX>(L"..", 1 << 20));
    vm = CLI::CreateVMHyperV(source, L"MyVM", L"D:\\VMs\\", L"Linux");
    EXPECT_EQ(vm->m_disks[0]->m_fileName, L"evil.vhdx");
    EXPECT_EQ(vm->m_disks[1]->m_fileName, L"evil_1.vhdx");
    EXPECT_TRUE(log.Has("WARNING: CLI::CreateVMHyperV: Don't find . in evil"));
    EXPECT_EQ(vm->m_disks[2]->m_path, L"D:\\VMs\\MyVM\\Virtual Hard Disks\\disk.vhdx");

    // A source without disks still gives a VM, with a warning and an empty disk list. Only a null
    // source gives no VM at all.
    auto bare = Source(PROXMOX);
    bare->m_disks.clear();
    vm = CLI::CreateVMHyperV(bare, L"MyVM", L"D:\\VMs\\", L"");
    ASSERT_TRUE(vm);
    EXPECT_TRUE(vm->m_disks.empty());
    EXPECT_TRUE(log.Has("WARNING: CLI::CreateVMHyperV: Number of disks to low"));
    EXPECT_FALSE(CLI::CreateVMHyperV(nullptr, L"MyVM", L"D:\\", L""));
}

TEST_F(Records, EsxTargetFromEverySource)
{
    struct Row {
        PlatformType source;
        // An ESXi source hands on its own controller map. The others get keys 0, 1 and 2, where
        // the value for key 2 is 4 from Hyper-V and 0 from Proxmox, KVM and VirtualBox.
        std::map<int32_t, int32_t> controllers;
        int32_t controller1;
        int32_t firmware;
        bool secureBoot;
        int32_t cores;
        int provisioning1;
    };
    const Row rows[] = {
        {ESXI, {{0, 4}, {2, 3}}, 3, 1, true, 2, 1},
        {HYPER_V, {{0, 4}, {1, 4}, {2, 4}}, 0, 1, true, 1, 2},
        {PROXMOX, {{0, 4}, {1, 4}, {2, 0}}, 2, 1, false, 1, 2},
        {KVM, {{0, 4}, {1, 4}, {2, 0}}, 2, 1, false, 1, 2},
        {VBOX, {{0, 4}, {1, 4}, {2, 0}}, 2, 1, false, 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        auto vm = CLI::CreateVMESX(Source(row.source), L"MyVM", L"[ds1] ", L"Windows 10");
        ASSERT_TRUE(vm);
        EXPECT_EQ(vm->m_datastorePath, L"[ds1] ");
        EXPECT_EQ(vm->m_controllers, row.controllers);
        EXPECT_EQ(vm->m_firmware, row.firmware);
        EXPECT_EQ(vm->m_secureBoot, row.secureBoot);
        EXPECT_EQ(vm->m_coresPerSocket, row.cores);
        EXPECT_EQ(vm->m_guestFamily, 1);
        ASSERT_EQ(vm->m_disks.size(), 2u);
        auto& d1 = static_cast<HardDiskESX&>(*vm->m_disks[1]);
        EXPECT_EQ(d1.m_controllerKey, row.controller1);
        EXPECT_EQ(d1.m_unitNumber, 1);
        // Only the ESXi source keeps its provisioning of 1. A Hyper-V source gives 2 here,
        // although the same source keeps 1 for a Hyper-V target.
        EXPECT_EQ(d1.m_provisioning, row.provisioning1);
        EXPECT_EQ(d1.m_capacity, 4u << 20);
        // The target disk carries no file name, so its place is given by m_path alone.
        EXPECT_TRUE(d1.m_fileName.empty());
    }
    auto vm = CLI::CreateVMESX(Source(HYPER_V), L"MyVM", L"[ds1] ", L"Linux");
    // The path is the datastore text, the VM's name, a slash and the disk's name with .vmdk as its
    // extension. The datastore text is used as given, so the space after "[ds1]" must already be
    // in it.
    EXPECT_EQ(vm->m_disks[0]->m_path, L"[ds1] MyVM/disk1.vmdk");
    EXPECT_EQ(vm->m_videoRamKB, 4096);
    EXPECT_EQ(vm->m_displayCount, 1);
    EXPECT_EQ(vm->m_firmware, 1); // a generation-2 source boots UEFI
}

TEST_F(Records, EsxTargetDiskPathsAndTheSystemText)
{
    // The disk name's own extension is replaced: a dot in the VM's name does
    // not make every disk the same file.
    auto source = Source(PROXMOX);
    // Both names lead to disk.vmdk, one by adding the extension and one by replacing it, so the
    // second disk becomes disk_1.vmdk.
    source->m_disks[0]->m_fileName = L"disk";
    source->m_disks[1]->m_fileName = L"disk.raw";
    auto vm = CLI::CreateVMESX(source, L"web.srv", L"[ds1] ", L"Linux");
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_disks[0]->m_path, L"[ds1] web.srv/disk.vmdk");
    EXPECT_EQ(vm->m_disks[1]->m_path, L"[ds1] web.srv/disk_1.vmdk");
    EXPECT_TRUE(log.Has("WARNING: CLI::CreateVMESX: Don't finded . in [ds1] web.srv/disk"));

    {
        // The capture has its own block so that the console streams are released before the next
        // builder runs.
        ErrCapture err;
        EXPECT_FALSE(CLI::CreateVMESX(Source(PROXMOX), L"MyVM", L"[ds1] ", L""));
        EXPECT_EQ(err.Text(), "the parameter out_vm_os should not be empty Linux or Windows are expected values\n");
    }
    // An ESXi source is accepted with the empty system text that was refused for Proxmox above.
    // The guest id and the location come from the source, while the family becomes 2.
    auto fromEsx = CLI::CreateVMESX(Source(ESXI), L"MyVM", L"[ds1] ", L"");
    ASSERT_TRUE(fromEsx);
    EXPECT_EQ(fromEsx->m_guestFamily, 2);
    EXPECT_EQ(fromEsx->m_guestId, "otherGuest64");
    EXPECT_EQ(fromEsx->m_location, L"host1");
}

TEST_F(Records, ProxmoxTargetDiskFormatsPerSourceAndFileType)
{
    struct Row {
        PlatformType source;
        const wchar_t* fileType;
        const wchar_t* format0;
        const wchar_t* name0;
    };
    // The file type sets the format, with or without the ft_ prefix. A name changes only if it
    // ends in the other Proxmox format: disk0.raw becomes disk0.qcow2 under ft_qcow2, while
    // disk1.vhdx keeps its ending although the format is qcow2.
    const Row rows[] = {
        {ESXI, L"ft_raw", L"raw", L"disk1.vmdk"},
        {HYPER_V, L"ft_raw", L"raw", L"disk1.vhdx"},
        {HYPER_V, L"ft_qcow2", L"qcow2", L"disk1.vhdx"},
        {KVM, L"ft_raw", L"raw", L"disk0.raw"},
        {KVM, L"ft_qcow2", L"qcow2", L"disk0.qcow2"},
        {VBOX, L"ft_raw", L"raw", L"disk0.vdi"},
        {PROXMOX, L"ft_qcow2_v3", L"qcow2", L"disk0.qcow2"},
        {PROXMOX, L"raw", L"raw", L"disk0.raw"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(dux_formats::WideToUtf8(row.fileType));
        auto vm = CLI::CreateVMProxmox(Source(row.source), L"px", L"local", L"pve", 105, row.fileType, false);
        ASSERT_TRUE(vm);
        // The system is l26 for every source, although all of them have guest family 1.
        EXPECT_EQ(vm->m_osType, L"l26");
        EXPECT_EQ(vm->m_node, L"pve");
        EXPECT_EQ(vm->m_location, L"pve");
        EXPECT_EQ(vm->m_vmId, 105);
        EXPECT_FALSE(vm->m_shrinkDisks);
        EXPECT_EQ(vm->m_fileType, row.fileType);
        EXPECT_EQ(vm->m_memoryMB, 4096);
        ASSERT_EQ(vm->m_disks.size(), 2u);
        EXPECT_EQ(vm->m_disks[0]->m_extension, row.format0);
        EXPECT_EQ(vm->m_disks[0]->m_fileName, row.name0);
        EXPECT_EQ(vm->m_disks[0]->m_allocatedSize, 8u << 20); // the source's capacity
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(static_cast<ProxmoxHardDisk&>(*vm->m_disks[i]).m_diskNumber, i);
    }
    // A Proxmox source's disk0.qcow2 under "raw" becomes disk0.raw; a name of
    // another ending stays.
    auto source = Source(PROXMOX);
    source->m_disks[0]->m_fileName = L"disk0.img";
    auto vm = CLI::CreateVMProxmox(source, L"px", L"local", L"pve", 105, L"raw", true);
    EXPECT_EQ(vm->m_disks[0]->m_fileName, L"disk0.img");
    EXPECT_EQ(vm->m_disks[1]->m_fileName, L"disk1.raw");
    // Only one ending is replaced, not every match, so the inner .raw stays. In the next check
    // "raw" has no dot and is shorter than the suffix, so it comes back unchanged.
    EXPECT_EQ(CLI::ReplaceSuffix(L"a.raw.raw", L".raw", L".qcow2"), L"a.raw.qcow2");
    EXPECT_EQ(CLI::ReplaceSuffix(L"raw", L".raw", L".qcow2"), L"raw");
}

TEST_F(Records, OvirtAndVirtualBoxTargets)
{
    for (PlatformType type : {ESXI, HYPER_V, PROXMOX, KVM, VBOX}) {
        SCOPED_TRACE(type);
        auto source = Source(type);
        auto vm = CLI::CreateVMKVM(source, L"new", L"Default", L"Blank", L"windows_10x64", L"data");
        ASSERT_TRUE(vm);
        // The engine's memory is in bytes: 4096 MB times 1048576 is 4294967296, one more than an
        // unsigned 32-bit number can hold.
        EXPECT_EQ(vm->m_memory, 4294967296);
        EXPECT_EQ(vm->m_cpuCores, type == KVM ? 6 : 2);
        EXPECT_EQ(vm->m_cluster, L"Default");
        EXPECT_EQ(vm->m_template, L"Blank");
        EXPECT_EQ(vm->m_storageDomain, L"data");
        EXPECT_TRUE(vm->m_description.empty());
        EXPECT_FALSE(vm->m_installVirtio);
        // Proxmox and VirtualBox sources get debian_7 whatever system was asked for. The other
        // sources keep the requested text.
        EXPECT_EQ(vm->m_osType, type == PROXMOX || type == VBOX ? L"debian_7" : L"windows_10x64");
        ASSERT_EQ(vm->m_disks.size(), 2u);
        if (type == KVM) {
            // Equal pointers mean that source and target share the disk records, so a change made
            // through one is seen in the other. The continue also passes over the VirtualBox
            // target for this source.
            EXPECT_EQ(vm->m_disks[0], source->m_disks[0]); // the source engine's own records
            continue;
        }
        EXPECT_NE(vm->m_disks[0], source->m_disks[0]);
        auto& d = static_cast<KVMHardDisk&>(*vm->m_disks[0]);
        EXPECT_EQ(d.m_storageDomain, L"data");
        EXPECT_EQ(d.m_capacity, 8u << 20);
        // Proxmox and VirtualBox sources count the full capacity as allocated, 8 << 20. ESXi and
        // Hyper-V sources keep their reported 4 << 20.
        EXPECT_EQ(d.m_allocatedSize, type == PROXMOX || type == VBOX ? 8u << 20 : 4u << 20);

        auto box = CLI::CreateVMVBox(source, L"box");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->m_name, L"box");
        EXPECT_EQ(box->m_osTypeId, "Windows10_64");
        // The VirtualBox target takes over the source's disk pointers for each source tested here,
        // so editing a disk of the new VM edits the source's disk as well.
        EXPECT_EQ(box->m_disks, source->m_disks);
        EXPECT_EQ(box->m_cpuCount, 2);
    }
    auto linux = Source(PROXMOX);
    // CreateVMVBox has no parameter for the system, so the source's family picks the type: 1 gives
    // Windows10_64 above and 2 gives Linux_64.
    linux->m_guestFamily = 2;
    EXPECT_EQ(CLI::CreateVMVBox(linux, L"box")->m_osTypeId, "Linux_64");
    // Each builder answers a null source with an empty pointer, so callers have to test the result
    // before using it.
    EXPECT_FALSE(CLI::CreateVMKVM(nullptr, L"", L"", L"", L"", L""));
    EXPECT_FALSE(CLI::CreateVMVBox(nullptr, L""));
    EXPECT_FALSE(CLI::CreateVMProxmox(nullptr, L"", L"", L"", 0, L"", true));
    EXPECT_FALSE(CLI::CreateVMESX(nullptr, L"", L"", L"x"));
}

TEST_F(Records, ParametersOfAProxmoxTarget)
{
    struct Row {
        const wchar_t* text;
        bool ok;
        int32_t vmid;
    };
    // The number is read from the front: leading spaces and a sign are allowed and what follows
    // the digits is ignored. Text without a leading number is refused, and so is 2147483648, one
    // past the 32-bit maximum, rather than being wrapped.
    for (const Row& row : {Row{L"105abc", true, 105}, Row{L" 42", true, 42}, Row{L"-7", true, -7},
                           Row{L"+2147483647", true, 2147483647}, Row{L"", false, 0}, Row{L"abc", false, 0},
                           Row{L"2147483648", false, 0}, Row{L"99999999999999999999", false, 0}}) {
        int32_t vmid = 0;
        EXPECT_EQ(CLI::ParseVmId(row.text, vmid), row.ok) << dux_formats::WideToUtf8(row.text);
        // The output value is compared only after success. The test does not fix what a refused
        // text leaves in it.
        if (row.ok) {
            EXPECT_EQ(vmid, row.vmid);
        }
    }
    bool shrink = false;
    // The return value says whether the text was understood and the flag itself comes back through
    // the argument, so both are checked. Upper and lower case are equal, but only true and false
    // are accepted.
    EXPECT_TRUE(CLI::ParseShrinkFlag(L"TRUE", shrink) && shrink);
    EXPECT_TRUE(CLI::ParseShrinkFlag(L"False", shrink) && !shrink);
    EXPECT_FALSE(CLI::ParseShrinkFlag(L"yes", shrink));
    EXPECT_FALSE(CLI::ParseShrinkFlag(L"", shrink));

    EXPECT_EQ(CLI::OvirtDiskName(L"Hard disk 1.vmdk"), L"Harddisk1");
    EXPECT_EQ(CLI::OvirtDiskName(L"data_01.vhdx"), L"data_01");
    EXPECT_EQ(CLI::OvirtDiskName(L"[\u00e9]"), L"");
    EXPECT_EQ(CLI::OvirtDiskName(L"plain name"), L"plainname");
    EXPECT_EQ(GetNameAfterLastSlash(L"a/b/c.vdi"), L"c.vdi");
    // Only the forward slash separates here, so a Windows path comes back whole. A text ending in
    // a slash gives an empty name.
    EXPECT_EQ(GetNameAfterLastSlash(L"D:\\a\\c.vhdx"), L"D:\\a\\c.vhdx");
    EXPECT_EQ(GetNameAfterLastSlash(L"a/"), L"");
}

TEST_F(Records, DescriptionFormsFindTheSourceVm)
{
    auto converter = std::make_shared<ListingConverter>();
    auto a = Source(ESXI), b = Source(ESXI), c = Source(ESXI);
    a->m_name = L"web";
    b->m_name = L"web";
    c->m_name = L"Web";
    // The keys fix the order in which the lookups see the VMs: a before b, both named web. The
    // third differs from them only by its capital letter and must not be matched.
    converter->vms = {{L"vm-1", a}, {L"vm-2", b}, {L"vm-3", c}};
    std::shared_ptr<VM> found;

    auto table = Table({L"in_vm_name=web", L"out_host_type=ESX", L"out_vm_name=copy", L"out_vm_path=[ds1] "});
    auto vm = CLI::GetOutputMachineFromCLIESX(table, converter, found);
    ASSERT_TRUE(vm);
    EXPECT_EQ(found, a); // the first of the name on ESXi
    EXPECT_EQ(vm->m_name, L"copy");
    EXPECT_EQ(vm->getType(), ESXI);

    // Hyper-V: the last of the name (the listing is the test's, the records
    // ESXi ones: the form reads only names and loaders here).
    found.reset();
    // No out_vm_name is given this time. The path lacks its closing backslash and the form adds
    // it, so D:\\VMs becomes D:\\VMs\\.
    table = Table({L"in_vm_name=web", L"out_host_type=win", L"out_vm_path=D:\\VMs"});
    vm = CLI::GetOutputMachineFromCLIHyperV(table, converter, found);
    ASSERT_TRUE(vm);
    EXPECT_EQ(found, b);
    EXPECT_EQ(std::static_pointer_cast<VM_HyperV>(vm)->m_rootFolder, L"D:\\VMs\\");
    table = Table({L"in_vm_name=web", L"out_host_type=win", L"out_vm_path=D:\\VMs\\"});
    // This form takes the source VM directly instead of searching a listing, and uses the one left
    // in found by the Hyper-V lookup above.
    vm = CLI::GetOutputMachineFromCLIProxmox(table, found);
    EXPECT_EQ(std::static_pointer_cast<VM_HyperV>(vm)->m_rootFolder, L"D:\\VMs\\\\");

    {
        ErrCapture out;
        // Names are compared with regard to case, so WEB matches none of the three. A failed
        // lookup also clears found, which still held the VM of the earlier call.
        table = Table({L"in_vm_name=WEB", L"out_host_type=esx"});
        EXPECT_FALSE(CLI::GetOutputMachineFromCLIESX(table, converter, found));
        EXPECT_FALSE(found);
        table = Table({L"in_vm_name=web", L"out_host_type=local"});
        EXPECT_FALSE(CLI::GetOutputMachineFromCLIESX(table, converter, found));
        // With the listing failing, the converter's last error is both printed and logged. One
        // capture covers all the failing calls, so the expected text depends on their order.
        converter->listOk = false;
        converter->lastError = L"session lost";
        EXPECT_FALSE(CLI::GetOutputMachineFromCLIESX(table, converter, found));
        EXPECT_EQ(out.Text(), "Input VM not found!\nUnsupported host type!\nInvalid parameter.\nsession lost\n");
        EXPECT_TRUE(log.Has("ERROR: CLI::GetOutputMachineFromCLIESX: Input get VMs error: session lost"));
    }

    // Proxmox values: "105abc" gives 105, an empty type "raw", the default
    // shrink flag on; VirtualBox sources default the system text to Linux.
    table = Table({L"out_host_type=proxmox", L"out_proxmox_vmid=105abc", L"out_proxmox_node=pve"});
    // The form returns a base pointer whose real type depends on out_host_type. The dynamic cast
    // gives null for any other type, so the assert also checks that the right builder was chosen.
    auto px = std::dynamic_pointer_cast<CLI::ProxmoxTarget>(CLI::GetOutputMachineFromCLIKVM(table, a));
    ASSERT_TRUE(px);
    EXPECT_EQ(px->m_vmId, 105);
    EXPECT_EQ(px->m_fileType, L"raw");
    EXPECT_TRUE(px->m_shrinkDisks);
    // An id without a leading number stops the form and no VM is returned, unlike 105abc above.
    table = Table({L"out_host_type=proxmox", L"out_proxmox_vmid=x"});
    EXPECT_FALSE(CLI::GetOutputMachineFromCLIKVM(table, a));
    table = Table({L"out_host_type=esx", L"out_vm_path=[ds1] "});
    auto esx = std::dynamic_pointer_cast<VM_ESX>(CLI::GetOutputMachineFromCLIVBox(table, Source(VBOX)));
    ASSERT_TRUE(esx);
    EXPECT_EQ(esx->m_guestFamily, 2); // "Linux"
    table = Table({L"out_host_type=ovirt", L"out_vm_cluster=Default"});
    auto kvm = std::dynamic_pointer_cast<KVM_VM>(CLI::GetOutputMachineFromCLIKVM(table, Source(KVM)));
    ASSERT_TRUE(kvm);
    EXPECT_EQ(kvm->m_cluster, L"Default");
    EXPECT_FALSE(CLI::GetOutputMachineFromCLIKVM(table, nullptr));
}

TEST_F(Records, UniqueVmNameOnTheTarget)
{
    auto converter = std::make_shared<ListingConverter>();
    auto one = Source(VBOX), two = Source(VBOX);
    one->m_name = L"web";
    two->m_name = L"web_1";
    converter->vms = {{L"a", one}, {L"b", two}};
    auto vm = Source(PROXMOX);
    vm->m_name = L"web";
    // True means that the name was taken and has been changed, not that the call succeeded. With
    // web and web_1 in the listing, the first free name is web_2; the free name db gives false and
    // stays.
    EXPECT_TRUE(EnsureUniqueVMName(converter, vm));
    EXPECT_EQ(vm->m_name, L"web_2");
    vm->m_name = L"db";
    EXPECT_FALSE(EnsureUniqueVMName(converter, vm));
    EXPECT_EQ(vm->m_name, L"db");
}

// A new ESXi VM from a source of another platform gets the host's id of the
// guest system: the source's own where it is of the family asked for, else
// the family's 64-bit one; never an empty id. A system the oVirt engine is
// given in place of the one asked for is named on the console.
TEST_F(Records, EsxTargetGuestIdFollowsTheSourcesSystem)
{
    struct Row {
        PlatformType source;
        std::string sourceType; // the VirtualBox type or the Proxmox or oVirt system
        const wchar_t* os;
        const char* guestId;
    } rows[] = {
        {VBOX, "Windows10_64", L"Windows", "windows9_64Guest"},
        {VBOX, "Windows2019_64", L"Windows Server 2019", "windows2019srv_64Guest"},
        {VBOX, "Ubuntu_64", L"Linux", "ubuntu64Guest"},
        {VBOX, "Windows10_64", L"Linux", "otherLinux64Guest"}, // the family asked for decides
        {PROXMOX, "l26", L"Linux", "otherLinux64Guest"},
        {PROXMOX, "win11", L"Windows", "windows11_64Guest"},
        {KVM, "debian_7", L"Linux", "debian10_64Guest"},
        {HYPER_V, "", L"Windows 10", "windows9_64Guest"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sourceType + " " + std::to_string(int(row.source)));
        auto source = Source(row.source);
        // Each platform keeps its guest system in a field of its own class, so the casts pick the
        // field that fits the source. The Hyper-V row has no such text, and its record gets none.
        if (auto* vbox = dynamic_cast<OracleVM*>(source.get()))
            vbox->m_osTypeId = row.sourceType;
        if (auto* proxmox = dynamic_cast<ProxmoxVM*>(source.get()))
            proxmox->m_osType = dux_formats::Utf8ToWide(row.sourceType);
        if (auto* kvm = dynamic_cast<KVM_VM*>(source.get()))
            kvm->m_osType = dux_formats::Utf8ToWide(row.sourceType);
        auto vm = CLI::CreateVMESX(source, L"MyVM", L"[ds1] ", row.os);
        ASSERT_TRUE(vm);
        EXPECT_EQ(vm->m_guestId, row.guestId);
    }

    ErrCapture out;
    ASSERT_TRUE(CLI::CreateVMKVM(Source(VBOX), L"new", L"Default", L"Blank", L"other_linux", L"data"));
    // Here debian_7 is asked for and given, so nothing is replaced and nothing is printed. The
    // expected text holds only the message of the call before.
    ASSERT_TRUE(CLI::CreateVMKVM(Source(PROXMOX), L"new", L"Default", L"Blank", L"debian_7", L"data"));
    EXPECT_EQ(out.Text(), "The guest system other_linux is replaced by debian_7, the system the engine is given for a "
                          "VirtualBox or Proxmox source.\n");
}

} // namespace
