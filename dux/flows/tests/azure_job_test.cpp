// The job's Azure flows against the simulated Resource Manager, with page
// blob outputs held in memory: the storage account, the container and blob
// names, the new disk records and the VM made from them.
#include "dux/flows/PlatformJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/job/tests/job_page.h"
#include "dux/flows/tests/memory_disk.h"

#include "dux/converters/AzureConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/azure/tests/AzureTestbed.h"
#include "dux/endpoints/AzureDisk.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <fstream>

using namespace VMConverter;
using VMConverter::testing::ManualClock;

namespace {

// A source disk whose path is on the host's share, such as \\HVHOST\Disks\system.vhdx, while
// m_fileName holds the bare name.
std::shared_ptr<HardDiskHyperV> Disk(const std::wstring& name, bool os)
{
    auto d = std::make_shared<HardDiskHyperV>();
    d->m_path = L"\\\\HVHOST\\Disks\\" + name;
    d->m_fileName = name;
    d->m_isOsDisk = os;
    return d;
}

class AzureJob : public azure_testbed::AzureTestbed {
protected:
    void SetUp() override
    {
        AzureTestbed::SetUp();
        // A skip in the base SetUp returns from that function alone, so this one has to stop by
        // itself before it uses the simulator.
        if (IsSkipped())
            return;
        VMConverter::testing::LoadPhrases();
        sim.with([](auto& m) {
            m.networkPolls = 0;
            m.accessPolls = 0;
            m.newAccountPolls = 0;
        });
        converter = std::make_unique<AzureConverter>(clock);
        // The model is returned by value, so the credentials are read from a copy outside the
        // simulator's with().
        const auto m = sim.with([](auto& m) { return m; });
        ASSERT_TRUE(converter->Connection(std::make_shared<ConnectAzure>(
            FromUtf8(m.tenant).c_str(), FromUtf8(m.clientId).c_str(), FromUtf8(m.clientSecret).c_str())));
        converter->SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
        // Called before the memory makers are registered, so that it cannot replace them.
        RegisterPlatformConversions();
        // Page blobs and source disks in memory.
        for (ConvertEnd kind :
             {VmEndOf(VMConverter::AZURE), DiskEndOf(VMConverter::AZURE), VmEndOf(VMConverter::HYPER_V)})
            RegisterEndpointMaker(kind, [this](const EndpointRequest& r) -> std::shared_ptr<IDisk> {
                // A source reads 32 sectors of 512 bytes, 16384 bytes of 0x2a; an output starts
                // empty and grows with what the job writes.
                auto disk = std::make_shared<Blob>(r.input ? std::string(32 * 512, '\x2a') : std::string());
                // Only outputs are kept, so blobs.size() counts the uploads opened, in the order
                // the job opened them.
                if (!r.input)
                    blobs.push_back(disk);
                return disk;
            });
    }
    void TearDown() override
    {
        // The memory makers capture this fixture and must not outlast it. The two Azure ends are
        // cleared below; the Hyper-V end is left to this second registration.
        RegisterPlatformConversions();
        for (ConvertEnd kind : {VmEndOf(VMConverter::AZURE), DiskEndOf(VMConverter::AZURE)})
            RegisterEndpointMaker(kind, nullptr);
        // Destroyed here, while the clock it was given and the simulator it is connected to still
        // exist.
        converter.reset();
        AzureTestbed::TearDown();
    }
    // An output that keeps the blob URL it was opened on.
    struct Blob : MemoryDisk {
        using MemoryDisk::MemoryDisk;
        // Takes the place of creating a real page blob: it notes the URL and type, ignores the
        // size and reports success with an empty error.
        dux::Error CreateOutputImage(std::wstring& path, uint64_t, ImageFileType type, IJobWindow*) override
        {
            url = path;
            this->type = type;
            return {};
        }
        std::wstring url;
        // Stays unknown until CreateOutputImage runs, so a test that finds the VHD type knows the
        // job passed it.
        ImageFileType type = IMAGE_TYPE_UNKNOWN;
    };
    // The settings a new VM needs. The generation V2 set here is expected again on the OS disk's
    // record after the job.
    std::shared_ptr<VM_Azure> Target(const std::wstring& name)
    {
        auto vm = std::make_shared<VM_Azure>();
        vm->m_name = name;
        vm->m_location = vm->m_resourceGroup = L"rg-one";
        vm->m_vmSize = L"Standard_B2s";
        vm->m_hyperVGeneration = L"V2";
        vm->m_guestFamily = 1;
        return vm;
    }

