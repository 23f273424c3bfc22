// The platform steps of the job without a peer: the image type of a target
// disk, the VMDK name check, the endpoint refusals and the Azure account
// lookup.
#include "dux/flows/EsxiJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/flows/PlatformJob.h"
#include "dux/job/tests/job_page.h"
#include "dux/job/tests/job_testing.h"
#include "dux/flows/tests/memory_disk.h"

#include "dux/azure/AzureRest.h"
#include "dux/converters/AzureConverter.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/ESXIDisk.h"
#include "dux/endpoints/HyperVDisk.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

using namespace VMConverter;

namespace {

// An endpoint that keeps the synchronisations asked of it.
class SyncDisk : public MemoryDisk {
public:
    using MemoryDisk::MemoryDisk;
    // Notes the path before it picks the answer, so a failed synchronisation counts as asked for
    // too. A path that contains bad fails with code 4; the output is not written in either case.
    dux::Error Synchronization(const std::wstring& path, IDisk* output, IJobWindow*) override
    {
        synced.push_back(path);
        return path.find(L"bad") != std::wstring::npos ? dux::Error(4, L"the changes of " + path + L" cannot be read")
                                                       : dux::Error();
    }
    dux::Error Flush() override { return ++flushes, dux::Error(); }
    std::vector<std::wstring> synced;
    int flushes = 0;
};

std::shared_ptr<HardDiskHyperV> HyperVDiskAt(const std::wstring& path, int controller, int location, bool chosen)
{
    auto disk = std::make_shared<HardDiskHyperV>();
    disk->m_path = path;
    disk->m_controllerNumber = controller;
    disk->m_location = location;
    disk->m_synchronize = chosen;
    return disk;
}

std::shared_ptr<DatastoreESX> EsxDatastore(const std::wstring& name, const std::string& host)
{
    auto ds = std::make_shared<DatastoreESX>();
    ds->m_name = name;
    ds->m_morHost = {"HostSystem", host};
    return ds;
}

struct JobPlatform : ::testing::Test {
    static void SetUpTestSuite() { VMConverter::testing::LoadPhrases(); }
};

TEST_F(JobPlatform, ImageTypeOfTargetDisks)
{
    struct Case {
        ConvertEnd target;
        bool hyperv; // a Hyper-V disk record, else an ESXi one
        int32_t provisioning, generation, sectorSize;
        const wchar_t* extension;
        bool os;
        ImageFileType expected;
    } cases[] = {
        {VmEndOf(VMConverter::ESXI), false, 1, 0, 512, L"vmdk", false, IMAGE_TYPE_VMDK_ESX_PREALLOCATED},
        {VmEndOf(VMConverter::ESXI), false, 2, 0, 512, L"vmdk", false, IMAGE_TYPE_VMDK_ESX_THIN},
        {VmEndOf(VMConverter::ESXI), false, 0, 0, 512, L"vmdk", false, IMAGE_TYPE_UNKNOWN},
        {VmEndOf(VMConverter::HYPER_V), false, 1, 1, 512, L"vhd", true, IMAGE_TYPE_UNKNOWN}, // not a Hyper-V record
        {VmEndOf(VMConverter::HYPER_V), true, 1, 1, 512, L"vhd", true, IMAGE_TYPE_VHD_FIXED},
        {VmEndOf(VMConverter::HYPER_V), true, 1, 1, 512, L"vhd", false, IMAGE_TYPE_VHDX_FIXED},
        {VmEndOf(VMConverter::HYPER_V), true, 1, 1, 4096, L"vhdx", false, IMAGE_TYPE_UNKNOWN},
        {VmEndOf(VMConverter::HYPER_V), true, 1, 2, 4096, L"vhdx", false, IMAGE_TYPE_VHDX_4K_FIXED},
        {VmEndOf(VMConverter::HYPER_V), true, 1, 2, 520, L"vhdx", false, IMAGE_TYPE_UNKNOWN},
        {VmEndOf(VMConverter::HYPER_V), true, 2, 1, 4096, L"vhd", true, IMAGE_TYPE_VHD_DYNAMIC},
        {VmEndOf(VMConverter::HYPER_V), true, 2, 2, 512, L"vhdx", true, IMAGE_TYPE_VHDX_DYNAMIC},
        {VmEndOf(VMConverter::HYPER_V), true, 2, 2, 4096, L"vhdx", false, IMAGE_TYPE_VHDX_4K_DYNAMIC},
        {VmEndOf(VMConverter::HYPER_V), true, 3, 2, 512, L"vhdx", false, IMAGE_TYPE_UNKNOWN},
        {VmEndOf(VMConverter::AZURE), false, 0, 0, 512, L"", false, IMAGE_TYPE_VHD_FIXED},
        {VmEndOf(VMConverter::AWS), true, 0, 0, 512, L"", false, IMAGE_TYPE_VHD_FIXED},
        {VmEndOf(VMConverter::PROXMOX), true, 1, 1, 512, L"", false, IMAGE_TYPE_UNKNOWN},
    };
    for (const Case& c : cases) {
        ConvertJobState state;
        state.m_target = c.target;
        TestPage page;
        ConversionJob job(state, page);
        std::shared_ptr<HardDisk> disk;
        if (c.hyperv) {
            auto h = std::make_shared<HardDiskHyperV>();
            h->m_generation = c.generation;
            h->m_logicalSectorSize = c.sectorSize;
            disk = h;
        } else {
            disk = std::make_shared<HardDiskESX>();
        }
        disk->m_provisioning = c.provisioning;
        disk->m_extension = c.extension;
        disk->m_isOsDisk = c.os;
        EXPECT_EQ(GetImageType(job, disk.get()), c.expected)
            << EndNumber(c.target) << " " << c.provisioning << " G" << c.generation << " S" << c.sectorSize;
    }
    ConvertJobState state;
    TestPage page;
    ConversionJob job(state, page);
    VMConverter::testing::LogCapture log;
    EXPECT_EQ(GetImageType(job, nullptr), IMAGE_TYPE_UNKNOWN);
    EXPECT_TRUE(log.Has("WARNING: CPPConverting::GetImageType: Output disk is fail"));
}

TEST_F(JobPlatform, VmdkNamesAreMadeFreeInTheirFolderOnTheTargetHost)
{
    FakeConverter converter(ESXI);
    converter.datastores = {EsxDatastore(L"ds1", "host-1"), EsxDatastore(L"ds1", "host-2"),
                            EsxDatastore(L"ds2", "host-1")};
    // Keys are folder paths as the check asks for them, without the slash before the file name; a
    // file directly in the datastore is looked up under [ds1].
    std::map<std::wstring, std::vector<std::pair<int, std::wstring>>> folders = {
        {L"[ds1] vm",
         {{0, L"vm.vmdk"}, {1, L"vm(1).vmdk"}, {1, L"vm.vmdk"}, {1, L"a(9).vmdk"}, {1, L"b(0).vmdk"}, {1, L"plain"}}},
        {L"[ds1]", {{1, L"root.vmdk"}}},
    };
    std::vector<std::string> listedHosts;
    CheckFileESX check(&converter, "host-1",
                       [&](const std::shared_ptr<VMConverter::Datastore>& ds, const std::wstring& folder,
                           std::vector<std::pair<int, std::wstring>>& entries) {
                           listedHosts.push_back(static_cast<DatastoreESX&>(*ds).m_morHost.value);
                           // operator[] makes an empty list for a folder that has no entry, which
                           // is how [ds2] vm counts as listed and empty.
                           entries = folders[folder];
                           return true;
                       });
    // A taken name gets the next free counter before its extension. vm.vmdk is taken and so is
    // vm(1).vmdk, which leaves vm(2).vmdk; a(9) is counted on to a(10). The 0 in b(0) is not taken
    // as a counter, so (1) is appended after it. Where the result is false the path stays as it
    // was.
    struct Case {
        std::wstring path, expected;
        bool result;
    } cases[] = {
        {L"[ds1] vm/vm.vmdk", L"[ds1] vm/vm(2).vmdk", true},
        {L"[ds1] vm/a(9).vmdk", L"[ds1] vm/a(10).vmdk", true},
        {L"[ds1] vm/b(0).vmdk", L"[ds1] vm/b(0)(1).vmdk", true},
        {L"[ds1] vm/free.vmdk", L"[ds1] vm/free.vmdk", true},
        {L"[ds1] root.vmdk", L"[ds1] root(1).vmdk", true},
        {L"[ds1] vm/plain", L"[ds1] vm/plain", false}, // taken, and no extension to count before
        {L"ds1 vm/vm.vmdk", L"ds1 vm/vm.vmdk", false},
        {L"[ds2] vm/vm.vmdk", L"[ds2] vm/vm.vmdk", true}, // an empty folder
    };
    for (const Case& c : cases) {
        // CheckFileExistance rewrites its argument, so it gets a copy and the row keeps the
        // original for the message.
        std::wstring path = c.path;
        EXPECT_EQ(check.CheckFileExistance(path), c.result) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(path, c.expected);
    }
    for (const std::string& host : listedHosts)
        EXPECT_EQ(host, "host-1"); // the datastore of that name on another host is not consulted

    // A folder that cannot be listed proves nothing: the name is not taken on trust.
    VMConverter::testing::LogCapture log;
    CheckFileESX failing(&converter, "host-1",
                         [](const std::shared_ptr<VMConverter::Datastore>&, const std::wstring&,
                            std::vector<std::pair<int, std::wstring>>&) { return false; });
    std::wstring path = L"[ds1] vm/vm.vmdk";
    EXPECT_FALSE(failing.CheckFileExistance(path));
    EXPECT_EQ(path, L"[ds1] vm/vm.vmdk");
    // check still has its working folder listing, so only the datastore list can fail here, and
    // the converter's lastError has to reach the log.
    converter.listWorks = false;
    converter.lastError = L"no session";
    EXPECT_FALSE(check.CheckFileExistance(path));
    EXPECT_TRUE(log.Has("ERROR: CheckFileESX::CheckFileExistance: GetDatastoreInfo fail - no session"));
    CheckFileESX none(nullptr, "host-1");
    EXPECT_FALSE(none.CheckFileExistance(path));
    EXPECT_TRUE(log.Has("ERROR: CheckFileESX::CheckFileExistance: Converter is null"));
}

TEST_F(JobPlatform, EndpointsOfThePlatformKinds)
{
    RegisterPlatformConversions();
    RegisterEsxiConversions();
    ESXIConverter esx;
    HyperVConverter hyperv;
    ConvertJobState state;
    state.m_pConverterInput = &esx;
    state.m_inputVM = {L"vm-1", std::make_shared<VM_ESX>()};
    state.m_pConverterOutput = &esx;
    state.m_outputVM = {L"", std::make_shared<VM_HyperV>()};
    TestPage page;
    ConversionJob job(state, page);
    VMConverter::testing::LogCapture log;
    std::shared_ptr<IDisk> disk;
    EXPECT_EQ(job.CreateIDisk(VmEndOf(VMConverter::ESXI), true, disk), 0);
    EXPECT_NE(dynamic_cast<ESXIDisk*>(disk.get()), nullptr);
    EXPECT_EQ(job.CreateIDisk(DiskEndOf(VMConverter::HYPER_V), false, disk), 2); // an ESXi converter
    EXPECT_TRUE(log.Has("ERROR: CPPConverting::CreateIDisk: Invalid HyperV parram."));
    state.m_pConverterOutput = &hyperv;
    EXPECT_EQ(job.CreateIDisk(VmEndOf(VMConverter::HYPER_V), false, disk), 0);
    EXPECT_NE(dynamic_cast<HyperVDisk*>(disk.get()), nullptr);
    EXPECT_EQ(job.CreateIDisk(DiskEndOf(VMConverter::ESXI), false, disk), 2); // a Hyper-V converter and record
    EXPECT_TRUE(log.Has("ERROR: CPPConverting::CreateIDisk: Invalid ESXi parram."));
    for (ConvertEnd kind : {VmEndOf(VMConverter::KVM), DiskEndOf(VMConverter::VBOX), VmEndOf(VMConverter::PROXMOX)})
        EXPECT_EQ(job.CreateIDisk(kind, false, disk), 2) << EndNumber(kind); // not their converters
}

TEST_F(JobPlatform, AzureAccountOfABlobEndpoint)
{
    // The listing goes to a loopback port where nothing listens, not to the
    // public cloud: it fails at once, whatever the machine's network does.
    const unsigned short port = w32::testing::freeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::wstring nowhere = L"https://127.0.0.1:" + std::to_wstring(port);
    // SetEndpoints changes a setting that outlives the test, so the old one is kept for the end.
    const AzureRest::Endpoints endpoints = AzureRest::GetEndpoints();
    // From here to the restoring call a failing ASSERT would return early and leave the loopback
    // addresses in place, so the checks in between have to stay EXPECTs.
    AzureRest::SetEndpoints({nowhere, nowhere});
    AzureConverter azure; // unconnected: its datastore list fails
    ConvertJobState state;
    state.m_pConverterOutput = &azure;
    TestPage page;
    ConversionJob job(state, page);
    std::wstring id;
    // Wrong scheme and wrong host suffix are turned down from the address itself, and each puts
    // one line on the page; the two make the count below.
    EXPECT_FALSE(GetAzureStorageAccountId(job, L"http://acct.blob.core.windows.net/", id));
    EXPECT_FALSE(GetAzureStorageAccountId(job, L"https://acct.example.net/", id));
    EXPECT_EQ(page.Count(L"Invalid parameter."), 2u);
    VMConverter::testing::LogCapture log;
    // This address has the right form, so the call gets as far as the listing and fails there. id
    // stays empty on that path too.
    EXPECT_FALSE(GetAzureStorageAccountId(job, L"https://acct.blob.core.windows.net/", id));
    EXPECT_TRUE(log.HasPart("GetDatastoreListInfo is fail"));
    EXPECT_TRUE(id.empty());
    AzureRest::SetEndpoints(endpoints);
}

TEST_F(JobPlatform, SynchronisationWritesTheChangesOfEachChosenDisk)
{
    RegisterPlatformConversions();
    RegisterEsxiConversions();
    FakeConverter source(HYPER_V);
    auto before = std::make_shared<VM_HyperV>();
    before->m_powerState = 2;
    before->m_disks = {HyperVDiskAt(L"a.vhdx", 2, 0, true), HyperVDiskAt(L"b.vhdx", 2, 1, false),
                       HyperVDiskAt(L"c.vhdx", 3, 0, true)};
    auto now = std::make_shared<VM_HyperV>();
    now->m_disks = {HyperVDiskAt(L"c_bad.avhdx", 3, 0, false), HyperVDiskAt(L"a_1.avhdx", 2, 0, false),
                    HyperVDiskAt(L"b_1.avhdx", 2, 1, false)};
    source.vms[L"VM-1"] = now;
    std::map<std::wstring, std::shared_ptr<SyncDisk>> inputs;
    std::vector<std::shared_ptr<SyncDisk>> outputs;
    RegisterEndpointMaker(VmEndOf(VMConverter::HYPER_V), [&](const EndpointRequest& request) -> std::shared_ptr<IDisk> {
        auto disk = std::make_shared<SyncDisk>(std::string(8 * 512, request.input ? '\x11' : '\0'));
        (request.input ? inputs[L"#" + std::to_wstring(inputs.size())] : outputs.emplace_back()) = disk;
        return disk;
    });
    ConvertJobState state;
    state.m_source = state.m_target = VmEndOf(VMConverter::HYPER_V);
    state.m_pConverterInput = &source;
    state.m_inputVM = {L"VM-1", before};
    state.m_bSynchronization = true;
    TestPage page;
    ConversionJob job(state, page);
    std::vector<ConvertItem> items = {{L"a.vhdx", L"A", IMAGE_TYPE_UNKNOWN, 1},
                                      {L"b.vhdx", L"B", IMAGE_TYPE_UNKNOWN, 0},
                                      {L"c.vhdx", L"C", IMAGE_TYPE_UNKNOWN, 0}};
    // The disk whose changes cannot be written fails the copy, after every disk was tried.
    EXPECT_EQ(job.ConvertDisks(items), CONVERT_FAILED);
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[L"#0"]->synced, std::vector<std::wstring>{L"a_1.avhdx"});
    EXPECT_TRUE(inputs[L"#1"]->synced.empty()); // not chosen: no line, nothing written
    EXPECT_EQ(inputs[L"#2"]->synced, std::vector<std::wstring>{L"c_bad.avhdx"});
    EXPECT_EQ(outputs[0]->flushes, 2); // after the copy and after its synchronisation
    EXPECT_EQ(outputs[1]->flushes, 1);
    EXPECT_TRUE(page.HasLine(L"Synchronization image - a_1.avhdx"));
    EXPECT_FALSE(page.HasLine(L"Synchronization image - b_1.avhdx"));

    // A source VM that is gone from its host.
    source.vms.clear();
    inputs.clear();
    TestPage other;
    ConversionJob again(state, other);
    EXPECT_EQ(again.ConvertDisks({items[0]}), CONVERT_FAILED);
    EXPECT_TRUE(other.HasLine(L"Synchronization fail."));
    EXPECT_TRUE(inputs[L"#0"]->synced.empty());
    RegisterEndpointMaker(VmEndOf(VMConverter::HYPER_V), nullptr);
    RegisterPlatformConversions();
    RegisterEsxiConversions();
}

} // namespace