    // Declared before the converter, which is built on it, so the clock is destroyed after it.
    ManualClock clock;
    std::unique_ptr<AzureConverter> converter;
    std::vector<std::shared_ptr<Blob>> blobs;
    // The job works on this object itself, so a test that runs a second job starts from what the
    // first one left, apart from the fields it sets again.
    ConvertJobState state;
    TestPage page;
};

TEST_F(AzureJob, AHyperVVmIntoANewVmFromPageBlobs)
{
    auto source = std::make_shared<VM_HyperV>();
    source->m_name = L"Source";
    // No source disk is marked as the OS disk, so the choice can only come from the target's
    // records below.
    source->m_disks = {Disk(L"data-a.vhdx", false), Disk(L"system.vhdx", false), Disk(L"data-b.vhdx", false)};
    auto target = Target(L"db");
    for (const auto& d : source->m_disks) { // as the dialog describes them: the OS disk chosen there
        auto t = std::make_shared<HardDiskAzure>();
        t->m_fileName = d->m_fileName;
        // The middle disk is chosen, so taking the first disk as the OS disk would give the wrong
        // blob names.
        t->m_isOsDisk = d->m_fileName == L"system.vhdx";
        target->m_disks.push_back(t);
    }
    state.m_source = VmEndOf(VMConverter::HYPER_V);
    state.m_target = VmEndOf(VMConverter::AZURE);
    state.m_pConverterOutput = converter.get();
    state.m_vecInputVMs = {{L"VM-1", source}};
    state.m_vecOutputVMs = {{L"", target}};
    ConversionJob job(state, page);
    ASSERT_EQ(job.Convert(), CONVERT_SUCCESS);
    ASSERT_EQ(blobs.size(), 3u);
    const auto accounts = sim.with([](auto& m) { return m.accounts; });
    // The job found no account it could use and made one; the blob URLs below must carry that
    // account's name.
    ASSERT_EQ(accounts.size(), 1u);
    // Azure container names need at least three characters, so the VM name db, with two, becomes
    // db01. The longer name WebVM in the next test is just put in lower case.
    const std::wstring container = L"https://" + FromUtf8(accounts[0].name) + L".blob.core.windows.net/db01/";
    // Data disks have a count of their own that the OS disk does not advance: the three disks in
    // order give DataDisk1, DiskOS and DataDisk2.
    EXPECT_EQ(blobs[0]->url, container + L"DataDisk1.vhd");
    EXPECT_EQ(blobs[1]->url, container + L"DiskOS.vhd");
    EXPECT_EQ(blobs[2]->url, container + L"DataDisk2.vhd");
    EXPECT_EQ(blobs[1]->type, IMAGE_TYPE_VHD_FIXED);
    EXPECT_EQ(blobs[1]->bytes, std::string(32 * 512, '\x2a'));
    ASSERT_EQ(target->m_disks.size(), 3u);
    auto os = std::dynamic_pointer_cast<HardDiskAzure>(target->m_disks[1]);
    ASSERT_TRUE(os);
    EXPECT_EQ(os->m_fileName.rfind(L"OS_Disk__", 0), 0u);
    // 41 characters in all: the nine of "OS_Disk__" and 32 more that make the name distinct.
    EXPECT_EQ(os->m_fileName.size(), 8u + 33u);
    EXPECT_EQ(os->m_hyperVGeneration, L"V2");
    EXPECT_NE(os->m_storageAccountId.find(L"/storageAccounts/" + FromUtf8(accounts[0].name)), std::wstring::npos);
    EXPECT_EQ(target->m_disks[0]->m_fileName.rfind(L"DataDisk__", 0), 0u);
    // The VM is made after the copy, from the three blobs.
    size_t made = 0, disks = 0;
    for (const auto& r : sim.http().log()) {
        // The query is cut off first, so the path can be compared by its ending.
        const std::string path = r.target.substr(0, r.target.find('?'));
        const std::string vm = "/virtualMachines/db";
        // Counts only a PUT whose path ends in the VM's own name, not one for something below it.
        // The size check comes first because the subtraction would wrap around on a shorter path.
        made +=
            r.method == "PUT" && path.size() > vm.size() && path.compare(path.size() - vm.size(), vm.size(), vm) == 0;
        disks += r.method == "PUT" && path.find("/disks/") != std::string::npos;
    }
    EXPECT_EQ(made, 1u);
    // One managed disk is created for each uploaded blob.
    EXPECT_EQ(disks, 3u);
}

TEST_F(AzureJob, ASingleDiskIntoANewVmAndAnEndpointOfAnotherFormStopsEarly)
{
    state.m_source = ConvertEnd::Local(Kind::File);
    state.m_target = DiskEndOf(VMConverter::AZURE);
    state.m_pConverterOutput = converter.get();
    state.m_outputImageFormat = IMAGE_TYPE_VHD_FIXED;
    state.m_outputVM = {L"", Target(L"WebVM")};
    w32::testing::TempDir dir("dux_azure_job");
    const std::string data(16 * 512, '\x07');
    std::ofstream(dir.file("in.img"), std::ios::binary) << data;
    state.m_strInputPath = FromUtf8(dir.file("in.img"));
    {
        // The block ends the first job before the second one uses the same state.
        ConversionJob job(state, page);
        EXPECT_EQ(job.Convert(), CONVERT_SUCCESS);
    }
    ASSERT_EQ(blobs.size(), 1u);
    // Both searches give the same position when the host is followed directly by the container
    // webvm and a blob name starting with OS_Disk__.
    EXPECT_EQ(blobs[0]->url.find(L".blob.core.windows.net/webvm/OS_Disk__"), blobs[0]->url.find(L".blob"));
    EXPECT_EQ(blobs[0]->bytes, data);

    // An account whose endpoint is not of the blob service's form: nothing is uploaded.
    w32::testing::ScopedEnv suffix("DUX_AZURE_BLOB_SUFFIX", ".blob.example.net");
    TestPage other;
    state.m_outputVM = {L"", Target(L"db")};
    ConversionJob job(state, other);
    EXPECT_EQ(job.Convert(), CONVERT_FAILED);
    EXPECT_TRUE(other.HasLine(L"Error created Storage Account"));
    // Still the blob of the first job: the second never opened an output.
    EXPECT_EQ(blobs.size(), 1u);
}

// One rule for the blob endpoints of a storage account, the same in the job's
// account lookup (what the wizard's Azure targets run) and in the disk
// endpoint: the service's own form with its suffix, and the path-style form
// of an emulator on an address or localhost, as the trial page's Azurite
// gives it; every other form is refused by both.
TEST_F(AzureJob, TheJobAndTheDiskEndpointTakeTheSameBlobEndpoints)
{
    const struct {
        const char* endpoint;
        std::optional<std::string> suffix;
        const wchar_t* account; // null: refused
    } cases[] = {
        {"https://duxtrial.blob.core.windows.net/", std::nullopt, L"duxtrial"},
        {"https://127.0.0.1:10000/duxtrial/", std::nullopt, L"duxtrial"},
        {"https://localhost:10000/duxtrial/", std::nullopt, L"duxtrial"},
        {"https://[::1]:10000/duxtrial/", std::nullopt, L"duxtrial"},
        {"https://duxtrial.blob.trial.test/", ".blob.trial.test/", L"duxtrial"},
        {"https://duxtrial.blob.trial.test/", ".blob.trial.test", L"duxtrial"},
        {"https://duxtrial.blob.core.windows.net/", ".blob.trial.test/", nullptr},
        {"http://127.0.0.1:10000/duxtrial/", std::nullopt, nullptr},
        {"https://storage.example.com/duxtrial/", std::nullopt, nullptr},
        {"https://127.0.0.1:10000//", std::nullopt, nullptr}, // no account
        {"https://.blob.core.windows.net/", std::nullopt, nullptr},
        {"https://duxtrial.blob.core.windows.net.example.com/", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.suffix.value_or("(no suffix setting)"));
        // Must live through the whole pass, since the parser, the job's lookup and the disk
        // endpoint all run under this setting.
        w32::testing::ScopedEnv suffix("DUX_AZURE_BLOB_SUFFIX", c.suffix);
        const std::wstring endpoint = FromUtf8(c.endpoint);
        AzureBlobAddress address;
        std::wstring why;
        ASSERT_EQ(ParseAzureBlobAddress(endpoint + L"vms/disk.vhd", address, why), c.account != nullptr) << ToUtf8(why);
        if (c.account) {
            EXPECT_EQ(address.account, c.account);
            EXPECT_EQ(address.service + L"/", endpoint);
            EXPECT_EQ(address.rest, L"vms/disk.vhd");
        } else {
            EXPECT_FALSE(why.empty());
        }
        VMConverter::testing::LogCapture log;
        ConversionJob job(state, page);
        std::wstring id;
        GetAzureStorageAccountId(job, endpoint, id);
        // The id is not compared, since an accepted endpoint may still belong to no account of the
        // simulator. What counts is whether the log says the endpoint's form was refused.
        EXPECT_EQ(log.HasPart("ERROR: CPPConverting::getAzureStorageAccountId: The endpoint "), c.account == nullptr);
        AzureDisk disk(converter.get());
        std::wstring path = endpoint + L"vms/disk.vhd";
        const dux::Error created = disk.CreateOutputImage(path, 2048, IMAGE_TYPE_VHD_FIXED, nullptr);
        // An accepted address can still fail here for other reasons, so only refusals are checked:
        // the disk's error must contain the parser's own text, which ties both to the same rule.
        if (c.account == nullptr) {
            EXPECT_NE(created.Reason().find(why), std::wstring::npos) << ToUtf8(created.Reason());
        }
    }
}

} // namespace
